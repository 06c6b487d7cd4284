// The helper routines against a small model of the main program's slots: a
// stream shelf with one item, its sinks and sources, and a call record.
#include "libraries/tcp/xfhelp/zqxfhelp.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Plays the caller of the HLP helpers through tables of function pointers: the shelf, sink, source
// and call fakes each begin with a handle whose table leads to the functions here, and those cast
// the handle back to the fake around it. A slot that fails returns 0 or null and leaves its code
// in the handle's failureIndicator, and the tests expect the helpers to pass that code on. Text
// written through a sink gathers in the item's written and becomes its value when the stream is
// closed; a source serves a copy of that value. Sinks and sources stay in two file-wide lists
// until the fixture's destructor has checked that they were closed, so tests that create them need
// the Helpers fixture.
struct FakeItem {
    int32_t state = ZQXF_ss_Closed;
    std::string value;  // the value once closed
    std::string written;  // what was written since it was opened
    // Makes sink_write refuse whatever the length, with a code no other slot here uses.
    bool failWrite = false;
    // Makes close_stream fail before it touches state or value, so the item stays open.
    bool failClose = false;
    bool discarded = false;
};

// The handle has to stay the first member: as<FakeShelf> takes the handle's address for the
// shelf's own.
struct FakeShelf {
    VHxf_apiHandle h;
    FakeItem item;  // item 1; every other number is not in the shelf
};

// Refers to the item without owning it, and outlives its own CloseSink so that closed can still be
// checked at teardown.
struct FakeSink {
    VHxf_apiHandle h;
    FakeItem* item;
    bool closed = false;
};

struct FakeSource {
    VHxf_apiHandle h;
    std::string text;
    size_t position = 0;
    bool closed = false;
};

struct FakeCall {
    VHxf_apiHandle h;
    std::string result;
    std::string fault;
    bool takesNoStream = false;
    bool takesNoSwitch = false;
    int32_t switchValue = 0;
    // Exclusive limit: 126 accepts 124 and 125, while 124 refuses 124 itself.
    int32_t acceptedVersionLimit = 126;
};

// The unique_ptr keeps each fake at its address when the vector grows; handles given out earlier
// depend on that.
std::vector<std::unique_ptr<FakeSink>> sinks;
std::vector<std::unique_ptr<FakeSource>> sources;

template <typename T>
T* as(VHxf_apiHandle* h) {
    return reinterpret_cast<T*>(h);
}

// Slots that return a value return 0 here too, so 0 alone does not prove a failure: an empty
// source also has initial length 0. The code decides.
int32_t fail(VHxf_apiHandle* h, int32_t code) {
    h->failureIndicator = code;
    return 0;
}

// Clears the code an earlier failure left in the handle, so a success after a failure reads as 0.
int32_t ok(VHxf_apiHandle* h, int32_t result = 1) {
    h->failureIndicator = 0;
    return result;
}

// Tests use numbers such as 2, 5 and 9 to provoke ZQXF_fi_ItemNotInShelf.
FakeItem* item_of(VHxf_apiHandle* h, int32_t item) {
    return item == 1 ? &as<FakeShelf>(h)->item : nullptr;
}

int32_t failure_indicator(VHxf_apiHandle* h) { return h->failureIndicator; }

int32_t stream_state(VHxf_apiHandle* h, int32_t n) {
    FakeItem* i = item_of(h, n);
    return i ? ok(h, i->state) : fail(h, ZQXF_fi_ItemNotInShelf);
}

int32_t open_as_buffer(VHxf_apiHandle* h, int32_t n, ZQXF_OptionBlock_type*) {
    FakeItem* i = item_of(h, n);
    if (!i) return fail(h, ZQXF_fi_ItemNotInShelf);
    if (i->state == ZQXF_ss_Open) return fail(h, ZQXF_fi_InUse);
    i->state = ZQXF_ss_Open;
    // Only the written text is reset; the old value stays until close_stream replaces it.
    i->written.clear();
    return ok(h);
}

int32_t close_stream(VHxf_apiHandle* h, int32_t n) {
    FakeItem* i = item_of(h, n);
    if (!i) return fail(h, ZQXF_fi_ItemNotInShelf);
    if (i->failClose) return fail(h, ZQXF_fi_CloseNotAllowedOnStream);
    // Closing an item that is not open succeeds and keeps its value, so a needless close does no
    // harm to the text.
    if (i->state == ZQXF_ss_Open) i->value = i->written;
    i->state = ZQXF_ss_Closed;
    return ok(h);
}

