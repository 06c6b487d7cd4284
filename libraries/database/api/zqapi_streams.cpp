/*
 * Opens, writes, reads and closes the items of a stream shelf, and turns source handles into
 * strings. An item is opened as a buffer or file, a sink or source is taken on it for the
 * transfer, and the item is closed again; Set walks that whole path for writing. Open options are
 * gathered and validated in a ZQ_StreamOpenOptionBlock_t and copied to an interface block only for
 * the duration of one open call. A source or sink holds one handle at a time, and opening it again
 * closes the previous one first.
 */
#include "libraries/database/api/zqapi_streams.h"

namespace {

// Makes the string on the first call for a slot and keeps it for the life of the program, so the
// returned reference stays valid. On later calls the word is ignored.
const ZQ_String_t& FixedWord(const char* word, const ZQ_String_t*& slot) {
    if (slot == nullptr) slot = new ZQ_String_t(word);
    return *slot;
}
const ZQ_String_t* sourceWord = nullptr;
const ZQ_String_t* sinkWord = nullptr;

// Kind "stream", position 2 and word "Sink" give "stream shelf (arg 2) Sink".
ZQ_String_t OpenedDescription(const char* kind, int position, const char* word) {
    return ZQ_String_t(kind) + " shelf (arg " + ZQ_String_t(position) + ") " + word;
}

}  // namespace

// ZQ_StreamOpenOptionBlock_t ------------------------------------------------

void ZQ_StreamOpenOptionBlock_t::SetPreferredBreakWidth(int n) {
    // Zero is refused along with negative widths, because ZQ_ApplyOpenOptions passes on only
    // widths above zero.
    if (n <= 0)
        ThrowProgramErrorApiException("ZQ_StreamOpenOptionBlock_t", ZQ_fi_IllegalBreakWidthValue);
    preferredWidth_ = n;
}

void ZQ_StreamOpenOptionBlock_t::SetMaximumBreakWidth(int n) {
    if (n <= 0)
        ThrowProgramErrorApiException("ZQ_StreamOpenOptionBlock_t", ZQ_fi_IllegalBreakWidthValue);
    // The two widths are compared only here, against the preferred width set so far, so set the
    // preferred width first. With preferred 80, a maximum of 60 throws and 80 is accepted.
    if (n < preferredWidth_)
        ThrowProgramErrorApiException("ZQ_StreamOpenOptionBlock_t",
                                      ZQ_fi_MaximumBreakWidthLessThanPreferredWidth);
    maximumWidth_ = n;
}

// Zero drops all modifiers, while other values are added to those already set. ZQ_fm_M2 and
// ZQ_fm_M8 exclude each other.
void ZQ_StreamOpenOptionBlock_t::SetFormatModifier(ZQ_OptionBlockFormatModifier_enum m) {
    if (m == 0) {
        formatModifiers_ = 0;
        return;
    }
    // The combined set is tested before it is stored, so a refused call leaves the earlier
    // modifiers in place.
    int32_t set = formatModifiers_ | m;
    if ((set & ZQ_fm_M2) && (set & ZQ_fm_M8))
        ThrowProgramErrorApiException("ZQ_StreamOpenOptionBlock_t",
                                      ZQ_fi_UpperLowerFormatModifiersBothSpecified);
    formatModifiers_ = set;
}

// Removes only the given bits. To go from ZQ_fm_M2 to ZQ_fm_M8, clear the first before setting the
// second, or SetFormatModifier throws.
void ZQ_StreamOpenOptionBlock_t::ClearFormatModifier(ZQ_OptionBlockFormatModifier_enum m) {
    formatModifiers_ &= ~int32_t(m);
}

