// What both tokenizers (the reference concrete syntax's in tokenizer.cpp and a
// declared syntax's in sgmldecl/declared_syntax.cpp) do at the edges of a
// token and of the input buffer: the preamble of a call, the rest of a name
// too long for the buffer, the span a token leaves, and what a buffer that
// ends with no token started gives. Every token passes here, so they are
// always inlined.
#pragma once

#include "markup/kernel/element_stack.h"
#include "markup/kernel/kernel.h"

// Before a token: a character piece delivered by the last call is behind us
// (the text chain goes on with the piece after it), and the frame holds no
// character reference.
[[gnu::always_inline]] inline void VHkrn_BeginToken(VHkrn_parserFrame* f, VHkrn_inputEntity* in) {
    if (in->flags & VHkrn_inCharPieceDone) {
        in->flags &= ~VHkrn_inCharPieceDone;
        VHkrn_textPiece* next = in->textChain ? in->textChain->next : nullptr;
        VHkrn_SetEntityInputText(in, next, 1);
    }
    f->charNumber = 0;
    f->charRefMessage = 0;
    f->flagsA &= ~VHkrn_flagA_CharRefToken;
}

// The name or TAGC put back last is given again as FinishToken left it the
// first time, when it is the one at the scan position and nothing it
// depended on has changed. False when it is not.
[[gnu::always_inline]] inline bool VHkrn_GiveUnreadTagToken(VHkrn_parserFrame* f,
                                                            VHkrn_inputEntity* in) {
    auto* id = static_cast<VHkrn_instanceData*>(K(f)->instance);
    if (!id) return false;
    VHkrn_unreadTagToken& u = id->unreadTag;
    if (u.input != in || u.start != in->scan || u.syntax != f->currentSyntax ||
        u.bufferStart != in->bufferStart || u.dataEnd != in->dataEnd ||
        u.inputFlags != (in->flags & (VHkrn_inLastBuffer | VHkrn_inFromEntity)) ||
        (f->flagsB & VHkrn_flagB_SkipLongName))
        return false;
    u.input = nullptr;
    in->tokenStart = in->scan;
    in->scan = u.end;
    in->lookAhead = u.lookAhead;
    in->flags &= ~VHkrn_inAtEnd;  // the token ends before the data does
    f->lastToken = u.code;
    return true;
}

// The input goes back to the start of the token read last: the tokenizer
// states that token's reading changed are those saved before it.
[[gnu::always_inline]] inline void VHkrn_RestoreTokenStart(VHkrn_inputEntity* in) {
    uint32_t fl = in->flags & ~(VHkrn_inTokState | VHkrn_inTokState2 | VHkrn_inCharPieceDone);
    fl |= (in->flags & VHkrn_inTokStateSaved) >> 1;
    fl |= (in->flags & VHkrn_inTokState2Saved) >> 1;
    in->flags = fl;
    if (in->lookBehind[0] > in->tokenStart || in->lookBehind[1] > in->tokenStart)
        in->lookBehind[0] = in->lookBehind[1] = in->bufferStart;
    in->scan = in->tokenStart;
}

// Token t, read last in the instance, is put back. A name or TAGC that ends
// before the data does is kept to be given again (VHkrn_GiveUnreadTagToken); a
// token put back already (and so no longer spanning any text) leaves what
// was kept for it as it is. Inline where a tag's name or TAGC is put back
// for each tag.
[[gnu::always_inline]] inline void VHkrn_PutBackToken(VHkrn_parserFrame* f, VHkrn_inputEntity* in,
                                                      VHkrn_instanceData* id, uint32_t t) {
    if (in->scan != in->tokenStart) {
        VHkrn_unreadTagToken& u = id->unreadTag;
        u.input = nullptr;
        if (f->tokenMode == MODE_TAG && (t == T_NAME || t == T_TAGC) && in->scan < in->dataEnd)
            u = {in,
                 f->currentSyntax,
                 in->tokenStart,
                 in->scan,
                 in->lookAhead,
                 in->bufferStart,
                 in->dataEnd,
                 in->flags & (VHkrn_inLastBuffer | VHkrn_inFromEntity),
                 t};
    }
    VHkrn_RestoreTokenStart(in);
}

