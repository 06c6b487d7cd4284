// What the markup run time reads of the parser at an event, whichever parser
// runs: read through the request's parser table, which both parsers fill in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "markup_records.h"
#include "runtime/markup/parse_requests.h"

// The element type of a start tag (event 58).
inline const VHkrn_elementType* VHmkp_StartedElementType(const VHmkp_parseRequest* r) {
    return r->parser.StartedElementType(r->context);
}
// The parser's innermost open element (events 13, 30, 31) and whether the
// parser admitted it as an inclusion.
inline const void* VHmkp_TopParserElement(const VHmkp_parseRequest* r) {
    return r->parser.OpenElement(r->context, 0);
}
// The SGML parser's record of the element just started (it carries the
// element's short-reference map); null for XML, which has no maps.
inline const void* VHmkp_StartedParserElement(const VHmkp_parseRequest* r) {
    return r->shortReferenceMaps ? VHmkp_TopParserElement(r) : nullptr;
}
inline int32_t VHmkp_TopElementIsInclusion(const VHmkp_parseRequest* r) {
    const VHkrn_openElement* top = r->parser.OpenElement(r->context, 0);
    return top != nullptr && (top->status & OE_INCLUDED) ? 1 : 0;
}
inline const VHkrn_elementType* VHmkp_TopElementType(const VHmkp_parseRequest* r) {
    return r->parser.OpenElementType(r->context, 0);
}
// The DTD of the parse (null for the XML instance parser).
inline const VHkrn_dtd* VHmkp_ParserDtd(const VHmkp_parseRequest* r) {
    return r->context != nullptr ? r->parser.Dtd(r->context) : nullptr;
}
// The entity of events 34, 38 and 41.
inline VHkrn_entity* VHmkp_ParserEntity(const VHmkp_parseRequest* r) {
    return r->parser.Entity(r->context);
}
// The syntax the document is read under, and its name-case flags.
int32_t VHmkp_SyntaxFoldsGeneralNames(const VHmkp_parseRequest* request);
int32_t VHmkp_SyntaxFoldsEntityNames(const VHmkp_parseRequest* request);

// A character number as the UTF-8 text it is delivered as (1 to 6 bytes, the
// longer forms for numbers past Unicode's range); the number of bytes.
inline size_t VHmkp_EncodeCharacter(uint32_t c, unsigned char out[6]) {
    const size_t n = c < 0x80u        ? 1
                     : c < 0x800u     ? 2
                     : c < 0x10000u   ? 3
                     : c < 0x200000u  ? 4
                     : c < 0x4000000u ? 5
                                      : 6;
    static const unsigned char kLead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    for (size_t i = n - 1; i > 0; --i) {
        out[i] = static_cast<unsigned char>(0x80u | (c & 0x3Fu));
        c >>= 6;
    }
    out[0] = static_cast<unsigned char>(kLead[n] | c);
    return n;
}

// The text of an internal entity's replacement text: its text pieces, and
// the characters above 255 that it holds as numbers (a parse that allows
// them and reads the literal before UTF-8 delivery is on) as UTF-8 text.
inline void VHmkp_AppendEntityText(const VHkrn_textPiece* pieces, std::string* text) {
    for (const VHkrn_textPiece* t = pieces; t != nullptr; t = t->next) {
        if (VHkrn_IsTextPiece(t)) {
            text->append(reinterpret_cast<const char*>(t->text), t->length);
        } else if (t->kind == VHkrn_pieceKindCharacter) {
            unsigned char bytes[6];
            const size_t n = VHmkp_EncodeCharacter(static_cast<uint32_t>(t->length), bytes);
            text->append(reinterpret_cast<const char*>(bytes), n);
        }
    }
}