// Writes a set, clear or default call for the options, so the result does not depend on what the
// block held before.
void ZQ_ApplyOpenOptions(const ZQ_StreamOpenOptionBlock_t& options, VHxf_apiHandle* block) {
    const VHxf_interfaceTable* t = block->table;
    int ordering = options.BinaryOrdering();
    // Only 0 to 3 are passed on; values such as -1 or 4 select the default ordering.
    if (ordering >= 0 && ordering <= 3)
        t->SetBinaryOrdering(block, ordering);
    else
        t->DefaultBinaryOrdering(block);
    // The widths are cleared first, so a width that is not above zero simply stays unset.
    t->ClearBreakWidth(block);
    if (options.MaximumBreakWidth() > 0)
        t->SetMaximumBreakWidth(block, options.MaximumBreakWidth());
    if (options.PreferredBreakWidth() > 0)
        t->SetPreferredBreakWidth(block, options.PreferredBreakWidth());
    switch (options.BinTextMode()) {
    case ZQ_bt_Text: t->SetTextMode(block); break;
    case ZQ_bt_Binary: t->SetBinaryMode(block); break;
    default: t->SetDefaultBinTextMode(block); break;
    }
    if (options.Appending())
        t->SetAppending(block);
    else
        t->ClearAppending(block);
    if (options.DomainFree())
        t->SetDomainFree(block);
    else
        t->ClearDomainFree(block);
    // Zero goes in first so that no earlier modifier can remain, even if the slot adds to what the
    // block holds.
    t->SetFormatModifiers(block, 0);
    t->SetFormatModifiers(block, options.FormatModifiers());
}

// ZQ_StreamShelf_t ----------------------------------------------------------

ZQ_StreamShelf_t::ZQ_StreamShelf_t(const ZQ_ExtFuncAPI_t& api)
    : ZQ_ArgumentInfo_t(api), ZQ_Shelf_t(api, "stream") {}

// The virtual base is initialized here with the position, as for counter shelves, and ObtainShelf
// judges the failure left on the call handle by StreamArgument.
ZQ_StreamShelf_t::ZQ_StreamShelf_t(const ZQ_ExtFuncAPI_t& api, int position)
    : ZQ_ArgumentInfo_t(api, position, Deferred()), ZQ_Shelf_t(api, "stream") {
    VHxf_apiHandle* call = api.Handle();
    ObtainShelf(call->table->StreamArgument(call, position));
}

bool ZQ_StreamShelf_t::ArgumentIsDefined() const {
    VHxf_apiHandle* call = api_->Handle();
    return call->table->StreamArgument(call, position_) != nullptr;
}

void ZQ_ThrowExceptionIfStreamShelfNotInitialized(const ZQ_StreamShelf_t* shelf) {
    if (shelf->Handle().handle == nullptr) ZQ_ThrowShelfNotInitializedError(shelf);
}

// Defines one query member per use. The expression is pasted into the body and relies on the names
// h and item, so neither may be renamed alone. The answer is returned only after the shelf handle
// has been checked.
#define ZQ_STREAM_SLOT(result, name, expression, label)     \
    result ZQ_StreamShelf_t::name(int item) const {         \
        ZQ_ThrowExceptionIfStreamShelfNotInitialized(this); \
        VHxf_apiHandle* h = shelf_.handle;                  \
        auto answer = expression;                           \
        CheckShelf(label);                                  \
        return result(answer);                              \
    }
ZQ_STREAM_SLOT(int, Length, h->table->StreamLength(h, item), "Length")
ZQ_STREAM_SLOT(bool, HasName, h->table->HasName(h, item) != 0, "HasName")
ZQ_STREAM_SLOT(ZQ_StreamState_enum, State,
               ZQT_StreamState(ZQXF_StreamState_type(h->table->StreamState(h, item))), "State")
ZQ_STREAM_SLOT(
    ZQ_StreamAttachmentType_enum, TypeOfAttachment,
    ZQT_StreamAttachmentType(ZQXF_StreamAttachmentType_type(h->table->TypeOfAttachment(h, item))),
    "TypeOfAttachement")
#undef ZQ_STREAM_SLOT

#define ZQ_STREAM_ACTION(name, call, label)                 \
    void ZQ_StreamShelf_t::name(int item) const {           \
        ZQ_ThrowExceptionIfStreamShelfNotInitialized(this); \
        VHxf_apiHandle* h = shelf_.handle;                  \
        call;                                               \
        CheckShelf(label);                                  \
    }
