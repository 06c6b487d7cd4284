// Recognizer states of the XML instance parser: before the root element,
// content, tags and attribute values, references, comments, processing
// instructions, CDATA sections, skipped declarations and the part after the
// root element. Each state sets its recognition mode, reads a token, acts,
// chooses the next state and sometimes sets an event; a state that reports a
// message leaves the rest of its recovery to a one-shot state.
#include <cstring>

#include "markup/kernel/document_start.h"
#include "markup/kernel/xml_context.h"

namespace {

using State = VHkrn_stateFunction;

template <uint32_t Mode>
inline uint32_t Read(VHkrn_parserFrame* ctx) {
    ctx->tokenMode = Mode;
    return VHkrn_XmlScan<Mode>(ctx);
}

// Inside a literal: the literal's mode with `Extra`.
template <uint32_t Extra>
inline uint32_t ReadLiteral(VHkrn_parserFrame* ctx) {
    return ctx->literalMode == VHkrn_xmLit ? Read<VHkrn_xmLit | Extra>(ctx)
                                           : Read<VHkrn_xmLita | Extra>(ctx);
}

// Fast paths: the tokens that the states nearly always meet, taken when the
// bytes at hand decide them as the scanner would; anything else, the end of
// the data, and the rest of a cut name waiting to be dropped go to the
// scanner.
inline bool MayTakeFast(const VHkrn_parserFrame* ctx) {
    return !(ctx->flagsB & VHkrn_flagB_SkipLongName);
}

// The end of a name that begins at p, or null when the data ends first.
inline const unsigned char* NameEnd(const unsigned char* p, const unsigned char* e) {
    const unsigned char* q = p + 1;
    // Four bytes a turn while they are all at hand.
    for (; e - q >= 4; q += 4) {
        if (!VHkrn_XmlIsNameChar(q[0])) return q;
        if (!VHkrn_XmlIsNameChar(q[1])) return q + 1;
        if (!VHkrn_XmlIsNameChar(q[2])) return q + 2;
        if (!VHkrn_XmlIsNameChar(q[3])) return q + 3;
    }
    while (q < e && VHkrn_XmlIsNameChar(*q)) ++q;
    return q < e ? q : nullptr;
}

// Under Mode (a tag, or a reference): a name, or a byte that is a token by
// itself (B as T, B2 as T2; 0 for none), or with Close a start tag's "/>",
// after white space that the tag states skip as a separator when SkipSpace.
template <uint32_t Mode, bool SkipSpace, unsigned char B, uint32_t T, unsigned char B2 = 0,
          uint32_t T2 = 0, bool Close = false>
inline uint32_t ReadExpected(VHkrn_parserFrame* ctx) {
    ctx->tokenMode = Mode;
    const unsigned char* q = ctx->input->scan;
    const unsigned char* e = ctx->input->dataEnd;
    if (MayTakeFast(ctx)) {
        if (SkipSpace)
            while (q < e && VHkrn_XmlIsSpace(*q)) ++q;
        if (q < e) {
            if (B != 0 && *q == B) return VHkrn_XmlTakeToken(ctx, q, q + 1, T);
            if (B2 != 0 && *q == B2) return VHkrn_XmlTakeToken(ctx, q, q + 1, T2);
            if (VHkrn_XmlIsNameStart(*q)) {
                if (const unsigned char* end = NameEnd(q, e))
                    return VHkrn_XmlTakeTokenWithin(ctx, q, end, VHkrn_tkName);
            } else if (Close && *q == '/' && e - q >= 2 && q[1] == '>') {
                return VHkrn_XmlTakeToken(ctx, q, q + 2, VHkrn_tkEmptyTagc);
            }
        }
    }
    return VHkrn_XmlScan<Mode>(ctx);
}

template <bool SkipSpace, unsigned char B, uint32_t T, unsigned char B2 = 0, uint32_t T2 = 0,
          bool Close = false>
inline uint32_t ReadInTag(VHkrn_parserFrame* ctx) {
    return ReadExpected<VHkrn_xmTag, SkipSpace, B, T, B2, T2, Close>(ctx);
}

// In a reference: its name, or the REFC after it.
inline uint32_t ReadInReference(VHkrn_parserFrame* ctx) {
    return ReadExpected<VHkrn_xmReference, false, ';', VHkrn_tkRefc>(ctx);
}

// In an attribute value: its closing quote.
inline uint32_t ReadInValue(VHkrn_parserFrame* ctx) {
    const unsigned char* p = ctx->input->scan;
    bool lit = ctx->literalMode == VHkrn_xmLit;
    ctx->tokenMode = ctx->literalMode | VHkrn_xmRefs;
    if (p < ctx->input->dataEnd && *p == (lit ? '"' : '\'') && MayTakeFast(ctx))
        return VHkrn_XmlTakeToken(ctx, p, p + 1, lit ? VHkrn_tkLit : VHkrn_tkLita);
    return ReadLiteral<VHkrn_xmRefs>(ctx);
}

// Goes on in state `next` at once, as the event loop would with no event
// raised, so that a construct read in one go costs no trip through the loop.
inline void GoOn(VHkrn_parserFrame* ctx, State next) {
    ctx->state = ctx->running = next;
    next(ctx);
}

inline void Error(VHkrn_parserFrame* ctx, uint32_t message) { VHkrn_XmlRaiseError(ctx, message); }
inline void Event(VHkrn_parserFrame* ctx, uint32_t event) { ctx->event = event; }
// Whether the caller takes the event or passes over it: it may pass over the
// tag events (61, 62).
inline bool TakesEvent(const VHkrn_parserFrame* ctx, uint32_t event) {
    return ((ctx->passedOver >> event) & 1) == 0;
}
// An event that the caller may pass over: for one that does, the event loop
// goes on in the next state.
inline void OfferEvent(VHkrn_parserFrame* ctx, uint32_t event) {
    if (TakesEvent(ctx, event)) ctx->event = event;
}
// The same for the pieces and the end of the current attribute's value (8,
// 15), which the caller passes over for an attribute it does not note: by
// their codes for the attribute at hand, or for every attribute of its name
// (PassOverAttributeName).
inline bool TakesValueEvent(const VHkrn_parserFrame* ctx, uint32_t event) {
    const VHkrn_xmlAttributeName* a = VHkrn_XmlCtx(ctx)->attribute;
    return TakesEvent(ctx, event) && !(a != nullptr && (a->flags & VHkrn_xmlAttributePassedOver));
}
inline void OfferValueEvent(VHkrn_parserFrame* ctx, uint32_t event) {
    if (TakesValueEvent(ctx, event)) ctx->event = event;
}
inline void Accept(VHkrn_parserFrame* ctx) {
    ctx->input->tokenStart = ctx->input->scan;
    ctx->lastToken = 0;
}

void Push(VHkrn_parserFrame* ctx, State s) {
    if (ctx->returnTop - ctx->returnBase >= static_cast<ptrdiff_t>(VHkrn_returnStackSize)) {
        VHkrn_XmlRaiseInternalError(ctx);
        return;
    }
    *ctx->returnTop++ = s;
}

State Pop(VHkrn_parserFrame* ctx) {
    if (ctx->returnTop == ctx->returnBase) return VHkrn_XmlDocumentState;
    return *--ctx->returnTop;
}

// One-shot states -------------------------------------------------------------

void EndWithInternalErrorState(VHkrn_parserFrame* ctx) {
    Accept(ctx);
    Event(ctx, VHkrn_evDocumentEnd);
}

// Raises the pending event, then resumes the saved state.
void PendingEventState(VHkrn_parserFrame* ctx) {
    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    ctx->state = ctx->saved;
    ctx->saved = nullptr;
    if (x->pendingEvent == VHkrn_evAttributeComplete) return OfferValueEvent(ctx, x->pendingEvent);
    Event(ctx, x->pendingEvent);
}

void ThenEvent(VHkrn_parserFrame* ctx, uint32_t event, State next) {
    VHkrn_XmlCtx(ctx)->pendingEvent = event;
    ctx->saved = next;
    ctx->state = PendingEventState;
}

void VHkrn_XmlContentState(VHkrn_parserFrame* ctx);
void VHkrn_XmlEpilogState(VHkrn_parserFrame* ctx);
void VHkrn_XmlStartTagState(VHkrn_parserFrame* ctx);
void EndTagNameState(VHkrn_parserFrame* ctx);
void EndTagCloseState(VHkrn_parserFrame* ctx);
void VHkrn_XmlAttributeValueState(VHkrn_parserFrame* ctx);
void VHkrn_XmlCdataSectionState(VHkrn_parserFrame* ctx);

State AfterTag(VHkrn_parserFrame* ctx) {
    return VHkrn_XmlCtx(ctx)->depth != 0 ? VHkrn_XmlContentState : VHkrn_XmlEpilogState;
}

// Event 61 (the tag is complete), then content or, with no element open, the
// part after the root element.
void TagCompleteState(VHkrn_parserFrame* ctx) {
    ctx->state = AfterTag(ctx);
    OfferEvent(ctx, VHkrn_evTagComplete);
}

// Event 61 after a start tag's '>', for a caller that takes tag events: its
// element is open.
void StartTagDoneState(VHkrn_parserFrame* ctx) {
    ctx->state = VHkrn_XmlContentState;
    Event(ctx, VHkrn_evTagComplete);
}

// The '>' of a start tag, seen at the scan position right after its name or
// the closing quote of its last value, taken as the start-tag state would.
void StartTagCloseState(VHkrn_parserFrame* ctx) {
    const unsigned char* p = ctx->input->scan;
    ctx->tokenMode = VHkrn_xmTag;
    VHkrn_XmlTakeToken(ctx, p, p + 1, VHkrn_tkTagc);
    ctx->state = TakesEvent(ctx, VHkrn_evTagComplete) ? StartTagDoneState : VHkrn_XmlContentState;
    Event(ctx, VHkrn_evStartTagComplete);
}

// The state after a start tag's name or value: the close when the '>' is
// seen at once.
State AfterTagPart(const VHkrn_parserFrame* ctx) {
    const unsigned char* p = ctx->input->scan;
    return p < ctx->input->dataEnd && *p == '>' ? StartTagCloseState : VHkrn_XmlStartTagState;
}

void CloseThenTagCompleteState(VHkrn_parserFrame* ctx) {
    VHkrn_XmlCloseElement(VHkrn_XmlCtx(ctx));
    TagCompleteState(ctx);
}

void VHkrn_XmlCloseElementState(VHkrn_parserFrame* ctx) {
    VHkrn_XmlCloseElement(VHkrn_XmlCtx(ctx));
    State next = ctx->saved;
    ctx->saved = nullptr;
    GoOn(ctx, next);
}

// Event 31 for the element on top of the stack, then it is closed.
void VHkrn_XmlElementEndedState(VHkrn_parserFrame* ctx) {
    ctx->state = VHkrn_XmlCloseElementState;
    Event(ctx, VHkrn_evElementEnd);
}

// Closes the current element with message VHkrn_msgXmlEndTagOmitted, then event 31; `after` runs
// once it is closed.
void CloseOmitted(VHkrn_parserFrame* ctx, State after) {
    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    x->top->flags |= VHkrn_xmlEndTagOmitted;
    Error(ctx, VHkrn_msgXmlEndTagOmitted);
    ctx->saved = after;
    ctx->state = VHkrn_XmlElementEndedState;
}

void VHkrn_XmlEndOfDocument(VHkrn_parserFrame* ctx) {
    Accept(ctx);
    Event(ctx, VHkrn_evDocumentEnd);
}

void VHkrn_XmlCloseAtDocumentEnd(VHkrn_parserFrame* ctx) {
    if (VHkrn_XmlCtx(ctx)->depth == 0) {
        ctx->state = VHkrn_XmlEndOfDocument;
        return;
    }
    CloseOmitted(ctx, VHkrn_XmlCloseAtDocumentEnd);
}

// Outside the root element ---------------------------------------------------

void OuterDeclarationState(VHkrn_parserFrame* ctx);
void VHkrn_XmlSkipDeclarationState(VHkrn_parserFrame* ctx);
void VHkrn_XmlCommentState(VHkrn_parserFrame* ctx);
void VHkrn_XmlPiState(VHkrn_parserFrame* ctx);
void StartTagNameState(VHkrn_parserFrame* ctx);

bool IsStrayText(uint32_t t) {
    return t == VHkrn_tkData || t == VHkrn_tkInvalid || t == VHkrn_tkCro || t == VHkrn_tkEro ||
           t == VHkrn_tkEtago || t == VHkrn_tkMsc;
}

void LeadingTextState(VHkrn_parserFrame* ctx) {
    uint32_t t = Read<VHkrn_xmContent>(ctx);
    if (t == VHkrn_tkMoreInput) return Event(ctx, VHkrn_evNeedInput);
    if (IsStrayText(t)) return Event(ctx, VHkrn_evIgnoredText);
    VHkrn_XmlScanBack(ctx);
    ctx->state = VHkrn_XmlDocumentState;
    Event(ctx, VHkrn_evIgnoredTextEnd);
}

void TrailingTextState(VHkrn_parserFrame* ctx) {
    uint32_t t = Read<VHkrn_xmContent>(ctx);
    if (t == VHkrn_tkMoreInput) return Event(ctx, VHkrn_evNeedInput);
    if (IsStrayText(t) || t == VHkrn_tkStago) return Event(ctx, VHkrn_evIgnoredText);
    VHkrn_XmlScanBack(ctx);
    ctx->state = VHkrn_XmlEpilogState;
    Event(ctx, VHkrn_evIgnoredTextEnd);
}

}  // namespace

