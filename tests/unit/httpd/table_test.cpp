// Growable arrays and string tables of the HTTP server.
#include "libraries/tcp/httpd/table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Copies each pair into std::string, so the result stays valid when the table is later changed or
// cleared. Keys and values must not be null, because a std::string is built from each.
Entries entries_of(const Table* t) {
    Entries out;
    const TableEntry* e = reinterpret_cast<const TableEntry*>(t->elements);
    for (int32_t i = 0; i < t->count; ++i) out.emplace_back(e[i].key, e[i].value);
    return out;
}

// The 1 lets Table_Do go on to further entries; out must point to an Entries.
int collect(void* out, const char* key, const char* value) {
    static_cast<Entries*>(out)->emplace_back(key, value);
    return 1;
}

// Takes the first entry of each key only.
int collect_first(void* out, const char* key, const char* value) {
    collect(out, key, value);
    // A 0 ends the visits for the current key only: Table_Do still goes on to the next key it was
    // given.
    return 0;
}

// The pointer can go stale once a push moves the storage, so fetch it anew after growing the
// array.
int* int_at(VarArray* a, int i) { return reinterpret_cast<int*>(a->elements) + i; }

// A capacity below the number of values is fine, since the pushes grow the array: five values from
// capacity 1 go through 1, 2, 4 and 8. The caller frees the result.
VarArray* numbers(std::initializer_list<int> values, int capacity) {
    VarArray* a = VarArray_new(capacity, sizeof(int));
    for (int v : values) *static_cast<int*>(VarArray_push(a)) = v;
    return a;
}

// Two int pointers in the braces select vector's range constructor, as they can't convert to int
// elements.
std::vector<int> values_of(VarArray* a) { return {int_at(a, 0), int_at(a, 0) + a->count}; }

