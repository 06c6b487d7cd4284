// Handlers of the counter and string instructions: constants, stack
// shuffles, 32-bit wrapping arithmetic, comparisons and branches, the string
// constants and conversions, and the release of both stacks to a scope.
#include <cstring>
#include <string>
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
int32_t stackForm() {
    requireCounters(2);
    int32_t b = VHvm_PopCounter();
    top() = Op(top(), b);
    VHvm_ip += 1;
    return 1;
}

// Top-op-constant forms: b := b op c.
template <int32_t (*Op)(int32_t, int32_t)>
int32_t constantRight() {
    requireCounters(1);
    top() = Op(top(), VHvm_ip[1].value);
    VHvm_ip += 2;
    return 1;
}

// Constant-op-top forms: b := c op b.
template <int32_t (*Op)(int32_t, int32_t)>
int32_t constantLeft() {
    requireCounters(1);
    top() = Op(VHvm_ip[1].value, top());
    VHvm_ip += 2;
    return 1;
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
int32_t unary() {
    requireCounters(1);
    top() = Op(top());
    VHvm_ip += 1;
    return 1;
}
int32_t complement(int32_t b) { return wrap(~bits(b)); }
int32_t negate(int32_t b) { return wrap(0u - bits(b)); }
int32_t increment(int32_t b) { return wrap(bits(b) + 1); }
int32_t decrement(int32_t b) { return wrap(bits(b) - 1); }

// 298: push c.
int32_t opPushConstant() {
    VHvm_PushCounter(VHvm_ip[1].value);
    VHvm_ip += 2;
    return 1;
}

// 318: push c1, then c2.
int32_t opPushTwoConstants() {
    VHvm_PushCounter(VHvm_ip[1].value);
    VHvm_PushCounter(VHvm_ip[2].value);
    VHvm_ip += 3;
    return 1;
}

// 82: duplicate the top.
int32_t opDupCounter() {
    requireCounters(1);
    VHvm_PushCounter(top());
    VHvm_ip += 1;
    return 1;
}

// 77: push a copy of the entry c below the top.
int32_t opPickCounter() {
    u32 c = VHvm_ip[1].word;
    requireCounters(c + 1);
    VHvm_PushCounter(VHvm_counters->entries[VHvm_counters->top - c]);
    VHvm_ip += 2;
    return 1;
}

// 423: swap the two top counters.
int32_t opSwapCounters() {
    requireCounters(2);
    int32_t* e = VHvm_counters->entries;
    u32 t = VHvm_counters->top;
    int32_t x = e[t];
    e[t] = e[t - 1];
    e[t - 1] = x;
    VHvm_ip += 1;
    return 1;
}

// 288: pop one counter; 264: pop c counters.
int32_t opPopCounter() {
    VHvm_PopCounters(1);
    VHvm_ip += 1;
    return 1;
}

int32_t opPopCounters() {
    VHvm_PopCounters(VHvm_ip[1].word);
    VHvm_ip += 2;
    return 1;
}

// 404: drop the D - K entries under the top K + 1.
int32_t opDropUnderCounters() {
    u32 k = VHvm_ip[1].word, d = VHvm_ip[2].word;
    VHVM_REQUIRE(VHvm_moduleCounters, d >= k);
    requireCounters(d + 1);
    int32_t* e = VHvm_counters->entries;
    u32 t = VHvm_counters->top;
    std::memmove(&e[t - d], &e[t - k], sizeof(int32_t) * (k + 1));
    VHvm_PopCounters(d - k);
    VHvm_ip += 3;
    return 1;
}

// 265: release counters to the scope: resume position here, cut back to
// the scope's counter depth + c.
int32_t opReleaseCounters() {
    VHio_scopeRecord& scope = VHio_TopScope();
    scope.resume = VHvm_ip;
    VHio_MaterialiseScopeRecords();
    u32 keep = VHio_TopScope().depths[VHvm_depthCounters] + VHvm_ip[1].word;
    u32 depth = VHvm_depths->counts[VHvm_depthCounters];
    if (depth > keep) VHvm_PopCounters(depth - keep);
    VHvm_ip += 2;
    return 1;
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

// 431: a = 0 (the entry below the top: the minimum still required of an
// occurrence count), nothing popped.
int32_t opBranchIfZero() {
    requireCounters(2);
    VHvm_ip =
        VHvm_counters->entries[VHvm_counters->top - 1] == 0 ? VHvm_ip[1].target : VHvm_ip[2].target;
    return 1;
}

// 430: 0 <= a <= b and b >= 0 (the minimum and maximum of a counted range),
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

// 74: the range on the stack is invalid: 4005 with what is wrong with it.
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

// 410: the single count on top is negative: 4005.
int32_t opBadCount() {
    requireCounters(1);
    int32_t b = top();
    VHVM_REQUIRE(VHvm_moduleCounters, b < 0);
    raiseNegativeMinimum(b);
}

// 428: pop b; b AND mask is not 0.
int32_t opBranchOnMask() {
    u32 mask = VHvm_ip[1].word;
    int32_t b = VHvm_PopCounter();
    VHvm_ip = (bits(b) & mask) != 0 ? VHvm_ip[2].target : VHvm_ip[3].target;
    return 1;
}

// 432, 433: b = c, b >= c, nothing popped.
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

// 350: push a constant text.
int32_t opPushText() {
    VHvm_PushTextString(static_cast<const char*>(VHvm_ip[2].pointer), VHvm_ip[1].word);
    VHvm_ip += 3;
    return 1;
}

// 329: push the version text.
int32_t opPushVersionText() {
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
    VHvm_ip += 1;
    return 1;
}

// 335: push the platform name.
int32_t opPushPlatformName() {
    VHVM_REQUIRE(VHvm_moduleStrings, VHvm_ip[1].word == 1);
    VHvm_PushTextString("UNIX", 4);
    VHvm_ip += 2;
    return 1;
}

// 80: duplicate the top string; 79: the entry c below the top.
int32_t opDupString() {
    VHvm_PushStringCopy(VHvm_TopString());
    VHvm_ip += 1;
    return 1;
}

int32_t opPickString() {
    VHvm_PushStringCopy(VHvm_StringBelowTop(VHvm_ip[1].word));
    VHvm_ip += 2;
    return 1;
}

// 424: swap the two top strings.
int32_t opSwapStrings() {
    VHvm_stringEntry& s = VHvm_StringBelowTop(0);
    VHvm_stringEntry& r = VHvm_StringBelowTop(1);
    VHvm_stringEntry x = s;
    s = r;
    r = x;
    VHvm_ip += 1;
    return 1;
}

// 268: pop c strings.
int32_t opPopStrings() {
    VHvm_PopStrings(VHvm_ip[1].word);
    VHvm_ip += 2;
    return 1;
}

// 277: release strings to the scope.
int32_t opReleaseStrings() {
    VHio_TopScope().resume = VHvm_ip;
    VHio_MaterialiseScopeRecords();
    u32 keep = VHio_TopScope().depths[VHvm_depthStrings] + VHvm_ip[1].word;
    u32 depth = VHvm_depths->counts[VHvm_depthStrings];
    if (depth > keep) VHvm_PopStrings(depth - keep);
    VHvm_ip += 2;
    return 1;
}

// 278: push the length of s; pop s.
int32_t opStringLength() {
    u32 n = VHvm_StringLength(VHvm_TopString());
    VHvm_PopStrings(1);
    VHvm_PushCounter(static_cast<int32_t>(n));
    VHvm_ip += 1;
    return 1;
}

// 276: pop s and jump.
int32_t opPopStringAndJump() {
    VHvm_PopStrings(1);
    VHvm_ip = VHvm_ip[1].target;
    return 1;
}

// 45: compare s with a constant text; push 1, 2 or 4; pop s when c3 is 1.
int32_t opCompareWithConstant() {
    int32_t result = VHvm_CompareEntryWithText(
        VHvm_TopString(), static_cast<const char*>(VHvm_ip[2].pointer), VHvm_ip[1].word);
    if (VHvm_ip[3].word == 1) VHvm_PopStrings(1);
    VHvm_PushCounter(result);
    VHvm_ip += 4;
    return 1;
}

// 47: compare r with s; pop none, s, or both.
int32_t opCompareStrings() {
    int32_t result = VHvm_CompareEntries(VHvm_StringBelowTop(1), VHvm_StringBelowTop(0));
    u32 pops = VHvm_ip[1].word;
    VHVM_REQUIRE(VHvm_moduleStrings, pops <= 2);
    VHvm_PopStrings(pops);
    VHvm_PushCounter(result);
    VHvm_ip += 2;
    return 1;
}

// The number text of the top string, popped.
int32_t popStringAsNumber() {
    VHvm_stringEntry& s = VHvm_TopString();
    u32 n = VHvm_StringLength(s);
    if (n == 0) VHvm_RaiseRunError(VHerr_runZeroLengthNumber, "", "");
    char digits[40];
    size_t copied = VHvm_CopyStringEntry(s, digits, n < 33 ? n : 33);
    digits[copied] = 0;
    bool ok = n <= 32;
    size_t i = 0;
    bool negative = false;
    if (ok && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        i = 1;
    }
    if (i >= copied) ok = false;
    uint64_t value = 0;
    for (; ok && i < copied; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            ok = false;
        else
            value = value * 10 + static_cast<unsigned>(digits[i] - '0');
        if (value > (negative ? 2147483648ull : 2147483647ull)) ok = false;
    }
    if (!ok) {
        char* detail = VHsys_ScratchBuffer(0);
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For string \"%.25s\".", digits);
        VHvm_RaiseRunError(VHerr_notANumber, detail, "");
    }
    VHvm_PopStrings(1);
    return wrap(negative ? 0u - static_cast<u32>(value) : static_cast<u32>(value));
}

// 56: the number text of s to a counter.
int32_t opStringToNumber() {
    VHvm_PushCounter(popStringAsNumber());
    VHvm_ip += 1;
    return 1;
}

// 248: write s to the current outputs; pop s.
int32_t opWriteString() {
    VHvm_stringEntry& s = VHvm_TopString();
    u32 n = VHvm_StringLength(s);
    if ((s.type & VHvm_typeKindMask) == VHvm_typeBuffer) {
        for (VHvm_chunk* c = static_cast<VHvm_buffer*>(s.data)->first; c != nullptr; c = c->next)
            if (c->used != 0) VHio_WriteToCurrentOutputs(c->data(), c->used, 0, 0);
    } else if (n != 0) {
        VHio_WriteToCurrentOutputs(static_cast<const char*>(s.data), n, 0, 0);
    }
    VHvm_PopStrings(1);
    VHvm_ip += 1;
    return 1;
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

// 46: compare s with a constant text (exact while no document folds names).
int32_t opCompareWithConstantNamecase() {
    int32_t result = VHvm_CompareEntryWithText(
        VHvm_TopString(), static_cast<const char*>(VHvm_ip[3].pointer), VHvm_ip[2].word);
    if (VHvm_ip[4].word == 1) VHvm_PopStrings(1);
    VHvm_PushCounter(result);
    VHvm_ip += 5;
    return 1;
}

// 48: letter-folded comparison of s with a constant text.
int32_t opCompareWithConstantFolded() {
    int32_t result = compareFolded(VHvm_TopString(), static_cast<const char*>(VHvm_ip[3].pointer),
                                   VHvm_ip[2].word, nullptr);
    if (VHvm_ip[4].word == 1) VHvm_PopStrings(1);
    VHvm_PushCounter(result);
    VHvm_ip += 5;
    return 1;
}

// 49: letter-folded comparison of r with s.
int32_t opCompareStringsFolded() {
    int32_t result = compareFolded(VHvm_StringBelowTop(1), nullptr, 0, &VHvm_StringBelowTop(0));
    u32 pops = VHvm_ip[2].word;
    VHVM_REQUIRE(VHvm_moduleStrings, pops <= 2);
    VHvm_PopStrings(pops);
    VHvm_PushCounter(result);
    VHvm_ip += 3;
    return 1;
}

// 406: drop under the top: the D - K entries below the top K + 1 go.
int32_t opDropUnderStrings() {
    u32 k = VHvm_ip[1].word, d = VHvm_ip[2].word;
    VHVM_REQUIRE(VHvm_moduleStrings, d >= k && VHvm_strings->top >= d + 1);
    VHvm_stringEntry* e = VHvm_strings->entries;
    u32 t = VHvm_strings->top;
    for (u32 i = t - d; i < t - k; ++i) VHvm_ReleaseStringEntry(e[i]);
    std::memmove(&e[t - d], &e[t - k], sizeof(VHvm_stringEntry) * (k + 1));
    VHvm_strings->top -= d - k;
    VHvm_depths->counts[VHvm_depthStrings] -= d - k;
    VHvm_ip += 3;
    return 1;
}

// 31: s repeated b times, as a new buffer.
int32_t opRepeatString() {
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
    VHvm_ip += 1;
    return 1;
}

// 246: write s b times to the current outputs.
int32_t opWriteRepeated() {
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
    VHvm_ip += 1;
    return 1;
}

// The number text of s for the base and binary conversions (at most 4096
// characters after leading zeros).
std::string numberText(const VHvm_stringEntry& s) {
    u32 n = VHvm_StringLength(s);
    std::string text(n, '\0');
    VHvm_CopyStringEntry(s, text.data(), n);
    size_t zeros = 0;
    while (zeros < text.size() && text[zeros] == '0') ++zeros;
    if (zeros == text.size() && !text.empty()) return "0";
    if (text.size() - zeros > 4097) {
        char* detail = VHsys_ScratchBuffer(0);
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For string \"%.25s\".",
                            text.c_str() + zeros);
        VHvm_RaiseRunError(VHerr_numericStringTooLarge, detail, "");
    }
    return text.substr(zeros);
}

// 54: s in base b replaces b.
int32_t opConvertBase() {
    int32_t base = VHvm_TopCounter();
    if (base < 2 || base > 36) {
        char* detail = VHsys_ScratchBuffer(0);
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "The specifed base is '%ld'.",
                            static_cast<long>(base));
        VHvm_RaiseRunError(VHerr_baseOutOfRange, detail, "");
    }
    VHvm_stringEntry& s = VHvm_TopString();
    if (VHvm_StringLength(s) == 0) VHvm_RaiseRunError(VHerr_runZeroLengthNumber, "", "");
    std::string text = numberText(s);
    uint64_t value = 0;
    bool ok = !text.empty();
    for (char c : text) {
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
    if (!ok) {
        char* detail = VHsys_ScratchBuffer(0);
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For string \"%.25s\".", text.c_str());
        VHvm_RaiseRunError(VHerr_notANumber, detail, "");
    }
    VHvm_PopStrings(1);
    VHvm_TopCounter() = wrap(static_cast<u32>(value));
    VHvm_ip += 1;
    return 1;
}