ZQ_STREAM_ACTION(Close, h->table->CloseStream(h, item), "Close")
ZQ_STREAM_ACTION(Discard, h->table->DiscardStream(h, item), "Discard")
ZQ_STREAM_ACTION(OpenAsBuffer, h->table->OpenAsBuffer(h, item, nullptr), "OpenAsBuffer")
ZQ_STREAM_ACTION(Reopen, h->table->Reopen(h, item, nullptr), "Reopen")
#undef ZQ_STREAM_ACTION

ZQ_String_t ZQ_StreamShelf_t::Name(int item) const {
    ZQ_ThrowExceptionIfStreamShelfNotInitialized(this);
    VHxf_apiHandle* source = shelf_.handle->table->NameOfStreamItem(shelf_.handle, item);
    // Must come before the text is read, since the source is only usable if the slot succeeded.
    CheckShelf("Name");
    return ZQ_TextResult(source);
}

ZQ_String_t ZQ_StreamShelf_t::Value(int item) const {
    ZQ_ThrowExceptionIfStreamShelfNotInitialized(this);
    ZQ_Source_t source(*this, item);
    return ZQ_String_t(source);
}

// Shared body of the opens that take options. Callers must have checked the shelf, because the
// handle is used here untested. The name matters only for OpenKind::File; the other kinds pass
// null.
void ZQ_StreamShelf_t::OpenWithOptions(OpenKind kind, const ZQXF_CountedString* name,
                                       const ZQ_StreamOpenOptionBlock_t& options, int item,
                                       const ZQ_String_t& label) const {
    VHxf_apiHandle* h = shelf_.handle;
    VHxf_apiHandle* block = h->table->CreateOptionBlock(h);
    // A null block is the sign of failure here, and there is nothing to release yet.
    if (block == nullptr) ThrowOnShelf(label);
    ZQ_ApplyOpenOptions(options, block);
    switch (kind) {
    case OpenKind::Buffer: h->table->OpenAsBuffer(h, item, block); break;
    case OpenKind::File: h->table->OpenAsFile(h, item, name, block); break;
    case OpenKind::Reopen: h->table->Reopen(h, item, block); break;
    }
    // The code is saved before the block is released, so the release cannot replace it and the
    // block is freed on success and failure alike. CheckShelf would read the handle only
    // afterwards, which is why the exception is built from the saved code.
    int32_t code = ZQ_Failure(h);
    block->table->ReleaseOptionBlock(block);
    if (code != 0)
        ThrowProgramErrorApiException(Description() + label,
                                      ZQT_FailureIndicator(ZQXF_FailureIndicator_type(code)));
}

void ZQ_StreamShelf_t::OpenAsBuffer(ZQ_StreamOpenOptionBlock_t& options, int item) const {
    ZQ_ThrowExceptionIfStreamShelfNotInitialized(this);
    OpenWithOptions(OpenKind::Buffer, nullptr, options, item, "OpenAsBuffer with options");
}
// DefaultItem checks the shelf itself, so a null handle throws before the other overload is
// reached.
void ZQ_StreamShelf_t::OpenAsBuffer(ZQ_StreamOpenOptionBlock_t& options) const {
    OpenAsBuffer(options, DefaultItem());
}

void ZQ_StreamShelf_t::Reopen(ZQ_StreamOpenOptionBlock_t& options, int item) const {
    ZQ_ThrowExceptionIfStreamShelfNotInitialized(this);
    OpenWithOptions(OpenKind::Reopen, nullptr, options, item, "Reopen with options");
}
void ZQ_StreamShelf_t::Reopen(ZQ_StreamOpenOptionBlock_t& options) const {
    Reopen(options, DefaultItem());
}

