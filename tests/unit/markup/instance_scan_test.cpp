// The allowed-element scan and the matcher's outcomes, at points of a parse
// that the end-to-end cases cannot look into: the parse is run up to a given
// event and the open-element stack is examined there.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "markup/kernel/allowed_scan.h"
#include "markup_parser.h"

namespace {

struct Parse {
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    VHkrn_parserFrame* ctx = nullptr;
    std::string data;
    size_t fed = 0;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(16484);

    explicit Parse(const std::string& text) : data(text) {
        size_t need = 0;
        blocks.emplace_back(new unsigned char[65536]);
        EXPECT_EQ(VHkrn_CreateInstance(blocks.back().get(), 65536, &need), 1);
        ctx = reinterpret_cast<VHkrn_parserFrame*>(blocks.back().get());
        uint32_t quantities[VHkrn_quantityCount];
        for (uint32_t& q : quantities) q = 0xFFFFFFFFu;
        quantities[VHkrn_qNORMSEP] = 0;
        VHkrn_syntaxParameters params{nullptr, quantities, 0xFFFFFFFFu, 0, nullptr, 31};
        while (!VHkrn_CreateSyntax(ctx, &params)) Add(ctx->sizeNeeded);
        VHkrn_SetInputBuffer(ctx, buffer.data(), 0, buffer.size(), 0);
    }
    ~Parse() {
        VHkrn_memoryBlock* chain;
        VHkrn_EndInstance(ctx, &chain);
    }
    void Add(size_t n) {
        if (n < 8192) n = 8192;
        blocks.emplace_back(new unsigned char[n]);
        VHkrn_AddMemory(ctx, n, blocks.back().get());
    }
    // Runs to the count-th event of the code; false at the end of the document.
    bool RunTo(uint32_t code, int count = 1) {
        for (int steps = 0; steps < 100000; ++steps) {
            uint32_t e = VHkrn_NextEvent(ctx);
            if (e == 3 || e == 4) {
                size_t n = data.size() - fed;
                std::memcpy(ctx->input->dataEnd, data.data() + fed, n);
                fed += n;
                VHkrn_CommitInput(ctx, n, 1);
                continue;
            }
            if (e == 5) {
                Add(ctx->sizeNeeded);
                continue;
            }
            if (e == code && --count == 0) return true;
            if (e == 19) return false;
        }
        return false;
    }
    VHkrn_elementType* Type(const char* name) {
        VHkrn_elementType* t = nullptr;
        VHkrn_FindElementType(ctx, reinterpret_cast<const unsigned char*>(name), std::strlen(name),
                              &t);
        return t;
    }
};

const char* kDtd =
    "<!DOCTYPE doc [\n"
    "<!ELEMENT doc O O (head, body)>\n"
    "<!ELEMENT head O O (title & meta?)>\n"
    "<!ELEMENT (title|meta) - - (#PCDATA)>\n"
    "<!ELEMENT body - O (p | list)+ +(note)>\n"
    "<!ELEMENT p - O (#PCDATA)>\n"
    "<!ELEMENT list - - (item+)>\n"
    "<!ELEMENT item - O (#PCDATA)>\n"
    "<!ELEMENT note - - (#PCDATA) -(note)>\n"
    "]>\n";

uint32_t Match(Parse& p, const char* name) {
    VHkrn_modelNode *tok, *grp;
    return VHkrn_MatchContentModel(K(p.ctx), name ? p.Type(name) : nullptr, &tok, &grp);
}

TEST(InstanceMatcher, OutcomesAtPointsOfTheInstance) {
    Parse p(std::string(kDtd) + "<title>t</title><body><p>x<list><item>y</list>\n");
    ASSERT_TRUE(p.RunTo(VHkrn_evStartTagComplete, 3));  // doc, head, title
    EXPECT_EQ(VHkrn_TopElementType(p.ctx), p.Type("TITLE"));
    EXPECT_EQ(Match(p, nullptr), 8u);  // data in #PCDATA
    EXPECT_EQ(Match(p, "META"),
              6u);  // head takes meta once title's inomissible end tag is inferred
    ASSERT_TRUE(p.RunTo(VHkrn_evElementEnd));  // title ends
    ASSERT_TRUE(p.RunTo(VHkrn_evTagComplete));  // and is off the stack
    ASSERT_EQ(VHkrn_TopElementType(p.ctx), p.Type("HEAD"));
    EXPECT_EQ(Match(p, "META"), 8u);  // the and group takes meta once
    EXPECT_EQ(Match(p, "TITLE"), 12u);  // title was matched already
    EXPECT_EQ(Match(p, "P"), 5u);  // head may end, but body's start tag may not be omitted
    EXPECT_EQ(Match(p, nullptr), 12u);  // data in element content
    ASSERT_TRUE(p.RunTo(VHkrn_evStartTagComplete, 2));  // body, p
    EXPECT_EQ(VHkrn_TopElementType(p.ctx), p.Type("P"));
    EXPECT_EQ(Match(p, "NOTE"), 10u);  // included by body
    EXPECT_EQ(Match(p, "LIST"), 4u);  // p ends (omissible), body takes list
    ASSERT_TRUE(p.RunTo(VHkrn_evStartTagComplete, 2));  // list, item
    EXPECT_EQ(Match(p, "ITEM"), 4u);  // item may end, list takes another
}

TEST(InstanceMatcher, AnElementInsideARequiredOneIsReachedByInference) {
    Parse p("<!DOCTYPE a [<!ELEMENT a - - (b)><!ELEMENT b O O (a?)>]>\n<a><a>");
    ASSERT_TRUE(p.RunTo(VHkrn_evStartTagComplete, 1));
    EXPECT_EQ(Match(p, "A"), 0u);  // b's start tag is inferred first
}

TEST(AllowedElementScan, NothingOpenThenInsideTheDocumentElement) {
    Parse p(std::string(kDtd) + "<title>t</title>\n");
    ASSERT_TRUE(p.RunTo(VHkrn_evInstanceStart));
    VHkrn_allowedElementScan s;
    VHkrn_StartAllowedElementScan(p.ctx, 0, &s);
    EXPECT_EQ(VHkrn_StepAllowedElementScan(p.ctx, &s), 1);  // doc can be inferred
    EXPECT_TRUE(p.Type("DOC")->flags & EM_CAN_START);
    EXPECT_EQ(s.required, p.Type("DOC"));
    EXPECT_EQ(VHkrn_StepAllowedElementScan(p.ctx, &s), 1);  // its content: head, inferable
    EXPECT_TRUE(p.Type("HEAD")->flags & EM_CAN_START);
    EXPECT_FALSE(p.Type("BODY")->flags & EM_CAN_START);
}

TEST(AllowedElementScan, AnOmissibleEndTagLetsTheScanGoOutward) {
    Parse p(std::string(kDtd) + "<title>t</title><body><p>x\n");
    ASSERT_TRUE(p.RunTo(VHkrn_evStartTagComplete, 4));  // doc, head, title... p
    ASSERT_TRUE(p.RunTo(VHkrn_evData));
    ASSERT_EQ(VHkrn_TopElementType(p.ctx), p.Type("P"));
    VHkrn_allowedElementScan s;
    VHkrn_StartAllowedElementScan(p.ctx, 0, &s);
    EXPECT_EQ(VHkrn_StepAllowedElementScan(p.ctx, &s), 1);  // text; p may end
    EXPECT_TRUE(s.flags & AS_TEXT);
    EXPECT_TRUE(p.Type("P")->flags & EM_CAN_END);
    EXPECT_FALSE(p.Type("LIST")->flags & EM_CAN_START);
    EXPECT_TRUE(p.Type("NOTE")->flags & EM_CAN_START_INCLUDED);
    EXPECT_EQ(VHkrn_StepAllowedElementScan(p.ctx, &s), 1);  // body: p or list again
    EXPECT_TRUE(p.Type("LIST")->flags & EM_CAN_START);
    EXPECT_TRUE(s.flags & AS_TEXT_EARLIER);
    int steps = 0;
    while (VHkrn_StepAllowedElementScan(p.ctx, &s) && steps < 10) ++steps;
    EXPECT_TRUE(s.flags & AS_DOCUMENT_CAN_END);
    // The scan leaves the parse as it was: the inclusion counts are restored.
    EXPECT_EQ(p.Type("NOTE")->instanceCounts[IC_INCLUSION], 1u);
}

}  // namespace
