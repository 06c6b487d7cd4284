// Stream arguments: stream shelves, the sources and sinks that read and
// write one stream item (or any source the interface hands out), and the
// options with which a stream item is opened.
#pragma once

#include "libraries/database/api/zqapi_shelves.h"

// Collects the options for opening a stream item, opens items through a shelf, and attaches a
// source or sink to an item to read or write it. An item can be named by number, by key or left
// out; the inline overloads turn the last two into a number and forward it. Source and sink call
// Close from their destructors and cannot be copied, since a copy would lead to a second close of
// the same handle.
class ZQ_StreamOpenOptionBlock_t {
  public:
    ZQ_StreamOpenOptionBlock_t() = default;

    ZQ_BinaryOrderingValue_enum BinaryOrdering() const { return binaryOrdering_; }
    int PreferredBreakWidth() const { return preferredWidth_; }
    int MaximumBreakWidth() const { return maximumWidth_; }
    ZQ_BinTextMode_enum BinTextMode() const { return binTextMode_; }
    bool Appending() const { return appending_; }
    bool DomainFree() const { return domainFree_; }
    int32_t FormatModifiers() const { return formatModifiers_; }

    void SetBinaryOrdering(ZQ_BinaryOrderingValue_enum value) { binaryOrdering_ = value; }
    void SetBinTextMode(ZQ_BinTextMode_enum value) { binTextMode_ = value; }
    void SetAppending(bool value) { appending_ = value; }
    void SetDomainFree(bool value) { domainFree_ = value; }
    void SetPreferredBreakWidth(int n);
    void SetMaximumBreakWidth(int n);
    // Puts both widths back to their starting zero together, so no maximum stays behind from an
    // earlier preferred width.
    void ClearBreakWidth() { preferredWidth_ = maximumWidth_ = 0; }
    void SetFormatModifier(ZQ_OptionBlockFormatModifier_enum m);
    void ClearFormatModifier(ZQ_OptionBlockFormatModifier_enum m);

  private:
    ZQ_BinaryOrderingValue_enum binaryOrdering_ = ZQ_bo_Default;
    int preferredWidth_ = 0;
    int maximumWidth_ = 0;
    ZQ_BinTextMode_enum binTextMode_ = ZQ_bt_Default;
    bool appending_ = false;
    bool domainFree_ = false;
    int32_t formatModifiers_ = 0;
};

// Copies the options into an option block of the interface.
void ZQ_ApplyOpenOptions(const ZQ_StreamOpenOptionBlock_t& options, VHxf_apiHandle* block);

// The shelf base is virtual, so the most derived class constructs it. A class derived from this
// one must initialise ZQ_Shelf_t in its own constructors; what the constructors here pass to that
// base is then ignored.
class ZQ_StreamShelf_t : public virtual ZQ_Shelf_t {
  public:
    explicit ZQ_StreamShelf_t(const ZQ_ExtFuncAPI_t& api);
    ZQ_StreamShelf_t(const ZQ_ExtFuncAPI_t& api, int position);
    bool ArgumentIsDefined() const override;

// Declares three overloads per operation, of which only the item-number form needs a separate
// body. Length() becomes Length(DefaultItem()) and Length(key) becomes
// Length(ItemNumberOfKey(key)). The forwarding return also works for void results, because C++
// allows a void expression to be returned from a void function.
#define ZQ_STREAM_OPERATION_FORMS(result, name)         \
    result name(int item) const;                        \
    result name() const { return name(DefaultItem()); } \
    result name(const ZQ_String_t& key) const { return name(ItemNumberOfKey(key)); }
    ZQ_STREAM_OPERATION_FORMS(int, Length)
    ZQ_STREAM_OPERATION_FORMS(void, Close)
    ZQ_STREAM_OPERATION_FORMS(void, Discard)
    ZQ_STREAM_OPERATION_FORMS(bool, HasName)
    ZQ_STREAM_OPERATION_FORMS(ZQ_String_t, Name)
    ZQ_STREAM_OPERATION_FORMS(ZQ_StreamState_enum, State)
    ZQ_STREAM_OPERATION_FORMS(ZQ_StreamAttachmentType_enum, TypeOfAttachment)
    ZQ_STREAM_OPERATION_FORMS(void, OpenAsBuffer)
    ZQ_STREAM_OPERATION_FORMS(void, Reopen)
    ZQ_STREAM_OPERATION_FORMS(ZQ_String_t, Value)
#undef ZQ_STREAM_OPERATION_FORMS

    void OpenAsBuffer(ZQ_StreamOpenOptionBlock_t& options, int item) const;
    void OpenAsBuffer(ZQ_StreamOpenOptionBlock_t& options) const;
    void Reopen(ZQ_StreamOpenOptionBlock_t& options, int item) const;
    void Reopen(ZQ_StreamOpenOptionBlock_t& options) const;
    void OpenAsFile(const ZQ_String_t& name, int item) const;
    void OpenAsFile(const ZQ_String_t& name) const;
    void OpenAsFile(const ZQ_String_t& name, ZQ_StreamOpenOptionBlock_t& options, int item) const;
    void OpenAsFile(const ZQ_String_t& name, ZQ_StreamOpenOptionBlock_t& options) const;
    void Set(const ZQ_String_t& text, int item) const;
    void Set(const ZQ_String_t& text) const { Set(text, DefaultItem()); }
    void Set(const ZQ_String_t& text, const ZQ_String_t& key) const {
        Set(text, ItemNumberOfKey(key));
    }

