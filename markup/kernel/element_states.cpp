// Recognizer states of ELEMENT declarations: the element types named, tag
// minimization, declared content, the content model (built by model.cpp) and
// the exception groups.
#include "markup/kernel/model.h"
#include "markup/kernel/name_group.h"
#include "markup/kernel/value_literal.h"

namespace {

// Reads one ELEMENT declaration as a chain of states: each parsing state takes a token, acts on it
// and stores the next state in the context, so a declaration can stop for input or a message and
// go on later. Control runs from the names through rank suffix, minimization and declared content
// to the model and the exceptions, or straight to the declaration's end. The states share the
// group list, the type being declared, the model under construction and the one saved state that
// an error step leaves behind. A token that belongs to the next state is unread before the switch.
// Levels entered for groups and template literals must be left again on error paths too.
bool IsConnector(uint32_t t) { return t == T_AND || t == T_OR || t == T_SEQ; }
// These three tokens are the indicators that OccurrenceState, AfterTokenCheck and
// GroupOccurrenceState look for after a content token or a closed group.
bool IsOccurrence(uint32_t t) { return t == T_OPT || t == T_PLUS || t == T_REP; }

// The MDC: the declaration's level is left and the subset goes on.
void EndDeclaration(VHkrn_parserContext* c) {
    c->group = nullptr;
    c->state = VHkrn_DtdSubsetState;
    VHkrn_PopDeclarationLevel(c);
}

// Second half of an entity end that GroupCommon has reported. The error took up the step, so the
// end itself is dealt with here, after the interrupted state is back in place.
void EntityEndAfterErrorState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    c->state = c->saved;
    c->saved = nullptr;
    VHkrn_HandleEntityEndInMarkup(c);
}

// Tokens every group state that expects a token handles alike. 1 when handled.
int GroupCommon(VHkrn_parserContext* c, uint32_t t,
                VHkrn_messageNumber outerEnd = VHkrn_msgEntityEndsInDeclaration) {
    switch (t) {
    case T_END_SUBSET:
    case T_END_ENTITY:
        // The entity ended between the tokens of a group.
        VHkrn_RaiseError(c, VHkrn_msgGroupEntityIncompleteTokens);
        c->saved = c->state;
        c->state = EntityEndAfterErrorState;
        return 1;
    case T_END_DOCUMENT:
        // While an outer input remains, this is the end of an entity inside the declaration and
        // takes the common path. Only in the outermost input is outerEnd reported, which lets the
        // occurrence states choose a message of their own.
        if (c->input->previous == nullptr) {
            VHkrn_HandleEntityEndInDeclaration(c);
            return 1;
        }
        VHkrn_RaiseError(c, outerEnd);
        c->saved = c->state;
        c->state = VHkrn_ResumeAfterEntityEnd;
        return 1;
    // T_COM is caught before the common handler sees it, so within a group it goes to recovery of
    // the declaration.
    case T_COM: VHkrn_RecoverDeclaration(c); return 1;
    default: return VHkrn_HandleCommonDeclarationToken(c, t);
    }
}

// Tokens of a group state that follows a token. 1 when handled.
void PeAfterErrorState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    // The reference is started from the state that was interrupted, one step after the error that
    // FollowCommon raised for it.
    c->state = c->saved;
    c->saved = nullptr;
    VHkrn_StartParameterEntityReference(c, PE_DECLARATION);
}

// The mirror of GroupCommon for the place after a token: an entity may end here without an error,
// but a parameter entity reference is reported first. The entity end must be tested before
// GroupCommon is called, since that would report it.
int FollowCommon(VHkrn_parserContext* c, uint32_t t) {
    if (t == T_END_SUBSET || t == T_END_ENTITY) {
        VHkrn_HandleEntityEndInMarkup(c);
        return 1;
    }
    if (t == T_PERO) {
        VHkrn_RaiseError(c, VHkrn_msgGroupEntityIncompleteTokens);
        // There is one saved slot, so the state waiting in it must be taken out by the follow-up
        // state before another error step uses it.
        c->saved = c->state;
        c->state = PeAfterErrorState;
        return 1;
    }
    return GroupCommon(c, t);
}

// On false the callers return at once and leave the state as it was. Model groups, data tag groups
// and template literals each take one level here and give it back through LeaveGroup.
bool EnterGroup(VHkrn_parserContext* c) { return VHkrn_PushDeclarationLevel(c) != 0; }
void LeaveGroup(VHkrn_parserContext* c) { VHkrn_PopDeclarationLevel(c); }

