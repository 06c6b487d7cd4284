/*
 * Compares, searches, changes and copies NUL-terminated texts byte by byte, independent of the
 * locale in force. The comparing and case-changing functions share the folding helpers at the top,
 * and the substring search rests on the bounded comparison. Functions that return a new text
 * allocate it with malloc and leave freeing it to the caller; those that work in place need
 * writable text and never lengthen it.
 */
#include "libraries/tcp/httpd/sstring.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// The cast makes a byte such as 0xE9 count as -23 even where plain char is unsigned.
int byte_of(char c) { return static_cast<signed char>(c); }
int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int ZQUTL_strcasecmp(const char* first, const char* second) {
    for (;; ++first, ++second) {
        int a = upper(byte_of(*first)), b = upper(byte_of(*second));
        if (a != b) return a - b;
        if (a == 0) return 0;
    }
}

int ZQUTL_strncasecmp(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int x = byte_of(a[i]), y = byte_of(b[i]);
        if (x == 0 || y == 0) return x - y;
        // Folding down instead of up matters for characters between 'Z' and 'a': '_' (95) against
        // 'a' gives 95 - 97 = -2 here, but 95 - 65 = 30 in ZQUTL_strcasecmp.
        if (lower(x) != lower(y)) return lower(x) - lower(y);
    }
    return 0;
}

char* ZQUTL_strcasestr(const char* text, const char* part) {
    if (!text || !part || !*part) return nullptr;
    int first = byte_of(part[0]);
    size_t rest = std::strlen(part + 1);
    for (const char* p = text; *p; ++p) {
        int c = byte_of(*p);
        bool starts = is_letter(first) ? upper(c) == upper(first) : c == first;
        // The comparison stops at the text's NUL, so a part longer than what remains is not read
        // past the end; a one-character part leaves zero bytes to compare and matches at once.
        if (starts && ZQUTL_strncasecmp(p + 1, part + 1, rest) == 0) return const_cast<char*>(p);
    }
    return nullptr;
}

int ZQUTL_strreplace(char* text, char from, char to) {
    int n = 0;
    for (char* p = text; *p; ++p)
        if (*p == from) {
            *p = to;
            ++n;
        }
    return n;
}

int ZQUTL_strisspace(const char* text) {
    for (const char* p = text; *p; ++p)
        if (!is_space(*p)) return 0;
    return 1;
}

char* ZQUTL_strtoupper(char* text) {
    for (char* p = text; *p; ++p) *p = char(upper(byte_of(*p)));
    return text;
}

char* ZQUTL_strtolower(char* text) {
    for (char* p = text; *p; ++p) *p = char(lower(byte_of(*p)));
    return text;
}

char* ZQUTL_strdup(const char* text) {
    return text ? ZQUTL_strndup(text, std::strlen(text)) : nullptr;
}

char* ZQUTL_strndup(const char* text, size_t n) {
    if (!text) return nullptr;
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) return nullptr;
    size_t length = strnlen(text, n);
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* ZQUTL_strcat(const char* text, ...) {
    // The arguments are walked twice, first to sum the lengths and then to copy, so the list is
    // started anew for the second walk.
    size_t total = 0;
    va_list args;
    va_start(args, text);
    for (const char* t = text; t; t = va_arg(args, const char*)) total += std::strlen(t);
    va_end(args);
    char* result = static_cast<char*>(std::malloc(total + 1));
    if (!result) return nullptr;
    char* end = result;
    va_start(args, text);
    for (const char* t = text; t; t = va_arg(args, const char*)) {
        size_t n = std::strlen(t);
        std::memcpy(end, t, n);
        end += n;
    }
    va_end(args);
    *end = '\0';
    return result;
}

int ZQUTL_strindex(const char* text, char c) {
    const char* p = std::strchr(text, c);
    // strchr also finds the terminator when c is NUL; testing c turns that into -1.
    return p && c ? int(p - text) : -1;
}

int ZQUTL_strrindex(const char* text, char c) {
    const char* p = std::strrchr(text, c);
    return p && c ? int(p - text) : -1;
}

char* ZQUTL_strncpy(char* target, const char* source, size_t size) {
    if (size == 0) return target;
    size_t n = strnlen(source, size - 1);
    std::memcpy(target, source, n);
    target[n] = '\0';
    return target + n;
}

// With ':' as separator, "Host : a b \r\n" gives the name "Host" and the value "a b": the line is
// cut at the colon first, then each half is trimmed. Both results point into line, so they last
// only as long as it does.
void ZQUTL_strnamevalue(char* line, char** name, char** value, char separator) {
    while (is_space(*line)) ++line;
    *name = line;
    char* sep = std::strchr(line, separator);
    char* nameEnd;
    if (sep) {
        nameEnd = sep;
        *sep = '\0';
        char* v = sep + 1;
        while (is_space(*v)) ++v;
        char* end = v;
        while (*end && *end != '\r' && *end != '\n') ++end;
        // The value's first character is never cut, even when it is white space.
        while (end > v + 1 && is_space(end[-1])) --end;
        *end = '\0';
        *value = v;
    } else {
        nameEnd = line + std::strlen(line);
        *value = nameEnd;
    }
    while (nameEnd > line + 1 && is_space(nameEnd[-1])) --nameEnd;
    *nameEnd = '\0';
}
