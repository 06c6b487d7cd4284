// Parser messages: counting, the parse state their templates read, the
// diagnostic and the message kept for MARKUP-ERROR rules.
#include "runtime/markup/parser_messages.h"

#include <cstring>
#include <string>

#include "markup_messages.h"
#include "markup_records.h"
#include "runtime/markup/invocation.h"
#include "runtime/markup/message_templates.h"
#include "runtime/markup/parse_requests.h"
#include "runtime/markup/rule_tables.h"
#include "system/diagnostics.h"
#include "system/errors.h"
#include "run_time.h"
#include "runtime/streams/streams.h"
#include "system/messages.h"
#include "vm/shelves.h"

namespace {

// Built-in counters of the markup messages.
enum : uint32_t {
    // The first two mirror the current parse: count sets them from the parse's own counters. The
    // last two are only ever incremented here, so they run on over the parses.
    builtinErrorCount = 1,
    builtinWarningCount = 2,
    builtinErrorTotal = 3,
    builtinWarningTotal = 4,
};

// Gives an empty view for null text whatever the length says. The view does not own its bytes, so
// it is good only as long as the parser record or buffer behind it.
std::string_view nameOf(const unsigned char* text, size_t length) {
    return {reinterpret_cast<const char*>(text), text != nullptr ? length : 0};
}

std::string_view typeName(const VHkrn_elementType* t) { return nameOf(t->name, t->nameLength); }

// The parse state of the SGML kernel and of the XML instance parser as the
// templates read it.
class ParseFacts final : public VHmkp_messageFacts {
  public:
    // s_ is zeroed by its initializer before this body runs, so what MessageSubject leaves unset
    // reads as null. inProlog reads r_, which is therefore set first. The request must have a
    // context: frame_ is used later without a null test.
    explicit ParseFacts(VHmkp_parseRequest* r) : r_(r), frame_(r->context) {
        r->parser.MessageSubject(frame_, inProlog() ? 1 : 0, &s_);
    }
    // The scan leaves its marks in the flags of the parser's own element types, so they must be
    // taken off again when the facts go. If no template code asked for a scan, there is nothing to
    // clear.
    ~ParseFacts() override {
        if (scanned_) clearMarks();
    }

    // Text the parser passed over, which the message names instead of the
    // text at the parser's position.
    const std::string* ignoredText = nullptr;

    // False means the parse holds no such data, and the expander is then told so; true with an
    // empty text is a proper answer. The views point into parser records, so they must be used
    // before the parser moves on.
    bool Text(VHmkp_factText which, std::string_view* text) override {
        switch (which) {
        case VHmkp_factAttributeType:
        case VHmkp_factAttributeName:
        case VHmkp_factAttributeDefault: {
            const VHkrn_attributeDefinition* a = messageAttribute();
            if (a == nullptr) return false;
            if (which == VHmkp_factAttributeName)
                *text = nameOf(a->name, a->nameLength);
            else if (which == VHmkp_factAttributeType)
                *text = VHmkp_DeclaredValueName(a->declaredValue);
            else
                *text = VHmkp_DefaultValueName(a->defaultKind);
            return true;
        }
        case VHmkp_factNotationAttribute:
        case VHmkp_factConrefAttribute: {
            const VHkrn_elementType* t = currentType();
            // No element, or one without attributes, is missing data. An element that has
            // attributes, but none of the wanted sort, gives true with an empty text.
            if (t == nullptr || t->attributes == nullptr) return false;
            *text = {};
            for (const VHkrn_attributeDefinition* a = t->attributes; a != nullptr; a = a->next)
                if (which == VHmkp_factNotationAttribute ? a->declaredValue == DV_NOTATION
                                                         : a->defaultKind == DK_CONREF) {
                    *text = nameOf(a->name, a->nameLength);
                    // The first match in declaration-list order is the one named.
                    break;
                }
            return true;
        }
        case VHmkp_factDocumentType: {
            const VHkrn_dtd* d = dtd();
            // Without a DTD there is no answer at all, while a DTD whose document element is not
            // known yet gives the word "unknown".
            if (d == nullptr) return false;
            *text = d->documentElement != nullptr ? typeName(d->documentElement) : "unknown";
            return true;
        }
        case VHmkp_factCurrentElement: return give(currentType(), text);
        case VHmkp_factNamedElement: return give(namedType(), text);
        case VHmkp_factParentElement: {
            // Nothing open means no data. With an element open but no type one level further out,
            // the text is "None".
            if (openCount() == 0) return false;
            const VHkrn_elementType* parent = parentType();
            *text = parent != nullptr ? typeName(parent) : "None";
            return true;
        }
        case VHmkp_factNamedNotation: {
            const VHkrn_notation* n = s_.notation;
            if (n == nullptr) return false;
            *text = nameOf(n->name, n->nameLength);
            return true;
        }
        case VHmkp_factShortRefMap: {
            const VHkrn_shortRefMap* m = currentMap();
            if (m == nullptr) return false;
            *text = nameOf(m->name, m->nameLength);
            return true;
        }
        case VHmkp_factInputEntity: {
            const VHkrn_entity* e = frame_->input != nullptr ? frame_->input->entity : nullptr;
            if (e == nullptr) return false;
            *text = nameOf(e->name, e->nameLength);
            return true;
        }
        case VHmkp_factDeclaredEntity: {
            // The declared entity counts only while declarations are being read in the prolog; in
            // the instance this fact is refused even if the subject has one.
            if (!s_.readsDeclarations || !inProlog() || s_.declaredEntity == nullptr) return false;
            *text = nameOf(s_.declaredEntity->name, s_.declaredEntity->nameLength);
            return true;
        }
        case VHmkp_factInputPublicId: {
            const VHkrn_entity* e = frame_->input != nullptr ? frame_->input->entity : nullptr;
            if (e == nullptr || e->publicId == nullptr) return false;
            *text = nameOf(e->publicId, e->publicIdLength);
            return true;
        }
        case VHmkp_factNamedEntity: {
            const VHkrn_entity* e = s_.entity;
            // A reference to an undeclared entity has no entity record: the
            // name is the token the reference was read from.
            if (e == nullptr) return s_.readsDeclarations && Text(VHmkp_factTokenText, text);
            *text = nameOf(e->name, e->nameLength);
            return true;
        }
        // Succeeds even when the buffer is empty; the "buffered text" condition is what tells a
        // template whether there is any.
        case VHmkp_factBufferedText:
            *text = nameOf(frame_->text.start, frame_->text.length);
            return true;
        case VHmkp_factTokenText: {
            // The passed-over text wins over the parser's position. The view refers to the
            // caller's string, which has to outlive the expansion.
            if (ignoredText != nullptr) return *text = *ignoredText, true;
            const VHkrn_inputEntity* in = frame_->input;
            // The token is the bytes from tokenStart up to scan, so a scan 5 bytes further on
            // gives 5 bytes. A scan before the start is refused, since the difference cast to
            // size_t would become a huge length.
            if (in == nullptr || in->tokenStart == nullptr || in->scan < in->tokenStart)
                return false;
            *text = nameOf(in->tokenStart, static_cast<size_t>(in->scan - in->tokenStart));
            return true;
        }
        }
        return false;
    }

