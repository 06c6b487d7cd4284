// Short-reference map records and the actions of SHORTREF and USEMAP
// declarations.
#include "markup/kernel/maps.h"

#include <cstring>

namespace {

// Prefers the DTD's syntax over the current one, the same choice VHkrn_SetShortRefDelimiter makes,
// so that an index found there fits a slots array sized here. Without a syntax the count is 0.
uint32_t SlotCount(const VHkrn_parserContext* c) {
    const VHkrn_syntax* s = c->dtdSyntax ? c->dtdSyntax : c->currentSyntax;
    return s ? s->shortRefCount : 0;
}

// Reads the current token as a name under NAMECASE GENERAL into the text buffer.
void TokenName(VHkrn_parserContext* c, uint32_t foldFlag, size_t limit) {
    const VHkrn_syntax* s = c->currentSyntax;
    VHkrn_inputEntity* in = c->input;
    VHkrn_ResetText(c);
    VHkrn_AppendTokenText(c, in->tokenStart, in->scan, limit, (s->flags & foldFlag) ? 1 : 0);
}

}  // namespace

VHkrn_shortRefMap* VHkrn_DeclareMap(VHkrn_parserContext* c, int* over) {
    TokenName(c, VHkrn_synNamecaseGeneral, c->currentSyntax->quantities[VHkrn_qNAMELEN]);
    VHkrn_dtd* d = c->dtd;
    VHkrn_nameRecord* r;
    int existed;
    VHkrn_FindOrInsertName(c, sizeof(VHkrn_shortRefMap), d, TBL_MAP, &r, &existed, over);
    *over = (c->flagsB & VHkrn_flagB_LimitReported) ? 1 : 0;
    if (r == nullptr) return nullptr;
    // The cast relies on the map record beginning with its name record.
    auto* m = reinterpret_cast<VHkrn_shortRefMap*>(r);
    uint32_t n = SlotCount(c);
    // Slots are allocated once, so naming an existing map again keeps its pairs. With a count of 0
    // the map is returned with null slots, which VHkrn_MapShortRefEntity checks for.
    if (m->slots == nullptr && n) {
        // The slots come apart from the record; a map whose slots could not be had
        // gets them when its declaration runs again after event 5.
        void* p;
        if (!VHkrn_ArenaAllocate(c, n * sizeof(VHkrn_entity*), &d->block, &p)) return nullptr;
        // A null slot means that the delimiter is not mapped yet; VHkrn_MapShortRefEntity tests
        // for it.
        std::memset(p, 0, n * sizeof(VHkrn_entity*));
        m->slots = static_cast<VHkrn_entity**>(p);
    }
    return m;
}

int VHkrn_DeclareMapName(VHkrn_parserContext* c) {
    int over;
    VHkrn_shortRefMap* m = VHkrn_DeclareMap(c, &over);
    if (m == nullptr) {
        VHkrn_NeedMemory(c);
        return 0;
    }
    if (m->declared) {
        // With no map set, VHkrn_MapShortRefEntity returns early for the pairs that follow, so the
        // first declaration's slots stay as they were.
        c->declMap = nullptr;
        c->checkMap = m;
        VHkrn_RaiseError(c, VHkrn_msgShortRefMapRedeclared);
        return 1;
    }
    // Set only once the record and its slots exist. Set earlier, a rerun after event 5 would
    // report the map as redeclared.
    m->declared = 1;
    c->dtd->counters[CAP_MAPS]++;
    c->declMap = m;
    if (over) VHkrn_RaiseError(c, VHkrn_msgNameOverNamelen);
    return 1;
}

int VHkrn_DeclareUsedMap(VHkrn_parserContext* c) {
    int over;
    VHkrn_shortRefMap* m = VHkrn_DeclareMap(c, &over);
    if (m == nullptr) {
        VHkrn_NeedMemory(c);
        return 0;
    }
    // The declared flag is left alone, so a later SHORTREF declaration of this map is still taken
    // as its first.
    c->declMap = m;
    if (over) VHkrn_RaiseError(c, VHkrn_msgNameOverNamelen);
    return 1;
}

// The result only tells whether a match was found; the position goes to index, which is not
// written otherwise. A match on the first delimiter returns 1 with index 0.
int VHkrn_FindShortReferenceDelimiter(const VHkrn_syntax* s, const unsigned char* text,
                                      size_t length, uint32_t* index) {
    if (s == nullptr || s->shortRefs == nullptr) return 0;
    for (uint32_t i = 0; i < s->shortRefCount; ++i) {
        if (VHkrn_TestBytesEqual(s->shortRefs[i].text, s->shortRefs[i].length, text, length)) {
            *index = i;
            return 1;
        }
    }
    return 0;
}

