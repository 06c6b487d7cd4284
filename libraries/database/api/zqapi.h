// The base of the object wrapper of the external-function interface: the
// handle types and holders, the API wrapper classes, the one exception class
// with its factory routines, and the entry guard through which every entry
// point of a library built on the wrapper turns an escaping exception into
// an external exception of the running program.
#pragma once

#include <cstdint>

#include "zqxf.h"
#include "libraries/database/api/zqapi_enums.h"
#include "libraries/database/api/zqapi_string.h"

typedef VHxf_apiHandle* ZQ_BaseApiHandle_v_t;
typedef ZQXF_ExternalFunction_type* ZQ_ExtFuncApiHandle_v_t;
typedef ZQXF_SubEnvironment_type* ZQ_SubFuncApiHandle_v_t;
typedef ZQXF_SubEnvironment_type* ZQ_ZqxVariableApiHandle_v_t;

// Holders of the inner handles the interface hands out; plain values that
// never close what they hold.
struct ZQ_Handle_t {
    VHxf_apiHandle* handle = nullptr;
};
struct ZQ_SourceHandle_t : ZQ_Handle_t {};
struct ZQ_SinkHandle_t : ZQ_Handle_t {};
struct ZQ_ShelfHandle_t : ZQ_Handle_t {};
struct ZQ_ArgumentInfoHandle_t : ZQ_Handle_t {};

int ZQ_API_VersionNumber();
const char* ZQ_API_VersionString();

class ZQ_ArgumentInfo_t;
class ZQ_ZqxValue_t;
class ZQ_ExternalSource_t;

// The failure indicator of a handle, what slot 1 answers: read from the
// handle's head, where the interface keeps it, as every check after a slot
// call does.
inline int32_t ZQ_Failure(VHxf_apiHandle* h) { return h->failureIndicator; }

class ZQ_BaseAPI_t {
  public:
    explicit ZQ_BaseAPI_t(ZQ_BaseApiHandle_v_t handle) : handle_(handle) {}
    virtual ~ZQ_BaseAPI_t() = default;
    virtual ZQ_String_t Description() const;

    ZQ_BaseApiHandle_v_t Handle() const { return handle_; }
    bool CheckQuintrelVersion(int version) const;
    ZQ_String_t QuintrelVersion() const;
    [[noreturn]] void SignalExternalFunctionFault(const char* text) const;
    void LogMessage(const ZQ_String_t& message, int severity,
                    const ZQ_String_t& messageClass) const;
    void LogMessage(const ZQ_String_t& message) const;

    // The call-and-check rule: after a slot call on h, a set failure
    // indicator throws a program error whose text is Description() + label.
    // The test is inline; the throw is not.
    void Check(VHxf_apiHandle* h, const char* label) const {
        if (ZQ_Failure(h) != 0) Fail(h, label);
    }
    void Check(VHxf_apiHandle* h, const ZQ_String_t& label) const {
        if (ZQ_Failure(h) != 0) Fail(h, label);
    }

  private:
    [[noreturn, gnu::noinline]] void Fail(VHxf_apiHandle* h, const char* label) const;
    [[noreturn, gnu::noinline]] void Fail(VHxf_apiHandle* h, const ZQ_String_t& label) const;

    ZQ_BaseApiHandle_v_t handle_;
};

class ZQ_ExtFuncAPI_t : public virtual ZQ_BaseAPI_t {
  public:
    explicit ZQ_ExtFuncAPI_t(ZQ_ExtFuncApiHandle_v_t handle) : ZQ_BaseAPI_t(handle) {}
    ZQ_String_t Description() const override;

    int NumberOfArguments() const;
    ZQ_ReturnValueType_enum TypeOfReturnValue() const;
    ZQ_String_t NameOfReturnType() const;
    ZQ_String_t NameOfFunction() const;
    ZQ_ArgumentInfo_t ArgumentInfo(int position) const;
    void SetCounterReturnValue(int value) const;
    void WriteToStreamReturnValue(const ZQ_String_t& text) const;
    void SetSwitchReturnValue(bool value) const;
    void DiscardReturnValue() const;
    void WriteToCurrentOutput(const ZQ_String_t& text) const;
    void SetZqxReturnValue(const ZQ_ZqxValue_t& value) const;
    void SetReturnValueToExternalSource(ZQ_ExternalSource_t* source) const;
};

class ZQ_SubFuncAPI_t : public virtual ZQ_BaseAPI_t {
  public:
    explicit ZQ_SubFuncAPI_t(ZQ_SubFuncApiHandle_v_t handle) : ZQ_BaseAPI_t(handle) {}
    ZQ_String_t Description() const override;
};

class ZQ_ZqxVariableAPI_t : public virtual ZQ_BaseAPI_t {
  public:
    explicit ZQ_ZqxVariableAPI_t(ZQ_ZqxVariableApiHandle_v_t handle) : ZQ_BaseAPI_t(handle) {}
    ZQ_String_t Description() const override;
    ZQ_ZqxHeader_t* NewZqxVariable(const ZQ_ZqxValue_t& value) const;
};

class ZQ_Exception_t {
  public:
    ZQ_Exception_t(const ZQ_String_t& identity, const ZQ_String_t& message);
    ZQ_Exception_t(const char* identity, const char* message);
    ZQ_Exception_t(const ZQ_Exception_t& other);
    ZQ_Exception_t& operator=(const ZQ_Exception_t&) = delete;
    virtual ~ZQ_Exception_t();

    virtual ZQ_ErrorThrowType_enum ErrorThrowType() const { return throwType_; }
    virtual ZQ_String_t Identity() const;
    virtual ZQ_String_t Message() const;
    virtual bool HaveMessages() const { return haveMessages_; }
    virtual int32_t ApiCode() const { return apiCode_; }

  private:
    void Make(const ZQ_String_t* identity, const ZQ_String_t* message);
    ZQ_String_t* identity_ = nullptr;
    ZQ_String_t* message_ = nullptr;
    bool haveMessages_ = false;
    int32_t apiCode_ = 0;
    ZQ_ErrorThrowType_enum throwType_ = ZQ_et_ExternalException;
};

[[noreturn]] void ThrowProgramErrorApiException(const ZQ_String_t& where,
                                                ZQ_FailureIndicator_enum code);
[[noreturn]] void ThrowExternalApiException(const ZQ_String_t& where,
                                            ZQ_CppApiFailureCode_enum code);

void ZQ_DefaultExceptionHandler(const ZQ_BaseApiHandle_v_t& handle, const ZQ_Exception_t& e);
void ZQ_UnexpectedExceptionHandler(const ZQ_BaseApiHandle_v_t& handle);

// Runs body; whatever escapes it becomes one slot-128 throw on handle, and
// the guard returns false. No exception leaves the guard.
template <class Body>
bool ZQ_EntryGuard(ZQ_BaseApiHandle_v_t handle, Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (const ZQ_Exception_t& e) {
        ZQ_DefaultExceptionHandler(handle, e);
    } catch (...) {
        ZQ_UnexpectedExceptionHandler(handle);
    }
    return false;
}

// Exported names of a library built on the wrapper.
#define ZQ_EXPORT extern "C" __attribute__((visibility("default")))
