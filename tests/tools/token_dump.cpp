// token-dump: writes the token stream of a program source as the compiler's
// token reader delivers it, one token a line: its line, the line errors are
// reported at, its kind word and its text between brackets. Lexical errors
// go to standard error as the compiler reports them.
//
//     token-dump [-expand] FILE
#include <cstdio>
#include <cstring>

#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/source_input.h"
#include "compiler/frontend/token_reader.h"
#include "compiler/codegen/constant_pool.h"
#include "requests.h"
#include "system/arena.h"
#include "system/errors.h"
#include "system/log.h"
#include "system/services.h"
#include "system/support.h"
#include "vhsys.h"

int main(int argc, char** argv) {
    bool expand = false;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-expand") == 0)
            expand = true;
        else
            file = argv[i];
    }
    if (!file) {
        std::fputs("usage: token-dump [-expand] FILE\n", stderr);
        return 2;
    }
    static VHsys_programContext context;
    if (!VHsys_InitSystem() || !VHsys_OpenLog(VHreq_kindStandardError)) return 2;
    VHsys_FillServices(0, VHsys_DefaultTagProvider, &context.services);
    if (!VHsys_StartSupport(&context)) return 2;

    int status = 0;
    int32_t ok = VHsys_RunGuarded([&] {
        VHmpa_SetCompilerArena(VHmpa_CreateArena());
        VHcgn_InitConstantPools(0);
        VHcfe_ResetErrorState();
        VHcfe_InitListCells();
        VHcfe_InitNameLevels();
        VHcfe_InitKeywordTable();
        VHcfe_InitNameScopes();
        VHcfe_InitSourceInput();
        VHcfe_InitTokenReader(expand ? 1 : 0);
        VHcfe_MarkNextSourceMain();
        if (!VHcfe_OpenSource(file, VHcfe_kindMainSource)) {
            status = 1;
            return;
        }
        for (;;) {
            VHcfe_NextToken();
            const VHcfe_currentToken& t = VHcfe_token;
            std::printf("%u %u %u [%.*s]\n", t.line, t.reportLine, t.kind,
                        static_cast<int>(t.length), t.text);
            if (t.kind & VHcfe_tokEndOfFile) break;
        }
        VHcfe_TermTokenReader();
        VHcfe_TermSourceInput();
    });
    std::fflush(stdout);
    uint32_t counts[4];
    VHsys_GetErrorCounts(counts);
    if (!ok || counts[0]) status = 1;
    VHsys_StopSupport();
    return status;
}
