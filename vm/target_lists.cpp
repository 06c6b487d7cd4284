// Stream target lists of OUTPUT-TO, PUT and USING OUTPUT AS: built entry by
// entry, then turned into the current output set.
#include <vector>

#include "run_time.h"
#include "vm/domains.h"
#include "vm/handlers.h"
#include "vm/run_errors.h"
#include "vm/shelves.h"
#include "system/messages.h"
#include "system/support.h"
#include "vm/stacks.h"

namespace {

// A target's stream is found when the target is added: the item operand's
// selector is on top of the value stacks only then.
struct Target {
    VHio_stream* stream;
    uint32_t byteOrder;  // 0 to 3, 4 none
    uint32_t writeFlags;
};

struct TargetList {
    bool includeCurrent = false;
    std::vector<Target> targets;
};

// The open lists of a domain bank. Lists above the depth are kept with
// their storage, so that the rule that names an output for each element
// allocates nothing.
struct ListStack {
    std::vector<TargetList> lists;
    size_t depth = 0;
    bool empty() const { return depth == 0; }
};

ListStack stacks[3];

ListStack& lists() { return stacks[VHvm_BankOfDomain(VHvm_executionDomain)]; }

TargetList& currentList() {
    ListStack& s = lists();
    VHVM_REQUIRE(VHvm_moduleTargets, !s.empty());
    return s.lists[s.depth - 1];
}

void dropList() {
    --lists().depth;
    --VHvm_depths->counts[VHvm_depthTargetLists];
}

VHio_stream* resolveTarget(Target& t) {
    if (t.stream->state != VHio_streamOpen) VHio_RaiseStreamNotOpen(t.stream);
    return t.stream;
}

void checkNotPipeOnly(VHio_outputSetNode* set) {
    if (set != nullptr && set->stream != nullptr &&
        set->stream->attachment->kind == VHio_attachUnattachedCurrent)
        VHvm_RaiseRunError(VHerr_addUnattachedCurrentOutput, "", "");
}

void makeOutput(bool replace) {
    TargetList& list = currentList();
    if (list.targets.empty()) {
        dropList();
        return;
    }
    for (size_t i = 0; i < list.targets.size(); ++i) {
        Target& t = list.targets[i];
        VHio_stream* s = resolveTarget(t);
        int32_t order = t.byteOrder == 4 ? -1 : static_cast<int32_t>(t.byteOrder);
        if (i == 0) {
            if (!replace && !list.includeCurrent) {
                VHio_PushSingleStreamOutputSet(s, t.writeFlags, order);
            } else if (!replace) {
                VHio_outputSetNode* previous = VHio_currentOutputSet;
                VHVM_REQUIRE(VHvm_moduleTargets, previous != nullptr);
                VHio_PushSingleStreamOutputSet(previous->stream, VHio_writeInherit, -1);
                for (VHio_outputSetNode* n = previous->next; n != nullptr; n = n->next)
                    VHio_AddStreamToOutputSet(n->stream, VHio_writeInherit, -1,
                                              &VHio_currentOutputSet);
                checkNotPipeOnly(VHio_currentOutputSet);
                VHio_AddStreamToOutputSet(s, t.writeFlags, order, &VHio_currentOutputSet);
            } else if (!list.includeCurrent) {
                VHio_PopOutputSet(1);
                VHio_PushSingleStreamOutputSet(s, t.writeFlags, order);
            } else {
                checkNotPipeOnly(VHio_currentOutputSet);
                VHio_AddStreamToOutputSet(s, t.writeFlags, order, &VHio_currentOutputSet);
            }
        } else {
            checkNotPipeOnly(VHio_currentOutputSet);
            VHio_AddStreamToOutputSet(s, t.writeFlags, order, &VHio_currentOutputSet);
        }
    }
    dropList();
}

// OpenTargetList: open a list.
void opOpenList() {
    ListStack& s = lists();
    if (s.depth == s.lists.size()) {
        s.lists.emplace_back();
    } else {
        s.lists[s.depth].includeCurrent = false;
        s.lists[s.depth].targets.clear();
    }
    ++s.depth;
    ++VHvm_depths->counts[VHvm_depthTargetLists];
}

// AddTarget: add a target.
void opAddTarget() {
    TargetList& list = currentList();
    uint32_t kind = VHvm_ip[2].word & 31;
    if (kind < 1 || kind > 10) VHvm_InternalError(VHvm_moduleTargets, __LINE__);
    list.targets.push_back(Target{VHio_ResolveStreamOperand(1), 4, VHio_writeInherit});
}

// TargetModifier: set a modifier of the last target from a popped counter.
void opTargetModifier() {
    TargetList& list = currentList();
    VHVM_REQUIRE(VHvm_moduleTargets, !list.targets.empty());
    int32_t value = VHvm_PopCounter();
    Target& t = list.targets.back();
    if (VHvm_ip[1].word == 2) {
        if (static_cast<uint32_t>(value) > 32767u) {
            char* detail = VHsys_ScratchBuffer(0);
            VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "The binary selector is '%ld'.",
                                static_cast<long>(value));
            VHvm_RaiseRunError(VHerr_negativeBinarySelector, detail, "");
        }
        t.byteOrder = static_cast<uint32_t>(value) & 3;
    } else {
        t.writeFlags = static_cast<uint32_t>(value);
    }
}

// IncludeCurrentOutputs: #CURRENT-OUTPUT was named.
void opIncludeCurrent() { currentList().includeCurrent = true; }

// MakeNewOutputSet, ReplaceOutputSet: turn the list into output (new set / replace the current
// set).
void opMakeNewOutputSet() { makeOutput(false); }

void opReplaceOutputSet() { makeOutput(true); }

// ReleaseTargetLists: drop lists down to the scope's count + c.
void opReleaseTargetLists() {
    VHio_TopScope().resume = VHvm_ip;
    VHio_MaterialiseScopeRecords();
    uint32_t keep = VHio_TopScope().depths[VHvm_depthTargetLists] + VHvm_ip[1].word;
    while (VHvm_depths->counts[VHvm_depthTargetLists] > keep && !lists().empty()) dropList();
}

}  // namespace

void VHvm_InitTargetLists() {
    for (auto& s : stacks) s = ListStack{};
}

void VHvm_TermTargetLists() {
    for (auto& s : stacks) s = ListStack{};
}

void VHvm_RegisterTargetListHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_OpenTargetList, opOpenList>(table);
    VHvm_SetStepping<VHop_AddTarget, opAddTarget>(table);
    VHvm_SetStepping<VHop_TargetModifier, opTargetModifier>(table);
    VHvm_SetStepping<VHop_IncludeCurrentOutputs, opIncludeCurrent>(table);
    VHvm_SetStepping<VHop_MakeNewOutputSet, opMakeNewOutputSet>(table);
    VHvm_SetStepping<VHop_ReplaceOutputSet, opReplaceOutputSet>(table);
    VHvm_SetStepping<VHop_ReleaseTargetLists, opReleaseTargetLists>(table);
}