    // The list is emptied first, so entries from an earlier call do not linger. A known list that
    // turns out empty still returns true; false is left for a selector not handled here.
    bool List(VHmkp_factList which, std::vector<std::string_view>* entries) override {
        entries->clear();
        switch (which) {
        case VHmkp_listAttributes:
        case VHmkp_listRequiredAttributes:
        case VHmkp_listAllowedValues: {
            const VHkrn_attributeDefinition* first = attributeList();
            for (const VHkrn_attributeDefinition* a = first; a != nullptr; a = a->next) {
                if (which == VHmkp_listAttributes) {
                    entries->push_back(nameOf(a->name, a->nameLength));
                } else if (which == VHmkp_listRequiredAttributes) {
                    if (a->defaultKind == DK_REQUIRED)
                        entries->push_back(nameOf(a->name, a->nameLength));
                } else if (a->declaredValue == DV_GROUP || a->declaredValue == DV_NOTATION) {
                    // The permitted values of all the attributes go into one flat list, without
                    // saying which attribute each belongs to. Attributes of other declared types
                    // add nothing.
                    for (const VHkrn_attributeValueToken* v = a->allowed; v != nullptr;
                         v = v->next) {
                        // A notation token refers to a notation record, so the name is taken from
                        // there and not from the token's own text.
                        if (v->kind == VHkrn_avtNotation) {
                            const VHkrn_notation* n = VHkrn_TokenNotation(v);
                            entries->push_back(nameOf(n->name, n->nameLength));
                        } else {
                            entries->push_back(nameOf(v->text, v->length));
                        }
                    }
                }
            }
            return true;
        }
        case VHmkp_listDeclaredElements:
            // One declaration may name a group of elements; the group is then listed through its
            // links, and the single element is used only when there is no group.
            if (s_.declaredGroup != nullptr) {
                for (const VHkrn_elementType* e = s_.declaredGroup; e != nullptr; e = e->groupLink)
                    entries->push_back(typeName(e));
            } else if (s_.declaredElement != nullptr) {
                entries->push_back(typeName(s_.declaredElement));
            }
            return true;
        case VHmkp_listOpenElements: {
            size_t total;
            // SIZE_MAX as room lifts the cut, so the whole list of named open elements comes back
            // and the total is not needed.
            openElements(SIZE_MAX, entries, &total);
            return true;
        }
        case VHmkp_listDeclaredNotations:
            if (s_.declaredNotationGroup != nullptr) {
                for (const VHkrn_notation* n = s_.declaredNotationGroup; n != nullptr;
                     n = n->nextInGroup)
                    entries->push_back(nameOf(n->name, n->nameLength));
            } else if (s_.declaredNotation != nullptr) {
                entries->push_back(
                    nameOf(s_.declaredNotation->name, s_.declaredNotation->nameLength));
            }
            return true;
        case VHmkp_listCanEnd:
        case VHmkp_listCanStartIncluded:
        case VHmkp_listCanStartProper:
        case VHmkp_listCanStart: {
            // Must come before flags_ and the marks on the element types are read; both are filled
            // in by the scan.
            scan();
            if (flags_ & AS_OPEN_ELEMENTS_END) {
                // A parser without a DTD can end any open element.
                if (which == VHmkp_listCanEnd) List(VHmkp_listOpenElements, entries);
                return true;
            }
            // Picks the marks that put a type on the list. The plain "can start" list takes either
            // mark, and a type carrying both is still listed once because the types are walked a
            // single time.
            uint32_t mask = which == VHmkp_listCanEnd             ? EM_CAN_END
                            : which == VHmkp_listCanStartIncluded ? EM_CAN_START_INCLUDED
                            : which == VHmkp_listCanStartProper
                                ? EM_CAN_START
                                : EM_CAN_START | EM_CAN_START_INCLUDED;
            forEachType([&](const VHkrn_elementType* t) {
                if (t->flags & mask) entries->push_back(typeName(t));
            });
            return true;
        }
        }
        return false;
    }

