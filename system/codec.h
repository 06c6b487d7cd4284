// Compressing channel codec: a dictionary coder of the LZW family with 16-bit
// code units (least significant byte first) and an explicit reset code, used
// by the compressing channel (kind 5) for saved programs. The format is fixed:
// files written by one implementation are read by another.
//
// Codes: 104 + b for the single byte b (104..359), 360..2046 for strings of
// two or more bytes in order of assignment, 2048 reset. Nothing else occurs.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int VHsys_codecLimit = 99;  // the limit the channel always passes
inline constexpr uint32_t VHsys_codecFirstCode = 104;  // limit + 5
inline constexpr uint32_t VHsys_codecFirstString = 360;
inline constexpr uint32_t VHsys_codecFullCode = 2047;  // next code at which the encoder resets
inline constexpr uint32_t VHsys_codecResetCode = 2048;
inline constexpr size_t VHsys_codecUnitBuffer = 2048;  // channel framing buffer, bytes

// Codec error codes; the first error sticks.
enum : int {
    VHsys_codecNoError = 0,
    VHsys_codecNoMemory = 1,
    VHsys_codecFreeFailed = 2,
    VHsys_codecBadCode = 3,
    VHsys_codecFormatError = 4,
};

struct VHsys_encoderState;
struct VHsys_decoderState;

struct VHsys_codec {
    void* (*allocate)(size_t size);  // the plain allocator; std::malloc when null
    void (*release)(void* block);  // std::free when null
    int error;
    VHsys_encoderState* encoder;
    VHsys_decoderState* decoder;
};

// Make the state with the dictionary in its initial state; 1, or 0 on failure.
int VHsys_StartEncoder(VHsys_codec* codec, int limit);
int VHsys_StartDecoder(VHsys_codec* codec, int limit);

// Encodes as much input as fits in the output room (2 bytes per unit). A
// match still open at the end of the input stays pending for the next call.
// 1, or 0 on an error (codec->error says which).
int VHsys_Encode(VHsys_codec* codec, const uint8_t* input, size_t inputLength, size_t* consumed,
                 uint8_t* output, size_t outputRoom, size_t* produced);
// Writes the code of a match still open (error 4 when the room is below 2),
// then frees the encoder state. 1, or 0 on an error.
int VHsys_FinishEncoder(VHsys_codec* codec, uint8_t* output, size_t* produced, size_t outputRoom);
// Frees the encoder state without writing anything (for a channel that fails).
void VHsys_ReleaseEncoder(VHsys_codec* codec);

// Decodes units into the output; a unit split between calls and a string only
// partly delivered are kept for the next call. 1, or 0 on an error.
int VHsys_Decode(VHsys_codec* codec, const uint8_t* input, size_t inputLength, size_t* consumed,
                 uint8_t* output, size_t outputRoom, size_t* produced);
// True when the decoder holds no undelivered output (a split unit may still be pending).
bool VHsys_DecoderDrained(const VHsys_codec* codec);
void VHsys_ReleaseDecoder(VHsys_codec* codec);
