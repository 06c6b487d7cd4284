// Shelves given as arguments (see shelf_arguments.h).
#include "compiler/frontend/shelf_arguments.h"

#include "compiler/codegen/emit.h"
#include "compiler/codegen/function_definitions.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/context.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/expressions/nodes.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/shelf_binding.h"
#include "compiler/frontend/shelf_declarations.h"
#include "compiler/frontend/support.h"

namespace {

// Marks a value kept on the counter, string or opaque value stack. One of these bits on a
// definition is enough, so the tests below look for any overlap with the mask and not for equality
// with it.
constexpr uint32_t kStackFlags = VHcfe_defCounterItem | VHcfe_defStringItem | VHcfe_defOpaqueItem;

}  // namespace

bool VHcfe_IsStackShelf(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind) {
    // A null entry, or a name with no visible definition, counts as not stacked.
    VHcfe_definition* d = entry ? VHcfe_FindVisibleDefinition(entry, kind, subKind) : nullptr;
    return d && (d->flags & kStackFlags);
}

bool VHcfe_IsModifiableShelf(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind) {
    const VHcfe_definition* d = entry ? VHcfe_FindVisibleDefinition(entry, kind, subKind) : nullptr;
    // Only a definition that is found can forbid a change, so a name without one passes here.
    if (!d) return true;
    // Stack values and catch parameters are refused whatever usage they carry; for an argument the
    // usage in its descriptor decides.
    if (d->flags & (kStackFlags | VHcfe_defCatchParameter)) return false;
    return !((d->flags & VHcfe_defArgument) && d->descriptor &&
             d->descriptor->info.usage == VHcfe_usageReadOnly);
}

void VHcfe_ReportNonModifiableShelf(const VHcfe_symbolEntry* entry, uint32_t kind,
                                    const char* action) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize,
                 "The %s action isn't allowed on the non-modifiable variable %s '%.*s'.", action,
                 VHcfe_ShelfTypeName(kind), static_cast<int>(entry->length), entry->name);
    VHcfe_ReportError(VHerr_invalidShelfArgument, detail, "");
}

bool VHcfe_CheckShelfArgumentType(VHcfe_symbolEntry* entry, uint32_t type,
                                  const VHcgn_argumentRecord* a, uint32_t position,
                                  const char* owner) {
    char* detail = VHcfe_DetailBuffer();
    // The shelf type is settled first, since the subtype is compared only for opaque shelves.
    if (type != a->shelfKind) {
        VHcfe_Format(detail, VHcfe_detailSize,
                     "Arg # %lu in function %s should be a (%s) %s, but encountered %s instead.",
                     static_cast<unsigned long>(position), owner,
                     a->classBits == VHcgn_classModifiable ? "MODIFIABLE" : "READ-ONLY",
                     VHcgn_TypeKeywordName(a->shelfKind, a->subtype), VHcfe_GetTypeName(type, 0));
        VHcfe_ReportSyntaxError(detail);
        return false;
    }
    if (type != VHcfe_shelfOpaque || !entry) return true;
    // Starting from the expected subtype makes a name with no opaque definition pass the
    // comparison below.
    uint32_t found = a->subtype;
    // The subtype is what is being looked for, so the chain is walked by shelf type alone. The
    // first opaque definition that isn't a masking entry decides.
    for (const VHcfe_definition* d = entry->definitions; d; d = d->next) {
        if (!(d->flags & VHcfe_defMasking) && d->kind == VHcfe_shelfOpaque) {
            found = d->subKind;
            break;
        }
    }
    if (found == a->subtype) return true;
    VHcfe_Format(detail, VHcfe_detailSize,
                 "Expecting an opaque argument of type '%s', encountered a reference to an opaque "
                 "argument of type '%s'.",
                 VHcgn_TypeKeywordName(VHcfe_shelfOpaque, a->subtype),
                 VHcgn_TypeKeywordName(VHcfe_shelfOpaque, found));
    VHcfe_ReportSyntaxError(detail);
    return false;
}

