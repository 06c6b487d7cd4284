// The function library zqbcd: the opaque type bcd, the conversions between
// numbers and text, the argument readers and the external functions that
// programs call. Errors are thrown as external exceptions through the call's
// handle; a function that throws releases what it made and sets no result.
#include "libraries/bcd/bcdzq.h"

#include <cstdlib>
#include <cstring>

#include "libraries/bcd/bcdexcp.h"
#include "libraries/bcd/bcdmem.h"
#include "libraries/bcd/bcdmsg.h"
#include "libraries/bcd/bcdwrite.h"

namespace {

constexpr const char* kVersionText = "zqbcd 1.02dvl";
constexpr const char* kNoticeText = "Copyright (c) 2026 the Quintrel developers.";
constexpr const char* kDebugLabel = "ZQBCD_BcdDebug p_Value -> ";
// Room for a rounding base quoted in BCD0023.
constexpr int32_t kBaseTextSize = 80;
// Exponent digits kept; the exponent's size is judged from their count.
constexpr int32_t kExponentDigitsKept = 49;
// Both limits of a 32-bit integer have ten digits, so a longer exponent is too large whatever its
// digits are.
constexpr int32_t kExponentDigitsMax = 10;

// The cast holds only while header is the first member of bcd, so that both have the same address.
bcd* FromHeader(ZQ_ZqxHeader_t* header) { return reinterpret_cast<bcd*>(header); }

int32_t Failure(VHxf_apiHandle* h) { return h->table->FailureIndicator(h); }

// The end is tested before the character is read, so a text needs no NUL behind it.
bool IsDigit(const char* p, const char* end) { return p < end && *p >= '0' && *p <= '9'; }

// After a digit: a "_" followed by a digit is a group separator.
const char* PassSeparator(const char* p, const char* end) {
    // Any other "_" is left in place. In "1__0" or "1_.5" the scan stops on it, and the text is
    // refused because its end was not reached.
    return p < end && *p == '_' && IsDigit(p + 1, end) ? p + 1 : p;
}

// The exponent of a number text, from after its "e"; *overflow when it is
// too large for a 32-bit integer.
bool ReadExponent(const char*& s, const char* end, int64_t* exponent, bool* overflow) {
    // Answers false when the text is not an exponent at all, and true with *overflow set when it
    // is one but too large. The caller throws a different message for each. Leading zeros are
    // skipped before counting, so a long row of zeros before a 2 is still 2.
    bool negative = false;
    if (s < end && (*s == '-' || *s == '+')) negative = *s++ == '-';
    if (!IsDigit(s, end)) return false;
    while (s < end && *s == '0') ++s;
    char kept[kExponentDigitsKept + 1];
    int32_t count = 0;
    for (; IsDigit(s, end); ++s) {
        if (count < kExponentDigitsKept) kept[count] = *s;
        // Counting goes on after the kept digits are full, because the size is judged from the
        // count.
        ++count;
    }
    // Nothing may follow the exponent. This comes before the overflow test, so a huge exponent
    // with a stray character behind it is reported as an illegal text.
    if (s != end) return false;
    // The NUL ends the digits for strcmp and strtoll. With ten digits on both sides, strcmp orders
    // them as numbers; the negative limit is one higher, so e-2147483648 is read while e2147483648
    // overflows.
    kept[count < kExponentDigitsKept ? count : kExponentDigitsKept] = '\0';
    *overflow =
        count > kExponentDigitsMax ||
        (count == kExponentDigitsMax && strcmp(kept, negative ? "2147483648" : "2147483647") > 0);
    if (*overflow) return true;
    *exponent = strtoll(kept, nullptr, 10);
    if (negative) *exponent = -*exponent;
    return true;
}

// Sets the function's result to a value it made; the value is released when
// the main program refuses it.
void ReturnBcd(VHxf_apiHandle* h, bcd* result) {
    // The caller gives up its reference here: either the main program takes the value over, or it
    // is released after the exception. The caller must not use result afterwards.
    h->table->SetOpaqueReturnValue(h, &result->header);
    if (Failure(h) != 0) {
        ExceptionReturnValue(h, BCD_BcdTypeName);
        ReleaseBcd(&result);
    }
}

int Larger(int32_t a, int32_t b) { return a > b ? a : b; }

using Arithmetic = int (*)(const bcd* a, const bcd* b, bcd* r);
using Capacity = int32_t (*)(const bcd* a, const bcd* b);

// The two arguments b1 and b2, a result of the given capacity, and the
// operation into it.
void BinaryOperation(VHxf_apiHandle* h, Arithmetic operation, Capacity capacity) {
    // The arguments are borrowed from the main program and are not released here; r is the one
    // value this function owns. The arguments are read first because the capacity depends on their
    // lengths.
    bcd* a = nullptr;
    bcd* b = nullptr;
    bcd* r = nullptr;
    if (!Get_BCD_ArgumentValue(h, 1, "b1", &a) || !Get_BCD_ArgumentValue(h, 2, "b2", &b)) return;
    if (!NewBcd(h, capacity(a, b), &r)) return;
    // An operation that answers 0 is reported as a corrupted value, and the unfinished result is
    // released.
    if (!operation(a, b, r)) {
        ExceptionCorrupted_BCD(h);
        ReleaseBcd(&r);
        return;
    }
    ReturnBcd(h, r);
}

// The extra word takes a carry out of the top word, as when 9999 + 1 needs a second integer word.
int32_t SumCapacity(const bcd* a, const bcd* b) { return Larger(a->Length, b->Length) + 1; }
// A product of m and n words has at most m + n words; two more are kept spare.
int32_t ProductCapacity(const bcd* a, const bcd* b) { return a->Length + b->Length + 2; }

}  // namespace

