// Binding of external functions: the built-in registry ("#BUILTIN") and
// function libraries opened with the dynamic loader, found by name or along
// the -x library path patterns. Libraries are never closed; each one's start
// hook runs after its first load and its end hook at shut-down.
#include "system/libraries.h"

#include "system/pathlists.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct BuiltinEntry {
    char* name;  // null when the registry is empty
    void* address;
};

BuiltinEntry builtin{nullptr, nullptr};

struct LoadedLibrary {
    LoadedLibrary* next;  // newest first
    void* handle;
    // What the start hook answered: a library whose start failed stays
    // failed, and every later binding of its functions gives the same answer.
    int32_t startResult;
    char* startError;  // the text of a start result 2, or null
    char name[1];  // the file name the library was bound under
};

LoadedLibrary* loadedLibraries = nullptr;

using HookFunction = int (*)();

// A loader's text, at most 1023 characters of it.
void takeLoaderText(char (&out)[1024]) {
    const char* text = dlerror();
    if (text == nullptr || *text == '\0') text = "(no message)";
    std::snprintf(out, sizeof out, "%s", text);
}

bool isBuiltinLibraryName(const char* name) {
    return std::strlen(name) == 8 && strncasecmp(name, "#BUILTIN", 8) == 0;
}

LoadedLibrary* findLoaded(const char* name) {
    for (LoadedLibrary* l = loadedLibraries; l != nullptr; l = l->next)
        if (std::strcmp(l->name, name) == 0) return l;
    return nullptr;
}

// Records a library bound for the first time and runs its start hook; a
// library bound before answers what its start hook answered then.
int32_t startLibrary(const char* file, void* handle, char* errorText) {
    if (LoadedLibrary* known = findLoaded(file)) {
        if (known->startError != nullptr)
            std::snprintf(errorText, VHsys_bindErrorTextSize, "%s", known->startError);
        return known->startResult;
    }
    size_t length = std::strlen(file);
    auto* entry = static_cast<LoadedLibrary*>(std::malloc(sizeof(LoadedLibrary) + length));
    if (entry == nullptr) return 5;
    std::memcpy(entry->name, file, length + 1);
    entry->handle = handle;
    entry->startResult = 1;
    entry->startError = nullptr;
    entry->next = loadedLibraries;
    loadedLibraries = entry;
    dlerror();
    auto hook = reinterpret_cast<HookFunction>(dlsym(handle, "zq_flib_start"));
    if (hook == nullptr) return 1;
    int result = hook();
    if (result == 1) return 1;
    if (result == 2) {
        std::snprintf(errorText, VHsys_bindErrorTextSize,
                      "Fatal Error in Initialization function zq_flib_start of library: %.160s %s",
                      file, length > 160 ? "..." : "");
        entry->startResult = 2;
        entry->startError = strdup(errorText);
        return 2;
    }
    entry->startResult = 5;
    return 5;
}

}  // namespace

void VHsys_ClearBuiltinRegistry() { builtin = {nullptr, nullptr}; }

void VHsys_FreeBuiltinRegistry() {
    std::free(builtin.name);
    builtin = {nullptr, nullptr};
}

int32_t VHsys_RegisterBuiltinFunction(const char* name, void* address) {
    if (name == nullptr || address == nullptr || builtin.name != nullptr) return 2;
    size_t length = std::strlen(name);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return 5;
    std::memcpy(copy, name, length + 1);
    builtin = {copy, address};
    return 1;
}

void* VHsys_FindBuiltinFunction(const char* name) {
    if (name == nullptr || builtin.name == nullptr || std::strcmp(builtin.name, name) != 0)
        return nullptr;
    return builtin.address;
}

int32_t VHsys_LoadLibraryFunction(const char* libraryFile, const char* functionName,
                                  void** outAddress, void** outHandle, char* errorText,
                                  int32_t report) {
    if (libraryFile == nullptr || functionName == nullptr || outAddress == nullptr) return 5;
    char loaderText[1024];
    dlerror();
    // Lazy binding and local symbols: two libraries' copies of the same helper
    // routines never interpose on each other.
    void* handle = dlopen(libraryFile, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        if (report && errorText != nullptr) {
            takeLoaderText(loaderText);
            std::snprintf(errorText, VHsys_bindErrorTextSize,
                          "dlopen'. Failed to load library '%.60s'.\nAdditional info: '%.120s",
                          libraryFile, loaderText);
        } else {
            dlerror();
        }
        return 2;
    }
    dlerror();
    void* address = dlsym(handle, functionName);
    if (address == nullptr) {
        if (report && errorText != nullptr) {
            takeLoaderText(loaderText);
            std::snprintf(errorText, VHsys_bindErrorTextSize,
                          "dlsym'. Failed to bind function '%.60s'.\nAdditional info: '%.120s",
                          functionName, loaderText);
        } else {
            dlerror();
        }
        return 2;
    }
    *outAddress = address;
    if (outHandle != nullptr) *outHandle = handle;
    return 1;
}

int32_t VHsys_BindFunction(const char* libraryName, const char* functionName, void** outAddress,
                           char* errorText) {
    if (libraryName == nullptr || functionName == nullptr || outAddress == nullptr ||
        errorText == nullptr)
        return 5;
    errorText[0] = '\0';
    if (*libraryName == '\0') {
        std::snprintf(errorText, VHsys_bindErrorTextSize, "%s",
                      "The function library name to be opened is an empty string.");
        return 2;
    }
    if (*functionName == '\0' && VHsys_LibraryPatternCount() == 0) {
        std::snprintf(errorText, VHsys_bindErrorTextSize, "%s",
                      "The function name to be linked is an empty string.");
        return 2;
    }
    if (isBuiltinLibraryName(libraryName)) {
        void* address = VHsys_FindBuiltinFunction(functionName);
        if (address == nullptr) {
            std::snprintf(errorText, VHsys_bindErrorTextSize,
                          "Failed to find function %.60s in the #BUILTIN library", functionName);
            return 2;
        }
        *outAddress = address;
        return 1;
    }
    void* address = nullptr;
    void* handle = nullptr;
    std::string boundName = libraryName;
    int32_t result =
        VHsys_LoadLibraryFunction(libraryName, functionName, &address, &handle, errorText, 0);
    if (result == 5) return 5;
    for (size_t i = 0; result == 2 && i < VHsys_LibraryPatternCount(); ++i) {
        boundName = std::string(VHsys_LibraryPatternPrefix(i)) + libraryName +
                    VHsys_LibraryPatternSuffix(i);
        result = VHsys_LoadLibraryFunction(boundName.c_str(), functionName, &address, &handle,
                                           errorText, 0);
        if (result == 5) return 5;
    }
    if (result == 2) {
        boundName = libraryName;
        result =
            VHsys_LoadLibraryFunction(libraryName, functionName, &address, &handle, errorText, 1);
        if (result != 1) return result;
    }
    *outAddress = address;
    return startLibrary(boundName.c_str(), handle, errorText);
}

void VHsys_ClearLoadedLibraries() { loadedLibraries = nullptr; }

int32_t VHsys_EndFunctionLibraries() {
    int32_t result = 1;
    while (loadedLibraries != nullptr) {
        LoadedLibrary* entry = loadedLibraries;
        loadedLibraries = entry->next;
        dlerror();
        auto hook = reinterpret_cast<HookFunction>(dlsym(entry->handle, "zq_flib_end"));
        if (hook != nullptr) {
            int value = hook();
            result = value == 1 ? 1 : value == 2 ? 2 : 0;
        }
        std::free(entry->startError);
        std::free(entry);
    }
    return result;
}
