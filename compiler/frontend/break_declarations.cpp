// Line-breaking declarations (see break_declarations.h).
#include "compiler/frontend/break_declarations.h"

#include <cstring>
#include <string>
#include <vector>

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/conditions.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/rule_groups.h"
#include "compiler/expressions/constant_values.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/tokens.h"
#include "system/messages.h"

namespace {

using Node = VHcptt_expressionNode;

// Compiles the declarations that control line breaking and writes the insertion and replacement
// rules to the program image. One BreakTables object holds the state: the declared widths, one
// slot for insertion rules and 256 slots for replacement rules, one per byte value. A break rule
// joins a pooled text to the position of its decision code in the main segment, which tests rule
// groups and an optional guard and then succeeds or fails. The tables must be written before
// VHcfe_TermBreaks, because any later access creates a new, empty set.
struct BreakRule {
    uint32_t codePosition;
    uint32_t textOffset;
    uint32_t textLength;
};

// Rules stay in the order they were declared. A valid slot holds either a single unconditional
// rule or a series of rules that each have a guard or stand in a group; AddBreakRule reports
// mixtures.
struct BreakRuleSlot {
    std::vector<BreakRule> rules;
    bool unconditional = false;
};

struct BreakTables {
    BreakRuleSlot insertion;
    // Indexed by the replaced character as an unsigned byte, so values from 128 to 255 are valid
    // indexes too.
    BreakRuleSlot replacement[256];
    bool widthDeclared = false;
    uint32_t preferred = 0;
    uint32_t maximum = 0;
};

BreakTables* tables = nullptr;

// Creates the tables on first use, so the functions here also work when VHcfe_InitBreaks has not
// been called.
BreakTables& T() {
    if (tables == nullptr) tables = new BreakTables;
    return *tables;
}

// The limit is also spelled out as 65,535 in the messages of both width checks, so a change here
// must be made there too.
constexpr uint32_t kMostWidth = 65535;

// Both values go to the formatter whatever the format says; a format with a single %ld uses only
// the first. Formats passed here must expect long arguments.
void ReportWidth(VHsys_error error, const char* format, long a, long b = 0) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, format, a, b);
    VHcfe_ReportError(error, detail, "");
}

// A constant preferred width, checked: 0 when refused.
int32_t CheckPreferredWidth(int32_t value) {
    // The sign is checked before the cast below: -1 as an unsigned value would be 4294967295 and
    // would be reported as exceeding the limit instead of as not positive.
    if (value <= 0) {
        ReportWidth(VHerr_invalidBreakWidth,
                    "The preferred-width must be positive, but the entered value is '%ld'.", value);
        return 0;
    }
    if (static_cast<uint32_t>(value) > kMostWidth) {
        ReportWidth(
            VHerr_compilerLimitExceeded,
            "The maximum allowed preferred-width is 65,535, but the value entered is '%ld'.",
            value);
        return 0;
    }
    return value;
}

int32_t CheckMaximumWidth(int32_t value, int32_t preferred) {
    if (value <= 0) {
        ReportWidth(VHerr_invalidBreakWidth,
                    "The maximum-width must be positive, but the entered value is '%ld'.", value);
        return 0;
    }
    if (static_cast<uint32_t>(value) > kMostWidth) {
        ReportWidth(VHerr_compilerLimitExceeded,
                    "The maximum allowed maximum-width is 65,535, but the value entered is '%ld'.",
                    value);
        return 0;
    }
    // A maximum below the preferred width is reported and raised to it, so 60 TO 40 yields 60. If
    // the preferred width was refused it is 0 here, and a positive maximum passes without a second
    // message.
    if (value < preferred) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The maximum-width may not be less than the preferred-width, but the "
                     "preferred-width is '%lu' "
                     "and the maximum-width is '%lu'.",
                     static_cast<unsigned long>(preferred), static_cast<unsigned long>(value));
        VHcfe_ReportError(VHerr_invalidBreakWidth, detail, "");
        return preferred;
    }
    return value;
}

const char* NewlineText(uint32_t* length) {
    *length = VHcgn_NewlineLength();
    // With no newline sequence set, a single line feed is used, so callers get a length of at
    // least 1.
    if (*length == 0) {
        *length = 1;
        return "\n";
    }
    return VHcgn_NewlineText();
}

