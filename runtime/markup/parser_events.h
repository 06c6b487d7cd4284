// What the markup run time reads of the parser at an event, whichever parser
// runs: read through the request's parser table, which both parsers fill in.
#pragma once

#include <cstddef>
#include <cstdint>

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
