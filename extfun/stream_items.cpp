// Stream items of stream arguments (see stream_items.h).
#include "extfun/stream_items.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "external_functions.h"
#include "extfun/arguments.h"
#include "extfun/function_table.h"
#include "extfun/interface_tables.h"
#include "extfun/records.h"
#include "extfun/texts.h"
#include "runtime/markup/run_loop.h"
#include "runtime/streams/line_breaking.h"
#include "runtime/streams/output_pipe.h"
#include "runtime/streams/referents.h"
#include "runtime/streams/streams.h"
#include "vm/buffers.h"
#include "vm/domains.h"
#include "vm/shelves.h"
#include "vm/stacks.h"

namespace {

// The text an item holds: over a buffer or over plain bytes.
struct ItemText {
    // When this is set the text is in the buffer and the field below stays null. The pointer is
    // borrowed: reading an item takes no reference.
    VHvm_buffer* buffer = nullptr;
    const char* text = nullptr;
    // Counts the bytes in either case. The text need not end in a zero.
    uint32_t length = 0;
};

// Returns the 0 that slots give for failure, so that a check can set its code and leave in one
// statement.
int32_t fail(VHxf_apiHandle* h, int32_t code) {
    h->failureIndicator = code;
    return 0;
}

// The result may itself be 0, for an empty text or an item without a name, so the cleared
// indicator is what marks success.
int32_t succeed(VHxf_apiHandle* h, int32_t result) {
    h->failureIndicator = 0;
    return result;
}

// A value argument lives on the string stack and has no shelf of streams, so this is tested before
// streamOf where a slot accepts both kinds.
bool isValue(const VHxf_argumentRecord* a) { return a->argumentClass == VHxf_classValue; }

// Does no range check of its own: callers test the item with VHxf_ItemInRange first.
VHio_stream* streamOf(const VHxf_argumentRecord* a, int32_t item) {
    return VHio_StreamOfSlot(VHvm_LocateItem(VHxf_ShelfOfArgument(a), static_cast<uint32_t>(item)));
}

// The text of an item of a shelf argument (see textOfItem).
[[gnu::noinline]] int32_t shelfTextOfItem(const VHxf_argumentRecord* a, int32_t item,
                                          ItemText* out) {
    if (!VHxf_ItemInRange(a, item)) return ZQXF_fi_ItemNotInShelf;
    const VHio_stream* s = streamOf(a, item);
    if (s == nullptr || s->state == VHio_streamUnattached) return ZQXF_fi_Unattached;
    // An open stream may still be written to, so its text is not final and is refused.
    if (s->state == VHio_streamOpen) return ZQXF_fi_Open;
    const VHio_attachment* at = s->attachment;
    // Tested before the kind, because a journal leaves the value unresolved whatever the stream is
    // attached to.
    if (at->journal != nullptr) return ZQXF_fi_StreamItemValueNotFullyResolved;
    if (at->kind == VHio_attachBuffer) {
        // A buffer attachment may have no buffer yet. That counts as an empty text of length 0,
        // not as a failure.
        out->buffer = static_cast<VHvm_buffer*>(at->destination);
        out->length =
            out->buffer != nullptr ? static_cast<uint32_t>(VHvm_BufferLength(out->buffer)) : 0;
        if (out->buffer == nullptr) out->text = "";
        return 0;
    }
    if (at->kind != VHio_attachReferent || at->destination == nullptr)
        return ZQXF_fi_StreamItemValueNotFullyResolved;
    const auto* referent = static_cast<const VHio_referent*>(at->destination);
    // Only the two states that hold a value give a text. A referent in use, with or without a
    // journal, is refused like an open stream.
    switch (referent->flags & VHio_referentStateMask) {
    case VHio_refNoValue: return ZQXF_fi_AttachedToReferentWithNoValue;
    case VHio_refInUseJournalled:
    case VHio_refInUsePlain: return ZQXF_fi_AttachedToOpenReferent;
    case VHio_refBufferValue: {
        const auto* cell = static_cast<const VHio_referentValueCell*>(referent->value);
        // The length is taken from the cell and not from the buffer, as the cell says how much of
        // it is the value.
        out->buffer = cell->buffer;
        out->length = cell->length;
        return 0;
    }
    case VHio_refTextValue: {
        // A value without a space gives an empty text of length 0.
        const auto* space = static_cast<const VHio_valueSpace*>(referent->value);
        out->text = space != nullptr && space->text != nullptr ? space->text : "";
        out->length = space != nullptr ? space->length : 0;
        return 0;
    }
    default: return ZQXF_fi_StreamItemValueNotFullyResolved;
    }
}

// The value of an item whose text can be read: 0 with the text, or the
// failure code that says why it cannot. A value argument's text, its one
// item, is read inline: most text arguments are values.
inline int32_t textOfItem(const VHxf_argumentRecord* a, int32_t item, ItemText* out) {
    if (!isValue(a)) return shelfTextOfItem(a, item, out);
    // A value argument acts as a shelf with one item, so item 2 is refused in the same way as one
    // past the end of a shelf.
    if (item != 1) return ZQXF_fi_ItemNotInShelf;
    // The entry is found by its depth below the top of the string stack, which the argument record
    // keeps in the field that holds an entry index for shelf arguments.
    const VHvm_stringEntry& e = VHvm_StringBelowTop(a->shelfReference);
    out->length = VHvm_StringLength(e);
    // The type word carries more than the kind, so it is masked before the comparison.
    if ((e.type & VHvm_typeKindMask) == VHvm_typeBuffer)
        out->buffer = static_cast<VHvm_buffer*>(e.data);
    else
        out->text = static_cast<const char*>(e.data);
    return 0;
}

}  // namespace

