// The markup event dispatcher: its event loop, and the handlers of the
// syntax, external text entities and content constructs. How it runs rules
// (dispatch_rules.h), writes (output_lane.h) and delivers data
// (data_delivery.h) is in headers of its own, read by this file alone.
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
#include "runtime/streams/input_binding.h"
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

#include "runtime/markup/data_delivery.h"
#include "runtime/markup/text_entities.h"

namespace {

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
            if (p->kind != VHkrn_pieceKindCharacter) d.replacementBytes += p->length;
    return d.entityOpenings > kMaxEntityOpenings || d.replacementBytes > kMaxReplacementBytes;
}

// A reference that fails inside an entity's text costs as much as one that
// opens an entity: a few entities can make as many failing references as
// opening ones, and each writes a message. References from the document
// entity itself are bounded by its size.
bool failedReferenceExceedsBudget(VHmkp_parseRequest* r) {
    VHkrn_parserFrame* ctx = r->context;
    switch (ctx->message) {
    case 6:  // already open
    case 115:  // general entity undeclared, its name close to a declared one
    case 116:  // parameter entity likewise
    case 244:  // general entity undeclared
    case 251:  // parameter entity undeclared
        break;
    default: return false;
    }
    const VHkrn_inputEntity* in = ctx->input;
    if (in == nullptr || in->entity == nullptr) return false;
    return ++r->dispatch.entityOpenings > kMaxEntityOpenings;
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
        // The choice is made on what the buffer holds once it can take no
        // more.
        int32_t full = 0;
        int32_t ended = VHmkp_FillUndecidedBuffer(r, &full);
        if (VHmkp_DecideXmlParser(in->buffer, in->bufferFill, ended || full)) {
            r->parser.SetInputBuffer(r->context, in->buffer, in->bufferFill, in->bufferSize,
                                     ended && !VHmkp_ErrorRulesWriteToParser());
            return;
        }
    }
}

// The DEFAULT list of an external text entity's kind: the code that finds
// its text when no rule of the program gives it.
VHmkp_ruleList defaultTextEntityRules(const VHkrn_inputEntity* pin) {
    switch (pin->kind) {
    case VHkrn_refExternalSubset: return VHmkp_RulesOfKind(VHmkp_rkDefaultDtd);
    case VHkrn_refBaseSetText: return VHmkp_RulesOfKind(VHmkp_rkDefaultCharset);
    case VHkrn_refCapacityText: return VHmkp_RulesOfKind(VHmkp_rkDefaultCapacity);
    case VHkrn_refSyntaxText: return VHmkp_RulesOfKind(VHmkp_rkDefaultSyntax);
    default: return VHmkp_RulesOfKind(VHmkp_rkDefaultTextEntity);
    }
}

// The core syntax, which the parser asks for as a text of its own.
void openCoreSyntaxText(VHmkp_parseRequest* r) {
    leaveLane();
    const char* text = VHsys_GetMessageText(0x30000033u);
    feedTextEntity(r, VHio_NewTextInputSource(text, std::strlen(text)));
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
    VHmkp_EndDefaultTextCode(request());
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
     "MARKED-SECTION CDATA", phaseCdataSection, VHio_ruleCdataSection},
    {VHkrn_evRcdataSectionStart, 0, VHkrn_evRcdataSectionEnd, VHmkp_rkRcdata, VHmkp_rkRcdataImplied,
     "MARKED-SECTION RCDATA", phaseRcdataSection, VHio_ruleRcdataSection},
    {VHkrn_evIgnoredSectionStart, VHkrn_evIgnoredSectionText, VHkrn_evIgnoredSectionEnd,
     VHmkp_rkIgnore, VHmkp_rkIgnoreImplied, "MARKED-SECTION IGNORE", phaseIgnoredSection,
     VHio_ruleIgnoredSection},
    {VHkrn_evCommentStart, VHkrn_evCommentText, VHkrn_evCommentEnd, VHmkp_rkComment,
     VHmkp_rkCommentImplied, "MARKUP COMMENT", phaseComment, VHio_ruleComment},
    {VHkrn_evIgnoredTextStart, VHkrn_evIgnoredText, VHkrn_evIgnoredTextEnd, VHmkp_rkInvalidData,
     VHmkp_rkInvalidDataImplied, "INVALID-DATA", phaseInvalidData, VHio_ruleInvalidData},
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
    unclaimed.open = r->description->reportsUnclaimedText;
    unclaimed.line = VHmkp_ParserLine(r);
    unclaimed.text.clear();
}

