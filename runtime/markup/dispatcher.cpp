// The markup event dispatcher and the construct handlers.
//
// The dispatcher is a resumable frame runner on the main frame stack. It
// pulls events from the parser one at a time and turns each into work: more
// input or memory for the parser, a selection and run of the program's rules
// for a construct, the delivery of data to the rule that processes its
// content. Rules run on the rules frame stack; an element rule that reaches
// its content suspends there and is resumed at the element's end. Before it
// calls any child the dispatcher writes into its frame the state it goes on
// at, so that after an unwind that a rule recovers from, the trampoline can
// resume it where it stood.
#include "runtime/markup/dispatcher.h"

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
    sDocumentSelected = 110,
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

VHvm_frameStack* mainStack() { return VHvm_MainFrameStack(); }
VHvm_frameStack* rulesStack() { return VHvm_MarkupEventFrameStack(); }

VHmkp_parseRequest* request() { return VHmkp_CurrentParseRequest(); }

// Whether the program has TRANSLATE rules, found when a parse starts.
bool programTranslates = false;

bool translateRules() { return programTranslates; }

// The program's DATA-CONTENT rules, found when a parse starts.
VHmkp_ruleList dataContentRules{nullptr, 0};

void setState(int32_t state) { VHvm_TopFrame().state = state; }

void storeResult(int32_t result) {
    if (VHio_currentRunContext != nullptr) VHio_currentRunContext->lastResult = result;
}

// Data goes out as the scan writes its unmatched text.
constexpr uint32_t contentFlags = 0x20000400u, contentMask = 0x20000592u;

// The writes of the rules running in place and of the data, while the one
// current output is a stream that passes text through unchanged to a
// buffered file: each piece is appended to the channel's buffer and counted
// as the ordinary write does it, without finding its way there again. The
// lane is forgotten before any rule runs, before anything else writes or
// changes the outputs, and when the dispatcher leaves or is unwound; a piece
// that does not fit goes the ordinary way.
struct OutputLane {
    const VHio_outputSetNode* set = nullptr;  // null: closed
    VHio_stream* stream = nullptr;
    VHsys_channel* channel = nullptr;
    const VHio_outputSetNode* refused = nullptr;  // the set it last could not open on
    int32_t newline = -1;  // the program's newline when it is one character
};
OutputLane lane;

void closeLane() { lane.set = nullptr; }

void pushDiscardingOutput();

// Foreign code is about to run: the lane closes, and may open again after;
// a stretch of data that goes nowhere gets the output it stands for.
void leaveLane() {
    lane.set = nullptr;
    lane.refused = nullptr;
    pushDiscardingOutput();
}

bool openLane() {
    const VHio_outputSetNode* set = VHio_currentOutputSet;
    if (set == nullptr || set == lane.refused) return false;
    // What the set is, its stream and the stream's attachment do not change
    // while only the dispatcher writes: a set that cannot take the lane for
    // them is not tried again. Line-start resets of the output must stay
    // writeless.
    VHio_stream* stream = set->next == nullptr ? set->stream : nullptr;
    VHsys_channel* channel = nullptr;
    if (stream != nullptr && !(set->writeFlags & (VHio_writeControls | VHio_writeFlush)) &&
        !(stream->flags & VHio_flagDiscard) && stream->attachment->owner != nullptr &&
        !(stream->attachment->owner->flags & VHio_flagDiscard))
        channel = VHio_PlainFileChannel(stream->attachment);
    if (channel == nullptr) {
        lane.refused = set;
        return false;
    }
    // What the pipe holds, and the channel's buffer, may change with the
    // next write: both kinds of text must pass unchanged now.
    if (channel->appendFill == nullptr || VHio_LonePassingOutput(0, 0) != stream ||
        VHio_LonePassingOutput(contentFlags, contentMask) != stream)
        return false;
    const std::string& newline = VHvm_Program().newlineText;
    lane = OutputLane{set, stream, channel, nullptr,
                      newline.empty()       ? '\n'
                      : newline.size() == 1 ? newline[0]
                                            : -1};
    return true;
}

// Appends the text to the lane's channel buffer; false when it does not fit.
// Short texts, most of them, are copied and their lines counted in one pass.
inline bool appendToLane(const char* text, size_t length) {
    size_t* fill = lane.channel->appendFill;
    if (fill == nullptr || length >= lane.channel->appendSize - *fill) return false;
    char* to = lane.channel->appendBuffer + *fill;
    VHio_attachment* a = lane.stream->attachment;
    if (length <= 16 && lane.newline >= 0) {
        const char newline = static_cast<char>(lane.newline);
        uint32_t lines = 0;
        size_t after = 0;
        for (size_t i = 0; i < length; ++i) {
            const char c = text[i];
            to[i] = c;
            if (c == newline) {
                ++lines;
                after = i + 1;
            }
        }
        a->lineCount += lines;
        a->column = lines != 0 ? static_cast<uint32_t>(length - after)
                               : a->column + static_cast<uint32_t>(length);
    } else {
        std::memcpy(to, text, length);
        VHio_CountLines(a, text, length);
    }
    *fill += length;
    a->byteCount += static_cast<uint32_t>(length);
    VHio_TookText(lane.stream);
    return true;
}

[[gnu::noinline]] void writeOutSlowly(const char* text, size_t length, uint32_t flags,
                                      uint32_t mask) {
    if (length != 0 && lane.set != VHio_currentOutputSet) closeLane();
    if (length != 0 && lane.set == nullptr && openLane() && appendToLane(text, length)) return;
    closeLane();
    VHio_WriteOutput(text, length, flags, mask);
}

// Writes the text as the ordinary write with these flags would.
inline void writeOut(const char* text, size_t length, uint32_t flags, uint32_t mask) {
    if (length != 0 && lane.set == VHio_currentOutputSet && lane.set != nullptr &&
        appendToLane(text, length))
        return;
    writeOutSlowly(text, length, flags, mask);
}

// Pushes a runner on the rules stack and calls it; the own state says where
// to go on. The runner returns with the main stack current.
template <class Setup>
int32_t callRules(int32_t resumeState, VHvm_runner runner, Setup setup) {
    leaveLane();
    setState(resumeState);
    VHvm_currentFrameStack = rulesStack();
    VHvm_PushFrame(runner);
    setup(VHvm_TopFrame());
    int32_t result = runner();
    VHvm_currentFrameStack = mainStack();
    storeResult(result);
    if (result == VHvm_evLeave) setState(sRecover);
    return result;
}

// Resumes the rule that waits on top of the rules stack.
int32_t resumeRule(int32_t resumeState) {
    leaveLane();
    setState(resumeState);
    VHmkp_parseRequest* r = request();
    VHvm_frameStack* rules = rulesStack();
    if (rules->top <= r->dispatch.rulesMark) internalError(__LINE__);
    VHvm_currentFrameStack = rules;
    int32_t result = VHvm_TopFrame().resume();
    while (result == VHvm_evGoOn || result == VHvm_evChildEnded) {
        VHvm_currentFrameStack = rules;
        if (result == VHvm_evChildEnded) VHvm_TopFrame().state = VHvm_TopFrame().returnState;
        result = VHvm_TopFrame().resume();
    }
    VHvm_currentFrameStack = mainStack();
    storeResult(result);
    if (result == VHvm_evLeave) setState(sRecover);
    return result;
}

// A list of one rule whose code starts at its success point (a rule with
// no condition) selects that rule without running it: nothing in its head
// can fail, raise or wait.
bool selectsAtOnce(VHvm_slot* const* rules, uint32_t count);

[[gnu::noinline]] int32_t selectByRunning(int32_t resumeState, VHmkp_selection* s) {
    return callRules(resumeState, VHmkp_RunBodySequence,
                     [&](VHvm_frame&) { VHmkp_SetFrameWord(0, s); });
}

[[gnu::always_inline]] inline int32_t select(int32_t resumeState, VHvm_slot** rules, uint32_t count,
                                             const char* type) {
    VHmkp_selection& s = request()->dispatch.selection;
    s.rules = rules;
    s.count = count;
    s.ruleType = type;
    s.selected = nullptr;
    if (!selectsAtOnce(rules, count)) return selectByRunning(resumeState, &s);
    // What the selection runner leaves after such a rule.
    setState(resumeState);
    VHio_TopRuleContext() = VHio_ruleContext{VHio_ruleNothingRequired, 0, 0};
    VHio_TopScope().resume = VHvm_BodyEndAddress();
    s.selected = rules[0] + VHvm_lengthOf<VHop_SucceedPattern>;
    s.firstRule = rules[0];
    s.conflicts = 0;
    storeResult(VHvm_evBodyEnd);
    return VHvm_evBodyEnd;
}

// Element rules whose body does nothing but hand its content on, to the
// current outputs ("%c", with constant text around it) or to one stream of
// its own (SUPPRESS), run in place: what their code would do at the start
// and at the end of the content is done here, and the content goes on with
// no frame waiting for it.
// A body whose head counts, tests attributes or writes constants before
// it hands its content on to the current outputs runs that head in its
// frame first (inPlaceHeaded).
// A DATA-CONTENT rule of the second kind whose stream discards what it gets
// (SUPPRESS) holds its output set and scope back: while no other code runs
// in its stretch, the data goes nowhere without them. They are pushed as
// soon as anything else is to run there (inPlaceDiscarding becomes
// inPlaceStream).
enum : int32_t {
    inPlaceNone = 0,
    inPlaceCurrent = 1,
    inPlaceStream = 2,
    inPlaceHeaded = 3,
    inPlaceDiscarding = 4
};

struct HeldBackOutput {
    VHmkp_ruleInPlace* holder = nullptr;  // null: none held back
    VHio_stream* stream = nullptr;
    uint32_t writeFlags = 0;
};
HeldBackOutput heldBack;

void pushDiscardingOutput() {
    VHmkp_ruleInPlace* holder = heldBack.holder;
    if (holder == nullptr) return;
    heldBack.holder = nullptr;
    if (holder->kind != inPlaceDiscarding) return;
    VHio_PushSingleStreamOutputSet(heldBack.stream, heldBack.writeFlags, -1);
    VHio_PushScopeAtCurrentDepths();
    holder->kind = inPlaceStream;
}

// However the dispatcher is left (an unwind among them), the lane closes and
// no output is held back for a parse that may be gone when the next runs: a
// stretch left with its output held back ends as one whose output was never
// pushed.
struct ExitGuard {
    ExitGuard() = default;
    ~ExitGuard() {
        closeLane();
        heldBack.holder = nullptr;
    }
    ExitGuard(const ExitGuard&) = delete;
    ExitGuard& operator=(const ExitGuard&) = delete;
};

struct InPlaceBody {
    int32_t kind;
    VHvm_slot* target;  // the AddTarget of the stream
    uint32_t writeFlags;
    VHvm_slot* before;  // the constant text written before the content; where a head ends
    VHvm_slot* contentEnd;  // where the body goes on after its content
    VHvm_slot* after;  // the constant text written after it, then PopFrame
};

// The code from the content's scan input to the end of the body, as both
// kinds of in-place bodies end.
bool contentTail(VHvm_slot* p, InPlaceBody* body);

const VHvm_opcodeHandler* handlers = nullptr;  // set when a parse starts

bool isOp(const VHvm_slot* p, VHvm_op op) { return p->handler == handlers[op]; }

// Writes the constant texts from the position on, as their instructions
// would; returns the instruction after them.
[[gnu::always_inline]] inline VHvm_slot* writeConstants(VHvm_slot* p) {
    for (; isOp(p, VHop_WriteConstant); p += VHvm_lengthOf<VHop_WriteConstant>) {
        // A failed write names the instruction's position.
        VHvm_ip = p;
        if (p[1].word != 0) writeOut(static_cast<const char*>(p[2].pointer), p[1].word, 0, 0);
    }
    return p;
}

bool selectsAtOnce(VHvm_slot* const* rules, uint32_t count) {
    return count == 1 && isOp(rules[0], VHop_SucceedPattern);
}