int32_t discard_stream(VHxf_apiHandle* h, int32_t n) {
    FakeItem* i = item_of(h, n);
    if (!i) return fail(h, ZQXF_fi_ItemNotInShelf);
    // The item ends up unattached from any state, and source_of then refuses it until it is opened
    // again.
    i->state = ZQXF_ss_Unattached;
    i->value.clear();
    i->discarded = true;
    return ok(h);
}

int32_t sink_write(VHxf_apiHandle* h, int32_t length, const char* bytes) {
    FakeSink* s = as<FakeSink>(h);
    if (s->item->failWrite) return fail(h, ZQXF_fi_NegativeLengthArgument);
    s->item->written.append(bytes, size_t(length));
    return ok(h);
}

// Closes the sink only. The item stays open, and what was written is not its value until
// close_stream runs.
int32_t close_sink(VHxf_apiHandle* h) {
    as<FakeSink>(h)->closed = true;
    return 1;
}

int32_t initial_length(VHxf_apiHandle* h) { return ok(h, int32_t(as<FakeSource>(h)->text.size())); }

int32_t source_read(VHxf_apiHandle* h, int32_t size, char* buffer) {
    FakeSource* s = as<FakeSource>(h);
    // Serves at most what is left, so reading "a\0b" with size 2 gives 2, then 1, then 0 with
    // failure code 0 at the end.
    size_t n = std::min(size_t(size), s->text.size() - s->position);
    std::memcpy(buffer, s->text.data() + s->position, n);
    s->position += n;
    return ok(h, int32_t(n));
}

int32_t close_source(VHxf_apiHandle* h) {
    as<FakeSource>(h)->closed = true;
    return 1;
}

VHxf_interfaceTable sink_table() {
    // Slots not named below stay null, so a helper that starts using another slot needs it added
    // here first.
    VHxf_interfaceTable t{};
    t.FailureIndicator = failure_indicator;
    t.SinkWrite = sink_write;
    t.CloseSink = close_sink;
    return t;
}

VHxf_interfaceTable source_table() {
    VHxf_interfaceTable t{};
    t.FailureIndicator = failure_indicator;
    t.SourceInitialLength = initial_length;
    t.SourceRead = source_read;
    t.CloseSource = close_source;
    return t;
}

// Every sink and source handle stores the address of its table, so the tables have to outlive the
// handles.
const VHxf_interfaceTable sinkTable = sink_table();
const VHxf_interfaceTable sourceTable = source_table();

ZQXF_Sink_type* sink_of(VHxf_apiHandle* h, int32_t n) {
    FakeItem* i = item_of(h, n);
    // The comma sets the failure code first and then yields null, since fail itself returns an
    // integer.
    if (!i) return (fail(h, ZQXF_fi_ItemNotInShelf), nullptr);
    if (i->state != ZQXF_ss_Open) return (fail(h, ZQXF_fi_Closed), nullptr);
    sinks.push_back(std::make_unique<FakeSink>(FakeSink{{&sinkTable, 7, 0}, i}));
    ok(h);
    return &sinks.back()->h;
}

ZQXF_Source_type* source_of(VHxf_apiHandle* h, int32_t n) {
    FakeItem* i = item_of(h, n);
    if (!i) return (fail(h, ZQXF_fi_ItemNotInShelf), nullptr);
    // The reverse of sink_of: an open item gives no source, so a reader has to close the stream
    // first.
    if (i->state == ZQXF_ss_Open) return (fail(h, ZQXF_fi_Open), nullptr);
    if (i->state == ZQXF_ss_Unattached) return (fail(h, ZQXF_fi_Unattached), nullptr);
    sources.push_back(std::make_unique<FakeSource>(FakeSource{{&sourceTable, 8, 0}, i->value}));
    ok(h);
    return &sources.back()->h;
}

VHxf_interfaceTable shelf_table() {
    VHxf_interfaceTable t{};
    t.FailureIndicator = failure_indicator;
    t.StreamState = stream_state;
    t.OpenAsBuffer = open_as_buffer;
    t.CloseStream = close_stream;
    t.DiscardStream = discard_stream;
    t.SinkOfStreamItem = sink_of;
    t.SourceOfStreamItem = source_of;
    return t;
}

int32_t append_result(VHxf_apiHandle* h, int32_t length, const char* bytes) {
    FakeCall* c = as<FakeCall>(h);
    if (c->takesNoStream) return fail(h, ZQXF_fi_NotStreamReturningFunction);
    // Appends, so results of successive calls add up within one test; signal_fault replaces the
    // earlier text instead.
    c->result.append(bytes, size_t(length));
    return ok(h);
}

