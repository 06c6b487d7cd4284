// Handlers of the counter and string instructions: constants, stack
// shuffles, 32-bit wrapping arithmetic, comparisons and branches, the string
// constants and conversions, and the release of both stacks to a scope.
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "escapes.h"
#include "run_time.h"
#include "system/arena.h"
#include "system/datetime.h"
#include "system/messages.h"
#include "system/posix.h"
#include "system/support.h"
#include "version.h"
#include "vm/handlers.h"
#include "vm/item_references.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/shelves.h"
#include "vm/buffers.h"
#include "vm/stacks.h"

namespace {

using u32 = uint32_t;

inline int32_t wrap(u32 v) { return static_cast<int32_t>(v); }
inline u32 bits(int32_t v) { return static_cast<u32>(v); }

[[noreturn]] void divideByZero() { VHvm_RaiseRunError(VHerr_runDivideByZero, "", ""); }
[[noreturn]] void remainderByZero() { VHvm_RaiseRunError(VHerr_runRemainderByZero, "", ""); }

// Division truncating toward zero; INT32_MIN / -1 wraps to INT32_MIN.
int32_t divide(int32_t a, int32_t b) {
    if (b == -1) return wrap(0u - bits(a));
    return a / b;
}

int32_t remainder(int32_t a, int32_t b) {
    if (b == -1) return 0;
    return a % b;
}

int32_t shift(int32_t value, int32_t count) {
    if (count >= 0) return wrap(bits(value) << (bits(count) % 32));
    return wrap(bits(value) >> ((0u - bits(count)) % 32));
}

inline int32_t& top() { return VHvm_counters->entries[VHvm_counters->top]; }

void requireCounters(u32 n) { VHVM_REQUIRE(VHvm_moduleCounters, VHvm_counters->top >= n); }

// Stack forms: pop b, a := a op b.
template <int32_t (*Op)(int32_t, int32_t)>
void stackForm() {
    requireCounters(2);
    int32_t b = VHvm_PopCounter();
    top() = Op(top(), b);
}

// Top-op-constant forms: b := b op c.
template <int32_t (*Op)(int32_t, int32_t)>
void constantRight() {
    requireCounters(1);
    top() = Op(top(), VHvm_ip[1].value);
}

// Constant-op-top forms: b := c op b.
template <int32_t (*Op)(int32_t, int32_t)>
void constantLeft() {
    requireCounters(1);
    top() = Op(VHvm_ip[1].value, top());
}

int32_t add(int32_t a, int32_t b) { return wrap(bits(a) + bits(b)); }
int32_t subtract(int32_t a, int32_t b) { return wrap(bits(a) - bits(b)); }
int32_t multiply(int32_t a, int32_t b) { return wrap(bits(a) * bits(b)); }
int32_t checkedDivide(int32_t a, int32_t b) {
    if (b == 0) divideByZero();
    return divide(a, b);
}
int32_t checkedRemainder(int32_t a, int32_t b) {
    if (b == 0) remainderByZero();
    return remainder(a, b);
}
int32_t bitAnd(int32_t a, int32_t b) { return wrap(bits(a) & bits(b)); }
int32_t bitOr(int32_t a, int32_t b) { return wrap(bits(a) | bits(b)); }
int32_t bitXor(int32_t a, int32_t b) { return wrap(bits(a) ^ bits(b)); }

template <int32_t (*Op)(int32_t)>
void unary() {
    requireCounters(1);
    top() = Op(top());
}
int32_t complement(int32_t b) { return wrap(~bits(b)); }
int32_t negate(int32_t b) { return wrap(0u - bits(b)); }
int32_t increment(int32_t b) { return wrap(bits(b) + 1); }
int32_t decrement(int32_t b) { return wrap(bits(b) - 1); }

// PushConstant: push c.
void opPushConstant() { VHvm_PushCounter(VHvm_ip[1].value); }

// PushTwoConstants: push c1, then c2.
void opPushTwoConstants() {
    VHvm_PushCounter(VHvm_ip[1].value);
    VHvm_PushCounter(VHvm_ip[2].value);
}

// DupCounter: duplicate the top.
void opDupCounter() {
    requireCounters(1);
    VHvm_PushCounter(top());
}

// PickCounter: push a copy of the entry c below the top.
void opPickCounter() {
    u32 c = VHvm_ip[1].word;
    requireCounters(c + 1);
    VHvm_PushCounter(VHvm_counters->entries[VHvm_counters->top - c]);
}

// SwapCounters: swap the two top counters.
void opSwapCounters() {
    requireCounters(2);
    int32_t* e = VHvm_counters->entries;
    u32 t = VHvm_counters->top;
    int32_t x = e[t];
    e[t] = e[t - 1];
    e[t - 1] = x;
}

// PopCounter: pop one counter; 264: pop c counters.
void opPopCounter() { VHvm_PopCounters(1); }

void opPopCounters() { VHvm_PopCounters(VHvm_ip[1].word); }

// DropUnderCounters: drop the D - K entries under the top K + 1.
void opDropUnderCounters() {
    u32 k = VHvm_ip[1].word, d = VHvm_ip[2].word;
    VHVM_REQUIRE(VHvm_moduleCounters, d >= k);
    requireCounters(d + 1);
    int32_t* e = VHvm_counters->entries;
    u32 t = VHvm_counters->top;
    std::memmove(&e[t - d], &e[t - k], sizeof(int32_t) * (k + 1));
    VHvm_PopCounters(d - k);
}

// ReleaseCounters: release counters to the scope: resume position here, cut back to
// the scope's counter depth + c.
void opReleaseCounters() {
    VHio_scopeRecord& scope = VHio_TopScope();
    scope.resume = VHvm_ip;
    VHvm_ReleaseCountersToScope(VHvm_ip[1].word);
}

// Branches: pop a and b (or compare without popping), go to t1 when true.
template <bool (*Test)(int32_t, int32_t), bool Pop>
int32_t compareBranch() {
    requireCounters(2);
    int32_t b = VHvm_counters->entries[VHvm_counters->top];
    int32_t a = VHvm_counters->entries[VHvm_counters->top - 1];
    if (Pop) VHvm_PopCounters(2);
    VHvm_ip = Test(a, b) ? VHvm_ip[1].target : VHvm_ip[2].target;
    return 1;
}
bool eq(int32_t a, int32_t b) { return a == b; }
bool gt(int32_t a, int32_t b) { return a > b; }
bool ge(int32_t a, int32_t b) { return a >= b; }
bool lt(int32_t a, int32_t b) { return a < b; }
bool le(int32_t a, int32_t b) { return a <= b; }

// BranchIfZero: a = 0 (the entry below the top: the minimum still required of an
// occurrence count), nothing popped.
int32_t opBranchIfZero() {
    requireCounters(2);
    VHvm_ip =
        VHvm_counters->entries[VHvm_counters->top - 1] == 0 ? VHvm_ip[1].target : VHvm_ip[2].target;
    return 1;
}

// BranchIfValidRange: 0 <= a <= b and b >= 0 (the minimum and maximum of a counted range),
// nothing popped.
int32_t opBranchIfValidRange() {
    requireCounters(2);
    int32_t b = VHvm_counters->entries[VHvm_counters->top];
    int32_t a = VHvm_counters->entries[VHvm_counters->top - 1];
    VHvm_ip = (a >= 0 && a <= b && b >= 0) ? VHvm_ip[1].target : VHvm_ip[2].target;
    return 1;
}

[[noreturn]] void raiseBadOccurrence(const char* detail) {
    VHvm_RaiseRunError(VHerr_runInvalidOccurrenceCount, detail, "");
}

[[noreturn]] void raiseNegativeMinimum(int32_t minimum) {
    char detail[256];
    VHsys_FormatBounded(
        detail, sizeof detail,
        "The minimum occurrence value must be greater or equal to than 0, but is %ld",
        static_cast<long>(minimum));
    raiseBadOccurrence(detail);
}

// BadRange: the range on the stack is invalid: 4005 with what is wrong with it.
int32_t opBadRange() {
    requireCounters(2);
    int32_t b = VHvm_counters->entries[VHvm_counters->top];
    int32_t a = VHvm_counters->entries[VHvm_counters->top - 1];
    if (a < 0 && b >= 0) raiseNegativeMinimum(a);
    char detail[256];
    if (b < 0)
        VHsys_FormatBounded(detail, sizeof detail,
                            "The maximum value must be greater than or equal to 0, but is %ld",
                            static_cast<long>(b));
    else
        VHsys_FormatBounded(
            detail, sizeof detail,
            "The first value is %ld; the second value is %ld, but must be at least as large as the "
            "first.",
            static_cast<long>(a), static_cast<long>(b));
    raiseBadOccurrence(detail);
}

// BadCount: the single count on top is negative: 4005.
int32_t opBadCount() {
    requireCounters(1);
    int32_t b = top();
    VHVM_REQUIRE(VHvm_moduleCounters, b < 0);
    raiseNegativeMinimum(b);
}

// BranchOnMask: pop b; b AND mask is not 0.
int32_t opBranchOnMask() {
    u32 mask = VHvm_ip[1].word;
    int32_t b = VHvm_PopCounter();
    VHvm_ip = (bits(b) & mask) != 0 ? VHvm_ip[2].target : VHvm_ip[3].target;
    return 1;
}

// BranchIfEqualConstant, BranchIfAtLeastConstant: b = c, b >= c, nothing popped.
int32_t opBranchIfEqualConstant() {
    requireCounters(1);
    VHvm_ip = top() == VHvm_ip[1].value ? VHvm_ip[2].target : VHvm_ip[3].target;
    return 1;
}

int32_t opBranchIfAtLeastConstant() {
    requireCounters(1);
    VHvm_ip = top() >= VHvm_ip[1].value ? VHvm_ip[2].target : VHvm_ip[3].target;
    return 1;
}

// Strings -------------------------------------------------------------

// PushText: push a constant text.
void opPushText() {
    VHvm_PushTextString(static_cast<const char*>(VHvm_ip[2].pointer), VHvm_ip[1].word);
}

// PushVersionText: push the version text.
void opPushVersionText() {
    const char* tag = nullptr;
    const char* notice = nullptr;
    VHsys_GetReleaseTag(&tag);
    VHsys_GetNoticeLine(&notice);
    size_t a = std::strlen(tag), b = std::strlen(notice);
    uint32_t n = static_cast<uint32_t>(a + 3 + b);
    char* text = static_cast<char*>(VHmpa_Allocate(n + 1));
    std::memcpy(text, tag, a);
    std::memcpy(text + a, " - ", 3);
    std::memcpy(text + a + 3, notice, b + 1);
    VHvm_PushOwnedText(text, n);
}

// PushPlatformName: push the platform name.
void opPushPlatformName() {
    VHVM_REQUIRE(VHvm_moduleStrings, VHvm_ip[1].word == 1);
    VHvm_PushTextString("UNIX", 4);
}

// DupString: duplicate the top string; 79: the entry c below the top.
void opDupString() { VHvm_PushStringCopy(VHvm_TopString()); }

void opPickString() { VHvm_PushStringCopy(VHvm_StringBelowTop(VHvm_ip[1].word)); }

// SwapStrings: swap the two top strings.
void opSwapStrings() {
    VHvm_stringEntry& s = VHvm_StringBelowTop(0);
    VHvm_stringEntry& r = VHvm_StringBelowTop(1);
    VHvm_stringEntry x = s;
    s = r;
    r = x;
}

// PopStrings: pop c strings.
void opPopStrings() { VHvm_PopStrings(VHvm_ip[1].word); }

// ReleaseStrings: release strings to the scope.
void opReleaseStrings() {
    VHio_TopScope().resume = VHvm_ip;
    VHio_MaterialiseScopeRecords();
    u32 keep = VHio_TopScope().depths[VHvm_depthStrings] + VHvm_ip[1].word;
    u32 depth = VHvm_depths->counts[VHvm_depthStrings];
    if (depth > keep) VHvm_PopStrings(depth - keep);
}

// StringLength: push the length of s; pop s.
void opStringLength() {
    u32 n = VHvm_StringLength(VHvm_TopString());
    VHvm_PopStrings(1);
    VHvm_PushCounter(static_cast<int32_t>(n));
}

// PopStringAndJump: pop s and jump.
int32_t opPopStringAndJump() {
    VHvm_PopStrings(1);
    VHvm_ip = VHvm_ip[1].target;
    return 1;
}

// CompareWithConstant: compare s with a constant text; push 1, 2 or 4; pop s when c3 is 1.
void opCompareWithConstant() {
    int32_t result = VHvm_CompareEntryWithText(
        VHvm_TopString(), static_cast<const char*>(VHvm_ip[2].pointer), VHvm_ip[1].word);
    if (VHvm_ip[3].word == 1) VHvm_PopStrings(1);
    VHvm_PushCounter(result);
}

// CompareStrings: compare r with s; pop none, s, or both.
void opCompareStrings() {
    int32_t result = VHvm_CompareEntries(VHvm_StringBelowTop(1), VHvm_StringBelowTop(0));
    u32 pops = VHvm_ip[1].word;
    VHVM_REQUIRE(VHvm_moduleStrings, pops <= 2);
    VHvm_PopStrings(pops);
    VHvm_PushCounter(result);
}

// The number text of a string entry: a plain text, or a buffer held in its
// first chunk, as it stands; a longer buffer without its leading zeros, read
// into the work buffer. A text too long to be a number is error 6057.
struct NumberText {
    const char* text;
    size_t length;
};

constexpr size_t kLongestPlainNumber = 32736;
constexpr size_t kNumberWindow = 4096;

[[noreturn]] void raiseNumberTooBig(const char* text, size_t shown) {
    char* detail = VHsys_ScratchBuffer(0);
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "The number is '%.*s...'.",
                        static_cast<int>(shown), text);
    VHvm_RaiseRunError(VHerr_numberTooBig, detail, "");
}

