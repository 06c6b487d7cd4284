// The date-time service and the date template engine.
#include "system/datetime.h"

#include "system/arena.h"
#include "system/errors.h"
#include "system/messages.h"
#include "system/support.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Passed to VHsys_InternalError by the engine's range checks; it becomes the number before the
// dash in the reported identification code.
constexpr int32_t moduleDateEngine = 136;
constexpr int32_t moduleDateStrings = 137;
// Plain text is gathered in runs of at most 80 characters, so a 200-character stretch reaches the
// writer as 80, 80 and 40.
constexpr size_t literalLimit = 80;
constexpr size_t nameLimit = 127;

// Real zones lie between -1200 and +1400 (Kiribati); anything outside that,
// or with 60 minutes or more, can only come from a broken record.
bool zoneOffsetValid(int32_t offset) {
    int32_t magnitude = offset < 0 ? -offset : offset;
    return magnitude <= 1400 && magnitude % 100 < 60;
}

// Expands one template in a single forward pass. run() alternates between gathering plain text and
// reading an item letter, item() turns the letter into text from the given time, and all output
// leaves through io->write. The engine allocates nothing and keeps references to the caller's io
// and time, so both must outlive it.
struct Engine {
    VHsys_dateTemplateIo* io;
    const VHsys_dateTime& when;
    // May be null; otherwise it needs room for at least 8 bytes.
    char* unknownItem;
    // True when the "=" of an item has been consumed but its letter has not. It carries that fact
    // over the loop turn in which the text before the "=" is written.
    bool pending = false;
    bool padded = true;
    char literal[literalLimit] = {};
    size_t count = 0;

    Engine(VHsys_dateTemplateIo* io_, const VHsys_dateTime& when_, char* unknownItem_)
        : io(io_), when(when_), unknownItem(unknownItem_) {}

    int write(const char* text, size_t length) { return io->write(io, text, length); }

    int writeNumber(const char* paddedFormat, const char* plainFormat, long value) {
        char text[32];
        int n = std::snprintf(text, sizeof text, padded ? paddedFormat : plainFormat, value);
        return write(text, static_cast<size_t>(n));
    }

    int writeName(VHsys_messageId id) {
        const char* name = VHsys_GetMessageText(id);
        size_t length = strnlen(name, nameLimit);
        return write(name, length);
    }

    // The longest text is that of a three-digit byte, such as "%255#": five characters and the
    // NUL, within the 8 bytes. The cast to unsigned char comes first because std::isprint is
    // undefined for negative values other than EOF.
    void noteUnknown(char letter) {
        if (unknownItem == nullptr) return;
        unsigned char c = static_cast<unsigned char>(letter);
        if (std::isprint(c))
            std::snprintf(unknownItem, 8, "%c", c);
        else
            std::snprintf(unknownItem, 8, "%%%d#", c);
    }

    int run();
    int item(char letter);
};

// Returns 0 to let run() go on, or an engine result that ends the expansion. The comma operators
// drop the writer's return value and yield 0 instead.
int Engine::item(char letter) {
    const VHsys_dateTime& t = when;
    switch (letter) {
    case 'H': return writeNumber("%02ld", "%ld", t.hours), 0;
    case 'h': {
        // Hours 0 and 12 both give 12, and 13 gives 1.
        long h = t.hours % 12 == 0 ? 12 : t.hours % 12;
        return writeNumber("%02ld", "%ld", h), 0;
    }
    case 'm': return writeNumber("%02ld", "%ld", t.minutes), 0;
    case 's':
    case 'S': return writeNumber("%02ld", "%ld", t.seconds), 0;
    case 'a': return write(t.hours < 12 ? "a" : "p", 1), 0;
    case 'A': return write(t.hours < 12 ? "A" : "P", 1), 0;
    case 'Y':
        // The padded form is the two-digit year, for which both formats are the same: 1999 gives
        // 99 and 2005 gives 05. Only =xY reaches the full year below.
        if (padded) return writeNumber("%02ld", "%02ld", t.year % 100), 0;
        return writeNumber("%ld", "%ld", t.year), 0;
    case 'M': return writeNumber("%02ld", "%ld", t.month + 1), 0;
    case 'n':
        // The month is added to the id of January to find the name, so a value outside 0..11 would
        // select some unrelated message. The weekday is checked for the same reason.
        if (t.month < 0 || t.month > 11) VHsys_InternalError(moduleDateEngine, __LINE__);
        return writeName(VHmsg_monthJanuary + static_cast<uint32_t>(t.month)), 0;
    case 'D': return writeNumber("%02ld", "%ld", t.day), 0;
    case 'W':
        if (t.weekday < 0 || t.weekday > 6) VHsys_InternalError(moduleDateEngine, __LINE__);
        return writeName(VHmsg_daySunday + static_cast<uint32_t>(t.weekday)), 0;
    case 't': {
        // Checked before the offset, which means nothing while zoneKnown is 0.
        if (!t.zoneKnown) return VHsys_dateZoneUnknown;
        if (!zoneOffsetValid(t.zoneOffset)) VHsys_InternalError(moduleDateEngine, __LINE__);
        char text[16];
        // The width of 5 includes the sign, so 530 gives "+0530", -330 gives "-0330" and 0 gives
        // "+0000". An x after the "=" has no effect here.
        int n = std::snprintf(text, sizeof text, "%+05d", static_cast<int>(t.zoneOffset));
        return write(text, static_cast<size_t>(n)), 0;
    }
    case '=': return write("=", 1), 0;
    default: noteUnknown(letter); return VHsys_dateUnknownItem;
    }
}