void ElementRankState(VHkrn_parserFrame* f);
void DeclareGroupState(VHkrn_parserFrame* f);
void StartTagMinimizationState(VHkrn_parserFrame* f);
void EndTagMinimizationState(VHkrn_parserFrame* f);
void DeclaredContentState(VHkrn_parserFrame* f);
void ElementDeclarationEndState(VHkrn_parserFrame* f);
void EmptyContentCheckState(VHkrn_parserFrame* f);
template <VHkrn_stateFunction Next>
void RequiredAttributeCheckState(VHkrn_parserFrame* f);
void ModelTokenState(VHkrn_parserFrame* f);
void ModelPcdataState(VHkrn_parserFrame* f);
void OccurrenceState(VHkrn_parserFrame* f);
void SeparatorAfterTokenState(VHkrn_parserFrame* f);
void EntityEndAfterTokenState(VHkrn_parserFrame* f);
void ModelConnectorState(VHkrn_parserFrame* f);
void DataTagElementState(VHkrn_parserFrame* f);
void GroupOccurrenceState(VHkrn_parserFrame* f);
void ExceptionsState(VHkrn_parserFrame* f);
void AfterExclusionsState(VHkrn_parserFrame* f);
template <bool inclusion>
void ExceptionGroupState(VHkrn_parserFrame* f);
template <bool inclusion>
void ExceptionRecoveryState(VHkrn_parserFrame* f);

// A name given twice, as in (p|p), is reported but still returns true, so that the group reads on.
// False comes only from a failed declaration, and then the caller must not advance the state.
bool DeclareNamed(VHkrn_parserContext* c) {
    if (!VHkrn_DeclareElementFromToken(c)) return false;
    if (!VHkrn_AddToDeclarationGroup(c)) VHkrn_RaiseError(c, VHkrn_msgElementListNameRepeated);
    return true;
}

// The groups of this file: the entity ends and references between their
// tokens are reported as tokens of a group.
template <class G>
struct ElementGroupRules : VHkrn_nameGroupRules<G> {
    // Where a member is expected, an entity end is an error; after a member it is not, but a
    // reference is. The two hooks keep that difference for the groups built on these rules.
    static int MemberCommon(VHkrn_parserContext* c, uint32_t t) { return GroupCommon(c, t); }
    static int NextCommon(VHkrn_parserContext* c, uint32_t t) { return FollowCommon(c, t); }
};

// The element types an ELEMENT declaration names in a group.
struct ElementTypeGroup : ElementGroupRules<ElementTypeGroup> {
    static constexpr VHkrn_groupMiss memberMiss = VHkrn_groupMiss::kLeaveDroppingConnector;
    static constexpr VHkrn_groupMiss nextMiss = VHkrn_groupMiss::kMemberOrLeave;
    static bool Add(VHkrn_parserContext* c, uint32_t) { return DeclareNamed(c); }
    // A single name leads to the same state from VHkrn_ElementDeclarationState, so a list and a
    // lone name share the rest of the path.
    static VHkrn_stateFunction After() { return ElementRankState; }
};

// Takes the optional rank suffix: in "h 1 - O" the token 1 is saved as a suffix of length 1. Any
// other token is unread for the minimization state, and DeclareGroupState runs in both cases.
void ElementRankState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS_MINUS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    // DeclareGroupState tells a ranked group from a plain one by rankSuffix alone, so a value left
    // from an earlier declaration would make this one ranked.
    c->rankList = nullptr;
    c->rankSuffix = nullptr;
    c->rankSuffixLength = 0;
    c->state = DeclareGroupState;
    if (t != T_NUMBER) {
        VHkrn_UnreadToken(c);
        return;
    }
    // The rank suffix is kept in the DTD: the group is declared over several
    // steps when it reports errors, after the token has gone.
    VHkrn_inputEntity* in = c->input;
    VHkrn_ResetText(c);
    VHkrn_AppendTokenText(c, in->tokenStart, in->scan, c->currentSyntax->quantities[VHkrn_qNAMELEN],
                          0);
    unsigned char* suffix;
    if (!VHkrn_SaveAccumulatedText(c, &c->dtd->block, &suffix)) {
        VHkrn_NeedMemory(c);
        return;
    }
    // The token is accepted only after its text has been copied, because tokenStart and scan
    // delimit it in the input.
    VHkrn_Accept(c);
    c->rankSuffix = suffix;
    c->rankSuffixLength = c->text.length;
}