int32_t signal_fault(VHxf_apiHandle* h, const char* text) {
    as<FakeCall>(h)->fault = text;
    return ok(h);
}

int32_t set_switch(VHxf_apiHandle* h, int32_t value) {
    FakeCall* c = as<FakeCall>(h);
    if (c->takesNoSwitch) return fail(h, ZQXF_fi_NotSwitchReturningFunction);
    c->switchValue = value;
    return ok(h);
}

int32_t version_compatible(VHxf_apiHandle* h, int32_t version) {
    return ok(h, version < as<FakeCall>(h)->acceptedVersionLimit);
}

VHxf_interfaceTable call_table() {
    VHxf_interfaceTable t{};
    t.FailureIndicator = failure_indicator;
    t.AppendToStreamReturnValue = append_result;
    t.SignalExternalFunctionFault = signal_fault;
    t.SetSwitchReturnValue = set_switch;
    t.IsVersionCompatible = version_compatible;
    return t;
}

const VHxf_interfaceTable shelfTable = shelf_table();
const VHxf_interfaceTable callTable = call_table();

struct Helpers : ::testing::Test {
    FakeShelf shelf{{&shelfTable, 4, 0}, {}};
    FakeCall call = [] {
        FakeCall c;
        c.h = {&callTable, 2, 0};
        return c;
    }();
    // The lists are file-wide and must be emptied here, or the next test would check this one's
    // handles again. The check also covers sinks whose write failed.
    ~Helpers() override {
        for (auto& s : sinks) EXPECT_TRUE(s->closed);
        for (auto& s : sources) EXPECT_TRUE(s->closed);
        sinks.clear();
        sources.clear();
    }
    // Reads item 1 and takes over the returned text, which it frees. Both outputs start with
    // values no result would have, so a helper that fails without setting the pointer to null does
    // not go unnoticed.
    std::string read(int32_t expectedCode = 0) {
        char* text = reinterpret_cast<char*>(1);
        int32_t length = -1;
        EXPECT_EQ(HLP_XGetStreamItemValue(&shelf.h, 1, &length, &text), expectedCode);
        if (!text) return "<null>";
        std::string value(text, size_t(length));
        // The terminator comes after the counted bytes and is not part of the length.
        EXPECT_EQ(text[length], '\0');
        std::free(text);
        return value;
    }
};

TEST_F(Helpers, ReadingAnEmptyItemGivesAnEmptyText) {
    shelf.item.value = "";
    // An empty item must still give an allocated text; a null pointer would read as "<null>".
    EXPECT_EQ(read(), "");
}

TEST_F(Helpers, ReadingKeepsNulBytesAndTheLength) {
    // The explicit 3 is needed because construction from the bare literal would stop at the NUL
    // byte.
    shelf.item.value = std::string("a\0b", 3);
    EXPECT_EQ(read(), std::string("a\0b", 3));
    char* text = nullptr;
    // This variant reports no length, so a caller that treats the text as a C string sees only
    // "a".
    EXPECT_EQ(HLP_GetStreamItemValue(&shelf.h, 1, &text), 0);
    EXPECT_STREQ(text, "a");
    std::free(text);
}

TEST_F(Helpers, ReadingAnOpenItemClosesItFirst) {
    shelf.item.state = ZQXF_ss_Open;
    shelf.item.written = "written so far";
    // source_of refuses an open item, and the written text becomes the value only on closing, so
    // this result needs the close to come before the read.
    EXPECT_EQ(read(), "written so far");
    EXPECT_EQ(shelf.item.state, ZQXF_ss_Closed);
}

TEST_F(Helpers, ReadFailuresPassTheSlotsCode) {
    shelf.item.state = ZQXF_ss_Unattached;
    EXPECT_EQ(read(ZQXF_fi_Unattached), "<null>");
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(HLP_GetStreamItemValue(&shelf.h, 2, &text), ZQXF_fi_ItemNotInShelf);
    EXPECT_EQ(text, nullptr);
    // The fake would answer ZQXF_fi_ItemNotInShelf for -1, so this code has to come from the
    // helper's own check.
    EXPECT_EQ(HLP_GetStreamItemValue(&shelf.h, -1, &text), ZQXF_fi_NegativeLengthArgument);
    EXPECT_EQ(HLP_GetStreamItemValue(nullptr, 1, &text), ZQXF_fi_NullPointerArgument);
}

