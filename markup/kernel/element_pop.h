// The innermost open element ends, its record going back to the free ones:
// what VHkrn_PopOpenElement does, inline where an element's end state ends it.
#pragma once

#include "markup/kernel/element_stack.h"

[[gnu::always_inline]] inline void VHkrn_PopOpenElementAtOnce(VHkrn_parserContext* c) {
    VHkrn_instanceData* in = VHkrn_Instance(c);
    VHkrn_openElement* r = in->top;
    if (!r) return;
    VHkrn_elementType* t = r->type;
    in->lastEnded = t;
    for (auto* n = static_cast<VHkrn_elementTypeNode*>(t->inclusions); n; n = n->next)
        n->type->instanceCounts[IC_INCLUSION]--;
    for (auto* n = static_cast<VHkrn_elementTypeNode*>(t->exclusions); n; n = n->next)
        n->type->instanceCounts[IC_EXCLUSION]--;
    if ((r->status & OE_NET) && in->netCount) in->netCount--;
    in->depth--;
    if (in->lookedUpLevel > in->depth) {
        in->lookedUp = nullptr;
        in->lookedUpLevel = 0;
    }
    if (in->outerMarkLevel > in->depth) {
        in->outerMark = nullptr;
        in->outerMarkLevel = 0;
    }
    if (r->status & OE_INCLUDED)
        t->instanceCounts[IC_INCLUDED_OPEN]--;
    else
        t->instanceCounts[IC_PROPER]--;
    if (r->status & OE_RECOVERY) t->instanceCounts[IC_RECOVERY]--;
    in->top = r->outer;
    r->outer = in->freeRecords;
    in->freeRecords = r;
}