void ZQ_StreamShelf_t::OpenAsFile(const ZQ_String_t& name, int item) const {
    ZQ_ThrowExceptionIfStreamShelfNotInitialized(this);
    VHxf_apiHandle* h = shelf_.handle;
    // A null option block stands for an open without options.
    h->table->OpenAsFile(h, item, ZQXF_String(shelf_, name), nullptr);
    CheckShelf(ZQ_String_t("OpenAsFile '") + name + "'");
}
void ZQ_StreamShelf_t::OpenAsFile(const ZQ_String_t& name) const {
    OpenAsFile(name, DefaultItem());
}

void ZQ_StreamShelf_t::OpenAsFile(const ZQ_String_t& name, ZQ_StreamOpenOptionBlock_t& options,
                                  int item) const {
    ZQ_ThrowExceptionIfStreamShelfNotInitialized(this);
    // The name string is made on the shelf handle before the option block is created, so it has to
    // stay valid through those calls until the file is opened.
    OpenWithOptions(OpenKind::File, ZQXF_String(shelf_, name), options, item,
                    ZQ_String_t("OpenAsFile '") + name + "' with options");
}
void ZQ_StreamShelf_t::OpenAsFile(const ZQ_String_t& name,
                                  ZQ_StreamOpenOptionBlock_t& options) const {
    OpenAsFile(name, options, DefaultItem());
}

// Opens the item as a buffer, writes the text through a sink and closes both, leaving the item
// closed.
void ZQ_StreamShelf_t::Set(const ZQ_String_t& text, int item) const {
    OpenAsBuffer(item);
    {
        // The inner block ends the sink's life before the item is closed; a sink must not outlast
        // the stream it writes to.
        ZQ_Sink_t sink(*this, item);
        sink.Fwrite(text);
        sink.Close();
    }
    Close(item);
}

// Reads the text of slots that answer with a source handle, such as the argument name or an item's
// key. It tests no failure code itself, so callers such as GetKey and Name do that beforehand.
ZQ_String_t ZQ_TextResult(VHxf_apiHandle* source) {
    ZQ_SourceHandle_t held;
    held.handle = source;
    ZQ_Source_t reader(held);
    return ZQ_String_t(reader);
}

// ZQ_Source_t ---------------------------------------------------------------

ZQ_String_t ZQ_Source_t::Description() const {
    // The kind is set by Open and reset by Close, so a source not opened on a shelf is described
    // by the plain word.
    return kind_ != nullptr ? OpenedDescription(kind_, position_, "Source")
                            : FixedWord("Source", sourceWord);
}

void ZQ_Source_t::Open(const ZQ_StreamShelf_t& shelf, int item) {
    Close();
    // Kind and position are stored before the checks so that a failure text names the shelf
    // argument.
    kind_ = shelf.KindWord();
    position_ = shelf.ArgumentPosition();
    // Only the pointer is copied here; it is first followed after the check on the next line.
    VHxf_apiHandle* h = shelf.Handle().handle;
    ZQ_ThrowExceptionIfStreamShelfNotInitialized(&shelf);
    handle_.handle = h->table->SourceOfStreamItem(h, item);
    if (ZQ_Failure(h) != 0)
        ThrowProgramErrorApiException(
            Description() + "constructor",
            ZQT_FailureIndicator(ZQXF_FailureIndicator_type(ZQ_Failure(h))));
}

// Can be called repeatedly: the null handle left behind makes a second call skip the slot. Open
// relies on this for a source that was never opened.
void ZQ_Source_t::Close() {
    if (handle_.handle != nullptr) handle_.handle->table->CloseSource(handle_.handle);
    handle_.handle = nullptr;
    kind_ = nullptr;
}

void ZQ_ThrowExceptionIfSourceNotInitialized(const ZQ_Source_t& source) {
    if (source.Handle().handle == nullptr)
        ThrowExternalApiException(source.Description(), ZQ_cf_ClassInstanceNotInitialized);
}

bool ZQ_Source_t::AtEnd() const {
    ZQ_ThrowExceptionIfSourceNotInitialized(*this);
    return handle_.handle->table->SourceAtEnd(handle_.handle) != 0;
}

