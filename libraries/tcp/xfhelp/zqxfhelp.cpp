/*
 * Moves whole values in and out of stream items and turns text into stream results or faults, all
 * through the slot tables of the handles passed in. Reading goes from item to source to a heap
 * buffer; writing opens the item as a buffer, goes through its sink and then closes the stream.
 * Slots report failure on the handle they were called on, so each step reads that handle's
 * indicator before going on to the next. Text from a caller's format is built in a fixed stack
 * buffer before it is appended, dumped or recorded as a fault. The only data kept between calls is
 * a constant table of texts.
 */
#include "libraries/tcp/xfhelp/zqxfhelp.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct FailureText {
    int32_t code;
    const char* text;
};

// The failure codes' texts as the C libraries print them.
constexpr FailureText failureTexts[] = {
    {0, ""},
    {1, "Default Item Not In Shelf"},
    {2, "Function Has No Return Value"},
    {3, "Item Not In Shelf"},
    {4, "Key Too Long"},
    {5, "Negative Length Argument"},
    {6, "Length Not Available"},
    {7, "Current Output Not Available"},
    {8, "No Shelf Item With Specified Key"},
    {10, "Not Counter Returning Function"},
    {11, "Not Stream Returning Function"},
    {12, "Not Switch Returning Function"},
    {14, "Not Quintrel Allocated String"},
    {15, "Null Pointer Argument"},
    {17, "Key Exists"},
    {18, "No Key"},
    {19, "Reopen Not Allowed On Stream"},
    {20, "In Use"},
    {21, "No Name"},
    {22, "Closed"},
    {23, "Open"},
    {24, "Attached To Open Referent"},
    {26, "Attached To Referent With No Value"},
    {27, "Attached To NonSource Returning Object"},
    {28, "Attached To NonLength Returning Object"},
    {30, "Unattached"},
    {31, "Not Owned By Current Domain"},
    {32, "Fixed Size Shelf"},
    {33, "Shelf Locked By Repeat Over"},
    {36, "Close Not Allowed On Stream"},
    {37, "Discard Not Allowed On Stream"},
    {41, "Value Argument"},
    {42, "Read Only Argument"},
    {43, "Open Not Allowed On Stream"},
    {46, "Keys Not Allowed On Shelf"},
    {47, "Unable To Open File"},
    {48, "Unknown Counter Argument"},
    {49, "Unknown Stream Argument"},
    {50, "Unknown Switch Argument"},
    {52, "Illegal Switch Value Argument"},
    {54, "Not External Output Function"},
    {55, "Stream Item Value NotFully Resolved"},
    {56, "Not External Source Function"},
    {57, "Argument Not Optional"},
    {58, "Optional Argument Not Specified"},
    {59, "Maximum Break Width Less Than Preferred Width"},
    {60, "Illegal Binary Ordering Value"},
    {61, "Illegal Format Modifiers Specified"},
    {63, "Illegal Break Width Value"},
    {64, "No Format Modifiers Specified"},
    {65, "Upper Lower Format Modifiers Both Specified"},
    {66, "Not Opaque Returning Function"},
    {67, "Unknown Opaque Argument"},
    {68, "Unknown Argument"},
    {70, "Null Copy Sub Function"},
    {71, "Null Release Sub Function"},
    {72, "Remainder Argument"},
    {73, "ZQXF_fi_WriteToLogMessageFailed"},
    {HLP_fi_NotAttached, "HLP - Stream item is not attached to buffer or referent."},
    {HLP_fi_OutOfMemory, "HLP - Failed to allocate heap memory using malloc."},
};

int32_t failure_of(VHxf_apiHandle* h) { return h->table->FailureIndicator(h); }

// The failure a slot left, read only after a result of 0 or null: a slot
// that fails returns one of those.
template <typename Result>
int32_t failure_after(VHxf_apiHandle* h, Result result) {
    // A result of 0 is not a failure by itself: the indicator decides, and if it reads success the
    // step counts as done. Any other result skips the extra call through the table.
    return result ? ZQXF_fi_Success : failure_of(h);
}

// A formatted text on the stack, cut at HLP_MaxText characters.
struct Text {
    char bytes[HLP_MaxText + 1];
    int32_t length = -1;  // -1 when formatting failed

