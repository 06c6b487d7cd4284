// The system and support layers, started once for a unit-test program whose
// fixtures compile or run programs. A fixture's source registers it:
//   ::testing::AddGlobalTestEnvironment(new qt_test::SupportEnvironment);
#pragma once

#include <gtest/gtest.h>

#include "requests.h"
#include "system/log.h"
#include "system/services.h"
#include "system/support.h"

namespace qt_test {

class SupportEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        static VHsys_programContext context;
        ASSERT_TRUE(VHsys_InitSystem());
        ASSERT_TRUE(VHsys_OpenLog(VHreq_kindStandardError));
        VHsys_FillServices(0, VHsys_DefaultTagProvider, &context.services);
        ASSERT_TRUE(VHsys_StartSupport(&context));
    }
};

}  // namespace qt_test