// Runs its checks in a fixed order, and the first one that fails gives the code. Class and range
// have to come before the stream is looked up.
int32_t VHxf_CloseStream(VHxf_apiHandle* h, int32_t item) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (int32_t code = VHxf_ClassFailure(a)) return fail(h, code);
    if (!VHxf_ItemInRange(a, item)) return fail(h, ZQXF_fi_ItemNotInShelf);
    VHio_stream* s = streamOf(a, item);
    if (s->flags & VHio_flagDefaultStream) return fail(h, ZQXF_fi_CloseNotAllowedOnStream);
    if ((s->flags & VHio_activeMask) != 0 || VHio_StreamIsActive(s)) return fail(h, ZQXF_fi_InUse);
    if (int32_t code = VHxf_StreamTest(s)) return fail(h, code);
    // A stream that passed the checks but is not open needs nothing, and the call still succeeds.
    if (s->state == VHio_streamOpen) VHio_CloseStream(s);
    return succeed(h, 1);
}

// Open, unattached and unresolved items fail here with the same codes as in
// VHxf_SourceOfStreamItem, since both read through textOfItem.
int32_t VHxf_StreamLength(VHxf_apiHandle* h, int32_t item) {
    ItemText text;
    if (int32_t code = textOfItem(VHxf_ArgumentOfShelf(h), item, &text)) return fail(h, code);
    return succeed(h, static_cast<int32_t>(text.length));
}

int32_t VHxf_TypeOfAttachment(VHxf_apiHandle* h, int32_t item) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (!VHxf_ItemInRange(a, item)) return fail(h, ZQXF_fi_ItemNotInShelf);
    if (isValue(a)) return succeed(h, ZQXF_sa_Buffer);
    const VHio_stream* s = streamOf(a, item);
    // The attachment of an unattached stream is not touched. It is given the kind VHio_attachNone,
    // which has no case below and so ends in the default failure.
    switch (s->state == VHio_streamUnattached ? VHio_attachNone : s->attachment->kind) {
    case VHio_attachBuffer: return succeed(h, ZQXF_sa_Buffer);
    case VHio_attachReferent: return succeed(h, ZQXF_sa_Referent);
    case VHio_attachFile: return succeed(h, ZQXF_sa_File);
    case VHio_attachExternal: return succeed(h, ZQXF_sa_ExternalOutput);
    case VHio_attachMarkupParser:
        // The attachment does not say which parser it is; that comes from the parser now set.
        return succeed(h, VHmkp_GetParserKind() == 1 ? ZQXF_sa_SgmlParser : ZQXF_sa_XmlParser);
    default: return fail(h, ZQXF_fi_Unattached);
    }
}