void ReportExpectingNewline() { VHcfe_ReportExpecting("a string containing a newline (%n)"); }

// The break text: a constant string holding the newline sequence, pooled.
BreakRule ParseBreakText(VHcgn_codeGenContext* context) {
    // Each failure below returns this empty rule after a report. The callers still pass it to
    // AddBreakRule, so that a WHEN or UNLESS after the text is parsed as well.
    BreakRule rule{0, 0, 0};
    if (!(VHcfe_token.kind & VHcfe_tokString)) {
        ReportExpectingNewline();
        return rule;
    }
    Node* value = VHcex_ParseStringExpression(context);
    const char* text = nullptr;
    size_t length = 0;
    if (!value || !VHcex_ConstantStringOf(value, &text, &length)) {
        VHcfe_ReportSyntaxError("Expecting a constant string, but a dynamic value was entered.");
        return rule;
    }
    uint32_t newlineLength = 0;
    const char* newline = NewlineText(&newlineLength);
    bool found = false;
    // Searches for the newline sequence at each position where it still fits. The bound is written
    // as a sum because length - newlineLength would wrap for a text shorter than the sequence;
    // here such a text simply skips the loop and is refused.
    for (size_t i = 0; !found && i + newlineLength <= length; ++i)
        found = std::memcmp(text + i, newline, newlineLength) == 0;
    if (!found) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize, "Expecting %s, but received '%.*s'.",
                     "a string containing a newline (%n)",
                     static_cast<int>(length > 200 ? 200 : length), text);
        VHcfe_ReportSyntaxError(detail);
        return rule;
    }
    VHcgn_AddConstantString(text, length, &rule.textOffset);
    rule.textLength = static_cast<uint32_t>(length);
    return rule;
}

void ReportConflict(const char* format, const char* character) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, format, character);
    VHcfe_ReportError(VHerr_declarationConditionConflict, detail, "");
}

// The rule's decision code and its place in the slot. `character` names a
// replacement slot in messages (null for the insertion slot).
void AddBreakRule(BreakRuleSlot& slot, BreakRule rule, const char* character,
                  VHcgn_codeGenContext* context) {
    // The conflict is only reported. The function carries on, so the guard of the surplus rule is
    // still consumed and its code is still generated.
    if (slot.unconditional) {
        if (character == nullptr)
            ReportConflict(
                "An unconditional INSERTION-BREAK declaration has already been entered, so no "
                "further "
                "INSERTION-BREAK declarations are allowed for it.",
                "");
        else
            ReportConflict(
                "An unconditional REPLACEMENT-BREAK declaration for '%s' has already been entered, "
                "so no "
                "such further declarations are allowed.",
                character);
    }
    VHcgn_compileFrame* frame = context->frame;
    // Decision code belongs in the main segment whatever segment the frame is using, so the
    // current one is saved here and restored once the code is complete.
    int32_t segment = VHcgn_FrameSegment(frame);
    VHcgn_SetFrameSegment(frame, VHcgn_mainCode);
    rule.codePosition = VHcgn_GetMainCodePosition();
    // Inside groups the rule applies only while one of its groups is active.
    VHcgn_jumpChain notApplies = 0;
    VHcgn_EmitRuleGroupTest(&notApplies);
    // If the group test emitted code, the position has moved. A rule inside a group counts as
    // conditional even without a guard, so it does not make the slot unconditional.
    bool grouped = VHcgn_GetMainCodePosition() != rule.codePosition;
    uint32_t keyword = VHcfe_PeekKeyword();
    bool guarded = keyword == VHcfe_kwWHEN || keyword == VHcfe_kwUNLESS;
    bool decided = false, holds = true;
    if (guarded) {
        VHcfe_AcceptToken();
        Node* test = VHcex_ParseGuardTest(context, keyword);
        int value = 0;
        VHcgn_jumpChain whenTrue = 0, whenFalse = 0;
        // True means the guard was decided at compile time and its result is in value, so no jumps
        // need patching. Otherwise the true jumps land here, where the success code follows, and
        // the false jumps join those of an inactive group.
        if (VHcgn_CompileGuardTest(test, context, &value, &whenTrue, &whenFalse)) {
            decided = true;
            holds = value != 0;
        } else {
            VHcgn_PatchJumpChain(whenTrue, VHcgn_GetMainCodePosition(), VHcgn_mainCode);
            notApplies = VHcgn_JoinJumpChains(notApplies, whenFalse, VHcgn_mainCode);
        }
    } else if (!grouped) {
        // An unguarded rule after conditional ones is a conflict. The second condition avoids a
        // further message when the slot was already unconditional and the check at the top has
        // reported it.
        if (!slot.rules.empty() && !slot.unconditional) {
            if (character == nullptr)
                ReportConflict(
                    "The current INSERTION-BREAK declaration must have a condition, since the "
                    "previous "
                    "INSERTION-BREAK declarations also have conditions.",
                    "");
            else
                ReportConflict(
                    "The current REPLACEMENT-BREAK declaration for '%s' must have a condition "
                    "since the "
                    "previous such declarations also have conditions.",
                    character);
        } else {
            slot.unconditional = true;
        }
    }
    // Only reachable code is emitted. An ungrouped rule without a guard gets just the two success
    // opcodes; a guard that is constantly false gets just FailRule; a guard tested at run time
    // gets both parts, with its false jumps leading to FailRule.
    if (!decided || holds) {
        VHcgn_EmitOpcode(VHop_SucceedPattern, VHcgn_mainCode);
        VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
    }
    if (notApplies != 0 || (decided && !holds)) {
        VHcgn_PatchJumpChain(notApplies, VHcgn_GetMainCodePosition(), VHcgn_mainCode);
        VHcgn_EmitOpcode(VHop_FailRule, VHcgn_mainCode);
    }
    VHcgn_SetFrameSegment(frame, segment);
    slot.rules.push_back(rule);
}

