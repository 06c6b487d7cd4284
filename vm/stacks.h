// The value stacks of the virtual machine: counter stacks and string stacks,
// one of each per register bank, and the stack-depth records whose counters
// the scope records copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/buffers.h"
#include "vm/machine.h"

// A growable stack; entry 0 is never used, so top == 0 means empty.
struct VHvm_counterStack {
    int32_t* entries;
    uint32_t top;
    uint32_t capacity;
};

struct VHvm_stringEntry {
    uint32_t type;  // bit 31 owned; bits 30-29 kind (01 plain, 10 buffer); bits 28-0 length
    void* data;  // the text, or the VHvm_buffer
};

struct VHvm_stringStack {
    VHvm_stringEntry* entries;
    uint32_t top;
    uint32_t capacity;
};

// Current registers of the bank in force.
extern VHvm_counterStack* VHvm_counters;
extern VHvm_stringStack* VHvm_strings;

void VHvm_InitCounterStacks();
void VHvm_TermCounterStacks();
void VHvm_InitStringStacks();
void VHvm_TermStringStacks();
VHvm_counterStack* VHvm_CounterStackOfBank(int bank);
VHvm_stringStack* VHvm_StringStackOfBank(int bank);
VHvm_depthRecord* VHvm_DepthRecordOfBank(int bank);

void VHvm_GrowCounterStack(VHvm_counterStack* stack);
void VHvm_GrowStringStack(VHvm_stringStack* stack);

// The push of a full stack: grows it, then pushes. Out of line, so that the
// handlers that push keep nothing of theirs across a call on the short way.
void VHvm_GrowAndPushCounter(int32_t value);

inline void VHvm_PushCounter(int32_t value) {
    VHvm_counterStack* s = VHvm_counters;
    if (s->top + 1 >= s->capacity) [[unlikely]] {
        VHvm_GrowAndPushCounter(value);
        return;
    }
    s->entries[++s->top] = value;
    ++VHvm_depths->counts[VHvm_depthCounters];
}

inline int32_t VHvm_PopCounter() {
    VHvm_counterStack* s = VHvm_counters;
    VHVM_REQUIRE(VHvm_moduleCounters, s->top != 0);
    --VHvm_depths->counts[VHvm_depthCounters];
    return s->entries[s->top--];
}

inline int32_t& VHvm_TopCounter() {
    VHvm_counterStack* s = VHvm_counters;
    VHVM_REQUIRE(VHvm_moduleCounters, s->top != 0);
    return s->entries[s->top];
}

inline void VHvm_PopCounters(uint32_t n) {
    VHVM_REQUIRE(VHvm_moduleCounters, VHvm_counters->top >= n);
    VHvm_counters->top -= n;
    VHvm_depths->counts[VHvm_depthCounters] -= n;
}
// The cut of ReleaseCounters: the counter stack back to the depth of the
// top scope record (made complete) plus the given number, where it is deeper.
void VHvm_ReleaseCountersToScope(uint32_t above);

// String primitives.
// The push of a text onto a full string stack, or of one too long for an
// entry (an internal error): out of line, as the counter push's growth.
void VHvm_PushTextStringSlowly(const char* text, uint32_t length);
// A text that is not the stack's (a constant of the program, say).
inline void VHvm_PushTextString(const char* text, uint32_t length) {
    VHvm_stringStack* s = VHvm_strings;
    if (s->top + 1 >= s->capacity || length > VHvm_typeLengthMask) [[unlikely]] {
        VHvm_PushTextStringSlowly(text, length);
        return;
    }
    s->entries[++s->top] = VHvm_stringEntry{VHvm_typePlain | length, const_cast<char*>(text)};
    ++VHvm_depths->counts[VHvm_depthStrings];
}
void VHvm_PushOwnedText(char* text, uint32_t length);  // text from VHmpa_Allocate
void VHvm_PushBufferString(VHvm_buffer* buffer, uint32_t length);  // adds a reference
void VHvm_PushTextCopy(const char* text, uint32_t length);
void VHvm_PushStringCopy(const VHvm_stringEntry& entry);
// The pop of n entries; of one entry that does not own its text (a constant
// of the program, say, the most common), a few stores inline.
void VHvm_PopStringsSlowly(uint32_t n);
inline void VHvm_PopStrings(uint32_t n) {
    VHvm_stringStack* s = VHvm_strings;
    if (n != 1 || s->top == 0 || (s->entries[s->top].type & VHvm_typeOwned)) {
        VHvm_PopStringsSlowly(n);
        return;
    }
    s->entries[s->top--] = VHvm_stringEntry{0, nullptr};
    --VHvm_depths->counts[VHvm_depthStrings];
}
VHvm_stringEntry& VHvm_TopString();
VHvm_stringEntry& VHvm_StringBelowTop(uint32_t depth);
uint32_t VHvm_StringLength(const VHvm_stringEntry& entry);
// Copies up to n bytes of an entry into the destination; returns the count.
size_t VHvm_CopyStringEntry(const VHvm_stringEntry& entry, char* destination, size_t n);
// A buffer holding the entry's bytes, with one reference for the caller:
// the entry's own buffer (reference added) or a new one with a copy.
VHvm_buffer* VHvm_StringEntryAsBuffer(const VHvm_stringEntry& entry);
void VHvm_ReleaseStringEntry(VHvm_stringEntry& entry);
// The top text as a run-time text value (the entry stays).
VHvm_runTextValue* VHvm_TopStringAsTextValue();
// Compares an entry with a text exactly: 1 less, 2 equal, 4 greater.
int32_t VHvm_CompareEntryWithText(const VHvm_stringEntry& entry, const char* text, uint32_t length);
int32_t VHvm_CompareEntries(const VHvm_stringEntry& a, const VHvm_stringEntry& b);
int32_t VHvm_CompareTexts(const char* a, uint32_t na, const char* b, uint32_t nb);
// An optional sign (+ or -) and decimal digits whose value is a counter
// value (-2147483648 to 2147483647): 1 with the value, or 0 for an empty
// text, a lone sign, a character that is no digit or a value that does not
// fit. Every conversion of a text to a counter reads its text so.
int32_t VHvm_ParseSignedDecimal(const char* text, size_t length, int32_t* value);