// ---------------------------------------------------------------------------
// Numbers

int NewBcd(VHxf_apiHandle* h, int32_t capacity, bcd** value) {
    *value = nullptr;
    // The lower bound also catches a computed capacity that is negative, as ZQBCD_Divide may pass
    // for a short dividend and a long divisor.
    if (capacity < 16) capacity = 16;
    bcd* v = nullptr;
    // The record and its words are one block, so a single MemoryFree releases both.
    if (!MemoryAllocate(h, &v, sizeof(bcd) + sizeof(int16_t) * size_t(capacity))) return 0;
    // The one reference belongs to the caller, who hands it on or gives it up through ReleaseBcd.
    v->RefCount = 1;
    h->table->InitOpaqueHeader(h, &v->header, BCD_ApiVersion, ZQBCD_Copy, ZQBCD_Release,
                               ZQBCD_Display);
    // On failure *value is still null, so the caller has nothing to release.
    if (Failure(h) != 0) {
        Exception_BCD_InitializationError(h);
        MemoryFree(&v);
        return 0;
    }
    v->MaxLength = capacity;
    // A new value is a valid zero. Callers rely on this and return it unfilled when the result is
    // zero.
    BCD_Zero(v);
    *value = v;
    return 1;
}

// Gives up one reference and nulls the caller's pointer, even when others still hold the value.
// The memory goes with the last reference; a null value is accepted.
void ReleaseBcd(bcd** value) {
    bcd* v = *value;
    *value = nullptr;
    if (v != nullptr && --v->RefCount <= 0) MemoryFree(&v);
}

int NewBcdFromInteger(VHxf_apiHandle* h, int32_t n, bcd** value) {
    // Seven words are enough for a counter: four of fraction and at most three of integer digits,
    // as 2147483648 splits into 21, 4748 and 3648.
    if (!NewBcd(h, n == 0 ? BCD_FractionWords + 1 : BCD_FractionWords + 3, value)) return 0;
    if (n == 0) return 1;
    bcd* v = *value;
    // In 64 bits the most negative counter has a magnitude too.
    int64_t magnitude = n < 0 ? -int64_t(n) : int64_t(n);
    // An integer has no fraction, but its fraction words count in Length and must be set to 0.
    for (v->Length = 0; v->Length < BCD_FractionWords; ++v->Length) v->digits[v->Length] = 0;
    for (; magnitude != 0; magnitude /= BCD_WordBase) {
        // The words come out lowest first: 10001 gives 1, then 1 again. The loop ends when the
        // magnitude is used up, so the top word is never 0.
        v->digits[v->Length++] = int16_t(magnitude % BCD_WordBase);
    }
    v->sign = n < 0;
    return 1;
}

