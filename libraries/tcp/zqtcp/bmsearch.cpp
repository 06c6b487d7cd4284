// Boyer-Moore search for the end mark of an end-delimited connection. The
// mark is at most 64 bytes and its tables are made once per source, so the
// good-suffix table is found by trying every shift rather than by the
// faster constructions.
#include <algorithm>

#include "libraries/tcp/zqtcp/zqtcp.h"

void BM_Init_d1(const char* pattern, int length, int32_t* table) {
    std::fill(table, table + IOPROTOCOL_ALPHABET_SIZE, length);
    for (int i = 0; i < length; ++i) {
        table[static_cast<unsigned char>(pattern[i])] = length - 1 - i;
    }
}

// Entry j - 1 (j the 1-based mismatch position) is length + 1 - k for the
// rightmost k at which the pattern's bytes after j occur again, positions
// before the pattern's start matching anything, and not preceded by the
// byte that mismatched.
void BM_Init_d2(const char* pattern, int length, int32_t* table) {
    for (int j = 1; j <= length; ++j) {
        int k = j;
        for (;; --k) {
            bool matches = true;
            for (int t = 0; t < length - j && matches; ++t) {
                const int at = k + t;  // 1-based position in the pattern
                if (at >= 1 && pattern[at - 1] != pattern[j + t]) matches = false;
            }
            if (matches && (k <= 1 || pattern[k - 2] != pattern[j - 1])) break;
        }
        table[j - 1] = length + 1 - k;
    }
}

int BM_Search(const char* text, int textLength, const char* pattern, int length,
              const int32_t* badCharacter, const int32_t* goodSuffix) {
    if (length < 1 || length > textLength) return -1;
    int i = length;  // 1-based end of the window
    while (i <= textLength) {
        int j = length;
        int k = i;
        while (j > 0 && text[k - 1] == pattern[j - 1]) {
            --j;
            --k;
        }
        if (j == 0) return k;
        i = k + std::max(goodSuffix[j - 1], badCharacter[static_cast<unsigned char>(text[k - 1])]);
    }
    return -1;
}