// Writes the rule count and then three words per rule, with the length before the offset and the
// code position last, which is not the order of the struct's fields. An empty slot is the single
// word 0.
void WriteSlot(const VHimg_writer& write, const BreakRuleSlot& slot) {
    VHimg_PutWord(write, static_cast<uint32_t>(slot.rules.size()));
    for (const BreakRule& r : slot.rules) {
        VHimg_PutWord(write, r.textLength);
        VHimg_PutWord(write, r.textOffset);
        VHimg_PutWord(write, r.codePosition);
    }
}

}  // namespace

void VHcfe_InitBreaks() {
    delete tables;
    tables = new BreakTables;
}

void VHcfe_TermBreaks() {
    delete tables;
    tables = nullptr;
}

// A nonzero declaration demands constant widths, while zero also lets dynamic expressions through.
// The maximum is optional and stays null when neither a number nor TO follows.
void VHcfe_ParseBreakWidth(VHcgn_codeGenContext* context, int declaration, Node** preferred,
                           Node** maximum) {
    *maximum = nullptr;
    Node* p = VHcex_ParseNumericExpression(context);
    int32_t value = 0;
    bool constantPreferred = p && VHcex_ConstantNumberOf(p, &value);
    if (constantPreferred) {
        // A refused width becomes the literal 0 and still counts as constant, so the maximum is
        // parsed and checked as usual.
        value = CheckPreferredWidth(value);
        p = VHcfe_MakeNumericLiteralNode(value);
    } else if (declaration) {
        VHcfe_ReportSyntaxError(
            "Expecting a constant preferred-width, but a dynamic value was entered.");
        p = VHcfe_MakeNumericLiteralNode(0);
        constantPreferred = true;
    }
    *preferred = p;
    Node* m = nullptr;
    if (VHcfe_token.kind & VHcfe_tokNumber) {
        m = VHcex_ParseNumericExpression(context);
    } else if (VHcfe_TestKeyword(VHcfe_kwTO, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        m = VHcex_ParseNumericExpression(context);
    } else {
        return;
    }
    int32_t most = 0;
    bool constantMaximum = m && VHcex_ConstantNumberOf(m, &most);
    if (!constantMaximum && declaration) {
        VHcfe_ReportSyntaxError(
            "Expecting a constant maximum-width, but a dynamic value was entered.");
        m = VHcfe_MakeNumericLiteralNode(2);
    } else if (constantMaximum && constantPreferred) {
        m = VHcfe_MakeNumericLiteralNode(CheckMaximumWidth(most, value));
    }
    *maximum = m;
}

void VHcfe_CompileBreakWidth(VHcgn_codeGenContext* context) {
    Node* preferred = nullptr;
    Node* maximum = nullptr;
    VHcfe_ParseBreakWidth(context, 1, &preferred, &maximum);
    int32_t p = 0, m = 0;
    VHcex_ConstantNumberOf(preferred, &p);
    if (maximum) VHcex_ConstantNumberOf(maximum, &m);
    // A preferred width of 0 is one that was refused, so it counts as undeclared and
    // VHcfe_DeclaredBreakWidth returns false. A missing maximum is stored as 0.
    T().widthDeclared = p > 0;
    T().preferred = static_cast<uint32_t>(p);
    T().maximum = static_cast<uint32_t>(m);
}

// Leaves both outputs untouched when it returns false, so callers must test the result before
// using them.
bool VHcfe_DeclaredBreakWidth(uint32_t* preferred, uint32_t* maximum) {
    if (!T().widthDeclared) return false;
    *preferred = T().preferred;
    *maximum = T().maximum;
    return true;
}

namespace {

// Nonzero only while a break rule is being compiled, which lets code called during that time ask
// which kind of rule it is in.
uint32_t breakRuleKeyword = 0;

void CompileBreakRule(VHcgn_codeGenContext* context, uint32_t keyword);

}  // namespace

uint32_t VHcfe_BreakRuleBeingCompiled() { return breakRuleKeyword; }

void VHcfe_CompileBreakRule(VHcgn_codeGenContext* context, uint32_t keyword) {
    breakRuleKeyword = keyword;
    try {
        CompileBreakRule(context, keyword);
    } catch (...) {
        breakRuleKeyword = 0;
        throw;
    }
    breakRuleKeyword = 0;
}

namespace {

void CompileBreakRule(VHcgn_codeGenContext* context, uint32_t keyword) {
    if (keyword == VHcfe_kwINSERTION_BREAK) {
        BreakRule rule = ParseBreakText(context);
        AddBreakRule(T().insertion, rule, nullptr, context);
        return;
    }
    // REPLACEMENT-BREAK character text.
    unsigned char character = 0;
    char name[2] = {0, 0};
    // Tells a character that was really read from the initial 0, since a zero byte is itself a
    // possible one-character string.
    bool read = false;
    if (VHcfe_token.kind & VHcfe_tokString) {
        Node* value = VHcex_ParseStringExpression(context);
        const char* text = nullptr;
        size_t length = 0;
        if (value && VHcex_ConstantStringOf(value, &text, &length)) {
            if (length == 1) {
                character = static_cast<unsigned char>(text[0]);
                read = true;
            } else {
                // The copy gives the quoting function a terminated string of at most 200
                // characters. The message buffer is held while the text is put together and
                // released before the error is reported.
                std::string quoted(text, length > 200 ? 200 : length);
                VHsys_ClaimMessageBuffer();
                char* detail = VHcfe_DetailBuffer();
                VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_expectingReceived),
                                 "a constant string expression equivalent to a single character",
                                 VHcfe_QuoteForMessage(quoted.c_str()));
                VHsys_ReleaseMessageBuffer();
                VHcfe_ReportSyntaxError(detail);
            }
        }
    } else {
        VHcfe_ReportExpecting("a non-empty constant string expression");
    }
    name[0] = static_cast<char>(character);
    uint32_t newlineLength = 0;
    const char* newline = NewlineText(&newlineLength);
    // Only a newline sequence of one character can equal the replaced character; a longer sequence
    // is not compared. After the report, parsing goes on so that the text and any guard are
    // consumed.
    if (read && newlineLength == 1 && static_cast<unsigned char>(newline[0]) == character)
        VHcfe_ReportError(VHerr_invalidReplacementCharacter,
                          "The replacement character may not be the newline.", "");
    BreakRule rule = ParseBreakText(context);
    AddBreakRule(T().replacement[character], rule, name, context);
}

}  // namespace

void VHcfe_WriteBreakTables(const VHimg_writer& write) {
    VHimg_PutSectionHeader(write, VHimg_secInsertionBreak, 1);
    WriteSlot(write, T().insertion);
    VHimg_PutSectionHeader(write, VHimg_secReplacementBreaks, 256);
    // All 256 slots are written in byte order, including empty ones, so a slot's place in the
    // section identifies its character and no character code is stored.
    for (const BreakRuleSlot& slot : T().replacement) WriteSlot(write, slot);
}
