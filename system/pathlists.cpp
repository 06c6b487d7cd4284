// The include and submit directory lists and the library path patterns.
#include "system/pathlists.h"

#include "system/log.h"
#include "system/posix.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Holds the directories searched for files and the prefix and suffix pairs that library names are
// put between. One heap object carries all four arrays; it must be created before anything is
// added, and until then the queries answer as if the lists were empty. A file search tries the
// bare name first and then each directory in the order added, testing a candidate by opening it.
// Prefixes and suffixes are matched by index.
struct PathLists {
    std::vector<std::string> include;
    std::vector<std::string> submit;
    std::vector<std::string> prefixes;
    std::vector<std::string> suffixes;
};

PathLists* lists = nullptr;

// Null stands both for lists not yet created and for a kind that has no list.
std::vector<std::string>* listOf(int32_t kind) {
    if (lists == nullptr) return nullptr;
    if (kind == -2) return &lists->include;
    if (kind == -3) return &lists->submit;
    return nullptr;
}

void writeOptionError(const char* text) {
    VHsys_LogWrite(text, std::strlen(text), 1, "Quintrel", 8, VHsys_logPlain);
}

// Uses malloc because the copy is handed to a caller who releases it with free.
char* copyText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Opens the name for reading and closes it again: 1 it opens, 2 it does not, 5 error.
int32_t tryOpen(const char* name) {
    VHsys_fileRecord* record = nullptr;
    int32_t result = VHsys_OpenFile(name, VHsys_dispositionRead, &record);
    if (result == 1) VHsys_ReleaseFile(record);
    return result;
}

}  // namespace

int32_t VHsys_CreatePathLists() {
    // A second call keeps the existing lists and their contents.
    if (lists == nullptr) lists = new (std::nothrow) PathLists;
    return lists != nullptr ? 1 : 0;
}

int32_t VHsys_FreePathLists() {
    delete lists;
    lists = nullptr;
    return 1;
}

int32_t VHsys_AddSearchPath(int32_t listKind, const char* directory) {
    // Tested before the list is fetched, since a null list would otherwise turn an ignored kind
    // into a failure.
    if (listKind != -2 && listKind != -3) return 1;
    auto* list = listOf(listKind);
    if (list == nullptr || directory == nullptr) return 0;
    list->emplace_back(directory);
    return 1;
}

size_t VHsys_SearchPathCount(int32_t listKind) {
    auto* list = listOf(listKind);
    return list ? list->size() : 0;
}

// The pointer belongs to the list and may become invalid when another directory is added or the
// lists are freed.
const char* VHsys_SearchPath(int32_t listKind, size_t index) {
    auto* list = listOf(listKind);
    return list && index < list->size() ? (*list)[index].c_str() : nullptr;
}

// Rewrites the text in place, so "lib=L.so" becomes "lib" and ".so", and "a==b" becomes "a=b".
// This works because each two-character escape writes one character, so writing never overtakes
// reading. On an error the text may already be partly rewritten.
char* VHsup_ParseLibraryPathPattern(char* text) {
    if (text == nullptr) return nullptr;
    char* out = text;
    char* suffix = nullptr;
    for (const char* in = text; *in != '\0';) {
        if (*in != '=') {
            *out++ = *in++;
            continue;
        }
        if (in[1] == '=') {
            *out++ = '=';
            in += 2;
        } else if (in[1] == 'L') {
            if (suffix != nullptr) {
                writeOptionError("Only one '=L' delimiter allowed in argument to -x option\n");
                return nullptr;
            }
            *out++ = '\0';
            suffix = out;
            in += 2;
        } else {
            writeOptionError("Invalid escape sequence in argument to -x option\n");
            return nullptr;
        }
    }
    *out = '\0';
    // Without "=L" the whole text is the prefix and the result points at its final NUL, an empty
    // suffix.
    return suffix != nullptr ? suffix : out;
}

// Both arrays grow together, a null becoming an empty text, so that one index names a matching
// pair.
int32_t VHsys_AddLibraryPathPattern(const char* prefix, const char* suffix) {
    if (lists == nullptr) return 0;
    lists->prefixes.emplace_back(prefix ? prefix : "");
    lists->suffixes.emplace_back(suffix ? suffix : "");
    return 1;
}

size_t VHsys_LibraryPatternCount() { return lists ? lists->prefixes.size() : 0; }

const char* VHsys_LibraryPatternPrefix(size_t index) {
    return lists && index < lists->prefixes.size() ? lists->prefixes[index].c_str() : nullptr;
}

const char* VHsys_LibraryPatternSuffix(size_t index) {
    return lists && index < lists->suffixes.size() ? lists->suffixes[index].c_str() : nullptr;
}

int32_t VHsys_FindOnPath(const char* name, int32_t listKind, char** outFound) {
    if (name == nullptr || outFound == nullptr) return 5;
    *outFound = nullptr;
    int32_t result = tryOpen(name);
    if (result == 1) {
        *outFound = copyText(name);
        return *outFound ? 1 : 5;
    }
    if (result == 5) return 5;
    // A kind without a list ends the search here with 2.
    if (auto* list = listOf(listKind)) {
        for (const auto& directory : *list) {
            // Plain joining: "inc/" and "a.h" give "inc/a.h", but "inc" would give "inca.h".
            std::string candidate = directory + name;
            result = tryOpen(candidate.c_str());
            if (result == 1) {
                *outFound = copyText(candidate);
                return *outFound ? 1 : 5;
            }
            // Only "does not open" moves on to the next directory; an error ends the search.
            if (result == 5) return 5;
        }
    }
    return 2;
}