void DeclareGroupState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    // One message per step; the state runs again for the rest of the group.
    if (!(c->rankSuffix ? VHkrn_DeclareRankedGroup(c) : VHkrn_DeclareGroup(c))) return;
    // Linking waits until the whole group is declared. A zero result above leaves the state
    // unchanged, so the next step calls the same function again.
    VHkrn_LinkModelRing(c);
    c->state = StartTagMinimizationState;
}

// Reads the first half of the minimization pair. An O marks the whole group, while a minus sets no
// flag and only records that minimization was given. With "- O" the start flag therefore stays
// unset and the end flag is added by the next state.
void StartTagMinimizationState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    switch (t) {
    case R_O:
        VHkrn_SetGroupFlags(c, ET_START_OMISSIBLE, 0);
        c->minimizationGiven = 1;
        c->state = EndTagMinimizationState;
        return;
    case T_MINUS:
        c->minimizationGiven = 1;
        c->state = EndTagMinimizationState;
        return;
    case T_GRPO:
    case R_ANY:
    case R_CDATA:
    case R_EMPTY:
    case R_RCDATA:
    case T_MDC:
        // The pair was left out and this token already belongs to the declared content, so it is
        // unread. Clearing minimizationGiven also turns off the checks on omissible tags in
        // DeclaredContentState.
        VHkrn_UnreadToken(c);
        c->minimizationGiven = 0;
        c->state = DeclaredContentState;
        // Leaving the pair out is an error only when the current syntax has the OMITTAG feature
        // on.
        if (c->currentSyntax->flags & VHkrn_synOmittag)
            VHkrn_RaiseError(c, VHkrn_msgMinimizationMissing);
        return;
    default: VHkrn_RecoverDeclaration(c); return;
    }
}

void EndTagMinimizationState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    // All outcomes go on to the declared content, so the state is set first. A wrong token is
    // reported and unread: in "- (a)" the parenthesis gives an error here and then opens the
    // content model.
    c->state = DeclaredContentState;
    if (t == R_O) {
        VHkrn_SetGroupFlags(c, ET_END_OMISSIBLE, 0);
        return;
    }
    if (t == T_MINUS) return;
    VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
    VHkrn_UnreadToken(c);
}

void DeclaredContentState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    VHkrn_elementType* first = c->group;
    // The first type answers for the whole group, because the minimization states set the flag
    // through VHkrn_SetGroupFlags. The group can be null, hence the test.
    bool startOmissible = first && (first->flags & ET_START_OMISSIBLE);
    switch (t) {
    case T_GRPO:
        if (!VHkrn_StartContentModel(c)) return;
        // The opening parenthesis is unread so that ModelTokenState opens the outermost group by
        // the same path as a nested one, entering a level for it.
        VHkrn_UnreadToken(c);
        c->modelDepth = 0;
        c->state = ModelTokenState;
        if (c->minimizationGiven && startOmissible) {
            // checkElement is the cursor of the check. The current declaring is put aside because
            // each warning points it at another type, and the template argument names the state to
            // go on with afterwards.
            c->checkElement = first;
            c->checkDeclaring = c->declaring;
            c->state = RequiredAttributeCheckState<ModelTokenState>;
        }
        return;
    case R_ANY:
        // The content codes passed in this function are 2 for ANY, 3 for EMPTY, 4 for CDATA and 5
        // for RCDATA. Like a model, ANY goes on to the exceptions; the other three lead to the end
        // of the declaration, so no exceptions are read for them.
        VHkrn_SetGroupContent(c, 2, false);
        c->state = ExceptionsState;
        if (c->minimizationGiven && startOmissible) {
            c->checkElement = first;
            c->checkDeclaring = c->declaring;
            c->state = RequiredAttributeCheckState<ExceptionsState>;
        }
        return;
    case R_CDATA:
    case R_RCDATA:
        VHkrn_SetGroupContent(c, t == R_CDATA ? 4 : 5, true);
        c->state = ElementDeclarationEndState;
        if (c->minimizationGiven && startOmissible) {
            // This warning is raised once for the group, not once for each type, and no single
            // type is left in declaring for it.
            c->declaring = nullptr;
            VHkrn_RaiseWarning(c, VHkrn_msgOmissibleStartOfCdataElement);
        }
        return;
    case R_EMPTY:
        VHkrn_SetGroupContent(c, 3, true);
        c->state = ElementDeclarationEndState;
        // Unlike the other cases this one does not ask for an omissible start tag, since the check
        // also judges the pair as a whole, and "- -" must reach it too.
        if (c->minimizationGiven) {
            c->checkElement = first;
            c->emptyCheckStep = 0;
            c->state = EmptyContentCheckState;
        }
        return;
    default: VHkrn_RecoverDeclaration(c); return;
    }
}

