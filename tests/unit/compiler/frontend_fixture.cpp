/*
 * Runs each front-end test on a freshly initialised compiler and captures what it reports. SetUp
 * installs Collect as the message hook, and Collect passes each diagnostic through
 * FrontEndTest_Record into the static vector that the tests inspect. A test then usually chains
 * WriteFile into OpenMain and reads with Tokens or one token at a time. The vector and the
 * compiler's tables outlive a test object, so SetUp clears the one and TearDown shuts down the
 * other.
 */
#include "frontend_fixture.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "compiler/codegen/constant_pool.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/operators.h"
#include "compiler/expressions/nodes.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/source_input.h"
#include "compiler/frontend/token_reader.h"
#include "system/arena.h"
#include "system/diagnostics.h"
#include "system/errors.h"
#include "tests/unit/support_environment.h"

std::vector<Diagnostic> FrontEndTest::diagnostics;

namespace {

int32_t Collect(uint32_t severity, int32_t code, const char* text, const char* d1, const char*,
                const char*, int32_t line) {
    FrontEndTest_Record(severity, code, text, d1, line);
    return 1;
}

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new qt_test::SupportEnvironment);

}  // namespace

void FrontEndTest_Record(uint32_t severity, int32_t code, const char* text, const char* d1,
                         int32_t line) {
    // Null text or detail becomes an empty string, because building a std::string from a null
    // pointer is undefined.
    FrontEndTest::diagnostics.push_back({severity, code, text ? text : "", d1 ? d1 : "", line});
}

void FrontEndTest::SetUp() {
    diagnostics.clear();
    VHsys_SetMessageHook(Collect);
    // The arena is installed ahead of the Init calls and destroyed after the Term calls.
    VHmpa_SetCompilerArena(VHmpa_CreateArena());
    VHcgn_InitConstantPools(0);
    VHcfe_ResetErrorState();
    VHcfe_InitListCells();
    VHcfe_InitNameLevels();
    VHcfe_InitKeywordTable();
    VHcfe_InitNameScopes();
    VHcex_InitOperatorTable();
    VHcex_InitExpressionParser();
    VHcex_InitNodePool();
    VHcex_InitSavedText();
    VHcfe_InitScopeStacks(0);
    VHcfe_InitSourceInput();
    VHcfe_InitTokenReader(0);
    // mkdtemp replaces the six X characters in place, so this has to be a writable array.
    char templ[] = "/tmp/qt-frontend-XXXXXX";
    dir = mkdtemp(templ);
}

void FrontEndTest::TearDown() {
    VHcfe_TermSourceInput();
    VHcfe_TermTokenReader();
    VHcfe_TermScopeStacks();
    VHcex_TermSavedText();
    VHcex_TermNodePool();
    VHcex_TermExpressionParser();
    VHcex_TermOperatorTable();
    VHcfe_TermKeywordTable();
    VHcgn_TermConstantPools();
    // The pointer is fetched before the global is reset, or nothing would be left to destroy.
    VHmpa_arena* arena = VHmpa_CompilerArena();
    VHmpa_SetCompilerArena(nullptr);
    VHmpa_DestroyArena(arena);
    VHsys_SetMessageHook(VHsys_WriteDiagnostic);
    std::string command = "rm -rf '" + dir + "'";
    (void)std::system(command.c_str());
}

std::string FrontEndTest::WriteFile(const std::string& name, const std::string& content) {
    std::string path = dir + "/" + name;
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

void FrontEndTest::OpenMain(const std::string& path) {
    VHcfe_MarkNextSourceMain();
    // Callers pass temporaries; the static copy keeps the characters handed to VHcfe_OpenSource
    // alive after this method returns, until the next call.
    static std::string kept;
    kept = path;
    ASSERT_EQ(VHcfe_OpenSource(kept.c_str(), VHcfe_kindMainSource), 1);
}

std::vector<std::string> FrontEndTest::Tokens() {
    std::vector<std::string> out;
    for (;;) {
        VHcfe_NextToken();
        // End of file is a bit in the kind, hence the mask test; that token is not added to the
        // result.
        if (VHcfe_token.kind & VHcfe_tokEndOfFile) break;
        out.push_back(std::to_string(VHcfe_token.kind) + ":" +
                      std::string(VHcfe_token.text, VHcfe_token.length));
    }
    return out;
}