// Both setters write the same way; the one for a new item only leaves out
// the look at the item's state, whose failures the open reports too.
using ItemSetter = int32_t (*)(ZQXF_StreamShelf_type*, int32_t, int32_t, const char*);
const ItemSetter itemSetters[] = {HLP_SetStreamItemValue, HLP_SetNewStreamItemValue};

TEST_F(Helpers, WritingAClosedItemReopensItAndReplacesItsValue) {
    for (ItemSetter set : itemSetters) {
        // Each setter starts from a fresh item, so nothing the first one left can make the second
        // one pass.
        shelf.item = FakeItem{};
        shelf.item.value = "old";
        EXPECT_EQ(set(&shelf.h, 1, 3, "new"), 0);
        EXPECT_EQ(shelf.item.state, ZQXF_ss_Closed);
        EXPECT_EQ(shelf.item.value, "new");
        EXPECT_EQ(set(&shelf.h, 1, 0, ""), 0);
        EXPECT_EQ(shelf.item.value, "");
    }
}

TEST_F(Helpers, AFailedWriteOrCloseDiscardsTheItem) {
    for (ItemSetter set : itemSetters) {
        shelf.item = FakeItem{};
        shelf.item.value = "old";
        shelf.item.failWrite = true;
        // discard_stream succeeds and resets failureIndicator to 0, so the helper has to save the
        // write's code before it discards.
        EXPECT_EQ(set(&shelf.h, 1, 3, "new"), ZQXF_fi_NegativeLengthArgument);
        EXPECT_TRUE(shelf.item.discarded);
        shelf.item = FakeItem{};
        shelf.item.failClose = true;
        EXPECT_EQ(set(&shelf.h, 1, 3, "new"), ZQXF_fi_CloseNotAllowedOnStream);
        EXPECT_TRUE(shelf.item.discarded);
    }
}

TEST_F(Helpers, WriteRefusals) {
    for (ItemSetter set : itemSetters) {
        shelf.item = FakeItem{};
        EXPECT_EQ(set(nullptr, 1, 1, "x"), ZQXF_fi_NullPointerArgument);
        EXPECT_EQ(set(&shelf.h, 1, 1, nullptr), ZQXF_fi_NullPointerArgument);
        EXPECT_EQ(set(&shelf.h, 1, -1, "x"), ZQXF_fi_NegativeLengthArgument);
        EXPECT_EQ(set(&shelf.h, 9, 1, "x"), ZQXF_fi_ItemNotInShelf);
        shelf.item.state = ZQXF_ss_Open;  // open elsewhere: the shelf says it is in use
        EXPECT_EQ(set(&shelf.h, 1, 1, "x"), ZQXF_fi_InUse);
        // None of the refusals may discard the item, above all the last one, where the open stream
        // belongs to someone else.
        EXPECT_FALSE(shelf.item.discarded);
    }
}

TEST_F(Helpers, SinksAndSourcesOfItems) {
    shelf.item.state = ZQXF_ss_Unattached;
    ZQXF_Sink_type* sink = HLP_GetSinkFromStreamItem(&shelf.h, 1);
    ASSERT_NE(sink, nullptr);
    // sink_of accepts only open items, so the helper had to open this one first.
    EXPECT_EQ(shelf.item.state, ZQXF_ss_Open);
    sink->table->SinkWrite(sink, 2, "hi");
    sink->table->CloseSink(sink);
    // CloseSink left the item open, so the helper must close the stream before it can get a source
    // holding "hi".
    ZQXF_Source_type* source = HLP_GetSourceFromStreamItem(&shelf.h, 1);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(as<FakeSource>(source)->text, "hi");
    source->table->CloseSource(source);
    EXPECT_EQ(HLP_GetSinkFromStreamItem(&shelf.h, 5), nullptr);
    EXPECT_EQ(HLP_GetSinkFromStreamItem(nullptr, 1), nullptr);
    EXPECT_EQ(HLP_GetSourceFromStreamItem(nullptr, 1), nullptr);
}

TEST(FailureMessages, Texts) {
    struct Case {
        int32_t code;
        const char* text;
    } cases[] = {
        {0, ""},
        {14, "Not Quintrel Allocated String"},
        {15, "Null Pointer Argument"},
        {27, "Attached To NonSource Returning Object"},
        {55, "Stream Item Value NotFully Resolved"},
        {66, "Not Opaque Returning Function"},
        {67, "Unknown Opaque Argument"},
        {72, "Remainder Argument"},
        {73, "ZQXF_fi_WriteToLogMessageFailed"},
        {1001, "HLP - Stream item is not attached to buffer or referent."},
        {1002, "HLP - Failed to allocate heap memory using malloc."},
    };
    for (const Case& c : cases) EXPECT_STREQ(HLP_GetFailureMessage(c.code), c.text) << c.code;
    // These codes lie in gaps of the numbering or just outside its ends, such as 1000 and 1003
    // around the two HLP codes.
    for (int32_t unknown : {9, 13, 25, 69, 74, 75, 1000, 1003, -1})
        EXPECT_STREQ(HLP_GetFailureMessage(unknown), "HLP - Unknown failure indicator code!")
            << unknown;
}

