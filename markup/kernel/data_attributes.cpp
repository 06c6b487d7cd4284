// The data attributes of an external data entity, read in its ENTITY
// declaration:  <!ENTITY e SYSTEM "f" NDATA n [a=v b="w x" token]>
// Each specification is checked against the attribute definitions of the
// entity's notation and stored in the entity as its data-attribute list (a
// definition and its normalised value as a text chain); at the DSC every
// definition left unspecified is checked (REQUIRED, and defaults when both
// OMITTAG and SHORTTAG are NO).
#include "markup/kernel/data_attributes.h"
#include "markup/kernel/value_literal.h"

#include <cstring>

namespace {

constexpr uint32_t MODE_ATTRIBUTES = MODE_DECL_ATTRS;

void SpecificationState(VHkrn_parserFrame* f);
void AfterNameState(VHkrn_parserFrame* f);
void ValueState(VHkrn_parserFrame* f);
void LiteralState(VHkrn_parserFrame* f);
void UnspecifiedCheckState(VHkrn_parserFrame* f);

VHkrn_notation* NotationOf(VHkrn_parserContext* c) {
    return c->declEntity ? c->declEntity->notation : nullptr;
}

// The definition named by the text buffer, or null.
VHkrn_attributeDefinition* FindDefinition(VHkrn_parserContext* c) {
    VHkrn_notation* n = NotationOf(c);
    for (VHkrn_attributeDefinition* a = n ? n->attributes : nullptr; a; a = a->next)
        if (VHkrn_TestBytesEqual(a->name, a->nameLength, c->text.start, c->text.length)) return a;
    return nullptr;
}

bool IsSpecified(VHkrn_parserContext* c, const VHkrn_attributeDefinition* d) {
    for (VHkrn_dataAttributeValue* v = c->declEntity->dataAttributes; v; v = v->next)
        if (v->definition == d) return true;
    return false;
}

bool Fold(VHkrn_parserContext* c) {
    return (c->currentSyntax->flags & VHkrn_synNamecaseGeneral) != 0;
}

// The value in the text buffer, normalised for the definition's declared
// value, checked and appended to the entity's list. false after event 5.
bool StoreValue(VHkrn_parserContext* c, VHkrn_attributeDefinition* d) {
    const VHkrn_syntax* s = c->currentSyntax;
    const unsigned char* t = c->text.start;
    size_t n = c->text.length;
    // A tokenized value is kept as its tokens joined by single spaces.
    size_t length = 0, count = 0;
    if (d->declaredValue == DV_CDATA) {
        length = n;
    } else {
        for (size_t i = 0; i < n;) {
            while (i < n && t[i] == ' ') ++i;
            size_t j = i;
            while (j < n && t[j] != ' ') ++j;
            if (j > i) {
                length += (count ? 1 : 0) + (j - i);
                ++count;
            }
            i = j;
        }
    }
    void* p;
    size_t size = sizeof(VHkrn_dataAttributeValue) + sizeof(VHkrn_textPiece) + length;
    if (!VHkrn_ArenaAllocate(c, size, &c->dtd->block, &p)) {
        VHkrn_NeedMemory(c);
        return false;
    }
    auto* v = static_cast<VHkrn_dataAttributeValue*>(p);
    auto* piece = reinterpret_cast<VHkrn_textPiece*>(v + 1);
    auto* text = reinterpret_cast<unsigned char*>(piece + 1);
    uint32_t message = 0;
    if (d->declaredValue == DV_CDATA) {
        if (n) std::memcpy(text, t, n);
    } else {
        unsigned char* out = text;
        for (size_t i = 0; i < n;) {
            while (i < n && t[i] == ' ') ++i;
            size_t j = i;
            while (j < n && t[j] != ' ') ++j;
            if (j == i) break;
            if (out != text) *out++ = ' ';
            s->copyName(s, t + i, j - i, out, Fold(c) ? 1 : 0);
            uint32_t cls = s->classifyNameToken(s, out, j - i);
            bool ok = true;
            switch (d->declaredValue) {
            case DV_NAME:
            case DV_NAMES: ok = cls == T_NAME; break;
            case DV_NMTOKEN:
            case DV_NMTOKENS: ok = cls != 0; break;
            case DV_NUMBER:
            case DV_NUMBERS: ok = cls == T_NUMBER; break;
            case DV_NUTOKEN:
            case DV_NUTOKENS: ok = cls == T_NUMBER || cls == T_NUMBERTOKEN; break;
            case DV_GROUP:
                ok = false;
                for (VHkrn_attributeValueToken* a = d->allowed; a; a = a->next)
                    if (VHkrn_TestBytesEqual(a->text, a->length, out, j - i)) ok = true;
                if (!ok && !message) message = VHkrn_msgAttributeValueNotAllowed;
                break;
            default: break;
            }
            if (!ok && !message) message = VHkrn_msgAttributeValueType;
            out += j - i;
            i = j;
        }
        if (count == 0)
            message = VHkrn_msgAttributeValueEmpty;
        else if (count > 1 && !VHkrn_IsListValue(d->declaredValue) && !message)
            message = VHkrn_msgAttributeValueSeveralTokens;
    }
    *piece = VHkrn_textPiece{nullptr, 0, text, length};
    *v = VHkrn_dataAttributeValue{nullptr, d, length ? piece : nullptr};
    VHkrn_entity* e = c->declEntity;
    VHkrn_dataAttributeValue** link = &e->dataAttributes;
    while (*link) link = &(*link)->next;
    *link = v;
    e->dataAttributeCount++;
    c->dtd->counters[CAP_ATT_CHARS] += static_cast<uint32_t>(length);
    if (message && c->event == 0) VHkrn_RaiseError(c, message);
    return true;
}

// The name in the text buffer stands alone: it must be an allowed value of
// one of the notation's name token groups.
bool StoreBareValue(VHkrn_parserContext* c) {
    VHkrn_notation* n = NotationOf(c);
    for (VHkrn_attributeDefinition* a = n ? n->attributes : nullptr; a; a = a->next) {
        if (a->declaredValue != DV_GROUP) continue;
        for (VHkrn_attributeValueToken* v = a->allowed; v; v = v->next) {
            if (!VHkrn_TestBytesEqual(v->text, v->length, c->text.start, c->text.length)) continue;
            if (IsSpecified(c, a)) {
                VHkrn_RaiseError(c, VHkrn_msgUnnamedValueAttributeGiven);
                return true;
            }
            if (!StoreValue(c, a)) return false;
            if (!(c->currentSyntax->flags & VHkrn_synShorttag) && c->event == 0)
                VHkrn_RaiseError(c, VHkrn_msgValueWithoutNameWithoutShorttag);
            return true;
        }
    }
    VHkrn_RaiseError(c, VHkrn_msgAttributeUndeclared);
    return true;
}

// Reads the current name-like token into the text buffer, folded.
bool TakeToken(VHkrn_parserContext* c) {
    VHkrn_inputEntity* in = c->input;
    VHkrn_ResetText(c);
    return VHkrn_AppendTokenText(c, in->tokenStart, in->scan,
                                 c->currentSyntax->quantities[VHkrn_qNAMELEN],
                                 Fold(c) ? 1 : 0) != 0;
}

// Tokens every state of the list treats alike: separators are skipped. 1
// when handled.
int ListCommon(VHkrn_parserContext* c, uint32_t t) {
    if (VHkrn_IsSeparator(t)) return 1;
    if (t == T_MORE) {
        c->event = VHkrn_evNeedInputInConstruct;
        return 1;
    }
    if (t == T_NONSGML) {
        VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter);
        return 1;
    }
    return 0;
}

