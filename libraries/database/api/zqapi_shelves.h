// Arguments as objects: the description of one argument, what every shelf
// argument offers, and counter shelves. Every operation follows the
// call-and-check rule, with the object's Description() as the start of its
// failure text.
#pragma once

#include "libraries/database/api/zqapi.h"

class ZQ_ArgumentInfo_t {
  public:
    explicit ZQ_ArgumentInfo_t(const ZQ_ExtFuncAPI_t& api);
    ZQ_ArgumentInfo_t(const ZQ_ExtFuncAPI_t& api, int position);
    virtual ~ZQ_ArgumentInfo_t() = default;
    virtual ZQ_String_t Description() const;
    virtual bool ArgumentIsDefined() const;

    const ZQ_ArgumentInfoHandle_t& Handle() const {
        if (info_.handle == nullptr && deferred_) FetchInfo();
        return info_;
    }
    int ArgumentPosition() const { return position_; }
    bool ArgumentIsOptional() const;
    ZQ_ArgumentClass_enum ArgumentClass() const;
    ZQ_String_t ArgumentName() const;
    ZQ_ArgumentObjectType_enum ArgumentObjectType() const;
    ZQ_String_t ArgumentTypeName() const;

  protected:
    // The information of a shelf argument: its handle is asked for only
    // when it is used, or when the shelf's own slot refused the position
    // (a position the interface does not know fails as it always did, as
    // information that is not available).
    struct Deferred {};
    ZQ_ArgumentInfo_t(const ZQ_ExtFuncAPI_t& api, int position, Deferred)
        : api_(&api), position_(position), deferred_(true) {}
    // Calls the slot for the handle; a failure throws.
    void FetchInfo() const;

    const ZQ_ExtFuncAPI_t* api_;
    int position_ = 0;
    mutable ZQ_ArgumentInfoHandle_t info_;
    bool deferred_ = false;
};

class ZQ_Shelf_t : public virtual ZQ_ArgumentInfo_t {
  public:
    ZQ_Shelf_t(const ZQ_ExtFuncAPI_t& api, const char* kind);
    ZQ_String_t Description() const override;
    bool ArgumentIsDefined() const override = 0;

    int DefaultItem() const;
    int ItemNumberOfKey(const ZQ_String_t& key) const;
    int NumberOf() const;
    void Clear() const;
    void InsertAfter(int item) const;
    int New() const;
    void Remove(int item) const;
    void Remove() const;
    void Remove(const ZQ_String_t& key) const;
    void RemoveKey(int item) const;
    void SetKey(int item, const ZQ_String_t& key) const;
    ZQ_String_t GetKey(int item) const;
    bool IsSpecified() const;
    const ZQ_ExtFuncAPI_t& ExtFuncAPI() const { return apiRef_; }
    const ZQ_ShelfHandle_t& Handle() const { return shelf_; }
    const char* KindWord() const { return kind_; }

    // Calls the slot that obtains the shelf handle for the position: a
    // failure other than an optional argument left out throws.
    void ObtainShelf(VHxf_apiHandle* shelf);
    // A slot call on the shelf handle, checked with the label.
    // The failure text is made only when the call failed.
    void CheckShelf(const char* label) const {
        if (ZQ_Failure(shelf_.handle) != 0) ThrowOnShelf(label);
    }
    void CheckShelf(const ZQ_String_t& label) const {
        if (ZQ_Failure(shelf_.handle) != 0) ThrowOnShelf(label);
    }
    [[noreturn]] void ThrowOnShelf(const ZQ_String_t& label) const;

  protected:
    const ZQ_ExtFuncAPI_t& apiRef_;
    ZQ_ShelfHandle_t shelf_;
    const char* kind_;
};

class ZQ_CounterShelf_t : public virtual ZQ_Shelf_t {
  public:
    explicit ZQ_CounterShelf_t(const ZQ_ExtFuncAPI_t& api);
    ZQ_CounterShelf_t(const ZQ_ExtFuncAPI_t& api, int position);
    bool ArgumentIsDefined() const override;

    void Set(int value, int item) const;
    void Set(int value) const;
    void Set(int value, const ZQ_String_t& key) const;
    int Value(int item) const;
    int Value() const;
    int Value(const ZQ_String_t& key) const;
};

// Slot 7 on the handle: the interface's temporary string for text.
const ZQXF_CountedString* ZQXF_String(const ZQ_ShelfHandle_t& handle, const ZQ_String_t& text);
ZQ_String_t ZQ_ShelfDescription(const char* word, const ZQ_Shelf_t& shelf);

void ZQ_ThrowExceptionIfArgInfoNotInitialized(const ZQ_ArgumentInfo_t* info);
void ZQ_ThrowExceptionIfShelfNotInitialized(const ZQ_Shelf_t* shelf);
void ZQ_ThrowExceptionIfCounterShelfNotInitialized(const ZQ_CounterShelf_t* shelf);
[[noreturn]] void ZQ_ThrowShelfNotInitializedError(const ZQ_Shelf_t* shelf);