    // Only the list of open elements is cut to the room, as it can grow with the depth of the
    // document. The other lists are returned complete, with total equal to their size.
    bool ListFirst(VHmkp_factList which, size_t room, std::vector<std::string_view>* entries,
                   size_t* total) override {
        // Without a DTD the elements that can end are the open ones, so this list is cut in the
        // same way. Otherwise it falls through to List and the marks.
        if (which == VHmkp_listCanEnd) {
            scan();
            if (flags_ & AS_OPEN_ELEMENTS_END) return openElements(room, entries, total), true;
        }
        if (which == VHmkp_listOpenElements) return openElements(room, entries, total), true;
        if (!List(which, entries)) return false;
        *total = entries->size();
        return true;
    }

    bool Character(uint32_t* number) override {
        *number = frame_->charNumber;
        return true;
    }

    bool Quantity(char letter, uint64_t* value) override {
        // The document's syntax is preferred; the current one serves only while the document's is
        // not set.
        const VHkrn_syntax* s =
            frame_->documentSyntax != nullptr ? frame_->documentSyntax : frame_->currentSyntax;
        if (s == nullptr) return false;
        // A letter's place in this string is its index in the syntax's quantities: 'A' reads entry
        // 0 and 'D' entry 3. The string and that table must keep the same order.
        const char* order = "ASBDQEGIHLNOPUT";
        const char* at = std::strchr(order, letter);
        if (at == nullptr) return false;
        *value = s->quantities[at - order];
        return true;
    }

    // Returns 1 for true, 0 for false and -1 when the question has no answer: a name not known
    // here, or "allowed attributes" with no element or notation to ask about. The names are
    // matched exactly, so they must agree with the spelling in the templates.
    int32_t Condition(std::string_view name) override {
        if (name == "allowed attributes") {
            // In the prolog the question is about what is being declared, afterwards about the
            // innermost open element.
            if (inProlog()) {
                if (s_.declaredElement == nullptr && s_.declaredNotation == nullptr) return -1;
                return attributeList() != nullptr ? 1 : 0;
            }
            const VHkrn_elementType* t = currentType();
            if (t == nullptr) return -1;
            return t->attributes != nullptr ? 1 : 0;
        }
        if (name == "in prolog") return inProlog() ? 1 : 0;
        if (name == "defining elements")
            return inProlog() && (s_.declaredGroup != nullptr || s_.declaredElement != nullptr) ? 1
                                                                                                : 0;
        if (name == "defining notations")
            return inProlog() && (s_.declaredNotation != nullptr || s_.declaringNotationAttributes)
                       ? 1
                       : 0;
        if (name == "current element") return currentType() != nullptr ? 1 : 0;
        if (name == "element is null") return namedType() == nullptr ? 1 : 0;
        if (name == "map is empty") {
            const VHkrn_shortRefMap* m = currentMap();
            // Having no map and having a map without a name are answered alike.
            return m == nullptr || m->nameLength == 0 ? 1 : 0;
        }
        if (name == "printable character") return printable(frame_->charNumber) ? 1 : 0;
        if (name == "printable text") {
            const VHkrn_inputEntity* in = frame_->input;
            // At the end of the data there is no byte to look at, so the answer is 1 without
            // reading *scan, which would lie past the data.
            if (in == nullptr || in->scan >= in->dataEnd) return 1;
            return printable(*in->scan) ? 1 : 0;
        }
        if (name == "base element known") {
            const VHkrn_dtd* d = dtd();
            return d != nullptr && d->documentElement != nullptr ? 1 : 0;
        }
        if (name == "buffered text") return frame_->text.length != 0 ? 1 : 0;
        if (name == "current text") {
            // Passed-over text stands in for the text at the position, so there is current text
            // even if the input is used up.
            if (ignoredText != nullptr) return 1;
            const VHkrn_inputEntity* in = frame_->input;
            return in != nullptr && in->scan < in->dataEnd ? 1 : 0;
        }
        if (name == "text is allowed") {
            scan();
            return (flags_ & AS_TEXT) ? 1 : 0;
        }
        if (name == "document end allowed") {
            scan();
            // Without a DTD the scan cannot judge the content, so the document may end exactly
            // when no element is open.
            if (flags_ & AS_OPEN_ELEMENTS_END) return openCount() == 0 ? 1 : 0;
            return (flags_ & AS_DOCUMENT_CAN_END) ? 1 : 0;
        }
        if (name == "elements allowed") return anyMarked(EM_CAN_START | EM_CAN_START_INCLUDED);
        if (name == "proper elements allowed") return anyMarked(EM_CAN_START);
        if (name == "inclusions allowed") return anyMarked(EM_CAN_START_INCLUDED);
        if (name == "element ends allowed") {
            scan();
            // The counterpart of the rule for the document's end: without a DTD some element can
            // end as long as one is open.
            if (flags_ & AS_OPEN_ELEMENTS_END) return openCount() != 0 ? 1 : 0;
            return anyMarked(EM_CAN_END);
        }
        if (name == "entity is input document")
            return frame_->input != nullptr && frame_->input->kind == VHkrn_refDocument ? 1 : 0;
        if (name == "entity is dtd file")
            return frame_->input != nullptr && frame_->input->kind == VHkrn_refExternalSubset ? 1
                                                                                              : 0;
        // The default entity is recognized by its empty name, here and in "entity is default".
        if (name == "defined entity is default")
            return inProlog() && s_.declaredEntity != nullptr && s_.declaredEntity->nameLength == 0
                       ? 1
                       : 0;
        if (name == "entity is default")
            return s_.entity != nullptr && s_.entity->nameLength == 0 ? 1 : 0;
        if (name == "current parameter entity") {
            const VHkrn_inputEntity* in = frame_->input;
            return in != nullptr && in->entity != nullptr && isParameter(in->entity) ? 1 : 0;
        }
        if (name == "defined parameter entity")
            return inProlog() && s_.declaredEntity != nullptr && isParameter(s_.declaredEntity) ? 1
                                                                                                : 0;
        if (name == "selected parameter entity")
            return s_.entity != nullptr && isParameter(s_.entity) ? 1 : 0;
        return -1;
    }

