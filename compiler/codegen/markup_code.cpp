// The code of markup operands and tests (see markup_operands.h): attribute
// and element selections, the element, entity and notation tests, the %v
// and %q items, and the USING and REPEAT OVER attribute bindings.
#include "compiler/codegen/markup_code.h"

#include <cstring>
#include <utility>
#include <vector>

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/context.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/rule_headers.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/conversions.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/markup_operands.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/semantic_checks.h"
#include "compiler/expressions/shelf_items.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/declarations.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/markup_names.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/shelf_binding.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/tokens.h"
#include "compiler/frontend/top_level.h"
#include "escapes.h"
#include "opcodes.h"
#include "system/chartables.h"

namespace VHcex_markup {

// Name-bound entry kinds of the aliases bound here.
constexpr uint32_t kBoundAttribute = 77;
// The value of an attribute's name-bound entry when it stands for one token.
constexpr uintptr_t kBoundToken = 1;
constexpr uint32_t kBoundElement = 149;

// The operand word of a set selection and of an attribute token.
constexpr uint32_t kSetOperand = 0x70000000u;
constexpr uint32_t kTokenOperand = 0x78000000u;

// How the error instructions describe the entity: the current external
// entity of an entity rule, or one that an element attribute names.
constexpr uint32_t kCurrentEntityMode = 2;
// The current-entity test and its error for a function, which external text
// and external data entity rules may both call.
constexpr uint32_t kAnyEntityRule = 0x30000000u;
constexpr uint32_t kDataEntityRule = 0x10000000u;
constexpr uint32_t kAttributeEntityMode = 1;
// The predefined stream #LIBRARY (a global stream shelf), keyed by public
// identifiers.
constexpr uint32_t kLibraryOperand = VHcgn_OperandWord(3, VHcgn_stLibrary - 1);

// Code generation ------------------------------------------------------

int32_t Segment(VHcgn_codeGenContext* context) {
    return static_cast<int32_t>(context->frame->word[VHcgn_frameSegment]);
}

void PatchHere(VHcgn_jumpChain chain, int32_t segment) {
    if (chain != 0) VHcgn_PatchJumpChain(chain, VHcgn_GetCodePosition(segment), segment);
}

void Mirror() { VHcfe_PushNameBoundEntry(nullptr, 0, 0, 0, 0); }

// Pushes the current entity of the parse. A function may be called where no
// entity of the classes is current: 6049 then.
void PushCurrentEntityOf(uint32_t classes, int32_t segment) {
    const uint32_t construct = VHcfe_ConstructKeyword();
    if (construct == VHcfe_kwDEFINE || construct == VHcfe_kwFUNCTION) {
        VHcgn_jumpChain current = 0, none = 0;
        VHcgn_EmitBranch1(VHop_TestCurrentEntity, classes, &current, &none, segment);
        PatchHere(none, segment);
        VHcgn_EmitOpcode1(VHop_ErrorNoCurrentEntity, classes, segment);
        PatchHere(current, segment);
    }
    VHcgn_EmitOpcode(VHop_PushCurrentEntity, segment);
}

// The element selection of a qualifier list: true and false chains.
void QualifierChain(const Node* list, VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse,
                    int32_t segment) {
    VHcgn_jumpChain t = 0, f = 0;
    bool first = true;
    auto search = [&](const Node* names, VHcgn_jumpChain* st, VHcgn_jumpChain* sf) {
        uint32_t count = 0;
        for (const Node* n = names; n != nullptr; n = VHcex_Child(n, VHcex_fListNext)) ++count;
        VHcgn_EmitOpcode1(VHop_FindOpenElement, count, segment);
        for (const Node* n = names; n != nullptr; n = VHcex_Child(n, VHcex_fListNext))
            VHcgn_EmitWord(static_cast<uint32_t>(VHcex_Word(n, VHcex_fListItem)), segment);
        VHcgn_EmitJumpSlots(st, sf, segment);
    };
    for (const Node* q = list; q != nullptr; q = VHcex_Child(q, VHcex_fQualifierNext)) {
        uint32_t kind = static_cast<uint32_t>(VHcex_Word(q, VHcex_fQualifierKind));
        if (kind == qElement) continue;
        if (!first) PatchHere(t, segment);
        first = false;
        VHcgn_jumpChain st = 0, sf = 0;
        switch (kind) {
        case qParent: VHcgn_EmitBranch0(VHop_MoveToParent, &st, &sf, segment); break;
        case qDoctype: VHcgn_EmitBranch0(VHop_MoveToOutermost, &st, &sf, segment); break;
        case qOpenElement: search(VHcex_Child(q, VHcex_fQualifierElements), &st, &sf); break;
        case qAncestor:
        case qPreparent: {
            for (int i = 0; i < (kind == qAncestor ? 1 : 2); ++i) {
                VHcgn_jumpChain mt = 0, mf = 0;
                VHcgn_EmitBranch0(VHop_MoveToParent, &mt, &mf, segment);
                PatchHere(mt, segment);
                sf = VHcgn_JoinJumpChains(sf, mf, segment);
            }
            VHcgn_jumpChain nf = 0;
            search(VHcex_Child(q, VHcex_fQualifierElements), &st, &nf);
            sf = VHcgn_JoinJumpChains(sf, nf, segment);
            break;
        }
        case qCurrentElement: {
            int32_t depth = 0;
            if (VHcfe_FindNameBoundEntry(
                    reinterpret_cast<const void*>(VHcex_Word(q, VHcex_fQualifierElements)),
                    kBoundElement, 3, 0, nullptr, nullptr, nullptr, &depth, nullptr)) {
                VHcgn_EmitOpcode1(VHop_MakeWalkedElementCurrent, static_cast<uint32_t>(depth),
                                  segment);
            } else {
                VHcfe_ReportSyntaxError(
                    "There is no CURRENT ELEMENT defined by an enclosing REPEAT OVER.");
            }
            VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &st, segment);
            break;
        }
        default: break;
        }
        t = st;
        f = VHcgn_JoinJumpChains(f, sf, segment);
    }
    *whenTrue = t;
    *whenFalse = f;
}

// A qualifier list whose element must exist (6009 otherwise); true when an
// element was selected that RestoreCurrent must give up.
bool QualifierCheck(const Node* list, int32_t segment) {
    if (list == nullptr) return false;
    VHcgn_jumpChain t = 0, f = 0;
    QualifierChain(list, &t, &f, segment);
    if (f != 0) {
        PatchHere(f, segment);
        VHcgn_EmitOpcode(VHop_ErrorBadQualifier, segment);
    }
    PatchHere(t, segment);
    return true;
}

// What a selection pushed: references (mirrored) and whether an element
// was selected.
struct Held {
    uint32_t references = 0;
    bool qualified = false;
    uint32_t slot = 0;  // depth of the attribute reference
    bool token = false;  // the reference is one token of the attribute
};

void EndHeld(const Held& h, int32_t segment) {
    if (h.references != 0) {
        VHcgn_EmitOpcode1(VHop_PopReferences, h.references, segment);
        VHcfe_PopNameBoundEntries(h.references);
    }
    if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
}

VHcfe_markupName* NameOf(const Node* reference) {
    return reinterpret_cast<VHcfe_markupName*>(VHcex_Word(reference, VHcex_fAttributeName));
}

bool IsDataAttribute(const Node* reference) {
    return VHcex_Word(reference, VHcex_fDataAttribute) != 0;
}

// An attribute name bound by an enclosing USING or REPEAT OVER: the depth of
// its reference, and whether that is one token of the attribute (REPEAT OVER
// ATTRIBUTE) rather than the attribute.
bool BoundAttribute(const Node* reference, uint32_t* slot, bool* token = nullptr) {
    if (VHcex_Child(reference, VHcex_fQualifiers) != nullptr) return false;
    int32_t depth = 0;
    uintptr_t value = 0;
    if (!VHcfe_FindNameBoundEntry(NameOf(reference), kBoundAttribute, 3, 0, &value, nullptr,
                                  nullptr, &depth, nullptr))
        return false;
    *slot = static_cast<uint32_t>(depth);
    if (token) *token = value == kBoundToken;
    return true;
}

