// Channels: the system layer's handles on sources and destinations of bytes.
//
// A channel is a record with a table of operations chosen when it is opened:
// files by name, files found along the include or submit path lists, the
// three standard streams, the in-memory channel that carries the compiled
// program from the compiler to the run time, and the compressing channel over
// a file (saved programs). Callers use the operations through the record and
// never look inside. Every operation first checks that the record belongs to
// the current run (its run stamp) and answers 5 otherwise.
//
// Result codes: 1 done, 2 not done, 5 error.
#pragma once

#include <cstddef>
#include <cstdint>

struct VHsys_channel;
struct VHsys_codec;  // system/codec.h

using VHsys_channelEndOp = int32_t (*)(VHsys_channel* channel);
using VHsys_channelCloseOp = int32_t (*)(VHsys_channel* channel);
using VHsys_channelReadOp = int32_t (*)(VHsys_channel* channel, size_t maxLength, char* buffer,
                                        size_t* outLength);
using VHsys_channelWriteOp = int32_t (*)(VHsys_channel* channel, size_t length, const char* data);
using VHsys_channelFlushOp = int32_t (*)(VHsys_channel* channel);
using VHsys_channelStatusOp = int32_t (*)(VHsys_channel* channel);

// Channel kinds.
enum : int32_t {
    VHsys_kindStandardError = -7,
    VHsys_kindStandardOutput = -6,
    VHsys_kindStandardInput = -5,
    VHsys_kindSubmitPath = -3,  // searched along the submit path list
    VHsys_kindIncludePath = -2,  // searched along the include path list
    VHsys_kindFile = -1,  // also -4, 2, 3, 4: a file by the name unchanged
    VHsys_kindCompressing = 5,
    VHsys_kindInMemory = 6,
};

// Open modes 1..12: 3 x group + access. Groups: text buffered (1-3), binary
// buffered (4-6), binary unbuffered (7-9), text unbuffered (10-12); access:
// read, write (create or truncate), append (create when missing).
enum : int32_t {
    VHsys_modeTextRead = 1,
    VHsys_modeTextWrite = 2,
    VHsys_modeTextAppend = 3,
    VHsys_modeBinaryRead = 4,
    VHsys_modeBinaryWrite = 5,
    VHsys_modeBinaryAppend = 6,
    VHsys_modeRawRead = 7,
    VHsys_modeRawWrite = 8,
    VHsys_modeRawAppend = 9,
    VHsys_modeTextUnbufferedRead = 10,
    VHsys_modeTextUnbufferedWrite = 11,
    VHsys_modeTextUnbufferedAppend = 12,
};

// Bits of the mode byte.
enum : uint8_t {
    VHsys_chanAtEnd = 0x01,
    VHsys_chanGroupMask = 0x0E,  // bits 1..3: 1 text buffered, 2 text unbuffered,
    // 3 binary buffered, 4 binary unbuffered
    VHsys_chanRead = 0x10,
    VHsys_chanInMemory = 0x20,
    VHsys_chanReleased = 0x40,  // in-memory channel released to the run time
    VHsys_chanClaimed = 0x80,
};

inline constexpr size_t VHsys_channelBufferSize = 4096;
inline constexpr size_t VHsys_memoryBlockSize = 8192;  // one block of the in-memory channel
inline constexpr size_t VHsys_memoryBlockData = 8184;  // data bytes per block
inline constexpr size_t VHsys_channelNameLimit = 255;  // printable name (services slot 4)

struct VHsys_channel {
    VHsys_channelEndOp endOfInput;  // 1 at end, 2 not at end, 5 error
    VHsys_channelCloseOp close;  // 1 closed (or still open for other users), 2 close failed, 5
    VHsys_channelReadOp read;  // 1 done (short at end), 2 input ended early / read failed, 5
    VHsys_channelWriteOp write;  // 1 done, 2 or 5 failed
    VHsys_channelFlushOp flush;  // 1 done, 2 or 5 failed
    VHsys_channelStatusOp status;  // error kind: 2 after a broken pipe, else 1
    uint32_t runStamp;  // stamp of the run that opened it; 0 once closed
    VHsys_channel* next;
    VHsys_channel* previous;
    int32_t kind;
    uint8_t mode;
    char* name;  // own copy, NUL-terminated
    size_t nameLength;
    int32_t openCount;
    void* descriptor;  // file record, buffered descriptor or block chain
    VHsys_codec* codec;  // compressing channels only
    // A buffered channel open for writing shows its buffer here, so that a
    // piece that fits can be appended without the write operation; the
    // fill is the descriptor's own. Null on every other channel, and once
    // a write has failed.
    char* appendBuffer;
    size_t* appendFill;
    size_t appendSize;
};