void VHkrn_XmlRaiseInternalError(VHkrn_parserFrame* ctx) {
    Error(ctx, VHkrn_msgInternalError);
    ctx->saved = ctx->state;
    ctx->state = EndWithInternalErrorState;
}

// The start of the document: a UTF-8 byte-order mark is no part of its text
// and is passed over; then the prolog.
void VHkrn_XmlDocumentStartState(VHkrn_parserFrame* ctx) {
    VHkrn_inputEntity* in = ctx->input;
    unsigned char* p = in->scan;
    switch (VHkrn_ReadDocumentStart(p, in->dataEnd, (in->flags & VHkrn_inLastBuffer) != 0)) {
    case VHkrn_skipMark:
        in->tokenStart = in->scan = p + 3;
        if (in->lookAhead < in->scan) in->lookAhead = in->scan;
        break;
    case VHkrn_waitForMark:
        // The start is read again with the bytes that follow.
        in->tokenStart = p;
        in->lookAhead = in->dataEnd;
        in->flags |= VHkrn_inAtEnd;
        ctx->lastToken = VHkrn_tkMoreInput;
        return Event(ctx, VHkrn_evNeedInput);
    case VHkrn_noMark:
    case VHkrn_keepMark: break;
    }
    GoOn(ctx, VHkrn_XmlDocumentState);
}

