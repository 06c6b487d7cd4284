// Run arguments and their instructions, and the initialisation of global
// counters and switches from the command line.
#include "vm/run_arguments.h"

#include <cstring>
#include <vector>

#include "requests.h"
#include "run_time.h"
#include "system/messages.h"
#include "system/support.h"
#include "vm/handlers.h"
#include "vm/run_errors.h"
#include "vm/shelves.h"
#include "vm/stacks.h"

namespace {

// A read cursor over borrowed text: next is the index of the first entry not yet handed out, and
// only opNextArgument moves it. The entries are the request's own pointers, not copies, so those
// strings must outlive the run.
struct ArgumentList {
    uint32_t next = 0;
    std::vector<const char*> entries;  // list 1 holds name, value pairs
};

// The lists are indexed by their list number, so slot 0 stays empty. Counters and switches have no
// cursor, since initialiseFromSettings applies each kind in one pass.
struct RunArguments {
    ArgumentList lists[4];
    std::vector<VHvm_counterSetting> counters;
    std::vector<VHvm_switchSetting> switches;
} arguments;

// Kinds other than 1 and 3 fall back to list 2, which keeps the index inside the array: kind 7
// reads list 2.
ArgumentList& listOf(uint32_t kind) { return arguments.lists[kind == 3 || kind == 1 ? kind : 2]; }
uint32_t entriesPerItem(uint32_t kind) { return kind == 1 ? 2 : 1; }

[[noreturn]] void raiseSetting(VHsys_error error, const char* format, const char* name) {
    char* detail = VHsys_ScratchBuffer(0);
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize, format, name);
    VHvm_RaiseRunError(error, detail, "");
}

// Settings are applied in request order, so of two settings for one name the later value stays. An
// error unwinds at once and leaves the settings before it applied.
void initialiseFromSettings(uint32_t listKind, uint32_t first, bool counters) {
    size_t n = counters ? arguments.counters.size() : arguments.switches.size();
    for (size_t i = 0; i < n; ++i) {
        const char* name = counters ? arguments.counters[i].name : arguments.switches[i].name;
        // A switch is reduced to 0 or 1, so a value of 5 is stored as 1.
        int32_t value =
            counters ? arguments.counters[i].value : (arguments.switches[i].value != 0 ? 1 : 0);
        const char* format = counters ? "For counter '%s'." : "For switch '%s'.";
        size_t length = std::strlen(name);
        // A name over 2048 bytes is not looked up and counts as undefined; the bound also keeps
        // the cast to 32 bits lossless.
        VHvm_shelf* shelf = length > 2048 ? nullptr
                                          : VHvm_FindShelfByName(listKind, first, name,
                                                                 static_cast<uint32_t>(length));
        if (shelf == nullptr) {
            if (counters) raiseSetting(VHerr_undefinedCounterArgument, format, name);
            raiseSetting(VHerr_undefinedSwitchArgument, format, name);
        }
        if (!(shelf->flags & VHvm_shelfCommandLineSettable))
            raiseSetting(VHerr_commandLineShelfInvalid, format, name);
        // A fixed-size shelf passes only if it has at most one item, because the reset below would
        // change its item count.
        if ((shelf->flags & VHvm_shelfFixedSize) && shelf->itemCount > 1) {
            char* detail = VHsys_ScratchBuffer(0);
            VHsys_FormatBounded(detail, VHsys_scratchBufferSize,
                                "The action is ACTIVATE. For %s '%.*s'.", VHvm_ShelfTypeName(shelf),
                                static_cast<int>(shelf->nameLength), shelf->name);
            VHvm_RaiseRunError(VHerr_initializeFixedShelf, detail, "");
        }
        // The reset comes first, so that the value lands in the one item left.
        VHvm_ResetShelfToSingleItem(shelf);
        VHvm_LocateItem(shelf, 1)->counter = value;
        shelf->flags |= VHvm_shelfSetFromCommandLine | VHvm_shelfInitialised;
    }
}

