// Names of the catalogue's texts: VHmsg_<name> is the identifier of the text
// listed under that name in system/message_catalogue.def.
#pragma once

#include <cstdint>

#include "vhsys.h"

enum VHsys_message : VHsys_messageId {
#define VHSYS_MESSAGE(cls, index, name, text) VHmsg_##name = VHsys_MessageId(cls, index),
#define VHSYS_KEYWORD_NAME(cls, index, text)
#define VHSYS_PARSER_TEXT(cls, index, text)
#define VHSYS_NO_TEXT(cls, index)
#include "system/message_catalogue.def"
#undef VHSYS_MESSAGE
#undef VHSYS_KEYWORD_NAME
#undef VHSYS_PARSER_TEXT
#undef VHSYS_NO_TEXT
};