// The stream of a rule running in place, resolved as its AddTarget would
// resolve it (the last item of a global shelf at once).
VHio_stream* streamOfInPlaceRule(VHvm_slot* target) {
    VHvm_slot* saved = VHvm_ip;
    VHvm_ip = target;
    VHio_stream* stream = VHio_ResolveStreamOperand(1);
    VHvm_ip = saved;
    return stream;
}

// The body's kind: the code after the success point must be exactly one of
// the two that the compiler makes for such rules.
InPlaceBody inPlaceBody(VHvm_slot* p) {
    const InPlaceBody none{inPlaceNone, nullptr, 0, nullptr, nullptr, nullptr};
    if (!isOp(p, VHop_PushFrame) || p[1].word != 0 || p[2].word != 0) return none;
    p += VHvm_lengthOf<VHop_PushFrame>;
    while (isOp(p, VHop_SkipPlaceholder)) p += VHvm_lengthOf<VHop_SkipPlaceholder>;
    VHvm_slot* before = p;
    while (isOp(p, VHop_WriteConstant)) p += VHvm_lengthOf<VHop_WriteConstant>;
    InPlaceBody body = none;
    if (isOp(p, VHop_PushDerivedOutputSet) && p[1].word == 0) {
        body.kind = inPlaceCurrent;
        p += VHvm_lengthOf<VHop_PushDerivedOutputSet>;
    } else if (isOp(p, VHop_PushStreamOutputSet)) {
        // The stream is the last item of its shelf, found without values
        // on the stacks.
        uint32_t mode = p[2].word;
        if (mode != 1 && mode != 2 && mode != 4) return none;
        body = InPlaceBody{inPlaceStream, p, VHio_writeInherit, nullptr, nullptr, nullptr};
        p += VHvm_lengthOf<VHop_PushStreamOutputSet>;
    } else if (isOp(p, VHop_OpenTargetList)) {
        VHvm_slot* add = p + VHvm_lengthOf<VHop_OpenTargetList>;
        VHvm_slot* constant = add + VHvm_lengthOf<VHop_AddTarget>;
        VHvm_slot* modifier = constant + VHvm_lengthOf<VHop_PushConstant>;
        VHvm_slot* make = modifier + VHvm_lengthOf<VHop_TargetModifier>;
        // The stream is the last item of its shelf, found without values
        // on the stacks; the modifier gives the write flags.
        uint32_t mode = add[2].word;
        if (!isOp(add, VHop_AddTarget) || (mode != 1 && mode != 2 && mode != 4) ||
            !isOp(constant, VHop_PushConstant) || !isOp(modifier, VHop_TargetModifier) ||
            modifier[1].word == 2 || !isOp(make, VHop_MakeNewOutputSet))
            return none;
        body = InPlaceBody{inPlaceStream, add,     static_cast<uint32_t>(constant[1].value),
                           nullptr,       nullptr, nullptr};
        p = make + VHvm_lengthOf<VHop_MakeNewOutputSet>;
    } else {
        return none;
    }
    body.before = before;
    return contentTail(p, &body) ? body : none;
}

// The code from the scan input of the content on: the content is processed,
// the output set goes, constant texts are written and the body ends.
bool contentTail(VHvm_slot* p, InPlaceBody* body) {
    if (!isOp(p, VHop_BeginScanInput) || p[1].word != 0) return false;
    p += VHvm_lengthOf<VHop_BeginScanInput>;
    if (!isOp(p, VHop_ProcessContent)) return false;
    p += VHvm_lengthOf<VHop_ProcessContent> + p[1].word;
    body->contentEnd = p;
    if (!isOp(p, VHop_EndContentProcessing)) return false;
    p += VHvm_lengthOf<VHop_EndContentProcessing>;
    if (!isOp(p, VHop_EndScanInput) || p[1].word == 1) return false;
    p += VHvm_lengthOf<VHop_EndScanInput>;
    if (!isOp(p, VHop_PopOutputSet)) return false;
    p += VHvm_lengthOf<VHop_PopOutputSet>;
    body->after = p;
    while (isOp(p, VHop_WriteConstant)) p += VHvm_lengthOf<VHop_WriteConstant>;
    if (!isOp(p, VHop_PopFrame)) return false;
    p += VHvm_lengthOf<VHop_PopFrame>;
    return isOp(p, VHop_EndRuleBody);
}

// The length of an instruction that may stand in a head: one that goes on
// to the next instruction, jumps within the head or raises an error; its
// jump targets are added to the list. Zero for any other.
uint32_t headInstruction(const VHvm_slot* p, const VHvm_slot** targets, uint32_t* count) {
    if (isOp(p, VHop_PushNamedAttribute) || isOp(p, VHop_BranchOnMask)) {
        if (*count + 2 > 16) return 0;
        targets[(*count)++] = p[2].target;
        targets[(*count)++] = p[3].target;
        return isOp(p, VHop_BranchOnMask) ? VHvm_lengthOf<VHop_BranchOnMask>
                                          : VHvm_lengthOf<VHop_PushNamedAttribute>;
    }
    static constexpr VHvm_op plain[] = {
        VHop_AddConstantToItem, VHop_ErrorNamedAttributeNotDeclared,
        VHop_PushTokenWalk,     VHop_PushPieceText,
        VHop_PopReferences,     VHop_PushText,
        VHop_CompareStrings,    VHop_CompareStringsFolded,
        VHop_WriteConstant,     VHop_WriteCharacter,
    };
    for (VHvm_op op : plain)
        if (isOp(p, op)) return VHvm_OpcodeLength(op);
    return 0;
}

// A body with a head before the code of an inPlaceCurrent body: the head
// runs from the body's start (its frame instruction) to `before`.
InPlaceBody headedBody(VHvm_slot* p) {
    const InPlaceBody none{inPlaceNone, nullptr, 0, nullptr, nullptr, nullptr};
    if (!isOp(p, VHop_PushFrame) || p[1].word != 0 || p[2].word != 0) return none;
    const VHvm_slot* start = p;
    p += VHvm_lengthOf<VHop_PushFrame>;
    const VHvm_slot* targets[16];
    uint32_t count = 0;
    bool skipped = false;  // a placeholder runs the instruction after it
    while (true) {
        if (isOp(p, VHop_SkipPlaceholder)) {
            p += VHvm_lengthOf<VHop_SkipPlaceholder>;
            skipped = true;
            continue;
        }
        uint32_t length = headInstruction(p, targets, &count);
        if (length == 0) break;
        p += length;
        skipped = false;
    }
    if (skipped) return none;
    for (uint32_t i = 0; i < count; ++i)
        if (targets[i] <= start || targets[i] > p) return none;
    if (!isOp(p, VHop_PushDerivedOutputSet) || p[1].word != 0) return none;
    InPlaceBody body{inPlaceHeaded, nullptr, 0, p, nullptr, nullptr};
    return contentTail(p + VHvm_lengthOf<VHop_PushDerivedOutputSet>, &body) ? body : none;
}

// The kinds of the bodies seen in this parse, by code address: most
// documents have few element rules and many elements. Two bodies whose
// addresses share a place are both kept, the one learnt last first.
struct InPlaceMemo {
    VHvm_slot* at;
    InPlaceBody body;
};
InPlaceMemo inPlaceMemos[64][2];

void forgetInPlaceBodies() {
    handlers = VHvm_HandlerTable();
    for (auto& place : inPlaceMemos)
        for (InPlaceMemo& m : place) m.at = nullptr;
}

void learnLiteralTranslations();

[[gnu::noinline]] const InPlaceBody& learnInPlaceBody(InPlaceMemo* place, VHvm_slot* at) {
    place[1] = place[0];
    InPlaceMemo& m = place[0];
    m.at = at;
    m.body = inPlaceBody(at);
    if (m.body.kind == inPlaceNone) m.body = headedBody(at);
    return m.body;
}

inline const InPlaceBody& knownInPlaceBody(VHvm_slot* at) {
    InPlaceMemo* place = inPlaceMemos[(reinterpret_cast<uintptr_t>(at) / sizeof(VHvm_slot)) % 64];
    if (place[0].at == at) return place[0].body;
    return place[1].at == at ? place[1].body : learnInPlaceBody(place, at);
}

// A derived output set is the current one itself unless a stream writes
// in both cases, which the derived set drops, or there is none (the
// derived set is then an empty one).
bool currentOutputsDeriveUnchanged() {
    if (VHio_currentOutputSet == nullptr) return false;
    for (const VHio_outputSetNode* n = VHio_currentOutputSet; n != nullptr; n = n->next)
        if ((n->writeFlags & VHio_writeLowerCase) && (n->writeFlags & VHio_writeUpperCase))
            return false;
    return true;
}

// The head of the selected rule runs in its frame on the rules stack, as
// the rule's runner would run it.
void runHead(int32_t contextKind, const VHvm_slot* until) {
    leaveLane();
    VHio_TopRuleContext() = VHio_ruleContext{contextKind, 0, 1};
    VHvm_currentFrameStack = rulesStack();
    VHmkp_RunRuleHead(request()->dispatch.selection.selected, until);
    VHvm_currentFrameStack = mainStack();
}

// The frame instruction of a rule whose head ran has its end here.
void endHeadFrame(VHvm_slot* popFrame) {
    VHvm_ip = popFrame;
    if (VHvm_ip->handler() != 1) internalError(__LINE__);
}

// A rule whose head ran leaves, as the unwinding of its frame would: the
// rules inside its content moved the scope's resume position, which its
// frame instruction had set (nothing in a head moves it).
void leaveAfterHead(const VHvm_slot* start) {
    leaveLane();
    VHio_TopScope().resume = start[3].target;
    VHvm_currentFrameStack = rulesStack();
    VHmkp_LeaveRuleAfterHead();
    VHvm_currentFrameStack = mainStack();
}

// Starts the selected rule of the content kind in place when its body
// allows; false when it must run in a frame.
bool startRuleInPlace(int32_t resumeState, int32_t contextKind, VHmkp_ruleInPlace* holder) {
    const InPlaceBody& body = knownInPlaceBody(request()->dispatch.selection.selected);
    if (body.kind == inPlaceNone) return false;
    if ((body.kind == inPlaceCurrent || body.kind == inPlaceHeaded) &&
        !currentOutputsDeriveUnchanged())
        return false;
    VHio_stream* stream = nullptr;
    if (body.kind == inPlaceStream) {
        stream = streamOfInPlaceRule(body.target);
        if (stream == nullptr || stream->state != VHio_streamOpen) return false;
    }
    setState(resumeState);
    if (body.kind == inPlaceHeaded) runHead(contextKind, body.before);
    writeConstants(body.before);
    int32_t kind = body.kind;
    if (kind == inPlaceStream && contextKind == 4 && (stream->flags & VHio_flagDiscard) &&
        !translateRules()) {
        // The claim on the stream is made now, as the push would make it.
        VHio_ClaimTest(stream);
        kind = inPlaceDiscarding;
        heldBack = HeldBackOutput{holder, stream, body.writeFlags};
    } else if (kind == inPlaceStream) {
        leaveLane();
        VHio_PushSingleStreamOutputSet(stream, body.writeFlags, -1);
        // The content runs in a scope that starts where the stacks stand,
        // so that what the rules inside it release leaves this output.
        VHio_PushScopeAtCurrentDepths();
    }
    VHio_TopRuleContext() = VHio_ruleContext{contextKind, 1, 1};
    if (contextKind == VHio_ruleElement) VHio_ResetOutputsToLineStart(1);
    VHvm_slot* after =
        body.kind == inPlaceHeaded ? request()->dispatch.selection.selected : body.after;
    *holder = VHmkp_ruleInPlace{kind, rulesStack()->top, after};
    // As if the rule waited at its content: messages name its position.
    VHvm_ip = body.contentEnd;
    storeResult(VHvm_evSuspend);
    return true;
}

