/*
 * Turns the arguments of a library function call into objects whose operations go through the slot
 * table of an interface handle. A shelf gets its handle in the constructor through ObtainShelf;
 * its operations throw if that handle is null, call a slot, then read the failure code from the
 * same handle. An optional argument left out gives a null handle, so construction succeeds and the
 * first operation throws. Operations by key or on the default item first find an item number and
 * then use the item overload.
 */
#include "libraries/database/api/zqapi_shelves.h"

#include "libraries/database/api/zqapi_streams.h"

namespace {

// Keys longer than this are shown by their first this-many characters.
constexpr int kShownKeyLength = 300;

// A key of exactly 300 characters is shown whole; one of 450 is cut to its first 300. This affects
// failure texts only, and the lookup itself gets the full key.
ZQ_String_t ShownKey(const ZQ_String_t& key) {
    if (key.Length() <= kShownKeyLength) return key;
    return ZQ_String_t(kShownKeyLength, key.Text());
}

}  // namespace

// The string is made on the shelf's own handle, which must not be null, so callers check the shelf
// first.
const ZQXF_CountedString* ZQXF_String(const ZQ_ShelfHandle_t& handle, const ZQ_String_t& text) {
    return handle.handle->table->TemporaryString(handle.handle, text.Length(), text.Text());
}

// The trailing space lets a label follow directly: word "counter" at position 2 with label "Clear"
// reads "counter shelf (arg 2) Clear".
ZQ_String_t ZQ_ShelfDescription(const char* word, const ZQ_Shelf_t& shelf) {
    return ZQ_String_t(word) + " shelf (arg " + ZQ_String_t(shelf.ArgumentPosition()) + ") ";
}

// ZQ_ArgumentInfo_t --------------------------------------------------------

ZQ_ArgumentInfo_t::ZQ_ArgumentInfo_t(const ZQ_ExtFuncAPI_t& api) : api_(&api) {}

// Fetches at once, so a bad position throws from this constructor. Shelf classes use the Deferred
// constructor instead and fetch on first use.
ZQ_ArgumentInfo_t::ZQ_ArgumentInfo_t(const ZQ_ExtFuncAPI_t& api, int position)
    : api_(&api), position_(position) {
    FetchInfo();
}

// Const because Handle() may call it late on a const object; info_ is mutable for that reason.
void ZQ_ArgumentInfo_t::FetchInfo() const {
    VHxf_apiHandle* call = api_->Handle();
    info_.handle = call->table->ArgumentInfo(call, position_);
    // The qualified Description() bypasses the override, so the text starts with "Argument Info
    // (arg 3) " even when the object is a shelf.
    if (ZQ_Failure(call) != 0)
        ThrowProgramErrorApiException(
            ZQ_ArgumentInfo_t::Description() + "Not available",
            ZQT_FailureIndicator(ZQXF_FailureIndicator_type(ZQ_Failure(call))));
}

ZQ_String_t ZQ_ArgumentInfo_t::Description() const {
    return ZQ_String_t("Argument Info (arg ") + ZQ_String_t(position_) + ") ";
}

// Handle() fetches deferred information before the test, while an object built from the api alone
// has no position to ask for and ends in this exception.
void ZQ_ThrowExceptionIfArgInfoNotInitialized(const ZQ_ArgumentInfo_t* info) {
    if (info->ZQ_ArgumentInfo_t::Handle().handle == nullptr)
        ThrowExternalApiException(info->Description(), ZQ_cf_ClassInstanceNotInitialized);
}

bool ZQ_ArgumentInfo_t::ArgumentIsOptional() const {
    ZQ_ThrowExceptionIfArgInfoNotInitialized(this);
    return info_.handle->table->ArgumentIsOptional(info_.handle) != 0;
}

ZQ_ArgumentClass_enum ZQ_ArgumentInfo_t::ArgumentClass() const {
    ZQ_ThrowExceptionIfArgInfoNotInitialized(this);
    return ZQT_ArgumentClass(
        ZQXF_ArgumentClass_type(info_.handle->table->ArgumentClass(info_.handle)));
}