    void format(const char* format, va_list arguments) {
        int n = std::vsnprintf(bytes, sizeof bytes, format, arguments);
        // vsnprintf returns the length the whole text would have had, so a text of 5000 characters
        // gives n = 5000 while bytes holds 4096 and a NUL. The length is cut to match, because
        // later steps read that many bytes.
        length = n < 0 ? -1 : n > HLP_MaxText ? HLP_MaxText : n;
    }
};

// Appends the text to the function's stream result; whether it was taken.
bool append_result(ZQXF_ExternalFunction_type* call, const char* bytes, int32_t length) {
    // The append is judged by the indicator alone, read straight after it on the same handle.
    call->table->AppendToStreamReturnValue(call, length, bytes);
    return failure_of(call) == ZQXF_fi_Success;
}

// Formats the text and appends it to the function's stream result; when
// the program does not take it, a dump writes it to standard error instead.
int32_t format_to_result(ZQXF_ExternalFunction_type* call, bool dump, const char* format,
                         va_list arguments) {
    Text text;
    text.format(format, arguments);
    if (text.length < 0) return -1;
    // A null call is allowed: it skips the append, so a dump goes straight to standard error and a
    // plain print returns -1.
    if (call && append_result(call, text.bytes, text.length)) return text.length;
    if (!dump) return -1;
    std::fputs("\nFailed to write this to Quintrel:\n", stderr);
    // The count returned is what fwrite wrote, which is below the text's length if standard error
    // took only part of it.
    int32_t written = int32_t(std::fwrite(text.bytes, 1, size_t(text.length), stderr));
    std::fflush(stderr);
    return written;
}

// Records a fault with the text through slot 93; whether it was taken.
bool signal_fault(VHxf_apiHandle* call, const char* text) {
    return call && call->table->SignalExternalFunctionFault(call, text) != 0;
}

}  // namespace

ZQXF_Sink_type* HLP_GetSinkFromStreamItem(ZQXF_StreamShelf_type* shelf, int32_t item) {
    if (!shelf) return nullptr;
    int32_t state = shelf->table->StreamState(shelf, item);
    if (state == ZQXF_ss_Failure) return nullptr;
    // An item in any other state, such as one already open, goes straight to the sink request and
    // is not opened again.
    if (state == ZQXF_ss_Unattached || state == ZQXF_ss_Closed) {
        if (failure_after(shelf, shelf->table->OpenAsBuffer(shelf, item, nullptr)) !=
            ZQXF_fi_Success)
            return nullptr;
    }
    // A sink is returned only with success, and a failure returns null.
    return shelf->table->SinkOfStreamItem(shelf, item);
}

ZQXF_Source_type* HLP_GetSourceFromStreamItem(ZQXF_StreamShelf_type* shelf, int32_t item) {
    if (!shelf) return nullptr;
    int32_t state = shelf->table->StreamState(shelf, item);
    if (state == ZQXF_ss_Failure) return nullptr;
    // Only an open item needs closing. Unattached and closed items go on to the source request,
    // which returns null if there is no source to give.
    if (state == ZQXF_ss_Open) {
        if (failure_after(shelf, shelf->table->CloseStream(shelf, item)) != ZQXF_fi_Success)
            return nullptr;
    }
    // A source is returned only with success, and a failure returns null.
    return shelf->table->SourceOfStreamItem(shelf, item);
}

