// The parser table beyond the nine operations: both parsers fill every slot,
// and the XML instance parser's readings give what it keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "markup/kernel/xml_parser.h"

namespace {

// Only null is tested here, not what a slot does. PassOverAttributeName is left out because this
// check runs on both parsers' tables, and that slot is asked of the XML table alone.
void ExpectFilled(const VHkrn_parserInterface& t) {
    EXPECT_NE(t.NextEvent, nullptr);
    EXPECT_NE(t.StartedElementType, nullptr);
    EXPECT_NE(t.OpenElementType, nullptr);
    EXPECT_NE(t.OpenElement, nullptr);
    EXPECT_NE(t.OpenElementCount, nullptr);
    EXPECT_NE(t.OuterOpenElementTypes, nullptr);
    EXPECT_NE(t.Dtd, nullptr);
    EXPECT_NE(t.Entity, nullptr);
    EXPECT_NE(t.EventAttribute, nullptr);
    EXPECT_NE(t.AttributePiece, nullptr);
    EXPECT_NE(t.MessageSubject, nullptr);
    EXPECT_NE(t.ScanAllowedElements, nullptr);
    EXPECT_NE(t.ClearAllowedMarks, nullptr);
}

TEST(ParserTable, BothParsersFillEverySlot) {
    // The braces set every slot to null first, so a slot that the fill function misses is seen as
    // null and not as stray memory.
    VHkrn_parserInterface kernel{};
    VHkrn_FillKernelInterface(&kernel);
    ExpectFilled(kernel);
    VHkrn_parserInterface xml{};
    VHkrn_FillXmlInterface(&xml);
    ExpectFilled(xml);
    EXPECT_NE(xml.PassOverAttributeName, nullptr);
}

// The name is taken by its length, without relying on a closing zero. A null type gives "-", which
// marks a level with no open element in the traces below.
std::string Name(const VHkrn_elementType* t) {
    return t != nullptr ? std::string(reinterpret_cast<const char*>(t->name), t->nameLength) : "-";
}

// An XML instance parse of a document in memory, in blocks of its own that
// go when it ends; Next serves the parser's memory requests and gives the
// next other event.
struct XmlParse {
    VHkrn_parserInterface t{};
    VHkrn_parserFrame* ctx = nullptr;
    std::vector<void*> blocks;
    // The parser is handed a pointer into this buffer, so it must not be resized after Open.
    std::vector<unsigned char> buffer;