void ElementDeclarationEndState(VHkrn_parserFrame* f) {
    VHkrn_DeclarationEndState<EndDeclaration>(f);
}

// The first attribute of an element type's list that a check looks for.
VHkrn_attributeDefinition* FindAttribute(VHkrn_elementType* e, bool conref) {
    // The two searches test different fields: CONREF is a kind of default, NOTATION a kind of
    // declared value. An empty list gives null.
    for (VHkrn_attributeDefinition* a = e->attributes; a; a = a->next)
        if (conref ? a->defaultKind == DK_CONREF : a->declaredValue == DV_NOTATION) return a;
    return nullptr;
}

// An element type given an omissible start tag after its ATTLIST gave it a
// REQUIRED attribute: warning 205 for each such type of the group, one per
// step, naming the type; then the declaration reads on.
template <VHkrn_stateFunction Next>
void RequiredAttributeCheckState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    while (VHkrn_elementType* e = c->checkElement) {
        // The cursor moves on before the attributes are searched, so the return after a warning
        // resumes at the next type. For a list a, b, c where a and c have REQUIRED attributes, the
        // first step warns for a, the second passes b and warns for c, and the third restores
        // declaring and leaves.
        c->checkElement = e->groupLink;
        for (VHkrn_attributeDefinition* a = e->attributes; a; a = a->next) {
            if (a->defaultKind != DK_REQUIRED) continue;
            c->declaring = e;
            VHkrn_RaiseWarning(c, VHkrn_msgOmissibleStartWithRequiredAttribute);
            return;
        }
    }
    // The rest of the declaration names the group as before.
    c->declaring = c->checkDeclaring;
    c->checkDeclaring = nullptr;
    c->state = Next;
}

// An element type declared EMPTY after its ATTLIST gave it a NOTATION
// attribute (error 152) or a CONREF attribute (error 151): one report per
// step, each naming the element type and the attribute; then warning 89
// when the group's first type does not have a required start tag and an
// omissible end tag.
void EmptyContentCheckState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    // The type and the step number together form the resume point. The loop advances, and sets the
    // step back to 0, only when both tests of a type are done; a return in between keeps the type.
    for (; c->checkElement; c->checkElement = c->checkElement->groupLink, c->emptyCheckStep = 0) {
        VHkrn_elementType* e = c->checkElement;
        while (c->emptyCheckStep < 2) {
            // The step is counted up before the search so that a report is not repeated. A type
            // with both attributes is reported for NOTATION at step 0, for CONREF at step 1 when
            // the state runs again, and at 2 the loop moves on.
            bool conref = c->emptyCheckStep++ == 1;
            if (VHkrn_attributeDefinition* a = FindAttribute(e, conref)) {
                c->declaring = e;
                c->attribute = a;
                VHkrn_RaiseError(c, conref ? VHkrn_msgEmptyElementGetsConref
                                           : VHkrn_msgEmptyElementGetsNotation);
                return;
            }
        }
    }
    c->state = ElementDeclarationEndState;
    VHkrn_elementType* first = c->group;
    uint32_t tags = first ? first->flags & (ET_START_OMISSIBLE | ET_END_OMISSIBLE) : 0;
    // Only "- O" leaves the end flag alone in tags. "O O" gives both flags and "- -" gives
    // neither, so both draw the warning, as does a null group, which counts as 0.
    if (tags != ET_END_OMISSIBLE) VHkrn_RaiseWarning(c, VHkrn_msgEmptyElementMinimization);
}

// ---------------------------------------------------------------------------
// Content model

// Closes the innermost group.
void CloseModelGroup(VHkrn_parserContext* c) {
    // Recovery closes groups through here as well, and the test keeps the count from dropping
    // below the 0 it starts with.
    if (c->modelDepth) c->modelDepth--;
    VHkrn_CloseModelGroup(c);
    LeaveGroup(c);
}

// After a token and its occurrence indicator: the model ends when its
// outermost group has closed; otherwise a connector or GRPC follows.
void AfterOccurrence(VHkrn_parserContext* c) {
    // When the model has ended, the next state is left to VHkrn_EndContentModel, which is handed
    // ExceptionsState, so it must not be overwritten here.
    if (!VHkrn_EndContentModel(c, ExceptionsState)) c->state = ModelConnectorState;
}

