/*
 * Keeps elements of a fixed size in one growing block and builds ordered key/value lists on it.
 * Tables find keys by a linear scan, and adding an entry copies both texts before asking the array
 * for room, so a failed allocation leaves the table's entries as they were. Growth can move the
 * block, which makes element addresses obtained earlier stale. Copying or overlaying tables
 * duplicates only the entries' pointers, so the texts keep belonging to the sources.
 */
#include "libraries/tcp/httpd/table.h"

#include "libraries/tcp/httpd/sstring.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

char* element(const VarArray* a, int32_t i) {
    return a->elements + size_t(i) * size_t(a->elementSize);
}

// Gives the array storage of its own for at least capacity elements.
bool reserve(VarArray* a, int32_t capacity) {
    // Borrowed storage never passes this test, however large, so an array that shares its elements
    // gets a block of its own before one is added.
    if (capacity <= a->capacity && a->ownsElements) return true;
    size_t bytes = size_t(capacity) * size_t(a->elementSize);
    char* storage;
    if (a->ownsElements) {
        storage = static_cast<char*>(std::realloc(a->elements, bytes));
    } else {
        storage = static_cast<char*>(std::malloc(bytes));
        if (storage && a->count > 0)
            std::memcpy(storage, a->elements, size_t(a->count) * size_t(a->elementSize));
    }
    // On failure the array still has its old block, since realloc does not free it then.
    if (!storage) return false;
    a->elements = storage;
    a->capacity = capacity;
    a->ownsElements = 1;
    return true;
}

// The capacity after doubling until need elements fit.
bool grow_to(VarArray* a, int32_t need) {
    // A shared copy of an empty array has capacity 0, and doubling 0 would never end, so the start
    // is at least 1. From 4, a need of 9 goes over 8 to 16.
    int32_t capacity = a->capacity > 0 ? a->capacity : 1;
    while (capacity < need) {
        if (capacity > INT32_MAX / 2) return false;
        capacity *= 2;
    }
    return reserve(a, capacity);
}

TableEntry* entries(const Table* t) { return reinterpret_cast<TableEntry*>(t->elements); }

int find(const Table* t, const char* key, int32_t from) {
    if (!key) return -1;
    for (int32_t i = from; i < t->count; ++i)
        if (entries(t)[i].key && ZQUTL_strcasecmp(entries(t)[i].key, key) == 0) return i;
    return -1;
}

void remove_entry(Table* t, int32_t i, bool freeTexts) {
    TableEntry* e = entries(t);
    if (freeTexts) {
        std::free(e[i].key);
        std::free(e[i].value);
    }
    // Later entries move down by one, so index i then holds the next entry; the ranges overlap,
    // hence memmove.
    std::memmove(e + i, e + i + 1, size_t(t->count - i - 1) * sizeof(TableEntry));
    --t->count;
}

// A null key or value fails just as exhausted memory does, because ZQUTL_strdup gives null for it;
// whichever copy was made is freed again.
const char* add_entry(Table* t, const char* key, const char* value) {
    char* k = ZQUTL_strdup(key);
    char* v = ZQUTL_strdup(value);
    TableEntry* e = k && v ? static_cast<TableEntry*>(VarArray_push(t)) : nullptr;
    if (!e) {
        std::free(k);
        std::free(v);
        return nullptr;
    }
    e->key = k;
    e->value = v;
    return v;
}

}  // namespace

VarArray* VarArray_new(int32_t capacity, int32_t size) {
    // Not calloc, which passes by the thread's cache of small blocks: a
    // request makes and frees its tables.
    VarArray* a = static_cast<VarArray*>(std::malloc(sizeof(VarArray)));
    if (!a) return nullptr;
    *a = VarArray{};
    a->elementSize = size;
    a->ownsElements = 1;
    if (!reserve(a, capacity > 0 ? capacity : 1)) {
        std::free(a);
        return nullptr;
    }
    return a;
}

void VarArray_free(VarArray* a) {
    if (!a) return;
    if (a->ownsElements) std::free(a->elements);
    std::free(a);
}

void* VarArray_push(VarArray* a) {
    if ((a->count >= a->capacity || !a->ownsElements) && !grow_to(a, a->count + 1)) return nullptr;
    return element(a, a->count++);
}

int VarArray_cat(VarArray* first, const VarArray* second) {
    if (second->count == 0) return 1;
    if (!grow_to(first, first->count + second->count)) return 0;
    // The place comes from first's element size and the length from second's, so both arrays must
    // hold elements of the same size.
    std::memcpy(element(first, first->count), second->elements,
                size_t(second->count) * size_t(second->elementSize));
    first->count += second->count;
    return 1;
}

VarArray* VarArray_copy(const VarArray* a) {
    VarArray* copy = VarArray_new(a->capacity, a->elementSize);
    if (!copy) return nullptr;
    if (a->count > 0)
        std::memcpy(copy->elements, a->elements, size_t(a->count) * size_t(a->elementSize));
    copy->count = a->count;
    return copy;
}

