// The markup parsers' message numbers by name, from the message list
// (system/parser_messages.def): the number indexes the message catalogue
// (main text and detail template), so the values are fixed; a state raises a
// message by its name.
#pragma once

#include <cstdint>

enum VHkrn_parserMessage : uint32_t {
#define VHSYS_PARSER_MESSAGE(number, name, text, detail) VHkrn_msg##name = number,
#include "system/parser_messages.def"
#undef VHSYS_PARSER_MESSAGE
};

inline constexpr uint32_t VHkrn_parserMessageCount = 281;
