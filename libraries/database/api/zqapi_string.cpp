/*
 * Builds and shares the byte records behind ZQ_String_t. Constructors obtain a record and pass it
 * to Take, which counts the new holder; Let drops a holder and deletes the record when the count
 * reaches zero. A record and its text are separate allocations, both subject to the same test
 * countdown, and a failure of either raises an exception. The count is a plain int, so strings
 * that share a record must not be copied or destroyed in different threads at once.
 */
#include "libraries/database/api/zqapi_string.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "libraries/database/api/zqapi.h"
#include "libraries/database/api/zqapi_streams.h"

namespace {
// Counts record and text allocations alike. With 1 set, the check in NewRecord uses up the refusal
// and throws, and the next string succeeds.
int refusedAllocations = 0;

ZQ_StringData_t* NewRecord(int length, const char* text) {
    if (ZQ_AllocationRefused())
        ThrowExternalApiException("ZQ_String_t", ZQ_cf_MemoryAllocationError);
    // The nothrow form covers only the memory of the record; its constructor can still throw when
    // the text cannot be allocated, and the language then frees the record.
    auto* record = new (std::nothrow) ZQ_StringData_t(length, text);
    if (record == nullptr) ThrowExternalApiException("ZQ_String_t", ZQ_cf_MemoryAllocationError);
    return record;
}
}  // namespace

bool ZQ_AllocationRefused() {
    if (refusedAllocations <= 0) return false;
    --refusedAllocations;
    return true;
}

char* ZQ_AllocateText(size_t bytes) {
    if (ZQ_AllocationRefused()) return nullptr;
    return new (std::nothrow) char[bytes];
}

void ZQ_FreeText(char* text) { delete[] text; }
void ZQ_FailNextAllocations(int n) { refusedAllocations = n; }

ZQ_StringData_t::ZQ_StringData_t(int n, const char* bytes) {
    // A negative length counts as empty. For length 0 the bytes are not read, so the pointer may
    // then be null.
    if (n < 0) n = 0;
    text = ZQ_AllocateText(size_t(n) + 1);
    if (text == nullptr) ThrowExternalApiException("ZQ_StringData_t", ZQ_cf_MemoryAllocationError);
    if (n > 0) std::memcpy(text, bytes, size_t(n));
    text[n] = '\0';
    length = n;
}

// Adopts the buffer instead of copying it. The buffer must come from ZQ_AllocateText, because the
// destructor releases it with ZQ_FreeText, and the caller must already have written the
// terminator.
ZQ_StringData_t::ZQ_StringData_t(int n, char* buffer) {
    if (buffer == nullptr)
        ThrowExternalApiException("ZQ_StringData_t invalid pointer", ZQ_cf_StringAllocationError);
    text = buffer;
    length = n < 0 ? 0 : n;
}

ZQ_StringData_t::ZQ_StringData_t(const ZQ_Source_t& source) {
    VHxf_apiHandle* h = source.Handle().handle;
    int32_t initial = h == nullptr ? 0 : h->table->SourceInitialLength(h);
    if (h == nullptr || h->table->FailureIndicator(h) != 0)
        throw ZQ_Exception_t("Bad Source", "ZQ_StringData_t(ZQ_Source_t &)");
    if (initial < 0) initial = 0;
    text = ZQ_AllocateText(size_t(initial) + 1);
    if (text == nullptr) ThrowExternalApiException("ZQ_StringData_t", ZQ_cf_MemoryAllocationError);
    // The read may deliver less than announced: with 10 expected and 6 read, the terminator goes
    // to text[6] and the length is 6. The clamps keep that index inside the allocated bytes.
    int32_t got = initial > 0 ? h->table->SourceRead(h, initial, text) : 0;
    if (got < 0) got = 0;
    if (got > initial) got = initial;
    text[got] = '\0';
    length = got;
}

ZQ_StringData_t::ZQ_StringData_t(const ZQ_StringData_t* first, const ZQ_StringData_t* second) {
    int n = first->length + second->length;
    text = ZQ_AllocateText(size_t(n) + 1);
    if (text == nullptr) ThrowExternalApiException("ZQ_StringData_t", ZQ_cf_MemoryAllocationError);
    if (first->length > 0) std::memcpy(text, first->text, size_t(first->length));
    if (second->length > 0) std::memcpy(text + first->length, second->text, size_t(second->length));
    text[n] = '\0';
    length = n;
}

ZQ_StringData_t::~ZQ_StringData_t() { ZQ_FreeText(text); }

