// The records behind the handles of the external-function interface: the
// call record of each external function with its argument records, and the
// objects a library makes during one call (sources over texts, strings the
// interface allocates for it). Every record starts with its handle head, so
// a handle is the record's address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zqxf.h"

struct VHvm_buffer;
struct VHvm_runTextValue;

// Object types and classes of arguments, as the compiled program gives them.
enum : uint32_t {
    VHxf_objectCounter = 2,
    VHxf_objectSwitch = 3,
    VHxf_objectStream = 4,
    VHxf_objectOpaque = 5,
};
enum : uint32_t {
    VHxf_classValue = 16,
    VHxf_classReadOnly = 32,
    VHxf_classModifiable = 48,
    VHxf_classRemainder = 64,
};
// Result type codes.
enum : uint32_t {
    VHxf_resultNone = 0,
    VHxf_resultCounter = 2,
    VHxf_resultSwitch = 3,
    VHxf_resultStream = 4,
    VHxf_resultOpaque = 5,
    VHxf_resultOutput = 13,
    VHxf_resultSource = 14,
};

struct VHxf_callRecord;

struct VHxf_argumentRecord {
    VHxf_apiHandle head;  // interface 0
    const char* name;  // in the program data
    uint32_t nameLength;
    uint32_t stackOffset;
    int32_t position;  // 1-based
    // What a shelf handle sees: the handle, then the fields up to the
    // optional word.
    VHxf_apiHandle shelfHandle;  // interface 2, 3, 4 or 8 by object type
    uint32_t objectType;
    uint32_t argumentClass;
    // For a value argument its stack offset; for a shelf argument the index
    // (from the bottom) of its entry on the item-reference stack, which
    // stays valid when the stack grows.
    uint32_t shelfReference;
    uint32_t optionalWord;  // bit 0 optional, bits 1-5 bit position, 6-31 word depth
    uint32_t opaqueType;  // 1-based, for object type 5
    VHxf_callRecord* call;
};

struct VHxf_callRecord {
    VHxf_apiHandle head;  // interface 1
    const char* name;  // the function's name in the program
    uint32_t nameLength;
    VHvm_runTextValue* libraryName;
    VHvm_runTextValue* functionName;  // null when the declaration gave none
    int32_t noFunctionName;
    int32_t unbound;
    uint32_t resultType;
    uint32_t resultOpaqueType;
    VHxf_apiHandle parseState;  // interface 14
    ZQXF_EntryFunction_type* entry;
    // Fixed at load: what the call leaves on the value stacks for the
    // arguments, dropped after it.
    uint32_t dropCounters;
    uint32_t dropStrings;
    uint32_t dropReferences;
    uint32_t dropOpaque;
    uint32_t argumentCount;
    VHxf_argumentRecord* arguments;
};

// A source (interface 7): a reader of a text that a slot returned.
enum : int32_t {
    VHxf_sourceOverBuffer = 1,  // holds one reference to a VHvm_buffer
    VHxf_sourceOverText = 2,  // a text it does not own
    VHxf_sourceOverCopy = 3,  // a text it owns
};

// Records of one kind kept for reuse, linked through their next field: a
// library that makes and closes one at a time, call after call, allocates
// none after the first. Beyond the capacity a record is deleted.
template <class Record, int Capacity>
struct VHxf_spareRecords {
    Record* first = nullptr;
    int count = 0;

    // A record whose fields the caller sets.
    Record* take() {
        Record* r = first;
        if (r == nullptr) return new Record;
        first = r->next;
        --count;
        return r;
    }
    void give(Record* r) {
        if (count >= Capacity) {
            delete r;
            return;
        }
        r->next = first;
        first = r;
        ++count;
    }
    void clear() {
        while (first != nullptr) {
            Record* r = first;
            first = r->next;
            delete r;
        }
        count = 0;
    }
};

struct VHxf_source {
    VHxf_apiHandle head;
    VHxf_source* next;
    VHxf_source* previous;
    int32_t kind;
    uint32_t length;
    void* data;  // the buffer or the text
    int32_t atEnd;
    uint32_t position;
};

// A string the interface allocated for the library (slots 3 and 4): the
// library receives the address of the length word.
struct VHxf_apiString {
    VHxf_apiString* next;
    VHxf_apiString* previous;
    ZQXF_CountedString counted;
    // the bytes follow the length word
};

// Set when a library is given an object that lasts until its call ends (a
// source, a string, a sink, an option block, an external-output or
// external-source handle): the end of a call that was given none, most
// calls, has nothing to look through.
inline bool VHxf_callObjectsMade = false;

// The handle kinds: interface number + 1.
constexpr int32_t VHxf_KindOf(ZQXF_Interface_type i) { return static_cast<int32_t>(i) + 1; }

// The record that holds a shelf handle.
inline VHxf_argumentRecord* VHxf_ArgumentOfShelf(VHxf_apiHandle* shelf) {
    return reinterpret_cast<VHxf_argumentRecord*>(reinterpret_cast<char*>(shelf) -
                                                  offsetof(VHxf_argumentRecord, shelfHandle));
}
