// Temporary file names (services slot 3), shaped by -temp and -temppfx.
//
// Names are prefix + "zq" + two letters or digits + four hex digits + ".tmp".
// Every temporary file is created here with O_CREAT|O_EXCL|O_NOFOLLOW and mode
// 0600 (a collision draws a new name) and its descriptor is kept open: a later
// open of the same name through the channel layer goes through that
// descriptor, so the file cannot be swapped for a link between creation and
// use.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t VHsys_tempTextLimit = 1024;

// Sets the mode: prefixFlag 1 makes text the prefix of generated names, 0
// makes it a fixed name handed out once. A text longer than 1024 characters is
// refused (0); null sets the empty text; 1 done.
int32_t VHsys_SetTemporaryName(const char* text, int32_t prefixFlag);
// Prefix mode with the empty prefix; also closes the descriptors kept for
// temporary files made so far.
void VHsys_ResetTemporaryNames();

// Services slot 3. Fixed-name mode: creates the fixed name (a collision falls
// back to a generated name), hands it out once and resets the state. Prefix
// mode: generates and creates a name. The text lives in a static buffer until
// the next request. 1, or 5 when no name could be made or the file not created.
int32_t VHsys_TemporaryFileName(const char** outText, uint32_t* outLength);

// The descriptor kept open for a temporary file of this exact name whose
// directory entry still refers to that file; -1 otherwise (a name that was a
// temporary file but now names something else reports -2: it must not be
// opened through a symbolic link).
int VHsys_TemporaryFileDescriptor(const char* name);
// Closes the kept descriptor of this name, if any (after the file is removed).
void VHsys_ForgetTemporaryFile(const char* name);
