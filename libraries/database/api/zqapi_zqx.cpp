/*
 * Carries C++ values through the interface as opaque objects with a use count. ZQ_NewZqxHeader
 * copies a value into a new object and registers the copy, release and display callbacks in its
 * header, through which the interface then handles it. Once a setter succeeds, the object lives
 * until its last use is released; if the setter reports a failure, the object is still owned here
 * and is deleted before the error is raised.
 */
#include "libraries/database/api/zqapi_zqx.h"

#include <cstdio>
#include <new>

namespace {

// The cast requires the header to sit at the very start of ZQ_ZqxObject_t, so no member may be
// placed before it. A null header gives a null object, which the release and display callbacks
// test for.
ZQ_ZqxObject_t* ObjectOf(ZQ_ZqxHeader_t* header) {
    return reinterpret_cast<ZQ_ZqxObject_t*>(header);
}

}  // namespace

void ZQ_ZqxValue_t::Display(const ZQ_BaseAPI_t&, ZQ_Sink_t& sink) {
    char text[64];
    int n = std::snprintf(text, sizeof text, "address %p", static_cast<void*>(this));
    // The cast to const char* selects the copying constructor. A plain char* would select the
    // adopting one, which would later free this stack array.
    sink.Fwrite(ZQ_String_t(n, static_cast<const char*>(text)));
}

ZQ_ZqxObject_t* ZQ_NewZqxHeader(ZQXF_SubEnvironment_type* environment, const ZQ_ZqxValue_t* value) {
    ZQ_ZqxObject_t* object = ZQ_AllocationRefused() ? nullptr : new (std::nothrow) ZQ_ZqxObject_t{};
    if (object == nullptr)
        ThrowExternalApiException("ZQX Copy subfunction", ZQ_cf_MemoryAllocationError);
    // Lets the catch block delete the object even if the header set-up throws before a copy
    // exists, since deleting null does nothing.
    object->value = nullptr;
    try {
        environment->table->InitOpaqueHeader(environment, &object->header, ZQXF_API_VERSION,
                                             ZQ_ZqxCopy, ZQ_ZqxRelease, ZQ_ZqxDisplay);
        ZQ_BaseAPI_t api(environment);
        // The object keeps its own copy, so the caller's value may end after the call. Copy must
        // return memory from new, because ZQ_DeleteZqxHeader deletes it.
        object->value = value->Copy(api);
        if (object->value == nullptr)
            ThrowExternalApiException("Zqx Copy subfunction returned a null pointer",
                                      ZQ_cf_ZqxHeaderError);
        object->typeName = object->value->TypeName();
    } catch (...) {
        ZQ_DeleteZqxHeader(object);
        throw;
    }
    return object;
}

// Ignores the use count and does not call the value's Release, so it suits objects that were not
// handed over or whose last use has ended.
void ZQ_DeleteZqxHeader(ZQ_ZqxObject_t* object) {
    if (object == nullptr) return;
    delete object->value;
    delete object;
}

void ZQ_SetDisplaySink(ZQ_Sink_t& sink, ZQ_SinkHandle_t& handle) { sink.handle_ = handle; }

// Adds a use and returns the same header, so the holders share one value and no C++ copy is made.
ZQ_ZqxHeader_t* ZQ_ZqxCopy(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* header) {
    if (header == nullptr) return nullptr;
    ++ObjectOf(header)->uses;
    return header;
}

void ZQ_ZqxRelease(ZQXF_SubEnvironment_type* environment, ZQ_ZqxHeader_t* header) {
    ZQ_EntryGuard(environment, [&] {
        ZQ_ZqxObject_t* object = ObjectOf(header);
        // Null is tested before the count is touched. With two uses, the first release leaves 1
        // and returns; the second reaches 0 and goes on to delete.
        if (object == nullptr || --object->uses > 0) return;
        // The value's Release runs before deletion because it is given the API object, which a
        // destructor cannot receive.
        if (object->value != nullptr) {
            ZQ_BaseAPI_t api(environment);
            object->value->Release(api);
        }
        ZQ_DeleteZqxHeader(object);
    });
}

