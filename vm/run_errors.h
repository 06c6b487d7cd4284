// Run-time errors: raising and reporting with the source position of the
// instruction pointer, the code-location table read from the image, the halt
// record of the run and the unwind-propagation flag.
#pragma once

#include <cstdint>

#include "image.h"
#include "system/error_codes.h"
#include "vm/machine.h"

void VHvm_InitRunErrors(int32_t showMarkupNumbers);
void VHvm_TermRunErrors();

// Offers the error to an armed #PROGRAM-ERROR catch; when none takes it,
// counts it in the current scope mark and reports it; then unwinds. The
// message is the error's main text.
[[noreturn]] void VHvm_RaiseRunError(VHsys_error error, const char* detail1, const char* detail2);
// The same with a message composed from the error's main text, or given by
// the program (an assertion, an exception nobody caught).
[[noreturn]] void VHvm_RaiseComposedRunError(VHsys_error error, const char* message,
                                             const char* detail1, const char* detail2);
// The same offer, count and report, then returns.
void VHvm_RaiseRunErrorAndContinue(VHsys_error error, const char* detail1, const char* detail2);
void VHvm_RaiseComposedRunErrorAndContinue(VHsys_error error, const char* message,
                                           const char* detail1, const char* detail2);
// Reports with severity 2 and unwinds, offering nothing to a catch.
[[noreturn]] void VHvm_ReportFatalRunError(VHsys_error error, const char* detail1,
                                           const char* detail2);
// Hands the error's message with the source position of the instruction
// pointer to the message hook; returns the hook's answer (0: stop the run).
int32_t VHvm_ReportRunMessage(uint32_t severity, VHsys_error error, const char* detail1,
                              const char* detail2);
// Warning 7002 for several EXTERNAL-TEXT-ENTITY #DOCUMENT rules selected: "For
// #DOCUMENT.", a newline, the heading, and for each rule (a newline before
// all but the first) a tab and " line N in file F", as long as the text stays
// within 4092 characters, then ".". Unwinds when the hook answers 0. With
// atLastRule the message stands at the last rule's line, else at the
// instruction's.
void VHvm_ReportConflictingDocumentRules(const char* const* files, const int32_t* lines,
                                         uint32_t count, bool atLastRule = false);
// Throws an #EXTERNAL-EXCEPTION: identity "ZQ_File_Error:<code>" for codes
// 100 to 199, else "ZQ_ExtFun_Error:<code>" with the error's code; the
// message (the error's main text when null) and details as lines, and the
// location of the instruction pointer. An armed catch takes it; without one
// it becomes run-time error 6124.
[[noreturn]] void VHvm_ThrowExternalException(VHsys_error error, const char* message,
                                              const char* detail1, const char* detail2);
// Error 5004 while the image is loaded.
[[noreturn]] void VHvm_RaiseCorruptProgram();
[[noreturn]] void VHvm_RaiseInternalLimit(const char* detail);
// A run-time stack (counters, strings, frames, scopes, call records) that
// cannot hold one more entry: the internal-limit error, so that a program
// that recurses without end stops with a run-time error.
[[noreturn]] void VHvm_RaiseStackLimit();

// Source positions: the file name (NUL-terminated, "" when unknown) and line
// (0 when unknown) of a code address.
void VHvm_SourcePositionOfCode(const VHvm_slot* address, const char** fileName, int32_t* line);
// The code address whose position stands for code that has none (the
// compiler's own functions): while the input side of a parse runs, the
// parse action's. Null when there is none.
extern const VHvm_slot* VHvm_positionFallback;
// Reader of section 38 (after the code section).
void VHvm_ReadCodeLocations(const VHimg_reader& reader);
void VHvm_ClearCodeLocations();

// Halts.
void VHvm_RecordHalt(int32_t code, int32_t kind);
int32_t VHvm_HaltRequested();
int32_t VHvm_HaltAtOnce();
int32_t VHvm_GetHaltRecord(int32_t* code);
void VHvm_NoteHaltAtOnce();

int32_t VHvm_GetUnwindPropagation();
void VHvm_SetUnwindPropagation(int32_t value);

// The run-time error context of the scope-mark counts (call stack).
void VHvm_CountErrorInScopeMark();