void VHkrn_XmlDocumentState(VHkrn_parserFrame* ctx) {
    if (!VHkrn_XmlEnsureTextBuffer(ctx) || !VHkrn_XmlEnsureElementTable(ctx)) return;
    for (;;) {
        uint32_t t = Read<VHkrn_xmOutside>(ctx);
        switch (t) {
        case VHkrn_tkMoreInput: return Event(ctx, VHkrn_evNeedInput);
        case VHkrn_tkSeparator: continue;
        case VHkrn_tkEnd:
            ctx->state = VHkrn_XmlEndOfDocument;
            return Error(ctx, VHkrn_msgXmlDocumentEndsInMarkup);
        case VHkrn_tkMdo:
            Push(ctx, VHkrn_XmlDocumentState);
            ctx->state = OuterDeclarationState;
            return;
        case VHkrn_tkPio:
            Push(ctx, VHkrn_XmlDocumentState);
            ctx->state = VHkrn_XmlPiState;
            return Event(ctx, VHkrn_evPiStart);
        case VHkrn_tkStago:
            ctx->state = StartTagNameState;
            return OfferEvent(ctx, VHkrn_evTagStart);
        default:
            if (IsStrayText(t)) {
                VHkrn_XmlScanBack(ctx);
                ctx->state = LeadingTextState;
                return Event(ctx, VHkrn_evIgnoredTextStart);
            }
            return VHkrn_XmlRaiseInternalError(ctx);
        }
    }
}