int ZQ_Source_t::InitialLength() const {
    ZQ_ThrowExceptionIfSourceNotInitialized(*this);
    int n = handle_.handle->table->SourceInitialLength(handle_.handle);
    int32_t code = ZQ_Failure(handle_.handle);
    if (code != 0)
        ThrowProgramErrorApiException(Description() + "InitialLength",
                                      ZQT_FailureIndicator(ZQXF_FailureIndicator_type(code)));
    return n;
}

// Replaces the contents of out with at most count characters. With count 100 and 40 characters
// read, out gets a string of exactly 40; a negative count is treated as 0 and gives an empty
// string.
void ZQ_Source_t::Fread(ZQ_String_t& out, int count) const {
    ZQ_ThrowExceptionIfSourceNotInitialized(*this);
    if (count < 0) count = 0;
    // The extra byte holds the terminator. The cast comes before the addition so that the largest
    // int count does not overflow.
    char* buffer = ZQ_AllocateText(size_t(count) + 1);
    if (buffer == nullptr)
        ThrowExternalApiException("ZQ_Source_t::Fread", ZQ_cf_MemoryAllocationError);
    int got = ReadInto(buffer, count);
    if (got < count) {
        buffer[got] = '\0';
        // Building the string may throw, and the buffer must be freed on that path too.
        try {
            out = ZQ_String_t(got, static_cast<const char*>(buffer));
        } catch (...) {
            ZQ_FreeText(buffer);
            throw;
        }
        ZQ_FreeText(buffer);
        return;
    }
    buffer[count] = '\0';
    // A full read passes the writable buffer itself and does not free it here, unlike the short
    // read, whose const cast selects the other constructor before the buffer is freed.
    out = ZQ_String_t(count, buffer);
}

// The result always lies between 0 and count, which keeps the terminator written by Fread inside
// its buffer. For count 10, an answer of -1 becomes 0, 12 becomes 10 and 7 stays 7. A count of
// zero or less returns without calling the slot.
int ZQ_Source_t::ReadInto(char* buffer, int count) const {
    ZQ_ThrowExceptionIfSourceNotInitialized(*this);
    if (count <= 0) return 0;
    int got = handle_.handle->table->SourceRead(handle_.handle, count, buffer);
    return got < 0 ? 0 : got > count ? count : got;
}

// ZQ_Sink_t -----------------------------------------------------------------

ZQ_String_t ZQ_Sink_t::Description() const {
    return kind_ != nullptr ? OpenedDescription(kind_, position_, "Sink")
                            : FixedWord("Sink", sinkWord);
}

void ZQ_Sink_t::Open(const ZQ_StreamShelf_t& shelf, int item) {
    Close();
    kind_ = shelf.KindWord();
    position_ = shelf.ArgumentPosition();
    ZQ_ThrowExceptionIfStreamShelfNotInitialized(&shelf);
    VHxf_apiHandle* h = shelf.Handle().handle;
    handle_.handle = h->table->SinkOfStreamItem(h, item);
    int32_t code = ZQ_Failure(h);
    if (code != 0) {
        // Drops the handle so that the sink counts as not initialized after a failed open. Close
        // also resets the kind, so the text below starts with the plain word "Sink".
        Close();
        ThrowProgramErrorApiException(Description() + "constructor",
                                      ZQT_FailureIndicator(ZQXF_FailureIndicator_type(code)));
    }
}

void ZQ_Sink_t::Close() {
    if (handle_.handle != nullptr) handle_.handle->table->CloseSink(handle_.handle);
    handle_.handle = nullptr;
    kind_ = nullptr;
}

// A sink that was closed or never opened throws. The length is passed along with the text, so the
// write does not depend on a terminator.
void ZQ_Sink_t::Fwrite(const ZQ_String_t& text) const {
    if (handle_.handle == nullptr)
        ThrowExternalApiException(Description() + "Fwrite", ZQ_cf_ClassInstanceNotInitialized);
    handle_.handle->table->SinkWrite(handle_.handle, text.Length(), text.Text());
}