// 38: SYSTEM-CALL: runs the command on top of the string stack through the
// shell and replaces it by the command's exit status.
int32_t opSystemCall() {
    VHvm_stringEntry& top = VHvm_TopString();
    std::string command(VHvm_StringLength(top), '\0');
    command.resize(VHvm_CopyStringEntry(top, command.data(), command.size()));
    VHvm_PopStrings(1);
    int32_t status = -1;
    // The shell reads the command up to its first NUL byte.
    VHsys_RunShellCommand(command.c_str(), &status);
    VHvm_PushCounter(status);
    VHvm_ip += 1;
    return 1;
}

// 55: the 1 to 4 bytes of s, read in byte order b mod 4, replace b.
int32_t opConvertBinary() {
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
    VHvm_ip += 1;
    return 1;
}

// ---- shelf items as values, and the format items of output text ---------

VHvm_itemSlot* itemOf(int32_t mustExist) {
    return VHvm_ResolveItemOperand(1, mustExist, 1, nullptr);
}

// 299: push the item's value.
int32_t opPushItemValue() {
    VHvm_itemSlot* slot = itemOf(1);
    VHvm_PushCounter(slot->counter);
    VHvm_ip += 3;
    return 1;
}

// 284 and 285: pop b; the item's value becomes b (285 without the
// initialisation check). The value is taken before the selector.
template <int32_t Check>
int32_t opSetItemFromTop() {
    requireCounters(1);
    int32_t b = VHvm_PopCounter();
    VHvm_itemSlot* slot = VHvm_ResolveItemOperand(1, 1, Check, nullptr);
    slot->counter = b;
    VHvm_ip += 3;
    return 1;
}

