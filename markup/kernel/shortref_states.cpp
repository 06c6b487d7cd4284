// Recognizer states of the DTD's SHORTREF and USEMAP declarations.
//
//   <!SHORTREF map "delimiter" entity "delimiter" entity ...>
//   <!USEMAP map element>  <!USEMAP map (element|element...)>  <!USEMAP #EMPTY element>
// and the USEMAP declaration of the instance, which changes the map of the
// current element:  <!USEMAP map>  <!USEMAP #EMPTY>
#include "markup/kernel/element_stack.h"
#include "markup/kernel/maps.h"
#include "markup/kernel/name_group.h"
#include "markup/kernel/value_literal.h"

namespace {

// Shared end of both DTD declarations: ShortrefNextState calls it at the MDC and UsemapEndState
// passes it to VHkrn_DeclarationEndState. The map, group and element type are dropped here so that
// they don't outlive the declaration whose level is popped.
void EndDeclaration(VHkrn_parserContext* c) {
    c->declMap = nullptr;
    c->group = nullptr;
    c->declaring = nullptr;
    c->state = VHkrn_DtdSubsetState;
    VHkrn_PopDeclarationLevel(c);
}

// ---------------------------------------------------------------------------
// SHORTREF

void ShortrefDelimiterState(VHkrn_parserFrame* f);
void ShortrefLiteralState(VHkrn_parserFrame* f);
void ShortrefEntityState(VHkrn_parserFrame* f);
void ShortrefNextState(VHkrn_parserFrame* f);

// If the level can't be pushed, the mode, text and state are still untouched. Both callers return
// straight afterwards, so the result makes no difference to them.
bool StartDelimiterLiteral(VHkrn_parserContext* c, uint32_t t) {
    if (!VHkrn_PushDeclarationLevel(c)) return false;
    c->literalMode = VHkrn_LiteralCloseMode(t);
    VHkrn_ResetText(c);
    c->state = ShortrefLiteralState;
    return true;
}

// The first delimiter is required: an MDC here goes to recovery, while ShortrefNextState accepts
// one.
void ShortrefDelimiterState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS_MINUS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    if (t == T_LIT || t == T_LITA) {
        StartDelimiterLiteral(c, t);
        return;
    }
    VHkrn_RecoverDeclaration(c);
}

// Used both for a proper closing delimiter and for a literal cut off by the end of the document,
// so the text collected so far becomes the delimiter in either case.
void CloseDelimiterLiteral(VHkrn_parserContext* c) {
    VHkrn_SetShortRefDelimiter(c);
    c->state = ShortrefEntityState;
    VHkrn_PopDeclarationLevel(c);
}

void ShortrefLiteralState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, VHkrn_ParameterLiteralMode(c));
    if (VHkrn_ParameterLiteralToken(c, t)) return;
    VHkrn_inputEntity* in = c->input;
    size_t litlen = c->currentSyntax->quantities[VHkrn_qLITLEN];
    switch (t) {
    case T_FUNCREF:
    case T_CHARREF:
        // A reference that already carries a message adds no character. The state is unchanged, so
        // the literal goes on behind it.
        if (c->charRefMessage) {
            VHkrn_RaiseError(c, c->charRefMessage);
            return;
        }
        // 255 is the highest number taken; 256 raises the error and is left out of the delimiter.
        if (c->charNumber > 255) {
            VHkrn_RaiseError(c, VHkrn_msgCharacterNumberTooLarge);
            return;
        }
        if (!VHkrn_AppendTextChar(c, c->charNumber, litlen))
            VHkrn_RaiseError(c, VHkrn_msgLiteralOverLitlen);
        return;
    case T_END_DOCUMENT:
        CloseDelimiterLiteral(c);
        // Closing the literal may already have set an event, and that one is not overwritten.
        if (c->event == 0) VHkrn_RaiseError(c, VHkrn_msgEntityEndsInLiteral);
        return;
    case T_LIT:
    case T_LITA: CloseDelimiterLiteral(c); return;
    default:
        // The token's text runs from tokenStart up to scan, and the total is held to LITLEN.
        if (!VHkrn_AppendTokenText(c, in->tokenStart, in->scan, litlen, 0))
            VHkrn_RaiseError(c, VHkrn_msgLiteralOverLitlen);
        return;
    }
}

// Second half of a pair. For "a" x "b" y and an MDC the states run delimiter, literal, entity,
// next, literal, entity, next.
void ShortrefEntityState(VHkrn_parserFrame* f) {
    VHkrn_NameParameterState<VHkrn_MapShortRefEntity, ShortrefNextState>(f);
}

