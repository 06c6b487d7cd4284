// The compressing channel codec. Both directions keep the same dictionary
// rules: after the first unit since the last reset, every unit assigns one
// code (the encoder skips the assignment when the string exists already, but
// still counts it), and a unit never names the code that its own step
// assigns, so the decoder never meets a code it does not know yet.
#include "system/codec.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t noCode = 0xFFFFFFFFu;

// The encoder's dictionary of multi-byte strings: string (prefix code, byte)
// -> code, open addressing. At most 1687 strings are live between resets.
constexpr size_t trieSlots = 4096;

struct TrieSlot {
    uint32_t key;  // prefix code << 8 | byte, noCode when empty
    uint32_t code;
};

}  // namespace

struct VHsys_encoderState {
    TrieSlot slots[trieSlots];
    uint32_t nextCode;
    uint32_t previous;  // code of the previous string, or noCode
    uint32_t match;  // code of the match still open, or noCode
    uint8_t matchFirst;  // first byte of the open match
};

namespace {

struct DecoderEntry {
    uint16_t prefix;  // code of the string without its last byte (0 for single bytes)
    uint16_t length;
    uint8_t first;
    uint8_t last;
};

}  // namespace

struct VHsys_decoderState {
    DecoderEntry entries[VHsys_codecResetCode];
    uint32_t nextCode;
    uint32_t previous;  // code of the previous string, or noCode
    int32_t pendingByte;  // low byte of a unit split between calls, or -1
    uint32_t partialCode;  // string only partly delivered, or noCode
    uint32_t partialDone;  // bytes of it already delivered
};

namespace {

void* codecAllocate(VHsys_codec* codec, size_t size) {
    return codec->allocate ? codec->allocate(size) : std::malloc(size);
}

void codecRelease(VHsys_codec* codec, void* block) {
    if (codec->release)
        codec->release(block);
    else
        std::free(block);
}

int fail(VHsys_codec* codec, int error) {
    if (codec->error == VHsys_codecNoError) codec->error = error;
    return 0;
}

size_t trieHash(uint32_t key) { return (key * 2654435761u) >> 20 & (trieSlots - 1); }

void resetEncoder(VHsys_encoderState* s) {
    for (auto& slot : s->slots) slot.key = noCode;
    s->nextCode = VHsys_codecFirstString;
    s->previous = noCode;
}

uint32_t trieFind(const VHsys_encoderState* s, uint32_t prefix, uint8_t byte) {
    uint32_t key = prefix << 8 | byte;
    for (size_t i = trieHash(key);; i = (i + 1) & (trieSlots - 1)) {
        if (s->slots[i].key == key) return s->slots[i].code;
        if (s->slots[i].key == noCode) return noCode;
    }
}

void trieAdd(VHsys_encoderState* s, uint32_t prefix, uint8_t byte, uint32_t code) {
    uint32_t key = prefix << 8 | byte;
    size_t i = trieHash(key);
    while (s->slots[i].key != noCode) i = (i + 1) & (trieSlots - 1);
    s->slots[i] = {key, code};
}

void putUnit(uint8_t* out, uint32_t unit) {
    out[0] = static_cast<uint8_t>(unit & 0xFF);
    out[1] = static_cast<uint8_t>(unit >> 8);
}

// Steps 3 and 4 of an encoding step: the previous string followed by the
// first byte of the match gets the next code (when new), and the match is written.
void emitMatch(VHsys_encoderState* s, uint8_t* out) {
    if (s->previous != noCode) {
        if (trieFind(s, s->previous, s->matchFirst) == noCode)
            trieAdd(s, s->previous, s->matchFirst, s->nextCode);
        s->nextCode++;
    }
    putUnit(out, s->match);
    s->previous = s->match;
    s->match = noCode;
}

void resetDecoder(VHsys_decoderState* s) {
    s->nextCode = VHsys_codecFirstString;
    s->previous = noCode;
}

// Copies bytes [from, from + n) of the string of code into out.
void copyString(const VHsys_decoderState* s, uint32_t code, uint32_t from, uint32_t n,
                uint8_t* out) {
    uint32_t end = from + n;
    const DecoderEntry* e = &s->entries[code];
    while (e->length > end) e = &s->entries[e->prefix];
    while (e->length > from) {
        out[e->length - 1 - from] = e->last;
        if (e->length == 1) break;
        e = &s->entries[e->prefix];
    }
}

}  // namespace

int VHsys_StartEncoder(VHsys_codec* codec, int limit) {
    if (codec == nullptr || limit != VHsys_codecLimit)
        return codec ? fail(codec, VHsys_codecFormatError) : 0;
    codec->error = VHsys_codecNoError;
    auto* s = static_cast<VHsys_encoderState*>(codecAllocate(codec, sizeof(VHsys_encoderState)));
    if (s == nullptr) return fail(codec, VHsys_codecNoMemory);
    resetEncoder(s);
    s->match = noCode;
    s->matchFirst = 0;
    codec->encoder = s;
    return 1;
}

