// What the markup run time reads of the parser at an event, whichever parser
// runs: the SGML kernel (parser kinds 1 and 2) and the XML instance parser
// (kind 3) keep these in different records behind the common frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "markup_parser.h"

struct VHmkp_parseRequest;

// The element type of a start tag (event 58).
const VHkrn_elementType* VHmkp_StartedElementType(const VHmkp_parseRequest* request);
// The parser's innermost open element (events 13, 30, 31) and whether the
// parser admitted it as an inclusion.
const void* VHmkp_TopParserElement(const VHmkp_parseRequest* request);
// The SGML parser's record of the element just started (it carries the
// element's short-reference map); null for XML, which has no maps.
const void* VHmkp_StartedParserElement(const VHmkp_parseRequest* request);
int32_t VHmkp_TopElementIsInclusion(const VHmkp_parseRequest* request);
const VHkrn_elementType* VHmkp_TopElementType(const VHmkp_parseRequest* request);
// The DTD of the parse (null for the XML instance parser).
const VHkrn_dtd* VHmkp_ParserDtd(const VHmkp_parseRequest* request);
// The entity of events 34, 38 and 41.
VHkrn_entity* VHmkp_ParserEntity(const VHmkp_parseRequest* request);
// The syntax the document is read under, and its name-case flags.
int32_t VHmkp_SyntaxFoldsGeneralNames(const VHmkp_parseRequest* request);
int32_t VHmkp_SyntaxFoldsEntityNames(const VHmkp_parseRequest* request);