// The attribute of the name on top of the item references: of the current
// element, or of the current entity's data attributes (whose entity and set
// stay below it); its references, mirrored. Nothing stays pushed on the
// missing side.
Held AttributeLookup(const Node* reference, VHcgn_codeGenContext* context);
Held SetItemLookup(const Node* set, VHcgn_codeGenContext* context);

// The external entity that the qualifier of a data attribute names, on top
// of the qualifier's own references: its attribute must be declared ENTITY
// (202 otherwise) and hold one token, whose entity must be external (201
// otherwise).
Held QualifierEntity(const Node* qualifier, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    Held h = qualifier->kind == VHcex_kindAttributeSet ? SetItemLookup(qualifier, context)
                                                       : AttributeLookup(qualifier, context);
    VHcgn_jumpChain typed = 0, untyped = 0;
    VHcgn_EmitBranch2(VHop_TestDeclaredValue, h.slot, 0x6000, &typed, &untyped, segment);
    PatchHere(untyped, segment);
    VHcgn_EmitOpcode1(VHop_ErrorNotEntityAttribute, h.slot, segment);
    PatchHere(typed, segment);
    VHcgn_EmitOpcode2(VHop_PushToken, kTokenOperand, VHcgn_ModeWord(h.slot, 24), segment);
    VHcgn_EmitOpcode1(VHop_PushTokenEntity, 0, segment);
    Mirror();
    Mirror();
    h.references += 2;
    VHcgn_jumpChain external = 0, internal = 0;
    VHcgn_EmitBranch2(VHop_TestEntityClass, 0, 0x20200000u, &external, &internal, segment);
    PatchHere(internal, segment);
    VHcgn_EmitOpcode1(VHop_ErrorNotDataEntity, 0, segment);
    PatchHere(external, segment);
    return h;
}

// The attribute of the name on top of the item references: of the current
// element, or the data attribute of the current entity or of the entity its
// qualifier names (whose selections stay below it); its references,
// mirrored, and whether a qualified element was selected. Nothing stays
// pushed on the missing side.
Held NamedAttribute(const Node* reference, VHcgn_jumpChain* found, VHcgn_jumpChain* missing,
                    VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    uint32_t number = NameOf(reference)->number;
    Held h;
    if (!IsDataAttribute(reference)) {
        VHcgn_EmitBranch1(VHop_PushNamedAttribute, number, found, missing, segment);
        Mirror();
        h.references = 1;
        return h;
    }
    if (const Node* qualifier = VHcex_Child(reference, VHcex_fDataQualifier)) {
        h = QualifierEntity(qualifier, context);
    } else {
        PushCurrentEntityOf(kDataEntityRule, segment);
        Mirror();
        h.references = 1;
    }
    VHcgn_EmitOpcode2(VHop_PushDataAttributes, 0, 1, segment);
    Mirror();
    ++h.references;
    VHcgn_jumpChain none = 0;
    VHcgn_EmitBranch2(VHop_SelectNamedAttribute, 0, number, found, &none, segment);
    PatchHere(none, segment);
    VHcgn_EmitOpcode1(VHop_PopReferences, h.references, segment);
    if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, missing, segment);
    return h;
}

// Selects the attribute, with 6090 when the element has none of the name.
Held AttributeLookup(const Node* reference, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    Held h;
    if (BoundAttribute(reference, &h.slot, &h.token)) return h;
    h.qualified = QualifierCheck(VHcex_Child(reference, VHcex_fQualifiers), segment);
    VHcgn_jumpChain t = 0, f = 0;
    Held named = NamedAttribute(reference, &t, &f, context);
    h.references = named.references;
    h.qualified = h.qualified || named.qualified;
    PatchHere(f, segment);
    VHcgn_EmitOpcode3(VHop_ErrorNamedAttributeNotDeclared, NameOf(reference)->number, 123456789u,
                      IsDataAttribute(reference) ? 2 : 1, segment);
    PatchHere(t, segment);
    h.slot = 0;
    return h;
}

// The attribute's value, or its item, as a piece reference on top.
Held AttributePiece(const Node* reference, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    Held h = AttributeLookup(reference, context);
    Node* indexer = VHcex_Child(reference, VHcex_fIndexer);
    if (indexer != nullptr) {
        VHcgn_GenerateValue(VHcex_Child(indexer, VHcex_fIndexerValue), VHcgn_asCounter, context);
        VHcgn_EmitOpcode2(VHop_PushToken, kTokenOperand, VHcgn_ModeWord(h.slot, 25), segment);
        VHcfe_PopCounterStackItems(1);
    } else if (h.token) {
        VHcgn_EmitOpcode1(VHop_DuplicateReference, h.slot, segment);
    } else {
        VHcgn_EmitOpcode1(VHop_PushTokenWalk, h.slot, segment);
    }
    Mirror();
    ++h.references;
    return h;
}

void JoinExits(VHcgn_jumpChain t, VHcgn_jumpChain f, const Held& h, VHcgn_jumpChain* whenTrue,
               VHcgn_jumpChain* whenFalse, int32_t segment) {
    if (h.references == 0 && !h.qualified) {
        *whenTrue = t;
        *whenFalse = f;
        return;
    }
    VHcgn_jumpChain outT = 0, outF = 0;
    PatchHere(t, segment);
    if (h.references) VHcgn_EmitOpcode1(VHop_PopReferences, h.references, segment);
    if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &outT, segment);
    PatchHere(f, segment);
    if (h.references) VHcgn_EmitOpcode1(VHop_PopReferences, h.references, segment);
    if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &outF, segment);
    if (h.references) VHcfe_PopNameBoundEntries(h.references);
    *whenTrue = outT;
    *whenFalse = outF;
}

Held SetItemLookup(const Node* set, VHcgn_codeGenContext* context);

