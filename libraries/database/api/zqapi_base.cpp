/*
 * Wraps slot calls on a handle's function table as C++ methods and turns failures into
 * ZQ_Exception_t. A typical method passes the handle itself to its slot, then runs Check on it; a
 * set indicator leads through Fail to ThrowProgramErrorApiException, which composes the texts and
 * throws. Failures raised by the wrapper itself go through ThrowExternalApiException instead. The
 * two handlers at the end report an escaped exception to the running program through the
 * ThrowExternalException slot, with fixed texts where the exception's own cannot be had.
 */
#include "libraries/database/api/zqapi.h"

#include <cstring>
#include <new>

#include "libraries/database/api/zqapi_shelves.h"
#include "libraries/database/api/zqapi_streams.h"

namespace {

constexpr const char* kNullFaultText =
    "External function signalled a fault, gave null pointer to explanation";
constexpr const char* kUnexpectedIdentity = "Unexpected Exception Class in C++ API";

// The fixed texts of the exception routines, made on first use and kept
// until the process ends.
const ZQ_String_t& ProgramErrorPrefix() {
    // The string is held by pointer and not deleted, so no destructor runs at exit and an
    // exception made late in shutdown still finds its prefix.
    static const ZQ_String_t* text = new ZQ_String_t("ExtFun(C++) ProgramError: ");
    return *text;
}
const ZQ_String_t& ExternalExceptionPrefix() {
    static const ZQ_String_t* text = new ZQ_String_t("ExtFun(C++) ExternalException: ");
    return *text;
}
const ZQ_String_t& NoMemoryMessage() {
    static const ZQ_String_t* text =
        new ZQ_String_t("Unable to allocate memory for exception message");
    return *text;
}

}  // namespace

// Fixed when the library is compiled, whereas QuintrelVersion() asks the running program through
// the handle.
int ZQ_API_VersionNumber() { return ZQXF_API_VERSION; }
const char* ZQ_API_VersionString() { return ZQXF_API_VERSION_TEXT; }

// ZQ_BaseAPI_t ------------------------------------------------------------

ZQ_String_t ZQ_BaseAPI_t::Description() const { return "ZQ_BaseAPI_t"; }

bool ZQ_BaseAPI_t::CheckQuintrelVersion(int version) const {
    return handle_->table->IsVersionCompatible(handle_, version) != 0;
}

ZQ_String_t ZQ_BaseAPI_t::QuintrelVersion() const {
    return ZQ_TextResult(handle_->table->ApiVersionString(handle_));
}

// Throws after the slot call, so the calling code unwinds and does not go on. A null text is
// replaced first because it goes both to the slot and into the exception's message.
void ZQ_BaseAPI_t::SignalExternalFunctionFault(const char* text) const {
    if (text == nullptr) text = kNullFaultText;
    handle_->table->SignalExternalFunctionFault(handle_, text);
    ThrowExternalApiException(text, ZQ_cf_SignalExternalFunctionException);
}

// Packs both texts into one buffer, the class right behind the message, and gives the slot two
// pointers with explicit lengths. Lengths 5 and 3 request 9 bytes and put the class at offset 5;
// the extra byte keeps the request above zero when both are empty.
void ZQ_BaseAPI_t::LogMessage(const ZQ_String_t& message, int severity,
                              const ZQ_String_t& messageClass) const {
    char* buffer = ZQ_AllocateText(size_t(message.Length()) + size_t(messageClass.Length()) + 1);
    if (buffer == nullptr) ThrowExternalApiException("LogMessage", ZQ_cf_MemoryAllocationError);
    if (message.Length() > 0) std::memcpy(buffer, message.Text(), size_t(message.Length()));
    if (messageClass.Length() > 0)
        std::memcpy(buffer + message.Length(), messageClass.Text(), size_t(messageClass.Length()));
    handle_->table->LogMessage(handle_, buffer, message.Length(), severity,
                               buffer + message.Length(), messageClass.Length());
    // Freed before Check, since a throw there would skip the release.
    ZQ_FreeText(buffer);
    Check(handle_, "LogMessage");
}