int VHsys_Encode(VHsys_codec* codec, const uint8_t* input, size_t inputLength, size_t* consumed,
                 uint8_t* output, size_t outputRoom, size_t* produced) {
    *consumed = 0;
    *produced = 0;
    if (codec->error != VHsys_codecNoError) return 0;
    VHsys_encoderState* s = codec->encoder;
    if (s == nullptr || (inputLength > 0 && input == nullptr))
        return fail(codec, VHsys_codecFormatError);
    size_t in = 0;
    size_t out = 0;
    for (;;) {
        if (s->match == noCode) {
            if (in == inputLength || outputRoom - out < 2) break;
            if (s->nextCode == VHsys_codecFullCode) {
                putUnit(output + out, VHsys_codecResetCode);
                out += 2;
                resetEncoder(s);
                continue;
            }
            s->matchFirst = input[in];
            s->match = VHsys_codecFirstCode + input[in];
            in++;
        }
        bool complete = false;
        while (in < inputLength) {
            uint32_t longer = trieFind(s, s->match, input[in]);
            if (longer == noCode) {
                complete = true;
                break;
            }
            s->match = longer;
            in++;
        }
        // The input ended while the match could still grow: it stays open
        // for the next call (or the finish). Without room it stays open too;
        // the dictionary does not change until it is written.
        if (!complete || outputRoom - out < 2) break;
        emitMatch(s, output + out);
        out += 2;
    }
    *consumed = in;
    *produced = out;
    return 1;
}

int VHsys_FinishEncoder(VHsys_codec* codec, uint8_t* output, size_t* produced, size_t outputRoom) {
    *produced = 0;
    VHsys_encoderState* s = codec->encoder;
    int result = codec->error == VHsys_codecNoError ? 1 : 0;
    if (result && s == nullptr) result = fail(codec, VHsys_codecFormatError);
    if (result && s->match != noCode) {
        if (outputRoom < 2) {
            result = fail(codec, VHsys_codecFormatError);
        } else {
            emitMatch(s, output);
            *produced = 2;
        }
    }
    VHsys_ReleaseEncoder(codec);
    return result;
}

void VHsys_ReleaseEncoder(VHsys_codec* codec) {
    if (codec != nullptr && codec->encoder != nullptr) {
        codecRelease(codec, codec->encoder);
        codec->encoder = nullptr;
    }
}

int VHsys_StartDecoder(VHsys_codec* codec, int limit) {
    if (codec == nullptr || limit != VHsys_codecLimit)
        return codec ? fail(codec, VHsys_codecFormatError) : 0;
    codec->error = VHsys_codecNoError;
    auto* s = static_cast<VHsys_decoderState*>(codecAllocate(codec, sizeof(VHsys_decoderState)));
    if (s == nullptr) return fail(codec, VHsys_codecNoMemory);
    std::memset(s->entries, 0, sizeof s->entries);
    for (uint32_t b = 0; b < 256; ++b) {
        DecoderEntry& e = s->entries[VHsys_codecFirstCode + b];
        e.prefix = 0;
        e.length = 1;
        e.first = e.last = static_cast<uint8_t>(b);
    }
    resetDecoder(s);
    s->pendingByte = -1;
    s->partialCode = noCode;
    s->partialDone = 0;
    codec->decoder = s;
    return 1;
}

int VHsys_Decode(VHsys_codec* codec, const uint8_t* input, size_t inputLength, size_t* consumed,
                 uint8_t* output, size_t outputRoom, size_t* produced) {
    *consumed = 0;
    *produced = 0;
    if (codec->error != VHsys_codecNoError) return 0;
    VHsys_decoderState* s = codec->decoder;
    if (s == nullptr || (inputLength > 0 && input == nullptr))
        return fail(codec, VHsys_codecFormatError);
    size_t in = 0;
    size_t out = 0;
    for (;;) {
        if (s->partialCode != noCode) {
            uint32_t length = s->entries[s->partialCode].length;
            size_t n = length - s->partialDone;
            if (n > outputRoom - out) n = outputRoom - out;
            copyString(s, s->partialCode, s->partialDone, static_cast<uint32_t>(n), output + out);
            out += n;
            s->partialDone += static_cast<uint32_t>(n);
            if (s->partialDone < length) break;
            s->partialCode = noCode;
        }
        if (in == inputLength || out == outputRoom) break;
        uint32_t unit;
        if (s->pendingByte >= 0) {
            unit = static_cast<uint32_t>(s->pendingByte) | static_cast<uint32_t>(input[in]) << 8;
            in++;
            s->pendingByte = -1;
        } else if (inputLength - in == 1) {
            s->pendingByte = input[in];
            in++;
            break;
        } else {
            unit = input[in] | static_cast<uint32_t>(input[in + 1]) << 8;
            in += 2;
        }
        if (unit == VHsys_codecResetCode) {
            resetDecoder(s);
            continue;
        }
        if (unit < VHsys_codecFirstCode || unit >= s->nextCode) {
            *consumed = in;
            *produced = out;
            return fail(codec, VHsys_codecBadCode);
        }
        if (s->previous != noCode) {
            // The dictionary never outgrows the reset code: the encoder resets
            // when its next code reaches 2047.
            if (s->nextCode >= VHsys_codecFullCode) {
                *consumed = in;
                *produced = out;
                return fail(codec, VHsys_codecBadCode);
            }
            const DecoderEntry& p = s->entries[s->previous];
            if (p.length == 0xFFFF) {
                *consumed = in;
                *produced = out;
                return fail(codec, VHsys_codecFormatError);
            }
            DecoderEntry& e = s->entries[s->nextCode];
            e.prefix = static_cast<uint16_t>(s->previous);
            e.length = static_cast<uint16_t>(p.length + 1);
            e.first = p.first;
            e.last = s->entries[unit].first;
            s->nextCode++;
        }
        s->previous = unit;
        s->partialCode = unit;
        s->partialDone = 0;
    }
    *consumed = in;
    *produced = out;
    return 1;
}

bool VHsys_DecoderDrained(const VHsys_codec* codec) {
    return codec->decoder == nullptr || codec->decoder->partialCode == noCode;
}

void VHsys_ReleaseDecoder(VHsys_codec* codec) {
    if (codec != nullptr && codec->decoder != nullptr) {
        codecRelease(codec, codec->decoder);
        codec->decoder = nullptr;
    }
}
