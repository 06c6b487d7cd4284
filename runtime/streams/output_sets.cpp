// Output sets and writing to the current outputs.
#include "runtime/streams/output_sets.h"

#include <cstddef>

#include "runtime/streams/output_pipe.h"
#include "runtime/streams/streams.h"
#include "system/arena.h"
#include "system/chartables.h"
#include "system/errors.h"
#include "system/messages.h"
#include "system/support.h"
#include "vm/domains.h"
#include "vm/run_errors.h"
#include "vm/stacks.h"

// Keeps a stack of output sets and sends text to the streams of the top one. A set is a list of
// nodes linked through next, and its head alone links through enclosing to the set below. A node
// in a set counts once in the active count kept in its stream's flags, so filling, copying,
// replacing and popping must keep that count in step. Each domain's current set can be saved and
// loaded again. A write joins its own flags with a node's before the text goes to the stream's
// pipe or straight to its attachment.
VHio_outputSetNode* VHio_currentOutputSet = nullptr;

namespace {

// Free nodes, linked through next. Their memory belongs to the arena, so none is released by
// itself.
VHio_outputSetNode* nodePool = nullptr;
// The nodes are cut from the blocks of an arena of their own: a deep
// document holds one per open element, and a node by itself would cost a
// system allocation's overhead on top of its size.
VHmpa_arena* nodeArena = nullptr;
VHio_outputSetNode* savedSets[3] = {};  // domain 3, domain 4, domains 5 and 6

int savedSlotOf(int32_t domain) {
    switch (domain) {
    case 3: return 0;
    case 4: return 1;
    case 5:
    case 6: return 2;
    default: VHvm_InternalError(VHio_moduleStreams, __LINE__);
    }
}

// The count shares the flags word with other bits. Lowering a count of 0 would wrap it to the
// field's highest value, so raises and drops must pair up.
void raiseActiveCount(VHio_stream* stream, int delta) {
    uint32_t count = (stream->flags & VHio_activeMask) >> VHio_activeShift;
    count = static_cast<uint32_t>(static_cast<int64_t>(count) + delta);
    stream->flags =
        (stream->flags & ~VHio_activeMask) | ((count << VHio_activeShift) & VHio_activeMask);
}

// Searches from the given set outwards, so the innermost node of the stream wins. The result is
// null for a null set or when nothing matches.
VHio_outputSetNode* findStreamNode(VHio_outputSetNode* set, VHio_stream* stream) {
    while (set != nullptr) {
        VHio_outputSetNode* first = set;
        for (VHio_outputSetNode* n = set; n != nullptr; n = n->next)
            if (n->stream == stream) return n;
        set = first->enclosing;
    }
    return nullptr;
}

}  // namespace

void VHio_InitOutputSets() {
    nodePool = nullptr;
    nodeArena = nullptr;
    VHio_currentOutputSet = nullptr;
    for (auto& s : savedSets) s = nullptr;
}

void VHio_TermOutputSets() {
    nodePool = nullptr;
    if (nodeArena != nullptr) VHmpa_DestroyArena(nodeArena);
    nodeArena = nullptr;
    VHio_currentOutputSet = nullptr;
    for (auto& s : savedSets) s = nullptr;
}

// Only the head pointer is copied. Domains 5 and 6 share a slot, so a save for one replaces that
// of the other.
void VHio_SaveOutputSetOfDomain(int32_t domain) {
    savedSets[savedSlotOf(domain)] = VHio_currentOutputSet;
}
void VHio_LoadOutputSetOfDomain(int32_t domain) {
    VHio_currentOutputSet = savedSets[savedSlotOf(domain)];
}

VHio_outputSetNode* VHio_NewOutputSetNode() {
    if (nodePool == nullptr) {
        if (nodeArena == nullptr) nodeArena = VHmpa_CreateArena();
        void* first = nullptr;
        VHmpa_NewCellBlock(nodeArena, sizeof(VHio_outputSetNode),
                           offsetof(VHio_outputSetNode, next), &first);
        nodePool = static_cast<VHio_outputSetNode*>(first);
    }
    VHio_outputSetNode* node = nodePool;
    nodePool = node->next;
    node->next = nullptr;
    node->enclosing = nullptr;
    node->stream = nullptr;
    node->writeFlags = 0;
    node->property = 0;
    return node;
}