void VHkrn_SetShortRefDelimiter(VHkrn_parserContext* c) {
    // Cleared first, so that after a failed literal the entity name that follows is not mapped to
    // the previous pair's delimiter.
    c->shortRefRecognised = 0;
    // A literal cut at its limit names no delimiter; LITLEN was reported already.
    if (c->flagsB & VHkrn_flagB_TextCut) return;
    const VHkrn_syntax* s = c->dtdSyntax ? c->dtdSyntax : c->currentSyntax;
    uint32_t index;
    if (VHkrn_FindShortReferenceDelimiter(s, c->text.start, c->text.length, &index)) {
        c->shortRefDelimiter = index;
        c->shortRefRecognised = 1;
        return;
    }
    VHkrn_RaiseError(c, VHkrn_msgShortRefDelimiterUnknown);
}

int VHkrn_MapShortRefEntity(VHkrn_parserContext* c) {
    VHkrn_shortRefMap* m = c->declMap;
    // Skipping a pair returns 1, because 0 is kept for running out of memory.
    if (!c->shortRefRecognised || m == nullptr || m->slots == nullptr) return 1;
    const VHkrn_syntax* s = c->currentSyntax;
    // Entity names fold by their own flag, not by the one used for map names.
    TokenName(c, VHkrn_synNamecaseEntity, s->quantities[VHkrn_qNAMELEN]);
    int over = (c->flagsB & VHkrn_flagB_LimitReported) ? 1 : 0;
    VHkrn_dtd* d = c->dtd;
    VHkrn_nameRecord* r;
    int existed, ignored;
    VHkrn_FindOrInsertName(c, sizeof(VHkrn_entity), d, TBL_GENERAL, &r, &existed, &ignored);
    if (r == nullptr) {
        VHkrn_NeedMemory(c);
        return 0;
    }
    auto* e = reinterpret_cast<VHkrn_entity*>(r);
    if (!existed) {
        // Named before it is declared: the end of the DTD checks it was.
        e->type = VHkrn_entInternal;
        e->publicTextClass = 12;
        e->flags = VHkrn_entPublicUnavailable;
    }
    // Cleared only after the entity was obtained, since a rerun after event 5 still needs the
    // recognised delimiter.
    c->shortRefRecognised = 0;
    VHkrn_entity*& slot = m->slots[c->shortRefDelimiter];
    // The first mapping wins. If index 2 already holds an entity, the new one is only noted in
    // currentEntity for the error and slots[2] is unchanged.
    if (slot) {
        c->currentEntity = e;
        VHkrn_RaiseError(c, VHkrn_msgShortRefDelimiterRepeated);
        return 1;
    }
    slot = e;
    if (over) VHkrn_RaiseError(c, VHkrn_msgNameOverNamelen);
    return 1;
}

VHkrn_shortRefMap* VHkrn_FindShortRefMap(VHkrn_parserContext* c, const unsigned char* name,
                                         size_t length) {
    if (c->dtd == nullptr) return nullptr;
    VHkrn_nameRecord* r;
    // Must fold as VHkrn_DeclareMap does, or names stored folded would not be found. Unlike that
    // function, this one creates nothing.
    int fold = (c->currentSyntax->flags & VHkrn_synNamecaseGeneral) ? 1 : 0;
    VHkrn_FindName(c, c->dtd->buckets[TBL_MAP], VHkrn_BucketCount(c->dtd, TBL_MAP), name, length,
                   fold, &r);
    return reinterpret_cast<VHkrn_shortRefMap*>(r);
}

VHkrn_shortRefMap* VHkrn_UseMapInInstance(VHkrn_parserContext* c) {
    VHkrn_inputEntity* in = c->input;
    VHkrn_shortRefMap* m =
        VHkrn_FindShortRefMap(c, in->tokenStart, static_cast<size_t>(in->scan - in->tokenStart));
    // A map that was only named by a USEMAP in the DTD has a record but is not declared, so it is
    // refused like an unknown name.
    if (m && m->declared) return m;
    VHkrn_RaiseError(c, VHkrn_msgInstanceUsemapMapUndeclared);
    return nullptr;
}
