// The input-entity stack: the four input operations of the interface, putting
// a token back, opening and closing entities, declaration levels, entity ends
// inside markup and the end of the document.
#include <cstring>

#include "markup/kernel/element_stack.h"
#include "markup/kernel/kernel.h"
#include "markup/kernel/token_buffer.h"

// ---------------------------------------------------------------------------
// Input operations of the interface

void VHkrn_GiveBackInput(VHkrn_parserFrame* f, size_t lookBehind) {
    VHkrn_inputEntity* in = f->input;
    if (in->flags & VHkrn_inFromEntity) return;  // entity text is not the caller's buffer
    unsigned char* p = in->scan;
    const unsigned char re = f->currentSyntax ? f->currentSyntax->re : 13;
    const unsigned char rs = f->currentSyntax ? f->currentSyntax->rs : 10;
    // Looks back over at most lookBehind bytes of the current line, stopping after an RE or RS.
    // With scan at offset 10, lookBehind 4 and no line end near, p is offset 6: six bytes are
    // dropped and scan ends at offset 4.
    if (lookBehind && p > in->bufferStart && p[-1] != re && p[-1] != rs) {
        while (p > in->bufferStart && static_cast<size_t>(in->scan - p) < lookBehind &&
               p[-1] != re && p[-1] != rs)
            --p;
    }
    size_t shift = static_cast<size_t>(p - in->bufferStart);
    if (shift == 0) return;
    // The remembered tag token holds raw positions in this buffer, so it has to go before the
    // bytes move.
    VHkrn_ForgetUnreadTagToken(K(f));
    size_t keep = static_cast<size_t>(in->dataEnd - p);
    if (keep) std::memmove(in->bufferStart, p, keep);
    in->scan -= shift;
    // Scan is never before p and can simply shift, but lookAhead may lie in the dropped part and
    // is then held at the buffer's start, as are the lookBehind marks below.
    in->lookAhead = in->lookAhead >= p ? in->lookAhead - shift : in->bufferStart;
    in->dataEnd -= shift;
    in->tokenStart = in->scan;
    for (unsigned char*& m : in->lookBehind) m = m < p ? in->bufferStart : m - shift;
    // The tag may have begun in another input's buffer; only a tagStart inside this one is
    // adjusted.
    if (f->tagStart && f->tagStart >= in->bufferStart && f->tagStart <= in->capacityEnd) {
        if (f->tagStart < p) {
            // tagMoved adds up the bytes of the tag that are no longer in the buffer. With
            // tagStart at offset 2 and p at offset 6 it grows by 4.
            f->tagMoved += static_cast<size_t>(p - f->tagStart);
            f->tagStart = in->bufferStart;
        } else {
            f->tagStart -= shift;
        }
    }
    // The saved token state is the bit just above the current one, so the shift copies the current
    // state into it after the old saved bit is cleared.
    in->flags = (in->flags & ~VHkrn_inTokStateSaved) | ((in->flags & VHkrn_inTokState) << 1);
    // With no last token, VHkrn_UnreadToken leaves the input alone; the old token's bytes may be
    // gone.
    f->lastToken = 0;
}

// Copies nothing: the count bytes must already stand at dataEnd. A count beyond the free capacity
// returns 0 with nothing changed.
int VHkrn_CommitInput(VHkrn_parserFrame* f, size_t count, int last) {
    VHkrn_inputEntity* in = f->input;
    if (count > static_cast<size_t>(in->capacityEnd - in->dataEnd)) return 0;
    VHkrn_ForgetUnreadTagToken(K(f));
    in->dataEnd += count;
    if (last) in->flags |= VHkrn_inLastBuffer;
    return 1;
}