int32_t reportUnclaimedText(VHmkp_parseRequest* r) {
    unclaimed.open = false;
    std::string& t = unclaimed.text;
    while (!t.empty() &&
           (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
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

// The parser's events that reach no rule and change nothing here: the
// parser goes on past them without returning (a parser that cannot returns
// them, and the event loop passes over them itself).
// The ELEMENT #IMPLIED rules, found when the dispatcher starts.
VHmkp_ruleList impliedElementRules{nullptr, 0};

constexpr uint64_t passedOverEvents =
    1ull << VHkrn_evCommentDeclEnd | 1ull << VHkrn_evInternalEntityEnd |
    1ull << VHkrn_evRecordEndDropped | 1ull << VHkrn_evCommentDeclStart |
    1ull << VHkrn_evEntityReferenceStart | 1ull << VHkrn_evMarkedSectionStart |
    1ull << VHkrn_evTagComplete | 1ull << VHkrn_evTagStart | 1ull << VHkrn_evShortRefMapChanged;

int32_t leave(VHmkp_parseRequest* r, int32_t result) {
    VHvm_frameStack* caller = r->dispatch.callerStack;
    r->dispatch.running = 0;
    VHvm_PopFrame();
    VHvm_currentFrameStack = caller != nullptr ? caller : rulesStack();
    return result;
}

// A prolog with markup errors: the rules of such a prolog run, and the
// parse ends after them.
bool endsForPrologErrors(VHmkp_dispatchState& d) {
    if (d.markupErrors == 0) return false;
    d.afterList = afterEndParse;
    runList(sListRan, VHmkp_rkPrologInError);
    return true;
}

// The events a parse meets seldom or once: messages, the prolog,
// processing instructions, constructs, entities. They are handled out of
// the event loop, which keeps the frequent ones close together.
[[gnu::noinline]] void otherEvent(VHmkp_parseRequest* r, uint32_t event) {
    VHmkp_dispatchState& d = r->dispatch;
    switch (event) {
    case VHkrn_evError:
    case VHkrn_evWarning:
        leaveLane();
        if (failedReferenceExceedsBudget(r)) {
            reportEntityExpansion(r);
            if (closeStretch(sEndParse)) setState(sEndParse);
            break;
        }
        if (VHmkp_ReportParserMessage(r, VHmkp_ParserMessageSeverity(r, event))) runErrorRules();
        break;
    case VHkrn_evNeedMemory: VHmkp_AddParserMemory(r->context); break;
    case VHkrn_evNoDtd:
        if (endsForPrologErrors(d)) break;
        setState(sEndParse);
        break;
    case VHkrn_evDeclaredSyntax:
    case VHkrn_evNoSgmlDeclaration:
        // The syntax in force now is the one whose references
        // above 255 the parse asked to have as UTF-8, whether an
        // SGML declaration made it or not.
        if (r->utf8) VHkrn_SetUtf8CharacterOutput(r->context, 1);
        if (d.phase == phaseDeclaration) {
            if (endsForPrologErrors(d)) break;
            settleSyntax(r);
            d.afterList = afterNext;
            runList(sListRan, VHmkp_rkSgmlDeclarationEnd);
        }
        break;
    case VHkrn_evDoctypeName:
        if (endsForPrologErrors(d)) break;
        d.afterList = afterNext;
        runList(sListRan, VHmkp_rkDtdStart);
        break;
    case VHkrn_evDtdComplete: {
        if (endsForPrologErrors(d)) break;
        VHmkp_SetNameFolding(VHmkp_SyntaxFoldsGeneralNames(r), VHmkp_SyntaxFoldsEntityNames(r));
        VHmkp_BindDtdElementTypes(r->elements, VHmkp_ParserDtd(r));
        d.afterList = afterNext;
        runList(sListRan, VHmkp_rkDtdEnd);
        break;
    }
    case VHkrn_evInstanceStart:
        if (endsForPrologErrors(d)) break;
        r->dtdComplete = 1;
        enableConstructs(d, false, true);
        if (!r->readsDeclarations) VHmkp_SetNameFolding(0, 0);
        d.phase = phaseInstance;
        d.afterList = r->keepsDtd ? afterEndParse : afterNext;
        runList(sListRan, VHmkp_rkPrologEnd);
        break;
    case VHkrn_evDocumentEnd:
        if (d.phase == phaseDeclaration || d.phase == phaseProlog) {
            if (endsForPrologErrors(d)) break;
            setState(sEndParse);
            break;
        }
        if (closeStretch(sEndParse)) setState(sEndParse);
        break;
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
        VHmkp_ruleList list = VHmkp_RulesOfKind(start ? VHmkp_rkIncludeStart : VHmkp_rkIncludeEnd);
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
            VHmkp_AppendEntityText(e->text, &text);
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
        if (!selectTextEntityRules(r)) {
            // No rule of the program: the default code.
            d.entitiesBelow = r->entities;
            d.selection.selected = nullptr;
            setState(sTextEntityImpliedSelected);
        }
        break;
    case VHkrn_evSgmlDeclarationStart:
        if (d.phase != phaseDeclaration) internalError(__LINE__);
        break;
    case VHkrn_evNone: internalError(__LINE__);
    default:
        if (event > 63) internalError(__LINE__);
        break;  // other markup reaches no rule
    }
}

// The states the event loop reaches seldom: the start, processing
// instructions, entities, constructs, lists of rules and the end. Returns
// the dispatcher's result where the parse ends, kGoOn where it goes on.
constexpr int32_t kGoOn = -1;

[[gnu::noinline]] int32_t otherState(VHmkp_parseRequest* r) {
    VHmkp_dispatchState& d = r->dispatch;
    switch (VHvm_TopFrame().state) {
    case sStart: {
        VHvm_TopFrame().returnState = sRecover;
        d.rulesMark = rulesStack()->top;
        d.running = 1;
        dataContentRules = VHmkp_RulesOfKind(VHmkp_rkDataContent);
        impliedElementRules = VHmkp_RulesOfKind(VHmkp_rkElementImplied);
        d.dataRulesExist = dataContentRules.count != 0;
        d.dataRuleSuspended = d.firstContent = d.contentScanOpen = 0;
        d.dataInPlace = VHmkp_ruleInPlace{};
        d.markupErrors = 0;
        d.entityOpenings = d.replacementBytes = 0;
        d.textCapture = nullptr;
        d.textCaptureSet = nullptr;
        d.sgmlOwnStream = nullptr;
        d.defaultTextCode = 0;
        for (int32_t& e : d.constructEnabled) e = 0;
        unclaimed.open = false;
        forgetInPlaceBodies();
        dataContentSelectsAtOnce = selectsAtOnce(dataContentRules.rules, dataContentRules.count);
        learnDataContentBody(dataContentSelectsAtOnce, dataContentRules.rules);
        learnLiteralTranslations();
        programTranslates = VHmkp_ContentHasRules();
        setState(sBegin);
        break;
    }
    case sBegin: {
        if (r->parserUndecided) decideParser(r);
        // Every parse the compiler starts has its parser by now.
        if (r->context == nullptr) internalError(__LINE__);
        r->context->passedOver = passedOverEvents | VHmkp_PassedOverAttributeEvents();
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
        static thread_local std::string text;
        text.clear();
        VHmkp_AppendEntityText(d.dataEntity->text, &text);
        if (!text.empty()) VHio_AppendInputText(text.data(), text.size(), 1, VHio_currentScan);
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
        const VHmkp_ruleNameEntry* entry = VHmkp_FoldsEntityNames()
                                               ? VHmkp_FindEntityRulesFolded(1, name, e->nameLength)
                                               : VHmkp_FindEntityRulesExact(1, name, e->nameLength);
        VHmkp_PushEntityCell(e);
        VHmkp_ruleList list = entry != nullptr ? VHmkp_RulesOfEntry(entry)
                                               : VHmkp_RulesOfKind(VHmkp_rkExternalEntityImplied);
        if (list.count == 0) {
            d.selection.selected = nullptr;
            setState(sEntityImpliedSelected);
            break;
        }
        select(entry != nullptr ? sEntitySelected : sEntityImpliedSelected, list.rules, list.count,
               "EXTERNAL-ENTITY");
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
            const std::string detail = VHmkp_FormatEntityLine(e);
            if (VHvm_ReportRunMessage(1, VHerr_unknownDataEntity, detail.c_str(), "") == 0)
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
    case sTextEntityImpliedSelected: {
        VHvm_slot* at = d.selection.selected;
        if (at == nullptr) {
            // No rule gives the text: the entity is found by its
            // identifiers.
            dropEntityCells(r);
            const VHkrn_inputEntity* pin = r->context->input;
            if (pin->kind == VHkrn_refCoreSyntaxText) {
                setState(sNext);
                openCoreSyntaxText(r);
                break;
            }
            // The generated default code of the entity's kind finds its
            // text, as a rule of the program would give it.
            VHmkp_ruleList defaults = defaultTextEntityRules(pin);
            if (defaults.count == 0) {
                leaveLane();
                raiseUnresolvedTextEntity(pin);
            }
            d.entitiesBelow = r->entities;
            VHmkp_PushEntityCell(pin->entity);
            d.defaultTextCode = 1;
            d.namedFilesBefore = VHio_NamedFileCount();
            VHmkp_ForgetDefaultCodeFile();
            beginTextCapture(d);
            VHio_TopRuleContext() = VHio_ruleContext{VHio_ruleNothingRequired, 0, 0};
            VHvm_slot* code = defaults.rules[0];
            callRules(sTextEntityRan, VHmkp_RunRuleBody,
                      [&](VHvm_frame& f) { f.codePosition = code; });
            break;
        }
        d.defaultTextCode = 0;
        beginTextCapture(d);
        VHio_TopRuleContext() = VHio_ruleContext{VHio_ruleNothingRequired, 0, 0};
        callRules(sTextEntityRan, VHmkp_RunRuleBody, [&](VHvm_frame& f) { f.codePosition = at; });
        break;
    }
    case sTextEntityRan: {
        VHio_CheckContentProcessed();
        VHio_inputSource* source = endTextCapture(d);
        // The rule's own end takes its entity off; one that left
        // without it leaves the cell to take here.
        dropEntityCells(r);
        // The default code read the entity's file, or its handlers
        // found the file the parser is to read: the parser's input
        // keeps the file's name.
        std::string path;
        if (d.defaultTextCode) {
            d.defaultTextCode = 0;
            if (VHmkp_TakeDefaultCodeFile(&path)) {
                VHio_ReleaseInputSource(&source);
                auto* list = new VHio_fileList;
                list->entries.push_back(VHio_fileEntry{path, VHsys_kindFile});
                source = VHio_NewFileListInputSource(list);
            } else if (VHio_NamedFileCount() != d.namedFilesBefore) {
                path = VHio_LastNamedFile();
            }
        }
        VHmkp_nestedInput* in = feedTextEntity(r, source);
        if (!path.empty()) {
            in->nameCopy = static_cast<char*>(VHmpa_Allocate(path.size() + 1));
            std::memcpy(in->nameCopy, path.c_str(), path.size() + 1);
        }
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
            VHmkp_ruleList list = VHmkp_RulesOfKind(d.construct == 1 ? VHmkp_rkIncludeStartImplied
                                                                     : VHmkp_rkIncludeEndImplied);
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
            d.defaultTextCode = 0;
            VHmkp_ForgetDefaultCodeFile();
            VHio_inputSource* text = endTextCapture(d);
            VHio_ReleaseInputSource(&text);
            dropEntityCells(r);
        }
        finishParseFrames(r);
        return leave(r, VHvm_evLeave);
    }
    default: internalError(__LINE__);
    }
    return kGoOn;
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
        case sNext: {
        nextEvent:
            uint32_t event = r->parser.NextEvent(r->context);
            switch (event) {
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
                    goto elementSelected;
                }
                if (select<true>(sElementSelected, b->rules, b->count, "ELEMENT") == VHvm_evBodyEnd)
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
                if (closeStretch(sEndClosed) && endElementRule(sEndResumed)) goto endedInPlace;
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
                        if (select<true>(sDataSelected, dataContentRules.rules,
                                         dataContentRules.count, "DATA-CONTENT",
                                         dataContentSelectsAtOnce) == VHvm_evBodyEnd)
                            goto dataSelected;
                        break;
                    }
                }
                // Delivered data runs no rule: the dispatcher goes on reading.
                deliverPending(d);
                goto nextEvent;
            case VHkrn_evNeedInputInConstruct:
            case VHkrn_evNeedInput:
                // The input may come from the program's own code.
                leaveLane();
                VHmkp_SupplyInput(r);
                break;
            default: otherEvent(r, event); break;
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
                                     &VHmkp_currentElements->innermost->inPlace,
                                     knownInPlaceBody(d.selection.selected)))
                    goto elementRan;
                runWithContent(sElementRan, VHio_ruleElement);
                break;
            }
            VHmkp_elementTypeBinding* b = VHmkp_currentElements->innermost->binding;
            const VHmkp_ruleList& implied = impliedElementRules;
            if (b->rules == implied.rules || implied.count == 0) raiseNoRules(b->type);
            if (select<true>(sImpliedSelected, implied.rules, implied.count, "ELEMENT #IMPLIED") ==
                VHvm_evBodyEnd)
                goto impliedSelected;
            break;
        }
        case sImpliedSelected:
        impliedSelected:
            if (d.selection.selected == nullptr) raiseNoRules(innermostType());
            if (startRuleInPlace(sElementRan, VHio_ruleElement,
                                 &VHmkp_currentElements->innermost->inPlace,
                                 knownInPlaceBody(d.selection.selected)))
                goto elementRan;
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
            if (endElementRule(sEmptyResumed)) goto endedInPlace;
            break;
        case sEmptyResumed:
        case sEndResumed:
            VHio_CheckContentProcessed();
        // A rule that ended in place has processed its content.
        endedInPlace:
            if (popElement()) {
                setState(sNext);
                goto nextEvent;
            }
            break;

        // Element ends.
        case sEndClosed:
            if (endElementRule(sEndResumed)) goto endedInPlace;
            break;

        // Data.
        case sDataSelected:
        dataSelected:
            if (d.selection.selected != nullptr) {
                if (startRuleInPlace(sDataRuleRan, 4, &d.dataInPlace,
                                     selectedDataBody(d.selection.selected)))
                    goto dataRuleRan;
                runWithContent(sDataRuleRan, VHio_ruleDataContent);
                break;
            }
            setState(sDeliver);
            break;
        case sDataRuleRan:
        dataRuleRan:
            VHio_RaiseContentNotProcessed();
            d.dataRuleSuspended = 1;
            [[fallthrough]];
        case sDeliver:
            deliverPending(d);
            setState(sNext);
            goto nextEvent;

        // The end of a stretch of data.
        case sStretchScanned:
            endContentScan();
            if (d.dataRuleSuspended && !endDataRule(sStretchRuleResumed)) break;
            if (d.dataRuleSuspended) stretchRuleEnded(d);
            setState(d.closeReturn);
            break;
        case sStretchRuleResumed:
            VHio_CheckContentProcessed();
            stretchRuleEnded(d);
            setState(d.closeReturn);
            break;
        default: {
            int32_t result = otherState(r);
            if (result != kGoOn) return result;
            break;
        }
        }
    }
}

bool VHmkp_ContentHasRules() { return VHio_HasTranslateRules(); }
