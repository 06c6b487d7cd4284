// A function library built on the object wrapper, for the wrapper's
// end-to-end cases: each function exercises one behaviour of the wrapper
// through the real main program.
#include <cstdio>
#include <cstring>
#include <string>

#include "libraries/database/api/zqapi_extsrc.h"
#include "libraries/database/api/zqapi_zqx.h"

namespace {

template <class Body>
void Entry(ZQ_ExtFuncApiHandle_v_t call, Body&& body) {
    ZQ_EntryGuard(call, [&] {
        ZQ_ExtFuncAPI_t api(call);
        body(api);
    });
}

void Say(const ZQ_ExtFuncAPI_t& api, const ZQ_String_t& text) {
    api.WriteToCurrentOutput(text + "\n");
}

// A value of the library's own opaque type, and of a second one.
class Token : public ZQ_ZqxValue_t {
  public:
    static constexpr const char* ZqxTypeName = "apiToken";
    explicit Token(int n = 0) : number(n) {}
    const char* TypeName() const override { return ZqxTypeName; }
    ZQ_ZqxValue_t* Copy(const ZQ_BaseAPI_t&) const override { return new Token(*this); }
    int number;
};

class Other : public ZQ_ZqxValue_t {
  public:
    static constexpr const char* ZqxTypeName = "apiOther";
    const char* TypeName() const override { return ZqxTypeName; }
    ZQ_ZqxValue_t* Copy(const ZQ_BaseAPI_t&) const override { return new Other(*this); }
};

// An external source that reports its own life on the log: Connect once
// before the first Read, Terminate before it is deleted.
class Counting : public ZQ_ExternalSource_t {
  public:
    explicit Counting(int pieces) : left_(pieces) {}
    ~Counting() override { std::fputs("source deleted\n", stderr); }
    void Connect(ZQ_SubFuncAPI_t&) override { std::fputs("source connected\n", stderr); }
    int Read(ZQ_SubFuncAPI_t&, char* buffer, int size) override {
        if (left_ == 0 || size < 6) return 0;
        --left_;
        std::memcpy(buffer, "piece ", 6);
        return 6;
    }
    void Terminate(ZQ_SubFuncAPI_t&) override { std::fputs("source terminated\n", stderr); }

  private:
    int left_;
};

}  // namespace

// Sets a counter result in a function of another return type.
ZQ_EXPORT void apiWrongResult(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) { api.SetCounterReturnValue(1); });
}

// Says whether the optional counter argument 1 was given, then reads it.
ZQ_EXPORT void apiOptional(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        ZQ_CounterShelf_t n(api, 1);
        Say(api, n.ArgumentIsDefined() ? "given" : "not given");
        Say(api, ZQ_String_t(n.Value()));
    });
}

// Looks the key (argument 2) up on the stream shelf of argument 1.
ZQ_EXPORT void apiKeyLookup(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        ZQ_StreamShelf_t shelf(api, 1);
        ZQ_String_t key = ZQ_StreamShelf_t(api, 2).Value();
        Say(api, ZQ_String_t(shelf.ItemNumberOfKey(key)));
    });
}

// Sets the break widths (arguments 1 and 2, 0 for none) and format
// modifiers (the items of argument 3) of an option block.
ZQ_EXPORT void apiOptions(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        ZQ_StreamOpenOptionBlock_t options;
        int preferred = ZQ_CounterShelf_t(api, 1).Value();
        int maximum = ZQ_CounterShelf_t(api, 2).Value();
        ZQ_CounterShelf_t modifiers(api, 3);
        if (preferred != 0) options.SetPreferredBreakWidth(preferred);
        if (maximum != 0) options.SetMaximumBreakWidth(maximum);
        for (int i = 1; i <= modifiers.NumberOf(); ++i)
            options.SetFormatModifier(ZQ_OptionBlockFormatModifier_enum(modifiers.Value(i)));
        Say(api, ZQ_String_t("widths ") + ZQ_String_t(options.PreferredBreakWidth()) + " " +
                     ZQ_String_t(options.MaximumBreakWidth()) + ", modifiers " +
                     ZQ_String_t(options.FormatModifiers()));
    });
}

ZQ_EXPORT void apiUnexpected(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t&) { throw 42; });
}

ZQ_EXPORT void apiSignal(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) { api.SignalExternalFunctionFault(nullptr); });
}

// Describes the function and its first argument.
ZQ_EXPORT void apiDescribe(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        Say(api, ZQ_String_t("function ") + api.NameOfFunction() + ", " +
                     ZQ_String_t(api.NumberOfArguments()) + " arguments, returns [" +
                     api.NameOfReturnType() + "]");
        if (api.NumberOfArguments() > 0) {
            ZQ_ArgumentInfo_t a = api.ArgumentInfo(1);
            Say(api, a.Description() + "name " + a.ArgumentName() + ", class " +
                         ZQ_ArgumentClassText(a.ArgumentClass()) + ", type " +
                         ZQ_ArgumentObjectTypeText(a.ArgumentObjectType()) +
                         (a.ArgumentIsOptional() ? ", optional" : ""));
        }
        if (api.TypeOfReturnValue() == ZQ_rv_Switch) api.SetSwitchReturnValue(false);
        if (api.TypeOfReturnValue() == ZQ_rv_Stream) api.WriteToStreamReturnValue("result");
    });
}

ZQ_EXPORT void apiLog(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call,
          [](const ZQ_ExtFuncAPI_t& api) { api.LogMessage(ZQ_StreamShelf_t(api, 1).Value()); });
}

// Sets the counter shelf's item (argument 2) to argument 3.
ZQ_EXPORT void apiSetCounter(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        ZQ_CounterShelf_t shelf(api, 1);
        shelf.Set(ZQ_CounterShelf_t(api, 3).Value(), ZQ_CounterShelf_t(api, 2).Value());
    });
}

// Replaces the default item of the stream shelf with argument 2.
ZQ_EXPORT void apiSetStream(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        ZQ_StreamShelf_t shelf(api, 1);
        shelf.Set(ZQ_StreamShelf_t(api, 2).Value());
    });
}

// An opaque token numbered by argument 1.
ZQ_EXPORT void apiToken(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        api.SetZqxReturnValue(Token(ZQ_CounterShelf_t(api, 1).Value()));
    });
}

ZQ_EXPORT void apiOther(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) { api.SetZqxReturnValue(Other()); });
}

// The number of the token in argument 1.
ZQ_EXPORT void apiTokenNumber(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        api.SetCounterReturnValue(ZQ_ZqxShelf_t<Token>(api, 1).Value().number);
    });
}

// An external source of argument-1 pieces.
ZQ_EXPORT void apiSource(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        auto* source = new Counting(ZQ_CounterShelf_t(api, 1).Value());
        try {
            api.SetReturnValueToExternalSource(source);
        } catch (...) {
            delete source;
            throw;
        }
    });
}

ZQ_EXPORT ZQ_ZqxHeader_t* apiTokenCreator(ZQ_ZqxVariableApiHandle_v_t environment) {
    ZQ_ZqxHeader_t* header = nullptr;
    ZQ_EntryGuard(environment,
                  [&] { header = ZQ_ZqxVariableAPI_t(environment).NewZqxVariable(Token(0)); });
    return header;
}
