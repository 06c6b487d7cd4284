// A stand-in for the main program's interface tables in the wrapper's unit
// tests: the shared host's table whose every slot refuses until a test puts
// its own function into the slot, and a record of what was called.
#pragma once

#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "zqxf.h"

namespace fake {

using libtest::RefusingTable;

// A handle on the given table with failure indicator 0.
struct Handle {
    VHxf_apiHandle head;
    explicit Handle(const VHxf_interfaceTable* table, int kind = 2) {
        head.table = table;
        head.kind = kind;
        head.failureIndicator = 0;
    }
    VHxf_apiHandle* operator&() { return &head; }
};

// What the test slots were called with, one text per call.
extern std::vector<std::string> calls;
// The identity and message of the last slot-128 throw.
extern std::string thrownIdentity, thrownMessage;
extern int throws;

// Puts a recording slot 128 into the table.
void RecordThrows(VHxf_interfaceTable& table);

}  // namespace fake