void AttributeTypeTest(Node* test, VHcgn_codeGenContext* context, VHcgn_jumpChain* whenTrue,
                       VHcgn_jumpChain* whenFalse) {
    int32_t segment = Segment(context);
    Node* reference = VHcex_Child(test, VHcex_fTestSubject);
    uint32_t specified = static_cast<uint32_t>(VHcex_Word(test, VHcex_fSpecifiedBits));
    uint32_t declared = static_cast<uint32_t>(VHcex_Word(test, VHcex_fDeclaredBits));
    bool isAnd = VHcex_Word(test, VHcex_fAttributeTestConnector) == VHcfe_kwAND;
    if (specified == 0 && declared == 0) {
        VHcgn_EmitNullBranch(whenTrue, whenFalse, segment);
        return;
    }
    const bool ofSet = IsSet(reference);
    if (declared == 0 && !ofSet) {
        // A probe: a missing attribute, or a qualified element that is not
        // there, makes the test false.
        Held h;
        VHcgn_jumpChain notFound = 0;
        if (!BoundAttribute(reference, &h.slot)) {
            if (Node* q = VHcex_Child(reference, VHcex_fQualifiers)) {
                VHcgn_jumpChain qt = 0;
                QualifierChain(q, &qt, &notFound, segment);
                PatchHere(qt, segment);
                h.qualified = true;
            }
            VHcgn_jumpChain pt = 0, pf = 0;
            Held named = NamedAttribute(reference, &pt, &pf, context);
            h.references = named.references;
            h.qualified = h.qualified || named.qualified;
            PatchHere(pt, segment);
            notFound = VHcgn_JoinJumpChains(notFound, pf, segment);
        }
        VHcgn_jumpChain t = 0, f = 0;
        VHcgn_EmitBranch2(VHop_TestAttributeStatus, h.slot, specified, &t, &f, segment);
        if (h.references == 0 && !h.qualified) {
            *whenTrue = t;
            *whenFalse = f;
            return;
        }
        VHcgn_jumpChain outT = 0, outF = 0;
        PatchHere(t, segment);
        if (h.references) VHcgn_EmitOpcode1(VHop_PopReferences, h.references, segment);
        if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &outT, segment);
        PatchHere(f, segment);
        if (h.references) VHcgn_EmitOpcode1(VHop_PopReferences, h.references, segment);
        PatchHere(notFound, segment);
        if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &outF, segment);
        if (h.references) VHcfe_PopNameBoundEntries(h.references);
        *whenTrue = outT;
        *whenFalse = outF;
        return;
    }
    // An attribute of a set is selected by its indexer, which must find one.
    Held h = ofSet ? SetItemLookup(reference, context) : AttributeLookup(reference, context);
    VHcgn_jumpChain t = 0, f = 0;
    if (declared == 0) {
        VHcgn_EmitBranch2(VHop_TestAttributeStatus, h.slot, specified, &t, &f, segment);
    } else if (specified != 0) {
        VHcgn_jumpChain st = 0, sf = 0, dt = 0, df = 0;
        VHcgn_EmitBranch2(VHop_TestAttributeStatus, h.slot, specified, &st, &sf, segment);
        PatchHere(isAnd ? st : sf, segment);
        VHcgn_EmitBranch2(VHop_TestDeclaredValue, h.slot, declared, &dt, &df, segment);
        if (isAnd) {
            t = dt;
            f = VHcgn_JoinJumpChains(sf, df, segment);
        } else {
            t = VHcgn_JoinJumpChains(st, dt, segment);
            f = df;
        }
    } else {
        VHcgn_EmitBranch2(VHop_TestDeclaredValue, h.slot, declared, &t, &f, segment);
    }
    JoinExits(t, f, h, whenTrue, whenFalse, segment);
}

// Selects the element's attribute set (or its specified attributes).
// A data attributes set: the data attributes of the current entity, or of
// the entity that the set's qualifier names, above that entity.
Held SelectSet(const Node* set, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    Held h;
    if (set->kind == VHcex_kindDataAttributeSet) {
        if (const Node* qualifier = VHcex_Child(set, VHcex_fDataQualifier)) {
            h = QualifierEntity(qualifier, context);
        } else {
            PushCurrentEntityOf(kDataEntityRule, segment);
            Mirror();
            h.references = 1;
        }
        VHcgn_EmitOpcode2(VHop_PushDataAttributes, 0,
                          static_cast<uint32_t>(VHcex_Word(set, VHcex_fSetSelector)), segment);
    } else {
        h.qualified = QualifierCheck(VHcex_Child(set, VHcex_fQualifiers), segment);
        VHcgn_EmitOpcode1(VHop_PushElementAttributes,
                          static_cast<uint32_t>(VHcex_Word(set, VHcex_fSetSelector)), segment);
    }
    Mirror();
    ++h.references;
    return h;
}

// Within the attribute set on top, selects the attribute of the indexer:
// an item number, a key, or the last one; 6090 when there is none.
void SelectIndexedAttribute(Node* indexer, bool data, uint32_t selector,
                            VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    uint32_t mode = indexer->kind == 133 ? 22 : 21;
    if (indexer->kind == 133) {
        VHcgn_GenerateValue(VHcex_Child(indexer, VHcex_fIndexerValue), VHcgn_asString, context);
    } else if (indexer->kind == 131) {
        VHcgn_GenerateValue(VHcex_Child(indexer, VHcex_fIndexerValue), VHcgn_asCounter, context);
    } else if (data) {
        PushCurrentEntityOf(kDataEntityRule, segment);
        VHcgn_EmitOpcode2(VHop_PushDataAttributeCount, 0, selector, segment);
        VHcgn_EmitOpcode1(VHop_PopReferences, 1, segment);
        VHcfe_PushCounterStackItem();
    } else {
        VHcgn_EmitOpcode1(VHop_PushAttributeCount, selector, segment);
        VHcfe_PushCounterStackItem();
    }
    VHcgn_jumpChain t = 0, f = 0;
    VHcgn_EmitBranch2(VHop_SelectAttribute, kSetOperand, VHcgn_ModeWord(0, mode), &t, &f, segment);
    PatchHere(f, segment);
    VHcgn_EmitOpcode3(VHop_ErrorAttributeNotDeclared, kSetOperand, VHcgn_ModeWord(0, mode),
                      data ? 2 : 1, segment);
    PatchHere(t, segment);
    if (mode == 22)
        VHcfe_PopStringStackItems(1);
    else
        VHcfe_PopCounterStackItems(1);
}

// ATTRIBUTES [OF q] with an indexer (also SPECIFIED ATTRIBUTES): the set
// selected and, within it, the attribute of the indexer.
Held SetItemLookup(const Node* set, VHcgn_codeGenContext* context) {
    Held h = SelectSet(set, context);
    SelectIndexedAttribute(VHcex_Child(set, VHcex_fIndexer),
                           set->kind == VHcex_kindDataAttributeSet,
                           static_cast<uint32_t>(VHcex_Word(set, VHcex_fSetSelector)), context);
    return h;
}

void HasKeyTest(Node* test, VHcgn_codeGenContext* context, VHcgn_jumpChain* whenTrue,
                VHcgn_jumpChain* whenFalse) {
    int32_t segment = Segment(context);
    Held h = SelectSet(VHcex_Child(test, VHcex_fTestSubject), context);
    VHcgn_GenerateValue(VHcex_Child(test, VHcex_fHasKeyKey), VHcgn_asString, context);
    VHcgn_jumpChain t = 0, f = 0;
    VHcgn_EmitBranch2(VHop_SelectAttribute, kSetOperand, VHcgn_ModeWord(0, 22), &t, &f, segment);
    VHcfe_PopStringStackItems(1);
    // Not found: the key stays on the string stack.
    VHcgn_jumpChain skip = 0;
    PatchHere(f, segment);
    VHcgn_EmitOpcodeWithJumpSlot(VHop_PopStringAndJump, &skip, segment);
    JoinExits(t, skip, h, whenTrue, whenFalse, segment);
}

// Tests one operand per name, any of which holds.
void EachName(VHvm_op opcode, const Node* names, bool withSelector, uint32_t selector,
              VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse, int32_t segment) {
    VHcgn_jumpChain t = 0, f = 0;
    for (const Node* n = names; n != nullptr; n = VHcex_Child(n, VHcex_fListNext)) {
        PatchHere(f, segment);
        f = 0;
        VHcgn_jumpChain nt = 0;
        uint32_t number = static_cast<uint32_t>(VHcex_Word(n, VHcex_fListItem));
        if (withSelector)
            VHcgn_EmitBranch2(opcode, selector, number, &nt, &f, segment);
        else
            VHcgn_EmitBranch1(opcode, number, &nt, &f, segment);
        t = VHcgn_JoinJumpChains(t, nt, segment);
    }
    if (names == nullptr) VHcgn_EmitNullBranch(&t, &f, segment);
    *whenTrue = t;
    *whenFalse = f;
}

// A test on the element that the qualifiers select.
template <typename Body>
void QualifiedTest(const Node* qualifiers, Body body, VHcgn_jumpChain* whenTrue,
                   VHcgn_jumpChain* whenFalse, int32_t segment) {
    if (qualifiers == nullptr) {
        body(whenTrue, whenFalse);
        return;
    }
    VHcgn_jumpChain qt = 0, qf = 0;
    QualifierChain(qualifiers, &qt, &qf, segment);
    PatchHere(qt, segment);
    VHcgn_jumpChain t = 0, f = 0;
    body(&t, &f);
    f = VHcgn_JoinJumpChains(qf, f, segment);
    VHcgn_jumpChain outT = 0, outF = 0;
    // Both ways out make the innermost element current again.
    PatchHere(t, segment);
    VHcgn_EmitOpcodeWithJumpSlot(VHop_RestoreCurrentAndJump, &outT, segment);
    PatchHere(f, segment);
    VHcgn_EmitOpcodeWithJumpSlot(VHop_RestoreCurrentAndJump, &outF, segment);
    *whenTrue = outT;
    *whenFalse = outF;
}

