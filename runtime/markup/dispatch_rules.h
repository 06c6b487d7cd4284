// How the dispatcher runs the program's rules for a construct: in a frame on
// the rules stack, or in place when an element or DATA-CONTENT rule only hands
// its content on; the PROCESSING-INSTRUCTION, list and MARKUP-ERROR rules.
// Read by the dispatcher's loop alone (dispatcher.cpp includes it once), so that
// what the loop calls stays visible to it: the names are the loop's own.
#pragma once

#include "runtime/markup/output_lane.h"

namespace {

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

// Where a rule body's code ends, which a rule's scope resumes at once the
// rule is over; the program's, found when a parse starts.
VHvm_slot* bodyEnd = nullptr;

[[gnu::noinline]] int32_t selectByRunning(int32_t resumeState, VHmkp_selection* s) {
    return callRules(resumeState, VHmkp_RunBodySequence,
                     [&](VHvm_frame&) { VHmkp_SetFrameWord(0, s); });
}

// Selects a rule of the list, at once or by running the selection in a
// child; VHvm_evBodyEnd when it was made at once. A caller that then goes
// straight on to start the selected rule (goesOn) has the start set the
// state it stands at, the rule context and the last result, before any
// child runs and before anything reads them; the others find them as the
// selection runner leaves them.
// A caller that knows whether the list selects at once (atOnce) passes it.
template <bool goesOn = false>
[[gnu::always_inline]] inline int32_t select(int32_t resumeState, VHvm_slot** rules, uint32_t count,
                                             const char* type, bool atOnce) {
    VHmkp_selection& s = request()->dispatch.selection;
    s.rules = rules;
    s.count = count;
    s.ruleType = type;
    s.selected = nullptr;
    if (!atOnce) return selectByRunning(resumeState, &s);
    // What the selection runner leaves after such a rule.
    if (!goesOn) {
        setState(resumeState);
        VHio_TopRuleContext() = VHio_ruleContext{VHio_ruleNothingRequired, 0, 0};
    }
    VHio_TopScope().resume = bodyEnd;
    s.selected = rules[0] + VHvm_lengthOf<VHop_SucceedPattern>;
    s.firstRule = rules[0];
    s.conflicts = 0;
    if (!goesOn) storeResult(VHvm_evBodyEnd);
    return VHvm_evBodyEnd;
}

template <bool goesOn = false>
[[gnu::always_inline]] inline int32_t select(int32_t resumeState, VHvm_slot** rules, uint32_t count,
                                             const char* type) {
    return select<goesOn>(resumeState, rules, count, type, selectsAtOnce(rules, count));
}

// Element rules whose body does nothing but hand its content on, to the
// current outputs ("%c", with constant text around it) or to one stream of
// its own (SUPPRESS), run in place: what their code would do at the start
// and at the end of the content is done here, and the content goes on with
// no frame waiting for it.
// A body whose head counts, tests attributes or writes constants before
// it hands its content on to the current outputs runs that head in its
// frame first (inPlaceHeaded); one whose head does so before it hands its
// content on to a stream of its own (an element rule that counts and
// suppresses) runs its head in the same way and then goes on as a body of
// the second kind (InPlaceBody::headed).
// A DATA-CONTENT rule of the second kind whose stream discards what it gets
// (SUPPRESS) holds its output set and scope back: while no other code runs
// in its stretch, the data goes nowhere without them. They are pushed as
// soon as anything else is to run there (inPlaceDiscarding becomes
// inPlaceStream).
// An element rule of the second kind whose stream discards what it gets,
// started while the one current output is that stream already (the element
// is inside another that suppresses), holds its output set and scope back
// in the same way (inPlaceHeld): its content would go to the same stream
// with or without them. The levels so held are the innermost ones; they get
// their output sets and scopes, outermost first, as soon as anything else
// is to run.
enum : int32_t {
    inPlaceNone = 0,
    inPlaceCurrent = 1,
    inPlaceStream = 2,
    inPlaceHeaded = 3,
    inPlaceDiscarding = 4,
    inPlaceHeld = 5
};

struct HeldBackOutput {
    VHmkp_ruleInPlace* holder = nullptr;  // null: none held back
    VHio_stream* stream = nullptr;
    uint32_t writeFlags = 0;
};
HeldBackOutput heldBack;

// The depth of the outermost element whose output is held back; 0: none.
int32_t heldFromDepth = 0;

// The held elements get the output sets and scopes they stand for, as
// their starts would have pushed them: each set is the current one again.
[[gnu::noinline]] void pushHeldOutputsFrom(int32_t from) {
    heldFromDepth = 0;
    VHmkp_elementContext* c = VHmkp_currentElements;
    for (int32_t level = from; level <= c->depth; ++level) {
        VHmkp_openElement& e = c->elements[level - 1];
        if (e.inPlace.kind != inPlaceHeld) continue;  // an element whose rule has not started
        const VHio_outputSetNode* only = VHio_currentOutputSet;
        VHio_PushSingleStreamOutputSet(only->stream, only->writeFlags, -1);
        VHio_PushScopeAtCurrentDepths();
        // The starts of its subelements have set where its scope resumes.
        if (level < c->depth || e.childCount != 0) VHio_TopScope().resume = VHvm_BodyEndAddress();
        e.inPlace.kind = inPlaceStream;
    }
}

// Most rules start with no output held back.
inline void pushHeldOutputs() {
    if (heldFromDepth != 0) pushHeldOutputsFrom(heldFromDepth);
}

// Whether an element rule running in place into the stream may hold its
// output back: the one current output is that stream, as its own would be.
bool holdsOutputBack(const VHio_stream* stream, uint32_t writeFlags) {
    const VHio_outputSetNode* only = VHio_currentOutputSet;
    return (stream->flags & VHio_flagDiscard) && only != nullptr && only->next == nullptr &&
           only->stream == stream &&
           ((writeFlags & VHio_writeInherit) || only->writeFlags == writeFlags) &&
           heldBack.holder == nullptr && !translateRules();
}

void pushDiscardingOutput() {
    pushHeldOutputs();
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
        heldFromDepth = 0;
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
    // For a body of the second kind with a head: where the head ends (the
    // head runs in the rule's frame, from its start); null for any other.
    VHvm_slot* headEnd;
    // For an inPlaceHeaded body whose head only writes constant texts and
    // attribute values (without modifiers): where the head's writes start.
    // Where every value it writes stands in its note, the writes are made
    // here, with no frame, and the rule goes on as an inPlaceCurrent body.
    VHvm_slot* writtenHead = nullptr;
};

// The code from the content's scan input to the end of the body, as both
// kinds of in-place bodies end.
bool contentTail(VHvm_slot* p, InPlaceBody* body);

const VHvm_opcodeHandler* handlers = nullptr;  // set when a parse starts
const VHvm_opcodeHandler* fusedHandlers = nullptr;

bool isOp(const VHvm_slot* p, VHvm_op op) { return p->handler == handlers[op]; }

// As isOp, and also where the loader gave the instruction the fused handler
// of a run that starts with op: for recognising a shape whose steps the
// caller then does itself. The bodies run in place keep to isOp (one
// comparison in their loops): an instruction with a fused handler is not
// taken into such a body and runs by its own handler.
bool isOpOrFused(const VHvm_slot* p, VHvm_op op) {
    return p->handler == handlers[op] || p->handler == fusedHandlers[op];
}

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

// What a body writes after its content, from a single character on: the
// characters and constant texts up to its frame's end.
[[gnu::noinline]] VHvm_slot* writeCharactersAfter(VHvm_slot* p) {
    while (isOp(p, VHop_WriteCharacter)) {
        VHvm_ip = p;
        char c = static_cast<char>(p[1].word & 0xFF);
        writeOut(&c, 1, 0, 0);
        p = writeConstants(p + VHvm_lengthOf<VHop_WriteCharacter>);
    }
    return p;
}

bool selectsAtOnce(VHvm_slot* const* rules, uint32_t count) {
    return count == 1 && isOp(rules[0], VHop_SucceedPattern);
}

// The stream of a rule running in place, resolved as its AddTarget would
// resolve it (the last item of a global shelf at once, with no call).
VHio_stream* streamOfInPlaceRule(VHvm_slot* target) {
    VHvm_slot* saved = VHvm_ip;
    VHvm_ip = target;
    VHio_stream* stream =
        VHio_StreamOfSlot(VHvm_ResolveItemOperandOfKind(1, 1, 1, VHvm_shelfStream));
    VHvm_ip = saved;
    return stream;
}

// The code that gives a body of the second kind its stream, from p on;
// the instruction after it, or null when the code is not of that shape.
VHvm_slot* streamOutputSet(VHvm_slot* p, InPlaceBody* body) {
    if (isOp(p, VHop_PushStreamOutputSet)) {
        // The stream is the last item of its shelf, found without values
        // on the stacks.
        uint32_t mode = p[2].word;
        if (mode != 1 && mode != 2 && mode != 4) return nullptr;
        body->kind = inPlaceStream;
        body->target = p;
        body->writeFlags = VHio_writeInherit;
        return p + VHvm_lengthOf<VHop_PushStreamOutputSet>;
    }
    if (!isOp(p, VHop_OpenTargetList)) return nullptr;
    VHvm_slot* add = p + VHvm_lengthOf<VHop_OpenTargetList>;
    VHvm_slot* constant = add + VHvm_lengthOf<VHop_AddTarget>;
    VHvm_slot* modifier = constant + VHvm_lengthOf<VHop_PushConstant>;
    VHvm_slot* make = modifier + VHvm_lengthOf<VHop_TargetModifier>;
    // The stream is the last item of its shelf, found without values on
    // the stacks; the modifier gives the write flags.
    uint32_t mode = add[2].word;
    if (!isOp(add, VHop_AddTarget) || (mode != 1 && mode != 2 && mode != 4) ||
        !isOp(constant, VHop_PushConstant) || !isOp(modifier, VHop_TargetModifier) ||
        modifier[1].word == 2 || !isOp(make, VHop_MakeNewOutputSet))
        return nullptr;
    body->kind = inPlaceStream;
    body->target = add;
    body->writeFlags = static_cast<uint32_t>(constant[1].value);
    return make + VHvm_lengthOf<VHop_MakeNewOutputSet>;
}

// The body's kind: the code after the success point must be exactly one of
// the two that the compiler makes for such rules.
InPlaceBody inPlaceBody(VHvm_slot* p) {
    const InPlaceBody none{inPlaceNone, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (!isOp(p, VHop_PushFrame) || p[1].word != 0 || p[2].word != 0) return none;
    p += VHvm_lengthOf<VHop_PushFrame>;
    while (isOp(p, VHop_SkipPlaceholder)) p += VHvm_lengthOf<VHop_SkipPlaceholder>;
    VHvm_slot* before = p;
    while (isOp(p, VHop_WriteConstant)) p += VHvm_lengthOf<VHop_WriteConstant>;
    InPlaceBody body = none;
    if (isOp(p, VHop_PushDerivedOutputSet) && p[1].word == 0) {
        body.kind = inPlaceCurrent;
        p += VHvm_lengthOf<VHop_PushDerivedOutputSet>;
    } else if ((p = streamOutputSet(p, &body)) == nullptr) {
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
    while (isOp(p, VHop_WriteConstant) || isOp(p, VHop_WriteCharacter))
        p += isOp(p, VHop_WriteConstant) ? VHvm_lengthOf<VHop_WriteConstant>
                                         : VHvm_lengthOf<VHop_WriteCharacter>;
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
    // The write of an attribute's value (%v), with its trailing words.
    if (isOp(p, VHop_WriteReference)) return VHvm_lengthOf<VHop_WriteReference> + p[4].word;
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

// The instruction after a write of a named attribute's value without
// modifiers (so its width pads nothing), as the compiler makes it (find the attribute, or fail with the
// error of an undeclared one; write its value; drop its reference), or null.
VHvm_slot* namedValueWrite(VHvm_slot* p) {
    if (!isOp(p, VHop_PushNamedAttribute)) return nullptr;
    VHvm_slot* error = p + VHvm_lengthOf<VHop_PushNamedAttribute>;
    VHvm_slot* write = error + VHvm_lengthOf<VHop_ErrorNamedAttributeNotDeclared>;
    VHvm_slot* drop = write + VHvm_lengthOf<VHop_WriteReference>;
    if (p[3].target != error || p[2].target != write ||
        !isOp(error, VHop_ErrorNamedAttributeNotDeclared) || !isOp(write, VHop_WriteReference) ||
        write[1].word != 0 || write[2].word != 0 || write[4].word != 0 ||
        !isOp(drop, VHop_PopReferences) || drop[1].word != 1)
        return nullptr;
    return drop + VHvm_lengthOf<VHop_PopReferences>;
}

constexpr size_t namedValueWriteLength =
    VHvm_lengthOf<VHop_PushNamedAttribute> + VHvm_lengthOf<VHop_ErrorNamedAttributeNotDeclared> +
    VHvm_lengthOf<VHop_WriteReference> + VHvm_lengthOf<VHop_PopReferences>;

// A REPEAT OVER of the current element's attributes or specified
// attributes (with no qualifier) whose body only writes constant texts,
// the attribute's key and its value (without modifiers, or as a string), as the compiler
// makes it: the count, the test for none, the set and its first attribute
// bound, the body, the step and the ends.
struct AttributeLoop {
    bool specifiedOnly;
    VHvm_slot* body;  // the body's first instruction
    VHvm_slot* bodyEnd;  // the test for the last step after it
    VHvm_slot* end;  // the instruction after the loop
};

// The write of the key of the attribute at depth 0: its name pushed and
// written.
bool isKeyWrite(const VHvm_slot* p) {
    return isOp(p, VHop_PushAttributeName) && p[1].word == 0 &&
           isOp(p + VHvm_lengthOf<VHop_PushAttributeName>, VHop_WriteString);
}

// The write of the value of the attribute at depth 0 without modifiers.
bool isLoopValueWrite(const VHvm_slot* p) {
    return isOp(p, VHop_WriteReference) && p[1].word == 0 && p[2].word == 0 && p[4].word == 0;
}

// The write of that value taken as a string: the whole value walked, its
// text pushed, the walk dropped and the string written (in one piece).
constexpr size_t loopValueStringLength =
    VHvm_lengthOf<VHop_PushTokenWalk> + VHvm_lengthOf<VHop_PushPieceText> +
    VHvm_lengthOf<VHop_PopReferences> + VHvm_lengthOf<VHop_WriteString>;

bool isLoopValueString(const VHvm_slot* p) {
    const VHvm_slot* text = p + VHvm_lengthOf<VHop_PushTokenWalk>;
    const VHvm_slot* drop = text + VHvm_lengthOf<VHop_PushPieceText>;
    const VHvm_slot* write = drop + VHvm_lengthOf<VHop_PopReferences>;
    return isOp(p, VHop_PushTokenWalk) && p[1].word == 0 && isOp(text, VHop_PushPieceText) &&
           text[1].word == 0 && isOp(drop, VHop_PopReferences) && drop[1].word == 1 &&
           isOp(write, VHop_WriteString);
}

bool recogniseAttributeLoop(VHvm_slot* p, AttributeLoop* loop) {
    const uint32_t selector = p[1].word;
    VHvm_slot* none = p + VHvm_lengthOf<VHop_PushAttributeCount>;
    VHvm_slot* set = none + VHvm_lengthOf<VHop_BranchIfEqualConstant>;
    if (!isOp(none, VHop_BranchIfEqualConstant) || none[1].word != 0 || none[3].target != set ||
        !isOp(set, VHop_PushElementAttributes) || set[1].word != selector)
        return false;
    VHvm_slot* one = set + VHvm_lengthOf<VHop_PushElementAttributes>;
    VHvm_slot* select = one + VHvm_lengthOf<VHop_PushConstant>;
    VHvm_slot* drop = select + VHvm_lengthOf<VHop_SelectAttribute>;
    VHvm_slot* mark = drop + VHvm_lengthOf<VHop_PopCounters>;
    if (!isOp(one, VHop_PushConstant) || one[1].word != 1 || !isOp(select, VHop_SelectAttribute) ||
        select[2].word != 21 || select[3].target != mark || select[4].target != drop ||
        !isOp(drop, VHop_PopCounters) || drop[1].word != 1 || !isOp(mark, VHop_MarkIterating) ||
        mark[1].word != 0)
        return false;
    VHvm_slot* first = mark + VHvm_lengthOf<VHop_MarkIterating>;
    if (!isOp(first, VHop_PushConstant) || first[1].word != 1) return false;
    VHvm_slot* body = first + VHvm_lengthOf<VHop_PushConstant>;
    VHvm_slot* q = body;
    while (true) {
        if (isOp(q, VHop_SkipPlaceholder)) {
            q += VHvm_lengthOf<VHop_SkipPlaceholder>;
        } else if (isOp(q, VHop_WriteConstant)) {
            q += VHvm_lengthOf<VHop_WriteConstant>;
        } else if (isOp(q, VHop_WriteCharacter)) {
            q += VHvm_lengthOf<VHop_WriteCharacter>;
        } else if (isKeyWrite(q)) {
            q += VHvm_lengthOf<VHop_PushAttributeName> + VHvm_lengthOf<VHop_WriteString>;
        } else if (isLoopValueWrite(q)) {
            q += VHvm_lengthOf<VHop_WriteReference>;
        } else if (isLoopValueString(q)) {
            q += loopValueStringLength;
        } else {
            break;
        }
    }
    VHvm_slot* again = q;
    VHvm_slot* step = again + VHvm_lengthOf<VHop_BranchIfEqualKeep>;
    VHvm_slot* jump = step + VHvm_lengthOf<VHop_RepeatStep>;
    VHvm_slot* done = jump + VHvm_lengthOf<VHop_Jump>;
    VHvm_slot* counted = done + VHvm_lengthOf<VHop_PopReferences>;
    VHvm_slot* zero = counted + VHvm_lengthOf<VHop_PopCounters>;
    // The jump back goes to the body's first instruction, or past the
    // placeholders that start it.
    VHvm_slot* entry = body;
    if (isOp(jump, VHop_Jump))
        while (entry != jump[1].target && entry < again && isOp(entry, VHop_SkipPlaceholder))
            entry += VHvm_lengthOf<VHop_SkipPlaceholder>;
    if (!isOp(again, VHop_BranchIfEqualKeep) || again[1].target != done ||
        again[2].target != step || !isOp(step, VHop_RepeatStep) || step[1].word != 1 ||
        !isOp(jump, VHop_Jump) || jump[1].target != entry || !isOp(done, VHop_PopReferences) ||
        done[1].word != 1 || !isOp(counted, VHop_PopCounters) || counted[1].word != 1 ||
        none[2].target != zero || !isOp(zero, VHop_PopCounters) || zero[1].word != 1)
        return false;
    *loop = AttributeLoop{selector != 1, body, again, zero + VHvm_lengthOf<VHop_PopCounters>};
    return true;
}

// The loops seen in this parse, by code address: a head is walked at each
// element its rule starts.
struct AttributeLoopMemo {
    const VHvm_slot* at = nullptr;
    bool found = false;
    AttributeLoop loop{};
};
AttributeLoopMemo attributeLoopMemos[8];

bool attributeLoop(VHvm_slot* p, AttributeLoop* loop) {
    if (!isOp(p, VHop_PushAttributeCount)) return false;
    AttributeLoopMemo& m =
        attributeLoopMemos[(reinterpret_cast<uintptr_t>(p) / sizeof(VHvm_slot)) % 8];
    if (m.at != p) {
        m.at = p;
        m.found = recogniseAttributeLoop(p, &m.loop);
    }
    if (m.found) *loop = m.loop;
    return m.found;
}

// Whether the code from p to the end only writes constant texts, attribute
// values without modifiers and, in REPEAT OVER loops of the attributes,
// their keys and values.
bool onlyWrites(VHvm_slot* p, const VHvm_slot* end) {
    while (p < end) {
        AttributeLoop loop;
        if (isOp(p, VHop_SkipPlaceholder)) {
            p += VHvm_lengthOf<VHop_SkipPlaceholder>;
        } else if (isOp(p, VHop_WriteConstant)) {
            p += VHvm_lengthOf<VHop_WriteConstant>;
        } else if (isOp(p, VHop_WriteCharacter)) {
            p += VHvm_lengthOf<VHop_WriteCharacter>;
        } else if (VHvm_slot* next = namedValueWrite(p)) {
            p = next;
        } else if (attributeLoop(p, &loop)) {
            p = loop.end;
        } else {
            return false;
        }
    }
    return p == end;
}

// The values such a head writes, when every one stands in its note: up to
// eight, found before anything is written; and the number of attributes
// each of its loops (up to eight) steps over, all of them in their notes.
struct NotedValues {
    static constexpr size_t most = 8;
    const char* text[most];
    size_t length[most];
    uint32_t attributes[most];
};

bool notedValuesOf(VHvm_slot* p, const VHvm_slot* end, NotedValues* values) {
    size_t n = 0, loops = 0;
    while (p < end) {
        AttributeLoop loop;
        if (isOp(p, VHop_SkipPlaceholder)) {
            p += VHvm_lengthOf<VHop_SkipPlaceholder>;
        } else if (isOp(p, VHop_WriteConstant)) {
            p += VHvm_lengthOf<VHop_WriteConstant>;
        } else if (isOp(p, VHop_WriteCharacter)) {
            p += VHvm_lengthOf<VHop_WriteCharacter>;
        } else if (attributeLoop(p, &loop)) {
            const int32_t count = VHmkp_NotedAttributeCount(loop.specifiedOnly);
            if (loops == NotedValues::most || count < 0) return false;
            values->attributes[loops++] = static_cast<uint32_t>(count);
            p = loop.end;
        } else {
            const auto* name = static_cast<const VHvm_programText*>(p[1].pointer);
            if (n == NotedValues::most ||
                !VHmkp_NotedAttributeValue(name, &values->text[n], &values->length[n]))
                return false;
            ++n;
            p += namedValueWriteLength;
        }
    }
    return true;
}

// A value written as the write of an attribute's value makes it: in pieces
// of at most 4096 bytes.
void writeValue(const char* text, size_t length) {
    for (size_t done = 0; done < length;) {
        size_t piece = length - done < 4096 ? length - done : 4096;
        writeOut(text + done, piece, 0, 0);
        done += piece;
    }
}

// Gives, for each of the attributes, the pieces a loop's body writes, in
// order: piece (text, length, the instruction a failed write of it names,
// whether it is the value written without modifiers). Stops at a piece
// the visitor refuses.
template <typename Piece>
bool eachLoopPiece(const AttributeLoop& loop, uint32_t attributes, Piece piece) {
    for (uint32_t k = 0; k < attributes; ++k) {
        const char *name, *value;
        size_t nameLength, valueLength;
        VHmkp_NotedAttributeAt(k, &name, &nameLength, &value, &valueLength);
        for (VHvm_slot* p = loop.body; p < loop.bodyEnd;) {
            bool taken = true;
            if (isOp(p, VHop_SkipPlaceholder)) {
                p += VHvm_lengthOf<VHop_SkipPlaceholder>;
            } else if (isOp(p, VHop_WriteConstant)) {
                taken = piece(static_cast<const char*>(p[2].pointer), p[1].word, p, false);
                p += VHvm_lengthOf<VHop_WriteConstant>;
            } else if (isOp(p, VHop_WriteCharacter)) {
                const char c = static_cast<char>(p[1].word & 0xFF);
                taken = piece(&c, 1, p, false);
                p += VHvm_lengthOf<VHop_WriteCharacter>;
            } else if (isOp(p, VHop_PushAttributeName)) {
                // The key goes out as the write of its string makes it.
                taken = piece(name, nameLength, p + VHvm_lengthOf<VHop_PushAttributeName>, false);
                p += VHvm_lengthOf<VHop_PushAttributeName> + VHvm_lengthOf<VHop_WriteString>;
            } else if (isOp(p, VHop_PushTokenWalk)) {
                // The value as a string, written as the write of its string makes it.
                taken = piece(value, valueLength,
                              p + loopValueStringLength - VHvm_lengthOf<VHop_WriteString>, false);
                p += loopValueStringLength;
            } else {
                taken = piece(value, valueLength, p, true);
                p += VHvm_lengthOf<VHop_WriteReference>;
            }
            if (!taken) return false;
        }
    }
    return true;
}

// Writes what a loop's body writes for each of the attributes, as its
// instructions would.
void writeAttributeLoop(const AttributeLoop& loop, uint32_t attributes) {
    eachLoopPiece(loop, attributes, [](const char* text, size_t n, VHvm_slot* at, bool value) {
        VHvm_ip = at;
        if (value)
            writeValue(text, n);
        else if (n != 0)
            writeOut(text, n, 0, 0);
        return true;
    });
}

// The texts a head writes, gathered while they fit.
struct GatheredHead {
    char text[1024];
    size_t length = 0;
    [[gnu::always_inline]] bool add(const char* piece, size_t n) {
        if (n > sizeof text - length) return false;
        // Most pieces are short: copied a word or two at a time.
        if (n <= 16)
            copiedWithoutNewline(piece, n, text + length, 0);
        else
            std::memcpy(text + length, piece, n);
        length += n;
        return true;
    }
};

bool gatherAttributeLoop(const AttributeLoop& loop, uint32_t attributes, GatheredHead* out) {
    return eachLoopPiece(loop, attributes, [out](const char* text, size_t n, VHvm_slot*, bool) {
        return out->add(text, n);
    });
}

// A head whose texts together fit is written at once into the output lane,
// when the lane takes them: the channel's buffer (or the journal) then holds
// and counts what the writes one by one would have left there (a newline of
// one character is counted alike in a piece and in the whole). False, with
// nothing written, otherwise.
bool writeHeadAtOnce(VHvm_slot* p, const VHvm_slot* end, const NotedValues& values) {
    if (lane.set != VHio_currentOutputSet) closeLane();
    if ((lane.set == nullptr && !openLane()) || lane.newline < 0) return false;
    GatheredHead head;
    size_t n = 0, loops = 0;
    while (p < end) {
        AttributeLoop loop;
        bool fits = true;
        if (isOp(p, VHop_SkipPlaceholder)) {
            p += VHvm_lengthOf<VHop_SkipPlaceholder>;
        } else if (attributeLoop(p, &loop)) {
            fits = gatherAttributeLoop(loop, values.attributes[loops++], &head);
            p = loop.end;
        } else if (isOp(p, VHop_WriteConstant)) {
            fits = head.add(static_cast<const char*>(p[2].pointer), p[1].word);
            p += VHvm_lengthOf<VHop_WriteConstant>;
        } else if (isOp(p, VHop_WriteCharacter)) {
            char c = static_cast<char>(p[1].word & 0xFF);
            fits = head.add(&c, 1);
            p += VHvm_lengthOf<VHop_WriteCharacter>;
        } else {
            fits = head.add(values.text[n], values.length[n]);
            ++n;
            p += namedValueWriteLength;
        }
        if (!fits) return false;
    }
    return head.length == 0 || appendToLane(head.text, head.length);
}

// Writes the head's texts and values as its instructions would; a failed
// write names the instruction that makes it.
void writeHead(VHvm_slot* p, const VHvm_slot* end, const NotedValues& values) {
    if (writeHeadAtOnce(p, end, values)) return;
    size_t n = 0, loops = 0;
    while (p < end) {
        VHvm_ip = p;
        AttributeLoop loop;
        if (isOp(p, VHop_SkipPlaceholder)) {
            p += VHvm_lengthOf<VHop_SkipPlaceholder>;
        } else if (attributeLoop(p, &loop)) {
            writeAttributeLoop(loop, values.attributes[loops++]);
            p = loop.end;
        } else if (isOp(p, VHop_WriteConstant)) {
            if (p[1].word != 0) writeOut(static_cast<const char*>(p[2].pointer), p[1].word, 0, 0);
            p += VHvm_lengthOf<VHop_WriteConstant>;
        } else if (isOp(p, VHop_WriteCharacter)) {
            char c = static_cast<char>(p[1].word & 0xFF);
            writeOut(&c, 1, 0, 0);
            p += VHvm_lengthOf<VHop_WriteCharacter>;
        } else {
            VHvm_ip = p[2].target;
            writeValue(values.text[n], values.length[n]);
            ++n;
            p += namedValueWriteLength;
        }
    }
}

// A head that only writes, as the list of its writes: made once in a parse
// for each head (by the address of its first write), and walked at each
// element its rule starts instead of its instructions. A head of more
// writes than the list holds is walked through its instructions.
struct HeadWrite {
    enum Kind : uint8_t { constant, character, value, repeat };
    Kind kind;
    char byte;  // a character's
    uint32_t length;  // a constant's
    const char* text;  // a constant's
    const VHvm_programText* name;  // a value's
    AttributeLoop loop;  // a loop's
};

// A head without loops is also kept as its texts in order, each a constant's
// or character's text or the place of a value, with the names of its values
// (at most NotedValues::most) and the length of its constant texts.
struct HeadText {
    const char* text;  // a constant's or character's; null for a value
    uint32_t length;
};

struct HeadPlan {
    static constexpr size_t most = 16;
    const VHvm_slot* at = nullptr;
    bool usable = false;
    uint32_t count = 0;
    HeadWrite writes[most];
    bool plain = false;  // usable, with no loop: texts, names and constantLength hold it
    uint32_t valueCount = 0;
    size_t constantLength = 0;
    HeadText texts[most];
    const VHvm_programText* names[NotedValues::most];
};
HeadPlan headPlans[4];

[[gnu::noinline]] void learnHeadPlan(HeadPlan* plan, VHvm_slot* p, const VHvm_slot* end) {
    plan->at = p;
    plan->usable = false;
    plan->plain = false;
    plan->count = 0;
    while (p < end) {
        HeadWrite w{};
        if (isOp(p, VHop_SkipPlaceholder)) {
            p += VHvm_lengthOf<VHop_SkipPlaceholder>;
            continue;
        }
        if (attributeLoop(p, &w.loop)) {
            w.kind = HeadWrite::repeat;
            p = w.loop.end;
        } else if (isOp(p, VHop_WriteConstant)) {
            w.kind = HeadWrite::constant;
            w.text = static_cast<const char*>(p[2].pointer);
            w.length = p[1].word;
            p += VHvm_lengthOf<VHop_WriteConstant>;
        } else if (isOp(p, VHop_WriteCharacter)) {
            w.kind = HeadWrite::character;
            w.byte = static_cast<char>(p[1].word & 0xFF);
            p += VHvm_lengthOf<VHop_WriteCharacter>;
        } else {
            w.kind = HeadWrite::value;
            w.name = static_cast<const VHvm_programText*>(p[1].pointer);
            p += namedValueWriteLength;
        }
        if (plan->count == HeadPlan::most) return;
        plan->writes[plan->count++] = w;
    }
    plan->usable = true;
    plan->valueCount = 0;
    plan->constantLength = 0;
    for (uint32_t i = 0; i < plan->count; ++i) {
        const HeadWrite& w = plan->writes[i];
        HeadText& t = plan->texts[i];
        switch (w.kind) {
        case HeadWrite::constant: t = HeadText{w.text, w.length}; break;
        case HeadWrite::character: t = HeadText{&w.byte, 1}; break;
        case HeadWrite::value:
            if (plan->valueCount == NotedValues::most) return;
            plan->names[plan->valueCount++] = w.name;
            t = HeadText{nullptr, 0};
            break;
        case HeadWrite::repeat: return;
        }
        plan->constantLength += t.length;
    }
    plan->plain = true;
}

inline const HeadPlan& headPlanOf(VHvm_slot* at, const VHvm_slot* end) {
    HeadPlan& plan = headPlans[(reinterpret_cast<uintptr_t>(at) / sizeof(VHvm_slot)) % 4];
    if (plan.at != at) learnHeadPlan(&plan, at, end);
    return plan;
}

// The values a planned head writes, found as notedValuesOf finds them, and
// its texts gathered while they fit (`fits` says whether all did). False,
// with nothing written, when a value is not in its note.
bool gatherPlannedHead(const HeadPlan& plan, NotedValues* values, GatheredHead* head, bool* fits) {
    size_t n = 0, loops = 0;
    bool all = true;
    for (uint32_t i = 0; i < plan.count; ++i) {
        const HeadWrite& w = plan.writes[i];
        switch (w.kind) {
        case HeadWrite::constant: all = all && head->add(w.text, w.length); break;
        case HeadWrite::character: all = all && head->add(&w.byte, 1); break;
        case HeadWrite::repeat: {
            const int32_t count = VHmkp_NotedAttributeCount(w.loop.specifiedOnly);
            if (loops == NotedValues::most || count < 0) return false;
            values->attributes[loops++] = static_cast<uint32_t>(count);
            all = all && gatherAttributeLoop(w.loop, static_cast<uint32_t>(count), head);
            break;
        }
        case HeadWrite::value:
            if (n == NotedValues::most ||
                !VHmkp_NotedAttributeValue(w.name, &values->text[n], &values->length[n]))
                return false;
            all = all && head->add(values->text[n], values->length[n]);
            ++n;
            break;
        }
    }
    *fits = all;
    return true;
}

// gatherPlannedHead for a plan without loops: its values are found first,
// then its texts gathered when they fit together.
bool gatherPlainHead(const HeadPlan& plan, NotedValues* values, GatheredHead* head, bool* fits) {
    if (!VHmkp_NotedAttributeValues(plan.names, plan.valueCount, values->text, values->length))
        return false;
    size_t total = plan.constantLength;
    for (uint32_t n = 0; n < plan.valueCount; ++n) total += values->length[n];
    *fits = total <= sizeof head->text;
    if (!*fits) return true;
    char* to = head->text;
    size_t n = 0;
    for (uint32_t i = 0; i < plan.count; ++i) {
        const char* text = plan.texts[i].text;
        size_t length = plan.texts[i].length;
        if (text == nullptr) {
            text = values->text[n];
            length = values->length[n];
            ++n;
        }
        if (length <= 16)
            copiedWithoutNewline(text, length, to, 0);
        else
            std::memcpy(to, text, length);
        to += length;
    }
    head->length = total;
    return true;
}

// The gathered texts of a head go into the output lane at once, as
// writeHeadAtOnce puts them there; false, with nothing written, when the
// lane does not take them.
bool appendHeadAtOnce(const GatheredHead& head) {
    if (lane.set != VHio_currentOutputSet) closeLane();
    if ((lane.set == nullptr && !openLane()) || lane.newline < 0) return false;
    return head.length == 0 || appendToLane(head.text, head.length);
}

// A body with a head before the code of an inPlaceCurrent body: the head
// runs from the body's start (its frame instruction) to `before`.
InPlaceBody headedBody(VHvm_slot* p) {
    const InPlaceBody none{inPlaceNone, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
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
        // A loop over the attributes that only writes goes on after its
        // end, and its jumps stay within it.
        AttributeLoop loop;
        if (attributeLoop(p, &loop)) {
            p = loop.end;
            skipped = false;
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
    if (isOp(p, VHop_PushDerivedOutputSet) && p[1].word == 0) {
        InPlaceBody body{inPlaceHeaded, nullptr, 0, p, nullptr, nullptr, nullptr, nullptr};
        if (!contentTail(p + VHvm_lengthOf<VHop_PushDerivedOutputSet>, &body)) return none;
        VHvm_slot* head = const_cast<VHvm_slot*>(start) + VHvm_lengthOf<VHop_PushFrame>;
        while (isOp(head, VHop_SkipPlaceholder)) head += VHvm_lengthOf<VHop_SkipPlaceholder>;
        if (onlyWrites(head, p)) body.writtenHead = head;
        return body;
    }
    // The head has written its constants: the stream's code follows.
    InPlaceBody body = none;
    VHvm_slot* next = streamOutputSet(p, &body);
    if (next == nullptr) return none;
    body.before = p;
    body.headEnd = p;
    return contentTail(next, &body) ? body : none;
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
    fusedHandlers = VHvm_FusedHandlerTable();
    bodyEnd = VHvm_BodyEndAddress();
    for (auto& place : inPlaceMemos)
        for (InPlaceMemo& m : place) m.at = nullptr;
    for (AttributeLoopMemo& m : attributeLoopMemos) m.at = nullptr;
    for (HeadPlan& m : headPlans) m.at = nullptr;
}

void learnLiteralTranslations();

// The body's kind, of either shape.
InPlaceBody bodyAt(VHvm_slot* at) {
    InPlaceBody body = inPlaceBody(at);
    return body.kind != inPlaceNone ? body : headedBody(at);
}

[[gnu::noinline]] const InPlaceBody& learnInPlaceBody(InPlaceMemo* place, VHvm_slot* at) {
    place[1] = place[0];
    InPlaceMemo& m = place[0];
    m.at = at;
    m.body = bodyAt(at);
    return m.body;
}

inline const InPlaceBody& knownInPlaceBody(VHvm_slot* at) {
    InPlaceMemo* place = inPlaceMemos[(reinterpret_cast<uintptr_t>(at) / sizeof(VHvm_slot)) % 64];
    if (place[0].at == at) return place[0].body;
    return place[1].at == at ? place[1].body : learnInPlaceBody(place, at);
}

// The rule that the DATA-CONTENT rules select at once, when they do, and its
// body, found when a parse starts: every stretch of data starts that rule.
VHvm_slot* dataContentSelection = nullptr;
InPlaceBody dataContentBody{};

// The code after that body's content when it writes nothing there, its
// frame's end standing right at it; null otherwise.
VHvm_slot* dataContentPlainEnd = nullptr;

void learnDataContentBody(bool atOnce, VHvm_slot* const* rules) {
    dataContentSelection = atOnce ? rules[0] + VHvm_lengthOf<VHop_SucceedPattern> : nullptr;
    dataContentPlainEnd = nullptr;
    if (!atOnce) return;
    dataContentBody = bodyAt(dataContentSelection);
    VHvm_slot* after = dataContentBody.after;
    if (dataContentBody.kind != inPlaceNone && dataContentBody.kind != inPlaceHeaded &&
        dataContentBody.headEnd == nullptr && isOp(after, VHop_PopFrame))
        dataContentPlainEnd = after;
}

inline const InPlaceBody& selectedDataBody(VHvm_slot* selected) {
    return selected == dataContentSelection ? dataContentBody : knownInPlaceBody(selected);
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

// The stream of an element rule whose parent element holds its output back
// running the same body: nothing has run since the parent's start, so the
// stream is the parent's, and the output is held back again. Null otherwise.
[[gnu::always_inline]] inline VHio_stream* streamOfHeldParent(const InPlaceBody& body) {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (heldFromDepth == 0 || c->depth < 2) return nullptr;
    const VHmkp_ruleInPlace& parent = c->innermost[-1].inPlace;
    return parent.kind == inPlaceHeld && parent.after == body.after ? VHio_currentOutputSet->stream
                                                                    : nullptr;
}

// An element rule of the second kind with a head: the head runs first, in
// the rule's frame, and the stream it then hands its content on to is the
// one found before it (nothing a head does changes a stream). Null, with
// nothing run, when the rule must run in its frame.
[[gnu::noinline]] VHio_stream* startHeadedStreamRule(int32_t resumeState, const InPlaceBody& body,
                                                     bool* hold) {
    VHio_stream* stream = streamOfInPlaceRule(body.target);
    if (stream == nullptr || stream->state != VHio_streamOpen) return nullptr;
    setState(resumeState);
    runHead(VHio_ruleElement, body.headEnd);
    *hold = holdsOutputBack(stream, body.writeFlags);
    return stream;
}

// A rule whose head only writes starts in place with no frame when every
// value it writes stands in its note: the head's writes are made here and
// the rule goes on as an inPlaceCurrent body, ending as one. False, with
// nothing done, when its head must run in its frame.
[[gnu::noinline]] bool startWrittenHead(int32_t contextKind, VHmkp_ruleInPlace* holder,
                                        const InPlaceBody& body) {
    NotedValues values;
    const HeadPlan& plan = headPlanOf(body.writtenHead, body.before);
    GatheredHead head;
    bool fits = false;
    if (plan.plain) {
        if (!gatherPlainHead(plan, &values, &head, &fits)) return false;
    } else if (plan.usable) {
        if (!gatherPlannedHead(plan, &values, &head, &fits)) return false;
    } else if (!notedValuesOf(body.writtenHead, body.before, &values)) {
        return false;
    }
    pushHeldOutputs();
    VHio_TopRuleContext() = VHio_ruleContext{contextKind, 0, 1};
    if (!fits || !appendHeadAtOnce(head)) writeHead(body.writtenHead, body.before, values);
    VHio_TopRuleContext() = VHio_ruleContext{contextKind, 1, 1};
    if (contextKind == VHio_ruleElement) VHio_ResetOutputsToLineStart(1);
    *holder = VHmkp_ruleInPlace{inPlaceCurrent, rulesStack()->top, body.after, 0};
    VHvm_ip = body.contentEnd;
    storeResult(VHvm_evSuspend);
    return true;
}

// Starts the selected rule of the content kind in place when its body
// allows; false when it must run in a frame. Both this and its end are
// written into the loop's few places that call them: the content kind is
// known there, and a rule in place costs no call.
[[gnu::always_inline]] inline bool startRuleInPlace(int32_t resumeState, int32_t contextKind,
                                                    VHmkp_ruleInPlace* holder,
                                                    const InPlaceBody& body) {
    if (body.kind == inPlaceNone) return false;
    if ((body.kind == inPlaceCurrent || body.kind == inPlaceHeaded) &&
        !currentOutputsDeriveUnchanged())
        return false;
    VHio_stream* stream = nullptr;
    bool hold = false;
    if (body.kind == inPlaceStream) {
        if (body.headEnd != nullptr) [[unlikely]] {
            if (contextKind != VHio_ruleElement) return false;
            stream = startHeadedStreamRule(resumeState, body, &hold);
            if (stream == nullptr) return false;
        } else {
            stream = contextKind == VHio_ruleElement ? streamOfHeldParent(body) : nullptr;
            hold = stream != nullptr;
        }
        if (stream == nullptr) {
            stream = streamOfInPlaceRule(body.target);
            if (stream == nullptr || stream->state != VHio_streamOpen) return false;
            hold = contextKind == VHio_ruleElement && holdsOutputBack(stream, body.writeFlags);
        }
    }
    if (!hold) pushHeldOutputs();
    // The caller goes on at once to the work of the state it passes and sets
    // its state before any child runs; while a head runs in its frame the
    // dispatcher stands at that state.
    if (body.kind == inPlaceHeaded) {
        if (body.writtenHead != nullptr && startWrittenHead(contextKind, holder, body)) return true;
        setState(resumeState);
        runHead(contextKind, body.before);
    }
    writeConstants(body.before);
    int32_t kind = body.kind;
    if (kind == inPlaceStream && contextKind == 4 && (stream->flags & VHio_flagDiscard) &&
        !translateRules()) {
        // The claim on the stream is made now, as the push would make it.
        VHio_ClaimTest(stream);
        kind = inPlaceDiscarding;
        heldBack = HeldBackOutput{holder, stream, body.writeFlags};
    } else if (hold) {
        // The claim on the stream is made now, as the push would make it.
        VHio_ClaimTest(stream);
        kind = inPlaceHeld;
        if (heldFromDepth == 0) heldFromDepth = VHmkp_currentElements->depth;
    } else if (kind == inPlaceStream) {
        leaveLane();
        VHio_PushSingleStreamOutputSet(stream, body.writeFlags, -1);
        // The content runs in a scope that starts where the stacks stand,
        // so that what the rules inside it release leaves this output.
        VHio_PushScopeAtCurrentDepths();
    }
    VHio_TopRuleContext() = VHio_ruleContext{contextKind, 1, 1};
    if (contextKind == VHio_ruleElement) VHio_ResetOutputsToLineStart(1);
    const bool headed = body.kind == inPlaceHeaded || body.headEnd != nullptr;
    VHvm_slot* after = headed ? request()->dispatch.selection.selected : body.after;
    *holder = VHmkp_ruleInPlace{kind, rulesStack()->top, after, headed};
    // As if the rule waited at its content: messages name its position.
    VHvm_ip = body.contentEnd;
    storeResult(VHvm_evSuspend);
    return true;
}

// The content of a rule running in place is over: the rule ends. No child
// runs here; the caller goes on at once and sets the state it stands at.
[[gnu::always_inline]] inline void endRuleInPlace(int32_t contextKind, VHmkp_ruleInPlace* holder) {
    VHio_TopRuleContext() = VHio_ruleContext{contextKind, 1, 1};
    if (holder->kind == inPlaceStream) {
        leaveLane();
        VHio_PopScope();
    }
    if (contextKind == VHio_ruleElement) VHio_ResetOutputsToLineStart(0);
    if (holder->kind == inPlaceStream) VHio_PopOutputSet(1);
    auto* after = static_cast<VHvm_slot*>(const_cast<void*>(holder->after));
    const bool headed = holder->headed != 0;
    holder->headed = 0;
    if (heldBack.holder == holder) heldBack.holder = nullptr;
    if (holder->kind == inPlaceHeld && heldFromDepth == VHmkp_currentElements->depth)
        heldFromDepth = 0;
    holder->kind = inPlaceNone;
    VHvm_slot* popFrame = writeConstants(headed ? knownInPlaceBody(after).after : after);
    if (isOp(popFrame, VHop_WriteCharacter)) [[unlikely]]
        popFrame = writeCharactersAfter(popFrame);
    if (headed) endHeadFrame(popFrame);
    VHio_TopScope().resume = bodyEnd;
    VHvm_ip = popFrame + VHvm_lengthOf<VHop_PopFrame>;
    storeResult(VHvm_evBodyEnd);
}

// The end of a stretch whose DATA-CONTENT rule discards its data in place
// and writes nothing after it, as endRuleInPlace ends it: nothing was pushed
// for it, and its frame's end follows its content. False for any other.
[[gnu::always_inline]] inline bool endDiscardingDataRule(VHmkp_ruleInPlace* holder) {
    if (holder->kind != inPlaceDiscarding || holder->after != dataContentPlainEnd) return false;
    VHio_TopRuleContext() = VHio_ruleContext{4, 1, 1};
    if (heldBack.holder == holder) heldBack.holder = nullptr;
    holder->kind = inPlaceNone;
    VHio_TopScope().resume = bodyEnd;
    VHvm_ip = dataContentPlainEnd + VHvm_lengthOf<VHop_PopFrame>;
    storeResult(VHvm_evBodyEnd);
    return true;
}

// The element's content is over: its rule ends, in place or in its frame.
// True when it ended in place: the caller then goes on to the resume state
// at once, which a rule in its frame resumes the dispatcher at.
[[gnu::always_inline]] inline bool endElementRule(int32_t resumeState) {
    VHmkp_ruleInPlace* rule = &VHmkp_currentElements->innermost->inPlace;
    if (rule->kind == inPlaceNone) {
        resumeRule(resumeState);
        return false;
    }
    endRuleInPlace(VHio_ruleElement, rule);
    return true;
}

// The stretch of data is over: its DATA-CONTENT rule ends. True when it
// ended in place, as endElementRule.
[[gnu::always_inline]] inline bool endDataRule(int32_t resumeState) {
    VHmkp_ruleInPlace* rule = &request()->dispatch.dataInPlace;
    if (rule->kind == inPlaceNone) {
        resumeRule(resumeState);
        return false;
    }
    endRuleInPlace(4, rule);
    return true;
}

// A rule running in place whose parse ends early lets go of what it holds.
void dropRuleInPlace(VHmkp_ruleInPlace* holder) {
    leaveLane();
    if (holder->kind == inPlaceStream) {
        VHio_PopScope();
        VHio_PopOutputSet(1);
    }
    if (holder->headed) leaveAfterHead(static_cast<const VHvm_slot*>(holder->after));
    if (heldBack.holder == holder) heldBack.holder = nullptr;
    holder->kind = inPlaceNone;
    holder->headed = 0;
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

}  // namespace