// The current node becomes an element token of the type the name token
// names (created undeclared when new). false after event 5.
bool ModelElementToken(VHkrn_parserContext* c) {
    int over;
    VHkrn_inputEntity* in = c->input;
    // The type found for the token comes back in c->declaring, so the type under declaration is
    // put aside and restored; the rest of the declaration would otherwise refer to a member of its
    // model.
    VHkrn_elementType* saved = c->declaring;
    if (!VHkrn_DeclareElementType(c, nullptr, in->tokenStart, in->scan, &over)) {
        VHkrn_NeedMemory(c);
        return false;
    }
    VHkrn_SetModelElement(c, c->declaring);
    c->declaring = saved;
    // The length error comes after the token is in the model, so a name that is too long still
    // counts as a member.
    if (over) VHkrn_RaiseError(c, VHkrn_msgNameOverNamelen);
    return true;
}

// Expects a content token. After an opening parenthesis the state stays as it is, so "((a" enters
// two levels in two steps before the name is taken.
void ModelTokenState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_GROUP);
    if (GroupCommon(c, t)) return;
    if (t == T_GRPO) {
        if (!EnterGroup(c)) return;
        VHkrn_OpenModelGroup(c);
        return;
    }
    if (t == T_DTGO) {
        if (!EnterGroup(c)) return;
        // A data tag group is an ordinary model group to the model; only the states that read it
        // differ.
        VHkrn_OpenModelGroup(c);
        c->state = DataTagElementState;
        return;
    }
    if (VHkrn_IsName(t)) {
        if (ModelElementToken(c)) c->state = OccurrenceState;
        return;
    }
    if (t == T_RNI) {
        c->state = ModelPcdataState;
        return;
    }
    // A token that cannot start a member closes the group as if its GRPC had come, and is then
    // read again as what follows the group.
    VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
    VHkrn_UnreadToken(c);
    CloseModelGroup(c);
    c->state = OccurrenceState;
}

void ModelPcdataState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_AwaitInput(c, t)) return;
    // The next state expects a connector or GRPC, so no occurrence indicator is looked for after
    // #PCDATA.
    c->state = ModelConnectorState;
    VHkrn_SetModelPcdata(c);
    if (t == R_PCDATA) return;
    // Another word after the RNI is reported, yet the member is still recorded as #PCDATA. The
    // event test keeps an event already set by the read from being replaced.
    if (c->event == 0) VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
    VHkrn_UnreadToken(c);
}

void OccurrenceState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_GROUP);
    if (IsOccurrence(t)) {
        VHkrn_ApplyOccurrence(c, t);
        AfterOccurrence(c);
        return;
    }
    // An indicator has to touch its token. A separator therefore hands over to a state that still
    // accepts one, but reports it.
    if (VHkrn_IsSeparator(t)) {
        c->state = SeparatorAfterTokenState;
        return;
    }
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_END_SUBSET:
    case T_END_ENTITY:
        // The state is set before the entity is left, so that reading resumes with the check for
        // an indicator standing outside the entity.
        c->state = EntityEndAfterTokenState;
        VHkrn_HandleEntityEndInMarkup(c);
        return;
    case T_END_DOCUMENT: GroupCommon(c, t, VHkrn_msgEntityEndsInGroup); return;
    default:
        VHkrn_UnreadToken(c);
        AfterOccurrence(c);
        return;
    }
}

void AfterTokenCheck(VHkrn_parserContext* c, VHkrn_messageNumber message) {
    uint32_t t = VHkrn_ReadToken(c, MODE_GROUP);
    // The state stays as it is here, so a run of separators is skipped one token at a time.
    if (VHkrn_IsSeparator(t)) return;
    if (VHkrn_AwaitInput(c, t)) return;
    if (t == T_END_SUBSET || t == T_END_ENTITY) {
        VHkrn_HandleEntityEndInMarkup(c);
        return;
    }
    if (t == T_END_DOCUMENT) {
        GroupCommon(c, t, VHkrn_msgEntityEndsInGroup);
        return;
    }
    VHkrn_UnreadToken(c);
    c->state = OccurrenceState;
    // The indicator has been unread and OccurrenceState is next, so it is reported once and then
    // applied: in "a +" the plus gives the caller's message and still acts on a.
    if (IsOccurrence(t)) VHkrn_RaiseError(c, message);
}

