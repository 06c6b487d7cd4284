/*
 * Turns the fields of an ImageBuilder into the bytes of a program image, going through sections 1
 * to 46 in ascending order. Each section begins with a header that carries its number and a count,
 * and its contents follow directly through one writer, whose callback appends to the result
 * vector. Sections the tests vary take their contents and counts from the builder, while the
 * others get fixed minimal contents or just a header. The builder is left unchanged, so it must be
 * complete before build() is called, with shelf names already in the pool.
 */
#include "image_builder.h"

namespace qt_vm_test {

namespace {

// Adapts the writer's plain function pointer and context to a vector. The context is the Sink
// itself, which has to live as long as the writer, and write returns 1 every time because
// appending has no failure to report.
struct Sink {
    std::vector<unsigned char>* out;
    static int write(void* context, const void* bytes, size_t length) {
        auto* sink = static_cast<Sink*>(context);
        const auto* b = static_cast<const unsigned char*>(bytes);
        sink->out->insert(sink->out->end(), b, b + length);
        return 1;
    }
};

}  // namespace

std::vector<unsigned char> ImageBuilder::build() const {
    std::vector<unsigned char> out;
    Sink sink{&out};
    VHimg_writer w{Sink::write, &sink};

    // 1: header, NEWLINE text, platform tag.
    VHimg_PutSectionHeader(w, 1, 3);
    VHimg_programHeader header;
    header.targetSystem = 56;
    header.translationType = translationType;
    VHimg_PutRecord(w, header);
    VHimg_PutCountedString(w, "", 0);
    VHimg_PutCountedString(w, "UNIX", 4);
    // 2: character tables.
    VHimg_PutSectionHeader(w, 2, 4);
    unsigned char lower[256], upper[256];
    uint32_t lowerFlags[256], upperFlags[256];
    for (int c = 0; c < 256; ++c) {
        // Case is folded for ASCII letters: 'A' (65) becomes 97 and 'a' (97) becomes 65. Other
        // bytes, including those from 128 up, map to themselves.
        lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        upper[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        lowerFlags[c] = c >= 'a' && c <= 'z';
        upperFlags[c] = c >= 'A' && c <= 'Z';
    }
    VHimg_PutCountedString(w, lower, 256);
    VHimg_PutWordArray(w, lowerFlags, 256);
    VHimg_PutCountedString(w, upper, 256);
    VHimg_PutWordArray(w, upperFlags, 256);
    // 3: pool.
    VHimg_PutSectionHeader(w, 3, pool.empty() ? 0 : 1);
    // An empty pool has a count of 0 in its header and so must write no contents.
    if (!pool.empty()) {
        VHimg_PutWord(w, 0);
        VHimg_PutCountedString(w, pool.data(), static_cast<uint32_t>(pool.size()));
    }
    VHimg_PutSectionHeader(w, 4, 0);
    VHimg_PutSectionHeader(w, 5, 2);
    VHimg_PutRecord(w, VHimg_lettersPairs{});
    VHimg_PutSectionHeader(w, 6, static_cast<uint32_t>(opaqueTypes.size()));
    for (const VHimg_opaqueTypeRecord& t : opaqueTypes) VHimg_PutRecord(w, t);
    for (uint32_t s = 0; s < 8; ++s) {
        VHimg_PutSectionHeader(w, 7 + s, static_cast<uint32_t>(shelves[s].size()));
        for (const Shelf& shelf : shelves[s]) {
            VHimg_shelfRecord r;
            r.nameLength = static_cast<uint32_t>(shelf.name.size());
            // The search includes the closing NUL, so the name "ab" does not match the start of
            // "abc". The name must have been added with text() beforehand: when it is absent, find
            // gives npos and the offset is written as 0xFFFFFFFF.
            r.nameOffset = static_cast<uint32_t>(pool.find(shelf.name + '\0'));
            r.flags = shelf.flags;
            r.declaredSize = shelf.declaredSize;
            r.initialCount = shelf.initialCount;
            // The last argument tells the writer whether this section holds opaque shelves, so one
            // loop serves sections 7 to 14.
            VHimg_PutShelfRecord(w, r, VHimg_IsOpaqueShelfSection(7 + s));
        }
    }
    VHimg_PutSectionHeader(w, 15, 1);
    VHimg_PutWord(w, 0);
    VHimg_PutSectionHeader(w, 16, 1);
    VHimg_PutWord(w, 0);
    VHimg_PutSectionHeader(w, 17, 1);
    VHimg_PutWordPair(w, 0, 0);
    for (uint32_t id = 18; id <= 25; ++id) VHimg_PutSectionHeader(w, id, 0);
    VHimg_PutSectionHeader(w, 26, VHimg_rulesListCount);
    // Lists without entries are written too, because the header promises VHimg_rulesListCount of
    // them and a list is known by its position.
    for (const auto& list : rulesLists) {
        VHimg_PutWord(w, 0);
        VHimg_PutWord(w, 0);
        VHimg_PutWordArray(w, list.data(), static_cast<uint32_t>(list.size()));
    }
    VHimg_PutSectionHeader(w, 27, static_cast<uint32_t>(definedFunctions.size()));
    // The loop takes a copy, so forcing the argument count to 0 leaves the builder's record alone.
    // The count has to be 0 because no argument records are written here.
    for (VHimg_definedFunctionRecord f : definedFunctions) {
        f.argumentCount = 0;
        VHimg_PutRecord(w, f);
    }
    VHimg_PutSectionHeader(w, 28, static_cast<uint32_t>(externalFunctions.size()));
    for (const ExternalFunction& f : externalFunctions) {
        VHimg_externalFunctionRecord record = f.record;
        // The count comes from the vector and replaces whatever the test put in the record, so it
        // agrees with the argument records that follow.
        record.argumentCount = static_cast<uint32_t>(f.arguments.size());
        VHimg_PutRecord(w, record);
        for (const VHimg_externalArgumentRecord& a : f.arguments) VHimg_PutRecord(w, a);
    }
    VHimg_PutSectionHeader(w, 29, 0);
    VHimg_PutSectionHeader(w, 30, 0);
    VHimg_PutSectionHeader(w, 31, 5);
    VHimg_PutWords(w, stubs, 5);
    VHimg_PutSectionHeader(w, 32, static_cast<uint32_t>(classes.size()));
    for (const auto& c : classes) VHimg_PutWordArray(w, c.data(), static_cast<uint32_t>(c.size()));
    VHimg_PutSectionHeader(w, 33, static_cast<uint32_t>(patternVariables.size()));
    for (auto [length, offset] : patternVariables) VHimg_PutWordPair(w, length, offset);
    VHimg_PutSectionHeader(w, 34, 1);
    VHimg_PutWordPair(w, matchSlots, markStackSize);
    VHimg_PutSectionHeader(w, 35, 0);
    // 36 and 37: code.
    std::vector<uint32_t> lengths, code;
    // Block lengths go to section 36 and the joined words to section 37. With blocks of 1, 1 and 8
    // words the code starts are 0, 1 and 2, the same indexes that addBlock() returned.
    for (const auto& b : blocks) {
        lengths.push_back(static_cast<uint32_t>(b.size()));
        code.insert(code.end(), b.begin(), b.end());
    }
    VHimg_PutSectionHeader(w, 36, 1);
    VHimg_PutWordArray(w, lengths.data(), static_cast<uint32_t>(lengths.size()));
    VHimg_PutSectionHeader(w, 37, 1);
    VHimg_PutWord(w, VHimg_codeVersion);
    VHimg_PutWordArray(w, code.data(), static_cast<uint32_t>(code.size()));
    VHimg_PutSectionHeader(w, 38, static_cast<uint32_t>(locations.size()));
    for (const Location& l : locations) {
        VHimg_PutRecord(w, VHimg_codeLocationRecord{l.fileOffset, l.first, l.last,
                                                    static_cast<uint32_t>(l.pairs.size())});
        for (auto [offset, line] : l.pairs) VHimg_PutWordPair(w, offset, line);
    }
    VHimg_PutSectionHeader(w, 39, 1);
    VHimg_PutWord(w, 0);
    VHimg_PutSectionHeader(w, 40, 256);
    for (int c = 0; c < 256; ++c) VHimg_PutWord(w, 0);
    VHimg_PutSectionHeader(w, 41, findTable.empty() ? 0 : 1);
    // An empty table stands for no FIND table and writes nothing after the header. Otherwise the
    // table must hold 256 lists, one for each byte value, to agree with the word written first.
    if (!findTable.empty()) {
        VHimg_PutWord(w, 256);
        for (const auto& list : findTable)
            VHimg_PutWordArray(w, list.data(), static_cast<uint32_t>(list.size()));
    }
    VHimg_PutSectionHeader(w, 42, 1);
    VHimg_PutWordArray(w, findEndList.data(), static_cast<uint32_t>(findEndList.size()));
    VHimg_PutSectionHeader(w, 43, 0);
    VHimg_PutSectionHeader(w, 44, 0);
    VHimg_PutSectionHeader(w, 45, 1);
    VHimg_PutWord(w, 0);
    VHimg_PutSectionHeader(w, 46, 1);
    VHimg_PutWord(w, 0);
    return out;
}

}  // namespace qt_vm_test
