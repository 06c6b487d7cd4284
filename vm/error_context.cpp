// The error context of a shelf (see error_context.h).
//
// Each variable frame of a caller records the function it called and the
// number of item-reference entries at the call; a shelf-reference argument
// with slot s is the entry s places below that number. A shelf that is
// passed on through several calls is named in one line per call:
//
//   GLOBAL STREAM 'WORDS' is referenced as a function argument in:
//      function 'INNER' (as argument 'W')
//      called by 'OUTER' (as argument 'LIST')
#include "vm/error_context.h"

#include <cstring>
#include <string>

#include "vm/item_references.h"
#include "vm/program.h"
#include "vm/shelves.h"
#include "vm/variables.h"

namespace {

constexpr size_t kClip = 128;
constexpr size_t kContextSize = 4096;
char contextText[kContextSize];

void AppendClipped(std::string& out, const char* name, size_t length) {
    out.append(name, length > kClip ? kClip : length);
    if (length > kClip) out += "...";
}

const VHvm_definedFunction* FunctionByCode(const VHvm_slot* code) {
    for (const VHvm_definedFunction& f : VHvm_Program().definedFunctions)
        if (f.entry == code && f.entryPosition != 0) return &f;
    return nullptr;
}

// The names under which the call passed the shelf, "(as argument 'A' and
// 'B')", or "" when no argument of the call refers to it.
std::string ArgumentNames(const VHvm_definedFunction& f, uint32_t referenceTop,
                          const VHvm_shelf* shelf) {
    std::string names;
    const uint32_t count = VHvm_ItemReferenceCount();
    // The argument list is kept last argument first.
    for (auto a = f.arguments.rbegin(); a != f.arguments.rend(); ++a) {
        if (a->slot >= referenceTop || referenceTop - a->slot > count) continue;
        const VHvm_itemRefEntry* e = VHvm_ItemReferenceAt(count - referenceTop + a->slot);
        if (e->shelf != shelf || e->kind < VHvm_shelfCounter || e->kind > VHvm_shelfOpaque)
            continue;
        names += names.empty() ? "(as argument '" : " and '";
        AppendClipped(names, VHvm_ProgramDataAddress(a->nameOffset), a->nameLength);
        names += "'";
    }
    if (!names.empty()) names += ")";
    return names;
}

}  // namespace

void VHvm_ComposeErrorContext(const VHvm_shelf* shelf, char* buffer, size_t size) {
    if (size == 0) return;
    buffer[0] = '\0';
    if (shelf == nullptr) return;
    std::string text;
    const VHvm_slot* called = nullptr;
    uint32_t referenceTop = 0;
    for (uint32_t depth = 0; VHvm_RecordedCall(depth, &called, &referenceTop); ++depth) {
        const VHvm_definedFunction* f = called ? FunctionByCode(called) : nullptr;
        if (f == nullptr) break;
        std::string names = ArgumentNames(*f, referenceTop, shelf);
        if (names.empty()) break;
        std::string line;
        if (depth == 0) {
            line += VHvm_IsFrameVariable(shelf) ? "LOCAL " : "GLOBAL ";
            line += VHvm_ShelfTypeName(shelf);
            line += " '";
            AppendClipped(line, shelf->name, shelf->nameLength);
            line += "' is referenced as a function argument in:\n   function '";
        } else {
            line += "\n   called by '";
        }
        AppendClipped(line, f->name.text, f->name.length);
        line += "' " + names;
        // Room is kept for the mark of a text cut short.
        if (text.size() + line.size() + 4 >= size) {
            if (depth > 0) text += "\n...";
            break;
        }
        text += line;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
}

const char* VHvm_ShelfErrorContext(const VHvm_shelf* shelf, const VHvm_shelf* other) {
    VHvm_ComposeErrorContext(shelf, contextText, other ? kContextSize / 2 : kContextSize);
    if (other) {
        size_t used = std::strlen(contextText);
        if (used > 0 && used + 1 < kContextSize) contextText[used++] = '\n';
        VHvm_ComposeErrorContext(other, contextText + used, kContextSize - used);
        if (used > 0 && contextText[used] == '\0') contextText[used - 1] = '\0';
    }
    return contextText;
}