ZQXF_Source_type* VHxf_SourceOfStreamItem(VHxf_apiHandle* h, int32_t item) {
    ItemText text;
    if (int32_t code = textOfItem(VHxf_ArgumentOfShelf(h), item, &text)) {
        h->failureIndicator = code;
        return nullptr;
    }
    // The kind of source follows where the text lives: one over a buffer holds a reference to it,
    // while one over plain text does not own its bytes and depends on them staying in place.
    ZQXF_Source_type* s = text.buffer != nullptr
                              ? VHxf_NewSourceOverBuffer(text.buffer, text.length)
                              : VHxf_NewSourceOverText(text.text, text.length);
    h->failureIndicator = 0;
    return s;
}

int32_t VHxf_StreamState(VHxf_apiHandle* h, int32_t item) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (!VHxf_ItemInRange(a, item)) return fail(h, ZQXF_fi_ItemNotInShelf);
    // The text of a value argument is complete, so it is reported as a closed stream.
    if (isValue(a)) return succeed(h, ZQXF_ss_Closed);
    const VHio_stream* s = streamOf(a, item);
    switch (s->state) {
    case VHio_streamUnattached: return succeed(h, ZQXF_ss_Unattached);
    case VHio_streamOpen: return succeed(h, ZQXF_ss_Open);
    default: return succeed(h, ZQXF_ss_Closed);
    }
}

// Sinks, option blocks and the opening of stream items ----------------------

namespace {

// A doubly linked list of the call's records, newest first.
template <class Record>
struct CallList {
    // The records carry the links themselves, so adding and removing allocate nothing, and a
    // record can be in one list at a time.
    Record* first = nullptr;