  private:
    static bool give(const VHkrn_elementType* t, std::string_view* text) {
        if (t == nullptr) return false;
        *text = typeName(t);
        return true;
    }
    static bool printable(uint32_t c) {
        // Accepts 32 to 126 and 160 to 255. So 65 and 233 pass, while tab, 10, 127, 133 and
        // everything above 255 do not.
        return c <= 255 && c != '\t' && (c == ' ' || (c > 32 && c != 127 && (c < 128 || c >= 160)));
    }
    static bool isParameter(const VHkrn_entity* e) { return (e->flags & 2u) != 0; }

    // Phases up to 4 count as the prolog. The constructor hands the same answer to MessageSubject,
    // and much of Text, List and Condition chooses its subject by it.
    bool inProlog() const { return r_->dispatch.phase <= 4; }

    const VHkrn_dtd* dtd() const { return r_->parser.Dtd(frame_); }

    // The names of the open elements from the outermost, those with an
    // empty name left out, as far as they fill room bytes with their quotes
    // (each name takes at least three), and how many the whole list holds.
    // Only the outermost open element can have an empty name (the DTD's
    // outer pseudo-element), so the names not read are the open elements
    // not read.
    void openElements(size_t room, std::vector<std::string_view>* entries, size_t* total) const {
        entries->clear();
        uint32_t depth = openCount();
        // Enough names to fill the room at three bytes each, plus one for an unnamed outermost
        // element. For a room of 10 that is 5: four one-letter names take 12 bytes with their
        // quotes, and the fifth place allows for the unnamed one.
        size_t want = room / 3 + 2;
        uint32_t count = want < depth ? static_cast<uint32_t>(want) : depth;
        std::vector<const VHkrn_elementType*> types(count);
        // The parser is not called for a count of zero. What it returns replaces the count, so
        // only entries it filled in are read below.
        count = count != 0 ? r_->parser.OuterOpenElementTypes(frame_, count, types.data()) : 0;
        uint32_t unnamed = 0;
        size_t filled = 0;
        // The room is tested before a name is added, so the last name may run over it. The
        // expander can then see that the text goes on beyond the limit.
        for (uint32_t i = 0; i < count && filled < room; ++i) {
            const VHkrn_elementType* t = types[i];
            if (t->nameLength == 0) {
                // Left out of the list and also taken off the total: with 7 elements open, one of
                // them unnamed, the total is 6 however few were read.
                ++unnamed;
                continue;
            }
            entries->push_back(typeName(t));
            filled += t->nameLength + 2;
        }
        *total = depth - unnamed;
    }
    template <class F>
    void forEachType(F fn) const {
        // Visits the types in the DTD's order, and none at all without a DTD, so the lists and
        // conditions built on it come out empty or 0.
        const VHkrn_dtd* d = dtd();
        if (d == nullptr) return;
        for (const VHkrn_elementType* t = VHkrn_ElementTypesInOrder(d); t != nullptr;
             t = t->nextInOrder)
            fn(t);
    }
    uint32_t openCount() const { return r_->parser.OpenElementCount(frame_); }
    const VHkrn_elementType* currentType() const { return r_->parser.OpenElementType(frame_, 0); }
    const VHkrn_elementType* parentType() const { return r_->parser.OpenElementType(frame_, 1); }
    const VHkrn_elementType* namedType() const { return s_.element; }
    const VHkrn_attributeDefinition* messageAttribute() const { return s_.attribute; }
    const VHkrn_attributeDefinition* attributeList() const {
        // A parser that reads no declarations has no attribute list to offer. In the prolog the
        // attributes being declared come first, then those of the declared element, then those of
        // the declared notation; in the instance the current element's are used.
        if (!s_.readsDeclarations) return nullptr;
        if (inProlog()) {
            if (s_.declaredAttributes != nullptr) return s_.declaredAttributes;
            if (s_.declaredElement != nullptr) return s_.declaredElement->attributes;
            if (s_.declaredNotation != nullptr) return s_.declaredNotation->attributes;
            return nullptr;
        }
        const VHkrn_elementType* t = currentType();
        return t != nullptr ? t->attributes : nullptr;
    }
    const VHkrn_shortRefMap* currentMap() const { return s_.map; }