ZQ_String_t ZQ_ArgumentInfo_t::ArgumentName() const {
    ZQ_ThrowExceptionIfArgInfoNotInitialized(this);
    return ZQ_TextResult(info_.handle->table->ArgumentName(info_.handle));
}

ZQ_ArgumentObjectType_enum ZQ_ArgumentInfo_t::ArgumentObjectType() const {
    ZQ_ThrowExceptionIfArgInfoNotInitialized(this);
    return ZQT_ArgumentObjectType(
        ZQXF_ArgumentObjectType_type(info_.handle->table->ArgumentObjectType(info_.handle)));
}

ZQ_String_t ZQ_ArgumentInfo_t::ArgumentTypeName() const {
    ZQ_ThrowExceptionIfArgInfoNotInitialized(this);
    return ZQ_TextResult(info_.handle->table->ArgumentTypeName(info_.handle));
}

// Finds the argument's object type, then asks the slot of that type for a handle; a non-null
// answer means the argument is there. Types without a case here answer false. Shelf classes
// override this and ask their own slot directly.
bool ZQ_ArgumentInfo_t::ArgumentIsDefined() const {
    VHxf_apiHandle* call = api_->Handle();
    switch (ArgumentObjectType()) {
    case ZQ_ao_CounterShelf: return call->table->CounterArgument(call, position_) != nullptr;
    case ZQ_ao_SwitchShelf: return call->table->SwitchArgument(call, position_) != nullptr;
    case ZQ_ao_StreamShelf: return call->table->StreamArgument(call, position_) != nullptr;
    case ZQ_ao_ZqxShelf: return call->table->OpaqueArgument(call, position_) != nullptr;
    default: return false;
    }
}

// ZQ_Shelf_t ----------------------------------------------------------------

ZQ_Shelf_t::ZQ_Shelf_t(const ZQ_ExtFuncAPI_t& api, const char* kind)
    : ZQ_ArgumentInfo_t(api), apiRef_(api), kind_(kind) {}

ZQ_String_t ZQ_Shelf_t::Description() const { return ZQ_ShelfDescription(kind_, *this); }

// The caller has already called the argument slot while evaluating the parameter, so the code read
// here belongs to that call. Zero keeps the handle, an optional argument left out stores null, and
// other codes throw.
void ZQ_Shelf_t::ObtainShelf(VHxf_apiHandle* shelf) {
    VHxf_apiHandle* call = apiRef_.Handle();
    int32_t code = ZQ_Failure(call);
    if (code != 0 && code != ZQXF_fi_OptionalArgumentNotSpecified) {
        // A position without an argument fails as argument information first.
        if (deferred_ && info_.handle == nullptr) FetchInfo();
        ThrowProgramErrorApiException(Description() + "constructor",
                                      ZQT_FailureIndicator(ZQXF_FailureIndicator_type(code)));
    }
    shelf_.handle = code == 0 ? shelf : nullptr;
}

// Reads the failure code from the shelf handle again, so no other slot may be called on that
// handle between the failing call and this one.
void ZQ_Shelf_t::ThrowOnShelf(const ZQ_String_t& label) const {
    ThrowProgramErrorApiException(
        Description() + label,
        ZQT_FailureIndicator(ZQXF_FailureIndicator_type(ZQ_Failure(shelf_.handle))));
}

// Tells two causes of a null handle apart. If the argument exists, the object was never attached
// to it; otherwise the interface's own failure code is reported. Both paths throw, as the noreturn
// declaration requires.
void ZQ_ThrowShelfNotInitializedError(const ZQ_Shelf_t* shelf) {
    if (shelf->ArgumentIsDefined())
        ThrowExternalApiException(shelf->Description(), ZQ_cf_ClassInstanceNotInitialized);
    // ArgumentIsDefined has just called the argument slot on this handle, which is what sets the
    // code read below, so the two steps must stay in this order.
    VHxf_apiHandle* call = shelf->ExtFuncAPI().Handle();
    ThrowProgramErrorApiException(
        shelf->Description(), ZQT_FailureIndicator(ZQXF_FailureIndicator_type(ZQ_Failure(call))));
}

