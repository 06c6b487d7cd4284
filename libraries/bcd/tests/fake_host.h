// The bcd tests use the shared stand-in host under their own names.
#pragma once

#include "tests/support/fake_host.h"

namespace bcdtest {

using libtest::Argument;
using libtest::Host;
using libtest::Kind;
using libtest::Release;
using libtest::Source;
using libtest::Thrown;
using FakeHandle = libtest::Handle;

}  // namespace bcdtest
