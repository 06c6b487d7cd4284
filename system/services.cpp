// The system services table and the start-up and shut-down of the system
// layer.
#include "system/services.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "system/channels.h"
#include "system/datetime.h"
#include "system/libraries.h"
#include "system/log.h"
#include "system/messages.h"
#include "system/pathlists.h"
#include "system/posix.h"
#include "system/tempfiles.h"
#include "system/timing.h"

namespace {

// Memory figures of the counting allocator.
size_t currentBytes = 0;
// Brought up to date only just before the current figure is reduced, so between those moments it
// may lag behind the current one.
size_t peakBytes = 0;
size_t baselineBytes = 0;

// The counting allocator keeps the block's counted size in a header in front
// of the caller's data. The header is 16 bytes so that the data stays aligned
// for any type; the size counted is the requested size plus 4, the header of
// the 32-bit layout the figures are quoted in.
constexpr size_t countingHeader = 16;
constexpr size_t countedOverhead = 4;

void raisePeak() {
    if (currentBytes > peakBytes) peakBytes = currentBytes;
}

// A request for 100 bytes takes 116 from malloc and counts as 104.
int32_t countingAllocate(size_t size, void** out) {
    void* block = std::malloc(size + countingHeader);
    if (block == nullptr) return 2;
    size_t counted = size + countedOverhead;
    std::memcpy(block, &counted, sizeof counted);
    currentBytes += counted;
    *out = static_cast<char*>(block) + countingHeader;
    return 1;
}

// The block must come from the counting allocator: the counted size is read from 16 bytes in front
// of the pointer, where a plain block has no header.
int32_t countingFree(void* p) {
    if (p == nullptr) return 1;
    char* block = static_cast<char*>(p) - countingHeader;
    size_t counted;
    std::memcpy(&counted, block, sizeof counted);
    // Must come before the subtraction, or the highest point just reached would be lost.
    raisePeak();
    currentBytes -= counted;
    std::free(block);
    return 1;
}

int32_t countingReallocate(size_t size, void** p) {
    if (*p == nullptr) return countingAllocate(size, p);
    char* block = static_cast<char*>(*p) - countingHeader;
    size_t counted;
    std::memcpy(&counted, block, sizeof counted);
    void* moved = std::realloc(block, size + countingHeader);
    // A failed realloc leaves the old block valid, and neither the pointer nor the figures have
    // been touched yet.
    if (moved == nullptr) return 2;
    raisePeak();
    currentBytes -= counted;
    counted = size + countedOverhead;
    currentBytes += counted;
    std::memcpy(moved, &counted, sizeof counted);
    *p = static_cast<char*>(moved) + countingHeader;
    return 1;
}

// Slot 4: the channel's name, unprintable characters shown as "?".
int32_t channelNameSlot(VHsys_channel* channel, char* buffer) {
    if (!VHsys_ChannelIsCurrent(channel)) return 5;
    size_t n = channel->nameLength;
    // The caller's buffer needs room for the name limit plus the NUL. A channel without a name
    // gives an empty text.
    if (n > VHsys_channelNameLimit || channel->name == nullptr) n = VHsys_channelNameLimit;
    size_t i = 0;
    for (; i < n && channel->name != nullptr && channel->name[i] != '\0'; ++i) {
        // isprint is undefined for negative values, which a plain char above 127 may have.
        auto c = static_cast<unsigned char>(channel->name[i]);
        buffer[i] = std::isprint(c) ? static_cast<char>(c) : '?';
    }
    buffer[i] = '\0';
    return 1;
}

int32_t openChannelSlot(VHvm_textValue* name, int32_t kind, int32_t mode, VHsys_channel** out) {
    char* text = nullptr;
    size_t length = 0;
    if (VHsys_CopyTextValue(name, &text, &length) != 1) return 5;
    // An empty name is answered with 2 before any channel is opened.
    if (length == 0) {
        VHsys_FreeTextValueCopy(text);
        return 2;
    }
    return VHsys_OpenChannel(text, kind, mode, out);
}

int32_t runCommandSlot(VHvm_textValue* command, int32_t* exitStatus) {
    char* text = nullptr;
    size_t length = 0;
    if (VHsys_CopyTextValue(command, &text, &length) != 1) return 5;
    int32_t result = VHsys_RunShellCommand(text, exitStatus);
    VHsys_FreeTextValueCopy(text);
    return result;
}

int32_t fileInfoSlot(VHvm_textValue* name, uint32_t* info) {
    *info = 0;
    // An empty name is not an error here: it succeeds with no bits set.
    if (name == nullptr || name->totalLength == 0) return 1;
    char* text = nullptr;
    size_t length = 0;
    if (VHsys_CopyTextValue(name, &text, &length) != 1) return 5;
    if (length > 0) VHsys_GetFileInformation(text, info);
    VHsys_FreeTextValueCopy(text);
    return 1;
}

int32_t removeFileSlot(VHvm_textValue* name) {
    if (name == nullptr || name->totalLength == 0) return 2;
    char* text = nullptr;
    size_t length = 0;
    if (VHsys_CopyTextValue(name, &text, &length) != 1) return 5;
    // A file that cannot be removed and an empty name both give 2; 5 is kept for a text that could
    // not be copied.
    int32_t removed = length > 0 && VHsys_RemoveFileByName(text) ? 1 : 2;
    VHsys_FreeTextValueCopy(text);
    return removed;
}

int32_t channelFlagSlot(VHsys_channel* channel, int32_t* flag) {
    if (!VHsys_ChannelIsCurrent(channel)) return 5;
    *flag = VHsys_ChannelIsClaimed(channel) ? 1 : 0;
    return 1;
}

// Both names are copied to NUL-terminated text for the duration of the call. Their lengths are not
// needed, so one variable serves for both.
int32_t bindFunctionSlot(VHvm_textValue* library, VHvm_textValue* function, void** address,
                         char* errorText) {
    char* libraryText = nullptr;
    char* functionText = nullptr;
    size_t length = 0;
    if (VHsys_CopyTextValue(library, &libraryText, &length) != 1) return 5;
    if (VHsys_CopyTextValue(function, &functionText, &length) != 1) {
        VHsys_FreeTextValueCopy(libraryText);
        return 5;
    }
    int32_t result = VHsys_BindFunction(libraryText, functionText, address, errorText);
    VHsys_FreeTextValueCopy(libraryText);
    VHsys_FreeTextValueCopy(functionText);
    return result;
}

int32_t noOperationSlot() { return 1; }
int32_t unsupportedSlot() { return 5; }

}  // namespace