void EndList(VHkrn_parserContext* c) {
    c->attribute = nullptr;
    c->state = UnspecifiedCheckState;
}

void SpecificationState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_ATTRIBUTES);
    if (ListCommon(c, t)) return;
    if (t == T_DSC) {
        EndList(c);
        return;
    }
    if (VHkrn_IsNameLike(t)) {
        bool whole = TakeToken(c);
        c->state = AfterNameState;
        if (!whole) VHkrn_RaiseError(c, VHkrn_msgNameOverNamelen);
        return;
    }
    // Anything else ends the list without its DSC: the declaration is skipped.
    VHkrn_UnreadToken(c);
    c->attribute = nullptr;
    VHkrn_PopReturn(c);
    c->state = VHkrn_DeclarationRecoveryState;
}

void AfterNameState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_ATTRIBUTES);
    if (ListCommon(c, t)) return;
    if (t == T_VI) {
        c->state = ValueState;
        VHkrn_attributeDefinition* d = FindDefinition(c);
        c->attribute = d;
        if (d == nullptr) {
            VHkrn_RaiseError(c, VHkrn_msgAttributeUndeclared);
        } else if (IsSpecified(c, d)) {
            c->attribute = nullptr;  // read, not kept
            VHkrn_RaiseError(c, VHkrn_msgAttributeSpecifiedTwice);
        }
        return;
    }
    if (!StoreBareValue(c)) return;  // event 5: the token is read again
    VHkrn_UnreadToken(c);
    c->state = SpecificationState;
}