void SeparatorAfterTokenState(VHkrn_parserFrame* f) {
    // An occurrence indicator after a separator still applies, with error
    // VHkrn_msgSeparatorBeforeOccurrence; it must then be read by the
    // occurrence state without the check.
    VHkrn_parserContext* c = K(f);
    AfterTokenCheck(c, VHkrn_msgSeparatorBeforeOccurrence);
}

void EntityEndAfterTokenState(VHkrn_parserFrame* f) {
    AfterTokenCheck(K(f), VHkrn_msgEntityReferenceBeforeOccurrence);
}

void ModelConnectorState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_GROUP);
    if (FollowCommon(c, t)) return;
    if (IsConnector(t)) {
        int32_t kind = t == T_SEQ ? MK_SEQ : t == T_OR ? MK_OR : MK_AND;
        // On failure the state stays here, so a member is expected only after a connector that was
        // added.
        if (VHkrn_AddModelConnector(c, kind)) c->state = ModelTokenState;
        return;
    }
    if (t == T_GRPC) {
        CloseModelGroup(c);
        // A closed group gets a state of its own, because a plus after the outermost group may
        // begin the inclusions instead of repeating the group.
        c->state = GroupOccurrenceState;
        return;
    }
    VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
    VHkrn_UnreadToken(c);
    CloseModelGroup(c);
    c->state = OccurrenceState;
}

// Applies only an indicator that touches the GRPC. In "(a, (b) +)" the separator after the inner
// group is unread, the model has not ended, and OccurrenceState goes on to report and apply the
// plus.
void GroupOccurrenceState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_GROUP);
    if (VHkrn_AwaitInput(c, t)) return;
    if (IsOccurrence(t)) {
        VHkrn_ApplyOccurrence(c, t);
        AfterOccurrence(c);
        return;
    }
    VHkrn_UnreadToken(c);
    // Once the outermost group has closed, what follows is the exceptions, not
    // an occurrence indicator: "(a) +(b)" must not read as a spaced "+".
    if (!VHkrn_EndContentModel(c, ExceptionsState)) c->state = OccurrenceState;
}

// ---------------------------------------------------------------------------
// Data tag groups: [element, template, padding] and [element, (t1 | t2 ...)].
// The model records them as the element token followed in sequence by a
// #PCDATA token; the templates are read and checked, their text not kept.

void DataTagSeqState(VHkrn_parserFrame* f);
void DataTagTemplateState(VHkrn_parserFrame* f);
void DataTagAfterTemplateState(VHkrn_parserFrame* f);
void PaddingTemplateState(VHkrn_parserFrame* f);
void DataTagEndState(VHkrn_parserFrame* f);
void TemplateLiteralState(VHkrn_parserFrame* f);

void DataTagElementState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_GROUP);
    if (GroupCommon(c, t)) return;
    if (VHkrn_IsName(t)) {
        // No occurrence state comes between: within a data tag group the element name must be
        // followed by the sequence connector.
        if (ModelElementToken(c)) c->state = DataTagSeqState;
        return;
    }
    VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
    VHkrn_UnreadToken(c);
    c->state = DataTagSeqState;
}

void DataTagSeqState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_GROUP);
    if (FollowCommon(c, t)) return;
    if (t == T_SEQ) {
        if (!VHkrn_AddModelConnector(c, MK_SEQ)) return;
        // The #PCDATA member is recorded at the connector, before a template is read, so a faulty
        // template does not change the model.
        VHkrn_SetModelPcdata(c);
        c->state = DataTagTemplateState;
        return;
    }
    VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
    VHkrn_UnreadToken(c);
    c->state = DataTagTemplateState;
}

// Opens a template literal; the literal state returns to next.
void StartTemplateLiteral(VHkrn_parserContext* c, uint32_t t, VHkrn_stateFunction next) {
    // The literal takes a level and a pushed return state, and CloseTemplateLiteral gives back
    // both. If the level cannot be entered, nothing is pushed and the state does not change.
    if (!EnterGroup(c)) return;
    c->literalMode = VHkrn_LiteralCloseMode(t);
    VHkrn_PushReturn(c, next);
    c->state = TemplateLiteralState;
}

