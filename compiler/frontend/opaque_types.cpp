// Opaque types (see opaque_types.h).
#include "compiler/frontend/opaque_types.h"

#include <cstring>
#include <string>
#include <vector>

#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/context.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/codegen/values.h"
#include "compiler/codegen/function_table.h"
#include "compiler/expressions/constant_values.h"
#include "compiler/expressions/conversions.h"
#include "compiler/expressions/nodes.h"
#include "compiler/frontend/symbol_table.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/shelf_binding.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/tokens.h"
#include "system/chartables.h"

namespace {

// Keeps the opaque types a program declares, from parsing the declaration to writing their image
// section, and compiles expressions and SET statements of such types. A type is known by its
// number, counted from 1 in declaration order, which is also its place in the vector and in the
// image. Lookups by name go through hash buckets and expect the name already folded. The table is
// shared by all functions here and is created on first need or by VHcfe_InitOpaqueTypes.
constexpr uint32_t kBuckets = 151;

struct OpaqueType {
    const char* name;
    uint32_t length;
    uint32_t handle;
    uint32_t number;
    VHcgn_libraryRecord creator;  // entry name: the creator function
    // An index and not a pointer, because the vector moves its elements when it grows.
    int32_t nextInBucket;  // index, -1 for none
};

struct Table {
    std::vector<OpaqueType> types;  // in declaration order; number = index + 1
    int32_t buckets[kBuckets];
};

Table* table = nullptr;

Table& T() {
    if (!table) {
        table = new Table;
        // Index 0 is a valid type, so an empty bucket needs -1.
        for (int32_t& b : table->buckets) b = -1;
    }
    return *table;
}

uint32_t BucketOf(const char* text, size_t length) {
    return VHsys_HashExactMod(text, length, kBuckets) % kBuckets;
}

// Finds or creates the type of a folded name.
uint32_t DefineOpaqueType(const char* text, size_t length) {
    int32_t found = VHcfe_FindOpaqueType(text, length);
    if (found >= 0) return static_cast<uint32_t>(found);
    Table& t = T();
    if (t.types.size() >= VHcfe_maxOpaqueTypes) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "Too many opaque types defined; a single program cannot have more than %lu "
                     "different opaque types.",
                     static_cast<unsigned long>(VHcfe_maxOpaqueTypes));
        VHcfe_ReportError(VHerr_compilerLimitExceeded, detail, "");
    }
    OpaqueType type{};
    std::string copy(text, length);
    // The stored string includes its terminator, so that VHcfe_OpaqueTypeName can return it as a C
    // string; the length field leaves the terminator out.
    type.name = VHcgn_AddConstantString(copy.c_str(), length + 1, &type.handle);
    type.length = static_cast<uint32_t>(length);
    type.number = static_cast<uint32_t>(t.types.size() + 1);
    // New types go at the end of their bucket's chain.
    type.nextInBucket = -1;
    // Walks to the link that ends the chain and stores there the index the new type is about to
    // get. This must come before push_back, which may move the elements and leave link dangling.
    int32_t* link = &t.buckets[BucketOf(text, length)];
    while (*link >= 0) link = &t.types[static_cast<size_t>(*link)].nextInBucket;
    *link = static_cast<int32_t>(t.types.size());
    t.types.push_back(type);
    return type.number;
}

}  // namespace

void VHcfe_InitOpaqueTypes() {
    delete table;
    table = nullptr;
    T();
}

void VHcfe_TermOpaqueTypes() {
    delete table;
    table = nullptr;
}

// Returns the type's number, not its index, so 0 is never a result. An empty name or a missing
// table gives -1.
int32_t VHcfe_FindOpaqueType(const char* text, size_t length) {
    if (!table || length == 0) return -1;
    Table& t = T();
    for (int32_t i = t.buckets[BucketOf(text, length)]; i >= 0;
         i = t.types[static_cast<size_t>(i)].nextInBucket) {
        const OpaqueType& type = t.types[static_cast<size_t>(i)];
        if (type.length == length && std::memcmp(type.name, text, length) == 0)
            return static_cast<int32_t>(type.number);
    }
    return -1;
}

const char* VHcfe_OpaqueTypeName(uint32_t number) {
    // Numbers start at 1, so with three types 1 to 3 are valid, and 0 and 4 give the empty string.
    if (!table || number == 0 || number > T().types.size()) return "";
    return T().types[number - 1].name;
}