// The content of a rule running in place is over: the rule ends.
void endRuleInPlace(int32_t resumeState, int32_t contextKind, VHmkp_ruleInPlace* holder) {
    setState(resumeState);
    VHio_TopRuleContext() = VHio_ruleContext{contextKind, 1, 1};
    if (holder->kind == inPlaceStream) {
        leaveLane();
        VHio_PopScope();
    }
    if (contextKind == VHio_ruleElement) VHio_ResetOutputsToLineStart(0);
    if (holder->kind == inPlaceStream) VHio_PopOutputSet(1);
    auto* after = static_cast<VHvm_slot*>(const_cast<void*>(holder->after));
    const bool headed = holder->kind == inPlaceHeaded;
    if (heldBack.holder == holder) heldBack.holder = nullptr;
    holder->kind = inPlaceNone;
    VHvm_slot* popFrame = writeConstants(headed ? knownInPlaceBody(after).after : after);
    if (headed) endHeadFrame(popFrame);
    VHio_TopScope().resume = VHvm_BodyEndAddress();
    VHvm_ip = popFrame + VHvm_lengthOf<VHop_PopFrame>;
    storeResult(VHvm_evBodyEnd);
}

// The element's content is over: its rule ends, in place or in its frame.
// True when it ended in place: the dispatcher's own state then says where
// to go on, and the state switch may go there at once.
bool endElementRule(int32_t resumeState) {
    VHmkp_ruleInPlace* rule = &VHmkp_currentElements->innermost->inPlace;
    if (rule->kind == inPlaceNone) {
        resumeRule(resumeState);
        return false;
    }
    endRuleInPlace(resumeState, VHio_ruleElement, rule);
    return true;
}

// The stretch of data is over: its DATA-CONTENT rule ends.
void endDataRule(int32_t resumeState) {
    VHmkp_ruleInPlace* rule = &request()->dispatch.dataInPlace;
    if (rule->kind == inPlaceNone)
        resumeRule(resumeState);
    else
        endRuleInPlace(resumeState, 4, rule);
}

// A rule running in place whose parse ends early lets go of what it holds.
void dropRuleInPlace(VHmkp_ruleInPlace* holder) {
    leaveLane();
    if (holder->kind == inPlaceStream) {
        VHio_PopScope();
        VHio_PopOutputSet(1);
    }
    if (holder->kind == inPlaceHeaded) leaveAfterHead(static_cast<const VHvm_slot*>(holder->after));
    if (heldBack.holder == holder) heldBack.holder = nullptr;
    holder->kind = inPlaceNone;
}

int32_t runWithContent(int32_t resumeState, int32_t contextKind) {
    VHvm_slot* at = request()->dispatch.selection.selected;
    VHio_TopRuleContext() = VHio_ruleContext{contextKind, 0, 1};
    return callRules(resumeState, VHmkp_RunRuleBodyWithContent,
                     [&](VHvm_frame& f) { f.codePosition = at; });
}

// The text of a processing instruction is in the current scan input: it
// ends there, and the PROCESSING-INSTRUCTION rules run over it.
int32_t runProcessingInstructionRules(int32_t resumeState) {
    VHio_AppendInputText("", 0, VHio_feedEndOfInput | VHio_feedEndOfData | 1, VHio_currentScan);
    VHio_PushScope(VHio_EmptyDeltaList());
    VHio_TopRuleContext() = VHio_ruleContext{VHio_ruleNothingRequired, 0, 0};
    const VHio_ruleList* list = VHio_currentMatch->endList;
    auto** rules = const_cast<VHvm_slot**>(list->data());
    auto count = static_cast<uint32_t>(list->size());
    if (count != 0 && list->back() == VHvm_ProgramCodeStart()) --count;
    return callRules(resumeState, VHmkp_RunProcessingInstructionRules, [&](VHvm_frame& f) {
        f.list = rules;
        f.count = count;
    });
}

int32_t runList(int32_t resumeState, uint32_t kind) {
    VHmkp_ruleList list = VHmkp_RulesOfKind(kind);
    VHio_TopRuleContext() = VHio_ruleContext{VHio_ruleNothingRequired, 0, 0};
    return callRules(resumeState, VHvm_RunRuleBodyList, [&](VHvm_frame& f) {
        f.list = list.rules;
        f.count = list.count;
    });
}

// The MARKUP-ERROR rules run with the kept message's pieces as the captures
// of an input of their own; the message is written after them.
int32_t runErrorRules() {
    leaveLane();
    // The rules run in a domain of their own, which keeps the current
    // outputs; the element domain comes back however they end.
    struct ErrorDomain {
        VHio_matchContext* begun;
        ErrorDomain() {
            VHvm_SaveDomainRegisters(5, 0);
            VHvm_executionDomain = 3;
            VHvm_LoadDomainRegisters(3, 0);
            VHio_BeginScanningContext();
            begun = VHio_currentMatch;
        }
        // Damaged code can end the rules' scanning context itself: it is
        // ended here only while it is still the current one, and the run
        // then stops as a damaged program (unless an unwind is under way).
        ~ErrorDomain() noexcept(false) {
            const bool ours = begun != nullptr && VHio_currentMatch == begun;
            if (ours) VHio_EndScanningContext();
            VHvm_SaveDomainRegisters(3, 0);
            VHvm_executionDomain = 5;
            VHvm_LoadDomainRegisters(5, 0);
            if (!ours && std::uncaught_exceptions() == 0) VHvm_RaiseCorruptProgram();
        }
        ErrorDomain(const ErrorDomain&) = delete;
        ErrorDomain& operator=(const ErrorDomain&) = delete;
    } domain;
    // What the rules write to #SGML is what the parser reads next.
    struct MarkupStream {
        VHmkp_markupStreamContext context{};
        VHmkp_parseRequest* owner = request();
        MarkupStream() {
            if (VHmkp_ErrorRulesUseMarkupStream()) VHmkp_PushMarkupStreamContext(&context);
        }
        ~MarkupStream() {
            if (std::uncaught_exceptions() != 0)
                VHmkp_PopMarkupStreamContext(&context);
            else
                VHmkp_TakeMarkupStreamPiece(&context, owner);
        }
        MarkupStream(const MarkupStream&) = delete;
        MarkupStream& operator=(const MarkupStream&) = delete;
    } markupStream;
    VHio_scanInput* in = VHio_currentScan;
    uint32_t slots = in->match->slotCount < 6 ? in->match->slotCount : 6;
    VHio_ClearCaptureSlots((1u << slots) - 1, 0, in);
    for (uint32_t i = 0; i < slots; ++i) {
        const char* text;
        size_t length;
        if (VHmkp_DeferredPiece(i, &text, &length)) VHio_SetCaptureSlot(i, text, length, 1, in);
    }
    VHio_AppendInputText("", 0, VHio_feedEndOfInput | VHio_feedEndOfData | 1, in);
    // The rules run to their end here (they can neither scan nor parse),
    // or are unwound through here.
    struct ErrorShelves {
        VHmkp_errorShelves saved;
        ErrorShelves() { VHmkp_BindErrorShelves(&saved); }
        ~ErrorShelves() { VHmkp_UnbindErrorShelves(&saved); }
        ErrorShelves(const ErrorShelves&) = delete;
        ErrorShelves& operator=(const ErrorShelves&) = delete;
    } shelves;
    request()->dispatch.afterList = afterErrorRules;
    VHmkp_ruleList list = VHmkp_RulesOfKind(VHmkp_rkMarkupError);
    VHio_TopRuleContext() = VHio_ruleContext{VHio_ruleNothingRequired, 0, 0};
    return callRules(sListRan, VHmkp_RunMarkupErrorRules, [&](VHvm_frame& f) {
        f.list = list.rules;
        f.count = list.count;
    });
}

void writeContent(const char* text, size_t length) {
    writeOut(text, length, contentFlags, contentMask);
}

// TRANSLATE rules whose pattern is one literal text and whose body writes
// nothing but constant text run in place: the stretch is held whole and
// written at its end, each text a rule matches replaced by the rule's
// constants, as the scan would do it: at each position the first rule (in
// the order of its byte's list) whose text is there applies, and the bytes
// no rule matches pass unmatched.
struct LiteralTranslation {
    const char* text;
    uint32_t length;
    VHvm_slot* body;  // the constant writes of the body
};

struct LiteralTranslations {
    bool usable = false;
    const uint8_t* startBytes = nullptr;
    std::vector<LiteralTranslation> byFirst[256];
    // The start bytes when they are few (count 0 when they are many): each
    // is looked for on its own, a long run at a time.
    static constexpr size_t fewBytes = 3;
    size_t fewCount = 0;
    unsigned char few[fewBytes] = {};
};

// The positions in a text where a rule may start, one after the other:
// with few start bytes, the next place of each is kept and found again
// only when passed.
class StartPositions {
  public:
    StartPositions(const LiteralTranslations& t, const char* text, size_t length)
        : t_(t), text_(text), length_(length) {
        if (length >= longText)
            for (size_t k = 0; k < t.fewCount; ++k) next_[k] = find(k, 0);
    }
    // The first position from `from` on where a rule may start, or the length.
    size_t from(size_t from) {
        if (t_.fewCount == 0 || length_ < longText)
            return VHio_UnstartableRun(t_.startBytes, reinterpret_cast<const unsigned char*>(text_),
                                       from, length_);
        size_t first = length_;
        for (size_t k = 0; k < t_.fewCount; ++k) {
            if (next_[k] < from) next_[k] = find(k, from);
            if (next_[k] < first) first = next_[k];
        }
        return first;
    }

  private:
    // Shorter texts are read through the table: a search's start costs more.
    static constexpr size_t longText = 64;
    size_t find(size_t k, size_t from) const {
        const void* at = std::memchr(text_ + from, t_.few[k], length_ - from);
        return at != nullptr ? static_cast<size_t>(static_cast<const char*>(at) - text_) : length_;
    }
    const LiteralTranslations& t_;
    const char* text_;
    size_t length_;
    size_t next_[LiteralTranslations::fewBytes] = {};
};
LiteralTranslations literalTranslations;

// The texts of the one-byte literals, which the code holds in a word.
const char* byteText(uint32_t word) {
    static const auto bytes = [] {
        std::array<char, 256> b{};
        for (size_t c = 0; c < 256; ++c) b[c] = static_cast<char>(c);
        return b;
    }();
    return &bytes[word & 0xFF];
}

// The rule's code must be exactly what the compiler makes for such a rule:
// placeholders, a mark, the literal (failing back to the mark and out of
// the rule), the commit of the match, then the body in a frame of no items.
bool literalTranslation(VHvm_slot* p, LiteralTranslation* rule) {
    while (isOp(p, VHop_SkipPlaceholder)) p += VHvm_lengthOf<VHop_SkipPlaceholder>;
    if (!isOp(p, VHop_PushMark)) return false;
    p += VHvm_lengthOf<VHop_PushMark>;
    VHvm_slot* failed;
    if (isOp(p, VHop_MatchByte)) {
        *rule = LiteralTranslation{byteText(p[1].word), 1, nullptr};
        failed = p[3].target;
        p = p[2].target;
    } else if (isOp(p, VHop_MatchText) && p[1].word != 0) {
        *rule = LiteralTranslation{static_cast<const char*>(p[2].pointer), p[1].word, nullptr};
        failed = p[4].target;
        p = p[3].target;
    } else {
        return false;
    }
    if (!isOp(failed, VHop_RestoreAndDropMark) || !isOp(failed[1].target, VHop_FailRule))
        return false;
    if (isOp(p, VHop_ClearEmptyGuard)) p += VHvm_lengthOf<VHop_ClearEmptyGuard>;
    if (!isOp(p, VHop_FlushPendingText)) return false;
    p += VHvm_lengthOf<VHop_FlushPendingText>;
    if (!isOp(p, VHop_DropMark)) return false;
    p = p[1].target;
    if (!isOp(p, VHop_PushFrame) || p[1].word != 0 || p[2].word != 0) return false;
    p += VHvm_lengthOf<VHop_PushFrame>;
    while (isOp(p, VHop_SkipPlaceholder)) p += VHvm_lengthOf<VHop_SkipPlaceholder>;
    rule->body = p;
    while (isOp(p, VHop_WriteConstant)) p += VHvm_lengthOf<VHop_WriteConstant>;
    if (!isOp(p, VHop_PopFrame)) return false;
    p += VHvm_lengthOf<VHop_PopFrame>;
    return isOp(p, VHop_EndRuleBody);
}

