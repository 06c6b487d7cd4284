// A started support layer for unit tests, with a log sink that records
// everything the diagnostic writer and the error core hand to the logger.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/diagnostics.h"
#include "system/errors.h"
#include "system/log.h"
#include "system/messages.h"
#include "system/services.h"
#include "system/support.h"
#include "vhsys.h"

namespace qt_test {

// Runs each test between a started and a stopped support layer, with log output kept in memory.
// start() fills the services table, points its logger at the fixture's sink, fills the message
// catalogue and starts support; TearDown undoes this. The records and the failure switch are
// static because the sink functions get no fixture pointer, so start() has to reset them.
struct LogRecord {
    std::string text;
    uint32_t severity;
    std::string tag;
    int32_t kind;
};

class SupportFixture : public ::testing::Test {
  protected:
    static inline std::vector<LogRecord> records;
    static inline bool loggerFails = false;

    static int32_t sinkWrite(VHsys_logger*, const char* text, size_t length, uint32_t severity,
                             const char* tag, size_t tagLength, int32_t kind) {
        // A refused write returns before anything is recorded, so records holds accepted texts
        // only.
        if (loggerFails) return 0;
        records.push_back(
            LogRecord{std::string(text, length), severity, std::string(tag, tagLength), kind});
        return 1;
    }
    static int32_t sinkClose(VHsys_logger** slot) {
        *slot = nullptr;
        return 1;
    }

    VHsys_logger sink{sinkWrite, sinkClose, nullptr, 0};
    // The services table takes the address of this pointer, which gives sinkClose a slot it can
    // set to null.
    VHsys_logger* sinkSlot = &sink;
    VHsys_programContext context;

    // Starts the support layer with the given limit and warnings flag.
    void start(uint32_t errorLimit = 0, int32_t warnings = 0) {
        // SetUp has already started the layer, so a test that calls start() with other limits must
        // first stop the running one.
        if (started) TearDown();
        records.clear();
        loggerFails = false;
        context.errorLimit = errorLimit;
        context.warnings = warnings;
        VHsys_FillServices(0, nullptr, &context.services);
        // Set after the table is filled, so that filling cannot replace the sink.
        context.services.logger = &sinkSlot;
        ASSERT_EQ(VHsys_FillMessageCatalogue(), 1);
        ASSERT_EQ(VHsys_StartSupport(&context), 1);
        started = true;
    }

    void SetUp() override { start(); }

    void TearDown() override {
        if (started) {
            EXPECT_EQ(VHsys_StopSupport(), 1);
            VHsys_FreeMessageCatalogue();
            VHsys_SetServices(nullptr);
            started = false;
        }
    }

    std::string lastLog() const { return records.empty() ? std::string() : records.back().text; }

    bool started = false;
};

}  // namespace qt_test