// Each turn either writes one run of plain text or handles one item. Text already written stays
// written when an error ends the pass, so discarding it is left to the caller.
int Engine::run() {
    if (unknownItem != nullptr) unknownItem[0] = '\0';
    for (;;) {
        count = 0;
        // The previous turn stopped at a "=" and wrote the text before it; go straight to the item
        // letter.
        if (pending) {
            pending = false;
        } else {
            char c;
            bool ended = false;
            while (count < literalLimit) {
                if (io->read(io, &c) == 0) {
                    ended = true;
                    break;
                }
                if (c == '=') {
                    pending = true;
                    break;
                }
                literal[count++] = c;
            }
            // Text goes out before the item or the end that stopped it. If the reader had ended,
            // the next turn calls it once more, so a reader must keep returning 0 after its end.
            if (count > 0) {
                write(literal, count);
                continue;
            }
            // No text and no end means the "=" came first in this turn, and its letter is read
            // right away.
            if (ended) return VHsys_dateDone;
            pending = false;
        }
        char letter;
        if (io->read(io, &letter) == 0) return VHsys_dateEndsInItem;
        padded = true;
        // Only one x is taken as the padding switch; in "=xx" the second x goes to item() as an
        // unknown letter.
        if (letter == 'x') {
            padded = false;
            if (io->read(io, &letter) == 0) return VHsys_dateEndsInItem;
        }
        int result = item(letter);
        if (result != 0) return result;
    }
}

// The string adapter: a template in memory, the result in a growing buffer.
struct StringAdapter {
    // Must stay the first member: the engine hands back a pointer to io, and the callbacks cast it
    // to the whole adapter.
    VHsys_dateTemplateIo io;
    const char* cursor;
    size_t remaining;
    char* result;
    size_t capacity;
    size_t used;
};

// One record serves all in-memory expansions, so one must finish before the next starts.
StringAdapter* adapter = nullptr;

int adapterRead(VHsys_dateTemplateIo* io, char* c) {
    auto* a = reinterpret_cast<StringAdapter*>(io);
    if (a->remaining == 0) return 0;
    *c = *a->cursor++;
    a->remaining--;
    return 1;
}

int adapterWrite(VHsys_dateTemplateIo* io, const char* text, size_t length) {
    auto* a = reinterpret_cast<StringAdapter*>(io);
    if (text == nullptr) VHsys_InternalError(moduleDateStrings, __LINE__);
    // Keeps space for the NUL and one byte more. The null test makes even an empty write allocate,
    // which formatDateString relies on. Capacity starts at 100 and triples: 150 characters into an
    // empty buffer take 300.
    if (a->used + length + 1 >= a->capacity || a->result == nullptr) {
        size_t capacity = a->capacity ? a->capacity : 100;
        while (a->used + length + 1 >= capacity) capacity *= 3;
        a->result = static_cast<char*>(VHmpa_Reallocate(capacity, a->result));
        a->capacity = capacity;
    }
    std::memcpy(a->result + a->used, text, length);
    a->used += length;
    a->result[a->used] = '\0';
    return 1;
}

}  // namespace