void NamesCode(const Node* names, VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse,
               int32_t segment);

// The map in force: none (with #NONE), or a name of the list; the map's
// name is popped on both sides.
void UsemapTestCode(const Node* test, VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse,
                    int32_t segment) {
    bool none = VHcex_Word(test, VHcex_fUsemapNone) != 0;
    const Node* names = VHcex_Child(test, VHcex_fTestNames);
    VHcgn_jumpChain has = 0, hasnt = 0;
    VHcgn_EmitBranch0(VHop_TestHasShortrefMap, &has, &hasnt, segment);
    if (names == nullptr) {
        *whenTrue = none ? hasnt : has;
        *whenFalse = none ? has : hasnt;
        return;
    }
    PatchHere(has, segment);
    VHcgn_EmitOpcode(VHop_PushShortrefMapName, segment);
    VHcgn_jumpChain t = 0, f = 0;
    NamesCode(names, &t, &f, segment);
    for (auto [from, to] : {std::pair{t, whenTrue}, std::pair{f, whenFalse}}) {
        PatchHere(from, segment);
        VHcgn_EmitOpcode1(VHop_PopStrings, 1, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, to, segment);
    }
    if (none)
        *whenTrue = VHcgn_JoinJumpChains(hasnt, *whenTrue, segment);
    else
        *whenFalse = VHcgn_JoinJumpChains(hasnt, *whenFalse, segment);
}

void ElementTestCode(Node* test, int32_t segment, VHcgn_jumpChain* whenTrue,
                     VHcgn_jumpChain* whenFalse) {
    Node* names = VHcex_Child(test, VHcex_fTestNames);
    switch (test->kind) {
    case VHcex_kindElementTest: {
        uint32_t keyword = static_cast<uint32_t>(VHcex_Word(test, VHcex_fElementTestKeyword));
        VHvm_op op = keyword == VHcfe_kwPARENT      ? VHop_TestParent
                     : keyword == VHcfe_kwANCESTOR  ? VHop_TestAncestor
                     : keyword == VHcfe_kwOPEN      ? VHop_TestOpenElement
                     : keyword == VHcfe_kwPREPARENT ? VHop_TestAboveParent
                     : keyword == VHcfe_kwDOCTYPE   ? VHop_TestDocumentElement
                                                    : VHop_TestElement;
        EachName(op, names, false, 0, whenTrue, whenFalse, segment);
        return;
    }
    case VHcex_kindContentTest:
        EachName(VHop_TestContentKind, names, false, 0, whenTrue, whenFalse, segment);
        return;
    case VHcex_kindLastTest: {
        uint32_t selector = VHcex_Word(test, VHcex_fLastProper) ? 1 : 0;
        VHcgn_jumpChain t = 0, f = 0;
        if (VHcex_Word(test, VHcex_fLastForm) & 1) {
            VHcgn_EmitBranch1(VHop_TestContentAfterSubelement, selector, &t, &f, segment);
            if (names != nullptr) {
                PatchHere(f, segment);
                f = 0;
            }
        }
        if (names != nullptr || !(VHcex_Word(test, VHcex_fLastForm) & 1)) {
            VHcgn_jumpChain nt = 0;
            EachName(VHop_TestLastSubelement, names, true, selector, &nt, &f, segment);
            t = VHcgn_JoinJumpChains(t, nt, segment);
        }
        *whenTrue = t;
        *whenFalse = f;
        return;
    }
    case VHcex_kindStatusTest: {
        uint32_t selector = VHcex_Word(test, VHcex_fStatusLastSubelement) ? 1 : 0;
        VHcgn_EmitBranch1(VHcex_Word(test, VHcex_fStatusKeyword) == VHcfe_kwINCLUSION
                              ? VHop_TestNotProper
                              : VHop_TestProper,
                          selector, whenTrue, whenFalse, segment);
        return;
    }
    case VHcex_kindUsemapTest: UsemapTestCode(test, whenTrue, whenFalse, segment); return;
    default: VHcgn_EmitNullBranch(whenTrue, whenFalse, segment); return;
    }
}

// The tests of an entity or notation reference on top: type bits, then
// PUBLIC and SYSTEM, chained by the connector.
void EntityTestCode(uint32_t typeBits, uint32_t externalBits, uint32_t connector,
                    VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse, int32_t segment) {
    VHcgn_jumpChain t = 0, f = 0;
    bool any = false;
    auto chain = [&](VHcgn_jumpChain* nt, VHcgn_jumpChain* nf) {
        if (!any) {
            t = *nt;
            f = *nf;
        } else if (connector == VHcfe_kwAND) {
            f = VHcgn_JoinJumpChains(f, *nf, segment);
            t = *nt;
        } else {
            t = VHcgn_JoinJumpChains(t, *nt, segment);
            f = *nf;
        }
        any = true;
    };
    auto next = [&]() {
        if (any) PatchHere(connector == VHcfe_kwAND ? t : f, segment);
    };
    if (typeBits != 0) {
        VHcgn_jumpChain nt = 0, nf = 0;
        uint32_t all = connector == VHcfe_kwAND ? 0x10000000u : 0x20000000u;
        VHcgn_EmitBranch2(VHop_TestEntityClass, 0, typeBits | all, &nt, &nf, segment);
        chain(&nt, &nf);
    }
    for (uint32_t bit : {1u, 2u, 4u}) {
        if (!(externalBits & bit)) continue;
        next();
        VHcgn_jumpChain nt = 0, nf = 0;
        VHcgn_EmitBranch1(bit == 4 ? VHop_TestHasSystemId : VHop_TestHasPublicId, 0, &nt, &nf,
                          segment);
        if (bit == 1) {
            // IN-LIBRARY: the LIBRARY declaration gives the public identifier.
            PatchHere(nt, segment);
            nt = 0;
            VHcgn_EmitOpcode2(VHop_PushEntityText, 0, 2, segment);
            VHcgn_jumpChain unknown = 0;
            VHcgn_EmitBranch2(VHop_BranchIfHasKey, kLibraryOperand, 11, &nt, &unknown, segment);
            nf = VHcgn_JoinJumpChains(nf, unknown, segment);
        }
        chain(&nt, &nf);
    }
    if (!any) VHcgn_EmitNullBranch(&t, &f, segment);
    *whenTrue = t;
    *whenFalse = f;
}

// The names of a list against the name on the string stack.
void NamesCode(const Node* names, VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse,
               int32_t segment) {
    VHcgn_jumpChain t = 0, f = 0;
    for (const Node* n = names; n != nullptr; n = VHcex_Child(n, VHcex_fListNext)) {
        PatchHere(f, segment);
        f = 0;
        uintptr_t w = VHcex_Word(n, VHcex_fListItem);
        VHcgn_EmitOpcode4(VHop_CompareWithConstantNamecase, 0, static_cast<uint32_t>(w >> 32),
                          static_cast<uint32_t>(w & 0xFFFFFFFFu), 0, segment);
        VHcgn_jumpChain nt = 0;
        VHcgn_EmitBranch1(VHop_BranchOnMask, 2, &nt, &f, segment);
        t = VHcgn_JoinJumpChains(t, nt, segment);
    }
    if (names == nullptr) VHcgn_EmitNullBranch(&t, &f, segment);
    *whenTrue = t;
    *whenFalse = f;
}