// The name or TAGC just read in a tag is put back: VHkrn_UnreadToken without
// its call and its tests for the tokens that are never kept.
[[gnu::always_inline]] inline void VHkrn_UnreadTagToken(VHkrn_parserFrame* f) {
    VHkrn_PutBackToken(f, f->input, static_cast<VHkrn_instanceData*>(K(f)->instance), f->lastToken);
}

// A token read in tag mode where the one put back last is most often the
// one wanted (the TAGC a start tag's attribute list stopped at): the
// reference syntax's tokenizer would give it again from what was kept, so
// it is given here without that call. Any other token is read as usual.
[[gnu::always_inline]] inline uint32_t VHkrn_ReadTagTokenAgain(VHkrn_parserFrame* f) {
    f->tokenMode = MODE_TAG;
    if (f->currentSyntax->nextToken == VHkrn_NextToken) {
        VHkrn_BeginToken(f, f->input);
        if (VHkrn_GiveUnreadTagToken(f, f->input)) return f->lastToken;
    }
    return f->currentSyntax->nextToken(f);
}

// A token of the first-character readings (the tokenizer's, and the tag
// mode's below): it spans p to q, ends before the data does (they read only
// where three characters or more are left, and a name only up to a
// character after it) and nothing past q was looked at. The input is left
// as VHkrn_FinishToken leaves it then.
[[gnu::always_inline]] inline uint32_t VHkrn_FinishInnerToken(VHkrn_parserFrame* f,
                                                              VHkrn_inputEntity* in, uint32_t code,
                                                              unsigned char* p, unsigned char* q) {
    in->tokenStart = p;
    in->scan = q;
    in->lookAhead = q;
    in->flags &= ~VHkrn_inAtEnd;
    f->lastToken = code;
    return code;
}

// A token read in tag mode. The reference syntax's tokenizer tells a tag's
// commonest tokens (TAGC, a name, VI, a literal delimiter, a separator) from
// their first characters where three characters or more are left, and gives
// a name or TAGC put back again as it was; those readings are done here
// inline, as the tokenizer would do them. Any other token is read by the
// tokenizer.
[[gnu::always_inline]] inline uint32_t VHkrn_ReadTagModeToken(VHkrn_parserFrame* f) {
    f->tokenMode = MODE_TAG;
    const VHkrn_syntax* s = f->currentSyntax;
    VHkrn_inputEntity* in = f->input;
    unsigned char* p = in->scan;
    unsigned char* end = in->dataEnd;
    if (s->nextToken != VHkrn_NextToken || (in->flags & VHkrn_inCharPieceDone))
        return s->nextToken(f);
    // What the tokenizer's preamble does when no character piece is behind.
    f->charNumber = 0;
    f->charRefMessage = 0;
    f->flagsA &= ~VHkrn_flagA_CharRefToken;
    if (VHkrn_GiveUnreadTagToken(f, in)) return f->lastToken;
    if ((f->flagsB & VHkrn_flagB_SkipLongName) || end - p < 3) return VHkrn_NextToken(f);
    const unsigned char ch = *p;
    const uint32_t* classes = s->classTable;
    uint32_t code;
    unsigned char* q = p + 1;
    if (ch == '>') {
        code = T_TAGC;
    } else if (classes[ch] == 0) {
        while (q < end && classes[*q] - 3u > 1u) ++q;
        if (q == end) return VHkrn_NextToken(f);
        code = T_NAME;
    } else if (ch == s->re) {
        code = T_RE;
    } else if (ch == s->rs) {
        code = T_RS;
    } else if (ch == 9) {
        code = T_SEPCHAR;
    } else if (ch == s->space) {
        code = T_SPACE;
    } else if (ch == '=') {
        code = T_VI;
    } else if (ch == '"') {
        code = T_LIT;
    } else if (ch == '\'') {
        code = T_LITA;
    } else {
        return VHkrn_NextToken(f);
    }
    return VHkrn_FinishInnerToken(f, in, code, p, q);
}

