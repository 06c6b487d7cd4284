// TEST-SYSTEM self-tests (see self_tests.h).
#include "vm/self_tests.h"

#include <cstring>
#include <string>
#include <vector>

#include "system/errors.h"
#include "system/log.h"
#include "system/messages.h"
#include "system/support.h"
#include "vm/run_errors.h"
#include "vm/stacks.h"

namespace {

// Keeps a registry of named tests and runs those that a text asks for. opTestSystem copies the top
// string and hands it to runTestText, which parses one name and argument at a time and runs it
// through runNamed before reading further. Mistakes in the text go to reportf, which turns them
// into a run message. The registry is created on first use with the three built-in tests at its
// head, and runAllTests depends on that order.
struct SelfTest {
    VHsys_messageId name;
    VHsys_messageId description;
    VHvm_selfTestFunction test;
};

// Null before the first ensureRegistry and again after VHvm_TermSelfTests, so registering later
// starts a new registry.
std::vector<SelfTest>* registry = nullptr;

// The limit for a name and for an argument alike: 255 characters pass, and one more is reported.
constexpr size_t kMaximumText = 255;

const char* Text(VHsys_messageId id) { return VHsys_GetMessageText(id); }

void runAllTests(size_t length, const char* argument);
void listAllTests(size_t length, const char* argument);
void simulateExternalAbort(size_t, const char*);

void ensureRegistry() {
    if (registry != nullptr) return;
    registry = new std::vector<SelfTest>();
    registry->push_back({VHmsg_testRunAll, VHmsg_testRunAllHelp, runAllTests});
    registry->push_back({VHmsg_testListAll, VHmsg_testListAllHelp, listAllTests});
    registry->push_back(
        {VHmsg_testSimulateAbort, VHmsg_testSimulateAbortHelp, simulateExternalAbort});
}

void reportf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void reportf(const char* format, ...) {
    char detail[1024];
    va_list args;
    va_start(args, format);
    VHsys_FormatBoundedV(detail, sizeof detail, format, args);
    va_end(args);
    VHvm_ReportSelfTestError(detail);
}

void runAllTests(size_t length, const char* argument) {
    if (length != 0) {
        reportf(Text(VHmsg_runAllTakesNoArguments), std::string(argument, length).c_str());
        return;
    }
    // Copied: a test may register further tests.
    std::vector<SelfTest> tests(*registry);
    // Starts behind entry 0, this very test, which would call itself without end, and entry 1, the
    // listing.
    for (size_t i = 2; i < tests.size(); ++i) tests[i].test(0, "");
}

void listAllTests(size_t length, const char* argument) {
    if (length != 0) {
        reportf(Text(VHmsg_listAllTakesNoArguments), std::string(argument, length).c_str());
        return;
    }
    for (const SelfTest& t : *registry) {
        std::string line = std::string(Text(t.name)) + " : " + Text(t.description) + "\n";
        VHsys_LogWrite(line.data(), line.size(), 0, "Quintrel", 8, VHsys_logPlain);
    }
}

void simulateExternalAbort(size_t, const char*) {
    const char* file = "";
    int32_t line = 0;
    VHvm_SourcePositionOfCode(VHvm_ip, &file, &line);
    // Static, so that the text outlives this call while the fatal error is handled.
    static char operation[600];
    VHsys_FormatBounded(operation, sizeof operation, "Close file at line %lu in %s",
                        static_cast<unsigned long>(line), file);
    VHsys_FatalSystemError(operation);
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameCharacter(char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '-'; }

// Runs the first registered test whose name begins with the given name.
void runNamed(const std::string& name, const std::string& argument) {
    // The name is raised to upper case before comparing, so lower-case input finds an upper-case
    // registered name.
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    std::vector<SelfTest> tests(*registry);
    for (const SelfTest& t : tests) {
        const char* registered = Text(t.name);
        // Compares just the length of the given name, so a beginning is enough. Where several
        // names begin alike, the one registered first is run.
        if (std::strncmp(registered, upper.c_str(), upper.size()) == 0) {
            t.test(argument.size(), argument.c_str());
            return;
        }
    }
    reportf(Text(VHmsg_testNotRegistered), name.c_str());
}

void runTestText(const std::string& text) {
    if (text.empty()) {
        listAllTests(0, "");
        return;
    }
    // Tests run as they are parsed, so those before a mistake have already run when it is
    // reported. In "a=x\;y;b" test a gets the argument "x;y" and b gets an empty one.
    size_t i = 0;
    for (;;) {
        // Also reached after a closing ';', which is therefore accepted.
        if (i >= text.size()) return;
        if (!isLetter(text[i])) {
            reportf(Text(VHmsg_testNameNotLetter), text[i]);
            return;
        }
        std::string name;
        while (i < text.size() && isNameCharacter(text[i])) {
            if (name.size() == kMaximumText) {
                reportf(Text(VHmsg_testNameTooLong), name.c_str(), static_cast<int>(kMaximumText));
                return;
            }
            name += text[i++];
        }
        std::string argument;
        if (i < text.size() && text[i] == '=') {
            ++i;
            while (i < text.size() && text[i] != ';') {
                char c = text[i++];
                // The escape character is dropped and the next one taken as it is, which lets an
                // argument hold ';' or a backslash.
                if (c == '\\') {
                    if (i >= text.size()) {
                        reportf("Sub-action argument for test '%s' ends with escape char '%c'.",
                                name.c_str(), '\\');
                        return;
                    }
                    c = text[i++];
                }
                if (argument.size() == kMaximumText) {
                    reportf(Text(VHmsg_testArgumentTooLong), name.c_str(), argument.c_str(),
                            static_cast<int>(kMaximumText));
                    return;
                }
                argument += c;
            }
        }
        runNamed(name, argument);
        if (i >= text.size()) return;
        // Met only after a name without '=', since an argument runs on to ';' or the end of the
        // text.
        if (text[i] != ';') {
            reportf("Expecting '%c', '%c', or the end of string, but encountered '%c'.", ';', '=',
                    text[i]);
            return;
        }
        ++i;
    }
}

// TestSystem: TEST-SYSTEM with the text on top of the string stack.
void opTestSystem() {
    ensureRegistry();
    VHvm_stringEntry& top = VHvm_TopString();
    // Copied whole, because a test may use the string stack while the text is still being parsed.
    std::string text(VHvm_StringLength(top), '\0');
    VHvm_CopyStringEntry(top, text.data(), text.size());
    runTestText(text);
    VHvm_PopStrings(1);
}

}  // namespace

void VHvm_RegisterSelfTest(VHsys_messageId name, VHsys_messageId description,
                           VHvm_selfTestFunction test) {
    ensureRegistry();
    registry->push_back({name, description, test});
}

void VHvm_InitSelfTests() { ensureRegistry(); }

void VHvm_TermSelfTests() {
    delete registry;
    registry = nullptr;
}

void VHvm_PrintMessageAndHalt(const char* text) {
    std::string line = std::string(text) + "\n";
    VHsys_LogWrite(line.data(), line.size(), 0, "Quintrel", 8, VHsys_logPlain);
    // The halt is recorded before the unwind, which does not come back here.
    VHvm_RecordHalt(0, 2);
    VHsys_Unwind();
}

void VHvm_ReportSelfTestError(const char* detail) {
    // A zero from the report ends the run by an unwind; otherwise the caller goes on after its
    // report.
    if (VHvm_ReportRunMessage(1, VHerr_invalidTestSystemArgument, detail, "") == 0) VHsys_Unwind();
}

void VHvm_RegisterSelfTestHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_TestSystem, opTestSystem>(table);
}