void VHkrn_SetInputBuffer(VHkrn_parserFrame* f, unsigned char* buffer, size_t length,
                          size_t capacity, int last) {
    // Before any entity is open the buffer goes to the document's own record.
    VHkrn_inputEntity* in = f->input ? f->input : &f->documentInput;
    VHkrn_ForgetUnreadTagToken(K(f));
    if (buffer == nullptr) {
        // The record itself stands for an empty buffer.
        buffer = reinterpret_cast<unsigned char*>(in);
        length = capacity = 0;
    }
    in->bufferStart = in->tokenStart = in->scan = in->lookAhead = buffer;
    in->lookBehind[0] = in->lookBehind[1] = buffer;
    in->dataEnd = buffer + length;
    // A capacity below the length is raised to it: length 100 with capacity 0 gives a full buffer,
    // to which VHkrn_CommitInput can add nothing.
    in->capacityEnd = buffer + (capacity < length ? length : capacity);
    // VHkrn_inFromEntity is cleared because the text is now the caller's, which lets
    // VHkrn_GiveBackInput compact it.
    uint32_t fl = in->flags & ~(VHkrn_inAtEnd | VHkrn_inLastBuffer | VHkrn_inFromEntity |
                                VHkrn_inTokStateSaved);
    fl |= (in->flags & VHkrn_inTokState) << 1;
    if (last) fl |= VHkrn_inLastBuffer;
    in->flags = fl;
    f->lastToken = 0;
}