void ZQ_BaseAPI_t::LogMessage(const ZQ_String_t& message) const {
    LogMessage(message, 0, ZQ_String_t());
}

void ZQ_BaseAPI_t::Fail(VHxf_apiHandle* h, const char* label) const { Fail(h, ZQ_String_t(label)); }

// The indicator is read from h, which need not be handle_. Description() is virtual and is joined
// to the label without a separator: indicator 10 after SetCounterReturnValue gives
// "ZQ_ExtFuncAPI_tSetCounterReturnValue: Not Counter Returning Function".
void ZQ_BaseAPI_t::Fail(VHxf_apiHandle* h, const ZQ_String_t& label) const {
    ThrowProgramErrorApiException(Description() + label,
                                  ZQT_FailureIndicator(ZQXF_FailureIndicator_type(ZQ_Failure(h))));
}

// ZQ_ExtFuncAPI_t ---------------------------------------------------------

ZQ_String_t ZQ_ExtFuncAPI_t::Description() const { return "ZQ_ExtFuncAPI_t"; }

int ZQ_ExtFuncAPI_t::NumberOfArguments() const {
    return Handle()->table->NumberOfArguments(Handle());
}

// A slot answer of 0 comes back as ZQ_rv_Failure, not as an exception, so a caller has to test for
// it.
ZQ_ReturnValueType_enum ZQ_ExtFuncAPI_t::TypeOfReturnValue() const {
    return ZQT_ReturnValueType(
        ZQXF_ReturnValueType_type(Handle()->table->TypeOfReturnValue(Handle())));
}

ZQ_String_t ZQ_ExtFuncAPI_t::NameOfReturnType() const {
    // A function without a return value yields an empty string here, before the type name slot is
    // called.
    if (TypeOfReturnValue() == ZQ_rv_NoReturnValue) return ZQ_String_t();
    VHxf_apiHandle* source = Handle()->table->ReturnValueTypeName(Handle());
    Check(Handle(), "NameOfReturnType");
    return ZQ_TextResult(source);
}

ZQ_String_t ZQ_ExtFuncAPI_t::NameOfFunction() const {
    return ZQ_TextResult(Handle()->table->FunctionName(Handle()));
}

ZQ_ArgumentInfo_t ZQ_ExtFuncAPI_t::ArgumentInfo(int position) const {
    return ZQ_ArgumentInfo_t(*this, position);
}

void ZQ_ExtFuncAPI_t::SetCounterReturnValue(int value) const {
    Handle()->table->SetCounterReturnValue(Handle(), value);
    Check(Handle(), "SetCounterReturnValue");
}

void ZQ_ExtFuncAPI_t::WriteToStreamReturnValue(const ZQ_String_t& text) const {
    Handle()->table->WriteToStreamReturnValue(Handle(), text.Length(), text.Text());
    Check(Handle(), "SetStreameReturnValue");
}

void ZQ_ExtFuncAPI_t::SetSwitchReturnValue(bool value) const {
    // The slot takes the interface's own switch codes, so the bool is translated and not passed as
    // 0 or 1.
    Handle()->table->SetSwitchReturnValue(Handle(), value ? ZQXF_sv_True : ZQXF_sv_False);
    Check(Handle(), "SetSwitchReturnValue");
}

void ZQ_ExtFuncAPI_t::DiscardReturnValue() const {
    Handle()->table->DiscardReturnValue(Handle());
    Check(Handle(), "DiscardReturnValue");
}

void ZQ_ExtFuncAPI_t::WriteToCurrentOutput(const ZQ_String_t& text) const {
    Handle()->table->WriteToCurrentOutput(Handle(), text.Length(), text.Text());
    Check(Handle(), "WriteToCurrentOutput");
}

ZQ_String_t ZQ_SubFuncAPI_t::Description() const { return "ZQ_SubFuncAPI_t"; }
ZQ_String_t ZQ_ZqxVariableAPI_t::Description() const { return "ZQ_ZqxVariableAPI_t"; }

// ZQ_Exception_t ----------------------------------------------------------