    // The vector keeps ownership of each block. The parser only borrows the memory until the
    // destructor frees it.
    void* Block(size_t n) {
        blocks.push_back(std::malloc(n));
        return blocks.back();
    }
    size_t Needed() const { return ctx->sizeNeeded > 8192 ? ctx->sizeNeeded : 8192; }
    // ASSERT macros need a function that returns void, so callers wrap this call in
    // ASSERT_NO_FATAL_FAILURE to stop when it fails.
    void Open(const std::string& doc) {
        VHkrn_FillXmlInterface(&t);
        size_t need = 0;
        ASSERT_EQ(t.CreateInstance(Block(8192), 8192, &need), 1);
        // The context lies at the start of the block given to CreateInstance, so the first block's
        // address is the context.
        ctx = static_cast<VHkrn_parserFrame*>(blocks[0]);
        // A refusal leaves the size wanted in sizeNeeded. One block of at least that size is
        // added, and the same call is tried again.
        while (!VHkrn_XmlCreateSyntax(ctx)) {
            size_t n = Needed();
            ASSERT_EQ(t.AddMemory(ctx, n, Block(n)), 1);
        }
        buffer.assign(doc.begin(), doc.end());
        // The document must fit in these 4096 bytes. The call below gives its real length, the
        // capacity, and 1 to say that no more input follows.
        buffer.resize(4096);
        t.SetInputBuffer(ctx, buffer.data(), doc.size(), buffer.size(), 1);
    }
    uint32_t Next() {
        uint32_t ev = t.NextEvent(ctx);
        while (ev == VHkrn_evNeedMemory) {
            size_t n = Needed();
            // A refused block is reported as the end of the document, so that the callers' loops
            // stop and do not ask for ever.
            if (t.AddMemory(ctx, n, Block(n)) != 1) return VHkrn_evDocumentEnd;
            ev = t.NextEvent(ctx);
        }
        return ev;
    }
    ~XmlParse() {
        VHkrn_memoryBlock* chain = nullptr;
        // The instance must end before any block is freed, because the context itself lies in the
        // first one. ctx is still null if Open failed early.
        if (ctx != nullptr) t.EndInstance(ctx, &chain);
        for (void* b : blocks) std::free(b);
    }
};

TEST(ParserTable, XmlInstanceParserReadings) {
    XmlParse parse;
    ASSERT_NO_FATAL_FAILURE(parse.Open("<a><b x='1'>t</b></a>"));
    VHkrn_parserInterface& t = parse.t;
    VHkrn_parserFrame* ctx = parse.ctx;
    std::string seen;
    for (int guard = 0; guard < 1000; ++guard) {
        uint32_t ev = parse.Next();
        // For the XML instance parser these three readings stay null after every event, not just
        // at the start.
        EXPECT_EQ(t.Dtd(ctx), nullptr);
        EXPECT_EQ(t.Entity(ctx), nullptr);
        EXPECT_EQ(t.OpenElement(ctx, 0), nullptr);
        if (ev == VHkrn_evElementStart) seen += "start " + Name(t.StartedElementType(ctx)) + ";";
        if (ev == VHkrn_evAttributeListStart) {
            const VHkrn_attributeDefinition* a = t.EventAttribute(ctx);
            ASSERT_NE(a, nullptr);
            seen += "attribute " +
                    std::string(reinterpret_cast<const char*>(a->name), a->nameLength) + ";";
        }
        if (ev == VHkrn_evStartTagComplete || ev == VHkrn_evElementEnd) {
            seen += "open";
            // Level 0 is the innermost element. At its end event an element still counts as open,
            // so b gives "open b a -" both when its start tag is complete and when it ends.
            for (uint32_t n = 0; n < 3; ++n) seen += " " + Name(t.OpenElementType(ctx, n));
            // From the outermost: the same elements the other way round.
            uint32_t depth = t.OpenElementCount(ctx);
            const VHkrn_elementType* outer[3] = {};
            // With b open inside a the depth is 2: outer[0] is a, which is level 1, and outer[1]
            // is b, which is level 0.
            ASSERT_EQ(t.OuterOpenElementTypes(ctx, 3, outer), depth);
            for (uint32_t i = 0; i < depth; ++i)
                EXPECT_EQ(outer[i], t.OpenElementType(ctx, depth - 1 - i));
            // With room for one entry only the outermost element is given, and the count returned
            // is the number written, not the depth.
            EXPECT_EQ(t.OuterOpenElementTypes(ctx, 1, outer), depth != 0 ? 1u : 0u);
            EXPECT_EQ(outer[0], t.OpenElementType(ctx, depth - 1));
            uint32_t flags = t.ScanAllowedElements(ctx);
            EXPECT_NE(flags & AS_TEXT, 0u);
            EXPECT_NE(flags & AS_OPEN_ELEMENTS_END, 0u);
            VHkrn_messageSubject s{};
            t.MessageSubject(ctx, 0, &s);
            EXPECT_EQ(s.readsDeclarations, 0);
            seen += ";";
        }
        if (ev == VHkrn_evDocumentEnd || ev == VHkrn_evError || ev == VHkrn_evNeedInput) break;
    }
    EXPECT_EQ(seen, "start a;open a - -;start b;attribute x;open b a -;open b a -;open a - -;");
}

// The attribute events of an XML parse whose caller passes over the name x
// at its first event 45: x's value events of that tag and every event of a
// later x are left out, while its checks (a repeat, a bad reference) stay.
TEST(ParserTable, XmlParserPassesOverAnAttributeName) {
    XmlParse parse;
    ASSERT_NO_FATAL_FAILURE(parse.Open(
        "<a><b x='1' y='2'/><b y='3' x='4&amp;'/><b x='5' x='6' y='7'/><b x='&no;' y=\"8\"/></a>"));
    VHkrn_parserInterface& t = parse.t;
    VHkrn_parserFrame* ctx = parse.ctx;
    std::string seen;
    for (int guard = 0; guard < 1000; ++guard) {
        uint32_t ev = parse.Next();
        // Errors do not end this loop, unlike the one above, because the trace has to show them
        // between the attributes.
        if (ev == VHkrn_evDocumentEnd || ev == VHkrn_evNeedInput) break;
        if (ev == VHkrn_evError) seen += "error " + std::to_string(ctx->message) + ";";
        const VHkrn_attributeDefinition* a = t.EventAttribute(ctx);
        std::string name =
            a != nullptr ? std::string(reinterpret_cast<const char*>(a->name), a->nameLength) : "";
        if (ev == VHkrn_evAttributeListStart) {
            seen += "attribute " + name + ";";
            // The call is made at x's first event, so that event is in the trace but x's value and
            // end are not. Later tags give no event for x, so the call is not repeated.
            if (name == "x") t.PassOverAttributeName(ctx);
        }
        if (ev == VHkrn_evAttributeValueCdata)
            seen += name + "=" +
                    std::string(reinterpret_cast<const char*>(ctx->text.start), ctx->text.length) +
                    ";";
        if (ev == VHkrn_evAttributeComplete) seen += "end " + name + ";";
    }
    // Error 276 comes from the repeated x in the third tag and 279 from the undeclared reference
    // in the fourth. In both tags y is still reported after the error.
    EXPECT_EQ(seen,
              "attribute x;attribute y;y=2;end y;attribute y;y=3;end y;error 276;attribute y;y=7;"
              "end y;error 279;attribute y;y=8;end y;");
}

}  // namespace
