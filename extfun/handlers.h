// The instructions of the virtual machine that call external functions and
// read or change their binding, and of opaque types' creator names. Their
// registration, VHxf_RegisterHandlers, is declared in
// include/external_functions.h.
#pragma once

#include "external_functions.h"