    // Runs at most once for each message, however many codes of the template ask. The result is
    // kept in flags_, the marks stay on the element types, and scanned_ tells the destructor to
    // clear them.
    void scan() {
        if (scanned_) return;
        scanned_ = true;
        flags_ = r_->parser.ScanAllowedElements(frame_);
    }
    // Scans by itself, so callers need not. Without a DTD no type is visited and the answer is 0,
    // which is why "element ends allowed" tests AS_OPEN_ELEMENTS_END first.
    int32_t anyMarked(uint32_t mask) {
        scan();
        int32_t found = 0;
        forEachType([&](const VHkrn_elementType* t) {
            if (t->flags & mask) found = 1;
        });
        return found;
    }
    void clearMarks() { r_->parser.ClearAllowedMarks(frame_); }

    VHmkp_parseRequest* r_;
    VHkrn_parserFrame* frame_;
    VHkrn_messageSubject s_{};
    bool scanned_ = false;
    uint32_t flags_ = 0;
};

// The message kept for the MARKUP-ERROR rule, with the storage of its texts.
VHmkp_deferredMessage deferred{};
// The kept message points into this string and deferredFile, so neither may change while the
// message is still to be read.
std::string deferredDetail;
std::string deferredFile;
// Set when a rule asks for the diagnostic all the same. Cleared when a new message is kept and
// when one is emitted, so a request holds for one message only.
int32_t writeAnyway = 0;

// Raises the counts and brings the built-in shelves into line. An error goes into the parse's
// count, the run's total and the limit count, whereas VHmkp_CountMarkupError touches the parse's
// alone.
void count(VHmkp_parseRequest* r, int32_t isError) {
    VHsys_errorCore& core = VHsys_ErrorCore();
    if (isError) {
        ++r->dispatch.markupErrors;
        ++core.parseMarkupErrors;
        ++core.totalMarkupErrors;
        ++core.limitCount;
        VHvm_SetBuiltinShelfValue(builtinErrorCount, static_cast<int32_t>(core.parseMarkupErrors));
        VHvm_IncrementBuiltinCounter(builtinErrorTotal);
    } else {
        // Comes before the shelf is set, so that the shelf shows the count with this warning in
        // it.
        VHsys_CountMarkupWarning();
        VHvm_SetBuiltinShelfValue(builtinWarningCount,
                                  static_cast<int32_t>(core.parseMarkupWarnings));
        VHvm_IncrementBuiltinCounter(builtinWarningTotal);
    }
}

// The parser's input entity that reads the given buffer: the innermost one
// whose text lies in it (internal entities open inside it read their own
// texts).
const VHkrn_inputEntity* entityOnBuffer(VHkrn_parserFrame* ctx, const VHmkp_nestedInput* in) {
    const unsigned char* low = in->buffer;
    // One past the buffer's last byte. The test below includes it, so an entity that has read its
    // buffer to the very end is still found.
    const unsigned char* high = low + in->bufferSize;
    for (const VHkrn_inputEntity* e = ctx->input; e != nullptr; e = e->previous)
        if (e->scan != nullptr && e->scan >= low && e->scan <= high) return e;
    return nullptr;
}

// Counts over the half-open stretch from..to, so a mark at to itself is not counted and an empty
// or reversed stretch gives 0.
uint32_t marksIn(const unsigned char* from, const unsigned char* to, unsigned char mark) {
    uint32_t n = 0;
    for (const unsigned char* p = from; p < to; ++p)
        if (*p == mark) ++n;
    return n;
}

// The line of the parser's position: the lines copied into the input's
// buffer less the line ends still ahead of the position.
int32_t currentLine(VHmkp_parseRequest* r) {
    VHmkp_nestedInput* in = r->inputs;
    if (in == nullptr) return 0;
    int32_t line = static_cast<int32_t>(in->lineCount);
    const VHkrn_inputEntity* e =
        in->buffer != nullptr && r->context != nullptr ? entityOnBuffer(r->context, in) : nullptr;
    if (e == nullptr) return line;
    if (r->sgmlInLength == 0) {
        // The line ends left no text: those noted at or after the position
        // are still ahead.
        line -= static_cast<int32_t>(
            VHmkp_VanishedLineEndsFrom(in, static_cast<size_t>(e->scan - in->buffer)));
        // Held at 1 or above while an input is being read, here and at the end of the function.
        return line < 1 ? 1 : line;
    }
    // Line ends are counted only up to the text the parser can see: the filled part of the buffer,
    // or the entity's data end if that comes sooner.
    const unsigned char* end = in->buffer + in->bufferFill;
    if (e->dataEnd != nullptr && e->dataEnd < end) end = e->dataEnd;
    // Only the last byte of the line-end text is looked for, so a line end of two bytes such as CR
    // LF counts once, by its LF.
    auto mark = static_cast<unsigned char>(r->sgmlInText[r->sgmlInLength - 1]);
    // A position past the end is pulled back to it, which leaves no line ends ahead.
    const unsigned char* from = e->scan < end ? e->scan : end;
    uint32_t ahead;
    // The stored count holds only for the same text, the same end and the same mark. The stamp is
    // one more than textChanges, so a stamp of 0 does not match an input whose text has not
    // changed yet.
    if (in->aheadTaken == in->textChanges + 1 && in->aheadEnd == end && in->aheadMark == mark) {
        // The same text as at the last count: only the stretch between the
        // two positions is counted, so that many messages in one long
        // stretch of text cost no more than the text.
        ahead = in->aheadCount;
        // Moving forward drops the marks passed over: with 5 ahead before and 2 in the stretch
        // between, 3 remain. Moving back adds the marks of the stretch instead.
        if (from >= in->aheadFrom)
            ahead -= marksIn(in->aheadFrom, from, mark);
        else
            ahead += marksIn(from, in->aheadFrom, mark);
    } else {
        ahead = marksIn(from, end, mark);
    }
    // Stored after both branches, so the next message measures from this position and not from an
    // older one.
    in->aheadTaken = in->textChanges + 1;
    in->aheadFrom = from;
    in->aheadEnd = end;
    in->aheadMark = mark;
    in->aheadCount = ahead;
    line -= static_cast<int32_t>(ahead);
    return line < 1 ? 1 : line;
}

// Takes the name of the nearest input that has one, going outwards, so an unnamed nested input is
// reported under the input around it. The result is never null, which lets reportMessage assign it
// to a string.
const char* inputName(VHmkp_parseRequest* r) {
    for (VHmkp_nestedInput* in = r->inputs; in != nullptr; in = in->outer)
        if (in->nameCopy != nullptr) return in->nameCopy;
    return "";
}

}  // namespace

