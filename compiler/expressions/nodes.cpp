// Expression nodes, value types and the node and saved-text pools.
#include "compiler/expressions/nodes.h"

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Set only in AddressSanitizer builds, where releasing nodes poisons them instead of making them
// available again.
#define VHCEX_POISONED_NODES 1
#endif

#include "compiler/frontend/keywords.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/tokens.h"
#include "system/arena.h"

namespace {

// The node-kind list holds each kind once, in kind order.
constexpr uint32_t kListedKinds[] = {
#define VHCEX_NODE(number, name, words) number,
#include "compiler/expressions/node_kind_list.h"
#undef VHCEX_NODE
};
constexpr bool ListedInKindOrder() {
    for (size_t i = 1; i < sizeof kListedKinds / sizeof kListedKinds[0]; ++i)
        if (kListedKinds[i - 1] >= kListedKinds[i]) return false;
    return true;
}
static_assert(ListedInKindOrder(), "the node-kind list is out of kind order");

constexpr size_t blockBytes = VHmpa_blockDataBytes;

// The first field stays at the start of the node array. The free field heads the chain of nodes
// not yet handed out and is null once the block is used up.
struct BlockDescriptor {
    VHcptt_expressionNode* first;
    VHcptt_expressionNode* free;
    BlockDescriptor* next;
};

// In a page in use, available and fill add up to VHcex_savedTextPageBytes, so both must change
// together.
struct Page {
    size_t available;
    size_t fill;
    Page* next;
    char text[VHcex_savedTextPageBytes];
};

// The first pointers keep the whole chains reachable while the current ones move along them. The
// error node lies outside the blocks, so no reset recycles it.
struct Pools {
    BlockDescriptor* firstBlock;
    BlockDescriptor* currentBlock;
    Page* firstPage;
    Page* currentPage;
    VHcptt_expressionNode errorNode;
};

Pools pools;
const char emptyText[1] = {'\0'};

BlockDescriptor* NewBlock() {
    auto* d = static_cast<BlockDescriptor*>(VHcfe_AllocateCleared(sizeof(BlockDescriptor)));
    size_t n = blockBytes / sizeof(VHcptt_expressionNode);
    auto* nodes =
        static_cast<VHcptt_expressionNode*>(VHcfe_Allocate(n * sizeof(VHcptt_expressionNode)));
    // Links run in address order: with three nodes, 0 points to 1, 1 to 2, and 2 to null.
    // Releasing to a mark depends on this order.
    for (size_t i = 0; i < n; ++i) nodes[i].poolLink = i + 1 < n ? &nodes[i + 1] : nullptr;
    d->first = nodes;
    d->free = nodes;
    return d;
}

// Makes a whole block available again in place, so every earlier pointer into it becomes stale.
// Only the links are rewritten; kinds and operand words keep their old contents.
void Carve(BlockDescriptor* d) {
    size_t n = blockBytes / sizeof(VHcptt_expressionNode);
#ifdef VHCEX_POISONED_NODES
    // This must come before the loop, which writes into nodes that a release may have poisoned.
    ASAN_UNPOISON_MEMORY_REGION(d->first, n * sizeof(VHcptt_expressionNode));
#endif
    for (size_t i = 0; i < n; ++i) d->first[i].poolLink = i + 1 < n ? &d->first[i + 1] : nullptr;
    d->free = d->first;
}

Page* NewPage() {
    auto* p = static_cast<Page*>(VHcfe_Allocate(sizeof(Page)));
    p->available = VHcex_savedTextPageBytes;
    p->fill = 0;
    p->next = nullptr;
    return p;
}

}  // namespace

void VHcex_InitNodePool() {
    pools.firstBlock = pools.currentBlock = NewBlock();
    pools.errorNode = VHcptt_expressionNode{};
    pools.errorNode.kind = VHcptt_kindValue;
    VHcex_Word(&pools.errorNode, VHcex_fValueType) = VHcex_typeError;
    VHcex_Word(&pools.errorNode, VHcex_fValueSubtype) = VHcex_typeError;
}

// Only the kind and line are set here. The operand words may hold values from an earlier use, so
// the caller must fill or clear those it reads.
VHcptt_expressionNode* VHcex_NewNode() {
    BlockDescriptor* d = pools.currentBlock;
    if (!d) VHcfe_InternalError(VHcfe_modNodePool, __LINE__);
    VHcptt_expressionNode* n = d->free;
    if (!n) {
        // Blocks after the current one are reused after a reset; a new block
        // goes after the current one, the last.
        if (d->next) {
            d = d->next;
            Carve(d);
        } else {
            d->next = NewBlock();
            d = d->next;
        }
        pools.currentBlock = d;
        n = d->free;
    }
    d->free = n->poolLink;
    n->kind = VHcptt_kindNew;
    n->line = VHcfe_token.reportLine;
    return n;
}

// Only the first block is carved now; later blocks stay chained and VHcex_NewNode carves each when
// it reaches it.
void VHcex_ResetNodePool() {
    if (!pools.firstBlock) return;
    Carve(pools.firstBlock);
    pools.currentBlock = pools.firstBlock;
}

// A null free pointer in the mark means the block was full. Restoring it makes the next node come
// from the following block.
VHcex_nodePoolMark VHcex_MarkNodePool() {
    BlockDescriptor* d = pools.currentBlock;
    return VHcex_nodePoolMark{d, d ? d->free : nullptr};
}