    void add(Record* r) {
        r->previous = nullptr;
        r->next = first;
        if (first != nullptr) first->previous = r;
        first = r;
        // Tells the end of the call that there may be objects to release. Removing a record does
        // not reset it.
        VHxf_callObjectsMade = true;
    }
    // Unlinks from any place in the list without a search. The record keeps its old links, so it
    // must not be removed twice.
    void remove(Record* r) {
        if (r->previous != nullptr)
            r->previous->next = r->next;
        else
            first = r->next;
        if (r->next != nullptr) r->next->previous = r->previous;
    }
};

// The use count of a stream: bits 8 to 27 of its flag word.
constexpr uint32_t kOneUse = 0x100;

// A library holds the address of the head, which is cast back to the record, so the head must stay
// first. The links are shared with the spare list, which uses the next field while the record is
// unused.
struct Sink {
    VHxf_apiHandle head;
    Sink* previous;
    Sink* next;
    // Not owned: the sink only adds one use to the stream's count for as long as it exists.
    VHio_stream* stream;
};

// Option-block flag bits.
constexpr uint8_t kAppending = 1;
constexpr uint8_t kDomainFree = 8;
// The ordering takes bits 1 and 2 of the flags, between the appending bit and the domain-free bit.
// Ordering 2 with appending gives 1 + 4 = 5.
constexpr int kOrderingShift = 1;

// The default and text modes have the same effect when a file is opened: only the binary mode sets
// the stream's binary flag.
enum : int32_t { kModeDefault = 1, kModeText = 2, kModeBinary = 3 };

// Settings gathered by the option slots and read when a stream is opened. The block is copied from
// and not kept by the stream, so one block can serve several openings, and later changes to it do
// not reach streams already open.
struct OptionBlock {
    VHxf_apiHandle head;
    uint8_t flags;
    int32_t modifiers;
    int32_t mode;
    int32_t preferredWidth;
    int32_t maximumWidth;
    OptionBlock* previous;
    OptionBlock* next;
};

// These lists belong to the whole process, not to one call record, so VHxf_ReleaseCallStreamItems
// empties them of everything that is still there.
CallList<Sink> sinks;
CallList<OptionBlock> blocks;
// A library that fills items writes each through a sink of its own.
constexpr int kSpareSinks = 4;
VHxf_spareRecords<Sink, kSpareSinks> spareSinks;

void releaseSink(Sink* k) {
    // The record has to leave this list before it is given to the spare records, which overwrite
    // its next field.
    sinks.remove(k);
    // Gives back exactly the use that VHxf_NewSink added. The count shares its word with other
    // flags, so an unpaired subtraction would borrow from its neighbours.
    k->stream->flags -= kOneUse;
    // A closed handle is no handle: slots called on it are refused.
    k->head.kind = 0;
    spareSinks.give(k);
}

void releaseBlock(OptionBlock* b) {
    blocks.remove(b);
    delete b;
}

uint32_t defaultOrdering() { return VHio_DefaultStreamProperties() & 3u; }

// Sets the whole flag byte, so appending and domain-free are switched off too. With a default
// ordering of 2 the byte becomes 4.
void setDefaults(OptionBlock* b) {
    b->flags = static_cast<uint8_t>(defaultOrdering() << kOrderingShift);
    b->modifiers = 0;
    b->mode = kModeDefault;
    b->preferredWidth = 0;
    b->maximumWidth = 0;
}

// A plain cast without a check of the kind. Handles that arrive as an argument go through
// takeBlock first.
OptionBlock* blockOf(VHxf_apiHandle* h) { return reinterpret_cast<OptionBlock*>(h); }

// The block a slot is given: null for none; a handle of another kind is
// refused (false).
bool takeBlock(VHxf_apiHandle* h, ZQXF_OptionBlock_type* handle, const OptionBlock** block) {
    *block = nullptr;
    if (handle == nullptr) return true;
    if (!VHxf_IsHandleOf(handle, ZQXF_if_OptionBlock)) {
        // The failure is already recorded when false is returned, so callers just return 0.
        h->failureIndicator = ZQXF_fi_InvalidFunctionArgument;
        return false;
    }
    *block = blockOf(handle);
    return true;
}

// The format modifiers of a block as the write flags of a stream.
uint32_t writeFlagsOf(int32_t modifiers) {
    // Both case modifiers would give both case flags here; VHxf_SetFormatModifiers keeps them from
    // standing together in a block.
    uint32_t flags = 0;
    if (modifiers & ZQXF_fm_1) flags |= VHio_writeNoBreak;
    if (modifiers & ZQXF_fm_2) flags |= VHio_writeLowerCase;
    if (modifiers & ZQXF_fm_4) flags |= VHio_writeNormalise;
    if (modifiers & ZQXF_fm_8) flags |= VHio_writeUpperCase;
    if (modifiers & ZQXF_fm_16) flags |= VHio_writeInputText;
    return flags;
}

// The settings of a block (or the defaults) given to a stream; in adding
// mode the block's write flags are added to the stream's.
void applyBlock(VHio_stream* s, const OptionBlock* b, bool adding) {
    // Without a block the widths and the ordering go back to their defaults even in adding mode,
    // which spares nothing but the write flags.
    if (b == nullptr) {
        s->breakWidth = 0;
        // The attachment is used without a test, so the stream must be attached before this method
        // is called. The open slots therefore call it last.
        s->attachment->maximumWidth = 0;
        s->property = defaultOrdering();
        if (!adding) s->writeFlags = 0;
        return;
    }
    s->breakWidth = static_cast<uint32_t>(b->preferredWidth);
    s->attachment->maximumWidth = static_cast<uint32_t>(b->maximumWidth);
    // The mask drops the domain-free bit that the shift moves down: flags 12 shift to 6, and 6 & 3
    // gives ordering 2.
    s->property = static_cast<uint32_t>(b->flags >> kOrderingShift) & 3u;
    // The flag is set when asked for but not cleared here, so a block without it leaves the stream
    // as it was.
    if (b->flags & kDomainFree) s->flags |= VHio_flagDomainFree;
    const uint32_t flags = writeFlagsOf(b->modifiers);
    s->writeFlags = adding ? s->writeFlags | flags : flags;
    // In adding mode the stream may have one case flag and the block the other. Lower case is
    // tested first and wins, so the two are not left set together.
    if (s->writeFlags & VHio_writeLowerCase)
        s->writeFlags &= ~static_cast<uint32_t>(VHio_writeUpperCase);
    else if (s->writeFlags & VHio_writeUpperCase)
        s->writeFlags &= ~static_cast<uint32_t>(VHio_writeLowerCase);
}

bool inUse(const VHio_stream* s) { return (s->flags & VHio_activeMask) != 0; }

// The checks of a change to an item's stream: class, range, the stream's
// own refusal (flag bit 5, the given code), in use, and the domain of an
// open stream. 0 with the stream, or the failure code.
int32_t changeableStream(VHxf_apiHandle* h, int32_t item, int32_t refusal, VHio_stream** out) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (int32_t code = VHxf_ClassFailure(a)) return code;
    if (!VHxf_ItemInRange(a, item)) return ZQXF_fi_ItemNotInShelf;
    VHio_stream* s = streamOf(a, item);
    // The code for this refusal comes from the caller, so that opening and discarding can each
    // give their own.
    if (s->flags & VHio_flagDefaultStream) return refusal;
    if (inUse(s)) return ZQXF_fi_InUse;
    if (int32_t code = VHxf_StreamTest(s)) return code;
    *out = s;
    return 0;
}

