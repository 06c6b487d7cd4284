// The framing of the compiled program image (see include/image.h), shared by
// the image writer of the compiler and the loader of the virtual machine.
#include "image.h"

namespace {

// With four bytes to a word this makes a 1024-byte stack buffer; 600 words pass as runs of 256,
// 256 and 88.
constexpr size_t runWords = 256;  // words encoded or decoded per call of the channel

}  // namespace

void VHimg_PutBytes(const VHimg_writer& w, const void* bytes, size_t length) {
    // A zero length never reaches the callback, so bytes may be null then.
    if (length != 0) w.write(w.context, bytes, length);
}

void VHimg_PutWord(const VHimg_writer& w, uint32_t value) {
    unsigned char b[4];
    VHimg_EncodeWord(value, b);
    w.write(w.context, b, 4);
}

// Encodes into a local buffer one run at a time, so the caller's words stay unchanged; n of 0
// writes nothing.
void VHimg_PutWords(const VHimg_writer& w, const uint32_t* words, size_t n) {
    unsigned char buffer[runWords * 4];
    while (n != 0) {
        size_t run = n < runWords ? n : runWords;
        for (size_t i = 0; i < run; ++i) VHimg_EncodeWord(words[i], buffer + 4 * i);
        w.write(w.context, buffer, run * 4);
        words += run;
        n -= run;
    }
}

void VHimg_PutSectionHeader(const VHimg_writer& w, uint32_t id, uint32_t count) {
    VHimg_PutRecord(w, VHimg_sectionHeader{id, count});
}

void VHimg_PutWordPair(const VHimg_writer& w, uint32_t first, uint32_t second) {
    const uint32_t words[2] = {first, second};
    VHimg_PutWords(w, words, 2);
}

// The count goes first because VHimg_GetWordArray checks it against its capacity before it reads
// any element.
void VHimg_PutWordArray(const VHimg_writer& w, const uint32_t* words, uint32_t n) {
    VHimg_PutWord(w, n);
    VHimg_PutWords(w, words, n);
}

// Does not write n itself: the caller must have stored the length already, as
// VHimg_PutCountedString does. The zeros array limits the padding to four bytes.
void VHimg_PutCountedBytes(const VHimg_writer& w, const void* bytes, uint32_t n) {
    static const unsigned char zeros[4] = {0, 0, 0, 0};
    VHimg_PutBytes(w, bytes, n);
    VHimg_PutBytes(w, zeros, VHimg_PaddingOf(n));
}

void VHimg_PutCountedString(const VHimg_writer& w, const void* bytes, uint32_t n) {
    VHimg_PutWord(w, n);
    VHimg_PutCountedBytes(w, bytes, n);
}

// The reader must pass the same opaque flag, since it alone decides how many words the record
// takes; a mismatch would shift everything read afterwards.
void VHimg_PutShelfRecord(const VHimg_writer& w, const VHimg_shelfRecord& s, bool opaque) {
    uint32_t words[VHimg_shelfRecord::wordCount];
    s.toWords(words);
    VHimg_PutWords(w, words,
                   opaque ? VHimg_shelfRecord::wordCount : VHimg_shelfRecord::plainWordCount);
}

bool VHimg_GetBytes(const VHimg_reader& r, void* bytes, size_t length) {
    // Any callback result other than 1 counts as failure.
    return length == 0 || r.read(r.context, bytes, length) == 1;
}

bool VHimg_GetWord(const VHimg_reader& r, uint32_t& value) {
    unsigned char b[4];
    if (!VHimg_GetBytes(r, b, 4)) return false;
    value = VHimg_DecodeWord(b);
    return true;
}

// After a failure the earlier runs stay decoded in words: if the second read of 600 words fails,
// the first 256 are already filled in.
bool VHimg_GetWords(const VHimg_reader& r, uint32_t* words, size_t n) {
    unsigned char buffer[runWords * 4];
    while (n != 0) {
        size_t run = n < runWords ? n : runWords;
        if (!VHimg_GetBytes(r, buffer, run * 4)) return false;
        for (size_t i = 0; i < run; ++i) words[i] = VHimg_DecodeWord(buffer + 4 * i);
        words += run;
        n -= run;
    }
    return true;
}

// Skips by reading into a scratch buffer, so it needs nothing from the reader but its read
// callback.
bool VHimg_SkipBytes(const VHimg_reader& r, size_t n) {
    unsigned char buffer[256];
    while (n != 0) {
        size_t run = n < sizeof buffer ? n : sizeof buffer;
        if (!VHimg_GetBytes(r, buffer, run)) return false;
        n -= run;
    }
    return true;
}

bool VHimg_GetSectionHeader(const VHimg_reader& r, uint32_t expectedId, uint32_t& count) {
    VHimg_sectionHeader h;
    // On a wrong id the header has already been consumed, and count keeps its old value.
    if (!VHimg_GetRecord(r, h) || h.id != expectedId) return false;
    count = h.count;
    return true;
}

bool VHimg_GetWordArray(const VHimg_reader& r, uint32_t* words, uint32_t capacity, uint32_t& n) {
    // The capacity test must come before the elements are read, or words could be overrun. n holds
    // the stored count even when it is too large.
    if (!VHimg_GetWord(r, n) || n > capacity) return false;
    return VHimg_GetWords(r, words, n);
}

bool VHimg_GetCountedLength(const VHimg_reader& r, uint32_t capacity, uint32_t& n) {
    return VHimg_GetWord(r, n) && n <= capacity;
}

bool VHimg_GetCountedBytes(const VHimg_reader& r, void* bytes, uint32_t n) {
    return VHimg_GetBytes(r, bytes, n) && VHimg_SkipBytes(r, VHimg_PaddingOf(n));
}

bool VHimg_GetCountedString(const VHimg_reader& r, void* bytes, uint32_t capacity, uint32_t& n) {
    return VHimg_GetCountedLength(r, capacity, n) && VHimg_GetCountedBytes(r, bytes, n);
}

bool VHimg_GetShelfRecord(const VHimg_reader& r, VHimg_shelfRecord& s, bool opaque) {
    // The opaque type word stays 0 where the section has none.
    uint32_t words[VHimg_shelfRecord::wordCount] = {};
    if (!VHimg_GetWords(r, words,
                        opaque ? VHimg_shelfRecord::wordCount : VHimg_shelfRecord::plainWordCount))
        return false;
    // Reached only after a complete read, so a failure leaves s untouched.
    s.fromWords(words);
    return true;
}