void ZQ_ZqxDisplay(ZQXF_SubEnvironment_type* environment, ZQ_ZqxHeader_t* header,
                   ZQXF_Sink_type* sinkHandle) {
    ZQ_Sink_t sink;
    ZQ_SinkHandle_t none;
    ZQ_EntryGuard(environment, [&] {
        ZQ_ZqxObject_t* object = ObjectOf(header);
        ZQ_BaseAPI_t api(environment);
        ZQ_SinkHandle_t borrowed;
        borrowed.handle = sinkHandle;
        ZQ_SetDisplaySink(sink, borrowed);
        try {
            if (object != nullptr && object->value != nullptr) object->value->Display(api, sink);
        } catch (...) {
            // The sink handle belongs to the interface. Both ways out put the empty handle back,
            // as the destructor of the local sink would otherwise close the borrowed one.
            ZQ_SetDisplaySink(sink, none);
            throw;
        }
        ZQ_SetDisplaySink(sink, none);
    });
}

// Opaque shelves ----------------------------------------------------------------

ZQ_ZqxShelfBase_t::ZQ_ZqxShelfBase_t(const ZQ_ExtFuncAPI_t& api)
    : ZQ_ArgumentInfo_t(api), ZQ_Shelf_t(api, "ZQX") {}

ZQ_ZqxShelfBase_t::ZQ_ZqxShelfBase_t(const ZQ_ExtFuncAPI_t& api, int position)
    : ZQ_ArgumentInfo_t(api, position, Deferred()), ZQ_Shelf_t(api, "ZQX") {
    VHxf_apiHandle* call = api.Handle();
    ObtainShelf(call->table->OpaqueArgument(call, position));
}

// Asks the interface again instead of looking at the stored shelf handle.
bool ZQ_ZqxShelfBase_t::ArgumentIsDefined() const {
    VHxf_apiHandle* call = api_->Handle();
    return call->table->OpaqueArgument(call, position_) != nullptr;
}

void ZQ_ThrowExceptionIfZqxShelfNotInitialized(const ZQ_ZqxShelfBase_t* shelf) {
    if (shelf->Handle().handle == nullptr) ZQ_ThrowShelfNotInitializedError(shelf);
}

void ZQ_ZqxShelfBase_t::BaseSet(const ZQ_ZqxValue_t& value, int item) const {
    ZQ_ThrowExceptionIfZqxShelfNotInitialized(this);
    ZQ_ZqxObject_t* object = ZQ_NewZqxHeader(apiRef_.Handle(), &value);
    VHxf_apiHandle* h = shelf_.handle;
    h->table->SetOpaqueItem(h, item, &object->header);
    if (ZQ_Failure(h) != 0) {
        // Deletion comes first because ThrowOnShelf leaves the method.
        ZQ_DeleteZqxHeader(object);
        ThrowOnShelf("Set");
    }
}

const ZQ_ZqxValue_t& ZQ_ZqxShelfBase_t::BaseValue(int item) const {
    ZQ_ThrowExceptionIfZqxShelfNotInitialized(this);
    VHxf_apiHandle* h = shelf_.handle;
    ZQ_ZqxHeader_t* header = h->table->GetOpaqueItemReference(h, item);
    if (ZQ_Failure(h) != 0) ThrowOnShelf("Set");
    ZQ_ZqxValue_t* value = ZQ_ZqxValueOf(header, TypeName());
    // A null TypeName() is replaced by a fixed text, since building a ZQ_String_t from null would
    // run strlen on it.
    if (value == nullptr)
        ThrowExternalApiException(Description() + "ZQX item " + ZQ_String_t(item) +
                                      " is not library type '" +
                                      (TypeName() != nullptr ? TypeName() : "<no subtype>") + "'",
                                  ZQ_cf_ZqxTypeMismatch);
    // The reference points into the stored object, so it must not be used after that object's last
    // use is released.
    return *value;
}

// Handing new values to the main program -------------------------------------------

void ZQ_ExtFuncAPI_t::SetZqxReturnValue(const ZQ_ZqxValue_t& value) const {
    ZQ_ZqxObject_t* object = ZQ_NewZqxHeader(Handle(), &value);
    Handle()->table->SetOpaqueReturnValue(Handle(), &object->header);
    if (ZQ_Failure(Handle()) != 0) {
        ZQ_DeleteZqxHeader(object);
        Check(Handle(), "SetZqxReturnValue");
    }
}

// Ownership passes to the caller with the returned header; nothing here deletes the object later.
ZQ_ZqxHeader_t* ZQ_ZqxVariableAPI_t::NewZqxVariable(const ZQ_ZqxValue_t& value) const {
    return &ZQ_NewZqxHeader(Handle(), &value)->header;
}
