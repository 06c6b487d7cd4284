// The built library as the main program loads it: opened with the dynamic
// loader, its names found with dlsym, its start hook run, and an invoice
// totalled through its external functions.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "libraries/bcd/tests/fake_host.h"

namespace {

using bcdtest::Host;
using bcdtest::Kind;
using Function = void (*)(ZQXF_ExternalFunction_type*);

class LoadedLibrary : public ::testing::Test {
  protected:
    void* library = nullptr;
    Host host;
    std::vector<ZQ_ZqxHeader_t*> made;

    void SetUp() override {
        library = dlopen(ZQBCD_LIBRARY_FILE, RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
    }
    void TearDown() override {
        host.Reset(Kind::None);
        for (ZQ_ZqxHeader_t* v : made) bcdtest::Release(host, v);
        if (library != nullptr) dlclose(library);
    }

    Function Find(const char* name) { return reinterpret_cast<Function>(dlsym(library, name)); }

    // Calls a function and keeps its bcd result.
    ZQ_ZqxHeader_t* Run(const char* name) {
        Find(name)(host.Call());
        EXPECT_TRUE(host.throws.empty()) << name << ": " << host.throws[0].message;
        made.push_back(host.TakeResult());
        return made.back();
    }

    ZQ_ZqxHeader_t* FromText(const char* text) {
        host.Reset(Kind::Opaque);
        host.AddStream(text);
        return Run("ZQBCD_StreamToBcd");
    }

    // A function of two bcd arguments.
    ZQ_ZqxHeader_t* Run(const char* name, ZQ_ZqxHeader_t* a, ZQ_ZqxHeader_t* b) {
        host.Reset(Kind::Opaque);
        host.AddBcd(a);
        host.AddBcd(b);
        return Run(name);
    }
};

TEST_F(LoadedLibrary, TotalsAnInvoice) {
    using Hook = int (*)();
    ASSERT_NE(dlsym(library, "zq_flib_start"), nullptr);
    EXPECT_EQ(reinterpret_cast<Hook>(dlsym(library, "zq_flib_start"))(), 1);

    // Ten items at 0.10 and three at 19.99, with 7.7% tax truncated to
    // cents.
    const struct {
        const char* price;
        int32_t quantity;
    } lines[] = {{"0.10", 10}, {"19.99", 3}};
    ZQ_ZqxHeader_t* total = FromText("0");
    for (const auto& line : lines) {
        host.Reset(Kind::Opaque);
        host.AddCounter(line.quantity);
        ZQ_ZqxHeader_t* quantity = Run("ZQBCD_CounterToBcd");
        ZQ_ZqxHeader_t* amount = Run("ZQBCD_Multiply", FromText(line.price), quantity);
        total = Run("ZQBCD_Add", total, amount);
    }
    ZQ_ZqxHeader_t* gross = Run("ZQBCD_Multiply", total, FromText("1.077"));
    ZQ_ZqxHeader_t* billed = Run("ZQBCD_Truncate", gross, FromText("0.01"));

    host.Reset(Kind::Stream);
    host.AddBcd(total);
    Find("ZQBCD_BcdToStream")(host.Call());
    EXPECT_EQ(host.streamResult, "60.97");
    bcdtest::Argument& sink = host.AddSink();
    billed->display(host.Environment(), billed, &sink.shelf.head);
    EXPECT_EQ(sink.written, "65.66") << "60.97 * 1.077 = 65.66469";

    host.Reset(Kind::Stream);
    Find("ZQBCD_LibraryVersion")(host.Call());
    EXPECT_EQ(host.streamResult.rfind("zqbcd 1.02dvl ", 0), 0u);
    EXPECT_EQ(reinterpret_cast<Hook>(dlsym(library, "zq_flib_end"))(), 1);
}

}  // namespace
