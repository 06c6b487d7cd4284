// Date and time (services slot 7) and the date template engine.
//
// A template is text in which "=" introduces an item: =H =h =m =s =S hours,
// 12-hour hours, minutes, seconds; =a =A a/p and A/P; =Y year (=xY the whole
// year); =M month number; =n month name; =D day; =W weekday name; =t zone
// offset; == one equals sign. An x after the "=" turns padding off.
#pragma once

#include <cstddef>
#include <cstdint>

struct VHsys_dateTime {
    int32_t seconds;  // 0..61
    int32_t minutes;  // 0..59
    int32_t hours;  // 0..23
    int32_t day;  // day of the month, 1..31
    int32_t month;  // 0..11, 0 = January
    int32_t year;  // full year, e.g. 1999
    int32_t weekday;  // 0..6, 0 = Sunday
    int32_t yearDay;
    int32_t daylightSaving;
    int32_t zoneKnown;  // 1 when zoneOffset is valid
    int32_t zoneOffset;  // hours x 100 + minutes, with the sign of the offset
};

// Services slot 7: fills the record with the local time of the moment; 1.
int32_t VHsys_DateTime(VHsys_dateTime* record);

// The template reader and writer the engine works through.
struct VHsys_dateTemplateIo {
    // Stores the next template character and returns 1, or 0 at the end.
    int (*read)(VHsys_dateTemplateIo* io, char* character);
    // Appends text to the result; returns 1.
    int (*write)(VHsys_dateTemplateIo* io, const char* text, size_t length);
};

// Engine results.
enum : int {
    VHsys_dateDone = 0,
    VHsys_dateUnknownItem = 1,  // the letter is formatted into the third scratch buffer
    VHsys_dateZoneUnknown = 2,
    VHsys_dateEndsInItem = 3,  // template ends after "=" or "=x"
};

// Expands a template; the date and time are read once through the guarded
// date-time call.
int VHsys_ExpandDateTemplate(VHsys_dateTemplateIo* io);
// The same with a given date and time. When unknownItem is not null it receives
// the offending letter's text ("q", or "%7#" for an unprintable byte) on
// result 1 and the empty text on result 3 (room: at least 8 bytes); the engine
// above puts this text into the third scratch buffer.
int VHsys_ExpandDateTemplateAt(VHsys_dateTemplateIo* io, const VHsys_dateTime& when,
                               char* unknownItem);

// Expands a template held in memory. 0 with a new NUL-terminated text (a
// system allocation: the caller frees it with VHmpa_Free) and its length; otherwise the engine's result, a null text
// and length 0, and for result 1 the address of the offending letter.
int VHsys_FormatDateString(size_t length, const char* templateText, char** resultText,
                           size_t* resultLength, const char** errorPosition);
// The same at a given date and time (used by tests and by callers that read
// the clock themselves).
int VHsys_FormatDateStringAt(const VHsys_dateTime& when, size_t length, const char* templateText,
                             char** resultText, size_t* resultLength, const char** errorPosition);

// The compiler's initialise and terminate phases: the adapter record.
int VHsys_InitDateStrings();
void VHsys_TermDateStrings();
