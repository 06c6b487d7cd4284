// Threading: every opcode word becomes its handler's address and every
// operand its converted value, so that handlers only read words at the
// instruction pointer. The loader reads image words from outside, so every
// opcode, length, count, index and jump target is checked here; a bad one is
// a corrupted program, never a crash.
#include "vm/instruction_table.h"

#include <array>
#include <cstring>
#include <utility>

#include "run_time.h"
#include "vm/handlers.h"
#include "vm/loader.h"
#include "vm/run_errors.h"
#include "vm/shelves.h"
#include "vm/variables.h"

namespace {

VHvm_opcodeHandler handlers[VHvm_opcodeCount];
VHvm_fusedHandlers fused{};
// By opcode, the fused handler that the loader may give an instruction of
// that opcode (null where none).
VHvm_opcodeHandler fusedFirst[VHvm_opcodeCount];
// By opcode, whether its handler is the one that some fused run starts
// with; only such instructions are looked at when runs are fused.
bool startsFusedRun[VHvm_opcodeCount];
bool filled = false;

template <unsigned Opcode>
int32_t notBuilt() {
    VHvm_InternalError(VHvm_moduleNotBuilt, static_cast<int32_t>(Opcode));
}

template <size_t... I>
constexpr std::array<VHvm_opcodeHandler, sizeof...(I)> makeStubs(std::index_sequence<I...>) {
    return {{&notBuilt<I>...}};
}

constexpr auto stubs = makeStubs(std::make_index_sequence<VHvm_opcodeCount>{});

// The handler of the three start sentinels: code word 0 must never run.
int32_t startSentinel() { VHvm_InternalError(VHvm_moduleThreading, __LINE__); }

// The guard slot after every code segment.
int32_t fellOffCode() { VHvm_InternalError(VHvm_moduleThreading, __LINE__); }

[[noreturn]] void corrupt() { VHvm_RaiseCorruptProgram(); }

}  // namespace

void VHvm_FillHandlerTable() {
    if (filled) return;
    for (unsigned op = 0; op < VHvm_opcodeCount; ++op) handlers[op] = stubs[op];
    handlers[VHop_StartSentinel] = handlers[VHop_StartSentinel220] =
        handlers[VHop_StartSentinel367] = startSentinel;
    VHvm_RegisterAllHandlers(handlers);
    VHio_RegisterFusedMatchHandlers(&fused);
    VHio_RegisterFusedWriteHandlers(&fused);
    VHvm_RegisterFusedCallHandlers(&fused);
    fusedFirst[VHop_PushConstant] = fused.constantClassRun;
    fusedFirst[VHop_PushTwoConstants] = fused.twoConstantsClassRun;
    fusedFirst[VHop_PushMark] = fused.capturedClassRun;
    fusedFirst[VHop_OutputCapture] = fused.writeRunFromCapture;
    fusedFirst[VHop_WriteCharacter] = fused.writeRunFromCharacter;
    fusedFirst[VHop_WriteConstant] = fused.writeRunFromConstant;
    fusedFirst[VHop_FlushPendingText] = fused.commitMatch;
    fusedFirst[VHop_ClearEmptyGuard] = fused.commitMatchClearingGuard;
    fusedFirst[VHop_SetResumePosition] = fused.functionEntry;
    fusedFirst[VHop_PopActivation] = fused.functionReturn;
    constexpr VHvm_op runStarts[] = {
        VHop_OutputCapture,     VHop_WriteCharacter,   VHop_WriteConstant,    VHop_PushMark,
        VHop_PushConstant,      VHop_PushTwoConstants, VHop_FlushPendingText, VHop_ClearEmptyGuard,
        VHop_SetResumePosition, VHop_PopActivation,
    };
    for (unsigned op = 0; op < VHvm_opcodeCount; ++op) {
        startsFusedRun[op] = false;
        for (VHvm_op start : runStarts)
            if (handlers[op] == handlers[start]) startsFusedRun[op] = true;
    }
    filled = true;
}

const VHvm_opcodeHandler* VHvm_HandlerTable() {
    VHvm_FillHandlerTable();
    return handlers;
}

const VHvm_opcodeHandler* VHvm_FusedHandlerTable() {
    VHvm_FillHandlerTable();
    return fusedFirst;
}