NumberText numberTextOf(const VHvm_stringEntry& s) {
    const u32 n = VHvm_StringLength(s);
    if ((s.type & VHvm_typeKindMask) != VHvm_typeBuffer) {
        const char* text = static_cast<const char*>(s.data);
        if (n > kLongestPlainNumber) raiseNumberTooBig(text, 32);
        return {text, n};
    }
    const VHvm_chunk* c = static_cast<VHvm_buffer*>(s.data)->first;
    if (n == 0 || c == nullptr) return {"", 0};
    if (n <= c->used) return {c->data(), n};
    // The zeros that lead the text, over all chunks.
    size_t zeros = 0, offset = 0;
    while (c != nullptr && zeros < n) {
        if (offset == c->used) {
            c = c->next;
            offset = 0;
            continue;
        }
        if (c->data()[offset] != '0') break;
        ++offset;
        ++zeros;
    }
    if (zeros == n) return {"0", 1};
    char* work = VHsys_ScratchBuffer(1);
    size_t count = 0;
    for (; c != nullptr && count < kNumberWindow; c = c->next, offset = 0) {
        size_t take = c->used - offset;
        if (take > kNumberWindow - count) take = kNumberWindow - count;
        std::memcpy(work + count, c->data() + offset, take);
        count += take;
    }
    if (n - zeros > kNumberWindow + 1) raiseNumberTooBig(work, count < 25 ? count : 25);
    return {work, count};
}