namespace {

void VHkrn_XmlEpilogState(VHkrn_parserFrame* ctx) {
    for (;;) {
        uint32_t t = Read<VHkrn_xmOutside>(ctx);
        switch (t) {
        case VHkrn_tkMoreInput: return Event(ctx, VHkrn_evNeedInput);
        case VHkrn_tkSeparator: continue;
        case VHkrn_tkEnd: ctx->state = VHkrn_XmlEndOfDocument; return;
        case VHkrn_tkMdo:
            Push(ctx, VHkrn_XmlEpilogState);
            ctx->state = OuterDeclarationState;
            return;
        case VHkrn_tkPio:
            Push(ctx, VHkrn_XmlEpilogState);
            ctx->state = VHkrn_XmlPiState;
            return Event(ctx, VHkrn_evPiStart);
        default:
            if (IsStrayText(t) || t == VHkrn_tkStago) {
                VHkrn_XmlScanBack(ctx);
                ctx->state = TrailingTextState;
                return Event(ctx, VHkrn_evIgnoredTextStart);
            }
            return VHkrn_XmlRaiseInternalError(ctx);
        }
    }
}

void OuterDeclarationState(VHkrn_parserFrame* ctx) {
    uint32_t t = Read<VHkrn_xmDeclaration>(ctx);
    if (t == VHkrn_tkCom) {
        ctx->state = VHkrn_XmlCommentState;
        return Event(ctx, VHkrn_evCommentStart);
    }
    if (t == VHkrn_tkDso) {
        ctx->state = VHkrn_XmlSkipDeclarationState;
        return Error(ctx, VHkrn_msgMarkedSectionNotAllowed);
    }
    VHkrn_XmlScanBack(ctx);
    ctx->state = VHkrn_XmlSkipDeclarationState;
}

void LiteralSkipState(VHkrn_parserFrame* ctx) {
    for (;;) {
        uint32_t t = ReadLiteral<VHkrn_xmSkipLiteral>(ctx);
        if (t == VHkrn_tkMoreInput) return Event(ctx, VHkrn_evNeedInputInConstruct);
        if (t == VHkrn_tkData || t == VHkrn_tkInvalid) continue;
        if (t != VHkrn_tkLit && t != VHkrn_tkLita) VHkrn_XmlScanBack(ctx);
        ctx->state = VHkrn_XmlSkipDeclarationState;
        return;
    }
}

void VHkrn_XmlSkipDeclarationState(VHkrn_parserFrame* ctx) {
    for (;;) {
        uint32_t t = Read<VHkrn_xmDeclaration>(ctx);
        switch (t) {
        case VHkrn_tkMoreInput: return Event(ctx, VHkrn_evNeedInputInConstruct);
        case VHkrn_tkEnd:
        case VHkrn_tkDso:
        case VHkrn_tkMdc: ctx->state = Pop(ctx); return;
        case VHkrn_tkLit:
        case VHkrn_tkLita:
            ctx->literalMode = t == VHkrn_tkLit ? VHkrn_xmLit : VHkrn_xmLita;
            ctx->state = LiteralSkipState;
            return;
        default: continue;
        }
    }
}

// Processing instructions and comments -----------------------------------------

void VHkrn_XmlPiState(VHkrn_parserFrame* ctx) {
    uint32_t t = Read<VHkrn_xmPi>(ctx);
    switch (t) {
    case VHkrn_tkMoreInput: return Event(ctx, VHkrn_evNeedInputInConstruct);
    case VHkrn_tkData: return Event(ctx, VHkrn_evPiText);
    case VHkrn_tkInvalid: return Error(ctx, VHkrn_msgXmlCharacterNotAllowed);
    case VHkrn_tkEnd:
        ThenEvent(ctx, VHkrn_evPiEnd, Pop(ctx));
        return Error(ctx, VHkrn_msgEntityEndsInProcessingInstruction);
    case VHkrn_tkPic: ctx->state = Pop(ctx); return Event(ctx, VHkrn_evPiEnd);
    default: return VHkrn_XmlRaiseInternalError(ctx);
    }
}

void CommentCloseState(VHkrn_parserFrame* ctx) {
    uint32_t t = Read<VHkrn_xmDeclaration>(ctx);
    ctx->state = Pop(ctx);
    if (t == VHkrn_tkMdc) return;
    VHkrn_XmlScanBack(ctx);
    Error(ctx, VHkrn_msgDeclarationEndedEarly);
}

void VHkrn_XmlCommentState(VHkrn_parserFrame* ctx) {
    uint32_t t = Read<VHkrn_xmComment>(ctx);
    switch (t) {
    case VHkrn_tkMoreInput: return Event(ctx, VHkrn_evNeedInputInConstruct);
    case VHkrn_tkData: return Event(ctx, VHkrn_evCommentText);
    case VHkrn_tkInvalid: return Error(ctx, VHkrn_msgXmlCharacterNotAllowed);
    case VHkrn_tkEnd:
        ThenEvent(ctx, VHkrn_evCommentEnd, Pop(ctx));
        return Error(ctx, VHkrn_msgEntityEndsInComment);
    case VHkrn_tkCom: ctx->state = CommentCloseState; return Event(ctx, VHkrn_evCommentEnd);
    case VHkrn_tkComInComment:
        // XML forbids "--" inside a comment; the hyphens stay comment text.
        ThenEvent(ctx, VHkrn_evCommentText, VHkrn_XmlCommentState);
        return Error(ctx, VHkrn_msgDeclarationEndedEarly);
    default: return VHkrn_XmlRaiseInternalError(ctx);
    }
}

// Content ------------------------------------------------------------------------

void InnerDeclarationState(VHkrn_parserFrame* ctx);
void CharacterReferenceState(VHkrn_parserFrame* ctx);
void EntityReferenceState(VHkrn_parserFrame* ctx);

// Reads the MDC after a marked-section end and returns to content.
void MarkedSectionCloseState(VHkrn_parserFrame* ctx) {
    uint32_t t = Read<VHkrn_xmDeclaration>(ctx);
    if (t == VHkrn_tkMoreInput) return Event(ctx, VHkrn_evNeedInputInConstruct);
    if (t != VHkrn_tkMdc) VHkrn_XmlScanBack(ctx);
    ctx->state = VHkrn_XmlContentState;
}

void OpenedStartTag(VHkrn_parserFrame* ctx) {
    if (!TakesEvent(ctx, VHkrn_evTagStart)) return GoOn(ctx, StartTagNameState);
    ctx->state = StartTagNameState;
    Event(ctx, VHkrn_evTagStart);
}
void OpenedEndTag(VHkrn_parserFrame* ctx) {
    if (!TakesEvent(ctx, VHkrn_evTagStart)) return GoOn(ctx, EndTagNameState);
    ctx->state = EndTagNameState;
    Event(ctx, VHkrn_evTagStart);
}

// Content in general: the token t that the scanner read.
void ContentToken(VHkrn_parserFrame* ctx, uint32_t t) {
    switch (t) {
    case VHkrn_tkMoreInput: return Event(ctx, VHkrn_evNeedInput);
    case VHkrn_tkStago: return OpenedStartTag(ctx);
    case VHkrn_tkEtago: return OpenedEndTag(ctx);
    case VHkrn_tkEro: return GoOn(ctx, EntityReferenceState);
    case VHkrn_tkCro: return GoOn(ctx, CharacterReferenceState);
    case VHkrn_tkInvalid: return Error(ctx, VHkrn_msgXmlCharacterNotAllowed);
    case VHkrn_tkEnd: ctx->state = VHkrn_XmlCloseAtDocumentEnd; return;
    case VHkrn_tkMdo: ctx->state = InnerDeclarationState; return;
    case VHkrn_tkMsc:
        ctx->state = MarkedSectionCloseState;
        return Error(ctx, VHkrn_msgMarkedSectionEndNotStarted);
    case VHkrn_tkPio:
        Push(ctx, VHkrn_XmlContentState);
        ctx->state = VHkrn_XmlPiState;
        return Event(ctx, VHkrn_evPiStart);
    default: return VHkrn_XmlRaiseInternalError(ctx);
    }
}

// Content in general: the token the scanner reads.
[[gnu::noinline]] void ContentSlowly(VHkrn_parserFrame* ctx) {
    uint32_t t = VHkrn_XmlScan<VHkrn_xmContent>(ctx);
    if (t == VHkrn_tkData) [[likely]]
        return Event(ctx, VHkrn_evData);
    ContentToken(ctx, t);
}

// The same with bytes at hand and no rest of a cut name to drop.
[[gnu::noinline]] void ContentWithin(VHkrn_parserFrame* ctx) {
    uint32_t t = VHkrn_XmlScanWithin<VHkrn_xmContent>(ctx);
    if (t == VHkrn_tkData) [[likely]]
        return Event(ctx, VHkrn_evData);
    ContentToken(ctx, t);
}

// In content the usual tokens are a start-tag or end-tag open and an entity
// reference open, taken at once when the bytes at hand decide them as the
// scanner would; data and everything else go to the scanner.
void VHkrn_XmlContentState(VHkrn_parserFrame* ctx) {
    ctx->tokenMode = VHkrn_xmContent;
    const unsigned char* p = ctx->input->scan;
    if (ctx->input->dataEnd - p >= 3 && MayTakeFast(ctx)) {
        if (*p == '<') {
            if (VHkrn_XmlIsNameStart(p[1])) {
                VHkrn_XmlTakeTokenWithin(ctx, p, p + 1, VHkrn_tkStago);
                return OpenedStartTag(ctx);
            }
            if (p[1] == '/' && VHkrn_XmlIsNameStart(p[2])) {
                VHkrn_XmlTakeTokenWithin(ctx, p, p + 2, VHkrn_tkEtago);
                return OpenedEndTag(ctx);
            }
        } else if (*p == '&' && VHkrn_XmlIsNameStart(p[1])) {
            VHkrn_XmlTakeTokenWithin(ctx, p, p + 1, VHkrn_tkEro);
            return GoOn(ctx, EntityReferenceState);
        }
        return ContentWithin(ctx);
    }
    ContentSlowly(ctx);
}

// References: the same states serve content (event 14) and attribute values
// (event 8); the reference-close state returns to the state that began it.
template <State Back, uint32_t CharEvent>
void ReferenceCloseState(VHkrn_parserFrame* ctx) {
    uint32_t t = ReadInReference(ctx);
    if (t == VHkrn_tkMoreInput) return Event(ctx, VHkrn_evNeedInputInConstruct);
    ctx->state = Back;
    if (t == VHkrn_tkRefc) return;
    VHkrn_XmlScanBack(ctx);
    Error(ctx, VHkrn_msgXmlReferenceUnclosed);
}

// A referenced character: event 14 in content, a piece of the value (event
// 8) in an attribute value.
template <uint32_t CharEvent>
inline void CharacterEvent(VHkrn_parserFrame* ctx) {
    if constexpr (CharEvent == VHkrn_evAttributeValueCdata)
        OfferValueEvent(ctx, CharEvent);
    else
        Event(ctx, CharEvent);
}

template <State Back, uint32_t CharEvent>
void DeliverReference(VHkrn_parserFrame* ctx, int found) {
    ctx->state = ReferenceCloseState<Back, CharEvent>;
    if (!found) return Error(ctx, ctx->charRefMessage);
    VHkrn_XmlSetUtf8Char(ctx, ctx->charNumber);
    CharacterEvent<CharEvent>(ctx);
}

// The character of the predefined entity whose name and REFC are at p, with
// the name's length in *n; 0 for any other text.
inline uint32_t PredefinedAt(const unsigned char* p, const unsigned char* e, size_t* n) {
    if (e - p < 5) return 0;
    auto is = [p](const char* text) { return std::memcmp(p, text, 4) == 0; };
    if (p[2] == ';' && p[1] == 't' && (p[0] == 'l' || p[0] == 'g')) {
        *n = 2;
        return p[0] == 'l' ? '<' : '>';
    }
    if (is("amp;")) {
        *n = 3;
        return '&';
    }
    if (p[4] == ';' && (is("quot") || is("apos"))) {
        *n = 4;
        return p[0] == 'q' ? '"' : '\'';
    }
    return 0;
}

// The REFC of a predefined entity read in one step by EntityNameState.
template <State Back>
void ReferenceClosedState(VHkrn_parserFrame* ctx) {
    const unsigned char* p = ctx->input->scan;
    ctx->tokenMode = VHkrn_xmReference;
    VHkrn_XmlTakeToken(ctx, p, p + 1, VHkrn_tkRefc);
    GoOn(ctx, Back);
}

template <State Back, uint32_t CharEvent>
void EntityNameState(VHkrn_parserFrame* ctx) {
    // The usual reference names a predefined entity and has its REFC at hand.
    const unsigned char* p = ctx->input->scan;
    size_t n;
    if (uint32_t c = MayTakeFast(ctx) ? PredefinedAt(p, ctx->input->dataEnd, &n) : 0) {
        ctx->tokenMode = VHkrn_xmReference;
        VHkrn_XmlTakeTokenWithin(ctx, p, p + n, VHkrn_tkName);
        VHkrn_XmlReferToCharacter(ctx, c);
        VHkrn_XmlSetUtf8Char(ctx, c);
        ctx->state = ReferenceClosedState<Back>;
        return CharacterEvent<CharEvent>(ctx);
    }
    uint32_t t = ReadInReference(ctx);
    if (t == VHkrn_tkMoreInput) return Event(ctx, VHkrn_evNeedInputInConstruct);
    if (t != VHkrn_tkName) return VHkrn_XmlRaiseInternalError(ctx);
    DeliverReference<Back, CharEvent>(ctx, VHkrn_XmlPredefinedEntity(ctx));
}

template <State Back, uint32_t CharEvent>
void CharacterNumberState(VHkrn_parserFrame* ctx) {
    uint32_t t = Read<VHkrn_xmReference>(ctx);
    if (t == VHkrn_tkMoreInput) return Event(ctx, VHkrn_evNeedInputInConstruct);
    // A name token: a number that filled the whole input buffer, cut there.
    if (t != VHkrn_tkName && t != VHkrn_tkNumber && t != VHkrn_tkNumberName &&
        t != VHkrn_tkNameToken)
        return VHkrn_XmlRaiseInternalError(ctx);
    DeliverReference<Back, CharEvent>(ctx, VHkrn_XmlNumericCharacterReference(ctx));
}

[[gnu::noinline]] void EntityReferenceState(VHkrn_parserFrame* ctx) {
    EntityNameState<VHkrn_XmlContentState, VHkrn_evCharacterUtf8>(ctx);
}
[[gnu::noinline]] void CharacterReferenceState(VHkrn_parserFrame* ctx) {
    CharacterNumberState<VHkrn_XmlContentState, VHkrn_evCharacterUtf8>(ctx);
}

// Marked sections in content: only CDATA sections are allowed.
void KeywordRecoveryState(VHkrn_parserFrame* ctx);
void CdataOpenState(VHkrn_parserFrame* ctx);

bool IsKeywordOrName(uint32_t t) {
    return t == VHkrn_tkName || t == VHkrn_tkKwIgnore || t == VHkrn_tkKwInclude ||
           t == VHkrn_tkKwRcdata || t == VHkrn_tkKwTemp;
}

void CdataKeywordState(VHkrn_parserFrame* ctx) {
    uint32_t t = Read<VHkrn_xmDeclaration>(ctx);
    switch (t) {
    case VHkrn_tkKwCdata: ctx->state = CdataOpenState; return;
    case VHkrn_tkMoreInput: return Event(ctx, VHkrn_evNeedInputInConstruct);
    case VHkrn_tkSeparator: return Error(ctx, VHkrn_msgXmlMarkedSectionNotCdata);
    case VHkrn_tkDso:
        ThenEvent(ctx, VHkrn_evCdataSectionStart, VHkrn_XmlCdataSectionState);
        return Error(ctx, VHkrn_msgXmlMarkedSectionNotCdata);
    default:
        if (IsKeywordOrName(t)) {
            ctx->state = KeywordRecoveryState;
            return Error(ctx, VHkrn_msgXmlMarkedSectionKeyword);
        }
        ThenEvent(ctx, VHkrn_evCdataSectionStart, VHkrn_XmlCdataSectionState);
        return Error(ctx, VHkrn_msgTokenNotAllowed);
    }
}

void KeywordRecoveryState(VHkrn_parserFrame* ctx) {
    for (;;) {
        uint32_t t = Read<VHkrn_xmDeclaration>(ctx);
        switch (t) {
        case VHkrn_tkKwCdata: ctx->state = CdataOpenState; return;
        case VHkrn_tkSeparator: return Error(ctx, VHkrn_msgXmlMarkedSectionNotCdata);
        case VHkrn_tkDso:
            ctx->state = VHkrn_XmlCdataSectionState;
            return Event(ctx, VHkrn_evCdataSectionStart);
        case VHkrn_tkMoreInput: return Event(ctx, VHkrn_evNeedInputInConstruct);
        default:
            if (IsKeywordOrName(t)) continue;
            ThenEvent(ctx, VHkrn_evCdataSectionStart, VHkrn_XmlCdataSectionState);
            return Error(ctx, VHkrn_msgTokenNotAllowed);
        }
    }
}

void CdataOpenState(VHkrn_parserFrame* ctx) {
    uint32_t t = Read<VHkrn_xmDeclaration>(ctx);
    switch (t) {
    case VHkrn_tkDso:
        ctx->state = VHkrn_XmlCdataSectionState;
        return Event(ctx, VHkrn_evCdataSectionStart);
    case VHkrn_tkSeparator: return Error(ctx, VHkrn_msgXmlMarkedSectionNotCdata);
    case VHkrn_tkEnd:
        ctx->state = VHkrn_XmlContentState;
        return Error(ctx, VHkrn_msgEntityEndsInDeclaration);
    case VHkrn_tkMoreInput: return Event(ctx, VHkrn_evNeedInputInConstruct);
    default:
        if (IsKeywordOrName(t) || t == VHkrn_tkKwCdata)
            return Error(ctx, VHkrn_msgXmlMarkedSectionKeyword);
        ThenEvent(ctx, VHkrn_evCdataSectionStart, VHkrn_XmlCdataSectionState);
        return Error(ctx, VHkrn_msgTokenNotAllowed);
    }
}

void VHkrn_XmlCdataSectionState(VHkrn_parserFrame* ctx) {
    uint32_t t = Read<VHkrn_xmCdata>(ctx);
    switch (t) {
    case VHkrn_tkData: return Event(ctx, VHkrn_evData);
    case VHkrn_tkMoreInput: return Event(ctx, VHkrn_evNeedInput);
    case VHkrn_tkInvalid: return Error(ctx, VHkrn_msgXmlCharacterNotAllowed);
    case VHkrn_tkEnd:
        ThenEvent(ctx, VHkrn_evCdataSectionEnd, VHkrn_XmlContentState);
        return Error(ctx, VHkrn_msgXmlEntityEndsInCdataSection);
    case VHkrn_tkMsc:
        ctx->state = MarkedSectionCloseState;
        return Event(ctx, VHkrn_evCdataSectionEnd);
    default: return VHkrn_XmlRaiseInternalError(ctx);
    }
}

void InnerDeclarationState(VHkrn_parserFrame* ctx) {
    uint32_t t = Read<VHkrn_xmDeclaration>(ctx);
    if (t == VHkrn_tkCom) {
        Push(ctx, VHkrn_XmlContentState);
        ctx->state = VHkrn_XmlCommentState;
        return Event(ctx, VHkrn_evCommentStart);
    }
    if (t == VHkrn_tkDso) {
        ctx->state = CdataKeywordState;
        return;
    }
    VHkrn_XmlScanBack(ctx);
    Push(ctx, VHkrn_XmlContentState);
    ctx->state = VHkrn_XmlSkipDeclarationState;
}

// Whether the bytes at the scan position are the whole name of the type: a
// tag's name is often known before it is read (the open element's for an end
// tag, the one that followed last for a start tag), and is then compared at
// once instead of being scanned byte by byte and then looked up. The type's
// name was itself read as a name, so the scanner would take the same token.
// Names of up to sixteen bytes are compared without a call, so that the
// states' usual paths save no registers.
inline bool IsName(const VHkrn_parserFrame* ctx, const unsigned char* name, size_t n) {
    const unsigned char* p = ctx->input->scan;
    return n <= 16 && MayTakeFast(ctx) && static_cast<size_t>(ctx->input->dataEnd - p) > n &&
           VHsys_SameBytes(name, p, n) && !VHkrn_XmlIsNameChar(p[n]);
}
inline bool NamesType(const VHkrn_parserFrame* ctx, const VHkrn_xmlElementType* type) {
    return IsName(ctx, type->name, type->nameLength);
}

// Start tags ---------------------------------------------------------------------

// The name of a start tag in general: read, looked up (or learnt), and noted
// as the one that followed the previous start tag's type.
[[gnu::noinline]] void StartTagNameSlowly(VHkrn_parserFrame* ctx) {
    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    VHkrn_xmlElementType** following =
        x->element != nullptr
            ? &x->elements->following[x->element->ordinal % VHkrn_xmlFollowingSlots]
            : nullptr;
    uint32_t t = ReadInTag<false, 0, 0>(ctx);
    if (t == VHkrn_tkMoreInput) return Event(ctx, VHkrn_evNeedInputInConstruct);
    if (t != VHkrn_tkName) return VHkrn_XmlRaiseInternalError(ctx);
    ctx->state = AfterTagPart(ctx);
    if (VHkrn_XmlStartTagName(ctx) && following != nullptr) *following = x->element;
}

// The usual start tag names the type that followed the previous start tag's
// type last time, and opens an element at once.
void StartTagNameState(VHkrn_parserFrame* ctx) {
    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    VHkrn_xmlOpenElement* record = x->top->kept;
    if (x->element != nullptr && record != nullptr && x->depth != 0 && x->tagSerial + 1 != 0) {
        VHkrn_xmlElementType* type =
            x->elements->following[x->element->ordinal % VHkrn_xmlFollowingSlots];
        if (type != nullptr && NamesType(ctx, type)) {
            const unsigned char* p = ctx->input->scan;
            ctx->tokenMode = VHkrn_xmTag;
            VHkrn_XmlTakeTokenWithin(ctx, p, p + type->nameLength, VHkrn_tkName);
            ctx->state = AfterTagPart(ctx);
            return VHkrn_XmlOpenElement(ctx, record, type);
        }
    }
    StartTagNameSlowly(ctx);
}

void AfterNameState(VHkrn_parserFrame* ctx);
void SkipValueState(VHkrn_parserFrame* ctx);

void AttributeCompleteThenTag(VHkrn_parserFrame* ctx) {
    ThenEvent(ctx, VHkrn_evAttributeComplete, VHkrn_XmlStartTagState);
}

// An attribute of a start tag whose name is the one that follows the last
// attribute (or comes first) in its element type's list, which lists names
// in the order they first came: tags of a type mostly name its attributes in
// the same order, so the name is compared at once instead of being scanned
// and looked up. False, with nothing taken, when it is not that name.
[[gnu::always_inline]] inline bool StartExpectedAttribute(VHkrn_parserFrame* ctx) {
    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    VHkrn_xmlAttributeName* a =
        x->attribute != nullptr ? x->attribute->next : x->top->type->attributes;
    if (a == nullptr || a->index >= x->seenSlots || !MayTakeFast(ctx)) return false;
    const unsigned char* q = ctx->input->scan;
    const unsigned char* e = ctx->input->dataEnd;
    while (q < e && VHkrn_XmlIsSpace(*q)) ++q;
    size_t n = a->nameLength;
    if (n > 16 || static_cast<size_t>(e - q) <= n || !VHsys_SameBytes(a->name, q, n) ||
        VHkrn_XmlIsNameChar(q[n]))
        return false;
    ctx->tokenMode = VHkrn_xmTag;
    VHkrn_XmlTakeTokenWithin(ctx, q, q + n, VHkrn_tkName);
    ctx->state = VHkrn_XmlMarkAttribute(ctx, a) == 2 ? SkipValueState : AfterNameState;
    return true;
}

[[gnu::noinline]] void StartTagSlowly(VHkrn_parserFrame* ctx);
void StartTagSlowly(VHkrn_parserFrame* ctx) {
    for (;;) {
        uint32_t t = ReadInTag<true, '>', VHkrn_tkTagc, 0, 0, true>(ctx);
        switch (t) {
        case VHkrn_tkSeparator: continue;
        case VHkrn_tkMoreInput: return Event(ctx, VHkrn_evNeedInputInConstruct);
        case VHkrn_tkName:
            ctx->state = AfterNameState;
            if (VHkrn_XmlStartAttribute(ctx) == 2) ctx->state = SkipValueState;
            return;
        case VHkrn_tkInvalid: return Error(ctx, VHkrn_msgXmlCharacterNotAllowed);
        case VHkrn_tkEmptyTagc:
            ctx->state = CloseThenTagCompleteState;
            return Event(ctx, VHkrn_evEmptyElementEnd);
        case VHkrn_tkTagc:
            ctx->state = TagCompleteState;
            return Event(ctx, VHkrn_evStartTagComplete);
        default:
            VHkrn_XmlScanBack(ctx);
            ThenEvent(ctx, VHkrn_evStartTagComplete, TagCompleteState);
            return Error(ctx, VHkrn_msgXmlStartTagUnclosed);
        }
    }
}

void UnquotedValueState(VHkrn_parserFrame* ctx);
void UnquotedValueAgainState(VHkrn_parserFrame* ctx);
void AfterValueIndicatorState(VHkrn_parserFrame* ctx);

// The bytes that end a run of data in an attribute value read in one step:
// both quotes, the reference and tag opens, the bytes that are not allowed,
// and the white space that the value's normalisation turns into spaces.
constexpr VHkrn_xmlByteTable kValueStops = [] {
    VHkrn_xmlByteTable t{};
    for (int b = 0; b < 256; ++b)
        t.of[b] = b == '"' || b == '\'' || b == '&' || b == '<' || b == '\t' || b == '\n' ||
                  b == '\r' || VHkrn_XmlNameClassOf(b) == 4;
    return t;
}();

// A run of an attribute value's text as the value holds it: every TAB, line
// feed and carriage return becomes a space, a carriage return and the line
// feed after it one space. A referenced character is not a run's byte and
// stays as it is.
void NormaliseValueRun(VHkrn_parserFrame* ctx) {
    unsigned char* p = ctx->text.start;
    const size_t n = ctx->text.length;
    size_t to = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = p[i];
        if (b == '\r' && i + 1 < n && p[i + 1] == '\n') continue;
        if (b == '\t' || b == '\n' || b == '\r') b = ' ';
        p[to++] = b;
    }
    ctx->text.length = to;
}