// Even an empty string owns a record, which lets Length and Text use data_ without a null check.
ZQ_String_t::ZQ_String_t() : data_(nullptr) { Take(NewRecord(0, "")); }

ZQ_String_t::ZQ_String_t(int number) : data_(nullptr) {
    char digits[16];
    // A 32-bit int needs at most 11 characters with its sign, plus the terminator, so 16 bytes
    // suffice.
    int n = std::snprintf(digits, sizeof digits, "%d", number);
    Take(NewRecord(n, digits));
}

ZQ_String_t::ZQ_String_t(const char* text) : data_(nullptr) {
    Take(NewRecord(int(std::strlen(text)), text));
}

ZQ_String_t::ZQ_String_t(int length, const char* text) : data_(nullptr) {
    Take(NewRecord(length, text));
}

ZQ_String_t::ZQ_String_t(int length, char* buffer) : data_(nullptr) {
    // The buffer belongs to this constructor from the call on, so it is freed here on failure and
    // the caller must not free it again.
    if (ZQ_AllocationRefused()) {
        ZQ_FreeText(buffer);
        ThrowExternalApiException("ZQ_String_t", ZQ_cf_MemoryAllocationError);
    }
    auto* record = new (std::nothrow) ZQ_StringData_t(length, buffer);
    if (record == nullptr) {
        ZQ_FreeText(buffer);
        ThrowExternalApiException("ZQ_String_t", ZQ_cf_MemoryAllocationError);
    }
    Take(record);
}

ZQ_String_t::ZQ_String_t(const ZQ_Source_t& source) : data_(nullptr) {
    if (ZQ_AllocationRefused())
        ThrowExternalApiException("ZQ_String_t", ZQ_cf_MemoryAllocationError);
    auto* record = new (std::nothrow) ZQ_StringData_t(source);
    if (record == nullptr) ThrowExternalApiException("ZQ_String_t", ZQ_cf_MemoryAllocationError);
    Take(record);
}

ZQ_String_t::ZQ_String_t(ZQ_StringData_t* record) : data_(nullptr) { Take(record); }

ZQ_String_t::ZQ_String_t(const ZQ_String_t& other) : data_(nullptr) { Take(other.data_); }

ZQ_String_t::~ZQ_String_t() { Let(); }

// Does not release a former record, so data_ must hold none; the constructors call it with data_
// null. A new record goes from 0 to 1.
void ZQ_String_t::Take(ZQ_StringData_t* record) {
    data_ = record;
    ++data_->referenceCount;
}

void ZQ_String_t::Let() {
    if (data_ != nullptr && --data_->referenceCount == 0) delete data_;
    data_ = nullptr;
}

ZQ_String_t& ZQ_String_t::operator=(const ZQ_String_t& other) {
    if (this == &other) return *this;
    ZQ_StringData_t* record = other.data_;
    // Counting the new record before letting go of the old one keeps it alive when both are the
    // same: a count of 2 goes to 3 and back to 2.
    ++record->referenceCount;
    Let();
    data_ = record;
    return *this;
}

ZQ_String_t& ZQ_String_t::operator+=(const ZQ_String_t& other) {
    // The joined string is complete before the assignment, so s += s works and a failed allocation
    // leaves this string unchanged.
    ZQ_String_t joined = *this + other;
    return *this = joined;
}

ZQ_String_t ZQ_String_t::operator+(const ZQ_String_t& other) const {
    if (ZQ_AllocationRefused())
        ThrowExternalApiException("ZQ_String_t", ZQ_cf_MemoryAllocationError);
    auto* record = new (std::nothrow) ZQ_StringData_t(data_, other.data_);
    if (record == nullptr) ThrowExternalApiException("ZQ_String_t", ZQ_cf_MemoryAllocationError);
    return ZQ_String_t(record);
}

bool ZQ_String_t::operator==(const ZQ_String_t& other) const {
    return Length() == other.Length() &&
           (Length() == 0 || std::memcmp(Text(), other.Text(), size_t(Length())) == 0);
}

int ZQ_String_t::Compare(const ZQ_String_t& other) const {
    int common = Length() < other.Length() ? Length() : other.Length();
    // Bytes compare as unsigned values, and a shared prefix is decided by length: "ab" against
    // "abc" gives 2 - 3 = -1. Only the sign has meaning.
    int order = common > 0 ? std::memcmp(Text(), other.Text(), size_t(common)) : 0;
    if (order != 0) return order;
    return Length() - other.Length();
}
