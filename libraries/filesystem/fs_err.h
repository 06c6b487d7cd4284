// The status codes of the file-system library: the operating system's error
// numbers mapped to the library's codes, and the codes' symbolic names,
// which the external functions hand to the program as status texts.
#pragma once

#include <cstdint>

// A status text and its terminator.
inline constexpr int ZQTL_FS_StatusSize = 256;

inline constexpr int32_t ZQTL_FS_Success = 0;
inline constexpr int32_t ZQTL_FS_Failure = -1;
inline constexpr int32_t ZQTL_FS_Unknown = -500;
inline constexpr int32_t ZQTL_FS_Unsupported = -599;

// The code of an error number; -500 (reported on standard error) for a
// number the table does not hold.
int32_t ZQTL_FS_MapErrorToZQ(int error);
// The numbers whose presence differs between systems; -500 (reported on
// standard error) for any other.
int32_t ZQTL_FS_MapSystemSpecErrorToZQ(int error);
// The status text of a code: "" for success, "ENOENT" and the like;
// "Unrecognized Error Code" (reported on standard error) for a code the
// table does not hold.
const char* ZQTL_FS_GetErrorSymbolicName(int32_t code);
// Writes the status text of an error number (0 for success) into status;
// the number's code.
int32_t ZQTL_FS_StatusOfError(int error, char status[ZQTL_FS_StatusSize]);
// Reports an error number or a code the tables do not hold. Standard
// output is the program's output, so the report goes to standard error.
void ZQTL_FS_ReportUnmatched(const char* table, long value);