// The closing quote of a value read in one step by AfterNameState.
void ValueCloseState(VHkrn_parserFrame* ctx) {
    const unsigned char* p = ctx->input->scan;
    ctx->tokenMode = ctx->literalMode | VHkrn_xmRefs;
    VHkrn_XmlTakeToken(ctx, p, p + 1, ctx->literalMode == VHkrn_xmLit ? VHkrn_tkLit : VHkrn_tkLita);
    ctx->state = AfterTagPart(ctx);
    OfferValueEvent(ctx, VHkrn_evAttributeComplete);
}

[[gnu::noinline]] void AfterNameSlowly(VHkrn_parserFrame* ctx);

// The usual attribute value, `="text"` or `='text'` right after the name with
// a closing quote in the buffer and neither references nor white space
// around the value indicator, is read in one step: the value indicator,
// opening quote and text are the tokens the states after the name would
// take, and the closing quote is known to follow.
// The value after the name, when it is the usual one: its text is taken as
// a data token, with the state ValueCloseState; false, with nothing taken,
// for any other.
[[gnu::always_inline]] inline bool ValueAtOnce(VHkrn_parserFrame* ctx) {
    const unsigned char* q = ctx->input->scan;
    const unsigned char* e = ctx->input->dataEnd;
    if (e - q < 4 || q[0] != '=' || (q[1] != '"' && q[1] != '\'') || !MayTakeFast(ctx))
        return false;
    const unsigned char quote = q[1];
    const unsigned char* value = q + 2;
    const unsigned char* s = value;
    for (;; ++s) {
        if (s == e) return false;
        if (!kValueStops.of[*s]) continue;
        if (*s == quote) break;
        if (*s != '"' && *s != '\'') return false;
    }
    // A value longer than the text buffer comes in several pieces.
    if (s == value || static_cast<size_t>(s - value) >= VHkrn_xmlTextCapacity) return false;
    ctx->literalMode = quote == '"' ? VHkrn_xmLit : VHkrn_xmLita;
    ctx->tokenMode = ctx->literalMode | VHkrn_xmRefs;
    VHkrn_XmlTakeTokenWithin(ctx, value, s, VHkrn_tkData);
    ctx->state = ValueCloseState;
    return true;
}

