// log_message (see log_message.h).
#include "extfun/log_message.h"

#include <cstdlib>

#include "system/libraries.h"

namespace {

// This only signals and then returns, so callers must leave by themselves; the void result lets
// them write return fault(...).
void fault(ZQXF_ExternalFunction_type* h, const char* text) {
    h->table->SignalExternalFunctionFault(h, text);
}

}  // namespace

int32_t VHxf_RegisterLogMessage() {
    return VHsys_RegisterBuiltinFunction("log_message",
                                         reinterpret_cast<void*>(&VHxf_LogMessageFunction)) == 1
               ? 1
               : 0;
}

// On -1 the out pointer is null and nothing needs freeing. An empty item gives length 0 with a
// one-byte allocation, which the caller must still free.
int32_t VHxf_ReadStreamItemText(ZQXF_StreamShelf_type* shelf, int32_t item, char** text) {
    *text = nullptr;
    if (shelf == nullptr || item < 0) return -1;
    const VHxf_interfaceTable* t = shelf->table;
    int32_t state = t->StreamState(shelf, item);
    if (state == ZQXF_ss_Failure) return -1;
    // An item still open is closed first, so that all that was written to
    // it is read.
    if (state == ZQXF_ss_Open) {
        if (t->CloseStream(shelf, item) != 1) return -1;
    }
    // From here on each way out has to close the source.
    ZQXF_Source_type* source = t->SourceOfStreamItem(shelf, item);
    if (source == nullptr) return -1;
    int32_t length = source->table->SourceInitialLength(source);
    // A length of 0 can mean an empty item or a failure; only the indicator tells them apart.
    if (length == 0 && source->table->FailureIndicator(source) != 0) {
        source->table->CloseSource(source);
        return -1;
    }
    // Widening before adding 1 keeps the largest int32_t length from overflowing.
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (buffer == nullptr) {
        source->table->CloseSource(source);
        return -1;
    }
    int32_t read = length == 0 ? 0 : source->table->SourceRead(source, length, buffer);
    source->table->CloseSource(source);
    // A short read counts as failure, so a truncated text is never returned.
    if (read != length) {
        std::free(buffer);
        return -1;
    }
    buffer[length] = '\0';
    *text = buffer;
    return length;
}

// Fetches all three shelves before reading any text, so a missing argument faults with nothing
// allocated. Once the message is read, every exit has to free it.
void VHxf_LogMessageFunction(ZQXF_ExternalFunction_type* h) {
    const VHxf_interfaceTable* t = h->table;
    ZQXF_StreamShelf_type* messageShelf = t->StreamArgument(h, 1);
    if (messageShelf == nullptr)
        return fault(h, "Stream shelf argument message at position 1 is NULL");
    ZQXF_StreamShelf_type* classShelf = t->StreamArgument(h, 2);
    if (classShelf == nullptr) return fault(h, "Can't find argument class (at position 2)");
    ZQXF_CounterShelf_type* severityShelf = t->CounterArgument(h, 3);
    if (severityShelf == nullptr) return fault(h, "Can't find argument severity (at position 3)");

    char* message = nullptr;
    int32_t messageLength = VHxf_ReadStreamItemText(
        messageShelf, messageShelf->table->DefaultItem(messageShelf), &message);
    if (messageLength < 0) return fault(h, "Failed to get item value for message.");
    const VHxf_interfaceTable* st = severityShelf->table;
    int32_t severity = st->CounterValue(severityShelf, st->DefaultItem(severityShelf));
    // Any number may be a valid severity, so failure shows only in the indicator of the severity
    // shelf, not in the value.
    if (st->FailureIndicator(severityShelf) != 0) {
        std::free(message);
        return fault(h, "Failed to get item value for severity.");
    }
    char* messageClass = nullptr;
    int32_t classLength = VHxf_ReadStreamItemText(
        classShelf, classShelf->table->DefaultItem(classShelf), &messageClass);
    if (classLength < 0) {
        std::free(message);
        return fault(h, "Failed to get item value for class.");
    }
    // The result is kept so that both texts are freed whether or not logging worked, before a
    // fault is signalled.
    int32_t logged = t->LogMessage(h, message, messageLength, severity, messageClass, classLength);
    std::free(message);
    std::free(messageClass);
    if (logged == 0) fault(h, "Failed to write to the message log.");
}
