// Shared types of the system layer: the services table through which the
// compiler and the run time reach the system, the program context, message
// identifiers, the message hook and handler frames.
//
// Every operation of the system layer answers with one of the result codes
// below: 1 done, 2 not done (not found, refused, a soft failure), 5 error.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Result codes and logical limits
// ---------------------------------------------------------------------------

inline constexpr int32_t VHsys_resultDone = 1;
inline constexpr int32_t VHsys_resultNotDone = 2;
inline constexpr int32_t VHsys_resultError = 5;

// The value of services slot 15, stored in the compiled-image header.
inline constexpr uint32_t VHsys_imageCheckValue = 56;

// No file or stream name longer than this is quoted in a message.
inline constexpr uint32_t VHsys_maxQuotedNameLength = 50;

// Size of the buffer a channel's printable name is copied into (slot 4).
inline constexpr size_t VHsys_channelNameBufferSize = 256;

// ---------------------------------------------------------------------------
// Message identifiers: class 1 to 5 in the top four bits, index below.
// ---------------------------------------------------------------------------

using VHsys_messageId = uint32_t;

inline constexpr uint32_t VHsys_messageClassCount = 5;
inline constexpr uint32_t VHsys_messageTotal = 2079;
inline constexpr uint32_t VHsys_messageClassSizes[VHsys_messageClassCount] = {85, 1016, 416, 281,
                                                                              281};
inline constexpr uint32_t VHsys_messageClassFirst[VHsys_messageClassCount] = {0, 85, 1101, 1517,
                                                                              1798};

constexpr VHsys_messageId VHsys_MessageId(uint32_t messageClass, uint32_t index) {
    return (messageClass << 28) | (index & 0x0FFFFFFFu);
}
constexpr uint32_t VHsys_MessageClass(VHsys_messageId id) { return id >> 28; }
constexpr uint32_t VHsys_MessageIndex(VHsys_messageId id) { return id & 0x0FFFFFFFu; }

// Class 1: scanner, escapes, format items, library declaration, common words.
constexpr VHsys_messageId VHsys_Msg1(uint32_t index) { return VHsys_MessageId(1, index); }
// Class 2: keyword names (keyword K at index K-1), compiler vocabulary and messages.
constexpr VHsys_messageId VHsys_Msg2(uint32_t index) { return VHsys_MessageId(2, index); }
// Class 3: run-time vocabulary and run-time messages.
constexpr VHsys_messageId VHsys_Msg3(uint32_t index) { return VHsys_MessageId(3, index); }
// Class 4: main texts of markup-parser messages, by parser message number.
constexpr VHsys_messageId VHsys_Msg4(uint32_t index) { return VHsys_MessageId(4, index); }
// Class 5: detail templates of markup-parser messages, by the same number.
constexpr VHsys_messageId VHsys_Msg5(uint32_t index) { return VHsys_MessageId(5, index); }
// The name of keyword K (1-based).
constexpr VHsys_messageId VHsys_KeywordNameId(uint32_t keyword) {
    return VHsys_MessageId(2, keyword - 1);
}

// Program message codes of the system layer.
inline constexpr int32_t VHsys_codeInternalError = 1000;
inline constexpr int32_t VHsys_codeSystemCallFailure = 1001;
inline constexpr int32_t VHsys_codeInsufficientMemory = 3000;

// Severities of a diagnostic.
inline constexpr uint32_t VHsys_severityWarning = 0;
inline constexpr uint32_t VHsys_severityError = 1;
inline constexpr uint32_t VHsys_severityEndsWork = 2;
inline constexpr uint32_t VHsys_severityInternal = 3;

// The message hook: (severity, code, text, detail 1, detail 2, file name,
// line). Returns 1 when the reporter may go on, 0 when it must stop. Text
// and file name are never null (the empty text stands for none); either
// detail may be null or empty.
using VHsys_messageHook = int32_t (*)(uint32_t severity, int32_t code, const char* text,
                                      const char* detail1, const char* detail2,
                                      const char* fileName, int32_t line);

// ---------------------------------------------------------------------------
// Handler frames. A guarded region pushes a frame; VHsys_Unwind throws
// VHsys_unwindSignal, which the owner of the innermost frame catches. The
// owner pops its frame on both paths. Use VHsys_RunGuarded (system/errors.h)
// or write the pattern by hand:
//
//     VHsys_handlerFrame frame;
//     VHsys_PushHandlerFrame(&frame);
//     int32_t ok = 1;
//     try { work(); } catch (const VHsys_unwindSignal&) { ok = 0; }
//     VHsys_RestoreHandlerFrame(&frame);   // pops it
//
// No unwind may cross a function exported to or called from a function
// library: such boundaries catch it and turn it into a result.
// ---------------------------------------------------------------------------

struct VHsys_handlerFrame {
    VHsys_handlerFrame* previous = nullptr;
};