// Returns 1 in all cases; zoneKnown tells whether the offset could be worked out. The record is
// filled before timegm runs, because timegm may normalise the structure it is given.
int32_t VHsys_DateTime(VHsys_dateTime* record) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    *record = VHsys_dateTime{local.tm_sec,
                             local.tm_min,
                             local.tm_hour,
                             local.tm_mday,
                             local.tm_mon,
                             local.tm_year + 1900,
                             local.tm_wday,
                             local.tm_yday,
                             local.tm_isdst,
                             0,
                             0};
    std::tm universal{};
    if (gmtime_r(&now, &universal) != nullptr) {
        // Both broken-down times read as if they were in one zone: their
        // difference is the zone's offset.
        long seconds = static_cast<long>(timegm(&local) - timegm(&universal));
        long m = seconds / 60;
        // Division and remainder both keep the sign, so hours and minutes agree: 19800 seconds are
        // 330 minutes and give 530, while -12600 seconds are -210 minutes and give -330.
        record->zoneOffset = static_cast<int32_t>((m / 60) * 100 + m % 60);
        record->zoneKnown = 1;
    }
    return 1;
}

int VHsys_ExpandDateTemplateAt(VHsys_dateTemplateIo* io, const VHsys_dateTime& when,
                               char* unknownItem) {
    Engine engine(io, when, unknownItem);
    return engine.run();
}

// The clock is read once, before expansion, so all items of a template show the same moment. The
// third scratch buffer is changed only on results 1 and 3.
int VHsys_ExpandDateTemplate(VHsys_dateTemplateIo* io) {
    VHsys_dateTime now{};
    VHsys_GetDateTime(&now);
    char unknown[8];
    int result = VHsys_ExpandDateTemplateAt(io, now, unknown);
    if (char* scratch = VHsys_ScratchBuffer(2)) {
        if (result == VHsys_dateUnknownItem)
            std::snprintf(scratch, VHsys_scratchBufferSize, "%s", unknown);
        else if (result == VHsys_dateEndsInItem)
            scratch[0] = '\0';
    }
    return result;
}

int32_t VHsys_InitDateStrings() {
    if (adapter == nullptr)
        adapter = static_cast<StringAdapter*>(VHmpa_Allocate(sizeof(StringAdapter)));
    *adapter = StringAdapter{{adapterRead, adapterWrite}, nullptr, 0, nullptr, 0, 0};
    return 1;
}

// formatDateString clears the result pointer whenever it returns, so a text found here belongs to
// an expansion that was left by an unwind.
void VHsys_TermDateStrings() {
    if (adapter == nullptr) return;
    if (adapter->result != nullptr) VHmpa_Free(adapter->result);
    VHmpa_FreeAndClear(adapter);
}

namespace {

// A null time means the current one. With a given time the unknown letter is not noted, so the
// scratch buffer stays untouched and errorPosition alone tells where the template failed.
int formatDateString(const VHsys_dateTime* when, size_t length, const char* templateText,
                     char** resultText, size_t* resultLength, const char** errorPosition) {
    if (adapter == nullptr) VHsys_InitDateStrings();
    adapter->cursor = templateText;
    // A null template counts as empty, whatever length was passed.
    adapter->remaining = templateText ? length : 0;
    adapter->result = nullptr;
    adapter->capacity = 0;
    adapter->used = 0;
    int result = when ? VHsys_ExpandDateTemplateAt(&adapter->io, *when, nullptr)
                      : VHsys_ExpandDateTemplate(&adapter->io);
    if (result == VHsys_dateDone) {
        // An empty template never calls the writer; this empty write allocates the buffer, so the
        // caller still gets a NUL-terminated text to free.
        if (adapter->result == nullptr) adapterWrite(&adapter->io, "", 0);
        *resultText = adapter->result;
        *resultLength = adapter->used;
    } else {
        // Drops the text expanded before the error.
        if (adapter->result != nullptr) VHmpa_Free(adapter->result);
        *resultText = nullptr;
        *resultLength = 0;
        // The cursor stands right after the offending letter.
        if (result == VHsys_dateUnknownItem && errorPosition != nullptr)
            *errorPosition = adapter->cursor - 1;
    }
    // The text now belongs to the caller or is already freed. Forgetting it here keeps
    // VHsys_TermDateStrings from freeing it again.
    adapter->result = nullptr;
    adapter->capacity = 0;
    adapter->used = 0;
    return result;
}

}  // namespace

int VHsys_FormatDateString(size_t length, const char* templateText, char** resultText,
                           size_t* resultLength, const char** errorPosition) {
    return formatDateString(nullptr, length, templateText, resultText, resultLength, errorPosition);
}

int VHsys_FormatDateStringAt(const VHsys_dateTime& when, size_t length, const char* templateText,
                             char** resultText, size_t* resultLength, const char** errorPosition) {
    return formatDateString(&when, length, templateText, resultText, resultLength, errorPosition);
}