TEST_F(Helpers, PrintfAppendsToTheStreamResult) {
    // The result is the number of characters appended: "n=42" is 4, and an empty text gives 0,
    // which is not a failure.
    EXPECT_EQ(HLP_PrintfToReturnValue(&call.h, "%s=%d", "n", 42), 4);
    EXPECT_EQ(HLP_PrintfToReturnValue(&call.h, "%s", ""), 0);
    EXPECT_EQ(call.result, "n=42");
    std::string huge(5000, 'x');
    // Longer text is cut to HLP_MaxText, and the result counts what was appended, not the 5000
    // characters asked for.
    EXPECT_EQ(HLP_PrintfToReturnValue(&call.h, "%s", huge.c_str()), HLP_MaxText);
    EXPECT_EQ(call.result.size(), 4u + HLP_MaxText);
    call.takesNoStream = true;
    EXPECT_EQ(HLP_PrintfToReturnValue(&call.h, "x"), -1);
}

TEST_F(Helpers, DumpfFallsBackToStandardError) {
    EXPECT_EQ(HLP_DumpfToReturnValue(&call.h, "UsageCount <%ld>\n", 3L), 15);
    EXPECT_EQ(call.result, "UsageCount <3>\n");
    call.takesNoStream = true;
    ::testing::internal::CaptureStderr();
    // Counts only the formatted text, "sk <7>" and its newline, not the notice printed before it.
    EXPECT_EQ(HLP_DumpfToReturnValue(&call.h, "sk <%d>\n", 7), 7);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "\nFailed to write this to Quintrel:\nsk <7>\n");
}

TEST_F(Helpers, RaiseException) {
    // 42 is the length of the finished message with 64 filled in. Code 0 adds no line about a
    // failure indicator; code 15 below does.
    EXPECT_EQ(HLP_RaiseException(&call.h, 0, "Failed to allocate memory of size %d bytes", 64), 42);
    EXPECT_EQ(call.fault, "Failed to allocate memory of size 64 bytes");
    HLP_RaiseException(&call.h, 15, "Opaque shelf argument at position %d is NULL", 1);
    EXPECT_EQ(call.fault,
              "ZQXF API Failure Indicator 15 (Null Pointer Argument)\n"
              "Opaque shelf argument at position 1 is NULL");
    EXPECT_EQ(HLP_RaiseException(nullptr, 0, "x"), -1);
}

TEST_F(Helpers, NullPointerErrorIsAFaultNotAnExit) {
    EXPECT_GT(ZQXF_NullPointerError(&call.h, "tcpcon.cpp", 120, "SourceRead"), 0);
    EXPECT_EQ(call.fault,
              "Fatal Error - Passing a null pointer:\n\tZQXF-API: \"SourceRead\"\n\tLine: 120, "
              "File: \"tcpcon.cpp\"\n");
    ::testing::internal::CaptureStderr();
    // With no handle to signal a fault on, the message goes to standard error and the result is
    // -1.
    EXPECT_EQ(ZQXF_NullPointerError(nullptr, "f.cpp", 1, "Op"), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("ZQXF-API: \"Op\""), std::string::npos);
}

TEST_F(Helpers, VersionPair) {
    HLP_SetVersionCompatibility(&call.h);
    EXPECT_EQ(call.switchValue, ZQXF_sv_True);
    call.acceptedVersionLimit = 124;  // a program that does not serve version 124
    HLP_SetVersionCompatibility(&call.h);
    EXPECT_EQ(call.switchValue, ZQXF_sv_False);
    // set_switch now refuses, and the helper has to turn that refusal into a fault.
    call.takesNoSwitch = true;
    HLP_SetVersionCompatibility(&call.h);
    EXPECT_EQ(call.fault, "Not a switch function");

    HLP_ReturnVersionText(&call.h, "ZQTCP 2.1");
    EXPECT_EQ(call.result, "ZQTCP 2.1");
    call.takesNoStream = true;
    HLP_ReturnVersionText(&call.h, "ZQTCP 2.1");
    EXPECT_EQ(call.fault, "Not Stream Returning Function");
}

}  // namespace
