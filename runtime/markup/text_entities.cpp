// The files of external text entities: the library's names for their
// identifiers, the directories searched, the errors when none is found; and
// the rules list of an entity.
#include "runtime/markup/text_entities.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "runtime/markup/attributes.h"
#include "markup_records.h"
#include "runtime/input/scan_runners.h"
#include "runtime/input/scanning.h"
#include "runtime/markup/invocation.h"
#include "runtime/markup/parse_requests.h"
#include "runtime/markup/parser_events.h"
#include "runtime/markup/parser_messages.h"
#include "runtime/markup/record_ends.h"
#include "runtime/markup/rule_runners.h"
#include "runtime/markup/rule_tables.h"
#include "runtime/streams/output_pipe.h"
#include "runtime/streams/output_sets.h"
#include "runtime/streams/output_writes.h"
#include "runtime/streams/scopes.h"
#include "runtime/streams/streams.h"
#include "runtime/input/input_sources.h"
#include "system/arena.h"
#include "system/channels.h"
#include "system/errors.h"
#include "system/messages.h"
#include "vm/call_stack.h"
#include "vm/domains.h"
#include "vm/instruction_table.h"
#include "vm/run_errors.h"
#include "vm/runners.h"
#include "vm/shelves.h"
#include "vm/machine.h"

