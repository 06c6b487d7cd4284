// The start of an XML document, as both XML parsers read it: what its first
// bytes do with a UTF-8 byte-order mark.
#pragma once

#include <cstddef>

// No mark, a mark to pass over, one that an XML declaration naming another
// encoding contradicts (it stays text, as the bytes stand), or too few bytes
// yet to tell.
enum VHkrn_markReading { VHkrn_noMark, VHkrn_skipMark, VHkrn_keepMark, VHkrn_waitForMark };

// Reads the bytes [p, e) of a document's start; `last` says no more follow.
VHkrn_markReading VHkrn_ReadDocumentStart(const unsigned char* p, const unsigned char* e,
                                          bool last);
