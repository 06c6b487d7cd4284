// DO SELECT (see select.h).
#include "compiler/codegen/select.h"

#include <climits>
#include <list>
#include <vector>

#include "compiler/codegen/action_list.h"
#include "compiler/codegen/blocks.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/conditions.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/constant_values.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "system/messages.h"

namespace {

// Both ends of the range are inclusive, and a single value has low equal to high. The body is a
// position in the main code, shared by all ranges of one CASE.
struct CaseEntry {
    int32_t low;
    int32_t high;
    uint32_t body;
};

struct SelectTable {
    uint32_t defaultPosition = 0;
    std::list<CaseEntry> entries;  // highest range first
};

// The operand of BranchOnTable is an index into this vector, so tables are only appended during a
// compilation, never removed or reordered.
std::vector<SelectTable>* tables = nullptr;

void ReportDetail(const char* format, const char* name, long a, long b) {
    char detail[512];
    VHsys_FormatBounded(detail, sizeof detail, format, name, a, b);
    VHcfe_ReportSyntaxError(detail);
}

// Keeps the list disjoint and in descending order. With 10..20 and 1..3 present, 5..7 passes
// 10..20 because 7 < 10, then goes in before 1..3 because 3 < 5. A range that overlaps a present
// one is reported and left out.
void Insert(SelectTable& table, const CaseEntry& entry) {
    auto& list = table.entries;
    auto it = list.begin();
    while (it != list.end() && entry.high < it->low) ++it;
    if (it == list.end()) {
        list.push_back(entry);
        return;
    }
    // Here entry.high is at least it->low; equality means that the two ranges share just this one
    // value, as with 5..10 against 10..20.
    if (entry.high == it->low) {
        ReportDetail(
            "In a %s block, there are overlapping numeric ranges (previous high = %ld, next low = "
            "%ld).",
            "SELECT", entry.high, it->low);
        return;
    }
    if (it->high < entry.low) {
        list.insert(it, entry);
        return;
    }
    ReportDetail(
        "In a %s block, there are overlapping numeric ranges (current low = %ld, previous high = "
        "%ld).",
        "SELECT", entry.low, it->high);
}

// On failure the caller gets the fallback and ok is false. An error node gets no further message
// here.
int32_t ConstantNumber(VHcgn_codeGenContext* context, int32_t fallback, bool* ok) {
    VHcptt_expressionNode* value = VHcex_ParseNumericExpression(context);
    int32_t number = fallback;
    *ok = VHcex_ConstantNumberOf(value, &number) != 0;
    if (!*ok && !VHcex_IsErrorNode(value))
        VHcfe_ReportSyntaxError(
            "Encountered a non-constant expression in a context that requires a constant value.");
    return *ok ? number : fallback;
}

// Reads the values and ranges of one CASE, separated by | or OR. A bad range is not inserted, but
// reading goes on so that the rest of the list is still parsed and checked.
void ReadValues(SelectTable& table, uint32_t body, VHcgn_codeGenContext* context) {
    do {
        bool ok = false;
        CaseEntry entry{};
        entry.low = ConstantNumber(context, 0, &ok);
        entry.high = entry.low;
        entry.body = body;
        bool good = ok;
        if (VHcfe_TestKeyword(VHcfe_kwTO, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            bool highOk = false;
            entry.high = ConstantNumber(context, entry.low, &highOk);
            good = good && highOk;
            if (good && entry.low > entry.high) {
                ReportDetail(
                    "In a %s block, the low value (%ld) is greater than the high value (%ld).",
                    "CASE", entry.low, entry.high);
                good = false;
            }
        }
        if (good) Insert(table, entry);
        if (!VHcfe_TestSymbolOrKeyword('|', VHcfe_kwOR, VHcfe_lookupQuiet)) break;
        VHcfe_AcceptToken();
    } while (true);
}

// The pairs of a table in increasing key order.
std::vector<VHimg_branchPair> Pairs(const SelectTable& table) {
    // Each pair gives the last key of an interval and its target, an interval starting just after
    // the previous key. Ranges 1..3 (body A) and 5 (body B) with default D give (0, D), (3, A),
    // (4, D), (5, B), (INT32_MAX, D). An empty table gives only the last pair.
    std::vector<VHimg_branchPair> pairs;
    const CaseEntry* previous = nullptr;
    for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it) {
        const CaseEntry& e = *it;
        // A default pair fills a gap below the range; adjacent ranges such as 1..3 and 4..6 need
        // none. The INT32_MIN test comes first because low - 1 would overflow there.
        if (e.low != INT32_MIN && (previous == nullptr || previous->high < e.low - 1))
            pairs.push_back({e.low - 1, table.defaultPosition});
        pairs.push_back({e.high, e.body});
        previous = &e;
    }
    if (previous == nullptr || previous->high < INT32_MAX)
        pairs.push_back({INT32_MAX, table.defaultPosition});
    return pairs;
}

// One body (a CASE or the ELSE) as a scoped block, summarised into the
// caller's record.
void Body(VHcgn_codeGenContext* context, uint32_t startMask, uint32_t* mask, bool* allPending,
          bool* allLeave, bool* someLeave, uint32_t maxima[2]) {
    // A fresh record keeps this body's effects apart from those of its siblings, since only one of
    // them runs.
    VHcgn_actionInfo body{};
    VHcgn_ResetActionInfo(&body);
    body.word[VHcgn_infoUseMask] = startMask;
    VHcgn_codeGenContext bodyContext{context->frame, &body};
    VHcgn_CompileScopedBlock(1, &bodyContext);
    if (!body.word[VHcgn_infoPendingCount]) *allPending = false;
    if (!body.word[VHcgn_infoLeavesAlways]) *allLeave = false;
    if (body.word[VHcgn_infoLeavesAlways] || body.word[VHcgn_infoLeavesSometimes])
        *someLeave = true;
    *mask &= body.word[VHcgn_infoUseMask];
    VHcgn_SettlePendingCount(&body);
    // Cleared before the merge, so that one leaving body does not mark the whole block as leaving;
    // the flags were already gathered into allLeave and someLeave.
    body.word[VHcgn_infoLeavesAlways] = body.word[VHcgn_infoLeavesSometimes] =
        body.word[VHcgn_infoUnreachable] = 0;
    VHcgn_MergeActionInfoWithChains(context->info, &body);
    uint32_t* w = context->info->word;
    // The block needs the largest size of its alternatives, not their sum, so the running sizes
    // are noted and then zeroed before the next body.
    if (w[VHcgn_infoRunningSize1] > maxima[0]) maxima[0] = w[VHcgn_infoRunningSize1];
    if (w[VHcgn_infoRunningSize2] > maxima[1]) maxima[1] = w[VHcgn_infoRunningSize2];
    w[VHcgn_infoRunningSize1] = w[VHcgn_infoRunningSize2] = 0;
}

}  // namespace