void VHcex_ReleaseNodePool(const VHcex_nodePoolMark& mark) {
    auto* d = static_cast<BlockDescriptor*>(mark.block);
    // If the pool still stands at the mark, no node was made since and nothing needs giving back.
    if (!d || d != pools.currentBlock || d->free != mark.free) {
        if (!d) return;
#ifdef VHCEX_POISONED_NODES
        // Checking builds make no node again before the pool is emptied: a
        // node given back stays unreadable, so a use of it is found.
        const size_t n = blockBytes / sizeof(VHcptt_expressionNode);
        // Walks from the mark's block to the current one, so the mark must not be older than the
        // last pool reset.
        for (BlockDescriptor* b = d;; b = b->next) {
            VHcptt_expressionNode* from = b == d ? mark.free : b->first;
            // In the current block only nodes before its free pointer were handed out; a null free
            // pointer means all were, so the range runs to the block's end.
            VHcptt_expressionNode* to = b == pools.currentBlock && b->free ? b->free : b->first + n;
            if (from && to > from)
                ASAN_POISON_MEMORY_REGION(
                    from, static_cast<size_t>(to - from) * sizeof(VHcptt_expressionNode));
            if (b == pools.currentBlock) break;
        }
#else
        // The blocks after the mark's are carved again as they are reached.
        // The rest of the mark's block is still linked as it was carved:
        // only carving writes the links, and a block's nodes are made in the
        // order of their links.
        pools.currentBlock = d;
        d->free = mark.free;
#endif
    }
}

// Frees no memory here. Until the pool is set up again, VHcex_NewNode reports an internal error
// and a reset does nothing.
void VHcex_TermNodePool() { pools.firstBlock = pools.currentBlock = nullptr; }

void VHcex_InitSavedText() { pools.firstPage = pools.currentPage = NewPage(); }

// Copies exactly length bytes, embedded zeros included, and adds a terminator. The copy may be
// overwritten once the saved text is reset.
const char* VHcex_SaveText(const char* text, size_t length) {
    Page* p = pools.currentPage;
    if (!p) VHcfe_InternalError(VHcfe_modNodePool, __LINE__);
    // Equality also fails because of the terminator: 10 free bytes cannot hold a text of length
    // 10. The longest text a page takes is 8167 bytes.
    if (p->available <= length) {
        if (length >= VHcex_savedTextPageBytes) VHcfe_InternalError(VHcfe_modNodePool, __LINE__);
        Page* next = p->next;
        if (next) {
            // A page kept from before a reset still has its old counts, so they are restored
            // before use.
            next->available = VHcex_savedTextPageBytes;
            next->fill = 0;
        } else {
            next = NewPage();
            p->next = next;
        }
        pools.currentPage = p = next;
    }
    char* copy = p->text + p->fill;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    // Saving "abc" on a fresh page leaves fill at 4 and available at 8164.
    p->fill += length + 1;
    p->available -= length + 1;
    return copy;
}

void VHcex_ResetSavedText() {
    if (!pools.firstPage) return;
    pools.currentPage = pools.firstPage;
    pools.firstPage->available = VHcex_savedTextPageBytes;
    pools.firstPage->fill = 0;
}

void VHcex_TermSavedText() { pools.firstPage = pools.currentPage = nullptr; }

// All callers share this one node, so a change made through the pointer shows everywhere.
VHcptt_expressionNode* VHcex_ErrorNode() { return &pools.errorNode; }

// Tests the type, not the address, so another value node of the error type also counts; null gives
// 0. The kind is checked first because word 1 of a numeric literal 18 also holds 18.
int VHcex_IsErrorNode(const VHcptt_expressionNode* node) {
    return node && node->kind == VHcptt_kindValue &&
           VHcex_Word(node, VHcex_fValueType) == VHcex_typeError;
}

void VHcex_InitNumericLiteralNode(VHcptt_expressionNode* node, int32_t value) {
    node->kind = VHcptt_kindNumericLiteral;
    // The cast stops sign extension into a wider word: -1 is stored as 0xFFFFFFFF, and
    // VHcex_LiteralValue turns it back into -1.
    VHcex_Word(node, VHcex_fLiteralValue) = static_cast<uint32_t>(value);
}

void VHcex_InitEmptyStringNode(VHcptt_expressionNode* node) {
    node->kind = VHcptt_kindStringLiteral;
    // The static text is not in the saved-text pages, so it outlives their reset.
    VHcex_SetChild(node, VHcex_fLiteralText, emptyText);
    VHcex_Word(node, VHcex_fLiteralLength) = 0;
}

void VHcex_InitSwitchLiteralNode(VHcptt_expressionNode* node, uint32_t value) {
    node->kind = VHcptt_kindSwitchLiteral;
    VHcex_Word(node, VHcex_fTruthValue) = value;
}

// Shares its kind number with an opaque reference; the zero entry tells the two apart.
void VHcex_InitOpaqueNullNode(VHcptt_expressionNode* node) {
    node->kind = VHcptt_kindOpaqueNull;
    VHcex_Word(node, VHcex_fShelfEntry) = 0;
}

// Both pattern types give the same keyword, so the type cannot be recovered from it.
uint32_t VHcex_TypeToKeyword(uint32_t type) {
    switch (type) {
    case VHcex_typeCounter: return VHcfe_kwCOUNTER;
    case VHcex_typeSwitch: return VHcfe_kwSWITCH;
    case VHcex_typeString: return VHcfe_kwSTREAM;
    case VHcex_typeOpaque: return VHcfe_kwOPAQUE;
    case VHcex_typeNamedPattern:
    case VHcex_typePattern: return VHcfe_kwPATTERN;
    default: return 0;
    }
}

// The results do not follow the order of the type numbers: type 2 gives 5, but type 3 gives 8.
// Pattern types give 0.
uint32_t VHcex_TypeToShelfOperandKind(uint32_t type) {
    switch (type) {
    case VHcex_typeCounter: return 5;
    case VHcex_typeSwitch: return 8;
    case VHcex_typeString: return 7;
    case VHcex_typeOpaque: return 6;
    default: return 0;
    }
}