// The shelf checks of the name queries: range and attached.
int32_t attachedStream(VHxf_apiHandle* h, int32_t item, VHio_stream** out) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (!VHxf_ItemInRange(a, item)) return ZQXF_fi_ItemNotInShelf;
    VHio_stream* s = streamOf(a, item);
    // Callers go on to read the attachment, so an unattached stream has to be stopped here.
    if (s->state == VHio_streamUnattached) return ZQXF_fi_Unattached;
    *out = s;
    return 0;
}

// Takes a plain function pointer, so the small lambdas passed to it must not capture anything.
int32_t blockSlot(VHxf_apiHandle* h, void (*change)(OptionBlock*)) {
    change(blockOf(h));
    return succeed(h, 1);
}

}  // namespace

void VHxf_ApplyOptionBlock(VHio_stream* stream, ZQXF_OptionBlock_type* block, bool adding) {
    // A null block means the defaults. The kind of the handle is not tested here, so the caller
    // has to pass a real option block.
    applyBlock(stream, reinterpret_cast<const OptionBlock*>(block), adding);
}

// Releases what the library left open. Each release unlinks the first record, so the loops end
// with empty lists, and streams get back the uses of their sinks.
void VHxf_ReleaseCallStreamItems() {
    while (sinks.first != nullptr) releaseSink(sinks.first);
    while (blocks.first != nullptr) releaseBlock(blocks.first);
}

void VHxf_TermStreamItems() {
    // This has to come before the spare records are cleared, because releasing a sink may put its
    // record among them.
    VHxf_ReleaseCallStreamItems();
    spareSinks.clear();
}

ZQXF_Sink_type* VHxf_NewSink(VHio_stream* stream) {
    // A reused record still has its old contents, and its kind was set to 0 when it was closed.
    // The lines below set every field again.
    Sink* k = spareSinks.take();
    VHxf_InitHandle(&k->head, ZQXF_if_Sink);
    k->stream = stream;
    // The use lasts until releaseSink, whether the library closes the sink or the end of the call
    // does.
    stream->flags += kOneUse;
    sinks.add(k);
    return &k->head;
}

int32_t VHxf_DiscardStream(VHxf_apiHandle* h, int32_t item) {
    VHio_stream* s = nullptr;
    // The stream pointer is filled only when all the checks pass.
    if (int32_t code = changeableStream(h, item, ZQXF_fi_DiscardNotAllowedOnStream, &s))
        return fail(h, code);
    VHio_ResetStream(s, 2);
    return succeed(h, 1);
}

ZQXF_Sink_type* VHxf_SinkOfStreamItem(VHxf_apiHandle* h, int32_t item) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    // Each check runs only while the code is still 0, so the first failure is the one reported.
    int32_t code = VHxf_ClassFailure(a);
    VHio_stream* s = nullptr;
    if (code == 0 && !VHxf_ItemInRange(a, item)) code = ZQXF_fi_ItemNotInShelf;
    if (code == 0) {
        s = streamOf(a, item);
        // An open stream can still belong to another domain. It is accepted if it is domain-free,
        // if its domain bits equal the executing domain, or if the executing domain is 3.
        if (s->state == VHio_streamUnattached)
            code = ZQXF_fi_Unattached;
        else if (s->state == VHio_streamClosed)
            code = ZQXF_fi_Closed;
        else if ((s->flags & VHio_flagDomainFree) == 0 &&
                 static_cast<int32_t>(s->flags & VHio_flagDomainMask) != VHvm_executionDomain &&
                 VHvm_executionDomain != 3)
            code = ZQXF_fi_NotOwnedByCurrentDomain;
    }
    if (code != 0) {
        h->failureIndicator = code;
        return nullptr;
    }
    h->failureIndicator = 0;
    // Each call makes another sink, even for the same stream, and each of them holds a use of its
    // own.
    return VHxf_NewSink(s);
}

ZQXF_OptionBlock_type* VHxf_CreateOptionBlock(VHxf_apiHandle* h) {
    auto* b = new OptionBlock{};
    VHxf_InitHandle(&b->head, ZQXF_if_OptionBlock);
    setDefaults(b);
    // Puts the block on the call's list, so it is freed at the end of the call if the library does
    // not release it.
    blocks.add(b);
    h->failureIndicator = 0;
    return &b->head;
}