// The stream's active count is not lowered here; VHio_PopOutputSet does that before it frees a
// node.
void VHio_FreeOutputSetNode(VHio_outputSetNode* node) {
    node->next = nodePool;
    nodePool = node;
}

// Owner 1 marks a stream not yet claimed: the domain that tests it becomes its owner. Tested in
// domain 4 it becomes 4, and a later test in domain 5 raises an error. Domain 3 passes without
// claiming, and a stream of owner 6 passes in every domain.
void VHio_ClaimTest(VHio_stream* stream) {
    if (stream->flags & VHio_flagDomainFree) return;
    int32_t domain = VHvm_executionDomain;
    if (domain == 3) return;
    int32_t owner = static_cast<int32_t>(stream->flags & VHio_flagDomainMask);
    if (owner == domain || owner == 6) return;
    if (owner == 1) {
        stream->flags = (stream->flags & ~VHio_flagDomainMask) | static_cast<uint32_t>(domain);
        if (domain == 4) stream->writeFlags = VHio_writeInputText;
        return;
    }
    VHio_RaiseStreamError(VHerr_otherDomainStream, stream);
}

// Flags with the inherit bit are replaced whole, by those of the nearest outer node of the stream
// or, failing that, of the stream itself. A property of -1 inherits in the same way, and a found
// node that itself holds -1 also falls back to the stream.
void VHio_FillOutputSetNode(VHio_stream* stream, VHio_outputSetNode* node, uint32_t flags,
                            int32_t property) {
    node->stream = stream;
    VHio_outputSetNode* found = nullptr;
    // A stream that no output set holds has nothing to inherit: the sets
    // are searched only for an active one.
    const bool active = (stream->flags & VHio_activeMask) != 0;
    if (active && ((flags & VHio_writeInherit) || property == -1)) {
        // The search skips the current set: VHio_PushSingleStreamOutputSet has already pushed the
        // node being filled, which must not find itself.
        VHio_outputSetNode* enclosing =
            VHio_currentOutputSet != nullptr ? VHio_currentOutputSet->enclosing : nullptr;
        found = findStreamNode(enclosing, stream);
    }
    if (flags & VHio_writeInherit) {
        node->writeFlags = found != nullptr ? found->writeFlags : stream->writeFlags;
    } else {
        node->writeFlags = flags;
    }
    if (property == -1) {
        int32_t p = found != nullptr ? found->property : -1;
        node->property = p != -1 ? p : static_cast<int32_t>(stream->property);
    } else {
        node->property = property;
    }
    raiseActiveCount(stream, 1);
}

// Returns 1 when a node was added. For a stream already in the list it returns 0 and leaves the
// list unchanged, or unwinds if the report of the warning returns 0.
int32_t VHio_AddStreamToOutputSet(VHio_stream* stream, uint32_t flags, int32_t property,
                                  VHio_outputSetNode** list) {
    VHio_ClaimTest(stream);
    for (VHio_outputSetNode* n = *list; n != nullptr; n = n->next) {
        if (n->stream == stream) {
            if (VHvm_ReportRunMessage(VHsys_severityWarning, VHerr_streamGivenTwice,
                                      VHio_FormatStreamContext(stream), "") == 0) {
                VHvm_SetUnwindPropagation(1);
                VHsys_Unwind();
            }
            return 0;
        }
    }
    VHio_outputSetNode* node = VHio_NewOutputSetNode();
    VHio_FillOutputSetNode(stream, node, flags, property);
    node->next = *list;
    node->enclosing = nullptr;
    // The new node becomes the head, so the enclosing link moves to it from the old head; no other
    // node of a set may carry it.
    if (*list != nullptr) {
        node->enclosing = (*list)->enclosing;
        (*list)->enclosing = nullptr;
    }
    *list = node;
    return 1;
}

// The list must have at least one node, since its head carries the link to the set below.
void VHio_PushOutputSet(VHio_outputSetNode* list) {
    list->enclosing = VHio_currentOutputSet;
    VHio_currentOutputSet = list;
    ++VHvm_depths->counts[VHvm_depthOutputSets];
}