namespace {

bool fileExists(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// The text of a stream item closed on a buffer; empty otherwise.
std::string closedStreamText(VHvm_itemSlot* slot) {
    VHio_stream* s = slot != nullptr ? VHio_StreamOfSlot(slot) : nullptr;
    std::string text;
    if (s == nullptr || s->state != VHio_streamClosed || s->attachment == nullptr ||
        s->attachment->kind != VHio_attachBuffer)
        return text;
    auto* buffer = static_cast<VHvm_buffer*>(s->attachment->destination);
    for (VHvm_chunk* c = buffer != nullptr ? buffer->first : nullptr; c != nullptr; c = c->next)
        text.append(c->data(), c->used);
    return text;
}

// The built-in stream shelves of the library: #LIBRARY maps public and
// system identifiers to file names, #LIBPATH lists the directories to try.
constexpr uint32_t kLibraryShelf = 9;
constexpr uint32_t kLibpathShelf = 10;

// A file name looked up as given, next to the files of the entities that
// refer to it, and in the #LIBPATH directories.
std::string findEntityFile(VHmkp_parseRequest* r, std::string name) {
    if (name.compare(0, 5, "file:") == 0) name.erase(0, 5);
    if (name.empty()) return {};
    if (fileExists(name)) return name;
    if (name[0] == '/') return {};
    for (VHmkp_nestedInput* in = r->inputs; in != nullptr; in = in->outer) {
        if (in->nameCopy == nullptr) continue;
        std::string from(in->nameCopy);
        size_t slash = from.rfind('/');
        if (slash == std::string::npos) continue;
        std::string candidate = from.substr(0, slash + 1) + name;
        if (fileExists(candidate)) return candidate;
    }
    VHvm_shelf* paths = VHvm_NthProgramShelf(kLibpathShelf, 3);
    for (uint32_t i = 1; paths != nullptr && i <= paths->itemCount; ++i) {
        std::string directory = closedStreamText(VHvm_LocateItem(paths, i));
        if (directory.empty()) continue;
        if (directory.back() != '/') directory += '/';
        if (fileExists(directory + name)) return directory + name;
    }
    return {};
}

// The library's file for an identifier, or the identifier itself.
std::string libraryName(const unsigned char* id, size_t length, bool* mapped) {
    std::string key(reinterpret_cast<const char*>(id), length);
    VHvm_shelf* library = VHvm_NthProgramShelf(kLibraryShelf, 3);
    uint32_t number = 0;
    VHvm_itemSlot* slot =
        library != nullptr && library->keyTable != nullptr
            ? VHvm_FindItemByKey(library, key.data(), static_cast<uint32_t>(key.size()), &number)
            : nullptr;
    *mapped = slot != nullptr;
    return slot != nullptr ? closedStreamText(slot) : key;
}

}  // namespace

// The file of an external text entity: the library's file for its public
// identifier, else for its system identifier, else the system identifier;
// an entity without identifiers by the library's file for its name. Empty
// when no file is found; `searched` is then the last name looked for, and
// empty when nothing names a file at all.
std::string resolveEntityFile(VHmkp_parseRequest* r, const VHkrn_entity* e, std::string* searched) {
    searched->clear();
    if (e == nullptr) return {};
    bool mapped = false;
    if (e->publicId != nullptr && e->publicIdLength != 0) {
        std::string name = libraryName(e->publicId, e->publicIdLength, &mapped);
        if (mapped) {
            *searched = name;
            std::string file = findEntityFile(r, name);
            if (!file.empty()) return file;
        }
    }
    if (e->systemId != nullptr && e->systemIdLength != 0) {
        *searched = libraryName(e->systemId, e->systemIdLength, &mapped);
        return findEntityFile(r, *searched);
    }
    // Without identifiers the library may know the entity by its name (a
    // document type declared with only SYSTEM).
    if (e->publicId == nullptr && e->nameLength != 0) {
        std::string name = libraryName(e->name, e->nameLength, &mapped);
        if (mapped) {
            *searched = name;
            return findEntityFile(r, name);
        }
    }
    return {};
}

namespace {

// Appends at most the room left of the text, and "..." when it was cut.
void appendBounded(std::string* line, const unsigned char* text, size_t length, size_t room) {
    if (length <= room) {
        line->append(reinterpret_cast<const char*>(text), length);
        return;
    }
    line->append(reinterpret_cast<const char*>(text), room);
    line->append("...");
}

// An external text entity for the error lines: "entity" (or "parameter
// entity") and its name, or the kind of an unnamed one, with its external
// identifiers in parentheses.
std::string describeTextEntity(const VHkrn_inputEntity* pin) {
    const VHkrn_entity* e = pin->entity;
    std::string line;
    if (e != nullptr && e->nameLength != 0 && pin->kind != VHkrn_refExternalSubset) {
        line = (e->flags & VHkrn_entParameter) ? "parameter entity " : "entity ";
        appendBounded(&line, e->name, e->nameLength, 200);
    } else {
        switch (pin->kind) {
        case VHkrn_refExternalSubset: line = "#DTD"; break;
        case VHkrn_refBaseSetText: line = "#CHARSET"; break;
        case VHkrn_refCapacityText: line = "#CAPACITY"; break;
        case VHkrn_refSyntaxText: line = "#SYNTAX"; break;
        default: line = "#DEFAULT"; break;
        }
    }
    if (e == nullptr) return line;
    const bool hasPublic = e->publicId != nullptr && e->publicIdLength != 0;
    const bool hasSystem = e->systemId != nullptr && e->systemIdLength != 0;
    if (!hasPublic && !hasSystem) return line;
    line += hasPublic ? " (PUBLIC \"" : " (SYSTEM";
    if (hasPublic) {
        appendBounded(&line, e->publicId, e->publicIdLength, 1000);
        line += '"';
    }
    if (hasSystem) {
        line += " \"";
        appendBounded(&line, e->systemId, e->systemIdLength, 1000);
        line += '"';
    }
    line += ')';
    return line;
}

}  // namespace

// A name for the entity's file that names no file: external exception 104.
[[noreturn]] void raiseTextEntityFileMissing(const VHkrn_inputEntity* pin,
                                             const std::string& name) {
    std::string line = "For " + describeTextEntity(pin) + ": For filename \"";
    appendBounded(&line, reinterpret_cast<const unsigned char*>(name.data()), name.size(), 1000);
    line += "\".";
    VHvm_ThrowExternalException(VHerr_textEntityFileMissing, nullptr, line.c_str(), "");
}

// Nothing names the entity's file: error 6028.
[[noreturn]] void raiseUnresolvedTextEntity(const VHkrn_inputEntity* pin) {
    const std::string line = "For " + describeTextEntity(pin) + ".";
    VHvm_RaiseRunError(VHerr_unresolvedTextEntity, line.c_str(), "");
}

// The parser reads the source as the external text entity it opened.
VHmkp_nestedInput* feedTextEntity(VHmkp_parseRequest* r, VHio_inputSource* source) {
    VHmkp_nestedInput* in = VHmkp_AddNestedInput(r);
    in->source = source;
    VHmkp_SetUpSgmlInBuffer(in);
    return in;
}

// The rules list of an external text entity: the predefined entities have
// lists of their own, a named entity the list of its name (the second
// result is 1 then) or the #IMPLIED list. Kind 7, the core syntax, has none.
VHmkp_ruleList textEntityRules(const VHkrn_inputEntity* pin, int32_t* named) {
    *named = 0;
    switch (pin->kind) {
    case VHkrn_refExternalSubset: return VHmkp_RulesOfKind(VHmkp_rkDtd);
    case 4: return VHmkp_RulesOfKind(VHmkp_rkCharset);
    case 5: return VHmkp_RulesOfKind(VHmkp_rkCapacity);
    case 6: return VHmkp_RulesOfKind(VHmkp_rkSyntax);
    case 7: return VHmkp_ruleList{nullptr, 0};
    default: break;
    }
    const VHkrn_entity* e = pin->entity;
    if (e != nullptr && e->nameLength != 0) {
        const char* name = reinterpret_cast<const char*>(e->name);
        const VHmkp_ruleNameEntry* entry = VHmkp_FoldsEntityNames()
                                               ? VHmkp_FindEntityRulesFolded(0, name, e->nameLength)
                                               : VHmkp_FindEntityRulesExact(0, name, e->nameLength);
        if (entry != nullptr) {
            VHmkp_ruleList list = VHmkp_RulesOfEntry(entry);
            if (list.count != 0) {
                *named = 1;
                return list;
            }
        }
    }
    return VHmkp_RulesOfKind(VHmkp_rkTextEntityImplied);
}

namespace {

// The file of the entity whose default code runs, when the handlers of
// that code found it after the code's own lookup missed it.
thread_local bool defaultFileFound = false;
thread_local std::string defaultFile;

// The built-in stream shelf #SGML.
constexpr uint32_t kSgmlShelf = 17;

VHvm_itemSlot* sgmlSlot() {
    VHvm_shelf* shelf = VHvm_NthProgramShelf(kSgmlShelf, 3);
    VHVM_REQUIRE(VHmkp_moduleRunLoop, shelf != nullptr && shelf->itemCount != 0);
    return VHvm_LocateItem(shelf, 1);
}

VHmkp_parseRequest* textEntityRequest() {
    VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    VHVM_REQUIRE(VHmkp_moduleRunLoop, r != nullptr && r->dispatch.defaultTextCode != 0 &&
                                          r->dispatch.textCapture != nullptr &&
                                          r->context != nullptr && r->context->input != nullptr);
    return r;
}

// StartCodeInput: the default code of an external text entity starts its
// lookup block. EXTERNAL-TEXT-ENTITY rules give the entity's text by what
// they write to their output; so does this code: while it runs, #SGML,
// which it writes to, stands for that output.
int32_t opStartCodeInput() {
    VHmkp_parseRequest* r = textEntityRequest();
    VHvm_itemSlot* slot = sgmlSlot();
    if (r->dispatch.sgmlOwnStream == nullptr) r->dispatch.sgmlOwnStream = slot->stream;
    slot->stream = r->dispatch.textCapture;
    VHvm_ip = VHvm_ip[1].target;
    return 1;
}

// What the code's own lookup misses the resolution of the markup run time
// may still find: the library's file for the public identifier after a
// system identifier that names no file (a URL), the file beside the file
// that refers to the entity, a #LIBPATH directory joined to the name with
// "/", the library's file for a system identifier or for the name of an
// entity without identifiers. True when it found the file.
bool findByRunTime(VHmkp_parseRequest* r, std::string* searched) {
    std::string path = resolveEntityFile(r, r->context->input->entity, searched);
    if (path.empty()) return false;
    defaultFileFound = true;
    defaultFile = path;
    return true;
}

// ErrorEntityFileMissing: the file that names the entity's text is not
// found: external exception 104, unless the run time's resolution finds it
// (the code goes on then, and the parser reads that file).
int32_t opErrorEntityFileMissing() {
    VHmkp_parseRequest* r = textEntityRequest();
    std::string searched;
    if (!findByRunTime(r, &searched)) {
        raiseTextEntityFileMissing(r->context->input, searched);
    }
    VHvm_ip += VHvm_lengthOf<VHop_ErrorEntityFileMissing>;
    return 1;
}

// ErrorEntityUnresolved: nothing names the entity's text: error 6028. A
// public base set, capacity set or syntax of an SGML declaration that
// neither #LIBRARY nor #LIBVALUE knows is read as empty (the parser's own
// knowledge of the text stands for it), and the run time's resolution may
// still find a file (by the library's name for the entity's name).
int32_t opErrorEntityUnresolved() {
    VHmkp_parseRequest* r = textEntityRequest();
    const VHkrn_inputEntity* pin = r->context->input;
    const bool declarationText =
        pin->kind >= VHkrn_refBaseSetText && pin->kind <= VHkrn_refSyntaxText;
    if (!declarationText) {
        std::string searched;
        if (!findByRunTime(r, &searched)) {
            if (!searched.empty()) raiseTextEntityFileMissing(pin, searched);
            raiseUnresolvedTextEntity(pin);
        }
    }
    VHvm_ip += VHvm_lengthOf<VHop_ErrorEntityUnresolved>;
    return 1;
}

}  // namespace

void VHmkp_EndDefaultTextCode(VHmkp_parseRequest* r) {
    if (r->dispatch.sgmlOwnStream == nullptr) return;
    // A run abandoned with the program's shelves already gone has nothing
    // to give back.
    VHvm_shelf* shelf = VHvm_NthProgramShelf(kSgmlShelf, 3);
    if (shelf != nullptr && shelf->itemCount != 0)
        VHvm_LocateItem(shelf, 1)->stream = r->dispatch.sgmlOwnStream;
    r->dispatch.sgmlOwnStream = nullptr;
}

bool VHmkp_TakeDefaultCodeFile(std::string* path) {
    if (!defaultFileFound) return false;
    defaultFileFound = false;
    *path = std::move(defaultFile);
    defaultFile.clear();
    return true;
}

void VHmkp_ForgetDefaultCodeFile() {
    defaultFileFound = false;
    defaultFile.clear();
}

void VHmkp_RegisterTextEntityHandlers(VHvm_opcodeHandler* table) {
    table[VHop_StartCodeInput] = opStartCodeInput;
    table[VHop_ErrorEntityFileMissing] = opErrorEntityFileMissing;
    table[VHop_ErrorEntityUnresolved] = opErrorEntityUnresolved;
}
