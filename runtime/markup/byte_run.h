// A text gathered piece by piece during a parse and cut back when its
// pieces go: most pieces are short and are copied in place, without a call,
// and the bytes keep their room when the text is cut back or cleared.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "short_bytes.h"

class VHmkp_byteRun {
  public:
    const char* data() const { return bytes.data(); }
    size_t size() const { return used; }
    void append(const char* piece, size_t length) {
        if (bytes.size() - used < length) grow(length);
        VHsys_CopyBytes(reinterpret_cast<unsigned char*>(bytes.data() + used),
                        reinterpret_cast<const unsigned char*>(piece), length);
        used += length;
    }
    void cutTo(size_t length) {
        if (length < used) used = length;
    }
    void clear() { used = 0; }

  private:
    // Room for a piece of the length after the text.
    [[gnu::noinline]] void grow(size_t length) {
        bytes.resize(std::max(2 * bytes.size(), used + length));
    }
    std::vector<char> bytes;  // the text is the first `used` of them
    size_t used = 0;
};
