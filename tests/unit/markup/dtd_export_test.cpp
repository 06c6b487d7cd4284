// The DTD export image: the needed size, and an image attached to a fresh
// context that reads a document instance exactly as the DTD it came from.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "markup/kernel/dtd_dump.h"
#include "markup/kernel/dtd_export.h"
#include "markup/kernel/kernel.h"
#include "markup_parser.h"

namespace {

using Blocks = std::vector<std::unique_ptr<unsigned char[]>>;

// Builds a parser instance inside memory owned by blocks, which must therefore outlive the
// context. Growing the vector moves only the pointers, so the instance and the memory added to it
// stay where they are.
VHkrn_parserFrame* NewContext(Blocks& blocks) {
    size_t need = 0;
    blocks.emplace_back(new unsigned char[16384]);
    EXPECT_EQ(VHkrn_CreateInstance(blocks.back().get(), 16384, &need), 1);
    auto* ctx = reinterpret_cast<VHkrn_parserFrame*>(blocks.back().get());
    blocks.emplace_back(new unsigned char[1 << 16]);
    EXPECT_EQ(VHkrn_AddMemory(ctx, 1 << 16, blocks.back().get()), 1);
    EXPECT_EQ(VHkrn_CreateSyntax(ctx, nullptr), 1);
    return ctx;
}

// Runs until event `until` (0: the end of the document) and returns the
// events in order, each with its message number or token text.
std::vector<std::string> RunEvents(VHkrn_parserFrame* ctx, Blocks& blocks, uint32_t until) {
    std::vector<std::string> events;
    // The limit ends a parse that never reaches its last event; the list then simply lacks that
    // event.
    for (int steps = 0; steps < 100000; ++steps) {
        uint32_t code = VHkrn_NextEvent(ctx);
        // Memory and input requests are answered but not recorded, so two contexts with different
        // memory needs can still give equal lists.
        if (code == VHkrn_evNeedMemory) {
            size_t n = ctx->sizeNeeded > 8192 ? ctx->sizeNeeded : 8192;
            blocks.emplace_back(new unsigned char[n]);
            VHkrn_AddMemory(ctx, n, blocks.back().get());
            continue;
        }
        if (code == VHkrn_evNeedInput || code == VHkrn_evNeedInputInConstruct) {
            // The whole text was handed over at the start, so every request for more is answered
            // with no bytes and the end of input.
            VHkrn_CommitInput(ctx, 0, 1);
            continue;
        }
        std::string e = std::to_string(code);
        if (code == VHkrn_evError || code == VHkrn_evWarning)
            e += " " + std::to_string(ctx->message);
        else if (code == VHkrn_evData)
            e += " " + std::string(reinterpret_cast<const char*>(VHkrn_TokenStart(ctx)),
                                   VHkrn_TokenLength(ctx));
        events.push_back(e);
        // The awaited event is recorded before the loop stops, so it is the last entry of the
        // list.
        if (code == until || code == VHkrn_evDocumentEnd) break;
    }
    return events;
}

// Declares no entity named undeclared, so that reference in the instance falls back on the
// #DEFAULT entity.
const char kProlog[] =
    "<!DOCTYPE doc [\n"
    "<!ENTITY % inl \"em|code\">\n"
    "<!ENTITY #DEFAULT \"[default]\">\n"
    "<!ENTITY amp \"&#38;\">\n"
    "<!ENTITY sp \" \">\n"
    "<!NOTATION gif SYSTEM \"viewer\">\n"
    "<!ATTLIST #NOTATION gif width NUMBER #IMPLIED alt CDATA #IMPLIED>\n"
    "<!ENTITY pic SYSTEM \"pic.gif\" NDATA gif [width=\"10\" alt=\"a picture\"]>\n"
    "<!ELEMENT doc - O (head, p+) +(note)>\n"
    "<!ELEMENT head O O (#PCDATA)>\n"
    "<!ELEMENT p - O (#PCDATA|%inl;)* -(p)>\n"
    "<!ELEMENT (em|code) - - (#PCDATA)>\n"
    "<!ELEMENT note - - RCDATA>\n"
    "<!ATTLIST (p|em) id ID #IMPLIED kind (a|b) b src ENTITY #IMPLIED>\n"
    "<!SHORTREF pmap \"~\" sp \"&#RS;B\" sp>\n"
    "<!USEMAP pmap p>\n"
    "]>\n";
// Leans on the DTD's omissions: "title" stands in a head whose tags are left out, and the second p
// comes without an end tag for the first.
const char kInstance[] = "<doc>title<p id=x>one <em>two</em>&amp;&undeclared;<p>three</doc>\n";

TEST(DtdExport, NeededSizeAndAnImageThatParsesLikeTheOriginal) {
    Blocks blocks;
    VHkrn_parserFrame* a = NewContext(blocks);
    std::string text = std::string(kProlog) + kInstance;
    std::vector<unsigned char> input(text.begin(), text.end());
    VHkrn_SetInputBuffer(a, input.data(), input.size(), input.size(), 1);
    std::vector<std::string> prolog = RunEvents(a, blocks, VHkrn_evDtdComplete);
    // RunEvents also stops at the document end or at its step limit, so the last event is checked
    // before the DTD is used.
    ASSERT_EQ(prolog.back(), "20");
    VHkrn_dtd* dtd = VHkrn_CurrentDtd(a);
    std::string dump = VHkrn_DumpDtd(dtd);
    EXPECT_NE(dump.find("USEMAP PMAP"), std::string::npos) << dump;
    EXPECT_NE(dump.find("NDATA GIF [WIDTH=\"10\" ALT=\"a picture\"]"), std::string::npos) << dump;
    // The dump lists "&#RS;B" before "~" although the declaration has them the other way round,
    // and writes the map name in capitals but not the entity name.
    EXPECT_NE(dump.find("SHORTREF PMAP \"&#RS;B\" sp \"~\" sp"), std::string::npos) << dump;

    size_t needed = 0;
    // A null buffer of size 0 asks for the size: the call returns 0 but still fills in needed.
    EXPECT_EQ(VHkrn_ExportDtd(dtd, nullptr, 0, &needed), 0);
    ASSERT_GT(needed, sizeof(VHkrn_dtd));
    // One byte too few has to be refused, and the full size reported again.
    std::vector<unsigned char> small(needed - 1);
    size_t again = 0;
    EXPECT_EQ(VHkrn_ExportDtd(dtd, small.data(), small.size(), &again), 0);
    EXPECT_EQ(again, needed);
    // The image block must stay where it was written: it is not a vector's.
    std::unique_ptr<unsigned char[]> image(new unsigned char[needed]);
    // Read before the export, which adds one reference because the image shares the syntax instead
    // of copying it.
    uint32_t references = dtd->syntax->referenceCount;
    ASSERT_EQ(VHkrn_ExportDtd(dtd, image.get(), needed, &again), 1);
    auto* kept = reinterpret_cast<VHkrn_dtd*>(image.get());
    EXPECT_EQ(dtd->syntax->referenceCount, references + 1);
    EXPECT_EQ(kept->syntax, dtd->syntax);
    EXPECT_EQ(VHkrn_DumpDtd(kept), dump);
    // Every record pointer of the image lies inside it.
    auto inside = [&](const void* p) {
        auto* b = static_cast<const unsigned char*>(p);
        // The end is exclusive: an address exactly needed bytes in is already outside.
        return b >= image.get() && b < image.get() + needed;
    };
    for (auto* r = VHkrn_NameList(kept, TBL_ELEMENT); r; r = r->nextInOrder) {
        EXPECT_TRUE(inside(r));
        EXPECT_TRUE(inside(r->name));
        auto* e = reinterpret_cast<VHkrn_elementType*>(r);
        if (e->model) {
            EXPECT_TRUE(inside(e->model));
        }
        if (e->attributes) {
            EXPECT_TRUE(inside(e->attributes));
        }
    }
    // Entities valued from the default entity share its texts in the image.
    VHkrn_nameRecord* undeclared = nullptr;
    // Keeps the last match and may find none, because the image was made before the instance with
    // its undeclared name was read; the comparison below is therefore conditional.
    for (auto* r = VHkrn_NameList(kept, TBL_GENERAL); r; r = r->nextInOrder)
        if (!(reinterpret_cast<VHkrn_entity*>(r)->flags & VHkrn_entDeclared)) undeclared = r;
    // Parses the instance in the first context; this list is what the attached image has to
    // reproduce.
    std::vector<std::string> rest = RunEvents(a, blocks, 0);
    if (undeclared) {
        EXPECT_EQ(reinterpret_cast<VHkrn_entity*>(undeclared)->text, kept->defaultEntity->text);
    }

    // Exporting the image again gives an equal image and leaves the first as it was.
    size_t needed2 = 0;
    VHkrn_ExportDtd(kept, nullptr, 0, &needed2);
    std::unique_ptr<unsigned char[]> image2(new unsigned char[needed2]);
    ASSERT_EQ(VHkrn_ExportDtd(kept, image2.get(), needed2, &needed2), 1);
    EXPECT_EQ(VHkrn_DumpDtd(reinterpret_cast<VHkrn_dtd*>(image2.get())), dump);
    EXPECT_EQ(VHkrn_DumpDtd(kept), dump);

    // A fresh context reads the instance under the kept image as the first did.
    VHkrn_parserFrame* b = NewContext(blocks);
    // The subtracted 1 leaves out the literal's terminating NUL, which would otherwise be parsed
    // as input.
    std::vector<unsigned char> instance(kInstance, kInstance + sizeof kInstance - 1);
    VHkrn_SetInputBuffer(b, instance.data(), instance.size(), instance.size(), 1);
    VHkrn_elementType* doc = kept->documentElement;
    // Starts at a value other than the expected 0, so the check below shows that the call wrote
    // it.
    uint32_t status = 9;
    ASSERT_EQ(VHkrn_AttachKeptDtd(b, kept, doc, b->currentSyntax, &status), 1);
    EXPECT_EQ(status, 0u);
    std::vector<std::string> attached = RunEvents(b, blocks, 0);
    // Compares event codes, message numbers and data texts in order, so a warning given by only
    // one of the parses also fails here.
    EXPECT_EQ(attached, rest);
    // Two parses that both stopped almost at once would compare equal; this rules that out.
    EXPECT_GT(rest.size(), 3u);

    // The chain is received but not freed from, since blocks owns the memory and releases it when
    // the test returns.
    VHkrn_memoryBlock* chain;
    VHkrn_EndInstance(b, &chain);
    VHkrn_EndInstance(a, &chain);
}

}  // namespace