void VHcfe_MaterializeStackShelf(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind,
                                 int32_t segment) {
    VHcfe_definition* stacked = VHcfe_FindVisibleDefinition(entry, kind, subKind);
    if (!stacked || !(stacked->flags & kStackFlags)) VHcfe_InternalError(VHcfe_modScopes, __LINE__);
    // The slot has to be read before the local shelf is defined: from then on the same name, kind
    // and subkind find the new shelf, and the place of the stack item could no longer be looked up
    // by name.
    const uint32_t depth =
        static_cast<uint32_t>(VHcfe_DefinitionSlotIndex(entry, kind, subKind, 0));
    // A fixed one-item shelf; its declaration gives it its item.
    VHcfe_AllocateLocalShelf(entry, 0, 1, 1, 1, 0, kind, subKind, nullptr);
    // Both marks go to the new shelf, because the name now resolves to it: the copy below sets it
    // and the caller's use reads it.
    VHcfe_MarkShelfSet(entry, kind);
    VHcfe_MarkShelfUsed(entry, kind);
    // After an error no code is emitted, but the definition and its marks above are already in
    // place for the rest of the parse.
    if (!VHcfe_ProgramIsClean()) return;
    VHcgn_shelfOperand item = VHcgn_EncodeShelfItemOperand(entry, kind);
    if (kind == VHcfe_shelfStream) {
        VHcgn_EmitOpcode1(VHop_PickString, depth, segment);
        VHcgn_EmitOpcode2(VHop_SetStreamFromString, item.operand, item.mode, segment);
    } else if (kind == VHcfe_shelfOpaque) {
        VHcgn_EmitOpcode1(VHop_PickOpaque, depth, segment);
        VHcgn_EmitOpcode2(VHop_StoreOpaqueItem, item.operand, item.mode, segment);
    } else {
        // Switch values share the counter stack, so both kinds are picked the same way and only
        // the storing opcode differs. The pick and the store balance each other, which is why no
        // scope item is pushed or popped here.
        VHcgn_EmitOpcode1(VHop_PickCounter, depth, segment);
        VHcgn_EmitOpcode2(kind == VHcfe_shelfSwitch ? VHop_SetSwitchFromTop : VHop_SetItemFromTop,
                          item.operand, item.mode, segment);
    }
}

bool VHcfe_IsFirstLastSwitch(const VHcptt_expressionNode* reference) {
    // With an indexer the reference selects an item of a shelf, so it can't be the bare test.
    if (!reference || VHcex_ShelfIndexer(reference) != nullptr) return false;
    const VHcfe_symbolEntry* entry = VHcex_ShelfEntry(reference);
    if (!entry || (entry != VHcfe_FindPredefinedShelf(VHcfe_shelfSwitch, 1) &&
                   entry != VHcfe_FindPredefinedShelf(VHcfe_shelfSwitch, 2)))
        return false;
    // The two names have their special meaning only while the predefined counter they test is a
    // value on the counter stack; otherwise they are treated as ordinary switches.
    VHcfe_symbolEntry* item = VHcfe_FindPredefinedShelf(VHcfe_shelfCounter, 6);
    return item && (VHcfe_DefinitionFlags(item, VHcfe_shelfCounter, VHcfe_shelfCounter) &
                    VHcfe_defCounterItem);
}

void VHcfe_EmitFirstLastSwitch(VHcptt_expressionNode* reference, VHcgn_codeGenContext* context) {
    VHcfe_symbolEntry* entry = VHcex_ShelfEntry(reference);
    // The test is computed while the name still means #FIRST or #LAST.
    VHcgn_GenerateSwitchValue(reference, context);
    // Defined only after the value is generated, as this definition hides the predefined meaning
    // of the name.
    VHcfe_AllocateLocalShelf(entry, 0, 1, 1, 1, 0, VHcfe_shelfSwitch, VHcfe_shelfSwitch, nullptr);
    VHcfe_MarkShelfSet(entry, VHcfe_shelfSwitch);
    VHcfe_MarkShelfUsed(entry, VHcfe_shelfSwitch);
    if (VHcfe_ProgramIsClean()) {
        VHcgn_shelfOperand item = VHcgn_EncodeShelfItemOperand(entry, VHcfe_shelfSwitch);
        VHcgn_EmitOpcode2(VHop_SetSwitchFromTop, item.operand, item.mode,
                          VHcgn_FrameSegment(context->frame));
    }
    // Takes the computed test off the compile-time count, matching the store that consumes it at
    // run time. It is done even when no code was emitted, so that the count stays level after an
    // error.
    VHcfe_PopCounterStackItems(1);
}
