// Strings, sources and current-output writes of the external-function
// interface (see texts.h).
#include "extfun/texts.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "extfun/interface_tables.h"
#include "extfun/records.h"
#include "runtime/streams/output_sets.h"
#include "vm/buffers.h"

namespace {

// Keeps the objects handed to a library in two doubly linked lists, one of sources and one of
// allocated strings, which are emptied together by the release functions or one by one when the
// library closes or frees an object. Source records come from a small reserve and go back to it,
// while each string is its own heap block. Temporary strings stand outside both lists: they share
// one growing buffer that lasts until VHxf_TermTexts. The slot functions check their arguments
// first, then report through the handle's failureIndicator and the return value.
constexpr int kSpareSources = 5;

// Linked both ways so that an object closed out of order is unlinked without a search.
VHxf_source* sources = nullptr;  // the call's sources, newest first
VHxf_spareRecords<VHxf_source, kSpareSources> spareSources;
VHxf_apiString* strings = nullptr;  // the call's allocated strings, newest first

// The temporary buffer of slots 6 and 7: one counted string at a time.
char* temporary = nullptr;
size_t temporaryCapacity = 0;

// Sets each field anew, since a record from the reserve may still hold the values of an earlier
// source. The data must already belong to the source as its kind demands, because releaseSource
// decides by kind alone what to give up.
VHxf_source* newSource(int32_t kind, void* data, uint32_t length) {
    VHxf_source* s = spareSources.take();
    VHxf_InitHandle(&s->head, ZQXF_if_Source);
    s->kind = kind;
    s->data = data;
    s->length = length;
    s->atEnd = 0;
    s->position = 0;
    s->previous = nullptr;
    s->next = sources;
    if (sources != nullptr) sources->previous = s;
    sources = s;
    VHxf_callObjectsMade = true;
    return s;
}

// Gives up what the source holds by its kind: a buffer reference is dropped, a copy is freed, and
// a text owned elsewhere is left alone.
void releaseSource(VHxf_source* s) {
    if (s->previous != nullptr)
        s->previous->next = s->next;
    else
        sources = s->next;
    if (s->next != nullptr) s->next->previous = s->previous;
    if (s->kind == VHxf_sourceOverBuffer) VHvm_ReleaseBuffer(static_cast<VHvm_buffer*>(s->data));
    if (s->kind == VHxf_sourceOverCopy) std::free(s->data);
    // A closed handle is no handle: slots called on it are refused.
    s->head.kind = 0;
    spareSources.give(s);
}

// Returns the address of a new counted string in the call's list, or null
// when memory is exhausted (held for the return to the main program).
ZQXF_CountedString* allocateString(VHxf_apiHandle* h, const char* bytes, size_t length) {
    // The bytes follow the length word directly.
    void* block =
        std::malloc(offsetof(VHxf_apiString, counted) + sizeof(ZQXF_CountedString) + length);
    if (block == nullptr) {
        VHxf_HoldUnwind(true);
        h->failureIndicator = ZQXF_fi_InvalidFunctionArgument;
        return nullptr;
    }
    auto* s = static_cast<VHxf_apiString*>(block);
    s->counted.length = static_cast<int32_t>(length);
    std::memcpy(&s->counted + 1, bytes, length);
    s->previous = nullptr;
    s->next = strings;
    if (strings != nullptr) strings->previous = s;
    strings = s;
    VHxf_callObjectsMade = true;
    h->failureIndicator = 0;
    return &s->counted;
}

// Also frees the block, so the caller must not read s or its next link afterwards.
void unlinkString(VHxf_apiString* s) {
    if (s->previous != nullptr)
        s->previous->next = s->next;
    else
        strings = s->next;
    if (s->next != nullptr) s->next->previous = s->previous;
    std::free(s);
}

// The temporary buffer grows from 2048 bytes by threefold steps until it
// holds the counted string.
ZQXF_CountedString* temporaryString(VHxf_apiHandle* h, const char* bytes, size_t length) {
    const size_t needed = sizeof(ZQXF_CountedString) + length;
    if (needed > temporaryCapacity) {
        // With needed at 7000 and no buffer yet, capacity goes 2048, 6144, 18432. Later strings
        // that fit reuse the buffer, which never shrinks.
        size_t capacity = temporaryCapacity == 0 ? 2048 : temporaryCapacity;
        while (capacity < needed) capacity *= 3;  // length < 2^31: no overflow
        // The result is kept apart from temporary until it is known to be good: on failure the old
        // buffer and its capacity still match and stay usable.
        void* grown = std::realloc(temporary, capacity);
        if (grown == nullptr) {
            VHxf_HoldUnwind(true);
            h->failureIndicator = ZQXF_fi_InvalidFunctionArgument;
            return nullptr;
        }
        temporary = static_cast<char*>(grown);
        temporaryCapacity = capacity;
    }
    auto* counted = reinterpret_cast<ZQXF_CountedString*>(temporary);
    // The bytes may lie in the buffer itself (a library passing the last
    // temporary string back).
    std::memmove(temporary + sizeof(ZQXF_CountedString), bytes, length);
    // Written only after the move, because the bytes may overlap the length word.
    counted->length = static_cast<int32_t>(length);
    h->failureIndicator = 0;
    return counted;
}

}  // namespace

