// The runners of markup rule code and of parse actions.
//
// Rule code of a parse runs as a coroutine of the parse: the event
// dispatcher pushes these runners on the rules frame stack and calls them;
// a rule that reaches its content (the %c item, SUPPRESS) suspends there and
// stays on the stack until the dispatcher resumes it at the construct's end.
#pragma once

#include <cstdint>

#include "vm/machine.h"

// An element or DATA-CONTENT rule that runs in place (the dispatcher's
// in-place kinds; 0 when the rule runs in a frame), the height of the rules
// stack when its content began, and its code after the content.
struct VHmkp_ruleInPlace {
    int32_t kind;
    uint32_t rulesTop;
    const void* after;  // the code after its content; for a rule whose head ran, its start
    int32_t headed;  // its head ran in its frame, which ends after the rule's last write
};

// What a rule selection fills in: the rules to try, the code position at
// which the selected rule goes on (null when none applies), and the kind of
// rule for the conflict report.
struct VHmkp_selection {
    VHvm_slot** rules;
    uint32_t count;
    VHvm_slot* selected;  // the selected rule's code position after its selection code
    const char* ruleType;  // "ELEMENT", "DATA-CONTENT", ...
    VHvm_slot* firstRule;  // the selected rule's entry, for the conflict report
    uint32_t conflicts;  // further rules that selected themselves
    VHvm_slot* conflicting[16];
};

// Selection among a rule list: runs each rule's selection code. Frame:
// words[0..1] the VHmkp_selection address. Results 2, 7.
int32_t VHmkp_RunBodySequence();
// One rule body from the frame's code position that may process its
// content. Results 2 (ended), 5 (waits in its content), 7 (left).
int32_t VHmkp_RunRuleBodyWithContent();
// A rule body with content whose head (the code before its content) holds
// only instructions that go on to the next one or jump within the head:
// the head runs in the rule's own frame on the current stack, from `at` up
// to `until`, and the frame goes once it is there. An error raised in the
// head leaves the frame to recover as the runner's own would.
void VHmkp_RunRuleHead(VHvm_slot* at, const VHvm_slot* until);
// A rule whose head ran that way and whose content was processed with no
// frame waiting for it is left as an unwind leaves such a rule: its frame
// comes back and runs the code at the scope's resume position.
int32_t VHmkp_LeaveRuleAfterHead();
// One rule body that does not process content. Results 2, 7.
int32_t VHmkp_RunRuleBody();
// The body of a parse action, from the position StartParseAction stored. Results
// 1 (ended; go on after the action) and 6 (left).
int32_t VHmkp_RunParse();

// The PROCESSING-INSTRUCTION rules over the text of one processing
// instruction, in the current scanning context: each rule of the frame's
// list in turn. Ends the scanning context and the scope record pushed for
// it. Results 2, 7.
int32_t VHmkp_RunProcessingInstructionRules();

// The MARKUP-ERROR rules of the frame's list over the kept message: the
// first rule whose condition holds runs, and VHmkp_ErrorRuleRan() tells
// afterwards whether one did. Results 2, 7.
int32_t VHmkp_RunMarkupErrorRules();
int32_t& VHmkp_ErrorRuleRan();

void VHmkp_SetFrameWord(uint32_t index, const void* pointer);
void* VHmkp_FrameWordPointer(const uint32_t* words, uint32_t index);
