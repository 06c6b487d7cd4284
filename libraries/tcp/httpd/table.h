// Growable arrays and the string tables built on them: ordered lists of
// key/value pairs whose keys are compared ignoring case. The HTTP server
// keeps its URL map, its MIME table, a request's header fields and its
// option and statistic lists in them. Nothing here locks; the users do.
#pragma once

#include <cstdint>
#include <cstdio>

struct VarArray {
    int32_t elementSize;  // bytes
    int32_t count;  // elements in use
    int32_t capacity;  // elements
    char* elements;
    // 0 while the elements are shared with the array this one was made from
    // (VarArray_copy_on_write): such storage is never resized or freed here.
    int32_t ownsElements;
};

// An empty array for elements of size bytes with room for capacity (at
// least 1) of them; null when memory is exhausted.
VarArray* VarArray_new(int32_t capacity, int32_t size);
void VarArray_free(VarArray* a);
// The address of a new element at the end, its bytes not cleared; the
// capacity doubles first when the array is full. Null when memory is
// exhausted.
void* VarArray_push(VarArray* a);
// Appends the elements of second to first; 0 when memory is exhausted.
int VarArray_cat(VarArray* first, const VarArray* second);
VarArray* VarArray_copy(const VarArray* a);
// A new array sharing the elements of a, with capacity equal to its count;
// it takes storage of its own (a copy) the first time it must grow.
VarArray* VarArray_copy_on_write(const VarArray* a);
// A copy of first with the elements of second appended.
VarArray* VarArray_append(const VarArray* first, const VarArray* second);

struct TableEntry {
    char* key;
    char* value;
};

// A table is its array of entries; both texts of an entry are owned.
using Table = VarArray;

Table* Table_New(int32_t capacity);
void Table_Free(Table* t);
void Table_Clear(Table* t);
VarArray* Table_Elements(Table* t);
// The value of the first entry with the key, or null (also for a null key).
const char* Table_Get(const Table* t, const char* key);
// The first entry with the key gets a copy of value and every later one
// with that key is removed; with none, an entry is added at the end.
// 1, or 0 when memory is exhausted.
int Table_Set(Table* t, const char* key, const char* value);
// Removes every entry with the key.
void Table_Unset(Table* t, const char* key);
// The first entry with the key gets old value + ", " + value; with none, a
// new entry as Table_Add. The entry's value, or null when memory is
// exhausted.
const char* Table_Merge(Table* t, const char* key, const char* value);
// Adds a new entry with copies at the end; the value's copy, or null.
const char* Table_Add(Table* t, const char* key, const char* value);
// Tables whose entries borrow the texts of their sources: release them with
// VarArray_free, never Table_Free, and not after the sources' texts.
Table* Table_Copy(const Table* t);
Table* Table_Overlay(const Table* a, const Table* b);

// visit (context, key, value): 0 ends the scan of the present key.
using TableVisit = int (*)(void* context, const char* key, const char* value);
// With a null first key, visits every entry with a key in order; otherwise
// for each key of the null-terminated list, every entry with that key.
void Table_Do(TableVisit visit, void* context, const Table* t, ...);
void Table_Dump(const Table* t, FILE* stream);
// Writes "<key>=<value>" and a line end (a missing text as "NULL") to the
// stream, or to standard error when it is null; 1.
int TblEntryPrint(void* stream, const char* key, const char* value);

struct TableIterator {
    int32_t position;  // of the next entry
    const Table* table;
};

TableIterator* TableIterator_New(const Table* t);
// The entry at the position, then the position moves on; the caller stops
// after the table's count (there is no check of the end). Null for a null
// iterator.
TableEntry* TableIterator_Next(TableIterator* i);
void TableIterator_Free(TableIterator* i);