void VHmkp_InitParserMessages() {
    deferred = VHmkp_deferredMessage{};
    writeAnyway = 0;
}

// The kept message is reset before the strings it points into are emptied.
void VHmkp_TermParserMessages() {
    deferred = VHmkp_deferredMessage{};
    deferredDetail.clear();
    deferredDetail.shrink_to_fit();
    deferredFile.clear();
}

// Returns 0 for a warning and 1 for an error, the meaning isError has in the reporting functions.
int32_t VHmkp_ParserMessageSeverity(VHmkp_parseRequest* r, uint32_t event) {
    if (event == VHkrn_evWarning) return 0;
    // The version literal of an SGML declaration written for the web, or with
    // a hyphen, is only a warning; no other message is softened by its text.
    const VHkrn_parserFrame* ctx = r->context;
    if (ctx->message == VHkrn_msgSgmlVersionLiteral) {
        // The literal is read from the parser's text buffer and must match in full; "ISO
        // 8879:1986" without the addition stays an error.
        std::string_view text = nameOf(ctx->text.start, ctx->text.length);
        if (text == "ISO 8879-1986" || text == "ISO 8879:1986 (WWW)") return 0;
    }
    return 1;
}

void VHmkp_CountMarkupError(VHmkp_parseRequest* r) {
    // Reported as a run-time error of the program: counted in the parse
    // only, so that the run's totals do not count it twice.
    ++r->dispatch.markupErrors;
    VHsys_errorCore& core = VHsys_ErrorCore();
    ++core.parseMarkupErrors;
    VHvm_SetBuiltinShelfValue(builtinErrorCount, static_cast<int32_t>(core.parseMarkupErrors));
}

