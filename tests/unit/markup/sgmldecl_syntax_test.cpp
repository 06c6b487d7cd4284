// Internals of the SGML declaration processor that the end-to-end cases
// cannot reach: the declared syntax in force after a declaration, its
// feature switches and quantities, and its tokenizer in the recognition modes
// of element content, which the kernel's instance states read it with.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "markup/kernel/kernel.h"
#include "markup/sgmldecl/sgmldecl.h"
#include "markup_parser.h"
#include "system/message_texts.h"

namespace {

std::string Declaration(const std::string& naming, const std::string& delim,
                        const std::string& quantity, const std::string& features) {
    return "<!SGML \"ISO 8879:1986\" CHARSET BASESET \"ISO 646-1983//CHARSET International "
           "Reference Version (IRV)//ESC 2/5 4/0\" DESCSET 0 9 UNUSED 9 2 9 11 2 UNUSED 13 1 13 "
           "14 18 UNUSED 32 95 32 127 129 UNUSED CAPACITY SGMLREF TOTALCAP 200000 SCOPE DOCUMENT "
           "SYNTAX SHUNCHAR CONTROLS 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 "
           "23 24 25 26 27 28 29 30 31 127 BASESET \"ISO 646-1983//CHARSET International Reference "
           "Version (IRV)//ESC 2/5 4/0\" DESCSET 0 128 0 FUNCTION RE 13 RS 10 SPACE 32 TAB SEPCHAR "
           "9 " +
           naming + " " + delim + " NAMES SGMLREF " + quantity + " " + features + " APPINFO NONE>";
}

const char* kNaming =
    "NAMING LCNMSTRT \"\" UCNMSTRT \"\" LCNMCHAR \"-.\" UCNMCHAR \"-.\" NAMECASE GENERAL YES "
    "ENTITY NO";
const char* kFeatures =
    "FEATURES MINIMIZE DATATAG NO OMITTAG YES RANK NO SHORTTAG YES LINK SIMPLE NO IMPLICIT NO "
    "EXPLICIT NO OTHER CONCUR NO SUBDOC NO FORMAL NO";

// A parse of a document that begins with an SGML declaration, run up to
// event 29 (the declared syntax in force).
struct Parse {
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    VHkrn_parserFrame* ctx = nullptr;
    std::string input;
    std::string core;
    std::vector<uint32_t> messages;