// The test of an entity or notation reference on top, or of the notation
// name it gives (which is popped on both sides).
void SelectedEntityTest(const Node* test, VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse,
                        int32_t segment) {
    if (test->kind != VHcex_kindNotationEqual) {
        EntityTestCode(static_cast<uint32_t>(VHcex_Word(test, VHcex_fEntityTypeBits)),
                       static_cast<uint32_t>(VHcex_Word(test, VHcex_fExternalIdBits)),
                       static_cast<uint32_t>(VHcex_Word(test, VHcex_fEntityTestConnector)),
                       whenTrue, whenFalse, segment);
        return;
    }
    VHcgn_EmitOpcode2(VHop_PushEntityText, 0, 1, segment);
    VHcgn_jumpChain t = 0, f = 0;
    NamesCode(VHcex_Child(test, VHcex_fNotationNames), &t, &f, segment);
    for (auto [from, to] : {std::pair{t, whenTrue}, std::pair{f, whenFalse}}) {
        PatchHere(from, segment);
        VHcgn_EmitOpcode1(VHop_PopStrings, 1, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, to, segment);
    }
}

// Entity and notation tests select the current entity (and its notation),
// test, and drop the selections on both sides.
void EntityOrNotationTest(const Node* test, VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse,
                          int32_t segment) {
    uint32_t selections = test->kind == VHcex_kindEntityTest ? 1 : 2;
    PushCurrentEntityOf(kAnyEntityRule, segment);
    if (selections == 2) VHcgn_EmitOpcode1(VHop_PushNotation, 0, segment);
    for (uint32_t i = 0; i < selections; ++i) Mirror();
    VHcgn_jumpChain t = 0, f = 0;
    SelectedEntityTest(test, &t, &f, segment);
    VHcgn_jumpChain outT = 0, outF = 0;
    for (auto [from, to] : {std::pair{t, &outT}, std::pair{f, &outF}}) {
        PatchHere(from, segment);
        VHcgn_EmitOpcode1(VHop_PopReferences, selections, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, to, segment);
    }
    VHcfe_PopNameBoundEntries(selections);
    *whenTrue = outT;
    *whenFalse = outF;
}

// ATTRIBUTE a IS entity tests: the entity (or notation) that the
// attribute's single token names is selected, tested, and dropped with the
// attribute's references on both sides; an attribute that is neither ENTITY
// nor NOTATION makes the test false. With notationOf, NOTATION OF ATTRIBUTE a:
// the notation named, or that of the external entity named (6055 for
// another entity); an attribute of another type is error 6002.
void AttributeEntityTypeTest(Node* test, VHcgn_codeGenContext* context, VHcgn_jumpChain* whenTrue,
                             VHcgn_jumpChain* whenFalse, bool notationOf = false) {
    int32_t segment = Segment(context);
    Node* reference = VHcex_Child(test, VHcex_fTestSubject);
    bool ofSet = IsSet(reference);
    Held h = ofSet ? SetItemLookup(reference, context) : AttributeLookup(reference, context);
    uint32_t mode = 24;
    if (Node* indexer = ofSet ? nullptr : VHcex_Child(reference, VHcex_fIndexer)) {
        VHcgn_GenerateValue(VHcex_Child(indexer, VHcex_fIndexerValue), VHcgn_asCounter, context);
        VHcfe_PopCounterStackItems(1);
        mode = 25;
    }
    VHcgn_jumpChain notationT = 0, notationF = 0, entityT = 0, entityF = 0;
    VHcgn_jumpChain selected = 0, neither = 0;
    VHcgn_EmitBranch2(VHop_TestDeclaredValue, h.slot, 4096, &notationT, &notationF, segment);
    PatchHere(notationT, segment);
    VHcgn_EmitOpcode2(VHop_PushToken, kTokenOperand, VHcgn_ModeWord(h.slot, mode), segment);
    VHcgn_EmitOpcode1(VHop_PushNotation, 0, segment);
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &selected, segment);
    PatchHere(notationF, segment);
    VHcgn_EmitBranch2(VHop_TestDeclaredValue, h.slot, 0x6000, &entityT, &entityF, segment);
    PatchHere(entityT, segment);
    VHcgn_EmitOpcode2(VHop_PushToken, kTokenOperand, VHcgn_ModeWord(h.slot, mode), segment);
    VHcgn_EmitOpcode1(VHop_PushTokenEntity, 0, segment);
    if (notationOf) {
        // The notation of the entity, which must be external, without the
        // entity below it.
        VHcgn_jumpChain external = 0, internal = 0;
        VHcgn_EmitBranch2(VHop_TestEntityClass, 0, 0x20200000u, &external, &internal, segment);
        PatchHere(internal, segment);
        VHcgn_EmitOpcode1(VHop_ErrorNotDataEntity, 0, segment);
        PatchHere(external, segment);
        VHcgn_EmitOpcode1(VHop_PushNotation, 0, segment);
        VHcgn_EmitOpcode2(VHop_DropReferencesBelow, 0, 1, segment);
    }
    VHcgn_jumpChain selectedEntity = 0;
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &selectedEntity, segment);
    selected = VHcgn_JoinJumpChains(selected, selectedEntity, segment);
    PatchHere(entityF, segment);
    if (notationOf) {
        // An attribute that names no entity and no notation has no notation.
        VHcgn_EmitOpcode1(VHop_ErrorNotEntityOrNotationAttribute, h.slot, segment);
    } else {
        if (mode == 25) VHcgn_EmitOpcode1(VHop_PopCounters, 1, segment);
        VHcgn_EmitOpcode(VHop_PushNoReference, segment);
        VHcgn_EmitOpcode(VHop_PushNoReference, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &neither, segment);
    }
    PatchHere(selected, segment);
    Mirror();
    Mirror();
    h.references += 2;
    VHcgn_jumpChain t = 0, f = 0;
    SelectedEntityTest(test, &t, &f, segment);
    f = VHcgn_JoinJumpChains(neither, f, segment);
    JoinExits(t, f, h, whenTrue, whenFalse, segment);
}

// The identifier items: the e, o and p modifiers of %v and %q -------------

constexpr uint32_t kIdentifierModifiers = VHcex_modE | VHcex_modO | VHcex_modP;

// Pushes a text of the entity or notation referenced on top: its name
// (neither e nor p), its public identifier (p), its system identifier or,
// when it has none, the system identifier that the LIBRARY declaration gives
// for its public identifier (e), or the LIBRARY's one for its public
// identifier (e and p). What is missing is a run-time error.
void EmitIdentifierForm(uint32_t modifiers, uint32_t mode, int32_t segment) {
    bool e = (modifiers & VHcex_modE) != 0;
    bool p = (modifiers & VHcex_modP) != 0;
    if (!e && !p) {
        VHcgn_EmitOpcode2(VHop_PushEntityText, 0, 1, segment);
        return;
    }
    VHcgn_jumpChain done = 0;
    if (!p) {
        VHcgn_jumpChain has = 0, hasnt = 0;
        VHcgn_EmitBranch1(VHop_TestHasSystemId, 0, &has, &hasnt, segment);
        PatchHere(has, segment);
        VHcgn_EmitOpcode2(VHop_PushEntityText, 0, 3, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &done, segment);
        PatchHere(hasnt, segment);
    }
    VHcgn_jumpChain has = 0, hasnt = 0;
    VHcgn_EmitBranch1(VHop_TestHasPublicId, 0, &has, &hasnt, segment);
    PatchHere(hasnt, segment);
    VHcgn_EmitOpcode2(p ? VHop_ErrorNoPublicId : VHop_ErrorNoSystemId, 0, mode, segment);
    PatchHere(has, segment);
    VHcgn_EmitOpcode2(VHop_PushEntityText, 0, 2, segment);
    if (e) {
        VHcgn_EmitOpcode(VHop_DupString, segment);
        VHcgn_jumpChain known = 0, unknown = 0;
        VHcgn_EmitBranch2(VHop_BranchIfHasKey, kLibraryOperand, 11, &known, &unknown, segment);
        PatchHere(unknown, segment);
        VHcgn_EmitOpcode2(VHop_ErrorPublicIdNotInLibrary, 0, mode, segment);
        PatchHere(known, segment);
        VHcgn_EmitOpcode2(VHop_PushStreamValue, kLibraryOperand, 8, segment);
    }
    PatchHere(done, segment);
}