bool VHvm_HandlerIsBuilt(uint32_t opcode) {
    VHvm_FillHandlerTable();
    return opcode < VHvm_opcodeCount && handlers[opcode] != stubs[opcode] &&
           handlers[opcode] != startSentinel;
}

VHvm_opcodeHandler VHvm_FellOffCodeHandler() { return fellOffCode; }

namespace {

// The opcodes the loaded program's code holds.
std::array<uint8_t, VHvm_opcodeCount> opcodesThreaded{};

}  // namespace

bool VHvm_ProgramHasOpcode(uint32_t opcode) {
    return opcode < opcodesThreaded.size() && opcodesThreaded[opcode] != 0;
}

void VHvm_BuildInstructionTable(VHvm_threadingState* state, uint32_t codeSize) {
    VHvm_FillHandlerTable();
    opcodesThreaded.fill(0);
    state->instructionStart.assign(codeSize, 0);
    state->jumps.clear();
    state->relocations.clear();
}

bool VHvm_IsInstructionStart(const VHvm_threadingState* state, uint32_t index) {
    return index < state->instructionStart.size() && state->instructionStart[index] != 0;
}

void VHvm_ThreadCode(VHvm_threadingState* state, const uint32_t* input, VHvm_codeSegment* segment) {
    const VHvm_loadedProgram& program = VHvm_Program();
    const uint32_t count = segment->wordCount;
    const uint32_t base = segment->firstIndex;
    VHvm_slot* out = segment->words;
    uint32_t read = 0;
    while (read < count) {
        const uint32_t start = read;
        const uint32_t opcode = input[read];
        if (opcode >= VHvm_opcodeCount) corrupt();
        // An opcode without behaviour of its own stops the run with an
        // internal error once reached; a saved program read from outside
        // that holds one is refused here instead.
        if (handlers[opcode] == stubs[opcode] && VHvm_ProgramCameFromOutside()) corrupt();
        const VHvm_opcodeInfo& info = VHvm_opcodeTable[opcode];
        uint32_t length = info.length;
        if (length > count - start) corrupt();
        // 2 marks an instruction that a fused run may start with.
        state->instructionStart[base + start] = startsFusedRun[opcode] ? 2 : 1;
        opcodesThreaded[opcode] = 1;
        out[read].raw = 0;
        out[read].handler = handlers[opcode];
        ++read;
        uint32_t lastWord = 0;  // the word converted before the current one (a length for D)
        for (const char* code = info.fixup; *code != 0; ++code) {
            if (*code == '!') {
                if (base + start != 0) corrupt();
                continue;
            }
            if (read >= count) corrupt();
            const uint32_t word = input[read];
            VHvm_slot& slot = out[read];
            slot.raw = 0;
            switch (*code) {
            case 'w':
            case 't': slot.word = word; break;
            case 'J': {
                int64_t target = static_cast<int64_t>(base + read) + static_cast<int32_t>(word);
                if (target < base || target >= static_cast<int64_t>(base) + count) corrupt();
                slot.target = &out[target - base];
                state->jumps.emplace_back(&slot, static_cast<uint32_t>(target));
                break;
            }
            case 'D':
                if (!VHvm_IsProgramDataRange(word, lastWord)) corrupt();
                slot.pointer = const_cast<char*>(VHvm_ProgramDataAddress(word));
                break;
            case 'S':
            case 'I': {
                const uint32_t kind = word >> 27;
                const uint32_t index = word & 0x7FFFFFFu;
                if (read + 1 >= count) corrupt();
                const uint32_t modeWord = input[read + 1];
                const uint32_t mode = modeWord & 31;
                const uint32_t itemSlot = modeWord >> 5;
                // A counter or switch item named by its shelf word must not be
                // a stream's or an opaque shelf's: its value would be written
                // over their pointers. Lists 2, 3, 6 and 7 hold those.
                const bool named = mode == 1 || mode == 2 || mode == 5 || mode == 6 || mode == 8 ||
                                   mode == 9 || mode == 11 || mode == 12;
                if (*code == 'I' && named && kind >= 1 && kind <= 8 &&
                    ((kind - 1) % 4 == 1 || (kind - 1) % 4 == 2))
                    corrupt();
                switch (mode) {
                case 1:
                case 5:
                case 8:
                case 11: {
                    if (kind < 1 || kind > 4) corrupt();
                    VHvm_shelf* shelf = VHvm_NthProgramShelf(index, kind);
                    if (shelf == nullptr) corrupt();
                    slot.pointer = shelf;
                    break;
                }
                case 2:
                case 6:
                case 9:
                case 12:
                    if (kind < 5 || kind > 8 || itemSlot == 0) corrupt();
                    slot.word = itemSlot;
                    break;
                case 3:
                case 4:
                case 7:
                case 10:
                case 13:
                    if (kind < 1 || kind > 19 || kind == 13 || kind == 14) corrupt();
                    slot.word = itemSlot;
                    break;
                case 17:
                case 18:
                    if (kind != 13) corrupt();
                    slot.word = 0;
                    break;
                case 19:
                    if (kind != 13) corrupt();
                    slot.word = itemSlot;
                    break;
                case 21:
                case 22:
                case 23:
                    if (kind != 14) corrupt();
                    slot.word = itemSlot;
                    break;
                case 24:
                case 25:
                case 26:
                    if (kind != 15) corrupt();
                    slot.word = itemSlot;
                    break;
                default: corrupt();
                }
                ++read;
                out[read].raw = 0;
                out[read].word = mode;
                break;
            }
            case 'L': {
                const uint32_t kind = word >> 27;
                if (kind < 5 || kind > 8) corrupt();
                VHvm_shelf* shelf = VHvm_NthProgramShelf(word & 0x7FFFFFFu, kind);
                if (shelf == nullptr) corrupt();
                slot.pointer = shelf;
                break;
            }
            case 'N':
                if (word >= program.markupNames[0].size()) corrupt();
                slot.pointer = const_cast<VHvm_programText*>(&program.markupNames[0][word]);
                break;
            case 'E':
                if (word >= program.ruleNames[0].size()) corrupt();
                slot.pointer = const_cast<VHvm_codeList*>(&program.ruleNames[0][word]);
                break;
            case 'F':
                if (word >= program.externalFunctions.size()) corrupt();
                slot.pointer = const_cast<VHvm_externalFunction*>(&program.externalFunctions[word]);
                break;
            case 'O':
                // Opaque types are numbered from 1.
                if (word == 0 || word > program.opaqueTypes.size()) corrupt();
                slot.pointer = const_cast<VHimg_opaqueTypeRecord*>(&program.opaqueTypes[word - 1]);
                break;
            case 'o':
                if (lastWord == 5) {
                    if (word >= program.opaqueTypes.size()) corrupt();
                    slot.pointer = const_cast<VHimg_opaqueTypeRecord*>(&program.opaqueTypes[word]);
                } else {
                    slot.word = word;
                }
                break;
            case 'B':
                if (word >= program.branchTables.size()) corrupt();
                slot.pointer = const_cast<VHvm_branchTable*>(&program.branchTables[word]);
                break;
            case 'C':
                // Catch-block sets are numbered from 1.
                if (word == 0 || word > program.catchSets.size()) corrupt();
                slot.pointer = const_cast<VHvm_catchSet*>(&program.catchSets[word - 1]);
                break;
            case 'K':
                if (word >= program.characterClasses.size()) corrupt();
                slot.pointer = const_cast<uint32_t*>(program.characterClasses[word].data());
                break;
            case 'H':
                if (word >= VHvm_opcodeCount) corrupt();
                slot.handler = handlers[word];
                break;
            case 'P':
                if (word >= program.definedFunctions.size()) corrupt();
                slot.word = word;
                VHvm_Program().definedFunctions[word].uses.push_back(&slot);
                break;
            case 'R':
                if (word >= program.codeSize) corrupt();
                slot.word = word;
                state->relocations.emplace_back(&slot, word);
                break;
            case 'n':
            case 'G':
            case 'e': {
                const uint32_t n = word;
                slot.word = n;
                if (n > count - read - 1) corrupt();
                if (*code == 'G' && n > program.header.groupMaskWords) corrupt();
                if (*code == 'e' && n == 0) corrupt();
                for (uint32_t k = 1; k <= n; ++k) {
                    VHvm_slot& item = out[read + k];
                    item.raw = 0;
                    const uint32_t value = input[read + k];
                    if (*code == 'e') {
                        if (value >= program.ruleNames[0].size()) corrupt();
                        item.pointer = const_cast<VHvm_codeList*>(&program.ruleNames[0][value]);
                    } else {
                        item.word = value;
                    }
                }
                read += n;
                length += n;
                break;
            }
            default: VHvm_InternalError(VHvm_moduleThreading, __LINE__);
            }
            if (code[1] == '[') {
                // The domain of a shelf operand holds the kinds of shelf it takes.
                const bool shelfOperand = *code == 'S' || *code == 'I';
                if (!VHvm_OperandInDomain(code + 1, shelfOperand ? word >> 27 : word)) corrupt();
                code = VHvm_DomainEnd(code + 1);
            }
            lastWord = word;
            ++read;
        }
        if (read - start != length) corrupt();
    }
    out[count].raw = 0;
    out[count].handler = fellOffCode;
}

