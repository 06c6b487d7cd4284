// Variable frames and the instructions on them.
#include "vm/variables.h"

#include <cstring>
#include <memory>
#include <vector>

#include "run_time.h"
#include "system/arena.h"
#include "vm/call_stack.h"
#include "vm/handlers.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/item_references.h"
#include "vm/item_trees.h"
#include "vm/shelves.h"
#include "vm/stacks.h"

namespace {

struct SavedShelf {
    VHvm_shelf* global = nullptr;
    VHvm_shelf record{};
    bool inUse = false;
};

// Entry 0 of every frame that has no arrays of its own: an operand of index 0
// reads it, and it is never live.
VHvm_shelf noEntries[1];
bool noEntriesInUse[1];

// The frame's arrays are owned here (variableRoom and savedRoom say whether it
// has any); the view it derives from names them.
struct Frame : VHvm_variableFrame {
    SavedShelf* saved = nullptr;
    VHvm_slot* returnAddress = nullptr;
    VHvm_slot* calledFunction = nullptr;
    uint32_t savedCount = 0;
    uint32_t referenceTop = 0;  // item-reference entries when the call was made
    uint32_t variableRoom = 0;  // entries allocated
    uint32_t savedRoom = 0;
    // The bare frames pushed above it since (those of no variables and no
    // saved shelves that no call has used): a count for the run instead of
    // a record each, so that a deep document's rule bodies cost no record.
    uint32_t bareAbove = 0;