void ShortrefNextState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS_MINUS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    if (t == T_LIT || t == T_LITA) {
        StartDelimiterLiteral(c, t);
        return;
    }
    // The declaration can end properly only here, where the last delimiter has its entity name.
    if (t == T_MDC) {
        EndDeclaration(c);
        return;
    }
    VHkrn_RecoverDeclaration(c);
}

// ---------------------------------------------------------------------------
// USEMAP in the DTD

void UsemapEmptyState(VHkrn_parserFrame* f);
void UsemapElementState(VHkrn_parserFrame* f);
void UsemapEndState(VHkrn_parserFrame* f);

// The element type being declared gets the map of the declaration, unless it
// is named twice here (VHkrn_msgUsemapElementNameRepeated) or an earlier
// USEMAP gave it one (VHkrn_msgElementInTwoUsemaps).
void AssignMap(VHkrn_parserContext* c) {
    VHkrn_elementType* e = c->declaring;
    VHkrn_shortRefMap* m = c->declMap;
    if (e == nullptr || m == nullptr) return;
    // This test has to come before the one on e->map. In (p|p) the first p receives the map, so
    // the second would otherwise be reported as named in two USEMAP declarations.
    if (!VHkrn_AddToDeclarationGroup(c)) {
        if (c->event == 0) VHkrn_RaiseError(c, VHkrn_msgUsemapElementNameRepeated);
        return;
    }
    // The first map stands: after USEMAP a p, a later USEMAP b p gives the warning and p keeps a.
    if (e->map) {
        if (c->event == 0) VHkrn_RaiseWarning(c, VHkrn_msgElementInTwoUsemaps);
        return;
    }
    e->map = m;
}

// The element types a USEMAP declaration of the DTD names in a group.
struct ElementTypeGroup : VHkrn_nameGroupRules<ElementTypeGroup> {
    // The result tells only whether the element type was declared; a repeated name or an earlier
    // map still counts as added.
    static bool Add(VHkrn_parserContext* c, uint32_t) {
        if (!VHkrn_DeclareElementFromToken(c)) return false;
        AssignMap(c);
        return true;
    }
    static VHkrn_stateFunction After() { return UsemapEndState; }
};

void UsemapEmptyState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_AwaitInput(c, t)) return;
    if (t == T_NONSGML) {
        VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter);
        return;
    }
    const VHkrn_syntax* s = c->dtdSyntax ? c->dtdSyntax : c->currentSyntax;
    // Map and next state are set before the token is checked, so a wrong word after the RNI raises
    // an error but the declaration goes on as if it said EMPTY.
    c->declMap = s->defaultMap;
    c->state = UsemapElementState;
    if (t != R_EMPTY) VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);  // the token is dropped
}

void UsemapElementState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS_MINUS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    if (VHkrn_IsName(t)) {
        if (!VHkrn_DeclareElementFromToken(c)) return;
        // AssignMap enters the element type in the group, so a single name must start with an
        // empty one.
        c->group = nullptr;
        AssignMap(c);
        c->state = UsemapEndState;
        return;
    }
    if (t == T_GRPO) {
        // Cleared once the group is open, so that repeats are looked for among this declaration's
        // names only.
        if (VHkrn_OpenNameGroup<ElementTypeGroup>(c)) c->group = nullptr;
        return;
    }
    VHkrn_RecoverDeclaration(c);
}

void UsemapEndState(VHkrn_parserFrame* f) { VHkrn_DeclarationEndState<EndDeclaration>(f); }

// ---------------------------------------------------------------------------
// USEMAP in the instance

void InstanceUsemapKeywordState(VHkrn_parserFrame* f);
void InstanceUsemapMapState(VHkrn_parserFrame* f);
void InstanceUsemapEmptyState(VHkrn_parserFrame* f);
void InstanceUsemapEndState(VHkrn_parserFrame* f);

// A step of its own, because the error raised by CutShort already takes the event of the step
// before.
void InstanceUsemapEndStep(VHkrn_parserFrame* f) {
    f->state = VHkrn_ContentState;
    f->event = VHkrn_evUsemapInstance;
}

// Error VHkrn_msgDeclarationEndedEarly: the declaration ends before it is
// complete; the token is read again.
void CutShort(VHkrn_parserContext* c, bool reread) {
    VHkrn_RaiseError(c, VHkrn_msgDeclarationEndedEarly);
    // Only an MDC in InstanceUsemapMapState is not reread, as it belongs to the declaration. Any
    // other token is left for VHkrn_ContentState.
    if (reread) VHkrn_UnreadToken(c);
    VHkrn_PopDeclarationLevel(c);
    c->state = InstanceUsemapEndStep;
}