// Most hops through a chain of plain jumps and placeholders (the code
// generator leaves a jump to a jump at the ends of nested blocks and loops,
// and a loop's head starts with the placeholders of its block) that a jump
// takes at once.
constexpr int maximumJumpHops = 8;

void VHvm_ApplyCodeRelocations(VHvm_threadingState* state) {
    for (const auto& [slot, target] : state->jumps)
        if (!VHvm_IsInstructionStart(state, target)) corrupt();
    // A jump to a plain jump goes to where that one leads, and a jump to a
    // placeholder to the instruction after it: the instructions between do
    // nothing else.
    for (const auto& [slot, target] : state->jumps) {
        VHvm_slot* to = slot->target;
        for (int k = 0; k < maximumJumpHops; ++k) {
            if (to->handler == handlers[VHop_Jump])
                to = to[1].target;
            else if (to->handler == handlers[VHop_SkipPlaceholder])
                to += VHvm_lengthOf<VHop_SkipPlaceholder>;
            else
                break;
        }
        slot->target = to;
    }
    for (const auto& [slot, index] : state->relocations) {
        if (!VHvm_IsInstructionStart(state, index)) corrupt();
        slot->target = VHvm_CodeAddressOfIndex(index);
    }
    state->jumps.clear();
    state->relocations.clear();
}