namespace {

// Counts the message, expands its detail, then either keeps it for a MARKUP-ERROR rule and returns
// 1, or writes it and returns 0. After a 1 the message stays pending until
// VHmkp_EmitParserDiagnostic settles it.
int32_t reportMessage(VHmkp_parseRequest* r, int32_t isError, uint32_t number,
                      const std::string* ignoredText, int32_t line) {
    VHsys_ErrorCore().lastMarkupMessage = number;
    // Counted before the test for suppressed warnings, so a warning that is not reported still
    // shows in the counters, though no rule gets to see it.
    count(r, isError);
    if (!isError && !VHsys_ErrorCore().reportWarnings) return 0;

    // Templates and message texts share the number but have different bases, 0x50000000 here and
    // 0x40000000 below. Numbers above 280 are not looked up and give empty texts.
    const char* tmpl = number <= 280 ? VHsys_GetMessageText(0x50000000u + number) : "";
    std::string detail;
    // A MARKUP-ERROR rule that reads the detail reads all of it; the log
    // keeps no more of it than a diagnostic holds, so a message deep in a
    // document costs what it shows, not what is open.
    const bool deferring = VHmkp_RulesOfKind(VHmkp_rkMarkupError).count != 0;
    // The full detail is worth its cost only if a rule will read it, so both conditions are
    // needed.
    const bool whole = deferring && VHmkp_ErrorRulesReadDetail() != 0;
    const size_t limit = whole ? SIZE_MAX : VHsys_diagnosticBufferSize;
    {
        // The block ends the life of the facts before anything is written or a rule runs, so the
        // parser's element types are clear of marks by then.
        ParseFacts facts(r);
        facts.ignoredText = ignoredText;
        // The detail is expanded into a room kept from one message to the
        // next; a text cut at the limit mostly fits twice the limit at once.
        static std::string room;
        // With no limit there is nothing to derive a size from, so a modest room is tried and the
        // expansion repeated if it falls short.
        const size_t first = whole ? 1024 : 2 * limit;
        if (room.size() < first) room.resize(first);
        size_t length = std::strlen(tmpl);
        VHmkp_templateResult result =
            VHmkp_ExpandMessageTemplate(facts, tmpl, length, room.data(), room.size(), limit);
        if (result.count > room.size()) {
            // The room is sized from the length the expander needs.
            room.resize(result.count);
            // The same facts serve the second pass, so the allowed elements are not scanned again.
            result =
                VHmkp_ExpandMessageTemplate(facts, tmpl, length, room.data(), room.size(), limit);
        }
        // Copied out before the room may be released below.
        detail.assign(room.data(), result.count);
        // A room grown for a long detail is not kept.
        if (room.size() > 4 * VHsys_diagnosticBufferSize) {
            room.clear();
            room.shrink_to_fit();
        }
        // A code whose data the parse does not hold writes nothing; any other
        // failure leaves the detail out rather than a garbled one.
        if (result.failure != VHmkp_templateOk && result.failure != VHmkp_templateNoData)
            detail.clear();
    }
    const char* text = number <= 280 ? VHsys_GetMessageText(0x40000000u + number) : "";
    const char* file = inputName(r);

    // The rules decide first, so nothing is written here and the error limit is left to
    // VHmkp_EmitParserDiagnostic.
    if (deferring) {
        deferredDetail = std::move(detail);
        deferredFile = file;
        // Built only after both strings have their final contents, since it takes their c_str()
        // pointers. The leading 1 marks the message as pending; the second detail is always empty.
        deferred = VHmkp_deferredMessage{
            1, isError, number, text, deferredDetail.c_str(), "", deferredFile.c_str(), line};
        writeAnyway = 0;
        return 1;
    }
    if (VHsys_WriteDiagnostic(isError ? 1 : 0, static_cast<int32_t>(number), text, detail.c_str(),
                              "", file, line) == 0)
        VHsys_Unwind();
    // Tested after writing, so the error that reaches the limit still appears in the log.
    if (VHsys_ErrorLimitReached()) VHsys_Unwind();
    return 0;
}

}  // namespace

int32_t VHmkp_ReportParserMessage(VHmkp_parseRequest* r, int32_t isError) {
    return reportMessage(r, isError, r->context->message, nullptr, currentLine(r));
}

// For text the parser passed over: always an error, under the fixed number for a token that is not
// allowed. The caller supplies the line and the text, as the parser's position no longer stands
// for them.
int32_t VHmkp_ReportIgnoredText(VHmkp_parseRequest* r, const std::string& text, int32_t line) {
    return reportMessage(r, 1, VHkrn_msgTokenNotAllowed, &text, line);
}

int32_t VHmkp_ParserLine(VHmkp_parseRequest* r) { return currentLine(r); }

// The texts in the result stay valid until the next message is kept or VHmkp_TermParserMessages
// runs.
const VHmkp_deferredMessage& VHmkp_DeferredMessage() { return deferred; }

namespace {

// The shelves by their place in the program's lists of global shelves.
constexpr uint32_t kErrorCounters[3] = {3, 4, 6};  // #CLASS, #ERROR-CODE, #LINE-NUMBER
// The order is tied to texts and always in VHmkp_BindErrorShelves and to the saved streams; an
// entry moved here has to be moved there too.
constexpr uint32_t kErrorStreams[4] = {4, 8, 12, 14};  // #ADDITIONAL-INFO, #FILE-NAME,
    // #MESSAGE, #RECOVERY-INFO

VHvm_itemSlot* errorShelfItem(uint32_t index, uint32_t type) {
    // Gives the shelf's first item, or null if the shelf is absent or empty. Callers skip such a
    // shelf.
    VHvm_shelf* shelf = VHvm_NthProgramShelf(index, type);
    return shelf != nullptr && shelf->itemCount != 0 ? VHvm_LocateItem(shelf, 1) : nullptr;
}

}  // namespace

