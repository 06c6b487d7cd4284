#include "libraries/tcp/httpd/split.h"

#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Where the separator after position p begins and where the next field
// starts; false when no separator follows.
struct Cut {
    char* separator;
    char* next;
};

bool next_cut(char* p, const char* separators, Cut* cut) {
    size_t n = std::strlen(separators);
    if (n == 0) {
        while (*p && !is_blank(*p)) ++p;
        if (!*p) return false;
        cut->separator = p;
        while (is_blank(*p)) ++p;
        cut->next = p;
        // Blanks at the end of the text make no empty last field.
        return *p != '\0';
    }
    p += std::strcspn(p, separators);
    if (!*p) return false;
    cut->separator = p;
    cut->next = n == 1 ? p + 1 : p + std::strspn(p, separators);
    return true;
}

}  // namespace

int ZQUTL_split(char* text, char** fields, int max, const char* separators) {
    if (!text || !*text) return 0;
    char* p = text;
    if (!*separators) {
        while (is_blank(*p)) ++p;
        if (!*p) return 0;
    }
    int count = 0;
    for (;;) {
        if (count < max) fields[count] = p;
        ++count;
        Cut cut;
        bool more = next_cut(p, separators, &cut);
        // The trailing blanks of the last field are cut away too.
        if (!more && !*separators && count <= max) {
            char* end = p;
            while (*end && !is_blank(*end)) ++end;
            *end = '\0';
        }
        if (!more) break;
        if (count < max) *cut.separator = '\0';
        p = cut.next;
    }
    return count;
}