[[noreturn]] void raiseNotANumber(const NumberText& t) {
    char* detail = VHsys_ScratchBuffer(0);
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For string \"%.*s\".",
                        static_cast<int>(t.length < 25 ? t.length : 25), t.text);
    VHvm_RaiseRunError(VHerr_notANumber, detail, "");
}

// The number text of the top string as a counter value, popped.
int32_t popStringAsNumber() {
    const VHvm_stringEntry& s = VHvm_TopString();
    if (VHvm_StringLength(s) == 0) VHvm_RaiseRunError(VHerr_runZeroLengthNumber, "", "");
    const NumberText t = numberTextOf(s);
    int32_t value = 0;
    if (!VHvm_ParseSignedDecimal(t.text, t.length, &value)) raiseNotANumber(t);
    VHvm_PopStrings(1);
    return value;
}

// StringToNumber: the number text of s to a counter.
void opStringToNumber() { VHvm_PushCounter(popStringAsNumber()); }

// WriteString: write s to the current outputs; pop s.
void opWriteString() {
    VHvm_stringEntry& s = VHvm_TopString();
    u32 n = VHvm_StringLength(s);
    if ((s.type & VHvm_typeKindMask) == VHvm_typeBuffer) {
        for (VHvm_chunk* c = static_cast<VHvm_buffer*>(s.data)->first; c != nullptr; c = c->next)
            if (c->used != 0) VHio_WriteToCurrentOutputs(c->data(), c->used, 0, 0);
    } else if (n != 0) {
        VHio_WriteToCurrentOutputs(static_cast<const char*>(s.data), n, 0, 0);
    }
    VHvm_PopStrings(1);
}

// Letter-folded comparison of two byte sequences through the program's
// case-folding map: 1, 2 or 4.
int32_t compareFolded(const VHvm_stringEntry& a, const char* text, uint32_t length,
                      const VHvm_stringEntry* b) {
    const unsigned char* fold = VHvm_Program().foldMap;
    std::vector<char> x(VHvm_StringLength(a)), y;
    VHvm_CopyStringEntry(a, x.data(), x.size());
    if (b != nullptr) {
        y.resize(VHvm_StringLength(*b));
        VHvm_CopyStringEntry(*b, y.data(), y.size());
    } else {
        y.assign(text, text + length);
    }
    size_t n = x.size() < y.size() ? x.size() : y.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char cx = fold[static_cast<unsigned char>(x[i])],
                      cy = fold[static_cast<unsigned char>(y[i])];
        if (cx != cy) return cx < cy ? 1 : 4;
    }
    return x.size() == y.size() ? 2 : (x.size() < y.size() ? 1 : 4);
}

// CompareWithConstantNamecase: compare s with a constant text (exact while no document folds
// names).
void opCompareWithConstantNamecase() {
    int32_t result = VHvm_CompareEntryWithText(
        VHvm_TopString(), static_cast<const char*>(VHvm_ip[3].pointer), VHvm_ip[2].word);
    if (VHvm_ip[4].word == 1) VHvm_PopStrings(1);
    VHvm_PushCounter(result);
}

// CompareWithConstantFolded: letter-folded comparison of s with a constant text.
void opCompareWithConstantFolded() {
    int32_t result = compareFolded(VHvm_TopString(), static_cast<const char*>(VHvm_ip[3].pointer),
                                   VHvm_ip[2].word, nullptr);
    if (VHvm_ip[4].word == 1) VHvm_PopStrings(1);
    VHvm_PushCounter(result);
}

// CompareStringsFolded: letter-folded comparison of r with s.
void opCompareStringsFolded() {
    int32_t result = compareFolded(VHvm_StringBelowTop(1), nullptr, 0, &VHvm_StringBelowTop(0));
    u32 pops = VHvm_ip[2].word;
    VHVM_REQUIRE(VHvm_moduleStrings, pops <= 2);
    VHvm_PopStrings(pops);
    VHvm_PushCounter(result);
}

// DropUnderStrings: drop under the top: the D - K entries below the top K + 1 go.
void opDropUnderStrings() {
    u32 k = VHvm_ip[1].word, d = VHvm_ip[2].word;
    VHVM_REQUIRE(VHvm_moduleStrings, d >= k && VHvm_strings->top >= d + 1);
    VHvm_stringEntry* e = VHvm_strings->entries;
    u32 t = VHvm_strings->top;
    for (u32 i = t - d; i < t - k; ++i) VHvm_ReleaseStringEntry(e[i]);
    std::memmove(&e[t - d], &e[t - k], sizeof(VHvm_stringEntry) * (k + 1));
    VHvm_strings->top -= d - k;
    VHvm_depths->counts[VHvm_depthStrings] -= d - k;
}

// RepeatString: s repeated b times, as a new buffer.
void opRepeatString() {
    int32_t count = VHvm_PopCounter();
    VHvm_stringEntry& s = VHvm_TopString();
    u32 n = VHvm_StringLength(s);
    uint64_t total = count <= 0 ? 0 : static_cast<uint64_t>(n) * static_cast<uint64_t>(count);
    if (total > VHvm_typeLengthMask) VHvm_RaiseInternalLimit("The repeated text is too long.");
    VHvm_buffer* result = VHvm_NewSmallChunkBuffer();
    std::vector<char> text(n);
    VHvm_CopyStringEntry(s, text.data(), n);
    for (int32_t i = 0; i < count && n != 0; ++i) VHvm_AppendToBuffer(result, text.data(), n);
    VHvm_PopStrings(1);
    VHvm_PushBufferString(result, static_cast<u32>(total));
    VHvm_ReleaseBuffer(result);
}

// WriteRepeated: write s b times to the current outputs.
void opWriteRepeated() {
    int32_t count = VHvm_TopCounter();
    if (count < 0) {
        char* detail = VHsys_ScratchBuffer(0);
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For value: '%ld'.",
                            static_cast<long>(count));
        VHvm_RaiseRunError(VHerr_negativeRepeated, detail, "");
    }
    VHvm_stringEntry& s = VHvm_TopString();
    for (int32_t i = 0; i < count; ++i) {
        if ((s.type & VHvm_typeKindMask) == VHvm_typeBuffer) {
            for (VHvm_chunk* c = static_cast<VHvm_buffer*>(s.data)->first; c != nullptr;
                 c = c->next)
                if (c->used != 0) VHio_WriteToCurrentOutputs(c->data(), c->used, 0, 0);
        } else if (VHvm_StringLength(s) != 0) {
            VHio_WriteToCurrentOutputs(static_cast<const char*>(s.data), VHvm_StringLength(s), 0,
                                       0);
        }
    }
    VHvm_PopStrings(1);
    VHvm_PopCounters(1);
}