void ZQ_ThrowExceptionIfShelfNotInitialized(const ZQ_Shelf_t* shelf) {
    if (shelf->Handle().handle == nullptr) ZQ_ThrowShelfNotInitializedError(shelf);
}

void ZQ_ThrowExceptionIfCounterShelfNotInitialized(const ZQ_CounterShelf_t* shelf) {
    if (shelf->Handle().handle == nullptr) ZQ_ThrowShelfNotInitializedError(shelf);
}

int ZQ_Shelf_t::DefaultItem() const {
    ZQ_ThrowExceptionIfShelfNotInitialized(this);
    int item = shelf_.handle->table->DefaultItem(shelf_.handle);
    CheckShelf("DefaultItem");
    return item;
}

int ZQ_Shelf_t::ItemNumberOfKey(const ZQ_String_t& key) const {
    ZQ_ThrowExceptionIfShelfNotInitialized(this);
    const ZQXF_CountedString* k = ZQXF_String(shelf_, key);
    int item = shelf_.handle->table->ItemNumberOfKey(shelf_.handle, k);
    if (ZQ_Failure(shelf_.handle) != 0)
        ThrowOnShelf(ZQ_String_t("ItemNumberOfKey, key=") + ShownKey(key));
    return item;
}

int ZQ_Shelf_t::NumberOf() const {
    ZQ_ThrowExceptionIfShelfNotInitialized(this);
    int n = shelf_.handle->table->NumberOf(shelf_.handle);
    CheckShelf("NumberOf");
    return n;
}

void ZQ_Shelf_t::Clear() const {
    ZQ_ThrowExceptionIfShelfNotInitialized(this);
    shelf_.handle->table->Clear(shelf_.handle);
    CheckShelf("Clear");
}

void ZQ_Shelf_t::InsertAfter(int item) const {
    ZQ_ThrowExceptionIfShelfNotInitialized(this);
    shelf_.handle->table->InsertAfter(shelf_.handle, item);
    if (ZQ_Failure(shelf_.handle) != 0)
        ThrowOnShelf(ZQ_String_t("InsertAfter item ") + ZQ_String_t(item));
}

// Appends by inserting after the last item and returns the new count as the item number: with 3
// items it inserts after 3 and returns 4, and on an empty shelf it inserts after 0 and returns 1.
int ZQ_Shelf_t::New() const {
    InsertAfter(NumberOf());
    return NumberOf();
}

void ZQ_Shelf_t::Remove(int item) const {
    ZQ_ThrowExceptionIfShelfNotInitialized(this);
    shelf_.handle->table->Remove(shelf_.handle, item);
    if (ZQ_Failure(shelf_.handle) != 0)
        ThrowOnShelf(ZQ_String_t("Remove item ") + ZQ_String_t(item));
}

// A failure while finding the item throws before anything is removed; the same holds for the
// overload by key.
void ZQ_Shelf_t::Remove() const { Remove(DefaultItem()); }
void ZQ_Shelf_t::Remove(const ZQ_String_t& key) const { Remove(ItemNumberOfKey(key)); }

void ZQ_Shelf_t::RemoveKey(int item) const {
    ZQ_ThrowExceptionIfShelfNotInitialized(this);
    shelf_.handle->table->RemoveKey(shelf_.handle, item);
    if (ZQ_Failure(shelf_.handle) != 0)
        ThrowOnShelf(ZQ_String_t("RemoveKey item") + ZQ_String_t(item));
}

void ZQ_Shelf_t::SetKey(int item, const ZQ_String_t& key) const {
    ZQ_ThrowExceptionIfShelfNotInitialized(this);
    shelf_.handle->table->SetKey(shelf_.handle, item, ZQXF_String(shelf_, key));
    if (ZQ_Failure(shelf_.handle) != 0)
        ThrowOnShelf(ZQ_String_t("SetKey item") + ZQ_String_t(item));
}

