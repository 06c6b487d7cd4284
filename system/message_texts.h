// The texts of the message catalogue, in catalogue order: class 1 first
// (85 entries), then class 2 (1016), 3 (416), 4 (281) and 5 (281).
#pragma once

#include <cstdint>

#include "vhsys.h"

extern const char* const VHsys_messageTexts[VHsys_messageTotal];
