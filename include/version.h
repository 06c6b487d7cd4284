// The version record and the texts of the identification banner, which the
// driver prints and the run time gives to programs (system/version.cpp).
#pragma once

#include <cstdint>

struct VHsys_versionRecord {
    uint32_t flag;  // always 1
    const char* versionText;  // "5.5"
    const char* noticeLine;  // the maker's notice line
    uint32_t extension1;  // 0
    uint32_t extension2;  // 0
    float versionNumber;  // 5.5
    int32_t majorVersion;  // 5
    int32_t minorVersion;  // 5
    uint32_t lastWord;  // 0
};

// Fills the record; 1.
int32_t VHsys_FillVersionRecord(VHsys_versionRecord* record);
// Store the release tag or the notice line; 1.
int32_t VHsys_GetReleaseTag(const char** text);
int32_t VHsys_GetNoticeLine(const char** text);