// Writes the string on top with the modifiers that are left once the
// identifier modifiers have been applied.
void EmitWriteString(uint32_t modifiers, int32_t width, int32_t segment) {
    modifiers &= ~kIdentifierModifiers;
    if (modifiers == 0)
        VHcgn_EmitOpcode(VHop_WriteString, segment);
    else
        VHcgn_EmitOpcode2(VHop_WriteStringPadded, modifiers, static_cast<uint32_t>(width), segment);
}

// %v with e, o or p: for each token of the attribute at depth slot, in
// order and separated by spaces, the identifier form of the entity it names
// (which must be external) or, with o, of that entity's notation or of the
// notation it names. Another declared value is a run-time error.
void EmitAttributeIdentifierItem(uint32_t slot, bool token, uint32_t modifiers, int32_t width,
                                 int32_t segment) {
    bool o = (modifiers & VHcex_modO) != 0;
    VHcgn_jumpChain typed = 0, untyped = 0;
    VHcgn_EmitBranch2(VHop_TestDeclaredValue, slot, o ? 0x6000u | 4096u : 0x6000u, &typed, &untyped,
                      segment);
    PatchHere(untyped, segment);
    VHcgn_EmitOpcode1(o ? VHop_ErrorNotEntityOrNotationAttribute : VHop_ErrorNotEntityAttribute,
                      slot, segment);
    PatchHere(typed, segment);
    // The token count, the first token and the token number; a name bound to
    // one token of the attribute stands for that token alone.
    if (token) {
        VHcgn_EmitPushConstant(1, segment);
        VHcgn_EmitOpcode1(VHop_DuplicateReference, slot, segment);
    } else {
        VHcgn_EmitOpcode1(VHop_PushTokenCount, slot, segment);
        VHcgn_EmitPushConstant(1, segment);
        VHcgn_EmitOpcode2(VHop_PushToken, kTokenOperand, VHcgn_ModeWord(slot, 25), segment);
    }
    VHcgn_EmitOpcode1(VHop_MarkIterating, 0, segment);
    VHcgn_EmitPushConstant(1, segment);
    uint32_t loop = VHcgn_GetCodePosition(segment);
    // Above the token: the entity, and with o its notation; or, for a
    // NOTATION attribute, a placeholder and the notation.
    VHcgn_jumpChain selected = 0;
    if (o) {
        VHcgn_jumpChain notation = 0, entity = 0;
        VHcgn_EmitBranch2(VHop_TestDeclaredValue, slot + 1, 4096, &notation, &entity, segment);
        PatchHere(notation, segment);
        VHcgn_EmitOpcode(VHop_PushNoReference, segment);
        VHcgn_EmitOpcode1(VHop_PushNotation, 1, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &selected, segment);
        PatchHere(entity, segment);
    }
    VHcgn_EmitOpcode1(VHop_PushTokenEntity, 0, segment);
    VHcgn_jumpChain external = 0, internal = 0;
    VHcgn_EmitBranch2(VHop_TestEntityClass, 0, 0x20200000u, &external, &internal, segment);
    PatchHere(internal, segment);
    VHcgn_EmitOpcode1(VHop_ErrorNotDataEntity, 0, segment);
    PatchHere(external, segment);
    if (o) VHcgn_EmitOpcode1(VHop_PushNotation, 0, segment);
    PatchHere(selected, segment);
    EmitIdentifierForm(modifiers, kAttributeEntityMode, segment);
    VHcgn_EmitOpcode1(VHop_PopReferences, o ? 2 : 1, segment);
    EmitWriteString(modifiers, width, segment);
    VHcgn_jumpChain last = 0, next = 0;
    VHcgn_EmitBranch0(VHop_BranchIfEqualKeep, &last, &next, segment);
    PatchHere(next, segment);
    VHcgn_EmitOpcode1(VHop_WriteCharacter, ' ', segment);
    VHcgn_EmitOpcode1(VHop_RepeatStep, 1, segment);
    VHcgn_EmitOpcodeWithTarget(VHop_Jump, loop, segment);
    PatchHere(last, segment);
    VHcgn_EmitOpcode1(VHop_PopReferences, 1, segment);
    VHcgn_EmitOpcode1(VHop_PopCounters, 2, segment);
}

}  // namespace VHcex_markup

using namespace VHcex_markup;

bool VHcgn_GenerateMarkupLength(Node* node, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    Held h;
    switch (node->kind) {
    case VHcex_kindAttribute: h = AttributePiece(node, context); break;
    case VHcex_kindAttributeSet:
    case VHcex_kindDataAttributeSet:
        h = SetItemLookup(node, context);
        VHcgn_EmitOpcode1(VHop_PushTokenWalk, h.slot, segment);
        Mirror();
        ++h.references;
        break;
    default: return false;
    }
    VHcgn_EmitOpcode1(VHop_PushPieceLength, 0, segment);
    VHcfe_PushCounterStackItem();
    EndHeld(h, segment);
    return true;
}