void ZQ_Exception_t::Make(const ZQ_String_t* identity, const ZQ_String_t* message) {
    // Expects both members still null, as they are when the constructors call it. The result is
    // all or nothing: if either copy cannot be made, both are dropped and haveMessages_ stays
    // false.
    if (identity == nullptr || message == nullptr) return;
    if (!ZQ_AllocationRefused()) identity_ = new (std::nothrow) ZQ_String_t(*identity);
    if (identity_ != nullptr && !ZQ_AllocationRefused())
        message_ = new (std::nothrow) ZQ_String_t(*message);
    if (identity_ == nullptr || message_ == nullptr) {
        delete identity_;
        delete message_;
        identity_ = nullptr;
        message_ = nullptr;
        return;
    }
    haveMessages_ = true;
}

ZQ_Exception_t::ZQ_Exception_t(const ZQ_String_t& identity, const ZQ_String_t& message) {
    Make(&identity, &message);
}

ZQ_Exception_t::ZQ_Exception_t(const char* identity, const char* message) {
    // Texts that cannot be made leave the exception without texts; the
    // constructor itself never throws.
    try {
        ZQ_String_t i(identity), m(message);
        Make(&i, &m);
    } catch (...) {}
}

// Copies the texts, since each exception deletes its own; sharing the pointers would delete them
// twice. If the copying fails for lack of memory, the copy has no texts although the source had
// them.
ZQ_Exception_t::ZQ_Exception_t(const ZQ_Exception_t& other)
    : apiCode_(other.apiCode_), throwType_(other.throwType_) {
    if (other.haveMessages_) Make(other.identity_, other.message_);
}

ZQ_Exception_t::~ZQ_Exception_t() {
    delete identity_;
    delete message_;
}

ZQ_String_t ZQ_Exception_t::Identity() const {
    return identity_ != nullptr ? *identity_ : ExternalExceptionPrefix();
}

ZQ_String_t ZQ_Exception_t::Message() const {
    // Make sets the flag after both strings exist, so message_ can be dereferenced here.
    return haveMessages_ ? *message_ : NoMemoryMessage();
}

void ThrowProgramErrorApiException(const ZQ_String_t& where, ZQ_FailureIndicator_enum code) {
    ZQ_String_t message = where + ": " + ZQ_FailureIndicatorText(code);
    ZQ_String_t identity = ProgramErrorPrefix() + ZQ_String_t(int(code));
    throw ZQ_Exception_t(identity, message);
}

// Uses where as given, without a class description: a refused buffer in LogMessage reads
// "LogMessage: Memory Allocation Error".
void ThrowExternalApiException(const ZQ_String_t& where, ZQ_CppApiFailureCode_enum code) {
    ZQ_String_t message = where + ": " + ZQ_CppApiFailureCodeText(code);
    ZQ_String_t identity = ExternalExceptionPrefix() + ZQ_String_t(int(code));
    throw ZQ_Exception_t(identity, message);
}

// Copying the texts may itself throw; that case and an exception without texts both fall through
// to the fixed ones below. The return after the slot call keeps a successful report from being
// followed by a second.
void ZQ_DefaultExceptionHandler(const ZQ_BaseApiHandle_v_t& handle, const ZQ_Exception_t& e) {
    try {
        if (e.HaveMessages()) {
            ZQ_String_t identity = e.Identity(), message = e.Message();
            handle->table->ThrowExternalException(handle, identity.Text(), identity.Length(),
                                                  message.Text(), message.Length());
            return;
        }
    } catch (...) {}
    // Static arrays need no allocation at this point; sizeof counts the terminating zero, so 12 -
    // 1 passes length 11 for "No Identity".
    static constexpr char noIdentity[] = "No Identity";
    static constexpr char noMessage[] = "No Message";
    handle->table->ThrowExternalException(handle, noIdentity, sizeof noIdentity - 1, noMessage,
                                          sizeof noMessage - 1);
}

// Nothing is known about the exception's type, so a constant identity and an empty message are
// sent, without building a string.
void ZQ_UnexpectedExceptionHandler(const ZQ_BaseApiHandle_v_t& handle) {
    handle->table->ThrowExternalException(handle, kUnexpectedIdentity,
                                          int32_t(std::strlen(kUnexpectedIdentity)), "", 0);
}
