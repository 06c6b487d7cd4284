// musl's <features.h> for the relay's build with musl, with the glibc
// version test that libstdc++'s headers make: this C library is not glibc,
// so the test says no for every version.
#pragma once
#include_next <features.h>
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