// P counts the decimal places from the sixteenth fraction place up to the
// first significant digit: 16 for "0.5", 17 for "1", lowered by the zeros
// right after the point, raised by the integer digits, moved by the exponent.
int NewBcdFromText(VHxf_apiHandle* h, const char* text, int32_t length, bcd** value) {
    *value = nullptr;
    // The text is scanned twice. The first pass checks the grammar and finds the first significant
    // digit and its place; the second, after allocation, collects the digits into words. A refused
    // text therefore allocates no value.
    const char* s = text;
    const char* end = text + length;
    int64_t places = BCD_FractionPlaces;
    bool negative = false;
    bool digitSeen = false;
    const char* first = nullptr;  // the first significant digit
    if (s < end && (*s == '-' || *s == '+')) negative = *s++ == '-';
    // Leading zeros move nothing; they only prove that the text has a digit, so "0" is legal while
    // "+" is not.
    while (s < end && *s == '0') {
        digitSeen = true;
        s = PassSeparator(s + 1, end);
    }
    if (IsDigit(s, end)) {
        first = s;
        digitSeen = true;
        // Each integer digit raises the place of the first one: "12" gives 18 places, the sixteen
        // of the fraction and two more.
        for (; IsDigit(s, end); s = PassSeparator(s + 1, end)) ++places;
        if (s < end && *s == '.') ++s;
    } else if (s < end && *s == '.') {
        ++s;
        // Zeros between the point and the first significant digit lower its place: "0.05" gives
        // 15. This branch is reached only when the integer part is empty or zero.
        while (s < end && *s == '0') {
            digitSeen = true;
            --places;
            s = PassSeparator(s + 1, end);
        }
    }
    // The remaining fraction digits are checked but leave places alone, since the first
    // significant digit already fixes it.
    for (; IsDigit(s, end); s = PassSeparator(s + 1, end)) {
        digitSeen = true;
        if (first == nullptr) first = s;
    }
    if (s < end && (*s == 'e' || *s == 'E')) {
        ++s;
        int64_t exponent = 0;
        bool overflow = false;
        if (!ReadExponent(s, end, &exponent, &overflow)) {
            return ExceptionIllegal_BCD_String(h, text, length);
        }
        // In 64 bits the sum of a place count and a 32-bit exponent cannot overflow, so the range
        // can be tested afterwards.
        const int64_t moved = places + exponent;
        // An exponent may not give a value more integer digits than the
        // limit: that would take memory out of all proportion to the text.
        const bool tooLong =
            first != nullptr && exponent > 0 &&
            moved > Larger(int32_t(places), BCD_FractionPlaces + BCD_MaxExponentIntegerDigits);
        // A text without a significant digit is exempt from the digit limit, so "0e2147483000" is
        // zero. "1e1000000" reaches 1000017 places and is refused, while "1e999999" stops at
        // 1000016 and passes.
        if (overflow || moved > INT32_MAX || moved < INT32_MIN || tooLong) {
            return ExceptionIllegal_BCD_StringExponentOverflow(h, text, length);
        }
        places = moved;
    }
    // This catches whatever the scan could not pass, such as a blank or a second point, and texts
    // with no digit, such as "" and ".".
    if (s != end || !digitSeen) return ExceptionIllegal_BCD_String(h, text, length);
    // Below place 1 the first digit lies behind the sixteenth fraction place, so the value is
    // zero: "5e-17" gives 17 - 17 = 0. "1e-16" gives 1 and is kept.
    if (first == nullptr || places < 1) return NewBcd(h, BCD_FractionWords + 1, value);

    // Four places make a word, rounded up, so a top word that is only partly filled counts too.
    const int32_t words = int32_t((places + 3) / 4);
    if (!NewBcd(h, words, value)) return 0;
    bcd* v = *value;
    const char* digit = first;
    for (int32_t i = words - 1; i >= 0; --i) {
        int32_t word = 0;
        // The top word takes the one to four digits that remain above the full words. "123.45" has
        // 19 places and 5 words; the top word takes (19 - 1) % 4 + 1 = 3 digits and becomes 123,
        // and the next becomes 4500.
        const int32_t count = i == words - 1 ? int32_t((places - 1) % 4) + 1 : 4;
        for (int32_t k = 0; k < count; ++k) {
            word *= 10;
            // When the digits run out, the word has still been multiplied by 10, so the missing
            // places become zeros. This fills up short fractions as well as the zeros of a
            // positive exponent.
            if (!IsDigit(digit, end)) continue;
            word += *digit++ - '0';
            // The first pass admitted at most one separator or point between two digits, so a
            // single step is enough.
            if (digit < end && (*digit == '_' || *digit == '.')) ++digit;
        }
        v->digits[i] = int16_t(word);
    }
    // The top word contains the first significant digit and is not 0, so Length needs no trimming.
    v->Length = words;
    v->sign = negative;
    return 1;
}