// Whether every TRANSLATE rule of the program runs in place, and the rules
// by the byte their text starts with.
void learnLiteralTranslations() {
    LiteralTranslations& t = literalTranslations;
    t.usable = false;
    t.fewCount = 0;
    t.startBytes = VHio_TranslateStartBytes();
    for (std::vector<LiteralTranslation>& rules : t.byFirst) rules.clear();
    if (t.startBytes == nullptr) return;
    const VHio_dispatchTable& table = VHio_TranslateTable();
    const VHvm_slot* terminal = VHio_TerminalList().back();
    for (size_t c = 0; c < 256; ++c) {
        if (!t.startBytes[c]) continue;
        for (VHvm_slot* code : table.entries[c]) {
            if (code == terminal) continue;
            LiteralTranslation rule;
            if (!literalTranslation(code, &rule) || static_cast<unsigned char>(rule.text[0]) != c)
                return;
            t.byFirst[c].push_back(rule);
        }
    }
    size_t count = 0;
    for (size_t c = 0; c < 256; ++c) {
        if (!t.startBytes[c]) continue;
        if (count < LiteralTranslations::fewBytes) t.few[count] = static_cast<unsigned char>(c);
        ++count;
    }
    t.fewCount = count <= LiteralTranslations::fewBytes ? count : 0;
    t.usable = true;
}

// Writes the text of a stretch through the TRANSLATE rules that run in
// place. A failed write names the instruction that made it; the position
// the dispatcher stands at comes back after.
void writeTranslated(const char* text, size_t length) {
    const LiteralTranslations& t = literalTranslations;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    VHvm_slot* saved = VHvm_ip;
    StartPositions starts(t, text, length);
    size_t from = 0;
    size_t i = 0;
    while ((i = starts.from(i)) < length) {
        const LiteralTranslation* hit = nullptr;
        for (const LiteralTranslation& rule : t.byFirst[p[i]]) {
            if (rule.length <= length - i && std::memcmp(text + i, rule.text, rule.length) == 0) {
                hit = &rule;
                break;
            }
        }
        if (hit == nullptr) {
            ++i;
            continue;
        }
        if (i > from) writeContent(text + from, i - from);
        writeConstants(hit->body);
        i += hit->length;
        from = i;
    }
    if (from < length) writeContent(text + from, length - from);
    VHvm_ip = saved;
}

// The pieces of the current stretch that no TRANSLATE rule can start on,
// held back instead of opening a scan for them: a stretch that ends
// without a byte a rule starts on is written as it stands, and one that
// comes to such a byte hands its held pieces to the scan first. When the
// TRANSLATE rules run in place every piece is held, and the stretch is
// written through them at its end. One parse holds pieces at a time; a
// nested parse scans as before.
struct HeldPieces {
    VHmkp_parseRequest* owner = nullptr;
    std::vector<char> bytes;  // the text is the first `used` of them
    size_t used = 0;
    std::vector<size_t> ends;
    const char* text() const { return bytes.data(); }
    // Most pieces are short: they are copied in place.
    void append(const char* piece, size_t length) {
        if (bytes.size() - used < length) bytes.resize(std::max(2 * bytes.size(), used + length));
        char* to = bytes.data() + used;
        if (length <= 16)
            for (size_t i = 0; i < length; ++i) to[i] = piece[i];
        else
            std::memcpy(to, piece, length);
        used += length;
    }
};
HeldPieces held;

bool startsNoRule(const uint8_t* startBytes, const char* text, size_t length) {
    return VHio_UnstartableRun(startBytes, reinterpret_cast<const unsigned char*>(text), 0,
                               length) == length;
}

void forgetHeld(VHmkp_parseRequest* r) {
    if (held.owner != r) return;
    held.owner = nullptr;
    held.used = 0;
    held.ends.clear();
}

// The stretch ends with no scan: its held pieces are written.
void writeHeld(VHmkp_parseRequest* r) {
    if (held.owner != r) return;
    if (literalTranslations.usable)
        writeTranslated(held.text(), held.used);
    else
        writeContent(held.text(), held.used);
    forgetHeld(r);
}

void scanHeld(VHmkp_parseRequest* r) {
    if (held.owner != r) return;
    size_t from = 0;
    for (size_t end : held.ends) {
        VHio_AppendInputText(held.text() + from, end - from, 1, VHio_currentScan);
        from = end;
    }
    forgetHeld(r);
}

// Data of the current stretch: written to the current outputs at once, or,
// when the program has TRANSLATE rules, gathered for them.
void deliverPiece(const char* text, size_t length) {
    VHmkp_parseRequest* r = request();
    if (length == 0) return;
    if (!translateRules()) {
        writeContent(text, length);
        return;
    }
    if (!r->dispatch.contentScanOpen) {
        const uint8_t* startBytes = literalTranslations.startBytes;
        if (startBytes != nullptr && (held.owner == nullptr || held.owner == r) &&
            (literalTranslations.usable || startsNoRule(startBytes, text, length))) {
            held.owner = r;
            held.append(text, length);
            // Only a scan takes the pieces one by one.
            if (!literalTranslations.usable) held.ends.push_back(held.used);
            return;
        }
        VHio_BeginScanningContext();
        r->dispatch.contentScanOpen = 1;
        scanHeld(r);
    }
    VHio_AppendInputText(text, length, 1, VHio_currentScan);
}

void deliverText(const char* text, size_t length, int32_t split) {
    VHmkp_parseRequest* r = request();
    // Data that goes nowhere (a DATA-CONTENT or element rule that suppresses
    // it) is neither split at its record ends nor written.
    if (r->dispatch.dataInPlace.kind == inPlaceDiscarding) return;
    if (length != 0 && !translateRules() && VHio_WriteIsDiscarded(contentFlags, contentMask))
        return;
    if (!split || std::memchr(text, r->recordEnd, length) == nullptr) {
        deliverPiece(text, length);
        return;
    }
    VHmkp_recordSplitter splitter{};
    splitter.recordEnd = r->recordEnd;
    splitter.recordStart = r->recordStart;
    VHmkp_StartRecordSplitter(text, length, &splitter);
    const char* piece;
    size_t n;
    while (VHmkp_NextRecordPiece(&piece, &n, &splitter)) deliverPiece(piece, n);
}

// The end of a stretch of data: the gathered text goes through the
// TRANSLATE rules. Returns 0 when a child is running (the own state says
// where to go on) and the caller must re-enter the state switch.
int32_t finishContentScan(int32_t resumeState) {
    VHmkp_parseRequest* r = request();
    if (!r->dispatch.contentScanOpen) return 1;
    VHio_AppendInputText("", 0, VHio_feedEndOfInput | VHio_feedEndOfData | 1, VHio_currentScan);
    r->dispatch.contentScanOpen = 2;  // the scan runs; ended after it
    VHio_PushScope(VHio_EmptyDeltaList());
    VHio_TopRuleContext() = VHio_ruleContext{VHio_ruleNothingRequired, 0, 0};
    callRules(resumeState, VHvm_RunSubmit, [](VHvm_frame&) {});
    return 0;
}

void endContentScan() {
    VHmkp_parseRequest* r = request();
    if (r->dispatch.contentScanOpen == 0) return;
    r->dispatch.contentScanOpen = 0;
    VHio_EndScanningContext();
}

void markContentAfterSubelements() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c != nullptr && c->innermost != nullptr) {
        c->innermost->contentAfterSubelement = 1;
        c->innermost->contentAfterProperSubelement = 1;
    }
}

// Closes the current stretch of data (if any) and goes on at the given
// state. Returns 1 when the caller can go on at once.
int32_t closeStretch(int32_t returnState) {
    VHmkp_parseRequest* r = request();
    VHmkp_dispatchState& d = r->dispatch;
    if (d.phase == phaseData) d.phase = d.savedPhase;
    d.closeReturn = returnState;
    writeHeld(r);
    if (d.contentScanOpen) {
        finishContentScan(sStretchScanned);
        return 0;
    }
    if (d.dataRuleSuspended) {
        endDataRule(sStretchRuleResumed);
        return 0;
    }
    return 1;
}

void raiseNoRules(const VHkrn_elementType* type) {
    char detail[128];
    VHmkp_FormatElementContext(type, detail, sizeof detail);
    VHvm_RaiseRunError(VHerr_noElementRuleSelectable, detail, "");
}

const VHkrn_elementType* innermostType() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c == nullptr || c->innermost == nullptr) internalError(__LINE__);
    return c->innermost->binding->type;
}

// The text of an internal CDATA or SDATA entity: written as data where no
// TRANSLATE rule can see it, else a segment of the scan of its own kind, so
// that SDATA and CDATA patterns match it and PCDATA ones do not.
void deliverEntityText(const VHkrn_entity* e, const char* text, size_t length) {
    VHmkp_parseRequest* r = request();
    // An empty text is no segment: one of no length would stand at the
    // position of the data after it and hide that data from its rules.
    if (length == 0 || r->dispatch.dataInPlace.kind == inPlaceDiscarding) return;
    if (!translateRules()) {
        writeContent(text, length);
        return;
    }
    if (!r->dispatch.contentScanOpen) {
        VHio_BeginScanningContext();
        r->dispatch.contentScanOpen = 1;
        scanHeld(r);
    }
    VHio_AppendInputSegment(e, reinterpret_cast<const char*>(e->name), e->nameLength, text, length,
                            e->type == VHkrn_entSdata ? 4 : 2, VHio_currentScan);
}

// The data of the event taken goes to the rule that processes it.
void deliverPending(VHmkp_dispatchState& d) {
    if (d.pendingEntity != nullptr) {
        deliverEntityText(d.pendingEntity, d.pendingText, d.pendingLength);
        d.pendingEntity = nullptr;
    } else {
        deliverText(d.pendingText, d.pendingLength, d.pendingSplit);
    }
    d.firstContent = 0;
}

// The start tag's element opens, once the stretch of data before it is closed.
void startTagClosed(VHmkp_parseRequest* r) {
    const VHkrn_elementType* type = VHmkp_StartedElementType(r);
    VHmkp_StartElement(r->elements, type)->parserElement = VHmkp_StartedParserElement(r);
    r->dispatch.phase = phaseInstance;
}

// The element ends: popped, and after the document element the epilog
// rules. Returns 0 when those rules run as a child.
int32_t popElement() {
    VHmkp_parseRequest* r = request();
    VHmkp_EndInnermostElement(VHmkp_TopElementIsInclusion(r));
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c->depth == 0) {
        r->dispatch.afterList = afterNext;
        runList(sListRan, VHmkp_rkEpilogStart);
        return 0;
    }
    return 1;
}

// The data text of events 9, 14, 11 and 36.
void takeEventText(VHmkp_parseRequest* r, uint32_t event) {
    VHmkp_dispatchState& d = r->dispatch;
    VHkrn_parserFrame* ctx = r->context;
    d.pendingSplit = 0;
    d.pendingEntity = nullptr;
    switch (event) {
    case VHkrn_evCharacterNumber: {
        unsigned char* one = d.pendingBytes;
        uint32_t ch = ctx->charNumber;
        if (ch >= 128 && ch < 256 && r->xmlDocument) {
            one[0] = static_cast<unsigned char>(0xC0 | (ch >> 6));
            one[1] = static_cast<unsigned char>(0x80 | (ch & 0x3F));
            d.pendingText = reinterpret_cast<const char*>(one);
            d.pendingLength = 2;
        } else {
            one[0] = static_cast<unsigned char>(ch);
            d.pendingText = reinterpret_cast<const char*>(one);
            d.pendingLength = 1;
        }
        break;
    }
    case VHkrn_evCharacterUtf8: {
        size_t length = ctx->text.length;
        const unsigned char* p = ctx->text.start;
        d.pendingText = reinterpret_cast<const char*>(p);
        d.pendingLength = length;
        break;
    }
    case VHkrn_evData: {
        VHkrn_inputEntity* in = ctx->input;
        d.pendingText = reinterpret_cast<const char*>(in->tokenStart);
        d.pendingLength = static_cast<size_t>(in->scan - in->tokenStart);
        d.pendingSplit = r->xmlDocument;
        break;
    }
    case VHkrn_evRecordEndData:
        d.pendingText = r->recordEndText;
        d.pendingLength = r->recordEndLength;
        break;
    default: internalError(__LINE__);
    }
}

