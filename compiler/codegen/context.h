// Code-generation contexts: the compile frame of the construct being
// compiled, the action info record in which generators summarise what the
// code they emitted does, and the two-word context handed to every statement
// and expression generator.
#pragma once

#include <cstdint>

// The 16-word compile frame of a rule, function or nested block.
struct VHcgn_compileFrame {
    uint32_t word[16];
};

// Words of the compile frame.
enum VHcgn_frameWord : int {
    VHcgn_frameFirstCaptureSlot = 0,
    VHcgn_frameCaptureSlotsInUse = 1,
    VHcgn_frameFlags = 2,
    VHcgn_frameProtectedFrames = 3,
    VHcgn_frameMatchWord = 4,
    VHcgn_frameKeywordContext = 5,
    VHcgn_frameKind = 6,
    VHcgn_frameExtraWord = 7,
    VHcgn_frameRuleOrFunction = 8,
    VHcgn_frameEmissionMode = 9,
    VHcgn_frameTraceWord = 10,
    VHcgn_frameSegment = 12,  // as int32_t: -1 the main code
};

// Bits of the frame's flags word.
enum : uint32_t {
    VHcgn_flagDoBody = 1,
    VHcgn_flagDoScan = 2,
    VHcgn_flagRepeat = 4,
    VHcgn_flagRepeatOver = 8,
    VHcgn_flagRepeatScan = 16,
    VHcgn_flagPattern = 32,
    VHcgn_flagMatchBody = 64,
    VHcgn_flagFunctionBody = 128,
    VHcgn_flagGuardCondition = 1024,
    VHcgn_flagParseBody = 8192,
    VHcgn_flagInFunction = 0x80000000u,
};

// Emission modes (word 9).
inline constexpr uint32_t VHcgn_emitKeep = 1;
inline constexpr uint32_t VHcgn_emitDiscard = 2;

// The 24-word action info record.
struct VHcgn_actionInfo {
    uint32_t word[24];
};

enum VHcgn_infoWord : int {
    VHcgn_infoResultClass = 0,
    VHcgn_infoContentCount = 1,
    VHcgn_infoPendingCount = 2,
    VHcgn_infoCallsFunction = 3,
    VHcgn_infoOpenCallClass = 4,
    VHcgn_infoCapacity1 = 5,
    VHcgn_infoCapacity2 = 6,
    VHcgn_infoPatternFlag = 7,
    VHcgn_infoPendingSubject = 8,
    VHcgn_infoDepthMaximum = 9,
    VHcgn_infoLeavesSometimes = 10,
    VHcgn_infoLeavesAlways = 11,
    VHcgn_infoUnreachable = 12,
    VHcgn_infoNeedsExitChain = 13,
    VHcgn_infoRunningSize1 = 14,
    VHcgn_infoRunningSize2 = 15,
    VHcgn_infoUseMask = 16,
    VHcgn_infoDeferredChain = 17,
    VHcgn_infoContainsExit = 18,
    VHcgn_infoMainChain = 20,
    VHcgn_infoKnownOutcome = 21,
    VHcgn_infoBranchFlag = 22,
    VHcgn_infoKnownValue = 23,
};

struct VHcgn_codeGenContext {
    VHcgn_compileFrame* frame;
    VHcgn_actionInfo* info;
};

// The segment that receives the frame's code (-1 the main code).
inline int32_t VHcgn_FrameSegment(const VHcgn_compileFrame* frame) {
    return static_cast<int32_t>(frame->word[VHcgn_frameSegment]);
}
inline void VHcgn_SetFrameSegment(VHcgn_compileFrame* frame, int32_t segment) {
    frame->word[VHcgn_frameSegment] = static_cast<uint32_t>(segment);
}

// Words 0-9, 14 and 16 become 0 and word 22 becomes 1; chains, flow flags
// and words 13, 15 and 18 are kept. A null record is ignored.
void VHcgn_ClearActionInfo(VHcgn_actionInfo* record);
// The clear, and words 10-13, 15, 17, 18 and 20 become 0.
void VHcgn_ResetActionInfo(VHcgn_actionInfo* record);
void VHcgn_InitCodeGenContext(VHcgn_codeGenContext* context, VHcgn_compileFrame* frame,
                              VHcgn_actionInfo* record);
void VHcgn_InitActionListContext(VHcgn_codeGenContext* context, VHcgn_compileFrame* owner,
                                 VHcgn_actionInfo* record);
void VHcgn_CopyCompileFrame(VHcgn_compileFrame* destination, const VHcgn_compileFrame* source,
                            uint32_t extraFlags);
void VHcgn_MergeActionInfo(VHcgn_actionInfo* parent, const VHcgn_actionInfo* child);
void VHcgn_MergeActionInfoWithChains(VHcgn_actionInfo* parent, const VHcgn_actionInfo* child);
void VHcgn_SettlePendingCount(VHcgn_actionInfo* record);
void VHcgn_SetBlockFlow(VHcgn_actionInfo* record, int allLeave, int someLeave);
void VHcgn_InitBlockActions();