void AfterNameState(VHkrn_parserFrame* ctx) {
    if (!ValueAtOnce(ctx)) return AfterNameSlowly(ctx);
    // A value that the caller passes over is not copied: its close follows.
    if (!TakesValueEvent(ctx, VHkrn_evAttributeValueCdata)) return GoOn(ctx, ValueCloseState);
    Event(ctx, VHkrn_evAttributeValueCdata);
    const unsigned char* value = ctx->input->tokenStart;
    VHkrn_XmlSetTextThatFits(ctx, value, static_cast<size_t>(ctx->input->scan - value));
}

// The attributes that come next in the order of their element type's list,
// whose names the caller passes over (PassOverAttributeName), each seen for
// the first time in the tag, with the usual value (see ValueAtOnce): they are
// read here from the bytes at hand and taken as the states from
// StartTagState to ValueCloseState would take them one after the other, with
// no event between them. When the tag's '>' follows, its close is taken
// (true, event 30 set); otherwise what is left goes on in StartTagState's
// usual path (false).
[[gnu::noinline]] bool PassedOverAttributesAtOnce(VHkrn_parserFrame* ctx) {
    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    if (!MayTakeFast(ctx)) return false;
    const unsigned char* q = ctx->input->scan;
    const unsigned char* const e = ctx->input->dataEnd;
    VHkrn_xmlAttributeName* current = x->attribute;
    unsigned char quote = 0;
    for (;;) {
        VHkrn_xmlAttributeName* a = current != nullptr ? current->next : x->top->type->attributes;
        if (a == nullptr || !(a->flags & VHkrn_xmlAttributePassedOver) ||
            a->index >= x->seenSlots || x->seen[a->index] == x->tagSerial)
            break;
        const unsigned char* r = q;
        while (r < e && VHkrn_XmlIsSpace(*r)) ++r;
        const size_t n = a->nameLength;
        if (n > 16 || static_cast<size_t>(e - r) <= n || !VHsys_SameBytes(a->name, r, n) ||
            VHkrn_XmlIsNameChar(r[n]))
            break;
        const unsigned char* v = r + n;
        if (e - v < 4 || v[0] != '=' || (v[1] != '"' && v[1] != '\'')) break;
        const unsigned char* const value = v + 2;
        const unsigned char* t = value;
        while (t < e && (!kValueStops.of[*t] || (*t != v[1] && (*t == '"' || *t == '\'')))) ++t;
        if (t == e || *t != v[1] || t == value ||
            static_cast<size_t>(t - value) >= VHkrn_xmlTextCapacity)
            break;
        x->seen[a->index] = x->tagSerial;
        current = a;
        quote = v[1];
        q = t + 1;
        if (q < e && *q == '>') {
            x->attribute = current;
            ctx->literalMode = quote == '"' ? VHkrn_xmLit : VHkrn_xmLita;
            ctx->input->scan = const_cast<unsigned char*>(q);
            ctx->state = ctx->running = StartTagCloseState;
            StartTagCloseState(ctx);
            return true;
        }
    }
    if (quote != 0) {
        // The last closing quote taken is the token, as ValueCloseState
        // leaves it; StartTagState comes next.
        x->attribute = current;
        ctx->literalMode = quote == '"' ? VHkrn_xmLit : VHkrn_xmLita;
        ctx->tokenMode = ctx->literalMode | VHkrn_xmRefs;
        VHkrn_XmlTakeToken(ctx, q - 1, q, quote == '"' ? VHkrn_tkLit : VHkrn_tkLita);
        ctx->state = ctx->running = VHkrn_XmlStartTagState;
    }
    return false;
}

