// Reference-counted counted strings of the object wrapper: a ZQ_String_t is a
// small handle to a shared, never-changed record of bytes. Copying shares the
// record; concatenation makes a new one.
#pragma once

#include <cstddef>

class ZQ_Source_t;

// The allocator every record of the wrapper uses; null when memory is out.
char* ZQ_AllocateText(size_t bytes);
void ZQ_FreeText(char* text);
// Tests make the next n allocations of the wrapper fail.
void ZQ_FailNextAllocations(int n);
// True when an allocation of a record itself is to fail (the same countdown).
bool ZQ_AllocationRefused();

class ZQ_StringData_t {
  public:
    ZQ_StringData_t(int length, const char* text);
    ZQ_StringData_t(int length, char* buffer);
    explicit ZQ_StringData_t(const ZQ_Source_t& source);
    ZQ_StringData_t(const ZQ_StringData_t* first, const ZQ_StringData_t* second);
    virtual ~ZQ_StringData_t();
    ZQ_StringData_t(const ZQ_StringData_t&) = delete;
    ZQ_StringData_t& operator=(const ZQ_StringData_t&) = delete;

    int referenceCount = 0;
    int length = 0;
    char* text = nullptr;
};

class ZQ_String_t {
  public:
    ZQ_String_t();
    explicit ZQ_String_t(int number);
    ZQ_String_t(const char* text);
    ZQ_String_t(int length, const char* text);
    ZQ_String_t(int length, char* buffer);
    explicit ZQ_String_t(const ZQ_Source_t& source);
    explicit ZQ_String_t(ZQ_StringData_t* record);
    ZQ_String_t(const ZQ_String_t& other);
    virtual ~ZQ_String_t();

    int Length() const { return data_->length; }
    const char* Text() const { return data_->text; }
    const ZQ_StringData_t* Data() const { return data_; }

    ZQ_String_t& operator=(const ZQ_String_t& other);
    ZQ_String_t& operator+=(const ZQ_String_t& other);
    ZQ_String_t operator+(const ZQ_String_t& other) const;
    bool operator==(const ZQ_String_t& other) const;
    bool operator!=(const ZQ_String_t& other) const { return !(*this == other); }
    bool operator<(const ZQ_String_t& other) const { return Compare(other) < 0; }
    bool operator>(const ZQ_String_t& other) const { return Compare(other) > 0; }
    bool operator<=(const ZQ_String_t& other) const { return !(*this > other); }
    bool operator>=(const ZQ_String_t& other) const { return !(*this < other); }

  private:
    int Compare(const ZQ_String_t& other) const;
    void Take(ZQ_StringData_t* record);
    void Let();
    ZQ_StringData_t* data_;
};