void ValueState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_ATTRIBUTES);
    if (ListCommon(c, t)) return;
    if (VHkrn_IsNameLike(t)) {
        // An unquoted value.
        VHkrn_inputEntity* in = c->input;
        VHkrn_ResetText(c);
        bool whole = VHkrn_AppendTokenText(c, in->tokenStart, in->scan,
                                           c->currentSyntax->quantities[VHkrn_qLITLEN], 0) != 0;
        if (c->attribute && !StoreValue(c, c->attribute)) return;
        c->attribute = nullptr;
        c->state = SpecificationState;
        if (!whole && c->event == 0) VHkrn_RaiseError(c, VHkrn_msgLiteralOverLitlen);
        return;
    }
    if (t == T_LIT || t == T_LITA) {
        if (!VHkrn_PushDeclarationLevel(c)) return;
        c->literalMode = VHkrn_LiteralCloseMode(t);
        VHkrn_ResetText(c);
        c->state = LiteralState;
        return;
    }
    VHkrn_UnreadToken(c);
    c->attribute = nullptr;
    c->state = SpecificationState;
    VHkrn_RaiseError(c, VHkrn_msgAttributeNameWithoutValue);
}

void CloseLiteral(VHkrn_parserContext* c) {
    c->attribute = nullptr;
    c->state = SpecificationState;
    VHkrn_PopDeclarationLevel(c);
}

void LiteralState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, VHkrn_ValueLiteralMode(c));
    if (VHkrn_ValueLiteralToken(c, t)) return;
    switch (t) {
    case T_ERO:
        VHkrn_PushReturn(c, LiteralState);
        VHkrn_PushReturn(c, VHkrn_LiteralEntityCloseState);
        c->state = VHkrn_LiteralEntityNameState;
        return;
    case T_END_DOCUMENT:
        CloseLiteral(c);
        VHkrn_RaiseError(c, VHkrn_msgEntityEndsInLiteral);
        return;
    default:  // the closing LIT or LITA
        if (c->attribute && !StoreValue(c, c->attribute)) return;
        CloseLiteral(c);
        return;
    }
}

// After the DSC: one message per step for the definitions not specified,
// continuing after the one last reported (kept in the context's current
// attribute definition).
void UnspecifiedCheckState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_notation* n = NotationOf(c);
    VHkrn_attributeDefinition* a =
        c->attribute ? c->attribute->next : (n ? n->attributes : nullptr);
    bool minimized = (c->currentSyntax->flags & (VHkrn_synOmittag | VHkrn_synShorttag)) != 0;
    for (; a; a = a->next) {
        if (IsSpecified(c, a)) continue;
        uint32_t message = 0;
        if (a->defaultKind == DK_REQUIRED)
            message = VHkrn_msgRequiredAttributeMissing;
        else if ((a->defaultKind == DK_FIXED || a->defaultKind == DK_VALUE) && !minimized)
            message = VHkrn_msgDefaultedAttributeUnminimized;
        if (message == 0) continue;
        c->attribute = a;
        VHkrn_RaiseError(c, message);
        return;
    }
    c->attribute = nullptr;
    VHkrn_PopReturn(c);
}

}  // namespace

void VHkrn_EntityAttributesState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    c->attribute = nullptr;
    c->state = SpecificationState;
}

void VHkrn_CheckEntityAttributesState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    c->attribute = nullptr;
    c->state = UnspecifiedCheckState;
}