void VHcfe_CompileOpaqueDeclaration(VHcgn_codeGenContext* context) {
    VHcfe_SetDeclarationsRequired();
    if (VHcfe_TokenKindIs(VHcfe_tokName) && VHcfe_token.text[0] == '`') VHcfe_StripNameBackquote();
    if (!VHcfe_TokenKindIs(VHcfe_tokName) || VHcfe_token.length == 0 ||
        VHcfe_token.text[0] == '#') {
        VHcfe_ReportExpecting("an opaque type name");
        return;
    }
    VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
    // The name is copied because the token is accepted before the name is used for the last time.
    std::string name(VHcfe_token.text, VHcfe_token.length);
    if (VHcfe_FindOpaqueType(name.data(), name.size()) >= 0) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize, "For opaque type '%s'.", name.c_str());
        VHcfe_ReportError(VHerr_opaqueTypeAlreadyDeclared, detail, "");
        // Only the name is consumed; the CREATED BY part of a repeated declaration is not read
        // here.
        VHcfe_AcceptToken();
        return;
    }
    VHcfe_CheckNameClassConflict(name.data(), name.size(), VHcfe_ncOpaqueType);
    // The type is entered before its creator is parsed, so it has a number and can be found even
    // if the rest of the declaration is wrong.
    uint32_t number = DefineOpaqueType(name.data(), name.size());
    VHcfe_AcceptToken();
    VHcfe_ExpectKeyword(VHcfe_kwCREATED);
    VHcfe_ExpectKeyword(VHcfe_kwBY);
    VHcptt_expressionNode* tree = VHcex_ParseStringExpression(context);
    const char* text = nullptr;
    size_t length = 0;
    // A creator that is not a constant string becomes an empty entry name, and parsing goes on to
    // the library. The message appears only while the program is still clean.
    if (!VHcex_ConstantStringOf(tree, &text, &length)) {
        if (VHcfe_ProgramIsClean())
            VHcfe_ReportSyntaxError(
                "The creator of an opaque type must be named by a constant string.");
        text = "";
        length = 0;
    }
    // Fetched by number after the expression has been parsed, so no reference into the vector is
    // held across the parse.
    OpaqueType& type = T().types[number - 1];
    type.creator.entryText = VHcgn_AddConstantString(text, length, &type.creator.entryHandle);
    type.creator.entryLength = static_cast<uint32_t>(length);
    VHcgn_ParseFunctionLibrary(&type.creator, name.c_str());
}

// Writes the count and then one record per type in declaration order, so the record at index 0
// belongs to type 1. Without any types the header is still written, with a count of 0.
void VHcfe_WriteOpaqueTypes(const VHimg_writer& write) {
    Table& t = T();
    VHimg_PutSectionHeader(write, VHimg_secOpaqueTypes, static_cast<uint32_t>(t.types.size()));
    for (const OpaqueType& type : t.types) {
        VHimg_opaqueTypeRecord r;
        r.typeNameLength = type.length;
        r.typeNameOffset = type.handle;
        r.creatorNameLength = type.creator.entryLength;
        r.creatorNameOffset = type.creator.entryHandle;
        r.libraryNameLength = type.creator.libraryLength;
        r.libraryNameOffset = type.creator.libraryHandle;
        VHimg_PutRecord(write, r);
    }
}

VHcptt_expressionNode* VHcfe_ParseOpaqueExpression(uint32_t type, VHcgn_codeGenContext* context) {
    return VHcex_ParseTypedExpression(54, 0, VHcex_typeOpaque, type, context);
}

VHcptt_expressionNode* VHcfe_ParseOpaqueOperand(uint32_t type, VHcgn_codeGenContext* context) {
    return VHcex_ParseTypedExpression(95, 0, VHcex_typeOpaque, type, context);
}

// The subKind of the shelf's definition holds the type number. As numbers start at 1, 0 is free to
// mean that there is no such shelf, and a null entry gives 0 too.
uint32_t VHcfe_OpaqueTypeOfShelf(VHcfe_symbolEntry* entry) {
    VHcfe_definition* d =
        entry ? VHcfe_FindVisibleDefinition(entry, VHcfe_shelfOpaque, VHcfe_shelfOpaque) : nullptr;
    return d ? d->subKind : 0;
}

void VHcfe_CompileOpaqueSet(uint32_t type, VHcfe_symbolEntry* shelf, VHcptt_expressionNode* indexer,
                            VHcgn_codeGenContext* context) {
    int32_t segment = VHcgn_FrameSegment(context->frame);
    VHcfe_ExpectKeyword(VHcfe_kwTO);
    // The value is parsed first, but its code is generated after the shelf reference, so the
    // emitted order is shelf, value, store.
    VHcptt_expressionNode* value = VHcfe_ParseOpaqueExpression(type, context);
    VHcfe_MarkShelfSet(shelf, VHcfe_shelfOpaque);
    VHcgn_shelfOperand w = VHcgn_GenerateShelfReference(shelf, VHcfe_shelfOpaque, indexer, context);
    VHcgn_GenerateValue(value, VHcgn_asOpaque, context);
    VHcgn_EmitOpcode2(VHop_StoreOpaqueItem, w.operand, w.mode, segment);
    // Balances the one opaque value generated above, which the store instruction has used.
    VHcfe_PopOpaqueStackItems(1);
    VHcfe_PopNodeTemporary(indexer);
}
