// String helpers of the HTTP server. Texts are NUL-terminated. Case is
// folded for the ASCII letters only, each byte taken as a signed char (so
// that bytes above 127 compare below every ASCII byte), as the platform's C
// locale does.
#pragma once

#include <cstddef>

// 0 when equal ignoring case, else the difference of the upper-cased bytes
// at the first place they differ.
int ZQUTL_strcasecmp(const char* first, const char* second);
// At most n bytes, lower-cased; where either text ends within them, the
// plain difference of the two bytes there.
int ZQUTL_strncasecmp(const char* a, const char* b, size_t n);
// The first place of part in text ignoring case (a first character that is
// not a letter must match exactly), or null; an empty part is never found.
char* ZQUTL_strcasestr(const char* text, const char* part);
// Replaces every byte from by to in place; the number replaced.
int ZQUTL_strreplace(char* text, char from, char to);
// 1 when the text is empty or all white space.
int ZQUTL_strisspace(const char* text);
char* ZQUTL_strtoupper(char* text);
char* ZQUTL_strtolower(char* text);
// New copies (malloc), or null when memory is exhausted. strndup keeps at
// most n bytes and gives null for a null text.
char* ZQUTL_strdup(const char* text);
char* ZQUTL_strndup(const char* text, size_t n);
// A new text made of every argument up to the null one, in order.
char* ZQUTL_strcat(const char* text, ...);
// The position of the first or last c, or -1.
int ZQUTL_strindex(const char* text, char c);
int ZQUTL_strrindex(const char* text, char c);
// Copies at most size - 1 bytes and always terminates (nothing for size 0);
// the address of the target's terminator (the target itself for size 0).
char* ZQUTL_strncpy(char* target, const char* source, size_t size);
// Cuts "name <separator> value" in place: white space before the name and
// after the separator is passed over, trailing white space of both is cut,
// and the value ends at a CR or LF. Without the separator the whole line is
// the name and the value is empty.
void ZQUTL_strnamevalue(char* line, char** name, char** value, char separator);
