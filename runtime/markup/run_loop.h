// The program run loop and the stack of parse requests. For programs
// without markup the stack holds only the base request, pushed when the run
// starts; parses of documents push requests above it (parse_requests.h).
// The run entry reaches the loop through run_time.h.
#pragma once

#include <cstdint>

#include "run_time.h"
#include "runtime/markup/parse_requests.h"