// BranchIfArgumentsExhausted: branch to the first target when the list is exhausted.
int32_t opListExhausted() {
    ArgumentList& list = listOf(VHvm_ip[1].word);
    // An empty list is exhausted from the start. Both paths set VHvm_ip, so this handler is
    // registered without the stepping wrapper.
    VHvm_ip = list.next >= list.entries.size() ? VHvm_ip[2].target : VHvm_ip[3].target;
    return 1;
}

// NextArgument: push the next entry of the list (for list 1 the name, then the value).
void opNextArgument() {
    uint32_t kind = VHvm_ip[1].word;
    ArgumentList& list = listOf(kind);
    uint32_t per = entriesPerItem(kind);
    // The whole item must be present before anything is pushed: with four entries in list 1, next
    // = 2 passes (2 + 2 <= 4) and next = 4 fails.
    VHVM_REQUIRE(VHvm_moduleRunArgs, list.next + per <= list.entries.size());
    for (uint32_t k = 0; k < per; ++k) {
        const char* text = list.entries[list.next++];
        VHvm_PushTextString(text, static_cast<uint32_t>(std::strlen(text)));
    }
}

// InitialiseFromCommandLine: initialise global shelves from the command line.
void opInitialiseFromCommandLine() {
    uint32_t kind = VHvm_ip[1].word;
    uint32_t first = VHvm_ip[2].word;
    // These kinds are not argument list numbers: 1 means counters here, but library mappings in
    // listOf.
    switch (kind) {
    case 1: initialiseFromSettings(1, first, true); break;
    case 4: initialiseFromSettings(4, first, false); break;
    case 3: VHio_SetStreamShelvesFromCommandLine(first); break;
    default: VHvm_InternalError(VHvm_moduleRunArgs, __LINE__);
    }
}

// BranchIfSetFromCommandLine: branch on the set-from-the-command-line flag of a shelf.
int32_t opShelfSetFromCommandLine() {
    VHvm_shelf* shelf = VHvm_ResolveShelfOperand(1, 0);
    VHvm_ip = (shelf->flags & VHvm_shelfSetFromCommandLine) ? VHvm_ip[3].target : VHvm_ip[4].target;
    return 1;
}

}  // namespace

void VHvm_MakeRunArguments(const VHvm_runRequest* request) {
    // Replacing the whole record sets the cursors back to 0 and drops an earlier run's entries,
    // even when the request is null.
    arguments = RunArguments{};
    if (request == nullptr) return;
    for (int32_t i = 0; i < request->inputFileCount; ++i)
        arguments.lists[3].entries.push_back(request->inputFiles[i]);
    for (int32_t i = 0; i < request->libraryMappingCount; ++i) {
        // Name and value go in together, so list 1 keeps an even length, as opNextArgument's steps
        // of two need.
        arguments.lists[1].entries.push_back(request->libraryMappings[i].library);
        arguments.lists[1].entries.push_back(request->libraryMappings[i].file);
    }
    for (int32_t i = 0; i < request->libraryPathCount; ++i)
        arguments.lists[2].entries.push_back(request->libraryPaths[i]);
    for (int32_t i = 0; i < request->counterCount; ++i)
        arguments.counters.push_back(request->counters[i]);
    for (int32_t i = 0; i < request->switchCount; ++i)
        arguments.switches.push_back(request->switches[i]);
}

void VHvm_FreeRunArguments() { arguments = RunArguments{}; }

void VHvm_RegisterRunArgumentHandlers(VHvm_opcodeHandler* table) {
    table[VHop_BranchIfArgumentsExhausted] = opListExhausted;
    VHvm_SetStepping<VHop_NextArgument, opNextArgument>(table);
    VHvm_SetStepping<VHop_InitialiseFromCommandLine, opInitialiseFromCommandLine>(table);
    table[VHop_BranchIfSetFromCommandLine] = opShelfSetFromCommandLine;
}
