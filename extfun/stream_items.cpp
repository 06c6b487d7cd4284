// Stream items of stream arguments (see stream_items.h).
#include "extfun/stream_items.h"

#include "extfun/arguments.h"
#include "extfun/function_table.h"
#include "extfun/texts.h"
#include "runtime/markup/run_loop.h"
#include "runtime/streams/referents.h"
#include "runtime/streams/streams.h"
#include "vm/buffers.h"
#include "vm/shelves.h"
#include "vm/stacks.h"

namespace {

// The text an item holds: over a buffer or over plain bytes.
struct ItemText {
    VHvm_buffer* buffer = nullptr;
    const char* text = nullptr;
    uint32_t length = 0;
};

int32_t fail(VHxf_apiHandle* h, int32_t code) {
    h->failureIndicator = code;
    return 0;
}

int32_t succeed(VHxf_apiHandle* h, int32_t result) {
    h->failureIndicator = 0;
    return result;
}

bool isValue(const VHxf_argumentRecord* a) { return a->argumentClass == VHxf_classValue; }

VHio_stream* streamOf(const VHxf_argumentRecord* a, int32_t item) {
    return VHio_StreamOfSlot(VHvm_LocateItem(VHxf_ShelfOfArgument(a), static_cast<uint32_t>(item)));
}

// The value of an item whose text can be read: 0 with the text, or the
// failure code that says why it cannot.
int32_t textOfItem(const VHxf_argumentRecord* a, int32_t item, ItemText* out) {
    if (!VHxf_ItemInRange(a, item)) return ZQXF_fi_ItemNotInShelf;
    if (isValue(a)) {
        const VHvm_stringEntry& e = VHvm_StringBelowTop(a->shelfReference);
        out->length = VHvm_StringLength(e);
        if ((e.type & VHvm_typeKindMask) == VHvm_typeBuffer)
            out->buffer = static_cast<VHvm_buffer*>(e.data);
        else
            out->text = static_cast<const char*>(e.data);
        return 0;
    }
    const VHio_stream* s = streamOf(a, item);
    if (s == nullptr || s->state == VHio_streamUnattached) return ZQXF_fi_Unattached;
    if (s->state == VHio_streamOpen) return ZQXF_fi_Open;
    const VHio_attachment* at = s->attachment;
    if (at->journal != nullptr) return ZQXF_fi_StreamItemValueNotFullyResolved;
    if (at->kind == VHio_attachBuffer) {
        out->buffer = static_cast<VHvm_buffer*>(at->destination);
        out->length =
            out->buffer != nullptr ? static_cast<uint32_t>(VHvm_BufferLength(out->buffer)) : 0;
        if (out->buffer == nullptr) out->text = "";
        return 0;
    }
    if (at->kind != VHio_attachReferent || at->destination == nullptr)
        return ZQXF_fi_StreamItemValueNotFullyResolved;
    const auto* referent = static_cast<const VHio_referent*>(at->destination);
    switch (referent->flags & VHio_referentStateMask) {
    case VHio_refNoValue: return ZQXF_fi_AttachedToReferentWithNoValue;
    case VHio_refInUseJournalled:
    case VHio_refInUsePlain: return ZQXF_fi_AttachedToOpenReferent;
    case VHio_refBufferValue: {
        const auto* cell = static_cast<const VHio_referentValueCell*>(referent->value);
        out->buffer = cell->buffer;
        out->length = cell->length;
        return 0;
    }
    case VHio_refTextValue: {
        const auto* space = static_cast<const VHio_valueSpace*>(referent->value);
        out->text = space != nullptr && space->text != nullptr ? space->text : "";
        out->length = space != nullptr ? space->length : 0;
        return 0;
    }
    default: return ZQXF_fi_StreamItemValueNotFullyResolved;
    }
}

}  // namespace

int32_t VHxf_CloseStream(VHxf_apiHandle* h, int32_t item) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (int32_t code = VHxf_ClassFailure(a)) return fail(h, code);
    if (!VHxf_ItemInRange(a, item)) return fail(h, ZQXF_fi_ItemNotInShelf);
    VHio_stream* s = streamOf(a, item);
    if (s->flags & VHio_flagDefaultStream) return fail(h, ZQXF_fi_CloseNotAllowedOnStream);
    if ((s->flags & VHio_activeMask) != 0 || VHio_StreamIsActive(s)) return fail(h, ZQXF_fi_InUse);
    if (int32_t code = VHxf_StreamTest(s)) return fail(h, code);
    if (s->state == VHio_streamOpen) VHio_CloseStream(s);
    return succeed(h, 1);
}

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
    switch (s->state == VHio_streamUnattached ? VHio_attachNone : s->attachment->kind) {
    case VHio_attachBuffer: return succeed(h, ZQXF_sa_Buffer);
    case VHio_attachReferent: return succeed(h, ZQXF_sa_Referent);
    case VHio_attachFile: return succeed(h, ZQXF_sa_File);
    case VHio_attachExternal: return succeed(h, ZQXF_sa_ExternalOutput);
    case VHio_attachMarkupParser:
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
    ZQXF_Source_type* s = text.buffer != nullptr
                              ? VHxf_NewSourceOverBuffer(text.buffer, text.length)
                              : VHxf_NewSourceOverText(text.text, text.length);
    h->failureIndicator = 0;
    return s;
}

int32_t VHxf_StreamState(VHxf_apiHandle* h, int32_t item) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (!VHxf_ItemInRange(a, item)) return fail(h, ZQXF_fi_ItemNotInShelf);
    if (isValue(a)) return succeed(h, ZQXF_ss_Closed);
    const VHio_stream* s = streamOf(a, item);
    switch (s->state) {
    case VHio_streamUnattached: return succeed(h, ZQXF_ss_Unattached);
    case VHio_streamOpen: return succeed(h, ZQXF_ss_Open);
    default: return succeed(h, ZQXF_ss_Closed);
    }
}