// ConvertBase: s in base b replaces b.
void opConvertBase() {
    int32_t base = VHvm_TopCounter();
    if (base < 2 || base > 36) {
        char* detail = VHsys_ScratchBuffer(0);
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "The specifed base is '%ld'.",
                            static_cast<long>(base));
        VHvm_RaiseRunError(VHerr_baseOutOfRange, detail, "");
    }
    VHvm_stringEntry& s = VHvm_TopString();
    if (VHvm_StringLength(s) == 0) VHvm_RaiseRunError(VHerr_runZeroLengthNumber, "", "");
    const NumberText t = numberTextOf(s);
    uint64_t value = 0;
    bool ok = t.length != 0;
    for (char c : std::string_view(t.text, t.length)) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'z' ? c - 'a' + 10
                    : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                           : 99;
        if (digit >= base) {
            ok = false;
            break;
        }
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (value > 0xFFFFFFFFull) {
            ok = false;
            break;
        }
    }
    if (!ok) raiseNotANumber(t);
    VHvm_PopStrings(1);
    VHvm_TopCounter() = wrap(static_cast<u32>(value));
}

// SystemCall: SYSTEM-CALL: runs the command on top of the string stack through the
// shell and replaces it by the command's exit status.
void opSystemCall() {
    VHvm_stringEntry& top = VHvm_TopString();
    std::string command(VHvm_StringLength(top), '\0');
    command.resize(VHvm_CopyStringEntry(top, command.data(), command.size()));
    VHvm_PopStrings(1);
    int32_t status = -1;
    // The shell reads the command up to its first NUL byte.
    VHsys_RunShellCommand(command.c_str(), &status);
    VHvm_PushCounter(status);
}

// ConvertBinary: the 1 to 4 bytes of s, read in byte order b mod 4, replace b.
void opConvertBinary() {
    int32_t order = VHvm_TopCounter();
    if (order < 0) {
        char* detail = VHsys_ScratchBuffer(0);
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "The binary selector is '%ld'.",
                            static_cast<long>(order));
        VHvm_RaiseRunError(VHerr_negativeBinarySelector, detail, "");
    }
    VHvm_stringEntry& s = VHvm_TopString();
    u32 n = VHvm_StringLength(s);
    if (n == 0) VHvm_RaiseRunError(VHerr_runZeroLengthNumber, "", "");
    unsigned char b[32] = {};
    size_t got = VHvm_CopyStringEntry(s, reinterpret_cast<char*>(b), n < 25 ? n : 25);
    if (n > 4) {
        char* detail = VHsys_ScratchBuffer(0);
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "The string is '%.*s...'.",
                            static_cast<int>(got), b);
        VHvm_RaiseRunError(VHerr_binaryStringTooLarge, detail, "");
    }
    // Order 0 big-endian, 1 bytes swapped in pairs, 2 16-bit halves
    // swapped, 3 little-endian.
    unsigned char seq[4];
    for (u32 i = 0; i < n; ++i) seq[i] = b[i];
    switch (order % 4) {
    case 1:
        for (u32 i = 0; i + 1 < n; i += 2) std::swap(seq[i], seq[i + 1]);
        break;
    case 2:
        if (n == 4) {
            std::swap(seq[0], seq[2]);
            std::swap(seq[1], seq[3]);
        }
        break;
    case 3:
        for (u32 i = 0; i < n / 2; ++i) std::swap(seq[i], seq[n - 1 - i]);
        break;
    default: break;
    }
    u32 value = 0;
    for (u32 i = 0; i < n; ++i) value = value << 8 | seq[i];
    VHvm_PopStrings(1);
    VHvm_TopCounter() = wrap(value);
}

// ---- shelf items as values, and the format items of output text ---------

// The item of a counter or switch operand.
VHvm_itemSlot* numericItemOf(int32_t checkInitialised) {
    return VHvm_ResolveItemOperandOfKind(1, 1, checkInitialised, VHvm_shelfCounter,
                                         VHvm_shelfSwitch);
}

// PushItemValue: push the item's value.
void opPushItemValue() {
    VHvm_itemSlot* slot = numericItemOf(1);
    VHvm_PushCounter(slot->counter);
}

// PushSwitch: push the switch item's value, 1 or 0.
void opPushSwitch() {
    VHvm_itemSlot* slot = numericItemOf(1);
    VHvm_PushCounter(slot->counter != 0 ? 1 : 0);
}

// SetItemFromTop and SetItemFromTopUnchecked: pop b; the item's value becomes b (285 without the
// initialisation check). The value is taken before the selector.
template <int32_t Check>
void opSetItemFromTop() {
    requireCounters(1);
    int32_t b = VHvm_PopCounter();
    VHvm_itemSlot* slot = numericItemOf(Check);
    slot->counter = b;
}

// SetSwitchFromTop and SetSwitchFromTopUnchecked: the switch item becomes the truth of the popped
// value.
template <int32_t Check>
void opSetSwitchFromTop() {
    requireCounters(1);
    int32_t b = VHvm_PopCounter();
    VHvm_itemSlot* slot = numericItemOf(Check);
    slot->counter = b != 0 ? 1 : 0;
}

// SetItemConstant: the item's value becomes c.
void opSetItemConstant() {
    VHvm_itemSlot* slot = numericItemOf(1);
    slot->counter = VHvm_ip[3].value;
}

// AddConstantToItem: the item's value plus c, wrapping.
void opAddConstantToItem() {
    VHvm_itemSlot* slot = numericItemOf(1);
    slot->counter = add(slot->counter, VHvm_ip[3].value);
}

// AddTopToItem: pop b; the item's value plus b, wrapping.
void opAddTopToItem() {
    requireCounters(1);
    int32_t b = VHvm_PopCounter();
    VHvm_itemSlot* slot = numericItemOf(1);
    slot->counter = add(slot->counter, b);
}

// PushItemCount: push the number of items of the shelf.
void opPushItemCount() {
    VHvm_shelf* shelf = VHvm_ResolveShelfOperand(1, 1);
    VHvm_PushCounter(static_cast<int32_t>(shelf->itemCount));
}

// PushItemKey: push a copy of the item's key (6052 when it has none).
void opPushItemKey() {
    VHvm_itemRef reference;
    VHvm_itemSlot* slot = VHvm_ResolveItemOperand(1, 1, 1, &reference);
    if (slot->key == nullptr) {
        char* detail = VHsys_ScratchBuffer(0);
        const char* type = VHvm_ShelfTypeName(reference.shelf);
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For %s shelf: %.*s; For item: %lu.",
                            type, static_cast<int>(reference.shelf->nameLength),
                            reference.shelf->name, static_cast<unsigned long>(reference.number));
        VHvm_RaiseRunError(VHerr_missingItemKey, detail, "");
    }
    VHvm_PushTextCopy(slot->key->text, slot->key->length);
}

// The stream of a stream item whose value may be read: closed and attached
// to a buffer.
VHio_stream* readableStream(VHio_stream* s = nullptr) {
    if (s == nullptr) s = VHio_ResolveStreamOperand(1);
    if (s->state == VHio_streamOpen) VHio_RaiseStreamError(VHerr_openStreamContents, s);
    if (s->attachment == nullptr || s->attachment->kind != VHio_attachBuffer ||
        s->state != VHio_streamClosed)
        VHio_RaiseStreamError(VHerr_streamNotOnBuffer, s);
    return s;
}

// PushStreamValue: push the stream item's value.
void opPushStreamValue() {
    VHio_stream* s = VHio_ResolveStreamOperand(1);
    // Journalled streams and streams attached to referents.
    if (VHio_PushReferentStreamValue(s, false)) return;
    s = readableStream(s);
    VHvm_PushBufferString(static_cast<VHvm_buffer*>(s->attachment->destination),
                          s->attachment->byteCount);
}

// PushStreamLength: push the length of the stream item's value.
void opPushStreamLength() {
    VHio_stream* s = VHio_ResolveStreamOperand(1);
    // Journalled streams and streams attached to referents.
    if (VHio_PushReferentStreamValue(s, true)) return;
    s = readableStream(s);
    VHvm_PushCounter(static_cast<int32_t>(s->attachment->byteCount));
}