int32_t VHxf_OpenAsBuffer(VHxf_apiHandle* h, int32_t item, ZQXF_OptionBlock_type* options) {
    const OptionBlock* b = nullptr;
    if (!takeBlock(h, options, &b)) return 0;
    VHio_stream* s = nullptr;
    if (int32_t code = changeableStream(h, item, ZQXF_fi_OpenNotAllowedOnStream, &s))
        return fail(h, code);
    // This must be noted before the opening, which gives the stream its new attachment.
    const bool wasBuffer =
        s->state != VHio_streamUnattached && s->attachment->kind == VHio_attachBuffer;
    VHio_OpenStreamOnBuffer(s);
    // The block's write flags are added to the old ones only if the stream was on a buffer already
    // and appending is set. Coming from a file, for example, the write flags are replaced.
    applyBlock(s, b, wasBuffer && b != nullptr && (b->flags & kAppending));
    s->referentMode = 1;
    return succeed(h, 1);
}

int32_t VHxf_OpenAsFile(VHxf_apiHandle* h, int32_t item, const ZQXF_CountedString* fileName,
                        ZQXF_OptionBlock_type* options) {
    const OptionBlock* b = nullptr;
    if (!takeBlock(h, options, &b)) return 0;
    // The length is read only if there is a name, so a null pointer reaches the check with length
    // 0.
    if (!VHxf_TakesBytes(h, fileName, fileName != nullptr ? fileName->length : 0)) return 0;
    VHio_stream* s = nullptr;
    if (int32_t code = changeableStream(h, item, ZQXF_fi_OpenNotAllowedOnStream, &s))
        return fail(h, code);
    // The counted bytes need not end in a zero, while the opening takes a C string. The copy
    // supplies the end, and a zero byte inside the name would cut it short there.
    std::string name(ZQXF_CountedBytes(fileName), static_cast<size_t>(fileName->length));
    VHio_ResetStreamForOpen(s);
    // Set after the reset and before the opening. The other branch clears the flag, so a stream
    // once opened as binary does not stay so.
    if (b != nullptr && b->mode == kModeBinary)
        s->flags |= VHio_flagBinary;
    else
        s->flags &= ~static_cast<uint32_t>(VHio_flagBinary);
    VHio_OpenStreamOnFile(s, name.c_str(), b != nullptr && (b->flags & kAppending));
    // Appending concerns the file itself here and was passed to the opening. The write flags are
    // replaced even then, unlike in VHxf_OpenAsBuffer.
    applyBlock(s, b, false);
    s->referentMode = 1;
    return succeed(h, 1);
}

int32_t VHxf_Reopen(VHxf_apiHandle* h, int32_t item, ZQXF_OptionBlock_type* options) {
    const OptionBlock* b = nullptr;
    if (!takeBlock(h, options, &b)) return 0;
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    // Makes its own checks instead of using changeableStream, so a default stream is not refused
    // here.
    if (a->argumentClass != VHxf_classModifiable || VHxf_ShelfOfArgument(a) == nullptr)
        return fail(h, ZQXF_fi_ReadOnlyArgument);
    if (!VHxf_ItemInRange(a, item)) return fail(h, ZQXF_fi_ItemNotInShelf);
    VHio_stream* s = streamOf(a, item);
    if (inUse(s)) return fail(h, ZQXF_fi_InUse);
    if (s->state == VHio_streamUnattached) return fail(h, ZQXF_fi_Unattached);
    if (int32_t code = VHxf_StreamTest(s)) return fail(h, code);
    // A closed stream is opened again on the attachment it has. One that is already open skips
    // this and just takes the new settings.
    if (s->state != VHio_streamOpen) {
        VHio_PrepareAttachmentForReopen(s->attachment);
        s->attachment->flags |= 2;
        s->hasPipe = 1;
        s->state = VHio_streamOpen;
    }
    // Adding mode keeps the write flags from before, but widths and ordering are replaced, even
    // when no block is given.
    applyBlock(s, b, true);
    return succeed(h, 1);
}