namespace {

// The fused handler of a run of plain writes that starts with the
// instruction at p, when p is a plain write (null otherwise), and the
// length of that instruction.
std::pair<VHvm_opcodeHandler, uint32_t> plainWriteRunFrom(const VHvm_slot* p) {
    if (p->handler == handlers[VHop_OutputCapture] && p[3].word == 0)
        return {fused.writeRunFromCapture, VHvm_lengthOf<VHop_OutputCapture>};
    if (p->handler == handlers[VHop_WriteCharacter])
        return {fused.writeRunFromCharacter, VHvm_lengthOf<VHop_WriteCharacter>};
    if (p->handler == handlers[VHop_WriteConstant])
        return {fused.writeRunFromConstant, VHvm_lengthOf<VHop_WriteConstant>};
    return {nullptr, 0};
}

}  // namespace

void VHvm_FuseInstructionRuns(const VHvm_threadingState* state, VHvm_codeSegment* first) {
    // Whether the instruction at k of the segment is op, with nothing
    // before the segment's end cut off.
    auto at = [state](const VHvm_codeSegment* segment, uint32_t k, VHvm_op op) {
        return k < segment->wordCount && VHvm_IsInstructionStart(state, segment->firstIndex + k) &&
               segment->words[k].handler == handlers[op] &&
               VHvm_opcodeTable[op].length <= segment->wordCount - k;
    };
    auto plainWrite = [state](const VHvm_codeSegment* segment, uint32_t k) {
        return k < segment->wordCount && VHvm_IsInstructionStart(state, segment->firstIndex + k)
                   ? plainWriteRunFrom(segment->words + k)
                   : std::pair<VHvm_opcodeHandler, uint32_t>{nullptr, 0};
    };
    constexpr uint32_t afterConstant = VHvm_lengthOf<VHop_PushConstant>;
    constexpr uint32_t afterDup = afterConstant + VHvm_lengthOf<VHop_DupCounter>;
    constexpr uint32_t afterTwo = VHvm_lengthOf<VHop_PushTwoConstants>;
    constexpr uint32_t afterFlush = VHvm_lengthOf<VHop_FlushPendingText>;
    constexpr uint32_t afterClear = VHvm_lengthOf<VHop_ClearEmptyGuard>;
    constexpr uint32_t afterResume = VHvm_lengthOf<VHop_SetResumePosition>;
    constexpr uint32_t afterArming = afterResume + VHvm_lengthOf<VHop_PushActivation>;
    constexpr uint32_t afterPop = VHvm_lengthOf<VHop_PopActivation>;
    constexpr uint32_t afterFrame = afterPop + VHvm_lengthOf<VHop_PopFrame>;
    constexpr uint32_t afterMark = VHvm_lengthOf<VHop_PushMark>;
    constexpr uint32_t afterRun = VHvm_lengthOf<VHop_MatchClassRun>;
    // The class run with constant limits at k, if any: its fused handler and
    // the index of its MatchClassRun.
    auto constantRun = [&](const VHvm_codeSegment* segment,
                           uint32_t k) -> std::pair<VHvm_opcodeHandler, uint32_t> {
        if (at(segment, k, VHop_PushConstant) && at(segment, k + afterConstant, VHop_DupCounter) &&
            at(segment, k + afterDup, VHop_MatchClassRun))
            return {fused.constantClassRun, k + afterDup};
        if (at(segment, k, VHop_PushTwoConstants) && at(segment, k + afterTwo, VHop_MatchClassRun))
            return {fused.twoConstantsClassRun, k + afterTwo};
        return {nullptr, 0};
    };
    // A mark, a class run with constant limits, and the capture of the run
    // where it succeeds, at k.
    auto capturedRun = [&](const VHvm_codeSegment* segment, uint32_t k) {
        if (!at(segment, k, VHop_PushMark)) return false;
        const auto [handler, run] = constantRun(segment, k + afterMark);
        return handler != nullptr && at(segment, run + afterRun, VHop_CaptureSinceMark) &&
               segment->words[run + 3].target == &segment->words[run + afterRun];
    };
    for (VHvm_codeSegment* segment = first; segment != nullptr; segment = segment->next) {
        // Where the last plain write ended, to take only the first of a run.
        uint32_t afterWrite = UINT32_MAX;
        // Every fused run starts with an instruction of one of a few
        // handlers, marked 2; the rest are passed over at once.
        const uint8_t* marks = state->instructionStart.data() + segment->firstIndex;
        const uint32_t words = segment->wordCount;
        for (uint32_t k = 0; k < words; ++k) {
            const void* found = std::memchr(marks + k, 2, words - k);
            if (found == nullptr) break;
            k = static_cast<uint32_t>(static_cast<const uint8_t*>(found) - marks);
            VHvm_slot& slot = segment->words[k];
            if (const auto [run, length] = plainWrite(segment, k); run != nullptr) {
                const uint32_t next = k + length;
                if (k != afterWrite && plainWrite(segment, next).first != nullptr)
                    slot.handler = run;
                afterWrite = next;
            } else if (fused.capturedClassRun != nullptr && capturedRun(segment, k))
                slot.handler = fused.capturedClassRun;
            else if (const auto handler = constantRun(segment, k).first; handler != nullptr)
                slot.handler = handler;
            else if (fused.commitMatch != nullptr && at(segment, k, VHop_FlushPendingText) &&
                     at(segment, k + afterFlush, VHop_DropMark))
                slot.handler = fused.commitMatch;
            else if (fused.commitMatchClearingGuard != nullptr &&
                     at(segment, k, VHop_ClearEmptyGuard) &&
                     at(segment, k + afterClear, VHop_FlushPendingText) &&
                     at(segment, k + afterClear + afterFlush, VHop_DropMark))
                slot.handler = fused.commitMatchClearingGuard;
            else if (fused.functionEntry != nullptr && at(segment, k, VHop_SetResumePosition) &&
                     at(segment, k + afterResume, VHop_PushActivation) &&
                     at(segment, k + afterArming, VHop_PushFrame))
                slot.handler = fused.functionEntry;
            else if (fused.functionReturn != nullptr && at(segment, k, VHop_PopActivation) &&
                     at(segment, k + afterPop, VHop_PopFrame) &&
                     at(segment, k + afterFrame, VHop_Return))
                slot.handler = fused.functionReturn;
        }
    }
}