// Puts the kept message on the error shelves and stores their former contents in saved.
// VHmkp_UnbindErrorShelves needs the same record afterwards to put them back.
void VHmkp_BindErrorShelves(VHmkp_errorShelves* saved) {
    const int32_t values[3] = {deferred.isError ? 1 : 0, static_cast<int32_t>(deferred.number),
                               deferred.line};
    for (uint32_t i = 0; i < 3; ++i) {
        VHvm_itemSlot* slot = errorShelfItem(kErrorCounters[i], 1);
        saved->counters[i] = slot != nullptr ? slot->counter : 0;
        if (slot != nullptr) slot->counter = values[i];
    }
    const char* texts[4] = {deferred.detail1, deferred.fileName, deferred.text, deferred.detail2};
    // The file name and the message are set even when empty; the two detail shelves get a text
    // only if there is one, and otherwise keep the new stream as it was made.
    const bool always[4] = {false, true, true, false};
    for (uint32_t i = 0; i < 4; ++i) {
        VHvm_itemSlot* slot = errorShelfItem(kErrorStreams[i], 3);
        // The old stream is saved, not freed, before a new one takes its place; it goes back to
        // the slot on unbinding.
        saved->streams[i] = slot != nullptr ? slot->stream : nullptr;
        if (slot == nullptr) continue;
        slot->stream = VHio_NewStream(VHvm_NthProgramShelf(kErrorStreams[i], 3));
        const char* text = texts[i] != nullptr ? texts[i] : "";
        if (always[i] || text[0] != '\0') VHio_SetStreamText(slot->stream, text, std::strlen(text));
    }
}

// Whatever the rule stored on these shelves is dropped. A shelf that cannot be found now is left
// out, just as on binding.
void VHmkp_UnbindErrorShelves(const VHmkp_errorShelves* saved) {
    for (uint32_t i = 0; i < 3; ++i) {
        VHvm_itemSlot* slot = errorShelfItem(kErrorCounters[i], 1);
        if (slot != nullptr) slot->counter = saved->counters[i];
    }
    for (uint32_t i = 0; i < 4; ++i) {
        VHvm_itemSlot* slot = errorShelfItem(kErrorStreams[i], 3);
        if (slot == nullptr) continue;
        // This is the stream the binding made, so it is freed before the slot gets its former
        // stream back; the other way round would free the program's own.
        VHio_FreeStream(slot->stream);
        slot->stream = saved->streams[i];
    }
}

// Hands out the kept message piece by piece: error flag, text, two details, file name, line. False
// means that there is no such piece or that it is empty, so a caller cannot take false as the end
// of the pieces.
bool VHmkp_DeferredPiece(uint32_t i, const char** text, size_t* length) {
    // Static because the caller gets a pointer into it; the line's text is good until piece 5 is
    // asked for again.
    static std::string number;
    const char* t = nullptr;
    switch (i) {
    case 0: t = deferred.isError ? "1" : "0"; break;
    case 1: t = deferred.text; break;
    case 2: t = deferred.detail1; break;
    case 3: t = deferred.detail2; break;
    case 4: t = deferred.fileName; break;
    case 5:
        number = std::to_string(deferred.line);
        t = number.c_str();
        break;
    default: return false;
    }
    if (t == nullptr || (i != 0 && i != 5 && t[0] == '\0')) return false;
    *text = t;
    *length = std::strlen(t);
    return true;
}

// Has effect only between the keeping of a message and its emission, since both of those clear the
// flag.
void VHmkp_RequestParserDiagnostic() { writeAnyway = 1; }

void VHmkp_EmitParserDiagnostic(int32_t ruleRan) {
    if (!deferred.pending) return;
    // The pending mark is taken off before writing, so a second call does nothing even if the
    // write ends in an unwind. The copy still points into deferredDetail and deferredFile.
    VHmkp_deferredMessage m = deferred;
    deferred.pending = 0;
    bool written = false;
    // Without a rule having run the message is written as usual; after a rule it is written only
    // on request. A warning also needs warnings to be reported.
    if ((m.isError || VHsys_ErrorCore().reportWarnings) && (!ruleRan || writeAnyway)) {
        written = true;
        if (VHsys_WriteDiagnostic(m.isError ? 1 : 0, static_cast<int32_t>(m.number), m.text,
                                  m.detail1, m.detail2, m.fileName, m.line) == 0)
            VHsys_Unwind();
    }
    writeAnyway = 0;
    // A message settled by its rule was counted when it was reported, so it can reach the limit
    // without being written.
    if (!written && VHsys_ErrorLimitReached()) VHsys_Unwind();
}

// The kind is the index into the table, so 0 gives "internal text" and 8 "external CDATA". Kinds
// from 13 up give an empty string, not null.
const char* VHmkp_EntityKindName(uint32_t kind) {
    static const char* const names[13] = {"internal text",
                                          "external text",
                                          "STARTTAG",
                                          "ENDTAG",
                                          "MD",
                                          "MS",
                                          "PI",
                                          "internal CDATA",
                                          "external CDATA",
                                          "internal SDATA",
                                          "external SDATA",
                                          "NDATA",
                                          "SUBDOC"};
    return kind < 13 ? names[kind] : "";
}

std::string VHmkp_FormatEntityLine(const VHkrn_entity* entity) {
    // The description is the name, cut as the scratch buffer would cut it.
    constexpr size_t kDescription = 4055;
    // An entity without a name is shown as #DEFAULT. The length is cut in bytes, and only the name
    // is cut, not the words around it.
    std::string description =
        entity->name != nullptr && entity->nameLength != 0
            ? std::string(reinterpret_cast<const char*>(entity->name),
                          entity->nameLength < kDescription ? entity->nameLength : kDescription)
            : std::string("#DEFAULT");
    // An internal text entity named logo gives: For the internal text entity 'logo'.
    std::string line = "For the ";
    line += VHmkp_EntityKindName(entity->type);
    line += " entity '";
    line += description;
    line += "'.";
    return line;
}