int32_t HLP_XGetStreamItemValue(ZQXF_StreamShelf_type* shelf, int32_t item, int32_t* length,
                                char** text) {
    // Both outputs are cleared before any check, so every failing return leaves a length of 0 and
    // a null text. The length pointer is optional, the text pointer is not.
    if (length) *length = 0;
    if (text) *text = nullptr;
    if (!shelf || !text) return ZQXF_fi_NullPointerArgument;
    if (item < 0) return ZQXF_fi_NegativeLengthArgument;
    ZQXF_Source_type* source = HLP_GetSourceFromStreamItem(shelf, item);
    if (!source) {
        // The indicator may read success although no source came back; a code of its own then
        // keeps the caller from taking the null text for a value.
        int32_t code = failure_of(shelf);
        return code != ZQXF_fi_Success ? code : HLP_fi_NotAttached;
    }
    int32_t code = ZQXF_fi_Success;
    int32_t total = source->table->SourceInitialLength(source);
    // A length of 0 means either an empty value or a failure, and only the source's indicator
    // tells them apart. An empty value goes on and yields a buffer holding just the NUL.
    if (total == 0) code = failure_of(source);
    if (total < 0) code = ZQXF_fi_NegativeLengthArgument;
    char* buffer = nullptr;
    int32_t got = 0;
    if (code == ZQXF_fi_Success) {
        // The cast comes before the addition, so that the largest int32_t length does not overflow
        // when the byte for the NUL is added.
        buffer = static_cast<char*>(std::malloc(size_t(total) + 1));
        if (!buffer) code = HLP_fi_OutOfMemory;
    }
    while (code == ZQXF_fi_Success && got < total) {
        // A read may deliver less than was asked for. With a total of 10 and a first read of 4,
        // the next one asks for 6 bytes at offset 4.
        int32_t n = source->table->SourceRead(source, total - got, buffer + got);
        code = failure_of(source);
        if (n <= 0) break;  // the text ended before its announced length
        got += n;
    }
    // Reached on every path once a source was obtained, also after a failed length or allocation.
    // The code was settled before this call, so closing does not alter it.
    source->table->CloseSource(source);
    if (code != ZQXF_fi_Success) {
        std::free(buffer);
        return code;
    }
    // The buffer is not null here, since success requires the allocation. The NUL goes after the
    // bytes received, which may be fewer than announced.
    buffer[got] = '\0';
    *text = buffer;
    if (length) *length = got;
    return ZQXF_fi_Success;
}

int32_t HLP_GetStreamItemValue(ZQXF_StreamShelf_type* shelf, int32_t item, char** text) {
    // Without the length, a caller cannot tell a NUL inside the value from its end.
    return HLP_XGetStreamItemValue(shelf, item, nullptr, text);
}

namespace {

int32_t valueArgumentFailure(ZQXF_StreamShelf_type* shelf, int32_t item, int32_t length,
                             const char* bytes) {
    // Null bytes are refused even with a length of 0; an empty value needs a valid pointer. A
    // negative item number gets the same code as a negative length.
    if (!shelf || !bytes) return ZQXF_fi_NullPointerArgument;
    if (item < 0 || length < 0) return ZQXF_fi_NegativeLengthArgument;
    return ZQXF_fi_Success;
}

// Opens the item on a new buffer and writes the bytes through its sink.
int32_t writeStreamItemValue(ZQXF_StreamShelf_type* shelf, int32_t item, int32_t length,
                             const char* bytes) {
    // A failed open returns at once, and the item is not discarded.
    if (int32_t code = failure_after(shelf, shelf->table->OpenAsBuffer(shelf, item, nullptr)))
        return code;
    ZQXF_Sink_type* sink = shelf->table->SinkOfStreamItem(shelf, item);
    if (!sink) {
        int32_t code = failure_of(shelf);
        return code != ZQXF_fi_Success ? code : ZQXF_fi_NullPointerArgument;
    }
    // A failed write is recorded on the sink, not on the shelf, so its code is fetched before the
    // sink is closed.
    int32_t code = failure_after(sink, sink->table->SinkWrite(sink, length, bytes));
    sink->table->CloseSink(sink);
    if (code == ZQXF_fi_Success)
        code = failure_after(shelf, shelf->table->CloseStream(shelf, item));
    // The code of the write or close that failed was saved earlier and is what the caller gets;
    // the outcome of the discard is not looked at.
    if (code != ZQXF_fi_Success) shelf->table->DiscardStream(shelf, item);
    return code;
}

}  // namespace

int32_t HLP_SetStreamItemValue(ZQXF_StreamShelf_type* shelf, int32_t item, int32_t length,
                               const char* bytes) {
    if (int32_t code = valueArgumentFailure(shelf, item, length, bytes)) return code;
    // An item whose state cannot be had ends here with the shelf's code, before anything is opened
    // on it.
    if (shelf->table->StreamState(shelf, item) == ZQXF_ss_Failure) return failure_of(shelf);
    return writeStreamItemValue(shelf, item, length, bytes);
}

