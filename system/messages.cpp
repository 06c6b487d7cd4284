// The message catalogue and the shared message buffer.
#include "system/messages.h"

#include <cstdio>
#include <cstring>

#include "system/arena.h"
#include "system/diagnostics.h"
#include "system/error_codes.h"
#include "system/errors.h"
#include "system/message_texts.h"
#include "system/services.h"
#include "system/support.h"

// Copies the fixed texts' pointers into a heap-allocated catalogue and looks them up there by the
// class and index packed in an identifier. A text is fetched through the services table when that
// has a lookup, otherwise directly. While the shared buffer is claimed, each fetched text is
// copied into a chain of arena blocks, and releasing the claim empties that chain down to one
// block. The catalogue must be filled before the built-in lookup can succeed. The bounded
// formatting at the end shares none of this state.
const char VHsys_emptyText[] = "";

namespace {

// Null until filled and again after freeing; lookups then answer 5.
const char** catalogue = nullptr;

struct MessageBlock {
    MessageBlock* next;  // the older block
    size_t capacity;  // bytes of the text area
    size_t used;
    char* start;
};

bool claimed = false;
// Newest block first. Copies go into this block alone; the older ones only keep earlier copies
// alive.
MessageBlock* chain = nullptr;

// Header and text area are one arena allocation, so freeing the block frees its texts too.
MessageBlock* newBlock(size_t capacity) {
    auto* block = static_cast<MessageBlock*>(
        VHmpa_ArenaAlloc(VHmpa_PermanentArena(), sizeof(MessageBlock) + capacity));
    block->next = nullptr;
    block->capacity = capacity;
    block->used = 0;
    block->start = reinterpret_cast<char*>(block + 1);
    return block;
}

}  // namespace

// With 85 texts in class 1, class 2 index 3 is position 85 + 3 = 88, while class 1 index 85 is out
// of range and gives 5.
int32_t VHsys_GetMessage(VHsys_messageId id, const char** text) {
    uint32_t cls = VHsys_MessageClass(id);
    uint32_t index = VHsys_MessageIndex(id);
    if (catalogue == nullptr || cls < 1 || cls > VHsys_messageClassCount) return 5;
    if (index >= VHsys_messageClassSizes[cls - 1]) return 5;
    *text = catalogue[VHsys_messageClassFirst[cls - 1] + index];
    return 1;
}

// Frees an earlier catalogue first, so a repeated call does not leak it. Only pointers are copied.
int32_t VHsys_FillMessageCatalogue() {
    VHsys_FreeMessageCatalogue();
    void* array = nullptr;
    if (VHsys_PlainAllocate(sizeof(const char*) * VHsys_messageTotal, &array) != 1) return 0;
    catalogue = static_cast<const char**>(array);
    for (uint32_t i = 0; i < VHsys_messageTotal; ++i) catalogue[i] = VHsys_messageTexts[i];
    return 1;
}

void VHsys_FreeMessageCatalogue() {
    if (catalogue == nullptr) return;
    VHsys_PlainFree(static_cast<void*>(catalogue));
    catalogue = nullptr;
}

const char* VHsys_GetMessageText(VHsys_messageId id) {
    const char* text = nullptr;
    VHsys_services* services = VHsys_Services();
    int32_t result = services != nullptr && services->getMessage != nullptr
                         ? services->getMessage(id, &text)
                         : VHsys_GetMessage(id, &text);
    if (result == 1 || result == 2) {
        if (!claimed) return text;
        size_t n = std::strlen(text);
        // The terminating NUL counts: with 4 bytes left, a text of 4 characters needs 5 and starts
        // a new block.
        if (chain == nullptr || chain->capacity - chain->used < n + 1) {
            MessageBlock* block =
                newBlock(n < VHsys_messageBlockTextBytes ? VHsys_messageBlockTextBytes : n + 1);
            block->next = chain;
            chain = block;
        }
        char* copy = chain->start + chain->used;
        std::memcpy(copy, text, n + 1);
        chain->used += n + 1;
        return copy;
    }
    if (result == 5) {
        VHsys_WriteDiagnostic(VHsys_severityEndsWork, VHsys_ErrorCode(VHerr_systemCallFailure),
                              VHsys_ErrorText(VHerr_systemCallFailure), nullptr, nullptr,
                              VHsys_emptyText, 0);
        // Unwinding abandons the claimant, and a claim left standing would make the next claim an
        // internal error.
        if (claimed) VHsys_ReleaseMessageBuffer();
        VHsys_Unwind();
    }
    VHsys_FatalSystemError("VHsys_GetMessage");
}

// A message number of 0 means the table entry carries its text itself.
const char* VHsys_ErrorText(VHsys_error error) {
    const VHsys_errorEntry& entry = VHsys_errorTable[error];
    return entry.message != 0 ? VHsys_GetMessageText(entry.message) : entry.text;
}

void VHsys_InitMessageTexts() {
    claimed = false;
    chain = newBlock(VHsys_messageBlockTextBytes);
}

void VHsys_ClaimMessageBuffer() {
    if (claimed) VHsys_InternalError(VHsys_moduleMessageTexts, __LINE__);
    claimed = true;
}

// Ends the life of all copies handed out under the claim: the newest block is kept for reuse, the
// older ones go back to the arena.
void VHsys_ReleaseMessageBuffer() {
    if (!claimed) VHsys_InternalError(VHsys_moduleMessageTexts, __LINE__);
    claimed = false;
    if (chain == nullptr) return;
    chain->used = 0;
    MessageBlock* older = chain->next;
    chain->next = nullptr;
    while (older != nullptr) {
        MessageBlock* next = older->next;
        VHmpa_ArenaFree(VHmpa_PermanentArena(), older);
        older = next;
    }
}

int32_t VHsys_IsMessageBufferClaimed() { return claimed ? 1 : 0; }

// Forgets the blocks without freeing them, leaving their memory to the arena.
void VHsys_DropMessageBuffer() {
    chain = nullptr;
    claimed = false;
}

size_t VHsys_FormatBoundedV(char* buffer, size_t capacity, const char* format, va_list args) {
    if (capacity == 0) return 0;
    int n = std::vsnprintf(buffer, capacity, format, args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length the whole text would have had: 12 characters into a capacity of
    // 8 leave 7 and the NUL.
    return static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : capacity - 1;
}

size_t VHsys_FormatBounded(char* buffer, size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = VHsys_FormatBoundedV(buffer, capacity, format, args);
    va_end(args);
    return n;
}