int32_t VHxf_HasName(VHxf_apiHandle* h, int32_t item) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    // Having no name is a normal answer, 0 with a clear indicator. Only an item other than 1 is a
    // failure.
    if (isValue(a)) return item == 1 ? succeed(h, 0) : fail(h, ZQXF_fi_ItemNotInShelf);
    VHio_stream* s = nullptr;
    if (int32_t code = attachedStream(h, item, &s)) return fail(h, code);
    switch (s->attachment->kind) {
    case VHio_attachBuffer: return succeed(h, 0);
    case VHio_attachExternal: return succeed(h, VHxf_ExternalOutputHasName(s->attachment));
    default: return succeed(h, 1);
    }
}

ZQXF_Source_type* VHxf_NameOfStreamItem(VHxf_apiHandle* h, int32_t item) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    VHio_stream* s = nullptr;
    int32_t code = 0;
    // Here a missing name is a failure with a code of its own, because there is no source to
    // return. VHxf_HasName lets a library ask first.
    if (isValue(a))
        code = item == 1 ? ZQXF_fi_NoName : ZQXF_fi_ItemNotInShelf;
    else
        code = attachedStream(h, item, &s);
    ZQXF_Source_type* source = nullptr;
    if (code == 0) {
        VHio_attachment* at = s->attachment;
        switch (at->kind) {
        case VHio_attachExternal: {
            int32_t length = 0;
            char* name = VHxf_ExternalOutputName(at, &length);
            // The source is given its own copy of the name, so the allocated one can be freed
            // right after.
            source = VHxf_NewSourceOverCopy(name, static_cast<uint32_t>(length));
            std::free(name);
            break;
        }
        case VHio_attachFile: {
            // The name is copied out of the destination, so the source does not depend on the
            // attachment staying as it is.
            const auto* d = static_cast<const VHio_fileDestination*>(at->destination);
            if (d != nullptr)
                source =
                    VHxf_NewSourceOverCopy(d->name, static_cast<uint32_t>(std::strlen(d->name)));
            else
                code = ZQXF_fi_NoName;
            break;
        }
        case VHio_attachReferent: {
            const auto* r = static_cast<const VHio_referent*>(at->destination);
            if (r != nullptr)
                source = VHxf_NewSourceOverCopy(r->name, VHio_ReferentNameLength(r));
            else
                code = ZQXF_fi_NoName;
            break;
        }
        default: code = ZQXF_fi_NoName; break;
        }
    }
    // The one way out for every case: a code other than 0 goes with a null source.
    h->failureIndicator = code;
    return source;
}

int32_t VHxf_CloseSink(VHxf_apiHandle* h) {
    // The handle is not written to after this, because its record may already be spare or deleted.
    // That is why no indicator is set.
    releaseSink(reinterpret_cast<Sink*>(h));
    return 1;
}

int32_t VHxf_SinkWrite(VHxf_apiHandle* h, int32_t length, const char* bytes) {
    if (!VHxf_TakesBytes(h, bytes, length)) return 0;
    VHio_stream* s = reinterpret_cast<Sink*>(h)->stream;
    // The stream's write flags, set by applyBlock at opening, shape everything that is written
    // through its sinks.
    VHio_WriteToStream(s, bytes, static_cast<size_t>(length), s->writeFlags);
    return succeed(h, 1);
}

int32_t VHxf_SinkWriteAgain(VHxf_apiHandle* h, int32_t length, const char* bytes) {
    return VHxf_SinkWrite(h, length, bytes);
}

int32_t VHxf_ResetOptionBlock(VHxf_apiHandle* h) { return blockSlot(h, setDefaults); }

int32_t VHxf_ReleaseOptionBlock(VHxf_apiHandle* h) {
    // The block is gone afterwards, so nothing may be stored in the handle.
    releaseBlock(blockOf(h));
    return 1;
}

int32_t VHxf_SetBinaryOrdering(VHxf_apiHandle* h, int32_t ordering) {
    if (ordering < 0 || ordering > 3) return fail(h, ZQXF_fi_IllegalBinaryOrderingValue);
    OptionBlock* b = blockOf(h);
    // Clears the two ordering bits and puts in the new value, leaving the others alone: flags 13
    // with ordering 1 become 9 and then 11.
    b->flags = static_cast<uint8_t>((b->flags & ~(3u << kOrderingShift)) |
                                    (static_cast<uint32_t>(ordering) << kOrderingShift));
    return succeed(h, 1);
}

int32_t VHxf_DefaultBinaryOrdering(VHxf_apiHandle* h) {
    // Gives the default of the program's streams, whatever ordering this block has.
    return succeed(h, static_cast<int32_t>(defaultOrdering()));
}