uint32_t VHcgn_GenerateMarkupValue(Node* node, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    switch (node->kind) {
    case VHcex_kindAttribute: {
        Held h = AttributePiece(node, context);
        VHcgn_EmitOpcode1(VHop_PushPieceText, 0, segment);
        VHcfe_PushStringStackItem();
        EndHeld(h, segment);
        return 4;
    }
    case VHcex_kindAttributeSet:
    case VHcex_kindDataAttributeSet: {
        Held h = SetItemLookup(node, context);
        VHcgn_EmitOpcode1(VHop_PushTokenWalk, h.slot, segment);
        Mirror();
        ++h.references;
        VHcgn_EmitOpcode1(VHop_PushPieceText, 0, segment);
        VHcfe_PushStringStackItem();
        EndHeld(h, segment);
        return 4;
    }
    case kItemOfSet: {
        Held h = SetItemLookup(VHcex_Child(node, VHcex_fMarkupObject), context);
        VHcgn_EmitOpcode1(VHop_PushReferenceNumber, h.slot, segment);
        VHcfe_PushCounterStackItem();
        EndHeld(h, segment);
        return 2;
    }
    case VHcex_kindAttribute + 1000: {
        Node* object = VHcex_Child(node, VHcex_fMarkupObject);
        Held h = IsSet(object) ? SetItemLookup(object, context) : AttributeLookup(object, context);
        VHcgn_EmitOpcode1(VHop_PushAttributeName, h.slot, segment);
        VHcfe_PushStringStackItem();
        EndHeld(h, segment);
        return 4;
    }
    case VHcex_kindNameOf: {
        if (VHcex_Word(node, VHcex_fObjectKind) == kStreamReference) {
            Node* stream = VHcex_Child(node, VHcex_fObject);
            VHcfe_symbolEntry* entry = VHcex_ShelfEntry(stream);
            Node* selector = VHcex_ShelfIndexer(stream);
            VHcfe_MarkShelfUsed(entry, VHcfe_shelfStream);
            VHcgn_shelfOperand w =
                VHcgn_GenerateShelfReference(entry, VHcfe_shelfStream, selector, context);
            VHcgn_EmitOpcode2(VHop_PushStreamName, w.operand, w.mode, segment);
            VHcfe_PopNodeTemporary(selector);
            VHcfe_PushStringStackItem();
            return 4;
        }
        // The element's name is written into a buffer taken back as a string.
        VHcgn_EmitOpcode1(VHop_PushIntermediateStream, 0, segment);
        VHcfe_PushStream();
        if (VHcex_Word(node, VHcex_fObjectKind) == VHcex_kindQualifier) {
            bool qualified = QualifierCheck(VHcex_Child(node, VHcex_fObject), segment);
            VHcgn_EmitOpcode2(VHop_WriteElementName, 0, 0, segment);
            if (qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
        }
        VHcgn_EmitOpcode(VHop_PopIntermediateAsString, segment);
        VHcfe_PopStreams(1);
        VHcfe_PushStringStackItem();
        return 4;
    }
    case VHcex_kindChildren:
    case VHcex_kindOccurrence: {
        bool qualified = QualifierCheck(VHcex_Child(node, VHcex_fCountQualifiers), segment);
        VHcgn_EmitOpcode(node->kind == VHcex_kindChildren ? VHop_PushElementFirstCount
                                                          : VHop_PushElementSecondCount,
                         segment);
        VHcfe_PushCounterStackItem();
        if (qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
        return 2;
    }
    case VHcex_kindAttributeSet + 1000: {
        Node* object = VHcex_Child(node, VHcex_fMarkupObject);
        if (object->kind == kCurrentLevels) {
            if (VHcex_Word(object, VHcex_fLevelsWhat) == kSubdocumentLevels) {
                VHcgn_EmitOpcode(VHop_PushSubdocumentLevels, segment);
                VHcfe_PushCounterStackItem();
                return 2;
            }
            bool qualified = QualifierCheck(VHcex_Child(object, VHcex_fLevelsQualifiers), segment);
            VHcgn_EmitOpcode(VHop_PushCurrentDepth, segment);
            VHcfe_PushCounterStackItem();
            if (qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
            return 2;
        }
        if (object->kind == VHcex_kindAttribute) {
            Held h = AttributeLookup(object, context);
            VHcgn_EmitOpcode1(VHop_PushTokenCount, h.slot, segment);
            VHcfe_PushCounterStackItem();
            EndHeld(h, segment);
            return 2;
        }
        if (object->kind == VHcex_kindDataAttributeSet) {
            Held h;
            if (const Node* qualifier = VHcex_Child(object, VHcex_fDataQualifier)) {
                h = QualifierEntity(qualifier, context);
            } else {
                PushCurrentEntityOf(kDataEntityRule, segment);
                Mirror();
                h.references = 1;
            }
            VHcgn_EmitOpcode2(VHop_PushDataAttributeCount, 0,
                              static_cast<uint32_t>(VHcex_Word(object, VHcex_fSetSelector)),
                              segment);
            VHcfe_PushCounterStackItem();
            EndHeld(h, segment);
            return 2;
        }
        bool qualified = QualifierCheck(VHcex_Child(object, VHcex_fQualifiers), segment);
        VHcgn_EmitOpcode1(VHop_PushAttributeCount,
                          static_cast<uint32_t>(VHcex_Word(object, VHcex_fSetSelector)), segment);
        VHcfe_PushCounterStackItem();
        if (qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
        return 2;
    }
    default: return 0;
    }
}

int VHcgn_GenerateMarkupTest(Node* test, VHcgn_codeGenContext* context, uint32_t* whenTrue,
                             uint32_t* whenFalse) {
    int32_t segment = Segment(context);
    switch (test->kind) {
    case VHcex_kindAttributeTest: AttributeTypeTest(test, context, whenTrue, whenFalse); return 1;
    case VHcex_kindAttributesHasKey: HasKeyTest(test, context, whenTrue, whenFalse); return 1;
    case VHcex_kindEntityTest:
    case VHcex_kindNotationEqual:
    case VHcex_kindNotationTest:
        if (test->kind != VHcex_kindEntityTest && VHcex_Child(test, VHcex_fTestSubject) != nullptr)
            AttributeEntityTypeTest(test, context, whenTrue, whenFalse, true);
        else
            EntityOrNotationTest(test, whenTrue, whenFalse, segment);
        return 1;
    case VHcex_kindAttributeEntityTest:
        AttributeEntityTypeTest(test, context, whenTrue, whenFalse);
        return 1;
    case VHcex_kindElementTest:
    case VHcex_kindContentTest:
    case VHcex_kindLastTest:
    case VHcex_kindStatusTest:
    case VHcex_kindUsemapTest:
        QualifiedTest(
            VHcex_Child(test, VHcex_fTestQualifiers),
            [&](VHcgn_jumpChain* t, VHcgn_jumpChain* f) { ElementTestCode(test, segment, t, f); },
            whenTrue, whenFalse, segment);
        return 1;
    default: return 0;
    }
}

void VHcgn_EmitEntityNameItem(uint32_t modifiers, int32_t width, int32_t segment) {
    // The current entity, or with o its notation.
    uint32_t references = modifiers & VHcex_modO ? 2 : 1;
    VHcgn_EmitOpcode(VHop_PushCurrentEntity, segment);
    if (references == 2) VHcgn_EmitOpcode1(VHop_PushNotation, 0, segment);
    EmitIdentifierForm(modifiers, kCurrentEntityMode, segment);
    VHcgn_EmitOpcode1(VHop_PopReferences, references, segment);
    EmitWriteString(modifiers, width, segment);
}

void VHcgn_CompileAttributeValueItem(char letter, VHcex_formatItem* item,
                                     VHcex_formatScanner* scanner, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    char* start = nullptr;
    size_t length = 0;
    if (!VHcex_ParseParenthesisedName(&start, &length, scanner)) {
        VHcex_ReportFormatScanError(scanner);
        scanner->pendingCode = VHcex_noPendingMessage;
        return;
    }
    std::vector<char> copy(start, start + length);
    copy.push_back('\0');
    size_t used = static_cast<size_t>(start - scanner->text) + length + 1;
    scanner->text += used;
    scanner->remaining -= used;
    char* expanded = nullptr;
    size_t n = 0;
    VHcex_ExpandStringEscapes(&expanded, &n, copy.data(), length, scanner);
    if (expanded == nullptr || n == 0) {
        VHcex_ReportFormatScanError(scanner);
        scanner->pendingCode = VHcex_noPendingMessage;
        return;
    }
    VHcfe_markupName* alias = VHcfe_FindAttributeAlias(expanded, n);
    Node* reference = NewNode(VHcex_kindAttribute);
    VHcex_Word(reference, VHcex_fAttributeName) =
        reinterpret_cast<uintptr_t>(alias ? alias : VHcfe_InternMarkupName(expanded, n));
    // In the rules of external data entities, the entity's data attribute.
    uint32_t rule = VHcgn_CurrentRuleKeyword();
    if (rule == VHcfe_kwEXTERNAL_DATA_ENTITY || rule == VHcfe_kwEXTERNAL_ENTITY)
        VHcex_Word(reference, VHcex_fDataAttribute) = 1;
    else
        VHcgn_SetElementAttributesUsed();
    uint32_t modifiers = item->modifiers;
    bool identifiers = (modifiers & kIdentifierModifiers) != 0;
    if (identifiers && IsDataAttribute(reference)) {
        // Data attributes name no entities: their items take the plain modifiers.
        char phrase[64];
        VHcfe_Format(phrase, sizeof phrase, "with the format item '%%%c'", letter);
        if (!VHcex_CheckAllowedModifiers(17818, item, phrase, scanner)) {
            VHcex_ReportFormatScanError(scanner);
            scanner->pendingCode = VHcex_noPendingMessage;
            return;
        }
    }
    if (rule == VHcfe_kwTRANSLATE && !identifiers && !(modifiers & VHcex_modZ)) {
        // Values written by TRANSLATE rules are not translated again.
        VHcfe_ReportWarning(VHerr_implicitModifierAdded, VHcfe_Text(VHmsg_zModifierAdded), "");
        modifiers |= VHcex_modZ;
    }
    Held h = AttributeLookup(reference, context);
    if (identifiers)
        EmitAttributeIdentifierItem(h.slot, h.token, modifiers, item->width, segment);
    else
        VHcgn_EmitOpcode4(VHop_WriteReference, h.slot, modifiers,
                          static_cast<uint32_t>(item->width), 0, segment);
    EndHeld(h, segment);
}

void VHcgn_EmitUsingAttribute(uint32_t keyword, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    Node* reference = keyword == VHcfe_kwDATA_ATTRIBUTE ? DataAttributeReference(context)
                                                        : AttributeReference(context);
    Node* indexer = VHcex_Child(reference, VHcex_fIndexer);
    VHcfe_markupName* alias = Accept(VHcfe_kwAS) ? VHcfe_ParseAttributeName(0) : NameOf(reference);
    // With an item phrase the alias stands for that token of the attribute.
    auto selectToken = [&](uint32_t slot) {
        VHcgn_GenerateValue(VHcex_Child(indexer, VHcex_fIndexerValue), VHcgn_asCounter, context);
        VHcgn_EmitOpcode2(VHop_PushToken, kTokenOperand, VHcgn_ModeWord(slot, 25), segment);
        VHcfe_PopCounterStackItems(1);
    };
    uint32_t slot = 0;
    bool token = false;
    if (BoundAttribute(reference, &slot, &token)) {
        if (indexer != nullptr)
            selectToken(slot);
        else
            VHcgn_EmitOpcode1(VHop_DuplicateReference, slot, segment);
    } else {
        Held h = AttributeLookup(reference, context);
        // One reference stays: the attribute or its token, without the
        // entity and set a data attribute was selected from.
        if (indexer != nullptr) selectToken(0);
        uint32_t below = indexer != nullptr ? h.references : h.references - 1;
        if (below != 0) VHcgn_EmitOpcode2(VHop_DropReferencesBelow, 0, below, segment);
        VHcfe_PopNameBoundEntries(h.references);
        if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
    }
    if (indexer != nullptr) token = true;
    VHcfe_PushNameBoundEntry(alias, kBoundAttribute, token ? kBoundToken : 0, 0, 1);
}

void VHcgn_EmitUsingAttributeSet(uint32_t keyword, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    bool data = keyword == VHcfe_kwDATA_ATTRIBUTES;
    uint32_t selector = 1;
    Held h;
    if (!data && keyword != VHcfe_kwATTRIBUTES && Keyword(VHcfe_kwDATA_ATTRIBUTES)) {
        data = true;
        selector = 2;
        VHcfe_AcceptToken();
    }
    if (data) {
        if (!VHcfe_IsExternalEntityRuleKind())
            VHcfe_ReportKeywordNotAllowedInTranslation(VHcfe_kwDATA_ATTRIBUTES, ConstructName(),
                                                       "rules");
        // The entity's data attributes, without the entity below them.
        PushCurrentEntityOf(kDataEntityRule, segment);
        VHcgn_EmitOpcode2(VHop_PushDataAttributes, 0, selector, segment);
        VHcgn_EmitOpcode2(VHop_DropReferencesBelow, 0, 1, segment);
        Mirror();
        h.references = 1;
    } else {
        Node* set = keyword == VHcfe_kwATTRIBUTES ? AttributeSet(1) : FilteredSet(keyword);
        selector = static_cast<uint32_t>(VHcex_Word(set, VHcex_fSetSelector));
        h = SelectSet(set, context);
    }
    Node* indexer = nullptr;
    if (Keyword(VHcfe_kwITEM) || Keyword(VHcfe_kwKEY) || Keyword(VHcfe_kwLASTMOST) ||
        (VHcfe_token.kind & (VHcfe_tokOpenSquare | VHcfe_tokOpenBrace)))
        indexer = VHcex_ParseIndexer(context, 0);
    if (indexer == nullptr) {
        VHcfe_ReportExpecting("an indexer");
        indexer = VHcex_NewFirstItemSelector();
    }
    VHcfe_markupName* alias = nullptr;
    if (Accept(VHcfe_kwAS)) {
        alias = VHcfe_ParseAttributeName(0);
    } else {
        VHcfe_ReportExpecting("an alias for the attribute descriptor");
        alias = VHcfe_InternMarkupName("Not*Found", 9);
    }
    SelectIndexedAttribute(indexer, data, selector, context);
    if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
    VHcfe_PopNameBoundEntries(1);
    VHcfe_PushNameBoundEntry(alias, kBoundAttribute, 0, 0, 1);
}

void VHcgn_EmitRepeatOverMarkupCount(const VHcgn_markupOverObject& object, int32_t segment) {
    if (object.kind == VHcex_kindAttribute) {
        Held h = AttributeLookup(object.reference, object.context);
        VHcgn_EmitOpcode1(VHop_PushTokenCount, h.slot, segment);
        VHcfe_PushCounterStackItem();
        EndHeld(h, segment);
        return;
    }
    bool qualified = QualifierCheck(object.qualifiers, segment);
    if (object.kind == 98) {
        VHcgn_EmitOpcode(VHop_PushCurrentDepth, segment);
    } else if (object.data) {
        PushCurrentEntityOf(kDataEntityRule, segment);
        VHcgn_EmitOpcode2(VHop_PushDataAttributeCount, 0, object.selector, segment);
        VHcgn_EmitOpcode1(VHop_PopReferences, 1, segment);
    } else {
        VHcgn_EmitOpcode1(VHop_PushAttributeCount, object.selector, segment);
    }
    VHcfe_PushCounterStackItem();
    if (qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
}

void VHcgn_EmitRepeatOverMarkupBinding(const VHcgn_markupOverObject& object, int32_t segment) {
    if (object.kind == VHcex_kindAttribute) {
        // The first token, held without the attribute's lookup below it.
        Held h = AttributeLookup(object.reference, object.context);
        VHcgn_EmitPushConstant(1, segment);
        VHcgn_EmitOpcode2(VHop_PushToken, kTokenOperand, VHcgn_ModeWord(h.slot, 25), segment);
        if (h.references != 0) {
            VHcgn_EmitOpcode2(VHop_DropReferencesBelow, 0, h.references, segment);
            VHcfe_PopNameBoundEntries(h.references);
        }
        if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
        VHcfe_PushNameBoundEntry(object.alias, kBoundAttribute, kBoundToken, 0, 1);
        return;
    }
    bool qualified = QualifierCheck(object.qualifiers, segment);
    if (object.kind == 98) {
        VHcgn_EmitOpcode1(VHop_PushElementWalk, object.selector, segment);
        if (qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
        VHcfe_PushNameBoundEntry(object.element, kBoundElement, 0, 0, 1);
        return;
    }
    if (object.data) {
        // The set of the entity's data attributes, without the entity below it.
        PushCurrentEntityOf(kDataEntityRule, segment);
        VHcgn_EmitOpcode2(VHop_PushDataAttributes, 0, object.selector, segment);
        VHcgn_EmitOpcode2(VHop_DropReferencesBelow, 0, 1, segment);
    } else {
        VHcgn_EmitOpcode1(VHop_PushElementAttributes, object.selector, segment);
    }
    if (qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
    // The first attribute: number 1 from the counter stack.
    VHcgn_EmitPushConstant(1, segment);
    VHcgn_jumpChain t = 0, f = 0;
    VHcgn_EmitBranch2(VHop_SelectAttribute, kSetOperand, VHcgn_ModeWord(0, 21), &t, &f, segment);
    PatchHere(f, segment);
    VHcgn_EmitOpcode1(VHop_PopCounters, 1, segment);
    PatchHere(t, segment);
    VHcfe_PushNameBoundEntry(object.alias, kBoundAttribute, 0, 0, 1);
}