void writeText(const char* text, size_t n) {
    if (n != 0) VHio_WriteToCurrentOutputs(text, n, 0, 0);
}

void writeSpaces(size_t n, char c = ' ') {
    char pad[64];
    std::memset(pad, c, sizeof pad);
    while (n > 0) {
        size_t k = n < sizeof pad ? n : sizeof pad;
        writeText(pad, k);
        n -= k;
    }
}

constexpr u32 kBitK = 8, kBitL = 16, kBitS = 128, kBitU = 256, kBitW = 512, kBitZ = 1024, kBitJ = 4,
              kBitNumber = 4096, kBitF = 16384, kBitR = 32768;

// The padding rule: spaces before (k) or after the text up to the width.
void writePadded(const char* text, size_t n, u32 modifiers, int32_t width) {
    size_t pad = (modifiers & kBitF) && width > 0 && n < static_cast<size_t>(width)
                     ? static_cast<size_t>(width) - n
                     : 0;
    if (modifiers & kBitK) writeSpaces(pad);
    writeText(text, n);
    if (!(modifiers & kBitK)) writeSpaces(pad);
}

void upper(std::string& t) {
    for (char& c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
}

std::string unsignedRadix(u32 v, u32 radix) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (v == 0) return "0";
    std::string t;
    while (v) {
        t.insert(t.begin(), digits[v % radix]);
        v /= radix;
    }
    return t;
}

std::string signedDecimal(int32_t v) {
    if (v < 0) return "-" + unsignedRadix(0u - bits(v), 10);
    return unsignedRadix(bits(v), 10);
}

// The decimal writer: fraction digits, zero fill and padding.
void outputDecimal(const std::string& text, u32 modifiers, u32 fraction, int32_t width) {
    const size_t w = (modifiers & kBitF) && width > 0 ? static_cast<size_t>(width) : 0;
    if ((modifiers & kBitNumber) && !((modifiers & kBitS) && text == "0")) {
        std::string sign, digits = text;
        if (!digits.empty() && digits[0] == '-') {
            sign = "-";
            digits.erase(0, 1);
        }
        size_t n = digits.size();
        std::string integer, zeros, frac;
        if (fraction < n) {
            integer = digits.substr(0, n - fraction);
            frac = digits.substr(n - fraction);
        } else {
            integer = "0";
            zeros.assign(fraction - n, '0');
            frac = digits;
        }
        bool point = true;
        if (modifiers & kBitS) {
            while (!frac.empty() && frac.back() == '0') frac.pop_back();
            if (frac.empty()) {
                point = false;
                zeros.clear();
            }
        }
        size_t length = sign.size() + integer.size() + (point ? 1 : 0) + zeros.size() + frac.size();
        bool signWritten = false;
        if (w && length < w) {
            if (modifiers & kBitK) {
                writeSpaces(w - length);
            } else if (modifiers & kBitZ) {
                writeText(sign.data(), sign.size());
                signWritten = true;
                writeSpaces(w - length, '0');
            }
        }
        if (!signWritten) writeText(sign.data(), sign.size());
        writeText(integer.data(), integer.size());
        if (point) {
            writeText(".", 1);
            writeText(zeros.data(), zeros.size());
            writeText(frac.data(), frac.size());
        }
        if (w && length < w && !(modifiers & (kBitK | kBitZ))) writeSpaces(w - length);
        return;
    }
    if ((modifiers & kBitF) && (modifiers & kBitZ) && text.size() < w) {
        size_t n = text.size(), skip = 0;
        size_t target = w;
        if (!text.empty() && text[0] == '-') {
            writeText("-", 1);
            skip = 1;
            --n;
            --target;
        }
        writeSpaces(target - n, '0');
        writeText(text.data() + skip, n);
        return;
    }
    writePadded(text.data(), text.size(), modifiers, width);
}

int32_t popValue() {
    requireCounters(1);
    return VHvm_PopCounter();
}

// WriteDecimalPlain: the top counter in decimal; popped.
void opWriteDecimalPlain() {
    std::string t = signedDecimal(popValue());
    writeText(t.data(), t.size());
}

// WriteDecimal: decimal with modifier bits, width and fraction digits; popped.
void opWriteDecimal() {
    std::string t = signedDecimal(popValue());
    outputDecimal(t, VHvm_ip[1].word, VHvm_ip[3].word, VHvm_ip[2].value);
}

// WriteRadix: the same in a radix (the value as unsigned 32 bits).
void writeRadix(int32_t value, u32 modifiers, int32_t width, u32 fraction, u32 radix) {
    if (radix < 2 || radix > 36) radix = 10;
    std::string t = unsignedRadix(bits(value), radix);
    if (modifiers & kBitU) upper(t);
    outputDecimal(t, modifiers & ~(kBitU | kBitL), fraction, width);
}

void opWriteRadix() {
    u32 modifiers = VHvm_ip[1].word;
    writeRadix(popValue(), modifiers, VHvm_ip[2].value, VHvm_ip[3].word, VHvm_ip[4].word);
}

// WriteLetters: letters.
void writeLetters(int32_t value, u32 modifiers, int32_t width) {
    const char* alphabet =
        (modifiers & kBitJ) ? "zabcdefghjkmnpqrstuvwxy" : "zabcdefghijklmnopqrstuvwxy";
    u32 k = static_cast<u32>(std::strlen(alphabet));
    std::string t;
    if (value == 0) {
        t = "0";
    } else {
        u32 v = value < 0 ? 0u - bits(value) : bits(value);
        std::string letters;
        if (modifiers & kBitW) {
            letters.assign((v - 1) / k + 1, alphabet[v % k]);
        } else {
            while (v >= 1) {
                u32 d = v % k;
                letters.insert(letters.begin(), alphabet[d]);
                if (d == 0 && v == k) break;
                v = d == 0 ? v / k - 1 : v / k;
            }
        }
        t = (value < 0 ? "-" : "") + letters;
    }
    if (modifiers & kBitU) upper(t);
    writePadded(t.data(), t.size(), modifiers, width);
}

void opWriteLetters() {
    u32 modifiers = VHvm_ip[1].word;
    writeLetters(popValue(), modifiers, VHvm_ip[2].value);
}

// WriteRoman: roman numerals (7001 above 3999, then the decimal digits).
void writeRoman(int32_t value, u32 modifiers, int32_t width) {
    std::string t;
    if (value == 0) {
        t = "0";
    } else {
        u32 m = value < 0 ? 0u - bits(value) : bits(value);
        if (m > 3999) {
            char detail[64];
            VHsys_FormatBounded(detail, sizeof detail, "Value = \"%lu\".",
                                static_cast<unsigned long>(m));
            VHvm_ReportRunMessage(1, VHerr_romanOutOfRange, detail, "");
            t = unsignedRadix(m, 10);
        } else {
            static const char* const ones[] = {"",  "i",  "ii",  "iii",  "iv",
                                               "v", "vi", "vii", "viii", "ix"};
            static const char* const tens[] = {"",  "x",  "xx",  "xxx",  "xl",
                                               "l", "lx", "lxx", "lxxx", "xc"};
            static const char* const hundreds[] = {"",  "c",  "cc",  "ccc",  "cd",
                                                   "d", "dc", "dcc", "dccc", "cm"};
            t.assign(m / 1000, 'm');
            t += hundreds[m / 100 % 10];
            t += tens[m / 10 % 10];
            t += ones[m % 10];
            if (modifiers & kBitU) upper(t);
        }
        if (value < 0) t.insert(t.begin(), '-');
    }
    writePadded(t.data(), t.size(), modifiers, width);
}

