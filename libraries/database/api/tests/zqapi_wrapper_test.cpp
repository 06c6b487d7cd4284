/*
 * Runs the object wrapper against an interface table of scripted and recording slots, and checks
 * which slots it calls, in what order, and how it reports their failures. The fixture supplies a
 * fresh refusing table; a test replaces the slots it needs and passes the table to the wrapper
 * through a handle. Slots append to the shared calls list, while throws land in the texts and
 * counter of the fake namespace. Wrapper errors travel as ZQ_Exception_t, which a test either
 * catches itself or leaves to ZQ_EntryGuard, which passes them to the throw slot. The slot lambdas
 * capture nothing, so what they share sits at namespace scope or in statics.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "libraries/database/api/tests/fake_interface.h"
#include "libraries/database/api/zqapi_extsrc.h"
#include "libraries/database/api/zqapi_zqx.h"

namespace {

using fake::calls;

std::string S(const ZQ_String_t& s) { return std::string(s.Text(), size_t(s.Length())); }

class Wrapper : public ::testing::Test {
  protected:
    // Starts from a table whose slots refuse, so a wrapper call to a slot that the test did not
    // fill does not pass for a success. The recorded calls and the throw count are cleared, but
    // the thrown texts stay from an earlier test; check the count before relying on them.
    void SetUp() override {
        table = fake::RefusingTable();
        fake::RecordThrows(table);
        calls.clear();
    }
    // Handles keep the address of this table, so a slot replaced after a handle was made still
    // takes effect.
    VHxf_interfaceTable table;
};

// The name is wrapped in std::string so that + joins it with either a literal or another string.
// The variadic part lets the added text contain commas outside parentheses.
#define RECORD(name, ...) calls.push_back(std::string(name) + __VA_ARGS__)

TEST_F(Wrapper, FailedServiceCallThrowsAProgramError) {
    table.SetCounterReturnValue = [](VHxf_apiHandle* h, int32_t) -> int32_t {
        // A slot reports failure in two ways, the 0 it returns and the indicator it leaves in the
        // handle. The indicator, 10, ends up in the identity, and its text ends the message behind
        // the name of the failing call.
        h->failureIndicator = 10;
        return 0;
    };
    fake::Handle call(&table);
    // Handle overloads the address operator, so &call is the inner VHxf_apiHandle pointer that the
    // wrapper expects.
    ZQ_EntryGuard(&call, [&] { ZQ_ExtFuncAPI_t(&call).SetCounterReturnValue(1); });
    EXPECT_EQ(fake::throws, 1);
    EXPECT_EQ(fake::thrownIdentity, "ExtFun(C++) ProgramError: 10");
    EXPECT_EQ(fake::thrownMessage,
              "ZQ_ExtFuncAPI_tSetCounterReturnValue: Not Counter Returning Function");
}

// The interface codes a switch as 1 for true and 2 for false, so passing a bool straight through
// as 0 would be wrong.
TEST_F(Wrapper, SwitchFalseIsTwo) {
    table.SetSwitchReturnValue = [](VHxf_apiHandle* h, int32_t v) -> int32_t {
        RECORD("14:", std::to_string(v));
        h->failureIndicator = 0;
        return 1;
    };
    fake::Handle call(&table);
    ZQ_ExtFuncAPI_t api(&call);
    api.SetSwitchReturnValue(false);
    api.SetSwitchReturnValue(true);
    EXPECT_EQ(calls, (std::vector<std::string>{"14:2", "14:1"}));
}

TEST_F(Wrapper, NoReturnValueHasAnEmptyTypeNameWithoutASlotCall) {
    // Return type 1 stands for no return value here. The name slot below would record its call and
    // fail with indicator 2, so the empty list proves that the wrapper decided from the type
    // alone.
    table.TypeOfReturnValue = [](VHxf_apiHandle*) -> int32_t { return 1; };
    table.ReturnValueTypeName = [](VHxf_apiHandle* h) -> ZQXF_Source_type* {
        RECORD("114", "");
        h->failureIndicator = 2;
        return nullptr;
    };
    fake::Handle call(&table);
    EXPECT_EQ(ZQ_ExtFuncAPI_t(&call).NameOfReturnType().Length(), 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Wrapper, UnexpectedExceptionsAndFaults) {
    table.SignalExternalFunctionFault = [](VHxf_apiHandle*, const char* text) -> int32_t {
        RECORD("93:", text);
        return 1;
    };
    fake::Handle call(&table);
    // An int is no ZQ_Exception_t, so the guard cannot get texts from it and reports a fixed
    // identity with an empty message. Nothing may escape the guard as a C++ exception.
    ZQ_EntryGuard(&call, [] { throw 5; });
    EXPECT_EQ(fake::thrownIdentity, "Unexpected Exception Class in C++ API");
    EXPECT_EQ(fake::thrownMessage, "");
    // A null explanation is replaced by a fixed text. The fault slot gets that text first, and
    // then an exception with code 10 carries it to the throw slot as well.
    ZQ_EntryGuard(&call, [&] { ZQ_BaseAPI_t(&call).SignalExternalFunctionFault(nullptr); });
    const std::string text =
        "External function signalled a fault, gave null pointer to explanation";
    EXPECT_EQ(calls, std::vector<std::string>{"93:" + text});
    EXPECT_EQ(fake::thrownIdentity, "ExtFun(C++) ExternalException: 10");
    EXPECT_EQ(fake::thrownMessage, text + ": Signal External Function Exception");
    ZQ_String_t a("a"), b("b");
    ZQ_EntryGuard(&call, [&] {
        ZQ_FailNextAllocations(1);
        throw ZQ_Exception_t(a, b);
    });
    // Disarms any failure still pending, so that it cannot hit a later test.
    ZQ_FailNextAllocations(0);
    EXPECT_EQ(fake::thrownIdentity, "No Identity");
    EXPECT_EQ(fake::thrownMessage, "No Message");
}

TEST_F(Wrapper, LogMessagePutsTheClassRightBehindTheText) {
    table.LogMessage = [](VHxf_apiHandle* h, const char* m, int32_t ml, int32_t severity,
                          const char* c, int32_t cl) -> int32_t {
        // The last field is the distance from the message to the class text. It has meaning only
        // because both lie in one buffer: for "hello" it is 5, the message length, so no zero byte
        // or gap stands between them.
        RECORD(std::string(m, size_t(ml)), "|" + std::to_string(severity) + "|" +
                                               std::string(c, size_t(cl)) + "|" +
                                               std::to_string(c - m));
        h->failureIndicator = 0;
        return 1;
    };
    fake::Handle call(&table);
    ZQ_BaseAPI_t api(&call);
    // Without further arguments the severity is 0 and the class is empty.
    api.LogMessage("hello");
    api.LogMessage("abc", 3, "cls");
    EXPECT_EQ(calls, (std::vector<std::string>{"hello|0||5", "abc|3|cls|3"}));
}

// A call with one counter argument whose shelf fails key lookups.
VHxf_apiHandle counterShelf;
// A key of 1000 characters is looked up and not found; the failure text may quote only its first
// 300. The shelf handle sits outside the test because the slot that returns it cannot capture.
TEST_F(Wrapper, KeysInFailureTextsAreCutTo300Characters) {
    table.ArgumentInfo = [](VHxf_apiHandle* h, int32_t) -> ZQXF_ArgumentInfo_type* {
        h->failureIndicator = 0;
        return h;
    };
    table.CounterArgument = [](VHxf_apiHandle* h, int32_t) -> ZQXF_CounterShelf_type* {
        h->failureIndicator = 0;
        return &counterShelf;
    };
    table.TemporaryString = [](VHxf_apiHandle*, int32_t, const char*) -> ZQXF_CountedString* {
        // Static because the slot returns its address, which has to stay valid after the slot is
        // left. The content does not matter, as the lookup slot ignores its key.
        static ZQXF_CountedString s{0};
        return &s;
    };
    table.ItemNumberOfKey = [](VHxf_apiHandle* h, const ZQXF_CountedString*) -> int32_t {
        h->failureIndicator = 8;
        return 0;
    };
    // Filled in again here because the table belongs to this test's fixture. The 3 in this line is
    // the handle's kind; the argument number in the description comes from the shelf constructor
    // below.
    counterShelf = {&table, 3, 0};
    fake::Handle call(&table);
    ZQ_ExtFuncAPI_t api(&call);
    ZQ_CounterShelf_t shelf(api, 3);
    EXPECT_EQ(S(shelf.Description()), "counter shelf (arg 3) ");
    std::string key(1000, 'k');
    try {
        shelf.ItemNumberOfKey(ZQ_String_t(key.c_str()));
        FAIL();
    } catch (const ZQ_Exception_t& e) {
        EXPECT_EQ(S(e.Identity()), "ExtFun(C++) ProgramError: 8");
        EXPECT_EQ(S(e.Message()), "counter shelf (arg 3) ItemNumberOfKey, key=" +
                                      std::string(300, 'k') + ": No Shelf Item With Specified Key");
    }
}

// Each setter checks its value against what the block already holds, and a refused value must
// leave the block as it was.
TEST_F(Wrapper, OptionSettersCheckWidthsAndCase) {
    ZQ_StreamOpenOptionBlock_t options;
    // The order matters: with 20 already preferred, a maximum of 10 is refused with failure 59.
    options.SetPreferredBreakWidth(20);
    try {
        options.SetMaximumBreakWidth(10);
        FAIL();
    } catch (const ZQ_Exception_t& e) {
        EXPECT_EQ(S(e.Identity()), "ExtFun(C++) ProgramError: 59");
        EXPECT_EQ(S(e.Message()),
                  "ZQ_StreamOpenOptionBlock_t: Maximum Break Width Less Than Preferred Width");
    }
    // Widths must be positive; zero is refused like a negative number and does not mean "no
    // width".
    for (int bad : {0, -1}) {
        try {
            options.SetPreferredBreakWidth(bad);
            FAIL();
        } catch (const ZQ_Exception_t& e) {
            EXPECT_EQ(S(e.Identity()), "ExtFun(C++) ProgramError: 63");
        }
    }
    // Modifiers exclude each other: once 2 is set, 8 is refused with 65 and is neither added nor
    // put in its place. Setting None is the way to clear the choice, and it is accepted while
    // another modifier is set.
    options.SetFormatModifier(ZQ_fm_M2);
    try {
        options.SetFormatModifier(ZQ_fm_M8);
        FAIL();
    } catch (const ZQ_Exception_t& e) {
        EXPECT_EQ(S(e.Identity()), "ExtFun(C++) ProgramError: 65");
    }
    EXPECT_EQ(options.FormatModifiers(), 2);
    options.SetFormatModifier(ZQ_fm_None);
    EXPECT_EQ(options.FormatModifiers(), 0);
}

// The same block handle receives the options twice, first untouched and then all set. The full
// call list is compared, so an added, dropped or moved slot call fails the test.
TEST_F(Wrapper, OptionSlotsComeInTheirFixedOrder) {
// The slot number is turned into text by the preprocessor, so the recorded calls read as numbers,
// with the value behind a colon for slots that take one.
#define OPTION_SLOT(name, number)                 \
    table.name = [](VHxf_apiHandle*) -> int32_t { \
        RECORD(#number, "");                      \
        return 1;                                 \
    };
    OPTION_SLOT(DefaultBinaryOrdering, 80)
    OPTION_SLOT(ClearBreakWidth, 83)
    OPTION_SLOT(SetDefaultBinTextMode, 86)
    OPTION_SLOT(ClearAppending, 88)
    OPTION_SLOT(ClearDomainFree, 90)
    OPTION_SLOT(SetTextMode, 84)
    OPTION_SLOT(SetAppending, 87)
    OPTION_SLOT(SetDomainFree, 89)
#undef OPTION_SLOT
#define OPTION_VALUE_SLOT(name, number)                      \
    table.name = [](VHxf_apiHandle*, int32_t v) -> int32_t { \
        RECORD(#number ":", std::to_string(v));              \
        return 1;                                            \
    };
    OPTION_VALUE_SLOT(SetFormatModifiers, 91)
    OPTION_VALUE_SLOT(SetMaximumBreakWidth, 82)
    OPTION_VALUE_SLOT(SetPreferredBreakWidth, 81)
    OPTION_VALUE_SLOT(SetBinaryOrdering, 79)
#undef OPTION_VALUE_SLOT
    fake::Handle block(&table, 6);
    ZQ_StreamOpenOptionBlock_t options;
    ZQ_ApplyOpenOptions(options, &block);
    // An untouched block still calls the clearing and default slots, so nothing is left over from
    // earlier settings of the handle. Slot 91 is called twice with 0, once to clear the modifiers
    // and once with the block's own value.
    EXPECT_EQ(calls, (std::vector<std::string>{"80", "83", "86", "88", "90", "91:0", "91:0"}));
    calls.clear();
    // The maximum goes first here, but either order passes, since 10 does not exceed 20.
    options.SetMaximumBreakWidth(20);
    options.SetPreferredBreakWidth(10);
    options.SetBinaryOrdering(ZQ_bo_LittleEndian);
    options.SetBinTextMode(ZQ_bt_Text);
    options.SetAppending(true);
    options.SetDomainFree(true);
    options.SetFormatModifier(ZQ_fm_M4);
    ZQ_ApplyOpenOptions(options, &block);
    // Set options replace their default calls, except that 83 still clears the widths before 82
    // and 81 set them, and 91:0 still clears the modifiers before 91:4.
    EXPECT_EQ(calls, (std::vector<std::string>{"79:3", "83", "82:20", "81:10", "84", "87", "89",
                                               "91:0", "91:4"}));
}

// An opaque shelf whose item holds a value of another of the library's
// types, and one that holds nothing of the library.
struct OneValue : ZQ_ZqxValue_t {
    // The name exists twice: the constant can be read from the type alone, as a typed shelf needs
    // for its expected type, and the virtual function gives it for a value known only by its base
    // class.
    static constexpr const char* ZqxTypeName = "one";
    const char* TypeName() const override { return ZqxTypeName; }
    ZQ_ZqxValue_t* Copy(const ZQ_BaseAPI_t&) const override { return new OneValue; }
};
struct OtherValue : ZQ_ZqxValue_t {
    static constexpr const char* ZqxTypeName = "other";
    const char* TypeName() const override { return ZqxTypeName; }
    ZQ_ZqxValue_t* Copy(const ZQ_BaseAPI_t&) const override { return new OtherValue; }
};
// What the reference slot hands out. The test points it at one object after another and must set
// it before a shelf reads an item.
ZQ_ZqxObject_t* heldObject = nullptr;
VHxf_apiHandle opaqueShelf;

TEST_F(Wrapper, OpaqueItemsAreTypeChecked) {
    table.ArgumentInfo = [](VHxf_apiHandle* h, int32_t) -> ZQXF_ArgumentInfo_type* {
        h->failureIndicator = 0;
        return h;
    };
    table.OpaqueArgument = [](VHxf_apiHandle* h, int32_t) -> ZQXF_OpaqueShelf_type* {
        h->failureIndicator = 0;
        return &opaqueShelf;
    };
    // Gives the same object for any item number; the number only shows up in the failure texts.
    table.GetOpaqueItemReference = [](VHxf_apiHandle* h, int32_t) -> ZQ_ZqxHeader_t* {
        h->failureIndicator = 0;
        return &heldObject->header;
    };
    // Stores the version and the three functions as given. Without them the wrapper could not
    // recognise the header as its own later.
    table.InitOpaqueHeader = [](VHxf_apiHandle*, ZQ_ZqxHeader_t* header, int32_t version,
                                ZQXF_CopyFunction_type* copy, ZQXF_ReleaseFunction_type* release,
                                ZQXF_DisplayFunction_type* display) -> int32_t {
        *header = {version, copy, release, display};
        return 1;
    };
    opaqueShelf = {&table, 9, 0};
    fake::Handle call(&table);
    ZQ_ExtFuncAPI_t api(&call);
    // The temporary value is destroyed at the end of this statement, so the new object has to hold
    // a copy of it.
    heldObject = ZQ_NewZqxHeader(&call, std::make_unique<OtherValue>().get());
    ZQ_ZqxShelf_t<OneValue> shelf(api, 2);
    try {
        // The held object is the library's own but its value is named "other", so a shelf of "one"
        // must refuse it and name the item and the expected type.
        shelf.Value(4);
        FAIL();
    } catch (const ZQ_Exception_t& e) {
        EXPECT_EQ(S(e.Identity()), "ExtFun(C++) ExternalException: 3");
        EXPECT_EQ(S(e.Message()),
                  "ZQX shelf (arg 2) ZQX item 4 is not library type 'one': Zqx Type Mismatch");
    }
    // The untyped base has no type name to expect, so its failure text shows '<no subtype>' even
    // for an object of the library.
    ZQ_ZqxShelfBase_t untyped(api, 2);
    try {
        untyped.BaseValue(1);
        FAIL();
    } catch (const ZQ_Exception_t& e) {
        EXPECT_EQ(S(e.Message()),
                  "ZQX shelf (arg 2) ZQX item 1 is not library type "
                  "'<no subtype>': Zqx Type Mismatch");
    }
    ZQ_DeleteZqxHeader(heldObject);
    // A header that some other library made is refused without a look at
    // what follows it.
    ZQ_ZqxObject_t foreign{{124, nullptr, nullptr, nullptr}, nullptr};
    // Version 124 comes with null functions and a null field behind the header. Following any of
    // these pointers would crash, so the header alone must decide.
    heldObject = &foreign;
    EXPECT_THROW(shelf.Value(1), ZQ_Exception_t);
    // Drops the pointer to the local object before that goes out of scope.
    heldObject = nullptr;
    // Deleting a null header has to be accepted.
    ZQ_DeleteZqxHeader(nullptr);
}

// A value that counts its releases and its destruction.
struct CountedValue : ZQ_ZqxValue_t {
    static constexpr const char* ZqxTypeName = "counted";
    // The counters belong to the test, and copies get the same pointers. So all instances count
    // together, and the numbers can still be read after the instances are gone.
    int* releases;
    int* destroyed;
    CountedValue(int* r, int* d) : releases(r), destroyed(d) {}
    ~CountedValue() override { ++*destroyed; }
    const char* TypeName() const override { return ZqxTypeName; }
    ZQ_ZqxValue_t* Copy(const ZQ_BaseAPI_t&) const override {
        return new CountedValue(releases, destroyed);
    }
    void Release(const ZQ_BaseAPI_t&) override { ++*releases; }
};

// Uses are counted on the shared object: copying returns the same header and adds one, releasing
// takes one off, and only the last release calls Release and destroys the value.
TEST_F(Wrapper, CopiesOfAnOpaqueValueShareItsObjectUntilTheLastRelease) {
    table.InitOpaqueHeader = [](VHxf_apiHandle*, ZQ_ZqxHeader_t* header, int32_t version,
                                ZQXF_CopyFunction_type* copy, ZQXF_ReleaseFunction_type* release,
                                ZQXF_DisplayFunction_type* display) -> int32_t {
        *header = {version, copy, release, display};
        return 1;
    };
    fake::Handle environment(&table, 10);
    int releases = 0, destroyed = 0;
    {
        CountedValue made(&releases, &destroyed);
        // The object keeps its own copy of made, so two CountedValue instances exist from here on.
        ZQ_ZqxObject_t* object = ZQ_NewZqxHeader(&environment, &made);
        ZQ_ZqxHeader_t* header = &object->header;
        EXPECT_EQ(header->copy(&environment, header), header);
        EXPECT_EQ(header->copy(&environment, header), header);
        // One use from the creation and two from the copies.
        EXPECT_EQ(object->uses, 3);
        header->release(&environment, header);
        header->release(&environment, header);
        EXPECT_EQ(releases, 0);
        EXPECT_EQ(destroyed, 0);
        // The third release ends the last use. From here the test reads only its own counters and
        // no longer touches the object or the header.
        header->release(&environment, header);
        EXPECT_EQ(releases, 1);
        EXPECT_EQ(destroyed, 1);
    }
    // One destruction was the object's copy, the other is made leaving its scope. Release ran for
    // the copy only.
    EXPECT_EQ(destroyed, 2);
    // A null header copies to null without a throw, as the count below confirms.
    EXPECT_EQ(ZQ_ZqxCopy(&environment, nullptr), nullptr);
    EXPECT_EQ(fake::throws, 0);
}

struct CountingSource : ZQ_ExternalSource_t {
    int* connects;
    int* terminates;
    // Makes the next Connect throw once; the flag is cleared before the throw, so a second attempt
    // succeeds.
    bool failConnect = false;
    // The source gives this many single bytes and then answers 0 for its end.
    int left = 2;
    CountingSource(int* c, int* t) : connects(c), terminates(t) {}
    void Connect(ZQ_SubFuncAPI_t&) override {
        ++*connects;
        if (failConnect) {
            failConnect = false;
            throw 1;
        }
    }
    int Read(ZQ_SubFuncAPI_t&, char* buffer, int size) override {
        if (left == 0 || size < 1) return 0;
        --left;
        buffer[0] = 'x';
        return 1;
    }
    void Terminate(ZQ_SubFuncAPI_t&) override { ++*terminates; }
};

// A Connect that throws does not count as connected, so the next read tries again; after a
// success, further reads do not connect.
TEST_F(Wrapper, ExternalSourcesConnectOnceBeforeTheFirstRead) {
    fake::Handle environment(&table, 10);
    int connects = 0, terminates = 0;
    auto* source = new CountingSource(&connects, &terminates);
    source->failConnect = true;
    char buffer[8];
    // Starts at -1 so that the 0 after the failed read is known to have been written.
    int32_t count = -1;
    ZQ_ExternalSourceRead(&environment, source, 8, buffer, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(fake::throws, 1);
    // Connects for the second time, now with success, and delivers the first byte. The third read
    // takes the second byte, and the fourth finds the source empty and gives 0.
    ZQ_ExternalSourceRead(&environment, source, 8, buffer, &count);
    EXPECT_EQ(count, 1);
    ZQ_ExternalSourceRead(&environment, source, 8, buffer, &count);
    ZQ_ExternalSourceRead(&environment, source, 8, buffer, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(connects, 2);
    ZQ_ExternalSourceTerminate(&environment, source);
    EXPECT_EQ(terminates, 1);
    // A source that was never read is terminated without having been connected, so Terminate must
    // not rely on what Connect sets up.
    auto* unread = new CountingSource(&connects, &terminates);
    ZQ_ExternalSourceTerminate(&environment, unread);
    EXPECT_EQ(connects, 2);
    EXPECT_EQ(terminates, 2);
}

// The choice is made in the constructor, because the modes are read while the source is handed
// back, before any Connect or Read.
struct ModelessSource : CountingSource {
    ModelessSource(int* c, int* t) : CountingSource(c, t) { LeaveModesUnread(); }
};

// The slots called to hand a source back, each recorded by name.
void RecordSourceSlots(VHxf_interfaceTable& table) {
    // Statics can be used by the lambdas without a capture and outlive the call. They are built
    // only once, so the next two lines point them at the table of the current test.
    static fake::Handle source(&table, 20), query(&table, 21);
    source.head.table = &table;
    query.head.table = &table;
    table.CreateExternalSource = [](VHxf_apiHandle* h) -> ZQXF_ExternalSource_type* {
        calls.push_back("CreateExternalSource");
        h->failureIndicator = 0;
        return reinterpret_cast<ZQXF_ExternalSource_type*>(&source);
    };
    table.SourceQueryHandle = [](VHxf_apiHandle* h) -> ZQXF_SourceQuery_type* {
        calls.push_back("SourceQueryHandle");
        h->failureIndicator = 0;
        return reinterpret_cast<ZQXF_SourceQuery_type*>(&query);
    };
    // Both mode slots answer 1, so a source that reads its modes ends up with true for each, which
    // sets it apart from one that never asked.
    table.IsBinaryMode = [](VHxf_apiHandle* h) -> int32_t {
        calls.push_back("IsBinaryMode");
        h->failureIndicator = 0;
        return 1;
    };
    table.IsUnbuffered = [](VHxf_apiHandle* h) -> int32_t {
        calls.push_back("IsUnbuffered");
        h->failureIndicator = 0;
        return 1;
    };
    table.SetExternalSourceReturnValue = [](VHxf_apiHandle* h,
                                            ZQXF_ExternalSource_type*) -> int32_t {
        calls.push_back("SetExternalSourceReturnValue");
        h->failureIndicator = 0;
        return 1;
    };
    table.SetSourceUserInfo = [](VHxf_apiHandle* h, void*) -> int32_t {
        calls.push_back("SetSourceUserInfo");
        h->failureIndicator = 0;
        return 1;
    };
    table.SetSourceReadFunction = [](VHxf_apiHandle* h, ZQXF_SourceReadFunction_type*) -> int32_t {
        calls.push_back("SetSourceReadFunction");
        h->failureIndicator = 0;
        return 1;
    };
    table.SetSourceTerminateFunction = [](VHxf_apiHandle* h,
                                          ZQXF_SourceTerminateFunction_type*) -> int32_t {
        calls.push_back("SetSourceTerminateFunction");
        h->failureIndicator = 0;
        return 1;
    };
    table.ReleaseExternalSource = [](VHxf_apiHandle*) -> int32_t {
        calls.push_back("ReleaseExternalSource");
        return 1;
    };
}

// The slots only record what they are given, so neither source is read or terminated here and both
// can live on the stack.
TEST_F(Wrapper, ASourceHandedBackReadsItsModesUnlessItLeavesThemUnread) {
    RecordSourceSlots(table);
    fake::Handle call(&table);
    int connects = 0, terminates = 0;
    CountingSource plain(&connects, &terminates);
    ZQ_EntryGuard(&call, [&] { ZQ_ExtFuncAPI_t(&call).SetReturnValueToExternalSource(&plain); });
    EXPECT_EQ(fake::throws, 0);
    EXPECT_TRUE(plain.IsBinaryMode());
    EXPECT_TRUE(plain.IsUnbuffered());
    const std::vector<std::string> withModes = {"CreateExternalSource",
                                                "SourceQueryHandle",
                                                "IsBinaryMode",
                                                "IsUnbuffered",
                                                "SetExternalSourceReturnValue",
                                                "SetSourceUserInfo",
                                                "SetSourceReadFunction",
                                                "SetSourceTerminateFunction",
                                                "ReleaseExternalSource"};
    // The modes are asked before the source becomes the return value, and the created handle is
    // released at the very end.
    EXPECT_EQ(calls, withModes);
    calls.clear();
    ModelessSource modeless(&connects, &terminates);
    ZQ_EntryGuard(&call, [&] { ZQ_ExtFuncAPI_t(&call).SetReturnValueToExternalSource(&modeless); });
    EXPECT_EQ(fake::throws, 0);
    EXPECT_FALSE(modeless.IsBinaryMode());
    EXPECT_FALSE(modeless.IsUnbuffered());
    const std::vector<std::string> withoutModes = {
        "CreateExternalSource",  "SetExternalSourceReturnValue", "SetSourceUserInfo",
        "SetSourceReadFunction", "SetSourceTerminateFunction",   "ReleaseExternalSource"};
    // Leaving the modes unread drops three calls from the nine, the query handle and both mode
    // slots, and the flags stay false.
    EXPECT_EQ(calls, withoutModes);
}

}  // namespace