// Only resets the list heads and frees nothing, so both lists must already be empty or their
// objects are lost.
void VHxf_InitTexts() {
    sources = nullptr;
    strings = nullptr;
}

// The sources are released before the reserve is cleared, since releasing them puts their records
// back into it.
void VHxf_TermTexts() {
    VHxf_ReleaseCallSources();
    VHxf_ReleaseCallStrings();
    spareSources.clear();
    std::free(temporary);
    temporary = nullptr;
    temporaryCapacity = 0;
}

// The reference taken here is the one releaseSource drops.
ZQXF_Source_type* VHxf_NewSourceOverBuffer(VHvm_buffer* buffer, uint32_t length) {
    VHvm_AddBufferReference(buffer);
    return &newSource(VHxf_sourceOverBuffer, buffer, length)->head;
}

// The cast only fits the shared data field; the text is read through it and never written.
ZQXF_Source_type* VHxf_NewSourceOverText(const char* text, uint32_t length) {
    return &newSource(VHxf_sourceOverText, const_cast<char*>(text), length)->head;
}

ZQXF_Source_type* VHxf_NewSourceOverCopy(const char* text, uint32_t length) {
    // malloc(0) may return null, which would pass for exhausted memory, so an empty text uses a
    // literal that needs no freeing.
    if (length == 0) return VHxf_NewSourceOverText("", 0);
    char* copy = static_cast<char*>(std::malloc(length));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, text, length);
    return &newSource(VHxf_sourceOverCopy, copy, length)->head;
}

void VHxf_ReleaseCallSources() {
    while (sources != nullptr) releaseSource(sources);
}

void VHxf_ReleaseCallStrings() {
    while (strings != nullptr) unlinkString(strings);
}

// A temporary string does not count, as it needs no release at the end of a call.
bool VHxf_HasCallTexts() { return sources != nullptr || strings != nullptr; }

// Strings -------------------------------------------------------------------

ZQXF_CountedString* VHxf_AllocateCString(VHxf_apiHandle* h, const char* text) {
    size_t length = 0;
    if (!VHxf_TakesCText(h, text, &length)) return nullptr;
    return allocateString(h, text, length);
}

ZQXF_CountedString* VHxf_AllocateString(VHxf_apiHandle* h, int32_t length, const char* bytes) {
    if (!VHxf_TakesBytes(h, bytes, length)) return nullptr;
    return allocateString(h, bytes, static_cast<size_t>(length));
}

