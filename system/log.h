// The log: the one logger through which every diagnostic, driver message,
// plain log text and log_message text of a run is written.
//
// The driver installs a logger on standard error at start-up and replaces it
// by one on a file for -log / -alog. The logger of a diagnostic or message
// text wraps lines at 72 columns (only at a blank or tab, only once a line has
// reached 72 columns) and writes every unprintable byte as "%N#" (its decimal
// value between a percent sign and a number sign). Plain texts are written
// unchanged.
//
// The services table's logger slot holds the address of the process-wide
// logger slot (VHsys_LoggerSlot), so that it always reaches the logger in
// force even when -log replaced it; callers usually just call VHsys_LogWrite.
#pragma once

#include <cstddef>
#include <cstdint>

struct VHsys_channel;

// Kinds of text handed to a logger.
enum VHsys_logKind : int32_t {
    VHsys_logDiagnostic = 1,  // a diagnostic or driver message: wrapped, made printable
    VHsys_logPlain = 2,  // written unchanged
    VHsys_logMessage = 3,  // the text of log_message: as 1, with a line feed appended
};

// Column at which log lines are broken (at the blank that carries them past it).
inline constexpr int VHsys_logLineWidth = 72;

struct VHsys_logger {
    // Writes a text of the given kind; severity and tag are handed on by every
    // caller and not used by the channel loggers. 1 written, 0 failed.
    int32_t (*write)(VHsys_logger* logger, const char* text, size_t length, uint32_t severity,
                     const char* tag, size_t tagLength, int32_t kind);
    // Closes the logger held in *slot and clears the slot. 1 closed, 0 failed.
    int32_t (*close)(VHsys_logger** slot);
    // The channel written to (standard error, or the -log / -alog file).
    VHsys_channel* channel;
    // 1 when the logger owns its channel (a file logger closes it).
    int32_t ownsChannel;
};

// Makes a logger on a standard channel (the driver passes -7, standard error),
// opened text unbuffered for writing; closes the current logger, if any, and
// installs the new one. 1 done, 0 failed (the current logger stays).
int32_t VHsys_OpenLog(int32_t standardChannel);

// Makes a logger on the named file (truncated, or appended to when append is
// 1); closes the current logger and installs the new one. 1 done, 0 failed
// (the current logger stays in place).
int32_t VHsys_OpenLogFile(const char* name, int32_t append);

// Writes through the current logger; 0 when there is none or it failed.
int32_t VHsys_LogWrite(const char* text, size_t length, uint32_t severity, const char* tag,
                       size_t tagLength, int32_t kind);

// Closes the current logger; 0 when there is none or the close failed.
// Closing the standard-error logger frees only the logger; a file logger
// also closes its channel.
int32_t VHsys_CloseLog();

// The process-wide logger slot (the current logger, or null). The services
// table's logger slot points here.
VHsys_logger** VHsys_LoggerSlot();

// Holds the log: from now on the text written through the channel loggers
// is kept in memory, laid out, instead of being written. The driver holds
// the log from a -log or -alog option to the end of the options, so that the
// file is neither created nor truncated before every option has been checked
// against it.
void VHsys_HoldLog();

// Ends the hold and writes the kept text through the logger now in force.
// 1 written (or nothing kept), 0 the write failed.
int32_t VHsys_ReleaseHeldLog();

// Lays a diagnostic or message text out as the log writes it: wraps at 72
// columns and makes unprintable bytes visible; for kind 3 a line feed is
// appended. Out must have room for 7 * length + 2 bytes; returns the number
// of bytes written. Exposed for tests and for loggers of other kinds.
size_t VHsys_FormatLogText(const char* text, size_t length, int32_t kind, char* out);
