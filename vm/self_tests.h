// TEST-SYSTEM: the registry of the run time's built-in self-tests and
// instruction TestSystem, which parses a text of test names (each optionally
// "=argument", separated by ';') and runs the tests it names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vhsys.h"
#include "vm/machine.h"

using VHvm_selfTestFunction = void (*)(size_t length, const char* argument);

// Appends a test; names and descriptions are message-catalogue texts. The
// built-in tests (RUN-ALL-TESTS, LIST-ALL-TESTS, SIMULATE-EXTERNAL-ABORT)
// are always registered first.
void VHvm_RegisterSelfTest(VHsys_messageId name, VHsys_messageId description,
                           VHvm_selfTestFunction test);
void VHvm_InitSelfTests();
void VHvm_TermSelfTests();

// Writes the text and a newline to the log and halts the run at once.
[[noreturn]] void VHvm_PrintMessageAndHalt(const char* text);
// Warning 7005 with the detail at the current source position.
void VHvm_ReportSelfTestError(const char* detail);

void VHvm_RegisterSelfTestHandlers(VHvm_opcodeHandler* table);