void VHio_PushSingleStreamOutputSet(VHio_stream* stream, uint32_t flags, int32_t property) {
    // The claim test may raise: nothing is made until it has passed.
    VHio_ClaimTest(stream);
    VHio_outputSetNode* node = VHio_NewOutputSetNode();
    // Pushed before it is filled, so that inheritance looks from the set that was current until
    // now.
    VHio_PushOutputSet(node);
    VHio_FillOutputSetNode(stream, node, flags, property);
}

void VHio_PushDerivedOutputSet(uint32_t extraFlags) {
    VHio_outputSetNode* head = nullptr;
    VHio_outputSetNode* tail = nullptr;
    for (VHio_outputSetNode* n = VHio_currentOutputSet; n != nullptr; n = n->next) {
        // The node of an empty set names no stream: it derives nothing.
        if (n->stream == nullptr) continue;
        VHio_outputSetNode* copy = VHio_NewOutputSetNode();
        copy->stream = n->stream;
        uint32_t flags = extraFlags | n->writeFlags;
        // When the case flags clash, the extra flags win: a node with lower case and an extra
        // upper case give upper case alone. VHio_WriteToOutputPipe refuses both at once.
        if ((flags & VHio_writeLowerCase) && (flags & VHio_writeUpperCase))
            flags = extraFlags | (n->writeFlags & ~(VHio_writeLowerCase | VHio_writeUpperCase));
        copy->writeFlags = flags;
        copy->property = n->property;
        raiseActiveCount(n->stream, 1);
        if (tail != nullptr)
            tail->next = copy;
        else
            head = copy;
        tail = copy;
    }
    if (head == nullptr) head = VHio_NewOutputSetNode();  // an empty set still scopes the output
    VHio_PushOutputSet(head);
}

// The enclosing set becomes current before any stream is closed, and next is read before the node
// is freed, as freeing overwrites it. In mode 2 a stream is closed after its count has dropped.
void VHio_PopOutputSet(int32_t mode) {
    VHio_outputSetNode* set = VHio_currentOutputSet;
    VHVM_REQUIRE(VHio_moduleStreams, set != nullptr);
    VHio_currentOutputSet = set->enclosing;
    --VHvm_depths->counts[VHvm_depthOutputSets];
    while (set != nullptr) {
        VHio_outputSetNode* next = set->next;
        if (set->stream != nullptr) {
            raiseActiveCount(set->stream, -1);
            if (mode == 2) VHio_CloseStream(set->stream);
        }
        VHio_FreeOutputSetNode(set);
        set = next;
    }
}

// Works from the saved slots and overwrites the current set, so the running domain's set must be
// saved first, as VHio_CloseAllOutputs does. The slot of domain 3 is left alone.
void VHio_PopAllOutputSets() {
    int32_t domain = VHvm_executionDomain;
    for (int32_t d : {4, 5}) {
        VHvm_executionDomain = d;
        VHio_currentOutputSet = savedSets[savedSlotOf(d)];
        while (VHio_currentOutputSet != nullptr) {
            // An intermediate stream of the code that a run abandoned
            // midway (a damaged program runs no cleanup code) goes with
            // the last output set that holds it.
            VHio_outputSetNode* set = VHio_currentOutputSet;
            VHio_stream* owned = set->next == nullptr && set->stream != nullptr &&
                                         (set->stream->flags & VHio_flagCodeOutput)
                                     ? set->stream
                                     : nullptr;
            VHio_PopOutputSet(1);
            if (owned != nullptr && (owned->flags & VHio_activeMask) == 0)
                VHio_FreeIntermediateStream(owned);
        }
        savedSets[savedSlotOf(d)] = nullptr;
    }
    // A caller in domain 6 is left in domain 5; others get their own domain back.
    VHvm_executionDomain = domain == 6 ? 5 : domain;
    VHio_currentOutputSet = nullptr;
}