// The attribute after the current one in its element type's list (the
// first for none), which StartExpectedAttribute looks for first.
inline VHkrn_xmlAttributeName* ExpectedAttribute(const VHkrn_xmlContext* x) {
    return x->attribute != nullptr ? x->attribute->next : x->top->type->attributes;
}

// After StartExpectedAttribute took an attribute whose value's events the
// caller passes over, with no event: the states after its name
// (AfterNameState, ValueCloseState) run here in turn, as the event loop
// would run them with no event between them, and so do those of the
// attributes after it; the tag's close ends the turn. Any other token, and a
// value whose events the caller takes, are left to the states themselves.
[[gnu::noinline]] void PassedOverValues(VHkrn_parserFrame* ctx) {
    for (;;) {
        ctx->running = AfterNameState;
        if (!ValueAtOnce(ctx)) return AfterNameSlowly(ctx);
        // The value is taken, up to its closing quote (ValueCloseState).
        ctx->running = ctx->state;
        const unsigned char* p = ctx->input->scan;
        VHkrn_XmlTakeToken(ctx, p, p + 1,
                           ctx->literalMode == VHkrn_xmLit ? VHkrn_tkLit : VHkrn_tkLita);
        ctx->state = AfterTagPart(ctx);
        OfferValueEvent(ctx, VHkrn_evAttributeComplete);
        if (ctx->event != 0) return;
        ctx->running = ctx->state;
        if (ctx->state == StartTagCloseState) return StartTagCloseState(ctx);
        if (!StartExpectedAttribute(ctx)) return StartTagSlowly(ctx);
        if (ctx->event != 0 || ctx->state != AfterNameState ||
            TakesValueEvent(ctx, VHkrn_evAttributeValueCdata))
            return;
    }
}

void VHkrn_XmlStartTagState(VHkrn_parserFrame* ctx) {
    const VHkrn_xmlAttributeName* a = ExpectedAttribute(VHkrn_XmlCtx(ctx));
    if (a != nullptr && (a->flags & VHkrn_xmlAttributePassedOver) &&
        PassedOverAttributesAtOnce(ctx))
        return;
    if (!StartExpectedAttribute(ctx)) return StartTagSlowly(ctx);
    if (ctx->event != 0 || ctx->state != AfterNameState ||
        TakesValueEvent(ctx, VHkrn_evAttributeValueCdata))
        return;
    PassedOverValues(ctx);
}

// After an attribute's name in general.
void AfterNameSlowly(VHkrn_parserFrame* ctx) {
    for (;;) {
        uint32_t t = ReadInTag<true, '=', VHkrn_tkVi>(ctx);
        switch (t) {
        case VHkrn_tkSeparator: continue;
        case VHkrn_tkInvalid: return Error(ctx, VHkrn_msgXmlCharacterNotAllowed);
        case VHkrn_tkVi: return GoOn(ctx, AfterValueIndicatorState);
        case VHkrn_tkMoreInput: return Event(ctx, VHkrn_evNeedInputInConstruct);
        default:
            VHkrn_XmlScanBack(ctx);
            AttributeCompleteThenTag(ctx);
            return Error(ctx, VHkrn_msgXmlAttributeWithoutValue);
        }
    }
}

bool IsNameLike(uint32_t t) {
    return t == VHkrn_tkName || t == VHkrn_tkNameToken || t == VHkrn_tkNumber ||
           t == VHkrn_tkNumberName;
}

void AfterValueIndicatorState(VHkrn_parserFrame* ctx) {
    for (;;) {
        uint32_t t = ReadInTag<true, '"', VHkrn_tkLit, '\'', VHkrn_tkLita>(ctx);
        switch (t) {
        case VHkrn_tkSeparator: continue;
        case VHkrn_tkMoreInput: return Event(ctx, VHkrn_evNeedInputInConstruct);
        case VHkrn_tkInvalid: return Error(ctx, VHkrn_msgXmlCharacterNotAllowed);
        case VHkrn_tkLit:
        case VHkrn_tkLita:
            ctx->literalMode = t == VHkrn_tkLit ? VHkrn_xmLit : VHkrn_xmLita;
            return GoOn(ctx, VHkrn_XmlAttributeValueState);
        default:
            if (IsNameLike(t)) {
                // The message shows the value as found; it is read again after.
                ctx->state = UnquotedValueAgainState;
                return Error(ctx, VHkrn_msgXmlAttributeValueUnquoted);
            }
            VHkrn_XmlScanBack(ctx);
            AttributeCompleteThenTag(ctx);
            return Error(ctx, VHkrn_msgAttributeNameWithoutValue);
        }
    }
}

void UnquotedValueAgainState(VHkrn_parserFrame* ctx) {
    VHkrn_XmlScanBack(ctx);
    ctx->state = UnquotedValueState;
}

void UnquotedValueState(VHkrn_parserFrame* ctx) {
    uint32_t t = Read<VHkrn_xmTag>(ctx);
    if (t == VHkrn_tkMoreInput) return Event(ctx, VHkrn_evNeedInputInConstruct);
    if (!IsNameLike(t)) return VHkrn_XmlRaiseInternalError(ctx);
    VHkrn_XmlSetText(ctx, ctx->input->tokenStart,
                     static_cast<size_t>(ctx->input->scan - ctx->input->tokenStart));
    AttributeCompleteThenTag(ctx);
    OfferValueEvent(ctx, VHkrn_evAttributeValueCdata);
}