// The template group of a data tag group: template literals joined by |.
struct TemplateGroup : ElementGroupRules<TemplateGroup> {
    static constexpr VHkrn_groupMiss memberMiss = VHkrn_groupMiss::kRecovery;
    static constexpr VHkrn_groupMiss nextMiss = VHkrn_groupMiss::kLeaveThenReport;
    static constexpr bool orOnly = true;
    static bool IsMember(VHkrn_parserContext*, uint32_t t) { return t == T_LIT || t == T_LITA; }
    static bool Add(VHkrn_parserContext* c, uint32_t t) {
        StartTemplateLiteral(c, t, VHkrn_NameGroupNextState<TemplateGroup>);
        // StartTemplateLiteral returns nothing, so its success is read from the state, which it
        // changes only when the literal was opened.
        return c->state == TemplateLiteralState;
    }
    // The member is not finished when Add returns: the literal has to be read first, and the
    // pushed return state then leads back to the group.
    static VHkrn_stateFunction AfterMember() { return TemplateLiteralState; }
    static VHkrn_stateFunction After() { return DataTagAfterTemplateState; }
    static VHkrn_stateFunction Recovery() { return VHkrn_NameGroupNextState<TemplateGroup>; }
};

void DataTagTemplateState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_GROUP);
    if (GroupCommon(c, t)) return;
    if (t == T_GRPO) {
        VHkrn_OpenNameGroup<TemplateGroup>(c);
        return;
    }
    if (t == T_LIT || t == T_LITA) {
        StartTemplateLiteral(c, t, DataTagAfterTemplateState);
        return;
    }
    VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
    VHkrn_UnreadToken(c);
    // The wrong token is read again there. If the data tag closes right after the connector,
    // T_DTGC is reported here and then closes the group normally.
    c->state = DataTagAfterTemplateState;
}

// The data tag group closes: its #PCDATA member is finished and the group
// becomes the current node, which an occurrence indicator may follow.
void CloseDataTagGroup(VHkrn_parserContext* c, uint32_t t) {
    CloseModelGroup(c);
    c->state = OccurrenceState;
    // The group is closed whatever the token was. Anything but T_DTGC is reported and unread, so
    // OccurrenceState sees it next.
    if (t == T_DTGC) return;
    VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
    VHkrn_UnreadToken(c);
}

void DataTagAfterTemplateState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_GROUP);
    if (FollowCommon(c, t)) return;
    // The padding template is optional; without a second connector the group closes here.
    if (t == T_SEQ) {
        c->state = PaddingTemplateState;
        return;
    }
    CloseDataTagGroup(c, t);
}

void PaddingTemplateState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_GROUP);
    if (GroupCommon(c, t)) return;
    // Padding is a single literal, so a parenthesis, which the template before it may start with,
    // is an error here.
    if (t == T_LIT || t == T_LITA) {
        StartTemplateLiteral(c, t, DataTagEndState);
        return;
    }
    VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
    VHkrn_UnreadToken(c);
    c->state = DataTagEndState;
}

void DataTagEndState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_GROUP);
    if (FollowCommon(c, t)) return;
    CloseDataTagGroup(c, t);
}

void CloseTemplateLiteral(VHkrn_parserContext* c) {
    LeaveGroup(c);
    VHkrn_PopReturn(c);
}

void TemplateLiteralState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, VHkrn_ParameterLiteralMode(c));
    if (VHkrn_ParameterLiteralToken(c, t)) return;
    switch (t) {
    case T_FUNCREF:
    case T_CHARREF:
        if (c->charRefMessage) VHkrn_RaiseError(c, c->charRefMessage);
        return;
    case T_END_DOCUMENT:
        CloseTemplateLiteral(c);
        // The literal is closed first, so the parser is already in the return state when the
        // message goes out. The test avoids replacing an event set while closing.
        if (c->event == 0) VHkrn_RaiseError(c, VHkrn_msgEntityEndsInLiteral);
        return;
    case T_LIT:
    case T_LITA: CloseTemplateLiteral(c); return;
    default: return;  // the template's text is not kept
    }
}

// ---------------------------------------------------------------------------
// Exceptions

void ExceptionsState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    switch (t) {
    case T_MDC: EndDeclaration(c); return;
    case T_MINUS:
        // The group is counted at its sign, before its names are read. For "-(a) +(b)" the counter
        // rises here and again in AfterExclusionsState, so by 2.
        c->dtd->counters[CAP_EXGROUPS]++;
        c->state = ExceptionGroupState<false>;
        return;
    case T_PLUS:
        c->dtd->counters[CAP_EXGROUPS]++;
        c->state = ExceptionGroupState<true>;
        return;
    default: VHkrn_RecoverDeclaration(c); return;
    }
}