void opWriteRoman() {
    u32 modifiers = VHvm_ip[1].word;
    writeRoman(popValue(), modifiers, VHvm_ip[2].value);
}

// WriteByte: the low byte of the value.
void opWriteByte() {
    char c = static_cast<char>(popValue() & 0xFF);
    writeText(&c, 1);
}

// The value's n bytes (1 to 4) in a byte order (0 to 3) into out.
void encodeBinary(u32 v, u32 n, u32 order, char* out) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    static const int layout[5][4][4] = {
        {},
        {{0}, {0}, {0}, {0}},
        {{1, 0}, {0, 1}, {1, 0}, {0, 1}},
        {{2, 1, 0}, {2, 0, 1}, {1, 0, 2}, {0, 1, 2}},
        {{3, 2, 1, 0}, {2, 3, 0, 1}, {1, 0, 3, 2}, {0, 1, 2, 3}},
    };
    for (u32 i = 0; i < n; ++i) out[i] = static_cast<char>(b[layout[n][order & 3][i]]);
}

// WriteBinary: the value as 1 to 4 bytes in a byte order; order -1 gives
// every current output the bytes in its own order (its output-set node's).
void writeBinary(int32_t value, u32 modifiers, int32_t width, u32 orderWord) {
    u32 n = (modifiers & kBitF) ? bits(width) : 1;
    if (n > 4) n = 4;
    if (n == 0) return;
    char out[4];
    if (orderWord != 0xFFFFFFFFu) {
        encodeBinary(bits(value), n, orderWord, out);
        writeText(out, n);
        return;
    }
    for (VHio_outputSetNode* node = VHio_currentOutputSet; node != nullptr; node = node->next) {
        if (node->stream == nullptr) continue;
        encodeBinary(bits(value), n, static_cast<u32>(node->property), out);
        VHio_WriteToStream(node->stream, out, n, 0);
    }
}

void opWriteBinary() {
    u32 modifiers = VHvm_ip[1].word;
    writeBinary(popValue(), modifiers, VHvm_ip[2].value, VHvm_ip[3].word);
}

// WriteStreamValue: write the stream item's value.
void opWriteStreamValue() {
    VHio_stream* s = VHio_ResolveStreamOperand(1);
    // Journalled streams and streams attached to referents.
    if (VHio_WriteReferentStreamValue(s)) return;
    s = readableStream(s);
    auto* buffer = static_cast<VHvm_buffer*>(s->attachment->destination);
    // Small chunks go out gathered a stretch at a time: a write to the
    // outputs costs as much for a few bytes as for thousands.
    char stretch[8192];
    size_t held = 0;
    for (VHvm_chunk* c = buffer->first; c != nullptr; c = c->next) {
        if (c->used == 0) continue;
        if (held + c->used > sizeof stretch && held != 0) {
            VHio_WriteToCurrentOutputs(stretch, held, 0, 0);
            held = 0;
        }
        if (c->used >= sizeof stretch) {
            VHio_WriteToCurrentOutputs(c->data(), c->used, 0, 0);
        } else {
            std::memcpy(stretch + held, c->data(), c->used);
            held += c->used;
        }
    }
    if (held != 0) VHio_WriteToCurrentOutputs(stretch, held, 0, 0);
}

