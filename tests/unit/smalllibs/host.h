// The small libraries' tests use the shared stand-in host.
#pragma once

#include "tests/support/fake_host.h"
