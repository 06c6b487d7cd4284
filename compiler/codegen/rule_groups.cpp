// Rule groups (see rule_groups.h).
#include "compiler/codegen/rule_groups.h"

#include <string>

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/rule_headers.h"
#include "compiler/codegen/using_prefixes.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/token_reader.h"
#include "compiler/frontend/tokens.h"
#include "escapes.h"
#include "system/chartables.h"
#include "system/messages.h"
#include "system/support.h"

namespace {

// Parses lists of group names, numbers each folded name by its place in one program-wide list, and
// turns the lists into instructions that set, add, save, restore or test bit masks of those
// numbers. A GROUP declaration stores its set in the shared state, and the group test emitted in
// the header of later rules reads it from there. The NEXT GROUP and USING GROUP paths parse into a
// local set and emit it at once. Parsing also marks names as defined or used, so the usage check
// gives a true answer once the last list has been read.
struct Group {
    std::string name;
    uint32_t number;
    bool defined;
    bool used;
};

struct Groups {
    std::vector<Group> list;  // creation order; number = index
    // Starts with set == 0, so rules ahead of the first GROUP declaration get no group test.
    VHcgn_groupSet current;
    // Set by declarations, actions and pushes alike; it tells the usage check that group code
    // exists even when no name was ever entered.
    bool codeCompiled = false;
};

Groups groups;

constexpr int32_t M = VHcgn_mainCode;

int FindGroup(const std::string& name) {
    for (size_t i = 0; i < groups.list.size(); ++i)
        if (groups.list[i].name == name) return static_cast<int>(i);
    return -1;
}

// Entries are never removed or reordered, so a number stays valid in masks already emitted. A new
// name starts as neither defined nor used; the caller marks it.
uint32_t InternGroup(const std::string& name) {
    int i = FindGroup(name);
    if (i >= 0) return static_cast<uint32_t>(i);
    groups.list.push_back(Group{name, static_cast<uint32_t>(groups.list.size()), false, false});
    return static_cast<uint32_t>(groups.list.size() - 1);
}

void ReportList(const char* detail) { VHcfe_ReportError(VHerr_invalidGroupList, detail, ""); }

bool AtSeparator() {
    return VHcfe_TokenIsCharacter('&') || VHcfe_TestKeyword(VHcfe_kwAND, VHcfe_lookupQuiet);
}

// Reads a group list into set; defining marks the names defined, else used.
void ParseGroupList(VHcgn_groupSet* set, bool* hasGroup, bool groupAllowed, bool defining) {
    // The #IMPLIED branch is what clears this. A list of just #GROUP, or one that fails on its
    // first item, leaves set at 1 with empty masks.
    set->set = 1;
    set->masks.clear();
    *hasGroup = false;
    bool implied = false, named = false;
    bool opened = false;
    if (VHcfe_token.kind & VHcfe_tokOpenParen) {
        VHcfe_NextToken();
        opened = true;
    }
    for (;;) {
        if (VHcfe_TestKeyword(VHcfe_kwH_IMPLIED, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            // A name to the left is caught by named, a following item by the separator. The report
            // does not stop the loop, which goes on reading the list.
            if (named || AtSeparator())
                ReportList("The #IMPLIED group cannot appear with other groups.");
            implied = true;
            set->set = 0;
        } else if (VHcfe_TestKeyword(VHcfe_kwH_GROUP, VHcfe_lookupQuiet) && groupAllowed) {
            if (*hasGroup)
                ReportList(
                    "The #GROUPS designation may appear at most once in a list of groups, but the "
                    "current "
                    "action contains more than one.");
            *hasGroup = true;
            VHcfe_AcceptToken();
        } else if (((VHcfe_token.kind & VHcfe_tokName) && VHcfe_token.text[0] != '#') ||
                   (VHcfe_token.kind & VHcfe_tokString)) {
            // A plain name starting with # ends in the error branch instead of becoming a group; a
            // quoted string is not tested for this.
            std::string text;
            if (VHcfe_token.kind & VHcfe_tokString) {
                // Escapes are expanded from a terminated private copy, and text takes over the
                // result before that copy goes out of scope.
                std::vector<char> copy(VHcfe_token.text, VHcfe_token.text + VHcfe_token.length);
                copy.push_back('\0');
                VHcex_formatScanner scanner;
                VHcex_InitFormatScanner(&scanner);
                scanner.firstLine = scanner.secondLine = VHcfe_token.line;
                char* start = nullptr;
                size_t length = 0;
                VHcex_ExpandStringEscapes(&start, &length, copy.data(), VHcfe_token.length,
                                          &scanner);
                if (start != nullptr) text.assign(start, length);
            } else {
                text.assign(VHcfe_token.text, VHcfe_token.length);
            }
            // Names are entered in folded form, so spellings that fold alike share one number. The
            // spare byte is cut off again by the resize.
            std::string folded(text.size() + 1, '\0');
            VHsys_FoldCopy(text.data(), folded.data(), text.size());
            folded.resize(text.size());
            if (implied) ReportList("The #IMPLIED group cannot appear with other groups.");
            named = true;
            uint32_t number = InternGroup(folded);
            if (defining)
                groups.list[number].defined = true;
            else
                groups.list[number].used = true;
            // Group 37 gives word 1 and bit 5, so masks grows to two words and masks[1] gains
            // 0x20. The vector is only as long as the highest group in this list needs.
            uint32_t word = number / 32;
            if (set->masks.size() <= word) set->masks.resize(word + 1, 0);
            set->masks[word] |= 1u << (number % 32);
            VHcfe_NextToken();
        } else {
            VHcfe_ReportExpecting("a group name");
            break;
        }
        if (!AtSeparator()) break;
        VHcfe_AcceptToken();
    }
    if (opened) VHcfe_ExpectCharacter(')');
}

bool InErrorRule() {
    uint32_t k = VHcgn_CurrentRuleKeyword();
    return k == VHcfe_kwSGML_ERROR || k == VHcfe_kwMARKUP_ERROR;
}

void ErrorRuleCheck() {
    if (InErrorRule())
        VHcfe_ReportError(VHerr_invalidGroupUse, "The SGML-ERROR rule may not change groups.", "");
}

// Writes the opcode, a word count and the mask words; group 37 alone gives 2, 0, 0x20. No group is
// written as one zero word, and a failed list with empty masks takes that form too.
void EmitSet(VHvm_op opcode, const VHcgn_groupSet& set, int32_t segment) {
    if (set.set == 0 || set.masks.empty()) {
        VHcgn_EmitWords3(opcode, 1, 0, segment);
        return;
    }
    VHcgn_EmitWords2(opcode, static_cast<uint32_t>(set.masks.size()), segment);
    for (uint32_t w : set.masks) VHcgn_EmitWord(w, segment);
}

// Emits one instruction per nonzero word, holding the word index and its bits: group 37 gives 1,
// 0x20. Nothing is emitted for an empty set.
void EmitAdds(const VHcgn_groupSet& set, int32_t segment) {
    for (size_t k = 0; k < set.masks.size(); ++k)
        if (set.masks[k] != 0)
            VHcgn_EmitWords3(VHop_ActivateGroups, static_cast<uint32_t>(k), set.masks[k], segment);
}

bool AnyMask(const VHcgn_groupSet& set) {
    for (uint32_t w : set.masks)
        if (w != 0) return true;
    return false;
}

}  // namespace

void VHcgn_InitGroups() { groups = Groups{}; }
void VHcgn_TermGroups() { groups = Groups{}; }

uint32_t VHcgn_GroupMaskWordCount() {
    // Rounds up to whole words: 0 groups need 0 words, 32 need 1 and 33 need 2.
    return (static_cast<uint32_t>(groups.list.size()) + 31) / 32;
}

const VHcgn_groupSet& VHcgn_CurrentGroupSet() { return groups.current; }

void VHcgn_BeginRuleGroup(VHcgn_codeGenContext*) {
    bool hasGroup = false;
    ParseGroupList(&groups.current, &hasGroup, false, true);
    groups.codeCompiled = true;
}

void* VHcgn_CompileNextGroup(VHcgn_codeGenContext* context) {
    VHcfe_ExpectKeyword(VHcfe_kwIS);
    ErrorRuleCheck();
    VHcgn_groupSet set;
    bool hasGroup = false;
    ParseGroupList(&set, &hasGroup, true, false);
    groups.codeCompiled = true;
    int32_t segment = VHcgn_FrameSegment(context->frame);
    // Without #GROUP the list replaces the active set. With it the names are added, so #GROUP
    // alone emits nothing.
    if (!hasGroup)
        EmitSet(VHop_SetGroups, set, segment);
    else
        EmitAdds(set, segment);
    return nullptr;
}

// Each path that emits code saves the old set exactly once, so a single RestoreGroups undoes it.
// #GROUP alone changes nothing and reports emitted as 0.
void VHcgn_CompileUsingGroupList(VHcgn_codeGenContext* context, int* emitted) {
    ErrorRuleCheck();
    VHcgn_groupSet set;
    bool hasGroup = false;
    ParseGroupList(&set, &hasGroup, true, false);
    groups.codeCompiled = true;
    *emitted = 1;
    int32_t segment = VHcgn_FrameSegment(context->frame);
    if (set.set == 0) {
        VHcgn_EmitWords3(VHop_SaveAndSetGroups, 1, 0, segment);
    } else if (!hasGroup) {
        EmitSet(VHop_SaveAndSetGroups, set, segment);
    } else if (!AnyMask(set)) {
        *emitted = 0;
    } else {
        // The save must come before the additions, or the restore would bring the added groups
        // back.
        VHcgn_EmitOpcode(VHop_SaveGroups, segment);
        EmitAdds(set, segment);
    }
}

void VHcgn_EmitPushGroupSet() {
    ErrorRuleCheck();
    VHcgn_EmitOpcode(VHop_SaveGroups, M);
    groups.codeCompiled = true;
}

void VHcgn_EmitPopGroupSets(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) VHcgn_EmitOpcode(VHop_RestoreGroups, M);
}