    Frame() {
        variables = noEntries;
        inUse = noEntriesInUse;
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame() {
        if (variableRoom != 0) {
            delete[] variables;
            delete[] inUse;
        }
        delete[] saved;
    }
};

// A bank's frames, in blocks of frameBlock records: the first depth records are
// live; those above keep their arrays for the next push, so that the frame
// every rule body and function call pushes is made ready in place. A block
// never moves, so a push never moves the live frames or their shelves. A bare
// frame is counted on the record below it and gets a record of its own only
// when a call or a shelf instruction uses it.
constexpr size_t frameBlockShift = 7;
constexpr size_t frameBlock = size_t{1} << frameBlockShift;
struct Bank {
    std::vector<std::unique_ptr<Frame[]>> blocks;
    size_t depth = 0;
    Frame* top = nullptr;  // at(depth - 1)
    Frame& at(size_t k) const { return blocks[k >> frameBlockShift][k & (frameBlock - 1)]; }
    size_t room() const { return blocks.size() << frameBlockShift; }
};
Bank banks[2];
Bank* currentBankRecord = &banks[1];

const VHvm_variableFrame noVariables;

// What the operands see of a bare frame: no variables.
VHvm_variableFrame bareFrameView() {
    VHvm_variableFrame view;
    view.indexLimit = 1;
    view.variables = noEntries;
    view.inUse = noEntriesInUse;
    return view;
}
const VHvm_variableFrame bareView = bareFrameView();

Bank& bank() { return *currentBankRecord; }

// The operands' view follows the current bank's top frame.
void showTop() {
    const Frame* top = currentBankRecord->top;
    VHvm_currentVariables = top == nullptr ? &noVariables : top->bareAbove != 0 ? &bareView : top;
}

// A record ready for a frame of no variables and no saved shelves, pushed.
Frame& pushRecord(Bank& b);

// The top bare frame gets a record of its own.
[[gnu::noinline]] void recordBareTop(Bank& b) {
    --b.top->bareAbove;
    pushRecord(b);
    showTop();
}

// The top frame, with a record of its own. Inline: every call and return
// of a function reads it.
inline Frame& current() {
    Bank& b = *currentBankRecord;
    if (b.top->bareAbove != 0) [[unlikely]]
        recordBareTop(b);
    return *b.top;
}

void popFrameOf(Bank& b) {
    --b.depth;
    b.top = b.depth != 0 ? &b.at(b.depth - 1) : nullptr;
    showTop();
}

void checkIndex(uint32_t i) {
    VHVM_REQUIRE(VHvm_moduleVariables, i >= 1 && i < current().indexLimit);
}

void endVariable(uint32_t i) {
    Frame& f = current();
    VHVM_REQUIRE(VHvm_moduleVariables, f.inUse[i]);
    VHvm_ClearShelf(&f.variables[i], 1, 1);
    f.variables[i] = VHvm_shelf{};
    f.inUse[i] = false;
}

void restoreSaved(uint32_t s) {
    Frame& f = current();
    VHVM_REQUIRE(VHvm_moduleVariables, s < f.savedCount && f.saved[s].inUse);
    SavedShelf& saved = f.saved[s];
    VHvm_shelf* global = saved.global;
    VHvm_ClearShelf(global, 1, 1);
    VHvm_shelf* next = global->next;
    *global = saved.record;
    global->next = next;
    saved.inUse = false;
}

// A frame's arrays made ready for n variables and m saved-shelf slots.
// Variables are numbered from 1, saved slots from 0; a reused frame clears
// only the entries this one uses.
[[gnu::noinline]] void prepareEntries(Frame& f, uint32_t n, uint32_t m) {
    if (f.variableRoom < n + 1) {
        std::unique_ptr<VHvm_shelf[]> variables(new VHvm_shelf[n + 1]());
        std::unique_ptr<bool[]> inUse(new bool[n + 1]());
        if (f.variableRoom != 0) {
            delete[] f.variables;
            delete[] f.inUse;
        }
        f.variables = variables.release();
        f.inUse = inUse.release();
        f.variableRoom = n + 1;
    } else {
        for (uint32_t i = 1; i <= n; ++i) {
            f.variables[i] = VHvm_shelf{};
            f.inUse[i] = false;
        }
    }
    if (f.savedRoom < m + 1) {
        SavedShelf* saved = new SavedShelf[m + 1]();
        delete[] f.saved;
        f.saved = saved;
        f.savedRoom = m + 1;
    } else {
        for (uint32_t i = 0; i < m; ++i) f.saved[i] = SavedShelf{};
    }
}

[[gnu::noinline]] void addFrameBlock(Bank& b) {
    b.blocks.push_back(std::make_unique<Frame[]>(frameBlock));
}

Frame& pushRecord(Bank& b) {
    if (b.depth == b.room()) addFrameBlock(b);
    Frame& f = b.at(b.depth++);
    b.top = &f;
    f.indexLimit = 1;
    f.savedCount = 0;
    f.returnAddress = nullptr;
    f.calledFunction = nullptr;
    f.referenceTop = 0;
    f.bareAbove = 0;
    return f;
}

// A frame that gets a record of its own: one with variables or saved
// shelves, or one pushed on an empty bank or on a full count. Out of line, so
// that the push and pop of a bare frame keep to a few registers.
[[gnu::noinline]] void pushFrameRecord(Bank& b, uint32_t n, uint32_t m) {
    VHVM_REQUIRE(VHvm_moduleVariables, n < 0x10000u && m < 0x10000u);
    Frame& f = pushRecord(b);
    if ((n | m) != 0) prepareEntries(f, n, m);
    f.indexLimit = n + 1;
    f.savedCount = m;
    showTop();
}

// PushFrame: push a frame of N variables and M saved-shelf slots. Most frames (a
// rule body's) have neither: those are counted on the frame below.
void opPushFrame() {
    uint32_t n = VHvm_ip[1].word, m = VHvm_ip[2].word;
    Bank& b = bank();
    Frame* top = b.top;
    if ((n | m) == 0 && top != nullptr && top->bareAbove != UINT32_MAX) [[likely]] {
        ++top->bareAbove;
        VHvm_currentVariables = &bareView;
    } else {
        pushFrameRecord(b, n, m);
    }
    VHio_TopScope().resume = VHvm_ip[3].target;
}

// The current frame's local shelves end and the global shelves it saved are
// given back.
void endFrameShelves() {
    Frame& f = current();
    for (uint32_t i = f.indexLimit; i-- > 1;)
        if (f.inUse[i]) endVariable(i);
    for (uint32_t s = f.savedCount; s-- > 0;)
        if (f.saved[s].inUse) restoreSaved(s);
}

// Pops the bank's top frame: a bare one has nothing to end.
void popFrame(Bank& b) {
    if (b.top->bareAbove != 0) {
        --b.top->bareAbove;
        showTop();
        return;
    }
    endFrameShelves();
    popFrameOf(b);
}

[[gnu::noinline]] void popFrameRecord(Bank& b) {
    VHVM_REQUIRE(VHvm_moduleVariables, b.depth > 1);
    endFrameShelves();
    popFrameOf(b);
}

// PopFrame: pop the frame. A bare one is taken off the count on the record
// below it; when none is left there, the operands see that record again.
void opPopFrame() {
    Bank& b = bank();
    Frame* top = b.top;
    if (top != nullptr && top->bareAbove != 0) [[likely]] {
        if (--top->bareAbove == 0) VHvm_currentVariables = top;
        return;
    }
    popFrameRecord(b);
}

// DeclareLocal: declare local shelf i from its template, with its initial items.
void opDeclareLocal() {
    VHvm_DeclareLocalVariable(static_cast<VHvm_shelf*>(VHvm_ip[1].pointer), VHvm_ip[2].word);
}

// EndLocals: end n local shelves from i downward. A block whose setup a
// throw cut short (a creator, an initial value or a function called for one
// failed, and a catch of the block took the throw) comes here with the locals
// it never reached still free: those have nothing to end.
void opEndLocals() {
    uint32_t i = VHvm_ip[1].word, n = VHvm_ip[2].word;
    checkIndex(i);
    VHVM_REQUIRE(VHvm_moduleVariables, n >= 1 && n <= i);
    const Frame& f = current();
    for (uint32_t k = 0; k < n; ++k)
        if (f.inUse[i - k]) endVariable(i - k);
}

// EndLocalsAbove: end every local shelf above k.
void opEndLocalsAbove() {
    VHio_TopScope().resume = VHvm_ip;
    uint32_t k = VHvm_ip[1].word;
    Frame& f = current();
    for (uint32_t i = f.indexLimit; i-- > k + 1;)
        if (i >= 1 && f.inUse[i]) endVariable(i);
}

// SaveShelf: SAVE (mode 1) or SAVE-CLEAR (mode 2) of a global shelf into saved
// slot s: the slot keeps the shelf as it was; the shelf goes on with a copy
// of its items (SAVE) or with none (SAVE-CLEAR).
void opSaveShelf() {
    VHVM_REQUIRE(VHvm_moduleVariables, VHvm_ip[2].word == 11);
    VHvm_shelf* global = VHvm_ResolveShelfOperand(1, 1);
    const uint32_t s = VHvm_ip[3].word, mode = VHvm_ip[4].word;
    Frame& f = current();
    VHVM_REQUIRE(VHvm_moduleVariables, s < f.savedCount && !f.saved[s].inUse);
    SavedShelf& saved = f.saved[s];
    saved.global = global;
    saved.record = *global;
    saved.inUse = true;
    global->itemCount = 0;
    global->depth = 0;
    global->root = nullptr;
    global->lastLeaf = nullptr;
    global->lastSlot = nullptr;
    global->keyTable = nullptr;
    global->repeatOverUses = 0;
    if (mode != 2) {
        try {
            VHvm_CopyShelfItems(&saved.record, global);
        } catch (...) {
            // The shelf is given back as it was.
            restoreSaved(s);
            throw;
        }
    }
}

// RestoreSaved: restore the shelves saved in slots s, s - 1, ..., s - n + 1.
void opRestoreSaved() {
    const uint32_t s = VHvm_ip[1].word, n = VHvm_ip[2].word;
    VHVM_REQUIRE(VHvm_moduleVariables, n >= 1 && n <= s + 1);
    for (uint32_t k = 0; k < n; ++k) restoreSaved(s - k);
}

// RestoreSavedAbove: restore every saved shelf from the last one down to k.
void opRestoreSavedAbove() {
    VHio_TopScope().resume = VHvm_ip;
    uint32_t k = VHvm_ip[1].word;
    Frame& f = current();
    for (uint32_t s = f.savedCount; s-- > k;)
        if (f.saved[s].inUse) restoreSaved(s);
}

int32_t opFunctionEntry();
int32_t opCall();

// A call from a bare frame: the frame gets a record of its own first.
[[gnu::noinline]] int32_t callRecordingBareTop() {
    recordBareTop(bank());
    return opCall();
}

// Call: call; operands: target, d, then d delta words. A function's entry
// most often follows, run here as the dispatch loop would run it next.
int32_t opCall() {
    if (bank().top->bareAbove != 0) [[unlikely]]
        return callRecordingBareTop();
    Frame& f = *bank().top;
    VHvm_slot* target = VHvm_ip[1].target;
    uint32_t d = VHvm_ip[2].word;
    f.calledFunction = target;
    f.referenceTop = VHvm_ItemReferenceCount();
    VHio_PushScope(&VHvm_ip[2]);
    f.returnAddress = VHvm_ip + VHvm_lengthOf<VHop_Call> + d;
    VHvm_ip = target;
    if (target->handler == opFunctionEntry) [[likely]]
        return opFunctionEntry();
    return 1;
}

// CallIndexed: dynamic call; operands: d, then d delta words. The target is
// the entry of the defined function whose index is popped from the counter
// stack; otherwise as Call.
int32_t opCallIndexed() {
    const int32_t index = VHvm_PopCounter();
    const std::vector<VHvm_definedFunction>& functions = VHvm_Program().definedFunctions;
    VHVM_REQUIRE(VHvm_moduleVariables, index >= 0 && static_cast<size_t>(index) < functions.size());
    Frame& f = current();
    VHvm_slot* target = functions[static_cast<size_t>(index)].entry;
    uint32_t d = VHvm_ip[1].word;
    f.calledFunction = target;
    f.referenceTop = VHvm_ItemReferenceCount();
    VHio_PushScope(&VHvm_ip[1]);
    f.returnAddress = VHvm_ip + 2 + d;
    VHvm_ip = target;
    return 1;
}

// CallCounts: the counts of a call's counters, strings and external values;
// no effect.
void opCallCounts() {}

// JumpToFunction: jump to a function without a return address.
int32_t opJumpToFunction() {
    current().calledFunction = VHvm_ip[1].target;
    VHvm_ip = VHvm_ip[1].target;
    return 1;
}

int32_t opReturn() {
    Frame& f = current();
    f.calledFunction = VHvm_programStart;
    VHio_PopScope();
    VHVM_REQUIRE(VHvm_moduleVariables, f.returnAddress != nullptr);
    VHvm_ip = f.returnAddress;
    return 1;
}

// The handlers of every opcode, as registered.
const VHvm_opcodeHandler* handlerTable = nullptr;

// The function's entry below, step by step.
[[gnu::noinline]] int32_t functionEntryStepwise() {
    VHio_TopScope().resume = VHvm_ip[1].target;
    VHvm_ip += VHvm_lengthOf<VHop_SetResumePosition>;
    VHvm_PushArmingActivationRecord(VHvm_ip[1].pointer);
    VHvm_ip += VHvm_lengthOf<VHop_PushActivation>;
    opPushFrame();
    VHvm_ip += VHvm_lengthOf<VHop_PushFrame>;
    while (VHvm_ip->handler == handlerTable[VHop_SkipPlaceholder])
        VHvm_ip += VHvm_lengthOf<VHop_SkipPlaceholder>;
    return 1;
}

// A function's entry as the code generator lays it out, SetResumePosition,
// PushActivation and PushFrame, then the placeholders of the body's block,
// each step done as its instruction would, with the instruction pointer at
// that step.
int32_t opFunctionEntry() {
    VHvm_slot* const ip = VHvm_ip;
    constexpr uint32_t frameAt =
        VHvm_lengthOf<VHop_SetResumePosition> + VHvm_lengthOf<VHop_PushActivation>;
    Frame* const top = bank().top;
    // The commonest: a bare frame counted on the one below, and room for the
    // activation; the first resume position is the frame's at once.
    if ((ip[frameAt + 1].word | ip[frameAt + 2].word) == 0 && top != nullptr &&
        top->bareAbove != UINT32_MAX &&
        VHvm_PushArmingActivationInPlace(ip[VHvm_lengthOf<VHop_SetResumePosition> + 1].pointer))
        [[likely]] {
        ++top->bareAbove;
        VHvm_currentVariables = &bareView;
        VHio_TopScope().resume = ip[frameAt + 3].target;
        VHvm_slot* body = ip + frameAt + VHvm_lengthOf<VHop_PushFrame>;
        const VHvm_opcodeHandler skip = handlerTable[VHop_SkipPlaceholder];
        while (body->handler == skip) body += VHvm_lengthOf<VHop_SkipPlaceholder>;
        VHvm_ip = body;
        return 1;
    }
    return functionEntryStepwise();
}

int32_t opLeave() {
    Frame& f = current();
    f.returnAddress = f.calledFunction = VHvm_programStart;
    VHio_PopScope();
    VHvm_ip = VHio_TopScope().resume;
    VHVM_REQUIRE(VHvm_moduleVariables, VHvm_ip != nullptr);
    return 1;
}

}  // namespace

const VHvm_variableFrame* VHvm_currentVariables = &noVariables;

namespace {
[[gnu::noinline]] int32_t functionReturnStepwise();
}  // namespace

// A function's return: PopActivation, PopFrame and Return, as the entry.
// The commonest at once: the function's frame bare, counted alone on its
// caller's, which has its own record; the pops and the return cannot fail.
int32_t VHvm_FunctionReturn() {
    const uint32_t current = VHvm_currentCallStackBank;
    VHvm_callStackBank& calls = VHvm_callStackBanks[current];
    Frame* const top = bank().top;
    VHio_scopeStack* const scopes = VHio_scopes;
    if (calls.activations.count > 1 && top != nullptr && top->bareAbove == 1 && scopes->top != 0 &&
        top->returnAddress != nullptr) [[likely]] {
        calls.currentActivation = --calls.activations.count - 1;
        calls.currentActivationBank = current;
        top->bareAbove = 0;
        VHvm_currentVariables = top;
        top->calledFunction = VHvm_programStart;
        --scopes->top;
        VHvm_ip = top->returnAddress;
        return 1;
    }
    return functionReturnStepwise();
}

namespace {

// The function's return above, step by step.
int32_t functionReturnStepwise() {
    VHvm_PopActivationRecord();
    VHvm_ip += VHvm_lengthOf<VHop_PopActivation>;
    opPopFrame();
    VHvm_ip += VHvm_lengthOf<VHop_PopFrame>;
    return opReturn();
}

}  // namespace

VHvm_shelf* VHvm_DeclareLocalVariable(VHvm_shelf* shelfTemplate, uint32_t i) {
    checkIndex(i);
    Frame& f = current();
    VHVM_REQUIRE(VHvm_moduleVariables, !f.inUse[i]);
    shelfTemplate->flags |= VHvm_shelfInitialised;
    VHvm_shelf& slot = f.variables[i];
    slot = VHvm_shelf{};
    slot.name = shelfTemplate->name;
    slot.nameLength = shelfTemplate->nameLength;
    slot.maximumSize = shelfTemplate->maximumSize;
    slot.initialSize = shelfTemplate->initialSize;
    slot.opaqueType = shelfTemplate->opaqueType;
    slot.kind = shelfTemplate->kind;
    slot.flags = static_cast<uint8_t>((shelfTemplate->flags & ~VHvm_shelfLocal) | VHvm_shelfInUse);
    f.inUse[i] = true;
    for (uint32_t k = 0; k < slot.initialSize; ++k) {
        // The initial items are built, not inserted: a fixed-size shelf
        // refuses insertion but starts with its items.
        VHvm_itemSlot* item = VHvm_TreeInsert(&slot, k + 1);
        VHvm_SetInitialItemValue(&slot, item);
    }
    return &slot;
}

void VHvm_InitVariableFrames(int32_t runKind) {
    for (auto& b : banks) {
        b.blocks.clear();
        addFrameBlock(b);  // the root frame's
        b.depth = 1;
        b.top = &b.at(0);
    }
    currentBankRecord = &banks[runKind == VHimg_crossTranslation ? 0 : 1];
    showTop();
}

void VHvm_TermVariableFrames() {
    for (Bank& b : banks) {
        currentBankRecord = &b;
        // A run that ended without its cleanup code (a damaged program)
        // leaves frames with their shelves.
        while (b.depth > 1 || (b.top != nullptr && b.top->bareAbove != 0)) popFrame(b);
        b.blocks.clear();
        b.depth = 0;
        b.top = nullptr;
    }
    currentBankRecord = &banks[1];
    showTop();
}

void VHvm_SelectVariableBank(int bank) {
    currentBankRecord = &banks[bank];
    showTop();
}

VHvm_shelf* VHvm_VariableShelf(uint32_t index, int32_t check) {
    Frame& f = current();
    if (index < 1 || index >= f.indexLimit) {
        if (check) VHvm_InternalError(VHvm_moduleVariables, __LINE__);
        return nullptr;
    }
    if (!f.inUse[index]) {
        if (check) VHvm_RaiseRunError(VHerr_uninitializedLocalVariable, "", "");
        return nullptr;
    }
    return &f.variables[index];
}

int32_t VHvm_RecordedCall(uint32_t depth, const VHvm_slot** function, uint32_t* referenceTop) {
    // The frame depth + 1 places below the top (the top is place 0); a bare
    // one recorded no call.
    const Bank& b = bank();
    uint64_t place = uint64_t{depth} + 1;
    for (size_t k = b.depth; k-- > 0;) {
        const Frame& f = b.at(k);
        if (place < f.bareAbove) {
            *function = nullptr;
            *referenceTop = 0;
            return 1;
        }
        place -= f.bareAbove;
        if (place == 0) {
            *function = f.calledFunction;
            *referenceTop = f.referenceTop;
            return 1;
        }
        --place;
    }
    return 0;
}

int32_t VHvm_IsFrameVariable(const VHvm_shelf* shelf) {
    for (const Bank& b : banks)
        for (size_t k = 0; k < b.depth; ++k) {
            const Frame& f = b.at(k);
            if (f.indexLimit > 0 && f.variableRoom != 0 && shelf >= &f.variables[0] &&
                shelf < &f.variables[0] + f.indexLimit)
                return 1;
        }
    return 0;
}

void VHvm_RegisterVariableHandlers(VHvm_opcodeHandler* table) {
    handlerTable = table;
    VHvm_SetStepping<VHop_PushFrame, opPushFrame>(table);
    VHvm_SetStepping<VHop_PopFrame, opPopFrame>(table);
    VHvm_SetStepping<VHop_DeclareLocal, opDeclareLocal>(table);
    VHvm_SetStepping<VHop_EndLocals, opEndLocals>(table);
    VHvm_SetStepping<VHop_EndLocalsAbove, opEndLocalsAbove>(table);
    VHvm_SetStepping<VHop_RestoreSavedAbove, opRestoreSavedAbove>(table);
    VHvm_SetStepping<VHop_SaveShelf, opSaveShelf>(table);
    VHvm_SetStepping<VHop_RestoreSaved, opRestoreSaved>(table);
    table[VHop_Call] = opCall;
    table[VHop_CallIndexed] = opCallIndexed;
    VHvm_SetStepping<VHop_CallCounts, opCallCounts>(table);
    table[VHop_JumpToFunction] = opJumpToFunction;
    table[VHop_Return] = opReturn;
    table[VHop_Leave] = opLeave;
}

void VHvm_RegisterFusedCallHandlers(VHvm_fusedHandlers* fused) {
    fused->functionEntry = opFunctionEntry;
    fused->functionReturn = VHvm_FunctionReturn;
}