// WriteStringPadded: write the top string with case and padding; popped.
void writeTopStringPadded(u32 modifiers, int32_t width) {
    VHvm_stringEntry& top = VHvm_TopString();
    std::string t(VHvm_StringLength(top), '\0');
    VHvm_CopyStringEntry(top, t.data(), t.size());
    VHvm_PopStrings(1);
    for (char& c : t) {
        if ((modifiers & kBitU) && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        else if ((modifiers & kBitL) && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    writePadded(t.data(), t.size(), modifiers, width);
}

void opWriteStringPadded() { writeTopStringPadded(VHvm_ip[1].word, VHvm_ip[2].value); }

// ReleaseItemReferences: release the item references above the scope's base plus k.
void opReleaseItemReferences() {
    VHio_scopeRecord& scope = VHio_TopScope();
    scope.resume = VHvm_ip;
    VHio_MaterialiseScopeRecords();
    u32 keep = VHio_TopScope().depths[VHvm_depthNameBound] + VHvm_ip[1].word;
    u32 depth = VHvm_depths->counts[VHvm_depthNameBound];
    if (depth > keep) VHvm_PopItemReferences(depth - keep);
}

// The symbol item: the program's SYMBOL declaration counted from its first
// symbol (forwards for 1 and up, backwards for 0 and below), repeated once
// the symbols run out.
void writeSymbol(int32_t value, u32 modifiers, int32_t width) {
    const std::vector<VHvm_programText>& symbols = VHvm_Program().symbols;
    const uint64_t c = symbols.size();
    if (c == 0)
        VHvm_RaiseRunError(VHerr_symbolMissing,
                           "The program uses the 'y' format item but has no SYMBOL declaration.",
                           "");
    uint64_t index, times;
    if (value >= 1) {
        uint64_t v = static_cast<uint64_t>(value);
        index = (v - 1) % c;
        times = (v - 1) / c + 1;
    } else {
        uint64_t m = static_cast<uint64_t>(1 - static_cast<int64_t>(value));
        index = (c - m % c) % c;
        times = static_cast<uint64_t>(-static_cast<int64_t>(value)) / c + 1;
    }
    const VHvm_programText& symbol = symbols[index];
    const uint64_t total = static_cast<uint64_t>(symbol.length) * times;
    const uint64_t pad = (modifiers & kBitF) && width > 0 && total < static_cast<uint64_t>(width)
                             ? static_cast<uint64_t>(width) - total
                             : 0;
    if (modifiers & kBitK) writeSpaces(pad);
    for (uint64_t i = 0; i < times; ++i) writeText(symbol.text, symbol.length);
    if (!(modifiers & kBitK)) writeSpaces(pad);
}

// WriteSymbol: the top counter as symbols; popped.
void opWriteSymbol() {
    u32 modifiers = VHvm_ip[1].word;
    writeSymbol(popValue(), modifiers, VHvm_ip[2].value);
}

// FORMAT with a format string computed at run time: the string is popped,
// its last character is the item and the characters before it its
// modifiers, parsed as the compiler parses them.
struct RunTimeFormatItem {
    char letter;
    VHcex_formatItem item;
};

RunTimeFormatItem popFormatItem(const char* accepted) {
    VHvm_stringEntry& top = VHvm_TopString();
    std::string text(VHvm_StringLength(top), '\0');
    VHvm_CopyStringEntry(top, text.data(), text.size());
    VHvm_PopStrings(1);
    char letter = text.empty() ? '\0' : text.back();
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter + 32);
    if (letter == '\0' || std::strchr(accepted, letter) == nullptr) {
        char* detail = VHsys_ScratchBuffer(0);
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "The format string is '%.*s'.",
                            static_cast<int>(text.size() > 200 ? 200 : text.size()), text.data());
        VHvm_RaiseRunError(VHerr_missingFormatItem, detail, "");
    }
    u32 allowed = 0;
    switch (letter) {
    case 'a': allowed = kBitF | kBitJ | kBitK | kBitL | kBitU | kBitW; break;
    case 'b': allowed = kBitF | kBitNumber; break;
    case 'd': allowed = kBitF | kBitK | kBitL | kBitR | kBitS | kBitU | kBitZ | kBitNumber; break;
    case 'y': allowed = kBitF | kBitK; break;
    default: allowed = kBitF | kBitK | kBitL | kBitU; break;  // i and g
    }
    RunTimeFormatItem r{letter, VHcex_formatItem{0, -1, 0, 0}};
    std::vector<char> modifiers(text.begin(), text.end() - 1);
    modifiers.push_back('\0');
    VHcex_formatScanner scanner;
    VHcex_InitFormatScanner(&scanner);
    char phrase[48];
    VHsys_FormatBounded(phrase, sizeof phrase, "with the format item '%%%c'", letter);
    VHcex_ParseFormatModifiers(modifiers.data(), modifiers.size() - 1, allowed, phrase, &r.item,
                               &scanner);
    if (scanner.pendingCode == VHcex_noPendingMessage && (letter == 'b' || letter == 'd'))
        VHcex_CheckFormatModifiers(&r.item, letter, "", &scanner);
    if (scanner.pendingCode != VHcex_noPendingMessage) {
        std::string detail = scanner.pendingDetail ? scanner.pendingDetail : "";
        if (scanner.pendingSeverity > 0)
            VHvm_RaiseRunError(scanner.pendingError, detail.c_str(), "");
        VHvm_ReportRunMessage(1, scanner.pendingError, detail.c_str(), "");
    }
    if (r.item.width == 0) {
        r.item.modifiers &= ~kBitF;
        r.item.width = -1;
    }
    return r;
}

void writeCounterItem(const RunTimeFormatItem& f, int32_t value) {
    const VHcex_formatItem& i = f.item;
    switch (f.letter) {
    case 'a': writeLetters(value, i.modifiers, i.width); break;
    case 'b':
        if (i.modifiers == 0) {
            char c = static_cast<char>(value & 0xFF);
            writeText(&c, 1);
        } else {
            writeBinary(value, i.modifiers, i.width,
                        (i.modifiers & kBitNumber) ? i.digits : 0xFFFFFFFFu);
        }
        break;
    case 'd':
        if (i.modifiers & kBitR)
            writeRadix(value, i.modifiers, i.width, i.digits, i.radix);
        else
            outputDecimal(signedDecimal(value), i.modifiers, i.digits, i.width);
        break;
    case 'i': writeRoman(value, i.modifiers, i.width); break;
    case 'y': writeSymbol(value, i.modifiers, i.width); break;
    default: VHvm_InternalError(VHvm_moduleStrings, __LINE__);
    }
}

void swapTopStrings() {
    VHVM_REQUIRE(VHvm_moduleStrings, VHvm_strings->top >= 2);
    std::swap(VHvm_strings->entries[VHvm_strings->top],
              VHvm_strings->entries[VHvm_strings->top - 1]);
}

// FormatCounter: a counter (counter stack) under the format string (string stack).
void opFormatCounter() {
    RunTimeFormatItem f = popFormatItem("abdiy");
    writeCounterItem(f, popValue());
}

// FormatStringAsNumber: a string under the format string above it: numeric items convert it.
void opFormatStringAsNumber() {
    swapTopStrings();
    RunTimeFormatItem f = popFormatItem("abdiyg");
    if (f.letter == 'g')
        writeTopStringPadded(f.item.modifiers, f.item.width);
    else
        writeCounterItem(f, popStringAsNumber());
}

// FormatString: a string under a format string of the g item.
void opFormatString() {
    swapTopStrings();
    RunTimeFormatItem f = popFormatItem("g");
    writeTopStringPadded(f.item.modifiers, f.item.width);
}

// FormatDate: DATE: the template on top of the string stack expanded for the
// current date and time; the result replaces it.
struct DateIo {
    VHsys_dateTemplateIo io;
    const std::string* text;
    size_t at;
    std::string out;
};

int readDateTemplate(VHsys_dateTemplateIo* io, char* c) {
    auto* d = reinterpret_cast<DateIo*>(io);
    if (d->at >= d->text->size()) return 0;
    *c = (*d->text)[d->at++];
    return 1;
}

int writeDateText(VHsys_dateTemplateIo* io, const char* text, size_t n) {
    reinterpret_cast<DateIo*>(io)->out.append(text, n);
    return 1;
}

void opDate() {
    VHVM_REQUIRE(VHvm_moduleStrings, VHvm_strings->top > 0);
    VHvm_stringEntry& top = VHvm_TopString();
    std::string text(VHvm_StringLength(top), '\0');
    VHvm_CopyStringEntry(top, text.data(), text.size());
    DateIo d{{readDateTemplate, writeDateText}, &text, 0, {}};
    VHsys_dateTime now{};
    VHsys_DateTime(&now);
    char unknown[16] = "";
    int result = VHsys_ExpandDateTemplateAt(&d.io, now, unknown);
    if (result == VHsys_dateUnknownItem) {
        char detail[64];
        VHsys_FormatBounded(detail, sizeof detail, "For Date format operator value: '%s'.",
                            unknown);
        VHvm_RaiseRunError(VHerr_unknownDateOperator, detail, "");
    }
    if (result == VHsys_dateZoneUnknown)
        VHvm_RaiseRunError(
            VHerr_unknownDateOperator,
            "The '=t' format item of the DATE operator is not supported on this system.", "");
    if (result != VHsys_dateDone) VHvm_RaiseRunError(VHerr_dateFormatEnds, "", "");
    VHvm_PopStrings(1);
    VHvm_PushTextCopy(d.out.data(), static_cast<u32>(d.out.size()));
}

// WriteEscapeCharacter: a letter escape with modifiers: the character.
void opWriteEscapeCharacter() {
    char c = static_cast<char>(VHvm_ip[1].word & 0xFF);
    writeText(&c, 1);
}

}  // namespace

void VHvm_ReleaseCountersToScope(uint32_t above) {
    VHio_MaterialiseScopeRecords();
    u32 keep = VHio_TopScope().depths[VHvm_depthCounters] + above;
    u32 depth = VHvm_depths->counts[VHvm_depthCounters];
    if (depth > keep) VHvm_PopCounters(depth - keep);
}