// The global streams are closed last, after the sets that may hold them have been popped.
void VHio_CloseAllOutputs() {
    VHio_SaveOutputSetOfDomain(VHvm_executionDomain == 4 ? 4 : 5);
    VHio_PopAllOutputSets();
    VHio_CloseGlobalStreams();
}

void VHio_ReplaceStreamInOutputSets(VHio_stream* stream) {
    VHio_stream* replacement = VHio_OutOfScopeStream();
    auto replaceIn = [&](VHio_outputSetNode* set) {
        while (set != nullptr) {
            VHio_outputSetNode* first = set;
            for (VHio_outputSetNode* n = set; n != nullptr; n = n->next) {
                if (n->stream == stream) {
                    // The node keeps its flags and property; one count moves from the old stream
                    // to the replacement.
                    n->stream = replacement;
                    raiseActiveCount(replacement, 1);
                    raiseActiveCount(stream, -1);
                }
            }
            set = first->enclosing;
        }
    };
    replaceIn(VHio_currentOutputSet);
    // Saved sets are included because VHio_LoadOutputSetOfDomain can make them current again. One
    // that is also current has been walked already.
    for (VHio_outputSetNode* saved : savedSets)
        if (saved != VHio_currentOutputSet) replaceIn(saved);
}

namespace {

// The stream's pipe, made on its first write.
inline VHio_outputPipe* pipeOf(VHio_stream* stream) {
    if (stream->pipe == nullptr) stream->pipe = VHio_NewOutputPipe();
    return stream->pipe;
}

}  // namespace

void VHio_WriteToStream(VHio_stream* stream, const char* text, size_t length, uint32_t flags) {
    VHio_stream* previous = VHio_currentStream;
    VHio_currentStream = stream;
    // A stream without a pipe gets one only for text that needs it.
    if (!VHio_WriteQuickly(stream, stream->pipe, text, length, flags))
        VHio_WriteToOutputPipe(text, length, flags, pipeOf(stream));
    VHio_currentStream = previous;
}

void VHio_WriteToCurrentOutputs(const char* text, size_t length, uint32_t flags, uint32_t mask) {
    // The common case, one current output and text the pipe passes on
    // unchanged, goes straight to the stream's attachment.
    VHio_outputSetNode* only = VHio_currentOutputSet;
    if (only != nullptr && only->next == nullptr && length != 0) {
        VHio_stream* stream = only->stream;
        VHio_outputPipe* pipe = stream != nullptr ? stream->pipe : nullptr;
        const uint32_t effective = (flags | only->writeFlags) & mask;
        // Markup data must come as input text; the loop below refuses it.
        const bool markupAlone =
            (effective & VHio_writeMarkupData) && !(effective & VHio_writeInputText);
        // Clashing case flags do not pass this test, so they are left to the loop below, which
        // settles them.
        if (stream != nullptr && !markupAlone && VHio_FlagsPassThrough(effective)) {
            // The loop below makes the same stream current for the pipe.
            VHio_currentStream = stream;
            if (VHio_WritePassingThrough(stream, pipe, text, length)) return;
        }
    }
    for (VHio_outputSetNode* n = VHio_currentOutputSet; n != nullptr; n = n->next) {
        if (n->stream == nullptr) continue;
        uint32_t combined = flags | n->writeFlags;
        // The case flag of the write wins over that of the node, and this is settled before the
        // mask is applied.
        if ((combined & VHio_writeLowerCase) && (combined & VHio_writeUpperCase))
            combined = flags | (n->writeFlags & ~(VHio_writeLowerCase | VHio_writeUpperCase));
        uint32_t effective = mask & combined;
        VHVM_REQUIRE(VHio_moduleStreams,
                     !((effective & VHio_writeMarkupData) && !(effective & VHio_writeInputText)));
        VHio_currentStream = n->stream;
        VHio_WriteToOutputPipe(text, length, effective, pipeOf(n->stream));
    }
}

// The mask of 0 clears the flags of both the write and the nodes, so the text goes out without
// case conversion or normalisation. A separator or held bytes left by earlier markup data are
// still written before it.
void VHio_WritePlainText(const char* text, size_t length) {
    if (length != 0) VHio_WriteToCurrentOutputs(text, length, 0, 0);
}