// The slot answers with a source handle rather than text. The failure check comes first so that
// the source of a failed call is not read.
ZQ_String_t ZQ_Shelf_t::GetKey(int item) const {
    ZQ_ThrowExceptionIfShelfNotInitialized(this);
    VHxf_apiHandle* source = shelf_.handle->table->KeyOfItem(shelf_.handle, item);
    if (ZQ_Failure(shelf_.handle) != 0)
        ThrowOnShelf(ZQ_String_t("SetKey item") + ZQ_String_t(item));
    return ZQ_TextResult(source);
}

// A shelf whose optional argument was left out has a null handle, so this throws for it instead of
// answering false; ArgumentIsDefined can be asked without a shelf handle.
bool ZQ_Shelf_t::IsSpecified() const {
    ZQ_ThrowExceptionIfShelfNotInitialized(this);
    int32_t answer = shelf_.handle->table->IsSpecified(shelf_.handle);
    CheckShelf("IsSpecified");
    return answer != 0;
}

// ZQ_CounterShelf_t ---------------------------------------------------------

ZQ_CounterShelf_t::ZQ_CounterShelf_t(const ZQ_ExtFuncAPI_t& api)
    : ZQ_ArgumentInfo_t(api), ZQ_Shelf_t(api, "counter") {}

// ZQ_ArgumentInfo_t is a virtual base, so the most derived class initializes it and the
// initializer inside ZQ_Shelf_t is ignored. Without naming it here with the position, the position
// would be lost.
ZQ_CounterShelf_t::ZQ_CounterShelf_t(const ZQ_ExtFuncAPI_t& api, int position)
    : ZQ_ArgumentInfo_t(api, position, Deferred()), ZQ_Shelf_t(api, "counter") {
    VHxf_apiHandle* call = api.Handle();
    ObtainShelf(call->table->CounterArgument(call, position));
}

// Asks the slot without fetching argument information, so it also works while that is still
// deferred.
bool ZQ_CounterShelf_t::ArgumentIsDefined() const {
    VHxf_apiHandle* call = api_->Handle();
    return call->table->CounterArgument(call, position_) != nullptr;
}

// The value comes first here but the item comes first in the slot; both are int, so the compiler
// would not notice a swap.
void ZQ_CounterShelf_t::Set(int value, int item) const {
    ZQ_ThrowExceptionIfCounterShelfNotInitialized(this);
    shelf_.handle->table->SetCounter(shelf_.handle, item, value);
    if (ZQ_Failure(shelf_.handle) != 0) ThrowOnShelf(ZQ_String_t("Set item ") + ZQ_String_t(item));
}

void ZQ_CounterShelf_t::Set(int value) const {
    ZQ_ThrowExceptionIfCounterShelfNotInitialized(this);
    Set(value, DefaultItem());
}

// An int as second argument is taken as an item number, a string as a key to look up.
void ZQ_CounterShelf_t::Set(int value, const ZQ_String_t& key) const {
    ZQ_ThrowExceptionIfCounterShelfNotInitialized(this);
    Set(value, ItemNumberOfKey(key));
}

int ZQ_CounterShelf_t::Value(int item) const {
    ZQ_ThrowExceptionIfCounterShelfNotInitialized(this);
    int value = shelf_.handle->table->CounterValue(shelf_.handle, item);
    if (ZQ_Failure(shelf_.handle) != 0)
        ThrowOnShelf(ZQ_String_t("Value item ") + ZQ_String_t(item));
    return value;
}

int ZQ_CounterShelf_t::Value() const {
    ZQ_ThrowExceptionIfCounterShelfNotInitialized(this);
    return Value(DefaultItem());
}

int ZQ_CounterShelf_t::Value(const ZQ_String_t& key) const {
    ZQ_ThrowExceptionIfCounterShelfNotInitialized(this);
    return Value(ItemNumberOfKey(key));
}