void enableConstructs(VHmkp_dispatchState& d, bool comments, bool others);

// Events before the concrete syntax of an SGML document is settled.
void settleSyntax(VHmkp_parseRequest* r) {
    r->syntaxSettled = 1;
    VHmkp_CopyRecordCharacters();
    if (r->recordEndReset) VHmkp_ResetRecordEndText();
    r->dispatch.commentsEnabled = VHmkp_RulesOfKind(VHmkp_rkComment).count != 0;
    enableConstructs(r->dispatch, true, false);
    r->dispatch.phase = phaseProlog;
}

// The budget of entity expansion: a recursive or exponentially expanding
// entity (a billion laughs) ends the parse with a markup error. Internal
// entities referred to from the document entity itself are bounded by the
// document's size, so only entities opened inside entities, and external
// ones, count as openings; the text of every internal entity opened counts.
constexpr uint64_t kMaxEntityOpenings = 1000000;
constexpr uint64_t kMaxReplacementBytes = 256ull << 20;

bool entityBudgetExceeded(VHmkp_parseRequest* r) {
    VHkrn_parserFrame* ctx = r->context;
    VHkrn_inputEntity* in = ctx->input;
    const VHkrn_entity* e = in != nullptr ? in->entity : nullptr;
    if (e == nullptr) return false;
    VHmkp_dispatchState& d = r->dispatch;
    bool external = VHkrn_IsExternalEntityType(e->type);
    if (external || (in->previous != nullptr && in->previous != &ctx->documentInput))
        ++d.entityOpenings;
    if (!external)
        for (const VHkrn_textPiece* p = e->text; p != nullptr; p = p->next)
            if (p->kind != 1) d.replacementBytes += p->length;
    return d.entityOpenings > kMaxEntityOpenings || d.replacementBytes > kMaxReplacementBytes;
}

// Reports the expansion that went over the budget as a markup error; the
// parse then ends.
void reportEntityExpansion(VHmkp_parseRequest* r) {
    leaveLane();
    VHmkp_CountMarkupError(r);
    const VHkrn_entity* e = r->context->input->entity;
    char detail[300];
    std::snprintf(detail, sizeof detail, "At entity '%.*s'.",
                  static_cast<int>(e->nameLength > 200 ? 200 : e->nameLength),
                  reinterpret_cast<const char*>(e->name));
    if (VHvm_ReportRunMessage(1, VHerr_entityExpansionLimit, detail, "") == 0) VHsys_Unwind();
}

// Chooses the parser of an XML document once enough of it is in the buffer.
void decideParser(VHmkp_parseRequest* r) {
    leaveLane();
    VHmkp_nestedInput* in = r->inputs;
    while (true) {
        int32_t ended = VHmkp_FillUndecidedBuffer(r);
        int32_t full = in->bufferFill >= VHmkp_sgmlInBufferSize;
        if (VHmkp_DecideXmlParser(in->buffer, in->bufferFill, ended || full)) {
            r->parser.SetInputBuffer(r->context, in->buffer, in->bufferFill, VHmkp_sgmlInBufferSize,
                                     ended && !VHmkp_ErrorRulesWriteToParser());
            return;
        }
    }
}

bool fileExists(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// The text of a stream item closed on a buffer; empty otherwise.
std::string closedStreamText(VHvm_itemSlot* slot) {
    VHio_stream* s = slot != nullptr ? VHio_StreamOfSlot(slot) : nullptr;
    std::string text;
    if (s == nullptr || s->state != VHio_streamClosed || s->attachment == nullptr ||
        s->attachment->kind != VHio_attachBuffer)
        return text;
    auto* buffer = static_cast<VHvm_buffer*>(s->attachment->destination);
    for (VHvm_chunk* c = buffer != nullptr ? buffer->first : nullptr; c != nullptr; c = c->next)
        text.append(c->data(), c->used);
    return text;
}

// The built-in stream shelves of the library: #LIBRARY maps public and
// system identifiers to file names, #LIBPATH lists the directories to try.
constexpr uint32_t kLibraryShelf = 9;
constexpr uint32_t kLibpathShelf = 10;

// A file name looked up as given, next to the files of the entities that
// refer to it, and in the #LIBPATH directories.
std::string findEntityFile(VHmkp_parseRequest* r, std::string name) {
    if (name.compare(0, 5, "file:") == 0) name.erase(0, 5);
    if (name.empty()) return {};
    if (fileExists(name)) return name;
    if (name[0] == '/') return {};
    for (VHmkp_nestedInput* in = r->inputs; in != nullptr; in = in->outer) {
        if (in->nameCopy == nullptr) continue;
        std::string from(in->nameCopy);
        size_t slash = from.rfind('/');
        if (slash == std::string::npos) continue;
        std::string candidate = from.substr(0, slash + 1) + name;
        if (fileExists(candidate)) return candidate;
    }
    VHvm_shelf* paths = VHvm_NthProgramShelf(kLibpathShelf, 3);
    for (uint32_t i = 1; paths != nullptr && i <= paths->itemCount; ++i) {
        std::string directory = closedStreamText(VHvm_LocateItem(paths, i));
        if (directory.empty()) continue;
        if (directory.back() != '/') directory += '/';
        if (fileExists(directory + name)) return directory + name;
    }
    return {};
}

// The library's file for an identifier, or the identifier itself.
std::string libraryName(const unsigned char* id, size_t length, bool* mapped) {
    std::string key(reinterpret_cast<const char*>(id), length);
    VHvm_shelf* library = VHvm_NthProgramShelf(kLibraryShelf, 3);
    uint32_t number = 0;
    VHvm_itemSlot* slot =
        library != nullptr && library->keyTable != nullptr
            ? VHvm_FindItemByKey(library, key.data(), static_cast<uint32_t>(key.size()), &number)
            : nullptr;
    *mapped = slot != nullptr;
    return slot != nullptr ? closedStreamText(slot) : key;
}

// The file of an external text entity: the library's file for its public
// identifier, else for its system identifier, else the system identifier;
// an entity without identifiers by the library's file for its name. Empty
// when no file is found; `searched` is then the last name looked for, and
// empty when nothing names a file at all.
std::string resolveEntityFile(VHmkp_parseRequest* r, const VHkrn_entity* e, std::string* searched) {
    searched->clear();
    if (e == nullptr) return {};
    bool mapped = false;
    if (e->publicId != nullptr && e->publicIdLength != 0) {
        std::string name = libraryName(e->publicId, e->publicIdLength, &mapped);
        if (mapped) {
            *searched = name;
            std::string file = findEntityFile(r, name);
            if (!file.empty()) return file;
        }
    }
    if (e->systemId != nullptr && e->systemIdLength != 0) {
        *searched = libraryName(e->systemId, e->systemIdLength, &mapped);
        return findEntityFile(r, *searched);
    }
    // Without identifiers the library may know the entity by its name (a
    // document type declared with only SYSTEM).
    if (e->publicId == nullptr && e->nameLength != 0) {
        std::string name = libraryName(e->name, e->nameLength, &mapped);
        if (mapped) {
            *searched = name;
            return findEntityFile(r, name);
        }
    }
    return {};
}

// Appends at most the room left of the text, and "..." when it was cut.
void appendBounded(std::string* line, const unsigned char* text, size_t length, size_t room) {
    if (length <= room) {
        line->append(reinterpret_cast<const char*>(text), length);
        return;
    }
    line->append(reinterpret_cast<const char*>(text), room);
    line->append("...");
}

// An external text entity for the error lines: "entity" (or "parameter
// entity") and its name, or the kind of an unnamed one, with its external
// identifiers in parentheses.
std::string describeTextEntity(const VHkrn_inputEntity* pin) {
    const VHkrn_entity* e = pin->entity;
    std::string line;
    if (e != nullptr && e->nameLength != 0 && pin->kind != VHkrn_refExternalSubset) {
        line = (e->flags & VHkrn_entParameter) ? "parameter entity " : "entity ";
        appendBounded(&line, e->name, e->nameLength, 200);
    } else {
        line = pin->kind == VHkrn_refExternalSubset ? "#DTD" : "#DEFAULT";
    }
    if (e == nullptr) return line;
    const bool hasPublic = e->publicId != nullptr && e->publicIdLength != 0;
    const bool hasSystem = e->systemId != nullptr && e->systemIdLength != 0;
    if (!hasPublic && !hasSystem) return line;
    line += hasPublic ? " (PUBLIC \"" : " (SYSTEM";
    if (hasPublic) {
        appendBounded(&line, e->publicId, e->publicIdLength, 1000);
        line += '"';
    }
    if (hasSystem) {
        line += " \"";
        appendBounded(&line, e->systemId, e->systemIdLength, 1000);
        line += '"';
    }
    line += ')';
    return line;
}

// A name for the entity's file that names no file: external exception 104.
[[noreturn]] void raiseTextEntityFileMissing(const VHkrn_inputEntity* pin,
                                             const std::string& name) {
    std::string line = "For " + describeTextEntity(pin) + ": For filename \"";
    appendBounded(&line, reinterpret_cast<const unsigned char*>(name.data()), name.size(), 1000);
    line += "\".";
    VHvm_ThrowExternalException(VHerr_textEntityFileMissing, nullptr, line.c_str(), "");
}

// Nothing names the entity's file: error 6028.
[[noreturn]] void raiseUnresolvedTextEntity(const VHkrn_inputEntity* pin) {
    const std::string line = "For " + describeTextEntity(pin) + ".";
    VHvm_RaiseRunError(VHerr_unresolvedTextEntity, line.c_str(), "");
}

// The parser reads the source as the external text entity it opened.
VHmkp_nestedInput* feedTextEntity(VHmkp_parseRequest* r, VHio_inputSource* source) {
    VHmkp_nestedInput* in = VHmkp_AddNestedInput(r);
    in->source = source;
    VHmkp_SetUpSgmlInBuffer(in);
    return in;
}

// Event 34 without a rule for the entity: its text comes from the file
// that its identifiers name; the public texts an SGML declaration names come
// from the run time itself.
void openExternalTextEntity(VHmkp_parseRequest* r) {
    leaveLane();
    VHkrn_inputEntity* pin = r->context->input;
    VHkrn_entity* e = pin->entity;
    VHio_inputSource* source = nullptr;
    std::string path;
    if (pin->kind == 7) {
        const char* text = VHsys_GetMessageText(0x30000033u);
        source = VHio_NewTextInputSource(text, std::strlen(text));
    } else if (pin->kind >= 4 && pin->kind <= 6) {
        source = VHio_NewTextInputSource("", 0);
    } else {
        std::string searched;
        path = resolveEntityFile(r, e, &searched);
        if (path.empty()) {
            if (!searched.empty()) raiseTextEntityFileMissing(pin, searched);
            raiseUnresolvedTextEntity(pin);
        }
        auto* list = new VHio_fileList;
        list->entries.push_back(VHio_fileEntry{path, VHsys_kindFile});
        source = VHio_NewFileListInputSource(list);
    }
    VHmkp_nestedInput* in = feedTextEntity(r, source);
    if (!path.empty()) {
        in->nameCopy = static_cast<char*>(VHmpa_Allocate(path.size() + 1));
        std::memcpy(in->nameCopy, path.c_str(), path.size() + 1);
    }
}

// The rules list of an external text entity: the predefined entities have
// lists of their own, a named entity the list of its name (the second
// result is 1 then) or the #IMPLIED list. Kind 7, the core syntax, has none.
VHmkp_ruleList textEntityRules(const VHkrn_inputEntity* pin, int32_t* named) {
    *named = 0;
    switch (pin->kind) {
    case VHkrn_refExternalSubset: return VHmkp_RulesOfKind(VHmkp_rkDtd);
    case 4: return VHmkp_RulesOfKind(VHmkp_rkCharset);
    case 5: return VHmkp_RulesOfKind(VHmkp_rkCapacity);
    case 6: return VHmkp_RulesOfKind(VHmkp_rkSyntax);
    case 7: return VHmkp_ruleList{nullptr, 0};
    default: break;
    }
    const VHkrn_entity* e = pin->entity;
    if (e != nullptr && e->nameLength != 0) {
        const char* name = reinterpret_cast<const char*>(e->name);
        const VHmkp_ruleNameEntry* entry = VHmkp_FoldsEntityNames()
                                               ? VHmkp_FindEntityRulesFolded(0, name, e->nameLength)
                                               : VHmkp_FindEntityRulesExact(0, name, e->nameLength);
        if (entry != nullptr) {
            VHmkp_ruleList list = VHmkp_RulesOfEntry(entry);
            if (list.count != 0) {
                *named = 1;
                return list;
            }
        }
    }
    return VHmkp_RulesOfKind(VHmkp_rkTextEntityImplied);
}

// What an EXTERNAL-TEXT-ENTITY rule writes to its current output becomes
// the entity's text: the rule runs with a stream of its own as its output,
// in a scope record of its own so that its scope releases keep that output.
void beginTextCapture(VHmkp_dispatchState& d) {
    leaveLane();
    VHio_stream* s = VHio_NewIntermediateStream();
    VHio_PushSingleStreamOutputSet(s, 0, -1);
    d.textCaptureSet = VHio_currentOutputSet;
    // The scope starts above that output: a release while the rule unwinds
    // leaves it to the end of the capture.
    VHio_PushScopeAtCurrentDepths();
    d.textCapture = s;
}

}  // namespace