int32_t VHsys_PlainAllocate(size_t size, void** out) {
    // malloc(0) may return null, which would look like exhausted memory, so one byte is requested
    // instead.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return 2;
    *out = block;
    return 1;
}

int32_t VHsys_PlainFree(void* block) {
    std::free(block);
    return 1;
}

int32_t VHsys_PlainReallocate(size_t size, void** block) {
    // The same minimum matters more here, because realloc to size 0 may free the block and return
    // null. On failure the caller's pointer stays as it was.
    void* moved = std::realloc(*block, size == 0 ? 1 : size);
    if (moved == nullptr) return 2;
    *block = moved;
    return 1;
}

// Writes 4 characters without a NUL; the length says where they end. A capacity below 4 gives 0
// and writes nothing.
int32_t VHsys_DefaultTagProvider(char* buffer, uint32_t capacity, uint32_t* length) {
    static constexpr char tag[] = "QTRL";
    constexpr uint32_t n = sizeof tag - 1;
    if (n > capacity) return 0;
    std::memcpy(buffer, tag, n);
    *length = n;
    return 1;
}

// The three memory functions are chosen as a set, because the counting ones rely on a header that
// plain blocks lack. A block must be freed or resized by the set that allocated it.
void VHsys_FillServices(int32_t countingAllocator, VHsys_tagProvider tagProvider,
                        VHsys_services* table) {
    table->allocate = countingAllocator ? countingAllocate : VHsys_PlainAllocate;
    table->free = countingAllocator ? countingFree : VHsys_PlainFree;
    table->reallocate = countingAllocator ? countingReallocate : VHsys_PlainReallocate;
    table->temporaryFileName = VHsys_TemporaryFileName;
    table->channelName = channelNameSlot;
    table->openChannel = openChannelSlot;
    table->runCommand = runCommandSlot;
    table->dateTime = VHsys_DateTime;
    table->fileInfo = fileInfoSlot;
    table->timeStamp = VHsys_TimeStamp;
    table->removeFile = removeFileSlot;
    table->channelFlagTest = channelFlagSlot;
    table->getMessage = VHsys_GetMessage;
    table->bindFunction = bindFunctionSlot;
    table->noOperation = noOperationSlot;
    table->imageCheckWord = VHsys_imageCheckValue;
    table->logger = VHsys_LoggerSlot();
    table->tagProvider = tagProvider != nullptr ? tagProvider : VHsys_DefaultTagProvider;
    table->unsupported = unsupportedSlot;
}

