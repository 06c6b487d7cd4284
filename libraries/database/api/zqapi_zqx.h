// Opaque values of a library built on the wrapper: the abstract value class,
// the opaque object that carries one value behind the interface's header,
// the three subfunctions the main program calls back, and opaque shelf
// arguments read with a type check.
#pragma once

#include "libraries/database/api/zqapi_streams.h"

class ZQ_ZqxValue_t {
  public:
    static constexpr const char* ZqxTypeName = nullptr;
    ZQ_ZqxValue_t() = default;
    ZQ_ZqxValue_t(const ZQ_ZqxValue_t&) {}
    ZQ_ZqxValue_t& operator=(const ZQ_ZqxValue_t&) { return *this; }
    virtual const char* TypeName() const { return ZqxTypeName; }
    virtual ~ZQ_ZqxValue_t() = default;
    virtual ZQ_ZqxValue_t* Copy(const ZQ_BaseAPI_t& api) const = 0;
    virtual void Release(const ZQ_BaseAPI_t&) {}
    virtual void Display(const ZQ_BaseAPI_t& api, ZQ_Sink_t& sink);
};

// The library's opaque object: the interface's header, then the value it
// carries and owns, the value's type name (kept, so that the type check of
// every argument needs no call), and the number of the main program's
// references that share it. (The interface header names its part
// ZQ_ZqxHeader_t.) A copy made by the main program is one more use of the
// same object, so copying and dropping a value allocate nothing.
struct ZQ_ZqxObject_t {
    ZQ_ZqxHeader_t header;
    ZQ_ZqxValue_t* value;
    const char* typeName = nullptr;
    int32_t uses = 1;
};

ZQ_ZqxObject_t* ZQ_NewZqxHeader(ZQXF_SubEnvironment_type* environment, const ZQ_ZqxValue_t* value);
void ZQ_DeleteZqxHeader(ZQ_ZqxObject_t* object);
void ZQ_SetDisplaySink(ZQ_Sink_t& sink, ZQ_SinkHandle_t& handle);

// The subfunctions are part of the library's exported interface, beside its
// functions.
ZQ_EXPORT ZQ_ZqxHeader_t* ZQ_ZqxCopy(ZQXF_SubEnvironment_type* environment, ZQ_ZqxHeader_t* object);
ZQ_EXPORT void ZQ_ZqxRelease(ZQXF_SubEnvironment_type* environment, ZQ_ZqxHeader_t* object);
ZQ_EXPORT void ZQ_ZqxDisplay(ZQXF_SubEnvironment_type* environment, ZQ_ZqxHeader_t* object,
                             ZQXF_Sink_type* sink);

// The value that the object behind a header carries when it is an object of
// this library (its header names this library's copy subfunction) and its
// value is of the type named (type names are compared as pointers); null
// otherwise.
inline ZQ_ZqxValue_t* ZQ_ZqxValueOf(ZQ_ZqxHeader_t* header, const char* typeName) {
    auto* object = reinterpret_cast<ZQ_ZqxObject_t*>(header);
    if (object == nullptr || object->header.copy != ZQ_ZqxCopy || object->value == nullptr ||
        object->typeName != typeName)
        return nullptr;
    return object->value;
}

class ZQ_ZqxShelfBase_t : public virtual ZQ_Shelf_t {
  public:
    explicit ZQ_ZqxShelfBase_t(const ZQ_ExtFuncAPI_t& api);
    ZQ_ZqxShelfBase_t(const ZQ_ExtFuncAPI_t& api, int position);
    bool ArgumentIsDefined() const override;
    virtual const char* TypeName() const { return typeName_; }

    void BaseSet(const ZQ_ZqxValue_t& value, int item) const;
    const ZQ_ZqxValue_t& BaseValue(int item) const;

  protected:
    const char* typeName_ = nullptr;
};

void ZQ_ThrowExceptionIfZqxShelfNotInitialized(const ZQ_ZqxShelfBase_t* shelf);

template <class T>
class ZQ_ZqxShelf_t : public virtual ZQ_ZqxShelfBase_t {
  public:
    ZQ_ZqxShelf_t(const ZQ_ExtFuncAPI_t& api, int position)
        : ZQ_ArgumentInfo_t(api, position, Deferred()),
          ZQ_Shelf_t(api, "ZQX"),
          ZQ_ZqxShelfBase_t(api, position) {
        typeName_ = T::ZqxTypeName;
    }
    T Value(int item) const { return T(static_cast<const T&>(BaseValue(item))); }
    T Value() const { return Value(DefaultItem()); }
};