  private:
    enum class OpenKind { Buffer, File, Reopen };
    void OpenWithOptions(OpenKind kind, const ZQXF_CountedString* name,
                         const ZQ_StreamOpenOptionBlock_t& options, int item,
                         const ZQ_String_t& label) const;
};

void ZQ_ThrowExceptionIfStreamShelfNotInitialized(const ZQ_StreamShelf_t* shelf);

// Runs an opening of a source or sink; one that fails closes what it got
// before the exception leaves.
template <class Stream, class Open>
void ZQ_OpenOrClose(Stream& stream, Open&& open) {
    // When a constructor throws, the destructor of its object does not run, so without this catch
    // a handle obtained partway through Open would stay open. The bare throw passes on the
    // original exception; if Close threw here, its exception would replace that one.
    try {
        open();
    } catch (...) {
        stream.Close();
        throw;
    }
}

// A text result of a slot: the source handle read whole, then closed.
ZQ_String_t ZQ_TextResult(VHxf_apiHandle* source);

class ZQ_Source_t {
  public:
    ZQ_Source_t() = default;
    // Takes over a handle obtained elsewhere: the destructor calls Close on it just as after Open.
    // No shelf is involved, so kind_ stays null and a description has to cope with that.
    explicit ZQ_Source_t(const ZQ_SourceHandle_t& handle) : handle_(handle) {}
    explicit ZQ_Source_t(const ZQ_StreamShelf_t& shelf) {
        // The members are constructed before this body runs, so Close meets an initialised object
        // even if Open throws at once.
        ZQ_OpenOrClose(*this, [&] { Open(shelf); });
    }
    ZQ_Source_t(const ZQ_StreamShelf_t& shelf, int item) {
        ZQ_OpenOrClose(*this, [&] { Open(shelf, item); });
    }
    ZQ_Source_t(const ZQ_StreamShelf_t& shelf, const ZQ_String_t& key) {
        ZQ_OpenOrClose(*this, [&] { Open(shelf, key); });
    }
    ZQ_Source_t(const ZQ_Source_t&) = delete;
    ZQ_Source_t& operator=(const ZQ_Source_t&) = delete;
    // Also runs for a default-constructed source that was not opened, so Close has to accept that
    // state.
    virtual ~ZQ_Source_t() { Close(); }
    virtual ZQ_String_t Description() const;

    void Open(const ZQ_StreamShelf_t& shelf, int item);
    void Open(const ZQ_StreamShelf_t& shelf) { Open(shelf, shelf.DefaultItem()); }
    void Open(const ZQ_StreamShelf_t& shelf, const ZQ_String_t& key) {
        Open(shelf, shelf.ItemNumberOfKey(key));
    }
    void Close();
    const ZQ_SourceHandle_t& Handle() const { return handle_; }
    bool AtEnd() const;
    int InitialLength() const;
    void Fread(ZQ_String_t& out, int count) const;
    // Reads at most count bytes into the buffer; the number read.
    int ReadInto(char* buffer, int count) const;

  private:
    ZQ_SourceHandle_t handle_;
    // The shelf the source was opened on, by its description's parts; the
    // description itself is made only when it is asked for.
    const char* kind_ = nullptr;
    int position_ = 0;
};

void ZQ_ThrowExceptionIfSourceNotInitialized(const ZQ_Source_t& source);

class ZQ_Sink_t {
  public:
    ZQ_Sink_t() = default;
    explicit ZQ_Sink_t(const ZQ_StreamShelf_t& shelf) {
        ZQ_OpenOrClose(*this, [&] { Open(shelf); });
    }
    ZQ_Sink_t(const ZQ_StreamShelf_t& shelf, int item) {
        ZQ_OpenOrClose(*this, [&] { Open(shelf, item); });
    }
    ZQ_Sink_t(const ZQ_StreamShelf_t& shelf, const ZQ_String_t& key) {
        ZQ_OpenOrClose(*this, [&] { Open(shelf, key); });
    }
    ZQ_Sink_t(const ZQ_Sink_t&) = delete;
    ZQ_Sink_t& operator=(const ZQ_Sink_t&) = delete;
    // Closes whatever handle_ holds at this point. A sink that was merely lent a handle must
    // therefore have it replaced by an empty one first, as ZQ_ZqxDisplay does.
    virtual ~ZQ_Sink_t() { Close(); }
    virtual ZQ_String_t Description() const;

    void Open(const ZQ_StreamShelf_t& shelf, int item);
    void Open(const ZQ_StreamShelf_t& shelf) { Open(shelf, shelf.DefaultItem()); }
    void Open(const ZQ_StreamShelf_t& shelf, const ZQ_String_t& key) {
        Open(shelf, shelf.ItemNumberOfKey(key));
    }
    void Close();
    const ZQ_SinkHandle_t& Handle() const { return handle_; }
    void Fwrite(const ZQ_String_t& text) const;

  private:
    // Needs access to handle_ because it puts a handle in place without going through Open; kind_
    // and position_ keep their former values.
    friend void ZQ_SetDisplaySink(ZQ_Sink_t& sink, ZQ_SinkHandle_t& handle);
    ZQ_SinkHandle_t handle_;
    const char* kind_ = nullptr;
    int position_ = 0;
};