VarArray* VarArray_copy_on_write(const VarArray* a) {
    VarArray* copy = static_cast<VarArray*>(std::calloc(1, sizeof(VarArray)));
    if (!copy) return nullptr;
    *copy = *a;
    // Capacity equal to count makes the next push find the array full: with 3 of 8 elements used
    // the copy gets capacity 3, and a push grows it to 6 in its own block. Until then the source
    // must neither move nor free its elements.
    copy->capacity = a->count;
    copy->ownsElements = 0;
    return copy;
}

VarArray* VarArray_append(const VarArray* first, const VarArray* second) {
    VarArray* result = VarArray_copy(first);
    if (result && !VarArray_cat(result, second)) {
        VarArray_free(result);
        return nullptr;
    }
    return result;
}

Table* Table_New(int32_t capacity) { return VarArray_new(capacity, sizeof(TableEntry)); }

void Table_Free(Table* t) {
    if (!t) return;
    Table_Clear(t);
    VarArray_free(t);
}

void Table_Clear(Table* t) {
    for (int32_t i = 0; i < t->count; ++i) {
        std::free(entries(t)[i].key);
        std::free(entries(t)[i].value);
    }
    t->count = 0;
}

VarArray* Table_Elements(Table* t) { return t; }

const char* Table_Get(const Table* t, const char* key) {
    if (!key) return nullptr;
    int i = find(t, key, 0);
    return i < 0 ? nullptr : entries(t)[i].value;
}

int Table_Set(Table* t, const char* key, const char* value) {
    int i = find(t, key, 0);
    if (i < 0) return add_entry(t, key, value) ? 1 : 0;
    // Copied before the old text is freed, so value may be that very text, and a failure keeps the
    // old value.
    char* v = ZQUTL_strdup(value);
    if (!v) return 0;
    std::free(entries(t)[i].value);
    entries(t)[i].value = v;
    // Removal closes the gap, so the search starts at i + 1 again: with the key at 0, 2 and 3,
    // entry 2 goes, the last one moves to 2 and goes next.
    for (int j; (j = find(t, key, i + 1)) >= 0;) remove_entry(t, j, true);
    return 1;
}

void Table_Unset(Table* t, const char* key) {
    for (int i; (i = find(t, key, 0)) >= 0;) remove_entry(t, i, true);
}

const char* Table_Merge(Table* t, const char* key, const char* value) {
    int i = find(t, key, 0);
    if (i < 0) return add_entry(t, key, value);
    char* merged = ZQUTL_strcat(entries(t)[i].value, ", ", value, nullptr);
    if (!merged) return nullptr;
    std::free(entries(t)[i].value);
    entries(t)[i].value = merged;
    return merged;
}

const char* Table_Add(Table* t, const char* key, const char* value) {
    return add_entry(t, key, value);
}

// Replacing a value through the copy would free a text that the source still points to.
Table* Table_Copy(const Table* t) { return VarArray_copy(t); }

// Entries of a come first, so Table_Get prefers them; an entry of b with the same key stays behind
// them and is still visited by Table_Do.
Table* Table_Overlay(const Table* a, const Table* b) { return VarArray_append(a, b); }

void Table_Do(TableVisit visit, void* context, const Table* t, ...) {
    va_list keys;
    va_start(keys, t);
    const char* key = va_arg(keys, const char*);
    if (!key) {
        for (int32_t i = 0; i < t->count; ++i) {
            const TableEntry& e = entries(t)[i];
            if (e.key && !visit(context, e.key, e.value)) break;
        }
    }
    // Not entered after a full scan, where key is null. A visit that returns 0 leaves only the
    // inner loop, so the next key is still searched.
    for (; key; key = va_arg(keys, const char*))
        for (int i = find(t, key, 0); i >= 0; i = find(t, key, i + 1))
            if (!visit(context, entries(t)[i].key, entries(t)[i].value)) break;
    va_end(keys);
}

void Table_Dump(const Table* t, FILE* stream) { Table_Do(TblEntryPrint, stream, t, nullptr); }

int TblEntryPrint(void* stream, const char* key, const char* value) {
    FILE* out = stream ? static_cast<FILE*>(stream) : stderr;
    std::fprintf(out, "<%s>=<%s>\n", key ? key : "NULL", value ? value : "NULL");
    return 1;
}

TableIterator* TableIterator_New(const Table* t) {
    if (!t) return nullptr;
    TableIterator* i = static_cast<TableIterator*>(std::calloc(1, sizeof(TableIterator)));
    // Only the pointer is kept, so the table must outlive the iterator; calloc has already set the
    // position to 0.
    if (i) i->table = t;
    return i;
}

TableEntry* TableIterator_Next(TableIterator* i) {
    if (!i) return nullptr;
    return entries(i->table) + i->position++;
}

void TableIterator_Free(TableIterator* i) { std::free(i); }