// A power of ten has a single digit 1, so its top word is 1, 10, 100 or 1000 and the words below
// are 0. This holds below 1 too: 0.01 has Length 4 and the top word 100.
int IsPositivePowerOf10(const bcd* v) {
    if (v->Length == 0 || v->sign != 0) return 0;
    const int32_t top = v->digits[v->Length - 1];
    if (top != 1 && top != 10 && top != 100 && top != 1000) return 0;
    for (int32_t i = 0; i < v->Length - 1; ++i) {
        if (v->digits[i] != 0) return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Subfunctions of the opaque type

ZQ_ZqxHeader_t* ZQBCD_Copy(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value) {
    // A copy is the same record with one more reference, so a value already handed out must not be
    // changed in place.
    ++FromHeader(value)->RefCount;
    return value;
}

void ZQBCD_Release(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value) {
    bcd* v = FromHeader(value);
    // ReleaseBcd nulls the pointer it is given, here only the local one.
    ReleaseBcd(&v);
}

void ZQBCD_Display(ZQXF_SubEnvironment_type* environment, ZQ_ZqxHeader_t* value,
                   ZQXF_Sink_type* sink) {
    const bcd* v = FromHeader(value);
    // The test comes before the first write, so a corrupted value leaves nothing in the sink.
    if (BCD_IsCorrupted(v)) {
        ExceptionCorrupted_BCD(environment);
        return;
    }
    Writer w;
    WriterToSinkInitialize(&w, environment, sink);
    WriteBcd(&w, v);
}

// ---------------------------------------------------------------------------
// Argument readers

int GetCounterArgumentValue(VHxf_apiHandle* h, int32_t position, const char* name, int32_t* value) {
    ZQXF_CounterShelf_type* shelf = h->table->CounterArgument(h, position);
    if (shelf == nullptr) return ExceptionArgumentAccess(h, position, BCD_CounterTypeName, name);
    const int32_t item = shelf->table->DefaultItem(shelf);
    if (item != 0) {
        *value = shelf->table->CounterValue(shelf, item);
        // 0 is a legal counter as well as the answer to a failed read, so only then is the failure
        // indicator asked.
        if (*value != 0 || Failure(shelf) == 0) return 1;
    }
    return ExceptionArgumentAccessValue(h, position, BCD_CounterTypeName, name);
}

int Get_BCD_OptionalArgumentValue(VHxf_apiHandle* h, int32_t position, const char* name,
                                  bcd** value) {
    *value = nullptr;
    ZQXF_OpaqueShelf_type* shelf = h->table->OpaqueArgument(h, position);
    if (shelf == nullptr) {
        // An argument that was left out is no error here: the answer is 1 with *value null, and
        // the caller must test for that.
        if (Failure(h) == ZQXF_fi_OptionalArgumentNotSpecified) return 1;
        return ExceptionArgumentAccess(h, position, BCD_BcdTypeName, name);
    }
    const int32_t item = shelf->table->DefaultItem(shelf);
    ZQ_ZqxHeader_t* header =
        item != 0 ? shelf->table->GetOpaqueItemReference(shelf, item) : nullptr;
    // The value is borrowed: its RefCount is not raised, so callers must not release it.
    if (header == nullptr) return ExceptionArgumentAccessValue(h, position, BCD_BcdTypeName, name);
    *value = FromHeader(header);
    return 1;
}

int Get_BCD_ArgumentValue(VHxf_apiHandle* h, int32_t position, const char* name, bcd** value) {
    if (!Get_BCD_OptionalArgumentValue(h, position, name, value)) return 0;
    // The optional reader answers 1 with a null value for an argument left out, which is an error
    // for a required one.
    if (*value == nullptr) return ExceptionArgumentAccess(h, position, BCD_BcdTypeName, name);
    return 1;
}

int GetStreamArgumentData(VHxf_apiHandle* h, int32_t position, const char* name, char** text,
                          int32_t* length) {
    *text = nullptr;
    *length = 0;
    ZQXF_StreamShelf_type* shelf = h->table->StreamArgument(h, position);
    if (shelf == nullptr) return ExceptionArgumentAccess(h, position, BCD_StreamTypeName, name);
    const int32_t item = shelf->table->DefaultItem(shelf);
    ZQXF_Source_type* source = item != 0 ? shelf->table->SourceOfStreamItem(shelf, item) : nullptr;
    if (source == nullptr) {
        return ExceptionArgumentAccessValue(h, position, BCD_StreamTypeName, name);
    }
    const int32_t total = source->table->SourceInitialLength(source);
    int done = 0;
    // A length of 0 may be an empty stream or a failed question, and the indicator tells them
    // apart; an empty stream goes on and gives an empty text.
    if ((total == 0 && Failure(source) != 0) || total < 0) {
        ExceptionArgumentAccessValue(h, position, BCD_StreamTypeName, name);
    } else if (MemoryAllocate(h, text, size_t(total) + 1)) {
        int32_t got = 0;
        // One read may bring only part of the data, so reading continues behind what has arrived.
        // A read that brings nothing ends the loop, which could otherwise run forever.
        while (got < total && !source->table->SourceAtEnd(source)) {
            const int32_t read = source->table->SourceRead(source, total - got, *text + got);
            if (read <= 0) break;
            got += read;
        }
        (*text)[got] = '\0';
        *length = got;
        done = 1;
    }
    // From the moment the source is open, success and failure both lead here, so it is closed in
    // either case.
    source->table->CloseSource(source);
    return done;
}

// A null *text is accepted, so callers may free a text that was never read.
void FreeStreamArgumentData(char** text) { MemoryFree(text); }

// On success the sink is open and belongs to the caller, who must close it.
int GetSinkArgument(VHxf_apiHandle* h, int32_t position, const char* name, ZQXF_Sink_type** sink) {
    *sink = nullptr;
    ZQXF_StreamShelf_type* shelf = h->table->StreamArgument(h, position);
    if (shelf == nullptr) return ExceptionArgumentAccess(h, position, BCD_StreamTypeName, name);
    const int32_t item = shelf->table->DefaultItem(shelf);
    if (item != 0) *sink = shelf->table->SinkOfStreamItem(shelf, item);
    if (*sink == nullptr) {
        return ExceptionArgumentAccessValue(h, position, BCD_StreamTypeName, name);
    }
    return 1;
}

int GetSwitchArgumentValue(VHxf_apiHandle* h, int32_t position, const char* name, int32_t* value) {
    ZQXF_SwitchShelf_type* shelf = h->table->SwitchArgument(h, position);
    if (shelf == nullptr) return ExceptionArgumentAccess(h, position, BCD_SwitchTypeName, name);
    const int32_t item = shelf->table->DefaultItem(shelf);
    *value = item != 0 ? shelf->table->SwitchValue(shelf, item) : 0;
    // 0 is not a switch value, so it stands for a missing item and a failed read alike.
    if (*value == 0) return ExceptionArgumentAccessValue(h, position, BCD_SwitchTypeName, name);
    return 1;
}

// ---------------------------------------------------------------------------
// Hooks

ZQBCD_EXPORT int zq_flib_start(void) {
    // The message buffer is shared by the library's errors; it is made empty with its full
    // capacity before functions are called.
    MessageInitialize(BCD_Message());
    return 1;
}

ZQBCD_EXPORT int zq_flib_end(void) {
    MessageReset(BCD_Message());
    return 1;
}

// ---------------------------------------------------------------------------
// The creator and the external functions

ZQBCD_EXPORT ZQ_ZqxHeader_t* ZQBCD_Create(ZQXF_SubEnvironment_type* environment) {
    bcd* v = nullptr;
    // When NewBcd fails it has already thrown through the environment, so null is enough of an
    // answer.
    if (!NewBcd(environment, BCD_FractionWords + 1, &v)) return nullptr;
    return &v->header;
}

ZQBCD_EXPORT void ZQBCD_LibraryVersion(ZQXF_ExternalFunction_type* h) {
    Writer w;
    WriterToReturnValueInitialize(&w, h);
    // The three writes append to one stream result. If one fails, the writer throws once and drops
    // the rest.
    WriterWrite_C_String(&w, kVersionText);
    WriterWrite_C_String(&w, " ");
    WriterWrite_C_String(&w, kNoticeText);
}

ZQBCD_EXPORT void ZQBCD_IsVersionCompatible(ZQXF_ExternalFunction_type* h) {
    const int32_t compatible = h->table->IsVersionCompatible(h, BCD_ApiVersion);
    h->table->SetSwitchReturnValue(h, compatible ? ZQXF_sv_True : ZQXF_sv_False);
    if (Failure(h) != 0) ExceptionReturnValue(h, BCD_SwitchTypeName);
}

ZQBCD_EXPORT void ZQBCD_Throw(ZQXF_ExternalFunction_type* h) {
    char* identity = nullptr;
    char* message = nullptr;
    int32_t identityLength = 0;
    int32_t messageLength = 0;
    // The second text is read only if the first was, and each reader throws for itself. Both
    // pointers start as null, so the two calls that free them are right on every path.
    if (GetStreamArgumentData(h, 1, "identity", &identity, &identityLength) &&
        GetStreamArgumentData(h, 2, "message", &message, &messageLength)) {
        h->table->ThrowExternalException(h, identity, identityLength, message, messageLength);
    }
    FreeStreamArgumentData(&identity);
    FreeStreamArgumentData(&message);
}

ZQBCD_EXPORT void ZQBCD_Add(ZQXF_ExternalFunction_type* h) {
    BinaryOperation(h, BCD_Add, SumCapacity);
}

ZQBCD_EXPORT void ZQBCD_Subtract(ZQXF_ExternalFunction_type* h) {
    BinaryOperation(h, BCD_Subtract, SumCapacity);
}

ZQBCD_EXPORT void ZQBCD_Multiply(ZQXF_ExternalFunction_type* h) {
    BinaryOperation(h, BCD_Multiply, ProductCapacity);
}

ZQBCD_EXPORT void ZQBCD_Divide(ZQXF_ExternalFunction_type* h) {
    bcd* a = nullptr;
    bcd* b = nullptr;
    if (!Get_BCD_ArgumentValue(h, 1, "b1", &a) || !Get_BCD_ArgumentValue(h, 2, "b2", &b)) return;
    // Zero is the value without words. The test comes before the allocations, so there is nothing
    // to release.
    if (b->Length == 0) {
        ExceptionDivideByZero(h);
        return;
    }
    bcd* r = nullptr;
    bcd* work = nullptr;
    if (!NewBcd(h, a->Length - b->Length + 8, &r)) return;
    // The work value is a second allocation; if it fails, the result made just before must be
    // released.
    if (!NewBcd(h, a->Length + 8, &work)) {
        ReleaseBcd(&r);
        return;
    }
    const int done = BCD_Divide(a, b, work, r);
    // The work value is of no use once the division has returned, whether it succeeded or not.
    ReleaseBcd(&work);
    if (!done) {
        ExceptionCorrupted_BCD(h);
        ReleaseBcd(&r);
        return;
    }
    ReturnBcd(h, r);
}

ZQBCD_EXPORT void ZQBCD_Compare(ZQXF_ExternalFunction_type* h) {
    bcd* a = nullptr;
    bcd* b = nullptr;
    if (!Get_BCD_ArgumentValue(h, 1, "b1", &a) || !Get_BCD_ArgumentValue(h, 2, "b2", &b)) return;
    h->table->SetCounterReturnValue(h, BCD_Compare(a, b));
    if (Failure(h) != 0) ExceptionReturnValue(h, BCD_CounterTypeName);
}

ZQBCD_EXPORT void ZQBCD_BcdDebug(ZQXF_ExternalFunction_type* h) {
    bcd* v = nullptr;
    if (!Get_BCD_ArgumentValue(h, 1, "b", &v)) return;
    Writer w;
    WriterToReturnValueInitialize(&w, h);
    DebugBcd(&w, kDebugLabel, v);
}

ZQBCD_EXPORT void ZQBCD_BcdToStream(ZQXF_ExternalFunction_type* h) {
    bcd* v = nullptr;
    if (!Get_BCD_ArgumentValue(h, 1, "b", &v)) return;
    if (BCD_IsCorrupted(v)) {
        ExceptionCorrupted_BCD(h);
        return;
    }
    Writer w;
    WriterToReturnValueInitialize(&w, h);
    WriteBcd(&w, v);
}

ZQBCD_EXPORT void ZQBCD_CounterToBcd(ZQXF_ExternalFunction_type* h) {
    int32_t n = 0;
    bcd* r = nullptr;
    // The conversion runs only when the argument was read; both calls throw for themselves, so a
    // plain return is enough.
    if (!GetCounterArgumentValue(h, 1, "c", &n) || !NewBcdFromInteger(h, n, &r)) return;
    ReturnBcd(h, r);
}

ZQBCD_EXPORT void ZQBCD_PutBcd(ZQXF_ExternalFunction_type* h) {
    ZQXF_Sink_type* sink = nullptr;
    if (!GetSinkArgument(h, 1, "dest", &sink)) return;
    bcd* v = nullptr;
    // There is no early return from here on, because the sink must reach CloseSink even when the
    // value is missing or corrupted.
    if (Get_BCD_ArgumentValue(h, 2, "b", &v)) {
        if (BCD_IsCorrupted(v)) {
            ExceptionCorrupted_BCD(h);
        } else {
            Writer w;
            WriterToSinkInitialize(&w, h, sink);
            WriteBcd(&w, v);
        }
    }
    sink->table->CloseSink(sink);
}

ZQBCD_EXPORT void ZQBCD_StreamToBcd(ZQXF_ExternalFunction_type* h) {
    char* text = nullptr;
    int32_t length = 0;
    if (!GetStreamArgumentData(h, 1, "b", &text, &length)) return;
    bcd* r = nullptr;
    const int made = NewBcdFromText(h, text, length, &r);
    // The text can go at once: a refusal that quotes it was thrown inside NewBcdFromText, and the
    // value keeps its own digits.
    FreeStreamArgumentData(&text);
    if (made) ReturnBcd(h, r);
}

ZQBCD_EXPORT void ZQBCD_Truncate(ZQXF_ExternalFunction_type* h) {
    bcd* b = nullptr;
    bcd* base = nullptr;
    bcd* r = nullptr;
    // The result is allocated last, so a failure in this chain leaves nothing to release.
    // Truncating never needs more words than b has.
    if (!Get_BCD_ArgumentValue(h, 1, "b", &b) ||
        !Get_BCD_OptionalArgumentValue(h, 2, "base", &base) || !NewBcd(h, b->Length, &r)) {
        return;
    }
    // A base that is no positive power of ten is quoted in the exception; a long one is cut to the
    // buffer and ends in "...".
    if (base != nullptr && !IsPositivePowerOf10(base)) {
        char text[kBaseTextSize];
        Writer w;
        WriterToBufferInitialize(&w, text, kBaseTextSize);
        WriteBcd(&w, base);
        ExceptionRoundingBase(h, text);
        ReleaseBcd(&r);
        return;
    }
    // The base is 10^k: its top word d (1, 10, 100 or 1000) at word n - 1.
    const int32_t n = base != nullptr ? base->Length : BCD_FractionWords + 1;
    // Without a base the value is cut at 1: n is the lowest integer word and d is 1, so just the
    // fraction goes.
    const int32_t d = base != nullptr ? base->digits[n - 1] : 1;
    // The condition asks whether b is at least as large as the base, signs aside. If not, r stays
    // the zero that NewBcd made.
    if (b->Length > n || (b->Length == n && b->digits[n - 1] >= d)) {
        for (int32_t i = n; i < b->Length; ++i) r->digits[i] = b->digits[i];
        // Words above n - 1 are kept, this one loses its digits below d, and the lower ones become
        // 0. With base 100, 1234.5 has 1234 in this word, less 34, which gives 1200. Only the
        // magnitude is cut, so -1.5 without a base becomes -1.
        r->digits[n - 1] = int16_t(b->digits[n - 1] - b->digits[n - 1] % d);
        for (int32_t i = 0; i < n - 1; ++i) r->digits[i] = 0;
        // The top word cannot become 0: it is either copied whole or was at least d, so the length
        // of b still fits.
        r->Length = b->Length;
        r->sign = b->sign;
    }
    // Anything else truncates to zero, which is never negative.
    ReturnBcd(h, r);
}
