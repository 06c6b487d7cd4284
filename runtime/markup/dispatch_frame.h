// The dispatcher's frame: its parse phases and resume states, the stacks it
// runs on, and the state the program's rules find when a parse starts.
// Read by the dispatcher's loop alone (dispatcher.cpp includes it once), so that
// what the loop calls stays visible to it: the names are the loop's own.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "runtime/markup/attributes.h"
#include "markup_records.h"
#include "runtime/input/scan_runners.h"
#include "runtime/input/scanning.h"
#include "runtime/markup/invocation.h"
#include "runtime/markup/parse_requests.h"
#include "runtime/markup/parser_events.h"
#include "runtime/markup/parser_messages.h"
#include "runtime/markup/record_ends.h"
#include "runtime/markup/rule_runners.h"
#include "runtime/markup/rule_tables.h"
#include "runtime/streams/output_pipe.h"
#include "runtime/streams/output_sets.h"
#include "runtime/streams/output_writes.h"
#include "runtime/streams/scopes.h"
#include "runtime/streams/streams.h"
#include "runtime/input/input_sources.h"
#include "system/arena.h"
#include "system/channels.h"
#include "system/errors.h"
#include "system/messages.h"
#include "vm/call_stack.h"
#include "vm/domains.h"
#include "vm/instruction_table.h"
#include "vm/run_errors.h"
#include "vm/runners.h"
#include "vm/shelves.h"

namespace {

[[noreturn]] void internalError(int line) { VHmkp_InternalError(VHmkp_moduleDispatcher, line); }

// Parse phases.
enum : int32_t {
    phaseDeclaration = 3,
    phaseProlog = 4,
    phaseInstance = 5,
    phaseData = 6,
    phaseStartTag = 7,
    phasePi = 12,
    phaseComment = 13,
    phaseCdataSection = 14,
    phaseIgnoredSection = 15,
    phaseInvalidData = 16,
    phaseRcdataSection = 17,
};

// Resume states of the dispatcher frame.
enum : int32_t {
    sStart = 1,
    sNext = 2,
    sElementSelected = 10,
    sImpliedSelected = 11,
    sElementRan = 12,
    sEmptyResumed = 13,
    sEndClosed = 20,
    sEndResumed = 21,
    sElementPopped = 22,
    sDataSelected = 30,
    sDataRuleRan = 31,
    sDeliver = 32,
    sStretchScanned = 40,
    sStretchRuleResumed = 41,
    sListRan = 50,
    sEndParse = 60,
    sStartTagClosed = 70,
    sPiClosed = 71,
    sEntityClosed = 72,
    sCommentClosed = 73,
    sCommentSelected = 74,
    sCommentImplied = 75,
    sCommentRuleRan = 76,
    sCommentEndScanned = 77,
    sCommentResumed = 78,
    sPiRulesRan = 80,
    sPiEntityClosed = 81,
    sConstructClosed = 90,
    sConstructSelected = 91,
    sConstructImpliedSelected = 92,
    sConstructRan = 93,
    sConstructEndClosed = 94,
    sConstructResumed = 95,
    sIncludeSelected = 96,
    sIncludeImpliedSelected = 97,
    sIncludeRan = 98,
    sEntitySelected = 100,
    sEntityImpliedSelected = 101,
    sEntityRan = 102,
    sTextEntitySelected = 111,
    sTextEntityImpliedSelected = 112,
    sTextEntityRan = 113,
    sBegin = 114,
    sRecover = 228,
};

// What the dispatcher does after a list of rules.
enum : int32_t {
    afterNext = 0,
    afterEndParse = 1,
    afterErrorRules = 2,
};

// The stacks are the run's own records, at addresses that do not change.
VHvm_frameStack* const mainStackRecord = VHvm_MainFrameStack();
VHvm_frameStack* const rulesStackRecord = VHvm_MarkupEventFrameStack();
VHvm_frameStack* mainStack() { return mainStackRecord; }
VHvm_frameStack* rulesStack() { return rulesStackRecord; }

VHmkp_parseRequest* request() { return VHmkp_CurrentParseRequest(); }

// Whether the program has TRANSLATE rules, found when a parse starts.
bool programTranslates = false;

bool translateRules() { return programTranslates; }

// The program's DATA-CONTENT rules, found when a parse starts.
VHmkp_ruleList dataContentRules{nullptr, 0};
// Whether they select at once: every stretch of data selects among them.
bool dataContentSelectsAtOnce = false;

[[gnu::always_inline]] inline void setState(int32_t state) { VHvm_TopFrame().state = state; }

[[gnu::always_inline]] inline void storeResult(int32_t result) {
    if (VHio_currentRunContext != nullptr) VHio_currentRunContext->lastResult = result;
}

}  // namespace
