// Short byte strings (names, attribute values, small pieces of text) compared
// and copied without a library call: up to sixteen bytes are read as at most
// two words, which overlap when the string is shorter than both. Longer ones
// go to memcmp and memcpy. The XML instance parser and the markup run time
// both use them on their hot paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <class Word>
inline Word VHsys_WordAt(const void* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline bool VHsys_SameBytes(const unsigned char* a, const unsigned char* b, size_t n) {
    if (n >= 8) {
        if (n > 16) return std::memcmp(a, b, n) == 0;
        return ((VHsys_WordAt<uint64_t>(a) ^ VHsys_WordAt<uint64_t>(b)) |
                (VHsys_WordAt<uint64_t>(a + n - 8) ^ VHsys_WordAt<uint64_t>(b + n - 8))) == 0;
    }
    if (n >= 4)
        return ((VHsys_WordAt<uint32_t>(a) ^ VHsys_WordAt<uint32_t>(b)) |
                (VHsys_WordAt<uint32_t>(a + n - 4) ^ VHsys_WordAt<uint32_t>(b + n - 4))) == 0;
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

template <class Word>
inline void VHsys_CopyTwoWords(unsigned char* to, const unsigned char* from, size_t n) {
    Word first = VHsys_WordAt<Word>(from), last = VHsys_WordAt<Word>(from + n - sizeof(Word));
    std::memcpy(to, &first, sizeof first);
    std::memcpy(to + n - sizeof(Word), &last, sizeof last);
}

inline void VHsys_CopyBytes(unsigned char* to, const unsigned char* from, size_t n) {
    if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        VHsys_CopyTwoWords<uint64_t>(to, from, n);
    } else if (n >= 4) {
        VHsys_CopyTwoWords<uint32_t>(to, from, n);
    } else if (n != 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}