int32_t VHxf_FreeString(VHxf_apiHandle* h, ZQXF_CountedString* string) {
    // Only addresses found in the list are touched: a pointer from anywhere
    // else is never read.
    for (VHxf_apiString* s = strings; s != nullptr && string != nullptr; s = s->next) {
        if (&s->counted != string) continue;
        unlinkString(s);
        h->failureIndicator = 0;
        // Must leave the loop here: s is freed, and its next link can no longer be followed.
        return 1;
    }
    h->failureIndicator = ZQXF_fi_NotQuintrelAllocatedString;
    return 0;
}

// The result holds only until the next temporary string, which overwrites the buffer or may move
// it.
ZQXF_CountedString* VHxf_TemporaryCString(VHxf_apiHandle* h, const char* text) {
    size_t length = 0;
    if (!VHxf_TakesCText(h, text, &length)) return nullptr;
    return temporaryString(h, text, length);
}

ZQXF_CountedString* VHxf_TemporaryString(VHxf_apiHandle* h, int32_t length, const char* bytes) {
    if (!VHxf_TakesBytes(h, bytes, length)) return nullptr;
    return temporaryString(h, bytes, static_cast<size_t>(length));
}

// Current output --------------------------------------------------------------

int32_t VHxf_OutputText(VHxf_apiHandle* h, int32_t length, const char* bytes) {
    if (!VHxf_TakesBytes(h, bytes, length)) return 0;
    // Without a current output set nothing is written, and the call is refused.
    if (VHio_currentOutputSet == nullptr) {
        h->failureIndicator = ZQXF_fi_InUse;
        return 0;
    }
    VHio_WritePlainText(bytes, static_cast<size_t>(length));
    h->failureIndicator = 0;
    return 1;
}

int32_t VHxf_WriteToCurrentOutput(VHxf_apiHandle* h, int32_t length, const char* bytes) {
    return VHxf_OutputText(h, length, bytes);
}

// Sources ---------------------------------------------------------------------

int32_t VHxf_SourceAtEnd(VHxf_apiHandle* h) {
    // True only after a read has found nothing left; taking the last byte does not set it.
    h->failureIndicator = 0;
    // The cast back from handle to record relies on head standing at the start of VHxf_source.
    return reinterpret_cast<VHxf_source*>(h)->atEnd;
}

int32_t VHxf_CloseSource(VHxf_apiHandle* h) {
    // The record is back in the reserve after this, so h is not touched again, not even to clear
    // its failureIndicator.
    releaseSource(reinterpret_cast<VHxf_source*>(h));
    return 1;
}

// The full length given at creation, however much has been read.
int32_t VHxf_SourceInitialLength(VHxf_apiHandle* h) {
    h->failureIndicator = 0;
    return static_cast<int32_t>(reinterpret_cast<VHxf_source*>(h)->length);
}

// Over a text of 10 bytes, reads of size 4 return 4, 4, 2 and then 0, and that last one sets
// atEnd. A read of size 0 returns 0 without setting it.
int32_t VHxf_SourceRead(VHxf_apiHandle* h, int32_t size, char* buffer) {
    auto* s = reinterpret_cast<VHxf_source*>(h);
    if (!VHxf_TakesBytes(h, buffer, size)) return 0;
    h->failureIndicator = 0;
    if (s->atEnd || size == 0) return 0;
    size_t wanted = static_cast<size_t>(size);
    // The clamp below keeps position from passing length, so this unsigned difference does not
    // wrap.
    size_t left = s->length - s->position;
    if (wanted > left) wanted = left;
    size_t copied = 0;
    if (s->kind == VHxf_sourceOverBuffer) {
        VHvm_ReadBufferAt(static_cast<VHvm_buffer*>(s->data), &copied, buffer, wanted, s->position);
    } else {
        std::memcpy(buffer, static_cast<const char*>(s->data) + s->position, wanted);
        copied = wanted;
    }
    // Advances by what was delivered, not by what was wanted, as the buffer read reports its own
    // count.
    s->position += static_cast<uint32_t>(copied);
    if (copied == 0) s->atEnd = 1;
    return static_cast<int32_t>(copied);
}