// 279 and 280: the switch item becomes the truth of the popped value.
template <int32_t Check>
int32_t opSetSwitchFromTop() {
    requireCounters(1);
    int32_t b = VHvm_PopCounter();
    VHvm_itemSlot* slot = VHvm_ResolveItemOperand(1, 1, Check, nullptr);
    slot->counter = b != 0 ? 1 : 0;
    VHvm_ip += 3;
    return 1;
}

// 418: the item's value becomes c.
int32_t opSetItemConstant() {
    VHvm_itemSlot* slot = itemOf(1);
    slot->counter = VHvm_ip[3].value;
    VHvm_ip += 4;
    return 1;
}

// 4: the item's value plus c, wrapping.
int32_t opAddConstantToItem() {
    VHvm_itemSlot* slot = itemOf(1);
    slot->counter = add(slot->counter, VHvm_ip[3].value);
    VHvm_ip += 4;
    return 1;
}

// 7: pop b; the item's value plus b, wrapping.
int32_t opAddTopToItem() {
    requireCounters(1);
    int32_t b = VHvm_PopCounter();
    VHvm_itemSlot* slot = itemOf(1);
    slot->counter = add(slot->counter, b);
    VHvm_ip += 3;
    return 1;
}

// 344: push the number of items of the shelf.
int32_t opPushItemCount() {
    VHvm_shelf* shelf = VHvm_ResolveShelfOperand(1, 1);
    VHvm_PushCounter(static_cast<int32_t>(shelf->itemCount));
    VHvm_ip += 3;
    return 1;
}