// Copies a piece of at most 16 bytes without a call: two words that
// overlap in the middle cover it.
[[gnu::always_inline]] inline void VHsys_CopyShortPiece(char* to, const char* data, size_t length) {
    if (length >= 8) {
        uint64_t head, tail;
        __builtin_memcpy(&head, data, 8);
        __builtin_memcpy(&tail, data + length - 8, 8);
        __builtin_memcpy(to, &head, 8);
        __builtin_memcpy(to + length - 8, &tail, 8);
    } else if (length >= 4) {
        uint32_t head, tail;
        __builtin_memcpy(&head, data, 4);
        __builtin_memcpy(&tail, data + length - 4, 4);
        __builtin_memcpy(to, &head, 4);
        __builtin_memcpy(to + length - 4, &tail, 4);
    } else if (length != 0) {
        to[0] = data[0];
        to[length / 2] = data[length / 2];
        to[length - 1] = data[length - 1];
    }
}

// Appends the piece to the channel's buffer when it fits with room to
// spare, as the write operation would; false when the write operation must
// take it (no buffer shown, or it does not fit). Most pieces are a few
// bytes of a rule's output.
[[gnu::always_inline]] inline bool VHsys_AppendToChannelBuffer(VHsys_channel* channel,
                                                               const char* data, size_t length) {
    size_t* fill = channel->appendFill;
    if (fill == nullptr || length >= channel->appendSize - *fill) return false;
    char* to = channel->appendBuffer + *fill;
    if (length <= 16)
        VHsys_CopyShortPiece(to, data, length);
    else
        __builtin_memcpy(to, data, length);
    *fill += length;
    return true;
}

// The run stamp that every channel record carries. Set by the system start-up,
// cleared at shut-down so that records of an earlier run are refused.
void VHsys_SetRunStamp(uint32_t stamp);
uint32_t VHsys_CurrentRunStamp();
// True when the record is not null and carries the current run stamp.
bool VHsys_ChannelIsCurrent(const VHsys_channel* channel);

// Clears the lists of open file channels and in-memory channels (system
// start-up step 5). Does not close anything.
void VHsys_InitChannels();

// Opens a channel. The name is a NUL-terminated text allocated with
// std::malloc that the channel takes over (freed when the open does not keep
// it). 1 with the channel, 2 not found / refused / directory / claimed
// standard input, 5 error.
int32_t VHsys_OpenChannel(char* name, int32_t kind, int32_t mode, VHsys_channel** out);
// Copies the name and calls VHsys_OpenChannel.
int32_t VHsys_OpenChannelByName(const char* name, int32_t kind, int32_t mode, VHsys_channel** out);

// Flushes every writing file channel of the open list; 1 when all succeeded,
// 0 at the first failure or at a record with a wrong run stamp.
int32_t VHsys_FlushAllChannels();
// Calls the close operation of every channel of the open list; 0 at the first failure.
int32_t VHsys_CloseAllChannels();
// Closes one standard channel record (slot -7, -6 or -5) and clears the slot;
// 1 when done or the slot was empty, 0 when the close failed.
int32_t VHsys_CloseStandardChannel(int32_t slot);
// Closes every in-memory channel left (freeing it whatever its bits); 1 or 0.
int32_t VHsys_CloseInMemoryChannels();
// System shut-down step 4: the standard channels, then the open list, then the
// in-memory channel; stops at the first failure. 1 done, 0 failed.
int32_t VHsys_CloseChannelsAtShutdown();

// Marks the in-memory channel as released to the run time (kind 6); kinds
// -7..-1 and 2..5 need nothing. 1, or 0 for kinds 0, 1, out of range, and
// kind 6 when no in-memory channel exists.
int32_t VHsys_ReleaseInMemoryChannel(const char* name, int32_t kind);
// Sets the claim bit of the standard-input channel; 1 done, 0 when there is no
// standard-input channel record or it is claimed already.
int32_t VHsys_ClaimStandardInput();
// The claim bit (services slot 11); false for a record that fails the run-stamp check.
bool VHsys_ChannelIsClaimed(const VHsys_channel* channel);
