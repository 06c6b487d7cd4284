// The function library zqtl_fs: the file-system operations of the operating
// system for programs. Every operation reports its outcome as a status text
// in the program's p_statusvalue stream: "" on success, else the symbolic
// name of the error. Only missing arguments and failing service slots raise
// faults.
//
// The working directory is the process's: FS_ChangeDirectory changes it for
// every thread, so servers running beside the program (the TCP library's
// HTTP server) keep their document root as a real path of their own.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "libraries/filesystem/fs_err.h"
#include "libraries/filesystem/gsysapi.h"
#include "libraries/filesystem/zqtl_fs.h"
#include "libraries/tcp/xfhelp/zqxfhelp.h"

namespace {

constexpr const char* kVersionText = "FS 1.0 ";
constexpr const char* kNoticeText = "Copyright (c) 2026 the Quintrel developers.";
constexpr const char* kStatusRefusal = "p_statusvalue is NULL";
// Operations take at most three arguments before their status.
constexpr int kMaxArguments = 3;

int32_t Failure(VHxf_apiHandle* h) { return h->table->FailureIndicator(h); }

// Raises the failure code's text as a fault when it is not success; whether
// it was.
bool Raised(ZQXF_ExternalFunction_type* call, int32_t code) {
    if (code == ZQXF_fi_Success) return false;
    HLP_RaiseException(call, 0, "%s", HLP_GetFailureMessage(code));
    return true;
}

enum class Type { Path, Counter };

struct Parameter {
    Type type;
    const char* refusal;  // the fault for a missing argument
};

// The arguments of one operation, read in order; the status argument
// follows them. Path texts are freed with the record.
struct Arguments {
    ZQXF_ExternalFunction_type* call;
    VHxf_apiHandle* shelves[kMaxArguments] = {};
    char* paths[kMaxArguments] = {};
    int32_t counters[kMaxArguments] = {};
    ZQXF_StreamShelf_type* status = nullptr;
    bool refused_path = false;  // a path holds a NUL byte