// Joins the pieces of a text value into one malloc'd, NUL-terminated copy. On failure the text
// stays null, so callers can return without freeing anything. The length can be below the
// announced total if the value ends early, and it is what counts if the text itself contains NUL
// characters.
int32_t VHsys_CopyTextValue(VHvm_textValue* value, char** text, size_t* length) {
    *text = nullptr;
    *length = 0;
    if (value == nullptr) return 5;
    size_t total = value->totalLength;
    char* copy = static_cast<char*>(std::malloc(total + 1));
    if (copy == nullptr) return 5;
    size_t used = 0;
    // Starts the value again from its beginning, since an earlier reader may have left it part
    // way; a value with no rewind function is read from where it stands.
    if (value->rewind != nullptr && value->rewind(value) != 1) {
        std::free(copy);
        return 5;
    }
    while (!value->atEnd && used < total) {
        if (value->nextPiece == nullptr || value->nextPiece(value) != 1) {
            std::free(copy);
            return 5;
        }
        size_t n = value->pieceLength;
        // With 10 bytes announced and two pieces of 6, the second is cut to 4.
        if (n > total - used) n = total - used;  // never past the announced length
        if (n > 0) std::memcpy(copy + used, value->piece, n);
        used += n;
        // Without this, a value that keeps returning empty pieces and never reports its end would
        // loop forever.
        if (value->pieceLength == 0 && !value->atEnd) break;  // a reader that makes no progress
    }
    copy[used] = '\0';
    *text = copy;
    *length = used;
    return 1;
}

void VHsys_FreeTextValueCopy(char* text) { std::free(text); }

// Takes the larger of the two because the stored peak lags: after allocating 100 and 50 bytes with
// nothing freed, the current figure is 104 + 54 = 158 and the peak is still 0.
size_t VHsys_MemoryFigure() { return peakBytes > currentBytes ? peakBytes : currentBytes; }
void VHsys_TakeMemoryBaseline() { baselineBytes = currentBytes; }
size_t VHsys_MemoryBaseline() { return baselineBytes; }
// Zero is enough, since the figure never falls below the current bytes.
void VHsys_ResetMemoryPeak() { peakBytes = 0; }
size_t VHsys_MemoryCurrent() { return currentBytes; }

// Start-up stops with 0 at the first step that fails. The catalogue is filled near the end, so the
// built-in lookup has no texts before then.
int32_t VHsys_InitSystem() {
    if (VHsys_StartPlatform() != 1) return 0;
    if (VHsys_RequestTiming() != 1) return 0;
    currentBytes = peakBytes = baselineBytes = 0;
    VHsys_ClearBuiltinRegistry();
    // The process number fills the upper half, so runs started at the same moment still differ if
    // the low 16 bits of their numbers do. Process 2 at time 5 gives 0x20005.
    uint32_t stamp = (static_cast<uint32_t>(getpid()) << 16) ^ VHsys_CurrentTime();
    if (stamp == 0) stamp = 1;  // 0 marks a closed channel
    VHsys_SetRunStamp(stamp);
    std::srand(stamp);
    VHsys_ResetTemporaryNames();
    VHsys_InitChannels();
    if (VHsys_CreatePathLists() != 1) return 0;
    if (VHsys_FillMessageCatalogue() != 1) return 0;
    VHsys_ClearLoadedLibraries();
    return 1;
}

// Later steps still run after a failure, except the two in the block below.
int32_t VHsys_ShutdownSystem() {
    int32_t result = VHsys_CloseLog();
    VHsys_ResetTemporaryNames();
    VHsys_FreeBuiltinRegistry();
    VHsys_ReleaseTiming();
    if (VHsys_CloseChannelsAtShutdown() != 1) result = 0;
    VHsys_SetRunStamp(0);
    if (VHsys_FreePathLists() != 1) result = 0;
    // Reached only if the log, the channels and the path lists all ended without a 0. From here
    // the result is that of the libraries, or that of the platform when the libraries gave 1.
    if (result != 0) {
        result = VHsys_EndFunctionLibraries();
        int32_t stopped = VHsys_StopPlatform();
        if (result == 1) result = stopped;
    }
    // Freed last and in every case, so that the steps above can still look up message texts.
    VHsys_FreeMessageCatalogue();
    return result;
}
