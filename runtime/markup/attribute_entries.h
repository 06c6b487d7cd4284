// What the files of the attribute instructions share: the flags of their item
// references, the entries of a set, and the instructions on entities and
// notations (entity_references.cpp) that the handler table names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "markup_records.h"
#include "short_bytes.h"
#include "runtime/markup/attributes.h"
#include "runtime/markup/parse_requests.h"
#include "runtime/markup/rule_tables.h"
#include "system/chartables.h"
#include "vm/item_references.h"
#include "vm/program.h"
#include "vm/run_errors.h"

// Each file that includes this has its own copy of these: they are small and
// the instructions call them inline.
namespace {

// Flags of attribute references: only the specified attributes; the target
// is the set itself, no attribute selected yet; the walk runs outward.
constexpr uint32_t kSpecifiedOnly = 1u << 19;
constexpr uint32_t kSetOnly = 1u << 23;
constexpr uint32_t kOutward = 1u << 18;
constexpr uint32_t kTokenRef = 1u << 24;
constexpr uint32_t kWholeCdata = 1u << 25;
constexpr uint32_t kDataSet = 1u << 26;

[[gnu::always_inline]] inline bool namesEqual(const unsigned char* name, size_t nameLength,
                                              const char* text, size_t length) {
    if (nameLength != length) return false;
    if (!VHmkp_FoldsGeneralNames())
        return VHsys_SameBytes(name, reinterpret_cast<const unsigned char*>(text), length);
    const unsigned char* up = VHsys_AsciiUpperMap();
    for (size_t i = 0; i < length; ++i)
        if (up[name[i]] != up[static_cast<unsigned char>(text[i])]) return false;
    return true;
}

bool namesEqual(const std::string& name, const char* text, size_t length) {
    return namesEqual(reinterpret_cast<const unsigned char*>(name.data()), name.size(), text,
                      length);
}

// A new entry of the set, in the storage of one that an ended element used.
VHmkp_attributeEntry& newEntry(VHmkp_attributeSet* set, uint32_t position) {
    if (set->entryCount == set->entries.size())
        set->entries.push_back(std::make_unique<VHmkp_attributeEntry>());
    VHmkp_attributeEntry& entry = *set->entries[set->entryCount++];
    if (position >= set->madeAt.size()) set->madeAt.resize(size_t{position} + 1, 0);
    if (set->madeAt[position] == 0) set->madeAt[position] = set->entryCount;
    entry.set = set;
    entry.index = position;
    entry.text.clear();
    entry.pieces.clear();
    entry.specified = entry.valueBuilt = 0;
    return entry;
}

VHmkp_attributeEntry& newDeclaredEntry(VHmkp_attributeSet* set, uint32_t position,
                                       const VHkrn_attributeDefinition* a) {
    VHmkp_attributeEntry& entry = newEntry(set, position);
    entry.name.assign(reinterpret_cast<const char*>(a->name), a->nameLength);
    entry.definition = a;
    entry.declaredValue = a->declaredValue;
    entry.defaultKind = a->defaultKind;
    return entry;
}

void addPiece(VHmkp_attributeEntry* entry, uint32_t kind, const unsigned char* text, size_t length,
              const void* record, bool token) {
    if (token && !entry->pieces.empty()) {
        // The program's DELIMITER text separates the tokens of a list.
        const VHvm_programText& delimiter = VHvm_Program().delimiter;
        entry->text.append(delimiter.text, delimiter.length);
    }
    VHmkp_valuePiece piece{kind, entry->text.size(), length, record, entry};
    entry->text.append(reinterpret_cast<const char*>(text), length);
    entry->pieces.push_back(piece);
}

const char* elementName(const VHmkp_attributeEntry& e, int* length) {
    size_t n = 0;
    const VHkrn_elementType* type = e.set->ownerType;
    const unsigned char* name = type != nullptr ? VHmkp_ElementTypeName(type, &n) : nullptr;
    *length = static_cast<int>(n > 60 ? 60 : n);
    return name != nullptr ? reinterpret_cast<const char*>(name) : "";
}

VHmkp_attributeEntry* attributeAt(uint32_t depth) {
    VHvm_itemRefEntry* r = VHvm_ItemReferenceAt(depth);
    if (r->kind == VHmkp_refToken) return static_cast<VHmkp_valuePiece*>(r->target)->owner;
    if (r->kind != VHmkp_refAttribute || (r->flags & kSetOnly) || r->target == nullptr)
        VHvm_InternalError(VHmkp_moduleAttributes, __LINE__);
    return static_cast<VHmkp_attributeEntry*>(r->target);
}

int32_t branch(bool holds, uint32_t firstTarget) {
    VHvm_ip = holds ? VHvm_ip[firstTarget].target : VHvm_ip[firstTarget + 1].target;
    return 1;
}

uint32_t setCount(const VHmkp_attributeSet* set, bool specifiedOnly) {
    if (set == nullptr) return 0;
    return static_cast<uint32_t>(specifiedOnly ? set->specified.size() : set->byPosition.size());
}

VHmkp_attributeSet* setOfReference(const VHvm_itemRefEntry& r) {
    if (r.kind != VHmkp_refAttribute) VHvm_InternalError(VHmkp_moduleAttributes, __LINE__);
    if (r.flags & kSetOnly) return static_cast<VHmkp_attributeSet*>(r.target);
    return r.target != nullptr ? static_cast<VHmkp_attributeEntry*>(r.target)->set : nullptr;
}

VHmkp_attributeEntry* nthOf(VHmkp_attributeSet* set, bool specifiedOnly, uint32_t k) {
    if (set == nullptr || k == 0 || k > setCount(set, specifiedOnly)) return nullptr;
    return set->byPosition[specifiedOnly ? set->specified[k - 1] : k - 1];
}

bool tokenized(const VHmkp_attributeEntry& e) { return e.declaredValue != DV_CDATA; }

}  // namespace

// The data-attribute sets of the entities, by entity.
extern std::vector<std::pair<const VHkrn_entity*, VHmkp_attributeSet*>> dataSets;
const VHkrn_entity* entityOfDataSet(const VHmkp_attributeSet* set);
const char* entityKindName(uint32_t type);

// The instructions on entities, notations and data attributes.
int32_t opTestEntityClass();
template <bool publicId>
int32_t opTestEntityIdentifier();
int32_t opPushEntityText();
int32_t opPushTokenEntity();
int32_t opPushInternalEntityText();
int32_t opPushNotation();
int32_t opPushDataAttributes();
int32_t opSelectNamedAttribute();
int32_t opPushDataAttributeCount();
int32_t opErrorNotDataEntity();
template <bool orNotation>
int32_t opErrorAttributeType();
template <int which>
int32_t opErrorIdentifier();