void VHcgn_InitSelectBlocks() {
    delete tables;
    tables = new std::vector<SelectTable>;
}

// The null pointer makes a later VHcgn_WriteSelectTables write a count of 0 and a later DO SELECT
// start a new vector.
void VHcgn_TermSelectBlocks() {
    delete tables;
    tables = nullptr;
}

void VHcgn_CompileSelectAction(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* selector = VHcex_ParseNumericExpression(context);
    VHcgn_CompileDoSelect(selector, context);
}

void VHcgn_CompileDoSelect(VHcptt_expressionNode* selector, VHcgn_codeGenContext* context) {
    if (!tables) VHcgn_InitSelectBlocks();
    uint32_t* w = context->info->word;
    uint32_t callerMask = w[VHcgn_infoUseMask];
    VHcgn_GenerateExpressionValue(selector, VHcgn_asCounter, context);
    uint32_t selectorMask = w[VHcgn_infoUseMask];
    if (VHcfe_TestKeyword(VHcfe_kwAS, VHcfe_lookupQuiet)) {
        VHcfe_ReportSyntaxError(
            "Saving values in select-using blocks hasn't been implemented yet.");
        VHcfe_AcceptToken();
        if (VHcfe_TokenKindIs(VHcfe_tokName))
            VHcfe_AcceptToken();
        else
            VHcfe_ReportExpecting("a counter name");
    }
    // The table is reached by index each time, not through a kept reference: a DO SELECT nested in
    // a body appends to the same vector and may move its elements.
    uint32_t index = static_cast<uint32_t>(tables->size());
    tables->emplace_back();
    VHcgn_EmitOpcode1(VHop_BranchOnTable, index, VHcgn_mainCode);

    VHcgn_jumpChain exits = 0;
    uint32_t mask = ~0u;
    bool allPending = true, allLeave = true, someLeave = false, anyCase = false;
    uint32_t maxima[2] = {0, 0};
    while (VHcfe_TestKeyword(VHcfe_kwCASE, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        anyCase = true;
        // Flushed before the position is read, so that waiting action code does not end up behind
        // the body's recorded start.
        VHcgn_FlushCodeSegment(VHcgn_actionSegment, 1);
        uint32_t body = VHcgn_GetMainCodePosition();
        ReadValues((*tables)[index], body, context);
        Body(context, callerMask | selectorMask, &mask, &allPending, &allLeave, &someLeave, maxima);
        VHcgn_jumpChain out = 0;
        // Keeps a finished CASE from running into the next body. The jumps are chained because
        // their common target, the end of the block, is not yet known.
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &out, VHcgn_mainCode);
        exits = VHcgn_JoinJumpChains(exits, out, VHcgn_mainCode);
    }
    if (!anyCase) VHcfe_ReportExpecting("'CASE'");
    (*tables)[index].defaultPosition = VHcgn_GetMainCodePosition();
    // Without ELSE the default position is that of the PopCounters below, so an unmatched value
    // runs no body.
    bool hasElse = false;
    if (VHcfe_TestKeyword(VHcfe_kwELSE, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        hasElse = true;
        Body(context, callerMask, &mask, &allPending, &allLeave, &someLeave, maxima);
    }
    VHcfe_ExpectKeyword(VHcfe_kwDONE);
    if (exits != 0) VHcgn_PatchJumpChain(exits, VHcgn_GetMainCodePosition(), VHcgn_mainCode);
    // All bodies that run to their end meet here, so one instruction drops the selector's counter,
    // and the compile-time count is lowered to match.
    VHcgn_EmitOpcode1(VHop_PopCounters, 1, VHcgn_mainCode);
    VHcfe_PopCounterStackItems(1);

    // Holds only with an ELSE; otherwise an unmatched value would pass through the block without
    // running any body.
    if (hasElse && allPending) {
        w[VHcgn_infoContentCount] = 0;
        w[VHcgn_infoPendingCount] = 1;
    }
    w[VHcgn_infoLeavesAlways] = w[VHcgn_infoLeavesSometimes] = 0;
    VHcgn_SetBlockFlow(context->info, hasElse && allLeave, someLeave);
    w[VHcgn_infoRunningSize1] = maxima[0];
    w[VHcgn_infoRunningSize2] = maxima[1];
    // The mask is the intersection over all bodies: 7 and 3 leave 3. Without ELSE nothing from the
    // bodies can be relied on, and the caller's mask stands alone.
    w[VHcgn_infoUseMask] = callerMask | (hasElse ? mask : 0);
    w[VHcgn_infoNeedsExitChain] = 1;
}

// Tables go out in index order, each as a pair count followed by its key and target pairs, so that
// the operands of BranchOnTable find them.
void VHcgn_WriteSelectTables(const VHimg_writer& write) {
    uint32_t count = tables ? static_cast<uint32_t>(tables->size()) : 0;
    VHimg_PutSectionHeader(write, VHimg_secSelectTables, count);
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<VHimg_branchPair> pairs = Pairs((*tables)[i]);
        VHimg_PutWord(write, static_cast<uint32_t>(pairs.size()));
        for (const VHimg_branchPair& pair : pairs)
            VHimg_PutWordPair(write, static_cast<uint32_t>(pair.key), pair.target);
    }
}
