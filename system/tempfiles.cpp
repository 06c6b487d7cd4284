// Temporary file names. Every name handed out is a file created here that did
// not exist before (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600), so no other user can
// have prepared it; its descriptor stays open, and the channel layer opens the
// name through that descriptor later, so the file cannot be swapped between
// creation and use.
#include "system/tempfiles.h"

#include "system/posix.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

struct TempState {
    bool prefixMode = true;
    std::string text;  // the prefix, or the fixed name
};

TempState state;

// The last generated name: prefix, "zq", two characters, four hex digits, ".tmp".
char nameBuffer[VHsys_tempTextLimit + 13];

struct KeptFile {
    std::string name;
    VHsys_fileRecord* record;  // null: the name was made to refer to another file
};

std::vector<KeptFile>* keptFiles = nullptr;

const char nameCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

void resetMode() {
    state.prefixMode = true;
    state.text.clear();
}

void keep(const char* name, VHsys_fileRecord* record) {
    if (keptFiles == nullptr) keptFiles = new std::vector<KeptFile>;
    keptFiles->push_back({name, record});
}

KeptFile* findKept(const char* name) {
    if (keptFiles == nullptr) return nullptr;
    for (auto& k : *keptFiles)
        if (k.name == name) return &k;
    return nullptr;
}

enum class NameState { same, missing, replaced };

// Whether the name still refers to the file the record was created as.
NameState nameState(const KeptFile& k) {
    struct stat entry;
    if (lstat(k.name.c_str(), &entry) != 0) return NameState::missing;
    struct stat kept;
    if (k.record == nullptr || fstat(k.record->fd, &kept) != 0 || entry.st_dev != kept.st_dev ||
        entry.st_ino != kept.st_ino)
        return NameState::replaced;
    return NameState::same;
}

// Closes the descriptors of temporary files that were removed or replaced
// since, so that a long run does not collect one descriptor per file. A
// replaced name is still remembered (without a descriptor) so that it is
// never opened through whatever was put in its place.
void pruneKept() {
    if (keptFiles == nullptr) return;
    size_t out = 0;
    for (size_t i = 0; i < keptFiles->size(); ++i) {
        KeptFile& k = (*keptFiles)[i];
        NameState now = nameState(k);
        if (now != NameState::same && k.record != nullptr) {
            VHsys_ReleaseFile(k.record);
            k.record = nullptr;
        }
        if (now == NameState::missing) continue;
        if (out != i) (*keptFiles)[out] = std::move(k);
        ++out;
    }
    keptFiles->resize(out);
}

// Creates the file under the exact name; 1 created, 2 the name exists, 5 error.
int32_t createAndKeep(const char* name) {
    VHsys_fileRecord* record = nullptr;
    int32_t result = VHsys_CreateExclusiveFile(name, &record);
    if (result == 1) keep(name, record);
    return result;
}

int32_t generateName(const std::string& prefix, const char** outText, uint32_t* outLength) {
    if (prefix.size() > VHsys_tempTextLimit) return 5;
    std::memcpy(nameBuffer, prefix.data(), prefix.size());
    char* tail = nameBuffer + prefix.size();
    for (long n = std::rand() % 32000; n != 65536; ++n) {
        int a = std::rand() % 36;
        int b = std::rand() % 36;
        std::snprintf(tail, 13, "zq%c%c%04lx.tmp", nameCharacters[a], nameCharacters[b], n);
        int32_t result = createAndKeep(nameBuffer);
        if (result == 1) {
            *outText = nameBuffer;
            *outLength = static_cast<uint32_t>(prefix.size() + 12);
            return 1;
        }
        if (result != 2) return 5;
    }
    return 5;
}

}  // namespace

int32_t VHsys_SetTemporaryName(const char* text, int32_t prefixFlag) {
    if (text != nullptr && std::strlen(text) > VHsys_tempTextLimit) return 0;
    state.prefixMode = prefixFlag != 0;
    state.text = text ? text : "";
    return 1;
}

void VHsys_ResetTemporaryNames() {
    resetMode();
    if (keptFiles != nullptr) {
        for (auto& k : *keptFiles)
            if (k.record != nullptr) VHsys_ReleaseFile(k.record);
        delete keptFiles;
        keptFiles = nullptr;
    }
}

int32_t VHsys_TemporaryFileName(const char** outText, uint32_t* outLength) {
    if (outText == nullptr || outLength == nullptr) return 5;
    pruneKept();
    if (!state.prefixMode) {
        std::string fixed = state.text;
        resetMode();
        if (fixed.empty() || fixed.size() > VHsys_tempTextLimit)
            return generateName(state.text, outText, outLength);
        std::memcpy(nameBuffer, fixed.c_str(), fixed.size() + 1);
        int32_t result = createAndKeep(nameBuffer);
        if (result == 1) {
            *outText = nameBuffer;
            *outLength = static_cast<uint32_t>(fixed.size());
            return 1;
        }
        if (result != 2) return 5;
        // The fixed name exists already: it is not ours to overwrite, so a
        // generated name takes its place.
        return generateName(state.text, outText, outLength);
    }
    return generateName(state.text, outText, outLength);
}

int VHsys_TemporaryFileDescriptor(const char* name) {
    KeptFile* k = name ? findKept(name) : nullptr;
    if (k == nullptr) return -1;
    switch (nameState(*k)) {
    case NameState::same: return k->record->fd;
    case NameState::missing:
        VHsys_ForgetTemporaryFile(name);  // removed: the name is free again
        return -1;
    default: return -2;
    }
}

void VHsys_ForgetTemporaryFile(const char* name) {
    if (keptFiles == nullptr || name == nullptr) return;
    for (size_t i = 0; i < keptFiles->size(); ++i)
        if ((*keptFiles)[i].name == name) {
            if ((*keptFiles)[i].record != nullptr) VHsys_ReleaseFile((*keptFiles)[i].record);
            keptFiles->erase(keptFiles->begin() + static_cast<long>(i));
            return;
        }
}