// A name longer than NAMELEN filled a whole buffer: its rest is passed over up
// to the first character for which inName is false. True when the buffer
// ended in the name again, T_MORE being the token.
template <class InName>
[[gnu::always_inline]] inline bool VHkrn_SkipLongName(VHkrn_parserFrame* f, VHkrn_inputEntity* in,
                                                      unsigned char*& p, const unsigned char* end,
                                                      bool final, InName inName) {
    if (!(f->flagsB & VHkrn_flagB_SkipLongName)) return false;
    while (p < end && inName(*p)) ++p;
    if (p < end || final) f->flagsB &= ~VHkrn_flagB_SkipLongName;
    in->scan = p;
    if (p == end && !final) {
        in->tokenStart = p;
        f->lastToken = T_MORE;
        return true;
    }
    return false;
}

// A name (of token code `code`) read up to p reached the end of a buffer that
// is not the last: T_MORE. A name is read whole, however long: a name that
// fills the whole buffer makes the caller give a bigger one, and the states
// report a name longer than NAMELEN as for any other.
inline uint32_t VHkrn_NameAtBufferEnd(VHkrn_parserFrame*, const VHkrn_inputEntity*,
                                      const unsigned char*, uint32_t) {
    return T_MORE;
}

// The token `code` spans tokenStart to scan, and the tokenizer looked as far
// as furthest: the input is left there (for T_MORE, at the token's start).
[[gnu::always_inline]] inline uint32_t VHkrn_FinishToken(VHkrn_parserFrame* f,
                                                         VHkrn_inputEntity* in, uint32_t code,
                                                         unsigned char* tokenStart,
                                                         unsigned char* scan,
                                                         unsigned char* furthest) {
    in->tokenStart = tokenStart;
    in->scan = scan;
    in->lookAhead = furthest > scan ? furthest : scan;
    if (in->lookAhead > in->dataEnd) in->lookAhead = in->dataEnd;
    if (code == T_MORE) {
        in->scan = tokenStart;
        in->lookAhead = in->dataEnd;
    }
    if (scan == in->dataEnd)
        in->flags |= VHkrn_inAtEnd;
    else
        in->flags &= ~VHkrn_inAtEnd;
    f->lastToken = code;
    return code;
}

// The buffer ended at p with no token started. From an entity's text chain, a
// character piece is the token T_CHARREF, and any other piece becomes the
// input: 0, the caller reads on. In the last buffer the entity ends (the end
// of the document, of a parameter entity or of another entity, by the open
// declaration levels), inputFlags being cleared; else T_MORE.
[[gnu::always_inline]] inline uint32_t VHkrn_TokenAtBufferEnd(VHkrn_parserFrame* f,
                                                              VHkrn_inputEntity* in,
                                                              unsigned char* p,
                                                              unsigned char* furthest,
                                                              uint32_t inputFlags) {
    if (in->textChain) {
        VHkrn_textPiece* piece = in->textChain;
        if (piece->kind == 1) {
            f->charNumber = static_cast<uint32_t>(piece->length);
            f->flagsA |= VHkrn_flagA_CharRefToken;
            in->flags |= VHkrn_inCharPieceDone;
            return VHkrn_FinishToken(f, in, T_CHARREF, p, p, furthest);
        }
        VHkrn_SetEntityInputText(in, piece, 1);
        return 0;
    }
    if (in->flags & VHkrn_inLastBuffer) {
        f->flagsB &= ~VHkrn_flagB_SkipLongName;
        in->flags &= ~inputFlags;
        uint32_t count = K(f)->level->openCount;
        uint32_t code = count == 0 ? T_END_DOCUMENT : count == 1 ? T_END_SUBSET : T_END_ENTITY;
        in->flags |= VHkrn_inAtEnd;
        in->tokenStart = in->scan = p;
        f->lastToken = code;
        return code;
    }
    return VHkrn_FinishToken(f, in, T_MORE, p, p, furthest);
}