// Tells the parser that the caller has placed the text elsewhere: s is the buffer's start, p the
// scan position, e the data's end and c the capacity's end. No bytes are copied here, and a
// refusal returns 0 before anything changes.
int VHkrn_MoveInputBuffer(VHkrn_parserFrame* f, unsigned char* s, unsigned char* p,
                          unsigned char* e, unsigned char* c) {
    VHkrn_inputEntity* in = f->input;
    if (!(s <= p && p <= e && e <= c)) return 0;
    size_t examined = static_cast<size_t>(in->lookAhead - in->scan);
    size_t avail = static_cast<size_t>(e - p);
    // Bytes already examined past scan must still be there, since lookAhead keeps its distance
    // from scan.
    if (avail < examined) return 0;
    VHkrn_ForgetUnreadTagToken(K(f));
    // With fewer unread bytes than before, the new buffer no longer reaches the end of the input,
    // so it cannot count as the last one.
    if (avail < static_cast<size_t>(in->dataEnd - in->scan)) in->flags &= ~VHkrn_inLastBuffer;
    // Each mark keeps its distance from scan, clamped to the new buffer. A mark 30 bytes back,
    // with only 10 bytes before p, becomes s.
    for (unsigned char*& m : in->lookBehind) {
        if (m <= in->scan) {
            size_t d = static_cast<size_t>(in->scan - m);
            m = d <= static_cast<size_t>(p - s) ? p - d : s;
        } else {
            size_t d = static_cast<size_t>(m - in->scan);
            m = d <= static_cast<size_t>(c - p) ? p + d : c;
        }
    }
    if (f->tagStart && f->tagStart >= in->bufferStart && f->tagStart <= in->capacityEnd) {
        size_t d = f->tagStart <= in->scan ? static_cast<size_t>(in->scan - f->tagStart) : 0;
        if (d <= static_cast<size_t>(p - s)) {
            f->tagStart = p - d;
        } else {
            // The part of the tag that does not fit before p counts as moved out: a tag begun 30
            // bytes back with 10 bytes kept adds 20.
            f->tagMoved += d - static_cast<size_t>(p - s);
            f->tagStart = s;
        }
    }
    in->lookAhead = p + examined;
    in->bufferStart = s;
    in->tokenStart = in->scan = p;
    in->dataEnd = e;
    in->capacityEnd = c;
    f->lastToken = 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Tokens

unsigned char* VHkrn_UnreadToken(VHkrn_parserFrame* f) {
    VHkrn_inputEntity* in = f->input;
    uint32_t t = f->lastToken;
    // These results stand for a condition of the input, not for characters read, so there is
    // nothing to put back.
    if (t == 0 || t == T_MORE || t == T_END_SUBSET || t == T_END_ENTITY || t == T_END_DOCUMENT)
        return in->tokenStart;
    if (auto* id = static_cast<VHkrn_instanceData*>(K(f)->instance))
        VHkrn_PutBackToken(f, in, id, t);
    else
        VHkrn_RestoreTokenStart(in);
    return in->tokenStart;
}

// savedTokenStart must still point into the current input's buffer; this function does not check
// it.
void VHkrn_Rewind(VHkrn_parserFrame* f) {
    f->input->tokenStart = f->input->scan = f->savedTokenStart;
    f->lastToken = 0;
}

// ---------------------------------------------------------------------------
// Entities

void VHkrn_InitInputEntity(VHkrn_inputEntity* in, VHkrn_entity* entity, uint32_t kind,
                           int fromText) {
    // Sets no buffer positions, and overwrites all flags, so it must run before
    // VHkrn_SetEntityInputText, which adds VHkrn_inLastBuffer to them.
    in->kind = kind;
    in->entity = entity;
    in->flags = fromText ? uint32_t{VHkrn_inFromEntity} : 0u;
    in->textChain = nullptr;
    in->pendingChar = 0;
}

void VHkrn_SetEntityInputText(VHkrn_inputEntity* in, VHkrn_textPiece* chain, int last) {
    unsigned char* start = reinterpret_cast<unsigned char*>(in);
    size_t length = 0;
    // A piece of kind 1 carries a character number in its length instead of text. It stays at the
    // head of textChain and the input starts with an empty buffer.
    if (chain && chain->kind != 1) {
        start = const_cast<unsigned char*>(chain->text);
        length = chain->length;
        chain = chain->next;
    }
    if (start == nullptr) start = reinterpret_cast<unsigned char*>(in);
    in->bufferStart = in->tokenStart = in->scan = in->lookAhead = start;
    in->lookBehind[0] = in->lookBehind[1] = start;
    in->dataEnd = in->capacityEnd = start + length;
    in->textChain = chain;
    // While pieces remain on the chain, the end of this buffer is not the end of the entity.
    if (last && chain == nullptr) in->flags |= VHkrn_inLastBuffer;
}

int VHkrn_OpenEntity(VHkrn_parserContext* c, uint32_t kind, VHkrn_entity* entity, int* noMemory,
                     int* alreadyOpen) {
    *noMemory = *alreadyOpen = 0;
    // The flag stays set from opening to VHkrn_PopEntity, which stops an entity from referring to
    // itself, directly or through others.
    if (entity->flags & VHkrn_entOpen) {
        *alreadyOpen = 1;
        return 0;
    }
    VHkrn_inputEntity* cur = c->input;
    // Records stay linked after they are popped, so memory is taken only when the nesting goes
    // deeper than before. A failed allocation leaves the entity unmarked and the stack as it was,
    // and the call can be repeated.
    VHkrn_inputEntity* rec = cur->next;
    if (rec == nullptr) {
        void* p;
        if (!VHkrn_ContextAllocate(c, sizeof(VHkrn_inputEntity), &p)) {
            *noMemory = 1;
            return 0;
        }
        rec = static_cast<VHkrn_inputEntity*>(p);
        *rec = VHkrn_inputEntity{};
        cur->next = rec;
    }
    rec->previous = cur;
    bool internal = !VHkrn_IsExternalEntityType(entity->type);
    VHkrn_InitInputEntity(rec, entity, kind, internal ? 1 : 0);
    if (internal) {
        VHkrn_SetEntityInputText(rec, entity->text, 1);
    } else {
        // The caller supplies the text after the opening event.
        unsigned char* self = reinterpret_cast<unsigned char*>(rec);
        rec->bufferStart = rec->tokenStart = rec->scan = rec->lookAhead = self;
        rec->lookBehind[0] = rec->lookBehind[1] = self;
        rec->dataEnd = rec->capacityEnd = self;
    }
    entity->flags |= VHkrn_entOpen;
    c->input = rec;
    c->lastToken = 0;
    if (kind != VHkrn_refDocument) {
        c->entityLevel++;
        c->level->openCount++;
    }
    return 1;
}

int VHkrn_PopEntity(VHkrn_parserContext* c) {
    VHkrn_inputEntity* in = c->input;
    if (in->previous == nullptr) return 0;
    c->entityLevel--;
    // The entity may have been opened outside the current declaration. If the inner level counts 0
    // and the outer one 1, the outer count drops to 0.
    for (VHkrn_declarationLevel* l = c->level; l; l = l->previous) {
        if (l->openCount) {
            l->openCount--;
            break;
        }
    }
    if (in->entity) in->entity->flags &= ~VHkrn_entOpen;
    c->input = in->previous;
    c->lastToken = 0;
    return 1;
}

int VHkrn_PushDeclarationLevel(VHkrn_parserContext* c) {
    VHkrn_declarationLevel* l = c->level->next;
    if (l == nullptr) {
        void* p;
        if (!VHkrn_ContextAllocate(c, sizeof(VHkrn_declarationLevel), &p)) {
            VHkrn_NeedMemory(c);
            return 0;
        }
        l = static_cast<VHkrn_declarationLevel*>(p);
        // A reused level keeps its link to deeper ones; a new one must end the chain.
        l->next = nullptr;
        c->level->next = l;
    }
    l->previous = c->level;
    l->openCount = 0;
    c->level = l;
    return 1;
}

void VHkrn_PopDeclarationLevel(VHkrn_parserContext* c) {
    VHkrn_declarationLevel* l = c->level;
    if (l->previous == nullptr) return;
    // Entities opened in this declaration are still open at its end. Their count passes to the
    // enclosing level, where VHkrn_PopEntity will find it when they close.
    if (l->openCount) {
        l->previous->openCount += l->openCount;
        l->openCount = 0;
        VHkrn_RaiseError(c, VHkrn_msgEntityEndsElsewhere);
    }
    c->level = l->previous;
}

int VHkrn_OpenReferencedEntity(VHkrn_parserContext* c, VHkrn_stateFunction onRefusal) {
    VHkrn_inputEntity* in = c->input;
    uint32_t entlvl = c->currentSyntax->quantities[VHkrn_qENTLVL];
    // Exceeding ENTLVL is reported but does not prevent the opening. At level 16 with a limit of
    // 16, the token is put back and the error raised; the state runs again, finds the flag set and
    // opens level 17. The test is for equality, so references from deeper levels are not reported.
    if (!(in->flags & VHkrn_inEntlvlReported) && c->entityLevel == entlvl) {
        c->state = c->running;
        VHkrn_UnreadToken(c);
        VHkrn_RaiseError(c, VHkrn_msgEntitiesOverEntlvl);
        in->flags |= VHkrn_inEntlvlReported;
        return 0;
    }
    int noMemory, alreadyOpen;
    if (VHkrn_OpenEntity(c, c->referenceKind, c->currentEntity, &noMemory, &alreadyOpen)) {
        c->input->flags &= ~VHkrn_inEntlvlReported;
        if (c->entityLevel > c->usageMaxima[USAGE_ENTLVL])
            c->usageMaxima[USAGE_ENTLVL] = c->entityLevel;
        c->event = c->currentEntity->type == VHkrn_entExternal ? VHkrn_evExternalTextEntityOpened
                                                               : VHkrn_evEntityOpened;
        return 1;
    }
    if (noMemory) {
        VHkrn_NeedMemory(c);
        return 0;
    }
    in->flags &= ~VHkrn_inEntlvlReported;
    // Returns 1 although nothing was opened; callers must look at the event to tell this from
    // success.
    VHkrn_RaiseError(c, VHkrn_msgEntityAlreadyOpen);
    c->state = onRefusal;
    return 1;
}

namespace {

void ReferenceParameterEntity(VHkrn_parserContext* c, VHkrn_stateFunction after,
                              VHkrn_messageNumber piMessage) {
    c->referenceKind = VHkrn_refEntity;
    VHkrn_entity* e = c->currentEntity;
    c->state = after;
    if (e == nullptr) return;
    uint32_t t = e->type;
    if (t <= 5 || t == VHkrn_entExternal) {
        VHkrn_OpenReferencedEntity(c, after);
        // After an error or a lack of memory the state chosen by then must stand, since it may be
        // the one that reads the reference again.
        if (c->event == VHkrn_evNeedMemory || c->event == VHkrn_evError) return;
        c->state = after;
    } else if (t == VHkrn_entPi) {
        // Only the subset passes 0 here: a PI entity is accepted there and is an error in literals
        // and declarations.
        if (piMessage)
            VHkrn_RaiseError(c, piMessage);
        else
            c->event = VHkrn_evEntityReferenceAccepted;
    }
    // Data entities are not opened as parameter text.
}

}  // namespace

void VHkrn_ReferenceParameterEntityInLiteral(VHkrn_parserContext* c, VHkrn_stateFunction after) {
    ReferenceParameterEntity(c, after, VHkrn_msgPiEntityInLiteral);
}
void VHkrn_ReferenceParameterEntityInDeclaration(VHkrn_parserContext* c,
                                                 VHkrn_stateFunction after) {
    ReferenceParameterEntity(c, after, VHkrn_msgPiEntityInDeclaration);
}
void VHkrn_ReferenceParameterEntityInSubset(VHkrn_parserContext* c, VHkrn_stateFunction after) {
    ReferenceParameterEntity(c, after, 0);
}

void VHkrn_OpenExternalSubset(VHkrn_parserContext* c, VHkrn_stateFunction after) {
    c->referenceKind = VHkrn_refExternalSubset;
    // The external subset must exist, as VHkrn_OpenEntity reads its flags without a null check.
    c->currentEntity = c->dtd->externalSubset;
    c->state = after;
    if (VHkrn_OpenReferencedEntity(c, after) && c->event != VHkrn_evError) c->state = after;
}

// ---------------------------------------------------------------------------
// Entity ends

void VHkrn_ResumeAfterEntityEnd(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    c->state = c->saved;
    c->saved = nullptr;
    // The entity is popped only in the step after its end event, so it is still the current input
    // while the caller handles that event.
    if (!VHkrn_PopEntity(c)) c->state = VHkrn_EndOfDocumentState;
}

namespace {
void RaiseEntityEnd(VHkrn_parserContext* c) {
    VHkrn_entity* e = c->input->entity;
    c->event =
        (e && VHkrn_IsExternalEntityType(e->type)) || c->input->kind == VHkrn_refExternalSubset
            ? VHkrn_evExternalEntityEnd
            : VHkrn_evInternalEntityEnd;
    // There is one slot for the interrupted state, which VHkrn_ResumeAfterEntityEnd empties again;
    // a second end must not be raised before that.
    c->saved = c->state;
    c->state = VHkrn_ResumeAfterEntityEnd;
}
}  // namespace

void VHkrn_HandleEntityEndInMarkup(VHkrn_parserContext* c) {
    if (c->input->previous == nullptr) {
        VHkrn_RaiseError(c, VHkrn_msgDocumentEndsInMarkup);
        c->saved = c->state;
        c->state = VHkrn_EndOfDocumentState;
        return;
    }
    // Text supplied by the parser itself ends without an event, and reading goes on in the same
    // state.
    if (c->input->flags & VHkrn_inParserText) {
        VHkrn_PopEntity(c);
        return;
    }
    RaiseEntityEnd(c);
}

void VHkrn_HandleEntityEndInDeclaration(VHkrn_parserContext* c) {
    if (c->input->previous == nullptr) {
        VHkrn_RaiseError(c, VHkrn_msgDocumentEndsInMarkup);
        c->flagsB &= ~((1u << 8) | (1u << 9));
        // A declaration of the instance (a marked section in content) ends
        // with the document in content, which closes the open elements.
        c->state = c->instance ? VHkrn_ContentState : VHkrn_DtdSubsetState;
        return;
    }
    RaiseEntityEnd(c);
}

void VHkrn_EndOfDocumentState(VHkrn_parserFrame* f) {
    // ID and IDREF checks belong to the document instance; none are pending here.
    f->event = VHkrn_evDocumentEnd;
}