int32_t HLP_SetNewStreamItemValue(ZQXF_StreamShelf_type* shelf, int32_t item, int32_t length,
                                  const char* bytes) {
    if (int32_t code = valueArgumentFailure(shelf, item, length, bytes)) return code;
    return writeStreamItemValue(shelf, item, length, bytes);
}

const char* HLP_GetFailureMessage(int32_t code) {
    // The codes have gaps, so they cannot serve as indexes and the table is searched in order.
    // Code 9, for one, has no entry and gets the unknown text.
    for (const FailureText& f : failureTexts)
        if (f.code == code) return f.text;
    return "HLP - Unknown failure indicator code!";
}

int32_t HLP_PrintfToReturnValue(ZQXF_ExternalFunction_type* call, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int32_t r = format_to_result(call, false, format, arguments);
    va_end(arguments);
    return r;
}

int32_t HLP_DumpfToReturnValue(ZQXF_ExternalFunction_type* call, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int32_t r = format_to_result(call, true, format, arguments);
    va_end(arguments);
    return r;
}

int32_t HLP_RaiseException(VHxf_apiHandle* call, int32_t code, const char* format, ...) {
    Text message;
    va_list arguments;
    va_start(arguments, format);
    message.format(format, arguments);
    va_end(arguments);
    if (message.length < 0) return -1;
    // The 256 bytes beyond the longest message hold the heading: its fixed words, the number and
    // the longest text in the table together stay well below that.
    char whole[HLP_MaxText + 256];
    // Code 3 with the message "x" gives "ZQXF API Failure Indicator 3 (Item Not In Shelf)", a line
    // break and "x", 50 characters in all. With a code of 0 or less the message stands alone,
    // passed as an argument so that a percent sign in it is not read as a format.
    int n = code > 0 ? std::snprintf(whole, sizeof whole, "ZQXF API Failure Indicator %ld (%s)\n%s",
                                     long(code), HLP_GetFailureMessage(code), message.bytes)
                     : std::snprintf(whole, sizeof whole, "%s", message.bytes);
    if (n < 0) return -1;
    if (!signal_fault(call, whole)) return -1;
    return n < int(sizeof whole) ? n : int(sizeof whole) - 1;
}

int32_t ZQXF_NullPointerError(VHxf_apiHandle* call, const char* file, int32_t line,
                              const char* operation) {
    char text[1024];
    // A null operation or file name is printed as empty text, because a null pointer given to %s
    // is undefined.
    int n = std::snprintf(
        text, sizeof text, "Fatal Error - %s:\n\tZQXF-API: \"%s\"\n\tLine: %d, File: \"%s\"\n",
        "Passing a null pointer", operation ? operation : "", int(line), file ? file : "");
    if (n < 0) return -1;
    // A text longer than the buffer is cut, and the length returned is then 1023. Text sent to
    // standard error below still returns -1, since no fault was recorded.
    if (signal_fault(call, text)) return n < int(sizeof text) ? n : int(sizeof text) - 1;
    std::fputs(text, stderr);
    std::fflush(stderr);
    return -1;
}

void HLP_SetVersionCompatibility(ZQXF_ExternalFunction_type* call) {
    // The handle must not be null here. Any nonzero answer becomes the true switch value.
    int32_t accepted = call->table->IsVersionCompatible(call, ZQXF_API_VERSION);
    call->table->SetSwitchReturnValue(call, accepted ? ZQXF_sv_True : ZQXF_sv_False);
    // Setting the switch fails if the function does not return one; the fault is raised with code
    // 0, so it carries no code heading.
    if (failure_of(call) != ZQXF_fi_Success) HLP_RaiseException(call, 0, "Not a switch function");
}

void HLP_ReturnVersionText(ZQXF_ExternalFunction_type* call, const char* text) {
    // The text must be NUL-terminated and not null, as its length is measured here. On failure the
    // indicator is read a second time, with no other slot called in between, to find the text for
    // the fault.
    if (!append_result(call, text, int32_t(std::strlen(text))))
        HLP_RaiseException(call, 0, "%s", HLP_GetFailureMessage(failure_of(call)));
}