    explicit Arguments(ZQXF_ExternalFunction_type* c) : call(c) {}
    ~Arguments() {
        for (char* p : paths) std::free(p);
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
};

// The shelf of a stream argument, or null with the refusal raised.
ZQXF_StreamShelf_type* StreamShelf(ZQXF_ExternalFunction_type* call, int32_t position,
                                   const char* refusal) {
    ZQXF_StreamShelf_type* shelf = call->table->StreamArgument(call, position);
    if (shelf == nullptr) HLP_RaiseException(call, 0, "%s", refusal);
    return shelf;
}

// The current item of a shelf, or 0 with the failure raised.
int32_t CurrentItem(ZQXF_ExternalFunction_type* call, VHxf_apiHandle* shelf) {
    const int32_t item = shelf->table->DefaultItem(shelf);
    return Raised(call, Failure(shelf)) ? 0 : item;
}

// Reads the whole text of a stream argument's current item. A path holding
// a NUL byte would name a shorter path than the program gave, so it is
// marked refused and no operation runs on it.
bool ReadPath(ZQXF_ExternalFunction_type* call, ZQXF_StreamShelf_type* shelf, char** text,
              bool& refused) {
    const int32_t item = CurrentItem(call, shelf);
    int32_t length = 0;
    if (item == 0 || Raised(call, HLP_XGetStreamItemValue(shelf, item, &length, text)))
        return false;
    if (std::memchr(*text, '\0', size_t(length)) != nullptr) refused = true;
    return true;
}

// Writes a text into the current item of a stream argument.
bool WriteText(ZQXF_ExternalFunction_type* call, ZQXF_StreamShelf_type* shelf, const char* text) {
    const int32_t item = CurrentItem(call, shelf);
    return item != 0 &&
           !Raised(call, HLP_SetStreamItemValue(shelf, item, int32_t(std::strlen(text)), text));
}

// Takes the arguments of the parameters, then the status argument, in
// order, and reads their values; false when a fault was raised.
bool TakeArguments(Arguments& a, std::initializer_list<Parameter> parameters) {
    ZQXF_ExternalFunction_type* call = a.call;
    int32_t position = 1;
    for (const Parameter& p : parameters) {
        VHxf_apiHandle* shelf = p.type == Type::Path ? call->table->StreamArgument(call, position)
                                                     : call->table->CounterArgument(call, position);
        if (shelf == nullptr) {
            HLP_RaiseException(call, 0, "%s", p.refusal);
            return false;
        }
        a.shelves[position - 1] = shelf;
        ++position;
    }
    a.status = StreamShelf(call, position, kStatusRefusal);
    if (a.status == nullptr) return false;
    int index = 0;
    for (const Parameter& p : parameters) {
        VHxf_apiHandle* shelf = a.shelves[index];
        if (p.type == Type::Counter) {
            const int32_t item = CurrentItem(call, shelf);
            if (item == 0) return false;
            a.counters[index] = shelf->table->CounterValue(shelf, item);
            if (Raised(call, Failure(shelf))) return false;
        } else if (!ReadPath(call, shelf, &a.paths[index], a.refused_path)) {
            return false;
        }
        ++index;
    }
    return true;
}

// A mode number's decimal digits read as octal digits: 755 is 0755. Below
// 1 gives 0.
mode_t ConvertToOctalNumber(int32_t number) {
    mode_t mode = 0;
    mode_t place = 1;
    for (; number > 0; number /= 10, place *= 8) mode += mode_t(number % 10) * place;
    return mode;
}

// Runs an operation on the arguments and writes its status.
template <typename Operation>
void RunOperation(ZQXF_ExternalFunction_type* call, std::initializer_list<Parameter> parameters,
                  Operation operation) {
    Arguments a(call);
    if (!TakeArguments(a, parameters)) return;
    ZQTL_FS_Status status;
    if (a.refused_path) {
        ZQTL_FS_StatusOfError(EINVAL, status);
    } else {
        operation(a, status);
    }
    WriteText(call, a.status, status);
}

}  // namespace

ZQTL_FS_EXPORT void FS_ChangeDirectory(ZQXF_ExternalFunction_type* call) {
    RunOperation(call, {{Type::Path, "p_newpath is NULL"}},
                 [](Arguments& a, ZQTL_FS_Status s) { ZQTL_FS_chdir_API(a.paths[0], s); });
}

ZQTL_FS_EXPORT void FS_ChangeOwner(ZQXF_ExternalFunction_type* call) {
    RunOperation(call,
                 {{Type::Path, "p_path is NULL"},
                  {Type::Counter, ",p_owner is NULL"},
                  {Type::Counter, "p_group is NULL"}},
                 [](Arguments& a, ZQTL_FS_Status s) {
                     ZQTL_FS_chown_API(a.paths[0], uid_t(a.counters[1]), gid_t(a.counters[2]), s);
                 });
}

ZQTL_FS_EXPORT void FS_ChangePermissions(ZQXF_ExternalFunction_type* call) {
    RunOperation(call, {{Type::Path, "p_path is NULL"}, {Type::Counter, "p_mode is NULL"}},
                 [](Arguments& a, ZQTL_FS_Status s) {
                     ZQTL_FS_chmod_API(a.paths[0], ConvertToOctalNumber(a.counters[1]), s);
                 });
}

ZQTL_FS_EXPORT void FS_DeleteDirectory(ZQXF_ExternalFunction_type* call) {
    RunOperation(call, {{Type::Path, "p_newpath is NULL"}},
                 [](Arguments& a, ZQTL_FS_Status s) { ZQTL_FS_rmdir_API(a.paths[0], s); });
}

ZQTL_FS_EXPORT void FS_DeleteFile(ZQXF_ExternalFunction_type* call) {
    RunOperation(call, {{Type::Path, "p_currentpath is NULL"}},
                 [](Arguments& a, ZQTL_FS_Status s) { ZQTL_FS_unlink_API(a.paths[0], s); });
}

ZQTL_FS_EXPORT void FS_Link(ZQXF_ExternalFunction_type* call) {
    RunOperation(
        call, {{Type::Path, "p_existing is NULL"}, {Type::Path, "p_newone is NULL"}},
        [](Arguments& a, ZQTL_FS_Status s) { ZQTL_FS_link_API(a.paths[0], a.paths[1], s); });
}

ZQTL_FS_EXPORT void FS_MakeDirectory(ZQXF_ExternalFunction_type* call) {
    RunOperation(call, {{Type::Path, "p_path is NULL"}, {Type::Counter, "p_mode is NULL"}},
                 [](Arguments& a, ZQTL_FS_Status s) {
                     ZQTL_FS_mkdir_API(a.paths[0], ConvertToOctalNumber(a.counters[1]), s);
                 });
}

ZQTL_FS_EXPORT void FS_Rename(ZQXF_ExternalFunction_type* call) {
    RunOperation(
        call, {{Type::Path, "p_oldname is NULL"}, {Type::Path, "p_newname is NULL"}},
        [](Arguments& a, ZQTL_FS_Status s) { ZQTL_FS_rename_API(a.paths[0], a.paths[1], s); });
}

// The directory goes into p_pathname only when it could be had.
ZQTL_FS_EXPORT void FS_GetCurrentDirectory(ZQXF_ExternalFunction_type* call) {
    ZQXF_StreamShelf_type* pathname = StreamShelf(call, 1, "p_pathname is NULL");
    if (pathname == nullptr) return;
    ZQXF_StreamShelf_type* status = StreamShelf(call, 2, kStatusRefusal);
    if (status == nullptr) return;
    char directory[ZQTL_FS_StatusSize];
    ZQTL_FS_Status text;
    if (ZQTL_FS_getcwd_API(directory, sizeof directory, text) == ZQTL_FS_Success &&
        !WriteText(call, pathname, directory)) {
        return;
    }
    WriteText(call, status, text);
}

// Fills p_directory with the names of the directory's entries, "." and ".."
// left out, one item each.
ZQTL_FS_EXPORT void FS_ListDirectory(ZQXF_ExternalFunction_type* call) {
    ZQXF_StreamShelf_type* pathname = StreamShelf(call, 1, "p_pathname is NULL");
    if (pathname == nullptr) return;
    ZQXF_StreamShelf_type* entries = StreamShelf(call, 2, "p_directory is NULL");
    if (entries == nullptr) return;
    ZQXF_StreamShelf_type* status = StreamShelf(call, 3, kStatusRefusal);
    if (status == nullptr) return;
    entries->table->Clear(entries);
    if (Raised(call, Failure(entries))) return;

    char* path = nullptr;
    bool refused = false;
    if (!ReadPath(call, pathname, &path, refused)) return;
    ZQTL_FS_Status text;
    DIR* directory = nullptr;
    if (refused) {
        ZQTL_FS_StatusOfError(EINVAL, text);
    } else {
        directory = ZQTL_FS_opendir_API(path, text);
    }
    std::free(path);
    if (directory != nullptr) {
        int32_t count = 0;
        struct dirent* entry;
        while ((entry = ZQTL_FS_readdir_API(directory, text)) != nullptr) {
            const char* name = ZQTL_FS_GetDirentName(entry);
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            entries->table->InsertAfter(entries, count);
            int32_t code = Failure(entries);
            if (code == ZQXF_fi_Success) {
                code = HLP_SetStreamItemValue(entries, count + 1, int32_t(std::strlen(name)), name);
            }
            if (Raised(call, code)) {
                closedir(directory);
                return;
            }
            ++count;
        }
        ZQTL_FS_Status closing;
        ZQTL_FS_closedir_API(directory, closing);
        // An error while reading stands; otherwise the close decides.
        if (text[0] == '\0') std::memcpy(text, closing, sizeof text);
    }
    WriteText(call, status, text);
}

ZQTL_FS_EXPORT void FS_LibraryVersion(ZQXF_ExternalFunction_type* call) {
    char text[HLP_MaxText];
    std::snprintf(text, sizeof text, "%s%s", kVersionText, kNoticeText);
    HLP_ReturnVersionText(call, text);
}

ZQTL_FS_EXPORT void FS_IsVersionCompatible(ZQXF_ExternalFunction_type* call) {
    HLP_SetVersionCompatibility(call);
}
