// The version record that the banner prints. The notice line and the release
// tag are build settings: a build may define QUINTREL_NOTICE_LINE and
// QUINTREL_RELEASE_TAG to replace the defaults.
#include "version.h"

#ifndef QUINTREL_NOTICE_LINE
#define QUINTREL_NOTICE_LINE "Copyright (c) 2026 the Quintrel developers."
#endif
#ifndef QUINTREL_RELEASE_TAG
#define QUINTREL_RELEASE_TAG "Q/RN 5.5"
#endif

namespace {
const char versionText[] = "5.5";
const char noticeLine[] = QUINTREL_NOTICE_LINE;
const char releaseTag[] = QUINTREL_RELEASE_TAG;
}  // namespace

int32_t VHsys_FillVersionRecord(VHsys_versionRecord* record) {
    *record = {1, versionText, noticeLine, 0, 0, 5.5f, 5, 5, 0};
    return 1;
}

int32_t VHsys_GetReleaseTag(const char** text) {
    *text = releaseTag;
    return 1;
}

int32_t VHsys_GetNoticeLine(const char** text) {
    *text = noticeLine;
    return 1;
}