void VHmkp_FreeTextCaptureStream(VHio_stream* s) { VHio_FreeIntermediateStream(s); }

namespace {

// The text the rule wrote, as a source that owns a copy of it.
VHio_inputSource* endTextCapture(VHmkp_dispatchState& d) {
    leaveLane();
    VHio_stream* s = d.textCapture;
    d.textCapture = nullptr;
    VHio_PopScope();
    // The rule may have left output sets of its own (after an unwind); ours
    // is below them.
    while (VHio_currentOutputSet != nullptr && VHio_currentOutputSet != d.textCaptureSet)
        VHio_PopOutputSet(1);
    d.textCaptureSet = nullptr;
    VHio_PopOutputSet(2);
    auto* buffer = static_cast<VHvm_buffer*>(s->attachment->destination);
    size_t length = s->attachment->byteCount;
    char* copy = static_cast<char*>(VHmpa_Allocate(length + 1));
    size_t at = 0;
    for (VHvm_chunk* c = buffer != nullptr ? buffer->first : nullptr; c != nullptr; c = c->next) {
        std::memcpy(copy + at, c->data(), c->used);
        at += c->used;
    }
    VHmkp_FreeTextCaptureStream(s);
    VHio_inputSource* source = VHio_NewTextInputSource(copy, at);
    source->text = VHvm_MakeTextValue(1, copy, static_cast<uint32_t>(at));
    return source;
}

// Takes off the entity cell pushed for EXTERNAL-TEXT-ENTITY rules, unless
// the rule's own end did.
void dropEntityCells(VHmkp_parseRequest* r) {
    while (r->entities != nullptr && r->entities != r->dispatch.entitiesBelow)
        VHmkp_PopEntityCell();
}

// Starts the selection of the rules of the external text entity just
// opened. Returns 0 when the program has none for it.
bool selectTextEntityRules(VHmkp_parseRequest* r) {
    VHkrn_inputEntity* pin = r->context->input;
    int32_t named = 0;
    VHmkp_ruleList list = textEntityRules(pin, &named);
    if (list.count == 0) return false;
    r->dispatch.textForDocument = 0;
    r->dispatch.entitiesBelow = r->entities;
    VHmkp_PushEntityCell(pin->entity);
    select(named ? sTextEntitySelected : sTextEntityImpliedSelected, list.rules, list.count,
           "EXTERNAL-ENTITY");
    return true;
}

// Content constructs: marked sections, comments, invalid data.
struct Construct {
    uint32_t start, text, end;  // parser events; text 0: the content is data events
    uint32_t firstKind, impliedKind;
    const char* type;
    int32_t phase;
    int32_t ruleContext;
};

enum : int32_t { cCdata, cRcdata, cIgnore, cComment, cInvalid, constructCount };

const Construct constructs[constructCount] = {
    {VHkrn_evCdataSectionStart, 0, VHkrn_evCdataSectionEnd, VHmkp_rkCdata, VHmkp_rkCdataImplied,
     "MARKED-SECTION CDATA", 14, 6},
    {VHkrn_evRcdataSectionStart, 0, VHkrn_evRcdataSectionEnd, VHmkp_rkRcdata, VHmkp_rkRcdataImplied,
     "MARKED-SECTION RCDATA", 17, 8},
    {VHkrn_evIgnoredSectionStart, VHkrn_evIgnoredSectionText, VHkrn_evIgnoredSectionEnd,
     VHmkp_rkIgnore, VHmkp_rkIgnoreImplied, "MARKED-SECTION IGNORE", 15, 7},
    {VHkrn_evCommentStart, VHkrn_evCommentText, VHkrn_evCommentEnd, VHmkp_rkComment,
     VHmkp_rkCommentImplied, "MARKUP COMMENT", phaseComment, 9},
    {VHkrn_evIgnoredTextStart, VHkrn_evIgnoredText, VHkrn_evIgnoredTextEnd, VHmkp_rkInvalidData,
     VHmkp_rkInvalidDataImplied, "INVALID-DATA", 16, 10},
};

int32_t constructOfEvent(uint32_t event, int32_t* which) {
    for (int32_t c = 0; c < constructCount; ++c) {
        if (constructs[c].start == event) return *which = c, 1;
        if (constructs[c].text == event && event != 0) return *which = c, 2;
        if (constructs[c].end == event) return *which = c, 3;
    }
    return 0;
}

void enableConstructs(VHmkp_dispatchState& d, bool comments, bool others) {
    for (int32_t c = 0; c < constructCount; ++c) {
        bool isComment = c == cComment;
        if ((isComment && comments) || (!isComment && others))
            d.constructEnabled[c] = VHmkp_RulesOfKind(constructs[c].firstKind).count != 0;
    }
}

// Text the XML instance parser passes over when no INVALID-DATA rule takes
// it: a markup error names it, as the kernel's does, once for the stretch.
struct UnclaimedText {
    bool open = false;
    int32_t line = 0;
    std::string text;
};
thread_local UnclaimedText unclaimed;

void startUnclaimedText(VHmkp_parseRequest* r) {
    unclaimed.open = r->parserKind == VHmkp_parserXmlInstance;
    unclaimed.line = VHmkp_ParserLine(r);
    unclaimed.text.clear();
}

int32_t reportUnclaimedText(VHmkp_parseRequest* r) {
    unclaimed.open = false;
    std::string& t = unclaimed.text;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' ||
                          t.back() == '\n'))
        t.pop_back();
    if (t.empty()) return 0;
    leaveLane();
    return VHmkp_ReportIgnoredText(r, t, unclaimed.line);
}

// Text of a construct, or of a processing instruction: from the input
// entity's token start to its scan position.
void loadSplitter(VHmkp_parseRequest* r) {
    VHkrn_inputEntity* in = r->context->input;
    VHmkp_StartRecordSplitter(reinterpret_cast<const char*>(in->tokenStart),
                              static_cast<size_t>(in->scan - in->tokenStart),
                              &r->dispatch.splitter);
}

void resetSplitter(VHmkp_parseRequest* r) {
    VHmkp_recordSplitter& s = r->dispatch.splitter;
    s = VHmkp_recordSplitter{};
    s.recordEnd = r->recordEnd;
    s.recordStart = r->recordStart;
}

// Pieces of text that reach a rule's content unchanged.
void deliverPlain(const char* text, size_t length) {
    leaveLane();
    if (length != 0) VHio_WriteToCurrentOutputs(text, length, 0x20000400u, 0x20000592u);
}

// An external data or subdocument entity is referred to: its rules run, or
// the program is warned that none knows it.
// Ends the frames the parse left: rules waiting in their content and the
// input side, after an unwind or an early end.
void finishParseFrames(VHmkp_parseRequest* r) {
    leaveLane();
    VHvm_frameStack* rules = rulesStack();
    VHmkp_elementContext* c = r->elements;
    int32_t level = c != nullptr ? c->depth : 0;
    VHmkp_ruleInPlace& data = r->dispatch.dataInPlace;
    while (true) {
        // A rule running in place lets go of what it holds when the frames
        // that came after its start have ended: the stretch's DATA-CONTENT
        // rule first, then the elements' from the innermost out.
        if (data.kind != inPlaceNone && data.rulesTop >= rules->top) {
            dropRuleInPlace(&data);
            continue;
        }
        while (level > 0 && c->elements[level - 1].inPlace.kind == inPlaceNone) --level;
        if (level > 0 && c->elements[level - 1].inPlace.rulesTop >= rules->top) {
            dropRuleInPlace(&c->elements[--level].inPlace);
            continue;
        }
        if (rules->top <= r->dispatch.rulesMark) break;
        VHvm_currentFrameStack = rules;
        VHvm_frame& top = VHvm_TopFrame();
        top.state = top.returnState;
        int32_t result = top.resume();
        (void)result;
    }
    VHvm_currentFrameStack = mainStack();
    VHmkp_EndInputSide(r);
}

int32_t leave(VHmkp_parseRequest* r, int32_t result) {
    VHvm_frameStack* caller = r->dispatch.callerStack;
    r->dispatch.running = 0;
    VHvm_PopFrame();
    VHvm_currentFrameStack = caller != nullptr ? caller : rulesStack();
    return result;
}

}  // namespace

int32_t VHmkp_RunDispatcher() {
    VHmkp_parseRequest* r = request();
    r->dispatch.callerStack = VHvm_currentFrameStack;
    VHvm_currentFrameStack = mainStack();
    VHvm_PushFrame(VHmkp_DispatchMarkupEvents);
    int32_t result = VHmkp_DispatchMarkupEvents();
    storeResult(result);
    return result;
}