// 341: push a copy of the item's key (6052 when it has none).
int32_t opPushItemKey() {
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
    VHvm_ip += 3;
    return 1;
}

// The stream of a stream item whose value may be read: closed and attached
// to a buffer.
VHio_stream* readableStream(VHio_stream* s = nullptr) {
    if (s == nullptr) s = VHio_StreamOfSlot(itemOf(1));
    if (s->state == VHio_streamOpen) VHio_RaiseStreamError(VHerr_openStreamContents, s);
    if (s->attachment == nullptr || s->attachment->kind != VHio_attachBuffer ||
        s->state != VHio_streamClosed)
        VHio_RaiseStreamError(VHerr_streamNotOnBuffer, s);
    return s;
}

// 348: push the stream item's value.
int32_t opPushStreamValue() {
    VHio_stream* s = VHio_StreamOfSlot(itemOf(1));
    // Journalled streams and streams attached to referents.
    if (VHio_PushReferentStreamValue(s, false)) {
        VHvm_ip += 3;
        return 1;
    }
    s = readableStream(s);
    VHvm_PushBufferString(static_cast<VHvm_buffer*>(s->attachment->destination),
                          s->attachment->byteCount);
    VHvm_ip += 3;
    return 1;
}

// 317: push the length of the stream item's value.
int32_t opPushStreamLength() {
    VHio_stream* s = VHio_StreamOfSlot(itemOf(1));
    // Journalled streams and streams attached to referents.
    if (VHio_PushReferentStreamValue(s, true)) {
        VHvm_ip += 3;
        return 1;
    }
    s = readableStream(s);
    VHvm_PushCounter(static_cast<int32_t>(s->attachment->byteCount));
    VHvm_ip += 3;
    return 1;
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

// 238: the top counter in decimal; popped.
int32_t opWriteDecimalPlain() {
    std::string t = signedDecimal(popValue());
    writeText(t.data(), t.size());
    VHvm_ip += 1;
    return 1;
}

// 237: decimal with modifier bits, width and fraction digits; popped.
int32_t opWriteDecimal() {
    std::string t = signedDecimal(popValue());
    outputDecimal(t, VHvm_ip[1].word, VHvm_ip[3].word, VHvm_ip[2].value);
    VHvm_ip += 4;
    return 1;
}

// 239: the same in a radix (the value as unsigned 32 bits).
void writeRadix(int32_t value, u32 modifiers, int32_t width, u32 fraction, u32 radix) {
    if (radix < 2 || radix > 36) radix = 10;
    std::string t = unsignedRadix(bits(value), radix);
    if (modifiers & kBitU) upper(t);
    outputDecimal(t, modifiers & ~(kBitU | kBitL), fraction, width);
}

int32_t opWriteRadix() {
    u32 modifiers = VHvm_ip[1].word;
    writeRadix(popValue(), modifiers, VHvm_ip[2].value, VHvm_ip[3].word, VHvm_ip[4].word);
    VHvm_ip += 5;
    return 1;
}

// 234: letters.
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

int32_t opWriteLetters() {
    u32 modifiers = VHvm_ip[1].word;
    writeLetters(popValue(), modifiers, VHvm_ip[2].value);
    VHvm_ip += 3;
    return 1;
}

// 240: roman numerals (7001 above 3999, then the decimal digits).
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

int32_t opWriteRoman() {
    u32 modifiers = VHvm_ip[1].word;
    writeRoman(popValue(), modifiers, VHvm_ip[2].value);
    VHvm_ip += 3;
    return 1;
}

// 236: the low byte of the value.
int32_t opWriteByte() {
    char c = static_cast<char>(popValue() & 0xFF);
    writeText(&c, 1);
    VHvm_ip += 1;
    return 1;
}

// 235: the value as 1 to 4 bytes in a byte order (-1: big-endian here).
void writeBinary(int32_t value, u32 modifiers, int32_t width, u32 orderWord) {
    u32 n = (modifiers & kBitF) ? bits(width) : 1;
    u32 order = orderWord == 0xFFFFFFFFu ? 0 : (orderWord & 3);
    u32 v = bits(value);
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    static const int layout[5][4][4] = {
        {},
        {{0}, {0}, {0}, {0}},
        {{1, 0}, {0, 1}, {1, 0}, {0, 1}},
        {{2, 1, 0}, {2, 0, 1}, {1, 0, 2}, {0, 1, 2}},
        {{3, 2, 1, 0}, {2, 3, 0, 1}, {1, 0, 3, 2}, {0, 1, 2, 3}},
    };
    if (n > 4) n = 4;
    char out[4];
    for (u32 i = 0; i < n; ++i) out[i] = static_cast<char>(b[layout[n][order][i]]);
    writeText(out, n);
}

int32_t opWriteBinary() {
    u32 modifiers = VHvm_ip[1].word;
    writeBinary(popValue(), modifiers, VHvm_ip[2].value, VHvm_ip[3].word);
    VHvm_ip += 4;
    return 1;
}

// 249: write the stream item's value.
int32_t opWriteStreamValue() {
    VHio_stream* s = VHio_StreamOfSlot(itemOf(1));
    // Journalled streams and streams attached to referents.
    if (VHio_WriteReferentStreamValue(s)) {
        VHvm_ip += 3;
        return 1;
    }
    s = readableStream(s);
    auto* buffer = static_cast<VHvm_buffer*>(s->attachment->destination);
    for (VHvm_chunk* c = buffer->first; c != nullptr; c = c->next)
        if (c->used != 0) VHio_WriteToCurrentOutputs(c->data(), c->used, 0, 0);
    VHvm_ip += 3;
    return 1;
}

// 247: write the top string with case and padding; popped.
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

int32_t opWriteStringPadded() {
    writeTopStringPadded(VHvm_ip[1].word, VHvm_ip[2].value);
    VHvm_ip += 3;
    return 1;
}

// 267: release the opaque values above the scope's base. No instruction
// of this build pushes opaque values, so there is nothing to release.
int32_t opReleaseOpaqueValues() {
    VHio_TopScope().resume = VHvm_ip;
    VHvm_ip += 2;
    return 1;
}

// 290: release the item references above the scope's base plus k.
int32_t opReleaseItemReferences() {
    VHio_scopeRecord& scope = VHio_TopScope();
    scope.resume = VHvm_ip;
    VHio_MaterialiseScopeRecords();
    u32 keep = VHio_TopScope().depths[VHvm_depthNameBound] + VHvm_ip[1].word;
    u32 depth = VHvm_depths->counts[VHvm_depthNameBound];
    if (depth > keep) VHvm_PopItemReferences(depth - keep);
    VHvm_ip += 2;
    return 1;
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

// 241: the top counter as symbols; popped.
int32_t opWriteSymbol() {
    u32 modifiers = VHvm_ip[1].word;
    writeSymbol(popValue(), modifiers, VHvm_ip[2].value);
    VHvm_ip += 3;
    return 1;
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

// 94: a counter (counter stack) under the format string (string stack).
int32_t opFormatCounter() {
    RunTimeFormatItem f = popFormatItem("abdiy");
    writeCounterItem(f, popValue());
    VHvm_ip += 1;
    return 1;
}

// 95: a string under the format string above it: numeric items convert it.
int32_t opFormatStringAsNumber() {
    swapTopStrings();
    RunTimeFormatItem f = popFormatItem("abdiyg");
    if (f.letter == 'g')
        writeTopStringPadded(f.item.modifiers, f.item.width);
    else
        writeCounterItem(f, popStringAsNumber());
    VHvm_ip += 1;
    return 1;
}

// 96: a string under a format string of the g item.
int32_t opFormatString() {
    swapTopStrings();
    RunTimeFormatItem f = popFormatItem("g");
    writeTopStringPadded(f.item.modifiers, f.item.width);
    VHvm_ip += 1;
    return 1;
}

// 61: DATE: the template on top of the string stack expanded for the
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

int32_t opDate() {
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
    VHvm_ip += 1;
    return 1;
}

// 50: a letter escape with modifiers: the character.
int32_t opWriteEscapeCharacter() {
    char c = static_cast<char>(VHvm_ip[1].word & 0xFF);
    writeText(&c, 1);
    VHvm_ip += 2;
    return 1;
}

}  // namespace

void VHvm_RegisterValueHandlers(VHvm_opcodeHandler* table) {
    table[299] = opPushItemValue;
    table[284] = opSetItemFromTop<1>;
    table[285] = opSetItemFromTop<0>;
    table[279] = opSetSwitchFromTop<1>;
    table[280] = opSetSwitchFromTop<0>;
    table[418] = opSetItemConstant;
    table[4] = opAddConstantToItem;
    table[7] = opAddTopToItem;
    table[344] = opPushItemCount;
    table[341] = opPushItemKey;
    table[348] = opPushStreamValue;
    table[317] = opPushStreamLength;
    table[238] = opWriteDecimalPlain;
    table[237] = opWriteDecimal;
    table[239] = opWriteRadix;
    table[234] = opWriteLetters;
    table[240] = opWriteRoman;
    table[241] = opWriteSymbol;
    table[94] = opFormatCounter;
    table[95] = opFormatStringAsNumber;
    table[96] = opFormatString;
    table[61] = opDate;
    table[236] = opWriteByte;
    table[235] = opWriteBinary;
    table[249] = opWriteStreamValue;
    table[247] = opWriteStringPadded;
    table[50] = opWriteEscapeCharacter;
    table[267] = opReleaseOpaqueValues;
    table[290] = opReleaseItemReferences;
    table[298] = opPushConstant;
    table[318] = opPushTwoConstants;
    table[82] = opDupCounter;
    table[77] = opPickCounter;
    table[423] = opSwapCounters;
    table[288] = opPopCounter;
    table[264] = opPopCounters;
    table[404] = opDropUnderCounters;
    table[265] = opReleaseCounters;
    table[3] = stackForm<add>;
    table[5] = constantRight<add>;
    table[420] = stackForm<subtract>;
    table[421] = constantRight<subtract>;
    table[422] = constantLeft<subtract>;
    table[186] = stackForm<multiply>;
    table[187] = constantRight<multiply>;
    table[68] = stackForm<checkedDivide>;
    table[70] = constantRight<checkedDivide>;
    table[69] = constantLeft<checkedDivide>;
    table[166] = stackForm<checkedRemainder>;
    table[168] = constantRight<checkedRemainder>;
    table[167] = constantLeft<checkedRemainder>;
    table[24] = stackForm<bitAnd>;
    table[25] = constantRight<bitAnd>;
    table[27] = stackForm<bitOr>;
    table[28] = constantRight<bitOr>;
    table[439] = stackForm<bitXor>;
    table[440] = constantRight<bitXor>;
    table[402] = stackForm<shift>;
    table[408] = constantRight<shift>;
    table[403] = constantLeft<shift>;
    table[26] = unary<complement>;
    table[194] = unary<negate>;
    table[108] = unary<increment>;
    table[65] = unary<decrement>;
    table[87] = compareBranch<eq, true>;
    table[100] = compareBranch<gt, true>;
    table[101] = compareBranch<ge, true>;
    table[138] = compareBranch<lt, true>;
    table[139] = compareBranch<le, true>;
    table[196] = compareBranch<eq, false>;
    table[197] = compareBranch<gt, false>;
    table[198] = compareBranch<lt, false>;
    table[431] = opBranchIfZero;
    table[430] = opBranchIfValidRange;
    table[74] = opBadRange;
    table[410] = opBadCount;
    table[428] = opBranchOnMask;
    table[432] = opBranchIfEqualConstant;
    table[433] = opBranchIfAtLeastConstant;

    table[350] = opPushText;
    table[329] = opPushVersionText;
    table[335] = opPushPlatformName;
    table[80] = opDupString;
    table[79] = opPickString;
    table[424] = opSwapStrings;
    table[268] = opPopStrings;
    table[277] = opReleaseStrings;
    table[278] = opStringLength;
    table[276] = opPopStringAndJump;
    table[45] = opCompareWithConstant;
    table[47] = opCompareStrings;
    table[56] = opStringToNumber;
    table[248] = opWriteString;
    table[46] = opCompareWithConstantNamecase;
    table[48] = opCompareWithConstantFolded;
    table[49] = opCompareStringsFolded;
    table[406] = opDropUnderStrings;
    table[31] = opRepeatString;
    table[246] = opWriteRepeated;
    table[54] = opConvertBase;
    table[55] = opConvertBinary;
    table[38] = opSystemCall;
}