TEST(VarArray, PushDoublesTheCapacity) {
    VarArray* a = VarArray_new(0, sizeof(int));
    ASSERT_NE(a, nullptr);
    // A requested capacity of 0 becomes 1, because doubling 0 would never make room.
    EXPECT_EQ(a->capacity, 1);
    std::vector<int> capacities;
    for (int i = 0; i < 9; ++i) {
        *static_cast<int*>(VarArray_push(a)) = i * i;
        capacities.push_back(a->capacity);
    }
    // Growth happens only when a push finds the array full: the second, third, fifth and ninth
    // pushes double it to 2, 4, 8 and 16.
    EXPECT_EQ(capacities, (std::vector<int>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
    EXPECT_EQ(values_of(a), (std::vector<int>{0, 1, 4, 9, 16, 25, 36, 49, 64}));
    VarArray_free(a);
    VarArray_free(nullptr);
}

TEST(VarArray, CatCopyAndAppend) {
    VarArray* a = numbers({1, 2, 3}, 3);
    VarArray* b = numbers({4, 5, 6, 7, 8}, 1);
    ASSERT_EQ(VarArray_cat(a, b), 1);
    EXPECT_EQ(values_of(a), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Eight elements must fit into a full array of three, so the capacity doubles until they do:
    // 3, 6, 12.
    EXPECT_EQ(a->capacity, 12);
    VarArray* c = VarArray_copy(b);
    // The copy keeps b's spare room too: capacity 8 for five elements.
    EXPECT_EQ(c->capacity, b->capacity);
    EXPECT_EQ(values_of(c), values_of(b));
    // Unlike the cat above, this builds a new array (5 + 8 = 13 elements) and leaves b as it was.
    VarArray* d = VarArray_append(b, a);
    EXPECT_EQ(d->count, 13);
    EXPECT_EQ(values_of(b), (std::vector<int>{4, 5, 6, 7, 8}));
    for (VarArray* x : {a, b, c, d}) VarArray_free(x);
}

TEST(VarArray, CopyOnWriteNeverTouchesTheSharedStorage) {
    VarArray* a = numbers({1, 2, 3}, 8);
    VarArray* c = VarArray_copy_on_write(a);
    // Claiming just 3 of the 8 slots makes the new array look full, so its next push must move to
    // storage of its own instead of writing into a's fourth slot.
    EXPECT_EQ(c->capacity, 3);
    EXPECT_EQ(c->elements, a->elements);
    *static_cast<int*>(VarArray_push(c)) = 99;
    EXPECT_NE(c->elements, a->elements);
    EXPECT_EQ(values_of(c), (std::vector<int>{1, 2, 3, 99}));
    EXPECT_EQ(values_of(a), (std::vector<int>{1, 2, 3}));
    VarArray* shared = VarArray_copy_on_write(a);
    VarArray_free(shared);  // leaves a's storage alone
    EXPECT_EQ(values_of(a), (std::vector<int>{1, 2, 3}));
    VarArray_free(c);
    VarArray_free(a);
}

struct Tables : testing::Test {
    Table* t = Table_New(1);
    ~Tables() override { Table_Free(t); }
};

TEST_F(Tables, SetReplacesTheFirstAndRemovesLaterDuplicates) {
    Table_Add(t, "A", "1");
    Table_Add(t, "b", "2");
    Table_Add(t, "a", "3");
    // Keys match without regard to case. The first match keeps its place and its spelling "A" and
    // takes the new value, while the later "a" is dropped.
    ASSERT_EQ(Table_Set(t, "a", "9"), 1);
    EXPECT_EQ(entries_of(t), (Entries{{"A", "9"}, {"b", "2"}}));
    Table_Set(t, "new", "x");
    EXPECT_EQ(entries_of(t).back(), (std::pair<std::string, std::string>{"new", "x"}));
}

TEST_F(Tables, GetUnsetMergeAdd) {
    Table_Add(t, "x", "1");
    Table_Add(t, "k", "2");
    Table_Add(t, "X", "3");
    EXPECT_STREQ(Table_Get(t, "X"), "1");
    EXPECT_EQ(Table_Get(t, "missing"), nullptr);
    EXPECT_EQ(Table_Get(t, nullptr), nullptr);
    // Removes both "x" and "X", not just the first match.
    Table_Unset(t, "X");
    EXPECT_EQ(entries_of(t), (Entries{{"k", "2"}}));
    // An existing value is extended after a comma and a space; a missing key, as on the next line,
    // is simply added.
    EXPECT_STREQ(Table_Merge(t, "K", "3"), "2, 3");
    EXPECT_STREQ(Table_Merge(t, "m", "4"), "4");
    EXPECT_STREQ(Table_Add(t, "m", "5"), "5");
    EXPECT_EQ(entries_of(t), (Entries{{"k", "2, 3"}, {"m", "4"}, {"m", "5"}}));
    Table_Clear(t);
    EXPECT_EQ(t->count, 0);
    EXPECT_EQ(Table_Elements(t), t);
}

TEST_F(Tables, DoVisitsByKeyInTheOrderOfTheKeys) {
    Table_Add(t, "a", "1");
    Table_Add(t, "b", "2");
    Table_Add(t, "A", "3");
    Table_Add(t, "c", "4");
    Table_Add(t, "B", "5");
    Entries all, keyed, first;
    Table_Do(collect, &all, t, nullptr);
    EXPECT_EQ(all, entries_of(t));
    // The null pointer ends the variable argument list and must be there. Keys set the outer order
    // and table order the inner one; "c" is not asked for and so not visited.
    Table_Do(collect, &keyed, t, "b", "a", nullptr);
    EXPECT_EQ(keyed, (Entries{{"b", "2"}, {"B", "5"}, {"a", "1"}, {"A", "3"}}));
    Table_Do(collect_first, &first, t, "a", "b", nullptr);
    EXPECT_EQ(first, (Entries{{"a", "1"}, {"b", "2"}}));
}

TEST_F(Tables, CopyAndOverlayBorrowTheTexts) {
    Table_Add(t, "a", "1");
    Table* u = Table_New(2);
    Table_Add(u, "b", "2");
    Table* copy = Table_Copy(t);
    Table* both = Table_Overlay(t, u);
    EXPECT_EQ(entries_of(both), (Entries{{"a", "1"}, {"b", "2"}}));
    // Comparing char pointers with EXPECT_EQ tests the address, which shows that the copy shares
    // t's text.
    EXPECT_EQ(Table_Get(copy, "a"), Table_Get(t, "a"));
    // Both arrays only borrow their texts from t and u, so just the arrays are released here.
    VarArray_free(copy);
    VarArray_free(both);
    Table_Free(u);
}

TEST_F(Tables, DumpAndIterate) {
    Table_Add(t, "Key", "Value");
    Table_Add(t, "k2", "v2");
    char* text = nullptr;
    size_t size = 0;
    // The buffer and its size are dependable only after a flush or close, so the stream is closed
    // before text is read. The caller then frees the buffer.
    FILE* out = open_memstream(&text, &size);
    Table_Dump(t, out);
    TblEntryPrint(out, nullptr, "v");
    std::fclose(out);
    EXPECT_STREQ(text, "<Key>=<Value>\n<k2>=<v2>\n<NULL>=<v>\n");
    std::free(text);
    TableIterator* i = TableIterator_New(t);
    EXPECT_STREQ(TableIterator_Next(i)->key, "Key");
    EXPECT_STREQ(TableIterator_Next(i)->value, "v2");
    TableIterator_Free(i);
    EXPECT_EQ(TableIterator_New(nullptr), nullptr);
    EXPECT_EQ(TableIterator_Next(nullptr), nullptr);
}

}  // namespace