int32_t VHxf_SetPreferredBreakWidth(VHxf_apiHandle* h, int32_t width) {
    if (width < 0) return fail(h, ZQXF_fi_IllegalBreakWidthValue);
    blockOf(h)->preferredWidth = width;
    return succeed(h, 1);
}

int32_t VHxf_SetMaximumBreakWidth(VHxf_apiHandle* h, int32_t width) {
    if (width < 0) return fail(h, ZQXF_fi_IllegalBreakWidthValue);
    OptionBlock* b = blockOf(h);
    // Compares with the preferred width set so far, so that one should be set first. After a
    // preferred width of 72, a maximum of 60 is refused and 72 is accepted. Going back to 0 then
    // takes VHxf_ClearBreakWidth.
    if (width < b->preferredWidth) return fail(h, ZQXF_fi_MaximumBreakWidthLessThanPreferredWidth);
    b->maximumWidth = width;
    return succeed(h, 1);
}

int32_t VHxf_ClearBreakWidth(VHxf_apiHandle* h) {
    return blockSlot(h, [](OptionBlock* b) { b->preferredWidth = b->maximumWidth = 0; });
}

int32_t VHxf_SetTextMode(VHxf_apiHandle* h) {
    return blockSlot(h, [](OptionBlock* b) { b->mode = kModeText; });
}
int32_t VHxf_SetBinaryMode(VHxf_apiHandle* h) {
    return blockSlot(h, [](OptionBlock* b) { b->mode = kModeBinary; });
}
int32_t VHxf_SetDefaultBinTextMode(VHxf_apiHandle* h) {
    return blockSlot(h, [](OptionBlock* b) { b->mode = kModeDefault; });
}
int32_t VHxf_SetAppending(VHxf_apiHandle* h) {
    return blockSlot(h, [](OptionBlock* b) { b->flags |= kAppending; });
}
int32_t VHxf_ClearAppending(VHxf_apiHandle* h) {
    return blockSlot(h, [](OptionBlock* b) { b->flags &= static_cast<uint8_t>(~kAppending); });
}
int32_t VHxf_SetDomainFree(VHxf_apiHandle* h) {
    return blockSlot(h, [](OptionBlock* b) { b->flags |= kDomainFree; });
}
int32_t VHxf_ClearDomainFree(VHxf_apiHandle* h) {
    return blockSlot(h, [](OptionBlock* b) { b->flags &= static_cast<uint8_t>(~kDomainFree); });
}

// Adds to the modifiers the block has, with two exceptions: 0 removes them all, and a case
// modifier replaces the other one.
int32_t VHxf_SetFormatModifiers(VHxf_apiHandle* h, int32_t modifiers) {
    // Five modifier bits exist, so 31 is the largest combination.
    if (modifiers < 0 || modifiers >= 32) return fail(h, ZQXF_fi_IllegalFormatModifiersSpecified);
    if ((modifiers & ZQXF_fm_2) && (modifiers & ZQXF_fm_8))
        return fail(h, ZQXF_fi_UpperLowerFormatModifiersBothSpecified);
    OptionBlock* b = blockOf(h);
    // If the block has ZQXF_fm_2 and ZQXF_fm_8 is set now, both case bits are cleared before the
    // new ones go in, and the rest stay. Without that a block could ask for both cases at once.
    if (modifiers == 0)
        b->modifiers = 0;
    else if (modifiers & (ZQXF_fm_2 | ZQXF_fm_8))
        b->modifiers = (b->modifiers & ~(ZQXF_fm_2 | ZQXF_fm_8)) | modifiers;
    else
        b->modifiers |= modifiers;
    return succeed(h, 1);
}

int32_t VHxf_ClearFormatModifiers(VHxf_apiHandle* h, int32_t modifiers) {
    if (modifiers < 0 || modifiers >= 32) return fail(h, ZQXF_fi_IllegalFormatModifiersSpecified);
    // Unlike in VHxf_SetFormatModifiers, 0 is refused here, as it names nothing to clear.
    if (modifiers == 0) return fail(h, ZQXF_fi_NoFormatModifiersSpecified);
    // Clearing a modifier that is not set changes nothing and still succeeds.
    blockOf(h)->modifiers &= ~modifiers;
    return succeed(h, 1);
}