void VHvm_RegisterValueHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_PushItemValue, opPushItemValue>(table);
    VHvm_SetStepping<VHop_PushSwitch, opPushSwitch>(table);
    VHvm_SetStepping<VHop_SetItemFromTop, opSetItemFromTop<1>>(table);
    VHvm_SetStepping<VHop_SetItemFromTopUnchecked, opSetItemFromTop<0>>(table);
    VHvm_SetStepping<VHop_SetSwitchFromTop, opSetSwitchFromTop<1>>(table);
    VHvm_SetStepping<VHop_SetSwitchFromTopUnchecked, opSetSwitchFromTop<0>>(table);
    VHvm_SetStepping<VHop_SetItemConstant, opSetItemConstant>(table);
    VHvm_SetStepping<VHop_AddConstantToItem, opAddConstantToItem>(table);
    VHvm_SetStepping<VHop_AddTopToItem, opAddTopToItem>(table);
    VHvm_SetStepping<VHop_PushItemCount, opPushItemCount>(table);
    VHvm_SetStepping<VHop_PushItemKey, opPushItemKey>(table);
    VHvm_SetStepping<VHop_PushStreamValue, opPushStreamValue>(table);
    VHvm_SetStepping<VHop_PushStreamLength, opPushStreamLength>(table);
    VHvm_SetStepping<VHop_WriteDecimalPlain, opWriteDecimalPlain>(table);
    VHvm_SetStepping<VHop_WriteDecimal, opWriteDecimal>(table);
    VHvm_SetStepping<VHop_WriteRadix, opWriteRadix>(table);
    VHvm_SetStepping<VHop_WriteLetters, opWriteLetters>(table);
    VHvm_SetStepping<VHop_WriteRoman, opWriteRoman>(table);
    VHvm_SetStepping<VHop_WriteSymbol, opWriteSymbol>(table);
    VHvm_SetStepping<VHop_FormatCounter, opFormatCounter>(table);
    VHvm_SetStepping<VHop_FormatStringAsNumber, opFormatStringAsNumber>(table);
    VHvm_SetStepping<VHop_FormatString, opFormatString>(table);
    VHvm_SetStepping<VHop_FormatDate, opDate>(table);
    VHvm_SetStepping<VHop_WriteByte, opWriteByte>(table);
    VHvm_SetStepping<VHop_WriteBinary, opWriteBinary>(table);
    VHvm_SetStepping<VHop_WriteStreamValue, opWriteStreamValue>(table);
    VHvm_SetStepping<VHop_WriteStringPadded, opWriteStringPadded>(table);
    VHvm_SetStepping<VHop_WriteEscapeCharacter, opWriteEscapeCharacter>(table);
    VHvm_SetStepping<VHop_ReleaseItemReferences, opReleaseItemReferences>(table);
    VHvm_SetStepping<VHop_PushConstant, opPushConstant>(table);
    VHvm_SetStepping<VHop_PushTwoConstants, opPushTwoConstants>(table);
    VHvm_SetStepping<VHop_DupCounter, opDupCounter>(table);
    VHvm_SetStepping<VHop_PickCounter, opPickCounter>(table);
    VHvm_SetStepping<VHop_SwapCounters, opSwapCounters>(table);
    VHvm_SetStepping<VHop_PopCounter, opPopCounter>(table);
    VHvm_SetStepping<VHop_PopCounters, opPopCounters>(table);
    VHvm_SetStepping<VHop_DropUnderCounters, opDropUnderCounters>(table);
    VHvm_SetStepping<VHop_ReleaseCounters, opReleaseCounters>(table);
    VHvm_SetStepping<VHop_Add, stackForm<add>>(table);
    VHvm_SetStepping<VHop_AddConstant, constantRight<add>>(table);
    VHvm_SetStepping<VHop_Subtract, stackForm<subtract>>(table);
    VHvm_SetStepping<VHop_SubtractConstant, constantRight<subtract>>(table);
    VHvm_SetStepping<VHop_SubtractTopFromConstant, constantLeft<subtract>>(table);
    VHvm_SetStepping<VHop_Multiply, stackForm<multiply>>(table);
    VHvm_SetStepping<VHop_MultiplyConstant, constantRight<multiply>>(table);
    VHvm_SetStepping<VHop_Divide, stackForm<checkedDivide>>(table);
    VHvm_SetStepping<VHop_DivideByConstant, constantRight<checkedDivide>>(table);
    VHvm_SetStepping<VHop_DivideConstantByTop, constantLeft<checkedDivide>>(table);
    VHvm_SetStepping<VHop_Remainder, stackForm<checkedRemainder>>(table);
    VHvm_SetStepping<VHop_RemainderByConstant, constantRight<checkedRemainder>>(table);
    VHvm_SetStepping<VHop_RemainderOfConstantByTop, constantLeft<checkedRemainder>>(table);
    VHvm_SetStepping<VHop_BitAnd, stackForm<bitAnd>>(table);
    VHvm_SetStepping<VHop_BitAndConstant, constantRight<bitAnd>>(table);
    VHvm_SetStepping<VHop_BitOr, stackForm<bitOr>>(table);
    VHvm_SetStepping<VHop_BitOrConstant, constantRight<bitOr>>(table);
    VHvm_SetStepping<VHop_BitXor, stackForm<bitXor>>(table);
    VHvm_SetStepping<VHop_BitXorConstant, constantRight<bitXor>>(table);
    VHvm_SetStepping<VHop_Shift, stackForm<shift>>(table);
    VHvm_SetStepping<VHop_ShiftByConstant, constantRight<shift>>(table);
    VHvm_SetStepping<VHop_ShiftConstantByTop, constantLeft<shift>>(table);
    VHvm_SetStepping<VHop_Complement, unary<complement>>(table);
    VHvm_SetStepping<VHop_Negate, unary<negate>>(table);
    VHvm_SetStepping<VHop_Increment, unary<increment>>(table);
    VHvm_SetStepping<VHop_Decrement, unary<decrement>>(table);
    table[VHop_BranchIfEqual] = compareBranch<eq, true>;
    table[VHop_BranchIfGreater] = compareBranch<gt, true>;
    table[VHop_BranchIfGreaterOrEqual] = compareBranch<ge, true>;
    table[VHop_BranchIfLess] = compareBranch<lt, true>;
    table[VHop_BranchIfLessOrEqual] = compareBranch<le, true>;
    table[VHop_BranchIfEqualKeep] = compareBranch<eq, false>;
    table[VHop_BranchIfGreaterKeep] = compareBranch<gt, false>;
    table[VHop_BranchIfLessKeep] = compareBranch<lt, false>;
    table[VHop_BranchIfZero] = opBranchIfZero;
    table[VHop_BranchIfValidRange] = opBranchIfValidRange;
    table[VHop_BadRange] = opBadRange;
    table[VHop_BadCount] = opBadCount;
    table[VHop_BranchOnMask] = opBranchOnMask;
    table[VHop_BranchIfEqualConstant] = opBranchIfEqualConstant;
    table[VHop_BranchIfAtLeastConstant] = opBranchIfAtLeastConstant;

    VHvm_SetStepping<VHop_PushText, opPushText>(table);
    VHvm_SetStepping<VHop_PushVersionText, opPushVersionText>(table);
    VHvm_SetStepping<VHop_PushPlatformName, opPushPlatformName>(table);
    VHvm_SetStepping<VHop_DupString, opDupString>(table);
    VHvm_SetStepping<VHop_PickString, opPickString>(table);
    VHvm_SetStepping<VHop_SwapStrings, opSwapStrings>(table);
    VHvm_SetStepping<VHop_PopStrings, opPopStrings>(table);
    VHvm_SetStepping<VHop_ReleaseStrings, opReleaseStrings>(table);
    VHvm_SetStepping<VHop_StringLength, opStringLength>(table);
    table[VHop_PopStringAndJump] = opPopStringAndJump;
    VHvm_SetStepping<VHop_CompareWithConstant, opCompareWithConstant>(table);
    VHvm_SetStepping<VHop_CompareStrings, opCompareStrings>(table);
    VHvm_SetStepping<VHop_StringToNumber, opStringToNumber>(table);
    VHvm_SetStepping<VHop_WriteString, opWriteString>(table);
    VHvm_SetStepping<VHop_CompareWithConstantNamecase, opCompareWithConstantNamecase>(table);
    VHvm_SetStepping<VHop_CompareWithConstantFolded, opCompareWithConstantFolded>(table);
    VHvm_SetStepping<VHop_CompareStringsFolded, opCompareStringsFolded>(table);
    VHvm_SetStepping<VHop_DropUnderStrings, opDropUnderStrings>(table);
    VHvm_SetStepping<VHop_RepeatString, opRepeatString>(table);
    VHvm_SetStepping<VHop_WriteRepeated, opWriteRepeated>(table);
    VHvm_SetStepping<VHop_ConvertBase, opConvertBase>(table);
    VHvm_SetStepping<VHop_ConvertBinary, opConvertBinary>(table);
    VHvm_SetStepping<VHop_SystemCall, opSystemCall>(table);
}
