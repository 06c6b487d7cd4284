// The files of external text entities and their rules lists, for the
// dispatcher.
#pragma once

#include <cstdint>
#include <string>

#include "markup_records.h"
#include "runtime/markup/parse_requests.h"
#include "runtime/markup/rule_tables.h"
#include "vm/machine.h"

struct VHio_inputSource;

// The file of an external text entity: the library's file for its public
// identifier, else for its system identifier, else the system identifier;
// an entity without identifiers by the library's file for its name. Empty
// when no file is found; `searched` is then the last name looked for, and
// empty when nothing names a file at all.
std::string resolveEntityFile(VHmkp_parseRequest* r, const VHkrn_entity* e, std::string* searched);
// A name for the entity's file that names no file: external exception 104.
[[noreturn]] void raiseTextEntityFileMissing(const VHkrn_inputEntity* pin, const std::string& name);
// Nothing names the entity's file: error 6028.
[[noreturn]] void raiseUnresolvedTextEntity(const VHkrn_inputEntity* pin);
// The parser reads the source as the external text entity it opened.
VHmkp_nestedInput* feedTextEntity(VHmkp_parseRequest* r, VHio_inputSource* source);
// The rules list of an external text entity: the predefined entities have
// lists of their own, a named entity the list of its name (the second
// result is 1 then) or the #IMPLIED list.
VHmkp_ruleList textEntityRules(const VHkrn_inputEntity* pin, int32_t* named);

// The default code of an external text entity ended (or was unwound): #SGML
// is its own stream again.
void VHmkp_EndDefaultTextCode(VHmkp_parseRequest* r);
// The file that the default code's handlers found for the entity, once;
// false when the code found the text itself.
bool VHmkp_TakeDefaultCodeFile(std::string* path);
void VHmkp_ForgetDefaultCodeFile();
// StartCodeInput, ErrorEntityFileMissing and ErrorEntityUnresolved.
void VHmkp_RegisterTextEntityHandlers(VHvm_opcodeHandler* table);