    explicit Parse(const std::string& text) : input(text) {
        size_t need = 0;
        blocks.emplace_back(new unsigned char[8192]);
        EXPECT_EQ(VHkrn_CreateInstance(blocks.back().get(), 8192, &need), 1);
        ctx = reinterpret_cast<VHkrn_parserFrame*>(blocks.back().get());
        while (!VHkrn_CreateSyntax(ctx, nullptr)) Add(ctx->sizeNeeded);
        VHkrn_SetInputBuffer(ctx, reinterpret_cast<unsigned char*>(input.data()), input.size(),
                             input.size(), 1);
    }
    void Add(size_t n) {
        if (n < 8192) n = 8192;
        blocks.emplace_back(new unsigned char[n]);
        ASSERT_EQ(VHkrn_AddMemory(ctx, n, blocks.back().get()), 1);
    }
    // Runs to the given event; public texts are left empty (event 34).
    bool RunTo(uint32_t wanted) {
        for (int i = 0; i < 100000; ++i) {
            uint32_t e = VHkrn_NextEvent(ctx);
            if (e == VHkrn_evError || e == VHkrn_evWarning) messages.push_back(ctx->message);
            if (e == VHkrn_evNeedMemory) Add(ctx->sizeNeeded);
            if (e == VHkrn_evExternalTextEntityOpened) {
                if (ctx->input->kind == 7) {
                    // The core concrete syntax, as the markup run time supplies it.
                    core = VHsys_messageTexts[1152];
                    VHkrn_SetInputBuffer(ctx, reinterpret_cast<unsigned char*>(core.data()),
                                         core.size(), core.size(), 1);
                } else {
                    VHkrn_SetInputBuffer(ctx, nullptr, 0, 0, 1);
                }
            }
            if (e == wanted) return true;
            if (e == VHkrn_evDocumentEnd) return false;
        }
        return false;
    }
    ~Parse() {
        VHkrn_memoryBlock* chain;
        VHkrn_EndInstance(ctx, &chain);
    }
    // The tokens of the rest of the input read in the given mode, as
    // "code:text" items.
    std::string Tokens(uint32_t mode) {
        std::string out;
        for (int i = 0; i < 100; ++i) {
            uint32_t t = VHkrn_ReadToken(ctx, mode);
            if (t == T_END_DOCUMENT || t == T_MORE) break;
            if (!out.empty()) out += ' ';
            out += std::to_string(t) + ":" +
                   std::string(reinterpret_cast<const char*>(VHkrn_TokenStart(ctx)),
                               VHkrn_TokenLength(ctx));
        }
        return out;
    }
};

TEST(SgmlDeclaredSyntax, ReferenceDelimitersInElementContent) {
    Parse p(
        Declaration(kNaming, "DELIM GENERAL SGMLREF SHORTREF NONE", "QUANTITY SGMLREF", kFeatures) +
        "<a>x&#65;</a><>&amp;<!--");
    ASSERT_TRUE(p.RunTo(VHkrn_evDeclaredSyntax));
    EXPECT_TRUE(p.messages.empty());
    ASSERT_TRUE(VHsdc_IsDeclaredSyntax(p.ctx->currentSyntax));
    EXPECT_EQ(p.Tokens(MODE_ELEMENT_CONTENT),
              "51:< 2:a>x 9:&#65; 27:</ 2:a> 51:< 2:> 26:& 2:amp; 35:<! 2:--");
}

TEST(SgmlDeclaredSyntax, DeclaredStagoTokenizesByTheNewString) {
    Parse p(Declaration(kNaming, "DELIM GENERAL SGMLREF STAGO \"[\" SHORTREF NONE",
                        "QUANTITY SGMLREF", kFeatures) +
            "[a]<b>[>");
    ASSERT_TRUE(p.RunTo(VHkrn_evDeclaredSyntax));
    EXPECT_TRUE(p.messages.empty());
    // "[" before a name start opens a start tag, and "[>" is an empty start
    // tag (STAGO followed by TAGC); "<" is data now.
    EXPECT_EQ(p.Tokens(MODE_ELEMENT_CONTENT), "51:[ 2:a]<b> 51:[ 2:>");
}

TEST(SgmlDeclaredSyntax, NamecaseGeneralFoldsDelimitersAndReservedNames) {
    Parse p(Declaration(kNaming, "DELIM GENERAL SGMLREF ERO \"END\" SHORTREF NONE",
                        "QUANTITY SGMLREF", kFeatures) +
            "endx doctype");
    ASSERT_TRUE(p.RunTo(VHkrn_evDeclaredSyntax));
    // ERO is recognized only before a name start; lower case letters fold.
    EXPECT_EQ(p.Tokens(MODE_ELEMENT_CONTENT), "26:end 2:x doctype");
    EXPECT_EQ(p.ctx->currentSyntax->flags & VHkrn_synNamecaseGeneral, VHkrn_synNamecaseGeneral);
}

TEST(SgmlDeclaredSyntax, NamecaseGeneralNoKeepsCase) {
    std::string naming =
        "NAMING LCNMSTRT \"\" UCNMSTRT \"\" LCNMCHAR \"-.\" UCNMCHAR \"-.\" NAMECASE GENERAL NO "
        "ENTITY YES";
    Parse p(
        Declaration(naming, "DELIM GENERAL SGMLREF SHORTREF NONE", "QUANTITY SGMLREF", kFeatures) +
        "doctype DOCTYPE");
    ASSERT_TRUE(p.RunTo(VHkrn_evDeclaredSyntax));
    VHkrn_syntax* s = p.ctx->currentSyntax;
    EXPECT_EQ(s->flags & VHkrn_synNamecaseGeneral, 0u);
    EXPECT_EQ(s->flags & VHkrn_synNamecaseEntity, VHkrn_synNamecaseEntity);
    // Only the upper-case spelling is the reserved name DOCTYPE (79).
    EXPECT_EQ(p.Tokens(MODE_PARAMS), "4:doctype 13:  79:DOCTYPE");
}

TEST(SgmlDeclaredSyntax, FeaturesAndQuantitiesReachTheSyntax) {
    std::string features =
        "FEATURES MINIMIZE DATATAG NO OMITTAG NO RANK NO SHORTTAG NO LINK SIMPLE NO IMPLICIT NO "
        "EXPLICIT NO OTHER CONCUR NO SUBDOC YES 7 FORMAL NO";
    Parse p(Declaration(kNaming, "DELIM GENERAL SGMLREF SHORTREF NONE",
                        "QUANTITY SGMLREF NAMELEN 44 LITLEN 8092", features) +
            "<>x/");
    ASSERT_TRUE(p.RunTo(VHkrn_evDeclaredSyntax));
    VHkrn_syntax* s = p.ctx->currentSyntax;
    EXPECT_EQ(s, p.ctx->documentSyntax);
    EXPECT_EQ(s, p.ctx->dtdSyntax);
    EXPECT_EQ(s->flags & (VHkrn_synOmittag | VHkrn_synShorttag | VHkrn_synRank | VHkrn_synFormal),
              0u);
    EXPECT_EQ(s->flags & VHkrn_synSubdoc, VHkrn_synSubdoc);
    EXPECT_EQ(s->subdocLimit, 7u);
    EXPECT_EQ(s->quantities[VHkrn_qNAMELEN], 44u);
    EXPECT_EQ(s->quantities[VHkrn_qLITLEN], 8092u);
    EXPECT_EQ(s->capacities[0], 200000u);
    // The text buffer follows the larger LITLEN.
    EXPECT_GE(p.ctx->text.capacity, 8093u);
    // SHORTTAG NO: the empty start tag and NET are no longer delimiters.
    EXPECT_EQ(p.Tokens(MODE_ELEMENT_CONTENT | MODE_NET), "2:<>x/");
}

TEST(SgmlDeclaredSyntax, HexadecimalCharacterReference) {
    Parse p(Declaration(kNaming, "DELIM GENERAL SGMLREF HCRO \"&#38;#X\" SHORTREF NONE",
                        "QUANTITY SGMLREF", kFeatures) +
            "&#X1F;&#x41;");
    ASSERT_TRUE(p.RunTo(VHkrn_evDeclaredSyntax));
    // A name start in a delimiter is worth a warning (80), no more.
    EXPECT_EQ(p.messages, std::vector<uint32_t>{80});
    EXPECT_EQ(p.Tokens(MODE_ELEMENT_CONTENT), "9:&#X1F; 9:&#x41;");
}

TEST(SgmlDeclaredSyntax, FoldOfACharacterAbove255IsItself) {
    Parse p(
        Declaration(kNaming, "DELIM GENERAL SGMLREF SHORTREF NONE", "QUANTITY SGMLREF", kFeatures));
    ASSERT_TRUE(p.RunTo(VHkrn_evDeclaredSyntax));
    VHkrn_syntax* s = p.ctx->currentSyntax;
    EXPECT_EQ(s->foldChar(s, 256), 256u);
    EXPECT_EQ(s->foldChar(s, 'q'), static_cast<uint32_t>('Q'));
    EXPECT_EQ(s->classifyNameToken(s, reinterpret_cast<const unsigned char*>("12a"), 3),
              static_cast<uint32_t>(T_NUMBERTOKEN));
    EXPECT_EQ(s->isSeparator(s, 9), 1);
    EXPECT_EQ(s->isSeparator(s, 'x'), 0);
}

TEST(SgmlDeclaredSyntax, ScopeInstanceKeepsTheCoreSyntaxForTheProlog) {
    std::string decl = Declaration(kNaming, "DELIM GENERAL SGMLREF MDO \"{!\" SHORTREF NONE",
                                   "QUANTITY SGMLREF NAMELEN 20", kFeatures);
    decl.replace(decl.find("SCOPE DOCUMENT"), 14, "SCOPE INSTANCE");
    Parse p(decl + "<!x {!x");
    ASSERT_TRUE(p.RunTo(VHkrn_evDeclaredSyntax));
    EXPECT_TRUE(p.messages.empty());
    VHkrn_syntax* doc = p.ctx->documentSyntax;
    VHkrn_syntax* dtd = p.ctx->dtdSyntax;
    ASSERT_NE(doc, dtd);
    EXPECT_EQ(p.ctx->currentSyntax, dtd);
    EXPECT_EQ(doc->quantities[VHkrn_qNAMELEN], 20u);
    EXPECT_EQ(dtd->quantities[VHkrn_qNAMELEN], 20u);
    // The prolog is read with the core syntax: its MDO is "<!".
    EXPECT_EQ(p.Tokens(MODE_PROLOG), "35:<! 2:x 13:  2:{!x");
}

TEST(SgmlDeclaredSyntax, ReferenceShortReferencesAreListedForMapDeclarations) {
    Parse p(Declaration(kNaming, "DELIM GENERAL SGMLREF SHORTREF SGMLREF \"BB-\"",
                        "QUANTITY SGMLREF", kFeatures));
    ASSERT_TRUE(p.RunTo(VHkrn_evDeclaredSyntax));
    EXPECT_TRUE(p.messages.empty());
    VHkrn_syntax* s = p.ctx->currentSyntax;
    ASSERT_EQ(s->shortRefCount, 33u);
    ASSERT_NE(s->defaultMap, nullptr);
    std::vector<std::string> strings;
    for (uint32_t i = 0; i < s->shortRefCount; ++i)
        strings.emplace_back(reinterpret_cast<const char*>(s->shortRefs[i].text),
                             s->shortRefs[i].length);
    // In the order of the reference set, blank sequences written with B.
    EXPECT_EQ(strings[0], "\t");
    EXPECT_EQ(strings[3], "\nB");
    EXPECT_EQ(strings[5], "\nB\r");
    EXPECT_EQ(strings[8], "BB");
    EXPECT_EQ(strings[19], "--");
    EXPECT_EQ(strings[32], "BB-");
}

}  // namespace