// The exception that carries an unwind; frame is the frame it was aimed at
// (the innermost one when VHsys_Unwind was called).
struct VHsys_unwindSignal {
    VHsys_handlerFrame* frame;
};

// ---------------------------------------------------------------------------
// Types the services table refers to, defined by their own modules.
// ---------------------------------------------------------------------------

struct VHsys_channel;  // system/channels.h
struct VHsys_logger;  // system/log.h
struct VHsys_dateTime;  // system/datetime.h

// A text value of the run time: a name handed to services slots 5, 6, 8, 10
// and 13, read piece by piece (rewind, then nextPiece until atEnd). The same
// record serves as the chunk reader of the name formatters (system/support.h).
// Owners may embed it as the first member of a larger record.
struct VHvm_textValue {
    int32_t (*nextPiece)(VHvm_textValue* value);  // 1 done, else a failure
    int32_t (*rewind)(VHvm_textValue* value);  // 1 done, else a failure
    uint32_t pieceLength;  // length of the current piece
    uint32_t totalLength;  // total length in bytes
    const char* piece;  // address of the current piece
    int32_t atEnd;  // set when the last piece was delivered
};

// ---------------------------------------------------------------------------
// The system services table: nineteen slots, filled once per run by
// VHsys_FillServices (system/services.h) inside the program context.
// ---------------------------------------------------------------------------

struct VHsys_services {
    // 0: 1 with the block, 2 when memory is exhausted.
    int32_t (*allocate)(size_t size, void** out);
    // 1: 1; a null pointer is ignored.
    int32_t (*free)(void* block);
    // 2: 1 with the moved or resized block (null allocates), 2 when exhausted.
    int32_t (*reallocate)(size_t size, void** block);
    // 3: a temporary file name: 1, or 5 when none could be made.
    int32_t (*temporaryFileName)(const char** name, uint32_t* length);
    // 4: the channel's printable name into a buffer of at least 256 bytes.
    int32_t (*channelName)(VHsys_channel* channel, char* buffer);
    // 5: open a channel by name, kind and open mode.
    int32_t (*openChannel)(VHvm_textValue* name, int32_t kind, int32_t mode, VHsys_channel** out);
    // 6: run a shell command; out its exit status.
    int32_t (*runCommand)(VHvm_textValue* command, int32_t* exitStatus);
    // 7: fill the record with the current local date and time; 1.
    int32_t (*dateTime)(VHsys_dateTime* record);
    // 8: file information bits (1 exists, 2 directory, 4 readable,
    //    8 writable or creatable, 16 exists and is not a directory).
    int32_t (*fileInfo)(VHvm_textValue* name, uint32_t* info);
    // 9: phase time stamp (phase number, 0 start or 1 end).
    int32_t (*timeStamp)(int32_t phase, int32_t endFlag);
    // 10: remove a file: 1 removed, 2 not removed or empty name, 5 error.
    int32_t (*removeFile)(VHvm_textValue* name);
    // 11: flag 1 when the channel is claimed, else 0; 1 (5 on a stale channel).
    int32_t (*channelFlagTest)(VHsys_channel* channel, int32_t* flag);
    // 12: message lookup: 1 with the text, 5 for a bad class or index.
    int32_t (*getMessage)(VHsys_messageId id, const char** text);
    // 13: bind an external function: 1 bound, 2 not bound (errorText says
    //     why), 5 error. errorText holds at least VHsys_bindErrorTextSize bytes.
    int32_t (*bindFunction)(VHvm_textValue* library, VHvm_textValue* function, void** address,
                            char* errorText);
    // 14: no operation; always 1.
    int32_t (*noOperation)();
    // 15: not an operation: the constant 56.
    uint32_t imageCheckWord;
    // 16: not an operation: the logger, reached through the process-wide
    //     logger slot (VHsys_LoggerSlot, system/log.h), so that it is the
    //     logger in force even after -log replaced it.
    VHsys_logger** logger;
    // 17: tag provider: copies a fixed four-character tag when it fits in
    //     the capacity (1 with the length), else 0.
    int32_t (*tagProvider)(char* buffer, uint32_t capacity, uint32_t* length);
    // 18: unsupported operation; always 5.
    int32_t (*unsupported)();
};

// Capacity of the error-text buffer handed to services slot 13.
inline constexpr size_t VHsys_bindErrorTextSize = 1024;

using VHsys_tagProvider = int32_t (*)(char* buffer, uint32_t capacity, uint32_t* length);

// ---------------------------------------------------------------------------
// The program context: the driver's record for the whole run, read by the
// support start-up.
// ---------------------------------------------------------------------------

struct VHsys_programContext {
    const char* programName = "quintrel";  // heads every diagnostic
    const char* newlineText = "\n";
    unsigned char lineEndChars[2] = {10, 13};  // line feed, carriage return
    uint32_t errorLimit = 0;  // 0 means no limit (-limit)
    int32_t warnings = 0;  // 1 when warnings are reported (-warning)
    VHsys_services services{};
};