void VHcgn_EmitRuleGroupTest(VHcgn_jumpChain* fail) {
    const VHcgn_groupSet& set = groups.current;
    // Leaving fail untouched matters: CompileRule takes a chain of 0 to mean that the rule has no
    // group test.
    if (set.set == 0 || !AnyMask(set)) return;
    VHcgn_jumpChain inGroup = 0, notInGroup = 0;
    VHcgn_EmitAnyOfTests(VHop_BranchIfGroupActive, set.masks.data(),
                         static_cast<uint32_t>(set.masks.size()), &inGroup, &notInGroup);
    // Jumps for an active group land right behind the test, where the rule's header goes on.
    VHcgn_PatchJumpChain(inGroup, VHcgn_GetMainCodePosition(), M);
    *fail = VHcgn_JoinJumpChains(*fail, notInGroup, M);
}

void VHcgn_CheckGroupUsage() {
    if (groups.codeCompiled && groups.list.empty()) {
        // With #IMPLIED alone no name exists, yet EmitSet still writes one mask word. The dummy
        // entry raises the word count from 0 to 1, and the return keeps it from being reported as
        // unused.
        InternGroup("*NotReallyAGroup*");
        return;
    }
    for (const Group& g : groups.list) {
        char detail[512];
        VHsys_FormatBounded(detail, sizeof detail, "The group is '%.*s.'",
                            static_cast<int>(g.name.size() > 400 ? 400 : g.name.size()),
                            g.name.data());
        // A name enters the list by being defined or used, so one not used must have been defined.
        // Only the opposite case marks the program in error.
        if (!g.used) {
            VHcgn_Report(0, VHerr_unusedGroup, detail, nullptr, nullptr, 0);
        } else if (!g.defined) {
            VHcfe_MarkProgramInError();
            VHcgn_Report(1, VHerr_undefinedGroup, detail, nullptr, nullptr, 0);
        }
    }
}

void* VHcgn_CompileNextAction(VHcgn_codeGenContext* context) {
    VHcfe_ExpectKeyword(VHcfe_kwGROUP);
    return VHcgn_CompileNextGroup(context);
}

namespace {

void CloseUsingGroup(VHcgn_codeGenContext* context, uintptr_t) {
    VHcgn_EmitOpcode(VHop_RestoreGroups, VHcgn_FrameSegment(context->frame));
    VHcfe_PopGroups(1);
}

}  // namespace

VHcgn_usingPrefixEnd VHcgn_CompileUsingGroup(VHcgn_codeGenContext* context) {
    int emitted = 0;
    VHcgn_CompileUsingGroupList(context, &emitted);
    // A null function tells the caller that there is nothing to close after the governed action.
    if (!emitted) return VHcgn_usingPrefixEnd{nullptr, 0};
    // Balanced by the PopGroups(1) in CloseUsingGroup, so it is skipped when no save was emitted.
    VHcfe_PushGroup();
    return VHcgn_usingPrefixEnd{CloseUsingGroup, 0};
}
