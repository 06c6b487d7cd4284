// The DTD listing of markup-events --dump-dtd and of the tests.
#include "markup/kernel/dtd_dump.h"

#include <cstdio>

namespace {

// Makes bytes printable inside a quoted string on one line: a backslash or double quote gets a
// backslash before it, and a control byte or 127 becomes a hex escape, so a tab comes out as \x09.
// Bytes from 128 up pass unchanged. The length alone ends the loop, so a zero byte is printed as
// \x00 and does not cut the text short.
std::string Text(const unsigned char* p, size_t n) {
    std::string out;
    // The longest escape is four characters and the terminator, five bytes in all.
    char buf[8];
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes from 128 up do not turn negative and match the control test
        // below.
        unsigned char ch = p[i];
        if (ch == '\\')
            out += "\\\\";
        else if (ch == '"')
            out += "\\\"";
        else if (ch < 32 || ch == 127) {
            std::snprintf(buf, sizeof buf, "\\x%02x", ch);
            out += buf;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

// Reads any table record through its leading name fields, so the pointer must be to a record that
// can be viewed as VHkrn_nameRecord. Null is not accepted; callers test optional links first.
std::string Name(const void* record) {
    auto* r = static_cast<const VHkrn_nameRecord*>(record);
    return Text(r->name, r->nameLength);
}

// A delimiter as a SHORTREF declaration writes it.
std::string Delimiter(const VHkrn_delimiterString& d) {
    std::string out;
    for (size_t i = 0; i < d.length; ++i) {
        unsigned char ch = d.text[i];
        // Characters that would be invisible, break the line or close the quoted literal are
        // written as references; the rest go through the common escaping.
        switch (ch) {
        case 13: out += "&#RE;"; break;
        case 10: out += "&#RS;"; break;
        case 9: out += "&#TAB;"; break;
        case '"': out += "&#34;"; break;
        default: out += Text(&ch, 1);
        }
    }
    return out;
}

// The two flags combine: MN_R alone gives "+", MN_O alone "?", both "*", neither nothing. Flags on
// a #PCDATA token are not shown.
std::string Occurrence(const VHkrn_modelNode* n) {
    if (n->kind == MK_PCDATA) return "";
    bool r = n->flags & MN_R, o = n->flags & MN_O;
    return r && o ? "*" : r ? "+" : o ? "?" : "";
}

// Appends one node and, by recursion, its members. What first points to depends on the kind: an
// element type for MK_ELEMENT, the first member node for a group. A sequence of A and a
// repeatable, optional choice of B and C comes out as "(A,(B|C)*)".
void Model(const VHkrn_modelNode* n, std::string* out) {
    switch (n->kind) {
    case MK_ELEMENT: *out += Name(n->first); break;
    case MK_PCDATA: *out += "#PCDATA"; break;
    default: {
        const char* connector = n->kind == MK_SEQ ? "," : n->kind == MK_OR ? "|" : "&";
        *out += "(";
        for (auto* m = static_cast<const VHkrn_modelNode*>(n->first); m; m = m->next) {
            Model(m, out);
            if (m->next) *out += connector;
        }
        *out += ")";
    }
    }
    *out += Occurrence(n);
}

// Joins the names with "|", testing the output so far to decide whether a separator is due: A and
// B give "A|B". The caller adds the parentheses, and a null list gives an empty string.
std::string Names(const void* list) {
    std::string out;
    for (auto* n = static_cast<const VHkrn_elementTypeNode*>(list); n; n = n->next)
        out += (out.empty() ? "" : "|") + Name(n->type);
    return out;
}

std::string ValueTokens(const VHkrn_attributeValueToken* v, const char* separator) {
    std::string out;
    for (; v; v = v->next) {
        // Kind 1 has no text: its length field is the character number, so a length of 38 prints
        // as "&#38;". For kinds 4 and 5 the text pointer is really a pointer to a named record.
        if (v->kind == 1)
            out += "&#" + std::to_string(v->length) + ";";
        else if (v->kind == 4 || v->kind == 5)
            out += Name(v->text);
        else
            out += Text(v->text, v->length);
        if (v->next) out += separator;
    }
    return out;
}

// A CDATA value: its text pieces, with a data entity it names as a reference.
std::string CdataValue(const VHkrn_attributeValueToken* v) {
    // Unlike ValueTokens, nothing is put between the pieces, because together they form one
    // string: "a", character 10 and "b" give "a&#10;b".
    std::string out;
    for (; v; v = v->next) {
        if (v->kind == 1)
            out += "&#" + std::to_string(v->length) + ";";
        else if (v->kind == 4)
            out += "&" + Name(reinterpret_cast<const VHkrn_entity*>(v->text)) + ";";
        else
            out += Text(v->text, v->length);
    }
    return out;
}

void Attributes(const VHkrn_attributeDefinition* a, std::string* out) {
    // Indexed by declaredValue. The last entry is empty, so such an attribute shows just its
    // parenthesized list of allowed tokens.
    static const char* const values[] = {
        "CDATA",   "ENTITY",   "ENTITIES", "ID",      "IDREF",   "IDREFS",   "NAME",     "NAMES",
        "NMTOKEN", "NMTOKENS", "NUMBER",   "NUMBERS", "NUTOKEN", "NUTOKENS", "NOTATION", ""};
    // Indexed by defaultKind. Entry 1 is empty because that kind has no keyword and shows only its
    // value.
    static const char* const defaults[] = {"#FIXED",   "",        "#REQUIRED",
                                           "#CURRENT", "#CONREF", "#IMPLIED"};
    for (; a; a = a->next) {
        *out += "    ATTRIBUTE " + Text(a->name, a->nameLength) + " ";
        *out += a->declaredValue < 16 ? values[a->declaredValue] : "?";
        // A NOTATION keyword needs a space before the group; a plain token group already follows
        // the space after the attribute name.
        if (a->allowed) {
            if (a->declaredValue == DV_NOTATION) *out += " ";
            *out += "(" + ValueTokens(a->allowed, "|") + ")";
        }
        if (a->defaultKind < 6 && defaults[a->defaultKind][0])
            *out += std::string(" ") + defaults[a->defaultKind];
        // A value held for a #CURRENT attribute is not part of the declaration, so it is left out.
        if (a->defaultValue && a->defaultKind != DK_CURRENT)
            *out += " \"" +
                    (a->declaredValue == DV_CDATA ? CdataValue(a->defaultValue)
                                                  : ValueTokens(a->defaultValue, " ")) +
                    "\"";
        *out += "\n";
    }
}

// The flags decide, not the pointers or lengths, so an identifier that is present but empty still
// prints as "". With neither identifier the bare word SYSTEM remains.
std::string Identifiers(const unsigned char* pub, size_t pubLength, bool hasPub,
                        const unsigned char* sys, size_t sysLength, bool hasSys) {
    std::string out;
    if (hasPub) out += " PUBLIC \"" + Text(pub, pubLength) + "\"";
    if (hasSys) out += " SYSTEM \"" + Text(sys, sysLength) + "\"";
    if (!hasPub && !hasSys) out += " SYSTEM";
    return out;
}

// The name comes from the caller, which adds the "%" of a parameter entity or passes "#DEFAULT".
// An external entity lists identifiers, type, notation and data attributes; any other lists its
// type word, if it has one, and its quoted text.
void Entity(const VHkrn_entity* e, const std::string& name, std::string* out) {
    static const char* const types[] = {"",      "",      "STARTTAG", "ENDTAG", "MD",
                                        "MS",    "PI",    "CDATA",    "CDATA",  "SDATA",
                                        "SDATA", "NDATA", "SUBDOC"};
    *out += "  ENTITY " + name;
    if (VHkrn_IsExternalEntityType(e->type)) {
        *out += Identifiers(e->publicId, e->publicIdLength, e->flags & VHkrn_entHasPublicId,
                            e->systemId, e->systemIdLength, e->flags & VHkrn_entHasSystemId);
        if (e->type != VHkrn_entExternal) *out += std::string(" ") + types[e->type];
        if (e->notation) *out += " " + Name(e->notation);
        if (e->dataAttributeCount) {
            *out += " [";
            for (const VHkrn_dataAttributeValue* v = e->dataAttributes; v; v = v->next) {
                *out += Text(v->definition->name, v->definition->nameLength) + "=\"";
                for (const VHkrn_textPiece* p = v->value; p; p = p->next)
                    *out += p->kind == 1 ? "&#" + std::to_string(p->length) + ";"
                                         : Text(p->text, p->length);
                *out += v->next ? "\" " : "\"";
            }
            *out += "]";
        }
    } else {
        if (e->type < 13 && types[e->type][0]) *out += std::string(" ") + types[e->type];
        *out += " \"";
        for (const VHkrn_textPiece* p = e->text; p; p = p->next)
            *out +=
                p->kind == 1 ? "&#" + std::to_string(p->length) + ";" : Text(p->text, p->length);
        *out += "\"";
    }
    *out += "\n";
}

// The type argument must match the table number, since the head of the name list is simply cast to
// it.
template <typename T>
const T* First(const VHkrn_dtd* d, int table) {
    return reinterpret_cast<const T*>(VHkrn_NameList(d, table));
}

}  // namespace

std::string VHkrn_DumpModel(const VHkrn_modelNode* root) {
    std::string out;
    if (root == nullptr) return out;
    // Relies on the group kinds being numbered from MK_SEQ upward, as ExportModelNode does too.
    bool group = root->kind >= MK_SEQ;
    if (!group) out += "(";
    Model(root, &out);
    if (!group) out += ")";  // a model of one token, "(A+)"; "(A)+" reads the same
    return out;
}

// Returns an empty string for null. The default entity is read without a test, so a DTD passed
// here must have one. Undeclared entities are skipped, while undeclared element types, notations
// and maps are listed and marked as such.
std::string VHkrn_DumpDtd(const VHkrn_dtd* d) {
    std::string out;
    if (d == nullptr) return out;
    out += "DOCTYPE " + (d->documentElement ? Name(d->documentElement) : std::string("-")) + "\n";
    for (auto* e = First<VHkrn_entity>(d, TBL_PARAMETER); e; e = e->nextInOrder)
        if (e->flags & VHkrn_entDeclared) Entity(e, "%" + Name(e), &out);
    if (d->defaultEntity->flags & VHkrn_entDeclared) Entity(d->defaultEntity, "#DEFAULT", &out);
    for (auto* e = First<VHkrn_entity>(d, TBL_GENERAL); e; e = e->nextInOrder)
        if (e->flags & VHkrn_entDeclared) Entity(e, Name(e), &out);
    static const char* const contents[] = {"", "", "ANY", "EMPTY", "CDATA", "RCDATA"};
    // The empty map is recognized by address and printed as #EMPTY, not by its name.
    const VHkrn_shortRefMap* emptyMap = d->syntax ? d->syntax->defaultMap : nullptr;
    for (auto* e = First<VHkrn_elementType>(d, TBL_ELEMENT); e; e = e->nextInOrder) {
        out += "  ELEMENT " + Name(e);
        if (e->flags & ET_RANK_STEM) {
            out += " rank-stem";
        } else if (!(e->flags & ET_DECLARED)) {
            out += " undeclared";
        } else {
            if (e->rankStem) out += " rank " + Name(e->rankStem);
            out += (e->flags & ET_START_OMISSIBLE) ? " O" : " -";
            out += (e->flags & ET_END_OMISSIBLE) ? " O " : " - ";
            // Content kinds 0 and 1 are described by a model tree; the others are a single
            // keyword, hence the two empty entries at the start of contents.
            if (e->contentKind <= 1)
                out += VHkrn_DumpModel(static_cast<const VHkrn_modelNode*>(e->model));
            else
                out += e->contentKind < 6 ? contents[e->contentKind] : "?";
            if (e->exclusions) out += " -(" + Names(e->exclusions) + ")";
            if (e->inclusions) out += " +(" + Names(e->inclusions) + ")";
        }
        if (e->map) out += " USEMAP " + (e->map == emptyMap ? std::string("#EMPTY") : Name(e->map));
        out += "\n";
        Attributes(e->attributes, &out);
    }
    for (auto* n = First<VHkrn_notation>(d, TBL_NOTATION); n; n = n->nextInOrder) {
        out += "  NOTATION " + Name(n);
        if (n->flags & 1)
            out += Identifiers(n->publicId, n->publicIdLength, n->flags & 4, n->systemId,
                               n->systemIdLength, n->flags & 2);
        else
            out += " undeclared";
        out += "\n";
        Attributes(n->attributes, &out);
    }
    // Slot i of a map belongs to delimiter i of the syntax. Without a syntax the count is 0 and
    // just the map names are listed.
    uint32_t slots = d->syntax ? d->syntax->shortRefCount : 0;
    for (auto* m = First<VHkrn_shortRefMap>(d, TBL_MAP); m; m = m->nextInOrder) {
        out += "  SHORTREF " + Name(m);
        if (!m->declared) out += " undeclared";
        for (uint32_t i = 0; m->slots && i < slots; ++i)
            if (m->slots[i])
                out += " \"" + Delimiter(d->syntax->shortRefs[i]) + "\" " + Name(m->slots[i]);
        out += "\n";
    }
    return out;
}
