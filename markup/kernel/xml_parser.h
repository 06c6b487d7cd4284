// The XML instance parser (parser kind 3): a push parser for well-formed XML
// document instances without a DTD, behind the same nine operations as the
// SGML kernel (declared in markup_parser.h). Besides those operations the
// caller uses the services below: create the syntax after CreateInstance,
// bind the table, and read element and attribute names at events.
#pragma once

#include "markup_records.h"