int32_t VHmkp_DispatchMarkupEvents() {
    ExitGuard onExit;
    VHmkp_parseRequest* r = request();
    VHmkp_dispatchState& d = r->dispatch;
    while (true) {
        // Most turns read the next event: that state is tested on its own,
        // and the switch's jump is left to the others.
        if (VHvm_TopFrame().state == sNext) goto nextEvent;
        switch (VHvm_TopFrame().state) {
        case sStart: {
            VHvm_TopFrame().returnState = sRecover;
            d.rulesMark = rulesStack()->top;
            d.running = 1;
            dataContentRules = VHmkp_RulesOfKind(VHmkp_rkDataContent);
            d.dataRulesExist = dataContentRules.count != 0;
            d.dataRuleSuspended = d.firstContent = d.contentScanOpen = 0;
            d.dataInPlace = VHmkp_ruleInPlace{};
            d.markupErrors = 0;
            d.entityOpenings = d.replacementBytes = 0;
            d.textCapture = nullptr;
            d.textCaptureSet = nullptr;
            d.textForDocument = 0;
            for (int32_t& e : d.constructEnabled) e = 0;
            unclaimed.open = false;
            forgetInPlaceBodies();
            learnLiteralTranslations();
            programTranslates = VHmkp_ContentHasRules();
            if (VHmkp_IsDocumentParse(r)) {
                // EXTERNAL-TEXT-ENTITY #DOCUMENT rules may give the document.
                VHmkp_ruleList list = VHmkp_RulesOfKind(VHmkp_rkDocument);
                if (list.count != 0) {
                    // Its rules see no entity.
                    d.textForDocument = 1;
                    d.entitiesBelow = r->entities;
                    VHmkp_PushEntityCell(nullptr);
                    select(sDocumentSelected, list.rules, list.count, "EXTERNAL-ENTITY");
                    break;
                }
            }
            setState(sBegin);
            break;
        }
        case sBegin: {
            if (r->parserUndecided) decideParser(r);
            // Every parse the compiler starts has its parser by now.
            if (r->context == nullptr) internalError(__LINE__);
            if (r->syntaxSettled) {
                d.phase = phaseProlog;
                d.commentsEnabled = VHmkp_RulesOfKind(VHmkp_rkComment).count != 0;
                // A parser that reads no DTD (the XML instance parser) has no prolog end,
                // so the constructs that the prolog end enables are enabled
                // from the start: what it ignores reaches INVALID-DATA rules.
                enableConstructs(d, true, !r->readsDeclarations);
            } else {
                d.phase = phaseDeclaration;
            }
            setState(sNext);
            break;
        }
        case sNext: {
        nextEvent:
            uint32_t event = r->parser.NextEvent(r->context);
            switch (event) {
            case VHkrn_evError:
            case VHkrn_evWarning:
                leaveLane();
                if (VHmkp_ReportParserMessage(r, VHmkp_ParserMessageSeverity(r, event)))
                    runErrorRules();
                break;
            case VHkrn_evNeedInputInConstruct:
            case VHkrn_evNeedInput:
                // The input may come from the program's own code.
                leaveLane();
                VHmkp_SupplyInput(r);
                break;
            case VHkrn_evNeedMemory: VHmkp_AddParserMemory(r->context); break;
            case VHkrn_evNoDtd:
                if (d.markupErrors != 0) {
                    d.afterList = afterEndParse;
                    runList(sListRan, VHmkp_rkPrologInError);
                    break;
                }
                setState(sEndParse);
                break;
            case VHkrn_evDeclaredSyntax:
            case VHkrn_evNoSgmlDeclaration:
                if (event == VHkrn_evNoSgmlDeclaration && r->utf8)
                    VHkrn_SetUtf8CharacterOutput(r->context, 1);
                if (d.phase == phaseDeclaration) {
                    if (d.markupErrors != 0) {
                        d.afterList = afterEndParse;
                        runList(sListRan, VHmkp_rkPrologInError);
                        break;
                    }
                    settleSyntax(r);
                    d.afterList = afterNext;
                    runList(sListRan, VHmkp_rkSgmlDeclarationEnd);
                } else if (event == VHkrn_evDeclaredSyntax && r->utf8) {
                    VHkrn_SetUtf8CharacterOutput(r->context, 1);
                }
                break;
            case VHkrn_evDoctypeName:
                if (d.markupErrors != 0) {
                    d.afterList = afterEndParse;
                    runList(sListRan, VHmkp_rkPrologInError);
                    break;
                }
                d.afterList = afterNext;
                runList(sListRan, VHmkp_rkDtdStart);
                break;
            case VHkrn_evDtdComplete: {
                if (d.markupErrors != 0) {
                    d.afterList = afterEndParse;
                    runList(sListRan, VHmkp_rkPrologInError);
                    break;
                }
                VHmkp_SetNameFolding(VHmkp_SyntaxFoldsGeneralNames(r),
                                     VHmkp_SyntaxFoldsEntityNames(r));
                VHmkp_BindDtdElementTypes(r->elements, VHmkp_ParserDtd(r));
                d.afterList = afterNext;
                runList(sListRan, VHmkp_rkDtdEnd);
                break;
            }
            case VHkrn_evInstanceStart:
                if (d.markupErrors != 0) {
                    d.afterList = afterEndParse;
                    runList(sListRan, VHmkp_rkPrologInError);
                    break;
                }
                r->dtdComplete = 1;
                enableConstructs(d, false, true);
                if (!r->readsDeclarations) VHmkp_SetNameFolding(0, 0);
                d.phase = phaseInstance;
                d.afterList = r->keepsDtd ? afterEndParse : afterNext;
                runList(sListRan, VHmkp_rkPrologEnd);
                break;
            case VHkrn_evDocumentEnd:
                if (d.phase == phaseDeclaration || d.phase == phaseProlog) {
                    if (d.markupErrors != 0) {
                        d.afterList = afterEndParse;
                        runList(sListRan, VHmkp_rkPrologInError);
                        break;
                    }
                    setState(sEndParse);
                    break;
                }
                if (closeStretch(sEndParse)) setState(sEndParse);
                break;
            case VHkrn_evElementStart:
                if (!closeStretch(sStartTagClosed)) break;
                startTagClosed(r);
                goto nextEvent;
            case VHkrn_evStartTagComplete:
            case VHkrn_evEmptyElementEnd: {
                VHmkp_SelectInnermostElement();
                VHmkp_currentElements->innermost->inclusion = VHmkp_TopElementIsInclusion(r);
                d.empty = event == VHkrn_evEmptyElementEnd;
                d.phase = phaseInstance;
                VHmkp_elementTypeBinding* b = VHmkp_currentElements->innermost->binding;
                // A selection made at once goes straight on to its rule.
                if (b->count == 0) {
                    d.selection.selected = nullptr;
                    setState(sElementSelected);
                    goto elementSelected;
                }
                if (select(sElementSelected, b->rules, b->count, "ELEMENT") == VHvm_evBodyEnd)
                    goto elementSelected;
                break;
            }
            case VHkrn_evAttributeListStart:
            case VHkrn_evAttributeValueCdata:
            case VHkrn_evAttributeValueTyped:
            case VHkrn_evAttributeComplete:
                // Attributes are only noted: the dispatcher goes on reading.
                VHmkp_AttributeEvent(r, event);
                goto nextEvent;
            case VHkrn_evElementEnd:
                d.phase = phaseInstance;
                if (closeStretch(sEndClosed) && endElementRule(sEndResumed)) goto endResumed;
                break;
            case VHkrn_evCharacterNumber:
            case VHkrn_evCharacterUtf8:
            case VHkrn_evData:
            case VHkrn_evRecordEndData:
                // Data after an element's last subelement, whether or not
                // DATA-CONTENT rules see it.
                markContentAfterSubelements();
                takeEventText(r, event);
                if (d.phase != phaseData) {
                    d.savedPhase = d.phase;
                    d.phase = phaseData;
                    if (d.dataRulesExist) {
                        select(sDataSelected, dataContentRules.rules, dataContentRules.count,
                               "DATA-CONTENT");
                        break;
                    }
                }
                // Delivered data runs no rule: the dispatcher goes on reading.
                deliverPending(d);
                goto nextEvent;
            case VHkrn_evExternalEntityEnd: {
                VHmkp_nestedInput* in = r->inputs;
                if (in != nullptr && in->outer != nullptr) {
                    r->inputs = in->outer;
                    VHmkp_FreeNestedInput(in);
                }
                break;
            }
            case VHkrn_evPiStart:
                d.phaseBeforePi = d.phase == phaseData ? d.savedPhase : d.phase;
                if (!closeStretch(sPiClosed)) break;
                setState(sPiClosed);
                break;
            case VHkrn_evPiText: {
                loadSplitter(r);
                const char* piece;
                size_t n;
                while (VHmkp_NextRecordPiece(&piece, &n, &d.splitter))
                    if (n != 0) VHio_AppendInputText(piece, n, 1, VHio_currentScan);
                break;
            }
            case VHkrn_evPiEnd: {
                const char* piece = nullptr;
                size_t n = 0;
                VHmkp_StartRecordSplitter("", 0, &d.splitter);
                if (VHmkp_NextRecordPiece(&piece, &n, &d.splitter) && n != 0)
                    VHio_AppendInputText(piece, n, 1, VHio_currentScan);
                runProcessingInstructionRules(sPiRulesRan);
                break;
            }
            case VHkrn_evCdataSectionStart:
            case VHkrn_evRcdataSectionStart:
            case VHkrn_evIgnoredSectionStart:
            case VHkrn_evCommentStart:
            case VHkrn_evIgnoredTextStart: {
                int32_t c = 0;
                constructOfEvent(event, &c);
                if (c == cInvalid && !d.constructEnabled[c]) {
                    resetSplitter(r);
                    startUnclaimedText(r);
                    break;
                }
                if (!d.constructEnabled[c] || (c == cComment && !d.commentsEnabled)) break;
                d.construct = c;
                if (constructs[c].text != 0) resetSplitter(r);
                d.constructSavedPhase[c] = d.phase == phaseData ? d.savedPhase : d.phase;
                if (!closeStretch(sConstructClosed)) break;
                setState(sConstructClosed);
                break;
            }
            case VHkrn_evIgnoredSectionText:
            case VHkrn_evCommentText:
            case VHkrn_evIgnoredText: {
                int32_t c = 0;
                constructOfEvent(event, &c);
                bool unclaimedText = c == cInvalid && unclaimed.open;
                if (!unclaimedText && d.phase != constructs[c].phase) break;
                loadSplitter(r);
                const char* piece;
                size_t n;
                while (VHmkp_NextRecordPiece(&piece, &n, &d.splitter))
                    if (unclaimedText)
                        unclaimed.text.append(piece, n);
                    else
                        deliverPlain(piece, n);
                break;
            }
            case VHkrn_evCdataSectionEnd:
            case VHkrn_evRcdataSectionEnd:
            case VHkrn_evIgnoredSectionEnd:
            case VHkrn_evCommentEnd:
            case VHkrn_evIgnoredTextEnd: {
                int32_t c = 0;
                constructOfEvent(event, &c);
                if (c == cInvalid && unclaimed.open) {
                    if (reportUnclaimedText(r)) runErrorRules();
                    break;
                }
                bool textual = constructs[c].text != 0;
                if (textual ? d.phase != constructs[c].phase : !d.constructEnabled[c]) break;
                d.construct = c;
                if (textual) {
                    // A record end at the very end of the text still reaches the rule.
                    const char* piece;
                    size_t n;
                    VHmkp_StartRecordSplitter("", 0, &d.splitter);
                    if (VHmkp_NextRecordPiece(&piece, &n, &d.splitter)) deliverPlain(piece, n);
                    d.phase = d.constructSavedPhase[c];
                    resumeRule(sConstructResumed);
                    break;
                }
                if (!closeStretch(sConstructEndClosed)) break;
                setState(sConstructEndClosed);
                break;
            }
            case VHkrn_evIncludedSectionStart:
            case VHkrn_evIncludedSectionEnd: {
                bool start = event == VHkrn_evIncludedSectionStart;
                if (VHmkp_RulesOfKind(VHmkp_rkIncludeStart).count == 0 ||
                    VHmkp_RulesOfKind(VHmkp_rkIncludeEnd).count == 0)
                    break;
                VHmkp_ruleList list =
                    VHmkp_RulesOfKind(start ? VHmkp_rkIncludeStart : VHmkp_rkIncludeEnd);
                d.construct = start ? 1 : 2;
                select(sIncludeSelected, list.rules, list.count,
                       start ? "MARKED-SECTION INCLUDE-START" : "MARKED-SECTION INCLUDE-END");
                break;
            }
            case VHkrn_evEntityReferenceAccepted: {
                VHkrn_entity* e = VHmkp_ParserEntity(r);
                if (e != nullptr && (e->type == VHkrn_entCdata || e->type == VHkrn_entSdata)) {
                    // Internal data entities are data of the stretch.
                    static thread_local std::string text;
                    text.clear();
                    for (const VHkrn_textPiece* t = e->text; t != nullptr; t = t->next)
                        if (t->kind == 0 || t->kind >= 6)
                            text.append(reinterpret_cast<const char*>(t->text), t->length);
                    d.pendingText = text.data();
                    d.pendingLength = text.size();
                    d.pendingSplit = 0;
                    d.pendingEntity = e;
                    if (d.phase != phaseData) {
                        d.savedPhase = d.phase;
                        d.phase = phaseData;
                        if (d.dataRulesExist) {
                            select(sDataSelected, dataContentRules.rules, dataContentRules.count,
                                   "DATA-CONTENT");
                            break;
                        }
                    }
                    setState(sDeliver);
                    break;
                }
                if (e == nullptr) break;
                if (e->type == VHkrn_entPi) {
                    d.dataEntity = e;
                    if (!closeStretch(sPiEntityClosed)) break;
                    setState(sPiEntityClosed);
                    break;
                }
                d.dataEntity = e;
                if (!closeStretch(sEntityClosed)) break;
                setState(sEntityClosed);
                break;
            }
            case VHkrn_evEntityOpened:
                if (entityBudgetExceeded(r)) {
                    reportEntityExpansion(r);
                    if (closeStretch(sEndParse)) setState(sEndParse);
                }
                break;
            case VHkrn_evExternalTextEntityOpened:
                if (entityBudgetExceeded(r)) {
                    reportEntityExpansion(r);
                    if (closeStretch(sEndParse)) setState(sEndParse);
                    break;
                }
                if (!selectTextEntityRules(r)) openExternalTextEntity(r);
                break;
            case VHkrn_evSgmlDeclarationStart:
                if (d.phase != phaseDeclaration) internalError(__LINE__);
                break;
            case VHkrn_evNone: internalError(__LINE__);
            default:
                if (event > 63) internalError(__LINE__);
                break;  // other markup reaches no rule
            }
            break;
        }

        // Element starts.
        case sStartTagClosed:
            startTagClosed(r);
            setState(sNext);
            break;
        case sElementSelected: {
        elementSelected:
            if (d.selection.selected != nullptr) {
                if (startRuleInPlace(sElementRan, VHio_ruleElement,
                                     &VHmkp_currentElements->innermost->inPlace))
                    goto elementRan;
                runWithContent(sElementRan, VHio_ruleElement);
                break;
            }
            VHmkp_elementTypeBinding* b = VHmkp_currentElements->innermost->binding;
            VHmkp_ruleList implied = VHmkp_RulesOfKind(VHmkp_rkElementImplied);
            if (b->rules == implied.rules || implied.count == 0) raiseNoRules(b->type);
            select(sImpliedSelected, implied.rules, implied.count, "ELEMENT #IMPLIED");
            break;
        }
        case sImpliedSelected:
            if (d.selection.selected == nullptr) raiseNoRules(innermostType());
            if (!startRuleInPlace(sElementRan, VHio_ruleElement,
                                  &VHmkp_currentElements->innermost->inPlace))
                runWithContent(sElementRan, VHio_ruleElement);
            break;
        case sElementRan:
        elementRan:
            VHio_RaiseContentNotProcessed();
            if (!d.empty) {
                d.firstContent = 1;
                setState(sNext);
                goto nextEvent;
            }
            if (endElementRule(sEmptyResumed)) goto endResumed;
            break;
        case sEmptyResumed:
        case sEndResumed:
        endResumed:
            VHio_CheckContentProcessed();
            if (popElement()) {
                setState(sNext);
                goto nextEvent;
            }
            break;

        // Element ends.
        case sEndClosed:
            if (endElementRule(sEndResumed)) goto endResumed;
            break;

        // Data.
        case sDataSelected:
            if (d.selection.selected != nullptr) {
                if (!startRuleInPlace(sDataRuleRan, 4, &d.dataInPlace))
                    runWithContent(sDataRuleRan, 4);
                break;
            }
            setState(sDeliver);
            break;
        case sDataRuleRan:
            VHio_RaiseContentNotProcessed();
            d.dataRuleSuspended = 1;
            setState(sDeliver);
            break;
        case sDeliver:
            deliverPending(d);
            setState(sNext);
            break;

        // The end of a stretch of data.
        case sStretchScanned:
            endContentScan();
            if (d.dataRuleSuspended) {
                endDataRule(sStretchRuleResumed);
                break;
            }
            setState(d.closeReturn);
            break;
        case sStretchRuleResumed:
            VHio_CheckContentProcessed();
            d.dataRuleSuspended = 0;
            markContentAfterSubelements();
            setState(d.closeReturn);
            break;
        case sPiClosed:
            d.phase = phasePi;
            VHio_BeginProcessingInstructionScanningContext();
            resetSplitter(r);
            setState(sNext);
            break;
        case sPiRulesRan:
            VHio_CheckContentProcessed();
            d.phase = d.phaseBeforePi;
            setState(sNext);
            break;
        case sPiEntityClosed: {
            // A processing-instruction entity: its text goes through the
            // PROCESSING-INSTRUCTION rules like a processing instruction.
            d.phaseBeforePi = d.phase;
            VHio_BeginProcessingInstructionScanningContext();
            for (const VHkrn_textPiece* t = d.dataEntity->text; t != nullptr; t = t->next)
                if (t->kind == 0 || t->kind >= 6)
                    VHio_AppendInputText(reinterpret_cast<const char*>(t->text), t->length, 1,
                                         VHio_currentScan);
            VHio_MarkProcessingInstructionEntity(d.dataEntity,
                                                 reinterpret_cast<const char*>(d.dataEntity->name),
                                                 d.dataEntity->nameLength);
            runProcessingInstructionRules(sPiRulesRan);
            break;
        }
        case sEntityClosed: {
            // An external data or subdocument entity.
            const VHkrn_entity* e = d.dataEntity;
            const char* name = reinterpret_cast<const char*>(e->name);
            const VHmkp_ruleNameEntry* entry =
                VHmkp_FoldsEntityNames() ? VHmkp_FindEntityRulesFolded(1, name, e->nameLength)
                                         : VHmkp_FindEntityRulesExact(1, name, e->nameLength);
            VHmkp_PushEntityCell(e);
            VHmkp_ruleList list = entry != nullptr
                                      ? VHmkp_RulesOfEntry(entry)
                                      : VHmkp_RulesOfKind(VHmkp_rkExternalEntityImplied);
            if (list.count == 0) {
                d.selection.selected = nullptr;
                setState(sEntityImpliedSelected);
                break;
            }
            select(entry != nullptr ? sEntitySelected : sEntityImpliedSelected, list.rules,
                   list.count, "EXTERNAL-ENTITY");
            break;
        }
        case sEntitySelected:
            if (d.selection.selected == nullptr) {
                VHmkp_ruleList list = VHmkp_RulesOfKind(VHmkp_rkExternalEntityImplied);
                select(sEntityImpliedSelected, list.rules, list.count, "EXTERNAL-ENTITY");
                break;
            }
            setState(sEntityImpliedSelected);
            break;
        case sEntityImpliedSelected: {
            VHvm_slot* at = d.selection.selected;
            if (at == nullptr) {
                leaveLane();
                VHmkp_PopEntityCell();
                const VHkrn_entity* e = d.dataEntity;
                char detail[600];
                std::snprintf(detail, sizeof detail, "For entity '%.*s'.",
                              static_cast<int>(e->nameLength),
                              reinterpret_cast<const char*>(e->name));
                if (VHvm_ReportRunMessage(1, VHerr_unknownDataEntity, detail, "") == 0)
                    VHsys_Unwind();
                setState(sNext);
                break;
            }
            VHio_TopRuleContext() = VHio_ruleContext{VHio_ruleNothingRequired, 0, 0};
            callRules(sEntityRan, VHmkp_RunRuleBody, [&](VHvm_frame& f) { f.codePosition = at; });
            break;
        }
        case sEntityRan:
            VHio_CheckContentProcessed();
            // The rule's own end takes the entity off (PopEntityCell); only a
            // rule that left without it leaves the cell to take here.
            if (VHmkp_GetCurrentEntity() == d.dataEntity) VHmkp_PopEntityCell();
            setState(sNext);
            break;

        // External text entities, and the document entity itself.
        case sTextEntitySelected:
            if (d.selection.selected == nullptr) {
                VHmkp_ruleList list = VHmkp_RulesOfKind(VHmkp_rkTextEntityImplied);
                if (list.count != 0) {
                    select(sTextEntityImpliedSelected, list.rules, list.count, "EXTERNAL-ENTITY");
                    break;
                }
            }
            setState(sTextEntityImpliedSelected);
            break;
        case sTextEntityImpliedSelected:
        case sDocumentSelected: {
            VHvm_slot* at = d.selection.selected;
            if (at == nullptr) {
                // No rule gives the text: the entity is found by its
                // identifiers, the document is the parse's own input.
                dropEntityCells(r);
                if (VHvm_TopFrame().state == sDocumentSelected) {
                    d.textForDocument = 0;
                    setState(sBegin);
                    break;
                }
                setState(sNext);
                openExternalTextEntity(r);
                break;
            }
            beginTextCapture(d);
            VHio_TopRuleContext() = VHio_ruleContext{VHio_ruleNothingRequired, 0, 0};
            callRules(sTextEntityRan, VHmkp_RunRuleBody,
                      [&](VHvm_frame& f) { f.codePosition = at; });
            break;
        }
        case sTextEntityRan: {
            VHio_CheckContentProcessed();
            VHio_inputSource* source = endTextCapture(d);
            // The rule's own end takes its entity off; one that left
            // without it leaves the cell to take here.
            dropEntityCells(r);
            if (d.textForDocument) {
                d.textForDocument = 0;
                VHmkp_UseDocumentText(r, source);
                setState(sBegin);
                break;
            }
            feedTextEntity(r, source);
            setState(sNext);
            break;
        }

        // Content constructs.
        case sConstructClosed: {
            const Construct& c = constructs[d.construct];
            d.phase = c.phase;
            VHmkp_ruleList list = VHmkp_RulesOfKind(c.firstKind);
            select(sConstructSelected, list.rules, list.count, c.type);
            break;
        }
        case sConstructSelected: {
            const Construct& c = constructs[d.construct];
            if (d.selection.selected == nullptr) {
                VHmkp_ruleList list = VHmkp_RulesOfKind(c.impliedKind);
                if (list.count == 0) internalError(__LINE__);
                select(sConstructImpliedSelected, list.rules, list.count, c.type);
                break;
            }
            runWithContent(sConstructRan, c.ruleContext);
            break;
        }
        case sConstructImpliedSelected:
            if (d.selection.selected == nullptr) internalError(__LINE__);
            runWithContent(sConstructRan, constructs[d.construct].ruleContext);
            break;
        case sConstructRan:
            VHio_RaiseContentNotProcessed();
            setState(sNext);
            break;
        case sConstructEndClosed:
            d.phase = d.constructSavedPhase[d.construct];
            resumeRule(sConstructResumed);
            break;
        case sConstructResumed:
            VHio_CheckContentProcessed();
            setState(sNext);
            break;
        case sIncludeSelected:
            if (d.selection.selected == nullptr) {
                VHmkp_ruleList list = VHmkp_RulesOfKind(
                    d.construct == 1 ? VHmkp_rkIncludeStartImplied : VHmkp_rkIncludeEndImplied);
                if (list.count == 0) internalError(__LINE__);
                select(sIncludeImpliedSelected, list.rules, list.count, d.selection.ruleType);
                break;
            }
            setState(sIncludeImpliedSelected);
            break;
        case sIncludeImpliedSelected: {
            VHvm_slot* at = d.selection.selected;
            if (at == nullptr) internalError(__LINE__);
            VHio_TopRuleContext() = VHio_ruleContext{VHio_ruleNothingRequired, 0, 0};
            callRules(sIncludeRan, VHmkp_RunRuleBody, [&](VHvm_frame& f) { f.codePosition = at; });
            break;
        }
        case sIncludeRan:
            VHio_CheckContentProcessed();
            setState(sNext);
            break;

        // After a list of rules.
        case sListRan:
            VHio_CheckContentProcessed();
            if (d.afterList == afterErrorRules) {
                VHmkp_EmitParserDiagnostic(VHmkp_ErrorRuleRan());
            }
            setState(d.afterList == afterEndParse ? sEndParse : sNext);
            break;

        case sEndParse: {
            leaveLane();
            forgetHeld(r);
            VHmkp_ReportUnparsedMarkupStream(r);
            VHvm_MaterialiseScopesOfBothDomains();
            finishParseFrames(r);
            return leave(r, VHvm_evBodyEnd);
        }
        case sRecover: {
            leaveLane();
            forgetHeld(r);
            if (VHvm_executionDomain == 4) {
                VHvm_SaveDomainRegisters(4, 1);
                VHvm_executionDomain = 5;
                VHvm_LoadDomainRegisters(5, 1);
            }
            if (d.contentScanOpen) {
                d.contentScanOpen = 0;
                VHio_EndScanningContext();
            }
            // An EXTERNAL-TEXT-ENTITY rule that was unwound: its output and
            // scope record go.
            if (d.textCapture != nullptr) {
                VHio_inputSource* text = endTextCapture(d);
                VHio_ReleaseInputSource(&text);
                dropEntityCells(r);
            }
            finishParseFrames(r);
            return leave(r, VHvm_evLeave);
        }
        default: internalError(__LINE__);
        }
    }
}

bool VHmkp_ContentHasRules() { return VHio_HasTranslateRules(); }