// Only inclusions or the end may follow exclusions. A second minus, or exclusions placed after
// inclusions, are not accepted as groups.
void AfterExclusionsState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    if (t == T_MDC) {
        EndDeclaration(c);
        return;
    }
    if (t == T_PLUS) {
        c->dtd->counters[CAP_EXGROUPS]++;
        c->state = ExceptionGroupState<true>;
        return;
    }
    VHkrn_RecoverDeclaration(c);
}

template <bool inclusion>
VHkrn_stateFunction AfterExceptionGroup() {
    return inclusion ? ElementDeclarationEndState : AfterExclusionsState;
}

template <bool inclusion>
bool AddExceptionName(VHkrn_parserContext* c) {
    // As in the model, looking up the name replaces c->declaring. It must hold the excepted type
    // while VHkrn_AddException runs and is put back on both outcomes of that call.
    VHkrn_elementType* saved = c->declaring;
    int over;
    VHkrn_inputEntity* in = c->input;
    if (!VHkrn_DeclareElementType(c, nullptr, in->tokenStart, in->scan, &over)) {
        VHkrn_NeedMemory(c);
        return false;
    }
    if (!VHkrn_AddException(c, inclusion)) {
        c->declaring = saved;
        return false;
    }
    c->declaring = saved;
    c->dtd->counters[CAP_EXNAMES]++;
    // Adding the exception may have set an event of its own, and the length error gives way to it.
    if (over && c->event == 0) VHkrn_RaiseError(c, VHkrn_msgNameOverNamelen);
    return true;
}

// The element types of an exclusion or inclusion group.
template <bool inclusion>
struct ExceptionGroup : ElementGroupRules<ExceptionGroup<inclusion>> {
    static constexpr VHkrn_groupMiss memberMiss = VHkrn_groupMiss::kRecovery;
    static constexpr VHkrn_groupMiss nextMiss = VHkrn_groupMiss::kRecovery;
    static bool Add(VHkrn_parserContext* c, uint32_t) { return AddExceptionName<inclusion>(c); }
    static VHkrn_stateFunction After() { return AfterExceptionGroup<inclusion>(); }
    static VHkrn_stateFunction Recovery() { return ExceptionRecoveryState<inclusion>; }
};

template <bool inclusion>
void ExceptionGroupState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    // The common declaration tokens are not handled between the sign and its group; once input is
    // available, a token other than GRPO is reported.
    if (VHkrn_AwaitInput(c, t)) return;
    if (t == T_GRPO) {
        VHkrn_OpenNameGroup<ExceptionGroup<inclusion>>(c);
        return;
    }
    VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
    VHkrn_UnreadToken(c);
    // The group is treated as over and the unread token goes to the state that would follow it.
    c->state = AfterExceptionGroup<inclusion>();
}

template <bool inclusion>
void ExceptionRecoveryState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_GROUP);
    if (VHkrn_AwaitInput(c, t)) return;
    if (VHkrn_IsName(t)) {
        if (AddExceptionName<inclusion>(c)) {
            c->state = VHkrn_NameGroupNextState<ExceptionGroup<inclusion>>;
            // This name was not taken by the general member state, so it is counted here to keep
            // the group's total right.
            VHkrn_CountGroupName(c);
        }
        return;
    }
    if (IsConnector(t)) {
        c->state = VHkrn_NameGroupMemberState<ExceptionGroup<inclusion>>;
        return;
    }
    if (t == T_GRPC) {
        c->state = AfterExceptionGroup<inclusion>();
        LeaveGroup(c);
        return;
    }
    // A token that fits nowhere ends the group without its GRPC. The level is left all the same,
    // and the next state reads the token again.
    VHkrn_UnreadToken(c);
    c->state = AfterExceptionGroup<inclusion>();
    LeaveGroup(c);
}

}  // namespace

void VHkrn_ElementDeclarationState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS_MINUS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    // DeclareNamed adds to this list, so it must be empty before the first name, or types of an
    // earlier declaration would receive this one's flags and content.
    c->group = nullptr;
    c->rankList = nullptr;
    if (t == T_GRPO) {
        VHkrn_OpenNameGroup<ElementTypeGroup>(c);
        return;
    }
    if (VHkrn_IsName(t)) {
        if (DeclareNamed(c)) c->state = ElementRankState;
        return;
    }
    VHkrn_RecoverDeclaration(c);
}