// The current element's map becomes m: event 63.
void ChangeCurrentMap(VHkrn_parserContext* c, VHkrn_shortRefMap* m) {
    VHkrn_openElement* top = VHkrn_Instance(c)->top;
    // With no element open there is no map to change, and no event is given.
    if (m == nullptr || top == nullptr) return;
    top->map = m;
    c->event = VHkrn_evShortRefMapChanged;
}

void InstanceUsemapKeywordState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_AwaitInput(c, t)) return;
    if (t != R_USEMAP) {
        VHkrn_RaiseInternalError(c);
        return;
    }
    c->state = InstanceUsemapMapState;
}

void InstanceUsemapMapState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS_MINUS);
    // The end of the document is kept from the common handler, so that CutShort ends the
    // declaration and leaves the token to the content state.
    if (t != T_END_DOCUMENT && VHkrn_HandleCommonDeclarationToken(c, t)) return;
    if (VHkrn_IsName(t)) {
        c->state = InstanceUsemapEndState;
        // The map changes as soon as its name is read, so it stays changed even if the declaration
        // is then cut short.
        ChangeCurrentMap(c, VHkrn_UseMapInInstance(c));
        return;
    }
    if (t == T_RNI) {
        c->state = InstanceUsemapEmptyState;
        return;
    }
    CutShort(c, t != T_MDC);
}

void InstanceUsemapEmptyState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_AwaitInput(c, t)) return;
    if (t == T_NONSGML) {
        VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter);
        return;
    }
    VHkrn_shortRefMap* empty = c->currentSyntax->defaultMap;
    if (t == R_EMPTY) {
        c->state = InstanceUsemapEndState;
        ChangeCurrentMap(c, empty);
        return;
    }
    // A wrong word after the RNI still gives the element the default map, but without the change
    // event, since CutShort raises an error in this step.
    if (VHkrn_openElement* top = VHkrn_Instance(c)->top) top->map = empty;
    CutShort(c, true);
}

// Reached with the map already handled; what remains is to find the MDC, leave the level and
// report the end.
void InstanceUsemapEndState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS_MINUS);
    if (t != T_END_DOCUMENT && VHkrn_HandleCommonDeclarationToken(c, t)) return;
    if (t == T_MDC) {
        VHkrn_PopDeclarationLevel(c);
        c->state = VHkrn_ContentState;
        c->event = VHkrn_evUsemapInstance;
        return;
    }
    CutShort(c, true);
}

// #EMPTY in place of the map's name.
bool EmptyMap(VHkrn_parserContext* c, uint32_t t) {
    // Hook for VHkrn_UsemapMapState: it claims only the RNI, and UsemapEmptyState then reads the
    // word behind it.
    if (t != T_RNI) return false;
    c->state = UsemapEmptyState;
    return true;
}

}  // namespace

void VHkrn_InstanceUsemapState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_instanceData* in = VHkrn_Instance(c);
    // The MDO is read in the mode that suits the place: prolog mode with no element open, element
    // content for kinds 0 and 3, mixed content for the others, plus NET recognition while netCount
    // is not zero.
    uint32_t mode = MODE_PROLOG;
    if (VHkrn_openElement* top = in->top) {
        uint32_t kind = top->type->contentKind;
        mode = (kind == 0 || kind == 3) ? MODE_ELEMENT_CONTENT : MODE_MIXED_CONTENT;
        if (in->netCount) mode |= MODE_NET;
    }
    uint32_t t = VHkrn_ReadToken(c, mode);
    if (VHkrn_AwaitInput(c, t)) return;
    if (t != T_MDO) {
        VHkrn_RaiseInternalError(c);
        return;
    }
    // This level is popped by InstanceUsemapEndState at the MDC or by CutShort.
    if (!VHkrn_PushDeclarationLevel(c)) return;
    c->state = InstanceUsemapKeywordState;
    c->event = VHkrn_evUsemapDtd;
}

void VHkrn_ShortrefMapNameState(VHkrn_parserFrame* f) {
    VHkrn_NameParameterState<VHkrn_DeclareMapName, ShortrefDelimiterState>(f);
}

// EmptyMap lets the RNI stand where a map name is expected; a name leads to UsemapElementState
// directly, the RNI by way of UsemapEmptyState.
void VHkrn_UsemapMapState(VHkrn_parserFrame* f) {
    VHkrn_NameParameterState<VHkrn_DeclareUsedMap, UsemapElementState, EmptyMap>(f);
}