void ValueCharacterReferenceState(VHkrn_parserFrame* ctx) {
    CharacterNumberState<VHkrn_XmlAttributeValueState, VHkrn_evAttributeValueCdata>(ctx);
}
void ValueEntityReferenceState(VHkrn_parserFrame* ctx) {
    EntityNameState<VHkrn_XmlAttributeValueState, VHkrn_evAttributeValueCdata>(ctx);
}

void VHkrn_XmlAttributeValueState(VHkrn_parserFrame* ctx) {
    uint32_t t = ReadInValue(ctx);
    switch (t) {
    case VHkrn_tkData:
        VHkrn_XmlSetText(ctx, ctx->input->tokenStart,
                         static_cast<size_t>(ctx->input->scan - ctx->input->tokenStart));
        NormaliseValueRun(ctx);
        return OfferValueEvent(ctx, VHkrn_evAttributeValueCdata);
    case VHkrn_tkMoreInput: return Event(ctx, VHkrn_evNeedInputInConstruct);
    case VHkrn_tkInvalid: return Error(ctx, VHkrn_msgXmlCharacterNotAllowed);
    case VHkrn_tkCro: return GoOn(ctx, ValueCharacterReferenceState);
    case VHkrn_tkEro: return GoOn(ctx, ValueEntityReferenceState);
    case VHkrn_tkLit:
    case VHkrn_tkLita:
        ctx->state = VHkrn_XmlStartTagState;
        return OfferValueEvent(ctx, VHkrn_evAttributeComplete);
    default:
        VHkrn_XmlScanBack(ctx);
        AttributeCompleteThenTag(ctx);
        return Error(ctx, VHkrn_msgEntityEndsInLiteral);
    }
}

// After message VHkrn_msgXmlAttributeSpecifiedTwice: the repeated attribute's value is skipped.
void SkipValueLiteralState(VHkrn_parserFrame* ctx) {
    for (;;) {
        uint32_t t = ReadLiteral<VHkrn_xmRefs>(ctx);
        switch (t) {
        case VHkrn_tkData:
        case VHkrn_tkCro:
        case VHkrn_tkEro: continue;
        case VHkrn_tkMoreInput: return Event(ctx, VHkrn_evNeedInputInConstruct);
        case VHkrn_tkInvalid: return Error(ctx, VHkrn_msgXmlCharacterNotAllowed);
        case VHkrn_tkLit:
        case VHkrn_tkLita: ctx->state = VHkrn_XmlStartTagState; return;
        default:
            VHkrn_XmlScanBack(ctx);
            ctx->state = VHkrn_XmlStartTagState;
            return;
        }
    }
}

void SkipValueAfterIndicatorState(VHkrn_parserFrame* ctx) {
    for (;;) {
        uint32_t t = Read<VHkrn_xmTag>(ctx);
        if (t == VHkrn_tkSeparator) continue;
        if (t == VHkrn_tkMoreInput) return Event(ctx, VHkrn_evNeedInputInConstruct);
        if (IsNameLike(t)) {
            ctx->state = VHkrn_XmlStartTagState;
            return;
        }
        if (t == VHkrn_tkLit || t == VHkrn_tkLita) {
            ctx->literalMode = t == VHkrn_tkLit ? VHkrn_xmLit : VHkrn_xmLita;
            ctx->state = SkipValueLiteralState;
            return;
        }
        VHkrn_XmlScanBack(ctx);
        ctx->state = VHkrn_XmlStartTagState;
        return;
    }
}

void SkipValueState(VHkrn_parserFrame* ctx) {
    for (;;) {
        uint32_t t = Read<VHkrn_xmTag>(ctx);
        if (t == VHkrn_tkSeparator) continue;
        if (t == VHkrn_tkMoreInput) return Event(ctx, VHkrn_evNeedInputInConstruct);
        if (t == VHkrn_tkVi) {
            ctx->state = SkipValueAfterIndicatorState;
            return;
        }
        VHkrn_XmlScanBack(ctx);
        ctx->state = VHkrn_XmlStartTagState;
        return;
    }
}

// End tags -----------------------------------------------------------------------

// After event 31 for an end tag whose name the '>' follows at once: the
// element is closed and the '>' taken as the end-tag close state would; for
// a caller that passes over event 61 what follows the tag is read at once.
void EndTagClosedState(VHkrn_parserFrame* ctx) {
    VHkrn_XmlCloseElement(VHkrn_XmlCtx(ctx));
    const unsigned char* p = ctx->input->scan;
    ctx->tokenMode = VHkrn_xmTag;
    VHkrn_XmlTakeToken(ctx, p, p + 1, VHkrn_tkTagc);
    State next = AfterTag(ctx);
    if (TakesEvent(ctx, VHkrn_evTagComplete)) {
        ctx->state = next;
        return Event(ctx, VHkrn_evTagComplete);
    }
    GoOn(ctx, next);
}

[[gnu::noinline]] void EndTagNameSlowly(VHkrn_parserFrame* ctx);

void EndTagNameState(VHkrn_parserFrame* ctx) {
    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    VHkrn_xmlElementType* type = x->top->type;
    if (type != nullptr && NamesType(ctx, type)) {
        const unsigned char* p = ctx->input->scan;
        const unsigned char* end = p + type->nameLength;
        ctx->tokenMode = VHkrn_xmTag;
        VHkrn_XmlTakeTokenWithin(ctx, p, end, VHkrn_tkName);
        if (*end == '>') {
            ctx->state = EndTagClosedState;
        } else {
            ctx->saved = EndTagCloseState;
            ctx->state = VHkrn_XmlCloseElementState;
        }
        return Event(ctx, VHkrn_evElementEnd);
    }
    EndTagNameSlowly(ctx);
}

// An end tag's name in general: read, then compared with the open element's
// or looked up.
void EndTagNameSlowly(VHkrn_parserFrame* ctx) {
    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    VHkrn_xmlElementType* type = x->top->type;
    uint32_t t = ReadInTag<false, 0, 0>(ctx);
    if (t == VHkrn_tkMoreInput) return Event(ctx, VHkrn_evNeedInputInConstruct);
    if (t != VHkrn_tkName) return VHkrn_XmlRaiseInternalError(ctx);
    const unsigned char* name = ctx->input->tokenStart;
    size_t length = static_cast<size_t>(ctx->input->scan - name);
    if (type == nullptr || type->nameLength != length || !VHsys_SameBytes(type->name, name, length))
        type = VHkrn_XmlFindElementType(x, name, length);
    if (type == nullptr || VHkrn_XmlOpenCount(type) == 0) {
        ctx->state = EndTagCloseState;
        return Error(ctx, VHkrn_msgXmlEndTagNotOpen);
    }
    if (x->top->type == type) {
        ctx->saved = EndTagCloseState;
        ctx->state = VHkrn_XmlCloseElementState;
        return Event(ctx, VHkrn_evElementEnd);
    }
    // An element above the named one: closed as if its end tag were omitted,
    // and the name is read again for the next one.
    VHkrn_XmlScanBack(ctx);
    CloseOmitted(ctx, EndTagNameState);
}

void EndTagCloseState(VHkrn_parserFrame* ctx) {
    for (;;) {
        uint32_t t = ReadInTag<true, '>', VHkrn_tkTagc>(ctx);
        switch (t) {
        case VHkrn_tkSeparator: continue;
        case VHkrn_tkInvalid: return Error(ctx, VHkrn_msgXmlCharacterNotAllowed);
        case VHkrn_tkTagc: ctx->state = AfterTag(ctx); return OfferEvent(ctx, VHkrn_evTagComplete);
        case VHkrn_tkMoreInput: return Event(ctx, VHkrn_evNeedInputInConstruct);
        default:
            VHkrn_XmlScanBack(ctx);
            ctx->state = TagCompleteState;
            return Error(ctx, VHkrn_msgXmlEndTagUnclosed);
        }
    }
}

}  // namespace
