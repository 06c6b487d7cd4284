// Internals of the SGML kernel that the end-to-end cases cannot reach, and the
// resume conventions over every fixture: the event trace is the same whether
// the input comes whole or one byte at a time in minimal memory blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "markup/kernel/kernel.h"
#include "markup_parser.h"

namespace {

// Gives only the pointer in the type the kernel takes. The length is passed separately by each
// caller.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

TEST(SgmlKernelFrame, IdentificationTextAndVersion) {
    char text[VHkrn_identificationTextSize];
    uint32_t version = 0;
    EXPECT_EQ(VHkrn_GetIdentification(41000070, &version, text), 1);
    EXPECT_EQ(version, 41000070u);
    // Only the first line of the text is compared, up to its line break.
    EXPECT_EQ(std::string(text).substr(0, std::string(text).find('\n')),
              "SGML Kernel 4.10 0197-00-2859-2859-070");
    version = 0;
    text[0] = '\0';
    // A version that does not match is refused with 0, yet the kernel still fills in its own
    // version and text. Both are cleared beforehand to prove that this call wrote them.
    EXPECT_EQ(VHkrn_GetIdentification(41000071, &version, text), 0);
    EXPECT_EQ(version, 41000070u);
    EXPECT_EQ(std::strncmp(text, "SGML Kernel 4.10", 16), 0);
}

TEST(SgmlKernelFrame, DecimalNumbers) {
    uint32_t v = 7;
    // This is the largest value that fits in 32 bits. One more is refused below, and the output
    // then keeps its old 7.
    EXPECT_EQ(VHkrn_ParseDecimalNumber(U("4294967295"), 10, &v), 1);
    EXPECT_EQ(v, 4294967295u);
    v = 7;
    EXPECT_EQ(VHkrn_ParseDecimalNumber(U("4294967296"), 10, &v), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(VHkrn_ParseDecimalNumber(U("42949672950"), 11, &v), 0);
    // No digits at all count as a valid zero and not as an error.
    EXPECT_EQ(VHkrn_ParseDecimalNumber(U(""), 0, &v), 1);
    EXPECT_EQ(v, 0u);
}

TEST(SgmlKernelFrame, ByteComparison) {
    // A name that is the beginning of a longer one sorts before it.
    EXPECT_EQ(VHkrn_CompareBytes(U("ab"), 2, U("abc"), 3), -1);
    EXPECT_EQ(VHkrn_CompareBytes(U("abc"), 3, U("abd"), 3), -1);
    EXPECT_EQ(VHkrn_CompareBytes(U("abd"), 3, U("abc"), 3), 1);
    // Bytes compare as unsigned: 0xff is 255 and sorts after "a", which is 97. As signed values
    // the order would turn round.
    EXPECT_EQ(VHkrn_CompareBytes(U("\xff"), 1, U("a"), 1), 1);
    EXPECT_EQ(VHkrn_TestBytesEqual(U(""), 0, U(""), 0), 1);
    EXPECT_EQ(VHkrn_TestBytesEqual(U("ab"), 2, U("abc"), 3), 0);
}

TEST(SgmlKernelDtd, NameHash) {
    EXPECT_EQ(VHkrn_HashName(U("abc"), 3), 416297u);
    // The remainder is checked next to the full hash: 416297 is 251 times 1658 plus 139.
    EXPECT_EQ(VHkrn_HashName(U("abc"), 3) % 251, 139u);
    EXPECT_EQ(VHkrn_HashName(U("A"), 1), 66u);
    EXPECT_EQ(VHkrn_HashName(U("TITLE"), 5), 1519860039u);
    EXPECT_EQ(VHkrn_HashName(U("TITLE"), 5) % 251, 70u);
}

// A context with its syntax, in blocks the test owns.
struct Context {
    // The destructor's body runs before the members are destroyed, so the instance ends while its
    // blocks still exist.
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    VHkrn_parserFrame* ctx = nullptr;
    explicit Context(size_t first = 8192) {
        size_t need = 0;
        blocks.emplace_back(new unsigned char[first]);
        // When the first block is too small, the call writes the size it needs, and a second block
        // of exactly that size is used. The context therefore lies in the last block, not always
        // in the first.
        if (!VHkrn_CreateInstance(blocks.back().get(), first, &need)) {
            blocks.emplace_back(new unsigned char[need]);
            VHkrn_CreateInstance(blocks.back().get(), need, &need);
        }
        ctx = reinterpret_cast<VHkrn_parserFrame*>(blocks.back().get());
    }
    void Add(size_t n) {
        blocks.emplace_back(new unsigned char[n]);
        ASSERT_EQ(VHkrn_AddMemory(ctx, n, blocks.back().get()), 1);
    }
    ~Context() {
        // The chain handed back is not followed, since the vector owns every block.
        VHkrn_memoryBlock* chain;
        VHkrn_EndInstance(ctx, &chain);
    }
};

TEST(SgmlKernelMemory, CreateInstanceReportsTheSizeNeeded) {
    std::vector<unsigned char> block(65536);
    size_t need = 0;
    // The size reported must be the exact minimum: one byte less is refused and that very size is
    // accepted.
    EXPECT_EQ(VHkrn_CreateInstance(block.data(), 100, &need), 0);
    ASSERT_GT(need, 100u);
    EXPECT_EQ(VHkrn_CreateInstance(block.data(), need - 1, &need), 0);
    // The size is saved first because a successful call sets need to 0.
    size_t exact = need;
    EXPECT_EQ(VHkrn_CreateInstance(block.data(), exact, &need), 1);
    EXPECT_EQ(need, 0u);
    auto* ctx = reinterpret_cast<VHkrn_parserFrame*>(block.data());
    // No arena space is left: the syntax object needs a block of its own.
    EXPECT_EQ(VHkrn_CreateSyntax(ctx, nullptr), 0);
    // The context has used up its exact block, so the refusal must leave a size to ask the caller
    // for.
    EXPECT_GT(ctx->sizeNeeded, 12u);
}

TEST(SgmlKernelMemory, AddMemoryRefusesSmallBlocks) {
    Context c;
    unsigned char small[2048];
    // 15 bytes are refused even though no size has been asked for yet.
    EXPECT_EQ(VHkrn_AddMemory(c.ctx, 15, small), 0);
    EXPECT_EQ(VHkrn_CreateSyntax(c.ctx, nullptr), 0);  // needs a block
    // From here on the recorded need is the lower limit for AddMemory, so a block of 2048 bytes is
    // refused and one of exactly the need is taken.
    size_t need = c.ctx->sizeNeeded;
    ASSERT_GT(need, 2048u);
    EXPECT_EQ(VHkrn_AddMemory(c.ctx, 2048, small), 0);  // below the recorded need
    c.Add(need);
    EXPECT_EQ(VHkrn_CreateSyntax(c.ctx, nullptr), 1);
    EXPECT_EQ(c.ctx->currentSyntax->referenceCount, 3u);
}

TEST(SgmlKernelMemory, FirstFitFindsReleasedBlocksAgain) {
    Context c;
    c.Add(4096);
    c.Add(1024);
    VHkrn_memoryBlock* a;
    ASSERT_EQ(VHkrn_AllocateBlock(c.ctx, 2000, &a), 1);  // the 1024 block is passed over
    EXPECT_EQ(a->size, 4096u);
    VHkrn_memoryBlock* b;
    // The only block large enough is in use and the other has 1024 bytes, so the request fails
    // without touching a.
    EXPECT_EQ(VHkrn_AllocateBlock(c.ctx, 2000, &b), 0);
    VHkrn_ReleaseArena(c.ctx, a);
    ASSERT_EQ(VHkrn_AllocateBlock(c.ctx, 2000, &b), 1);
    // The same address shows that the released block was found again and no new memory was used.
    EXPECT_EQ(a, b);
}

TEST(SgmlKernelSyntax, TextBufferSizes) {
    Context c;
    c.Add(400000);  // text buffers, carved from the context's arena
    c.Add(16384);  // the syntax object takes a block of its own
    uint32_t quantities[VHkrn_quantityCount] = {};
    // The parameters hold a pointer to the quantities, so each row's values written in the loop
    // reach the next CreateSyntax through the same p.
    VHkrn_syntaxParameters p{nullptr, quantities, 0, 0, nullptr, 31};
    struct Row {
        uint32_t litlen, namelen;
        size_t capacity;
    } rows[] = {{240, 8, 2048}, {32768, 32768, 32769}, {200000, 8, 102400}};
    // The rows show the bounds of the capacity: small quantities give the floor of 2048, 32768
    // gives one byte more than itself, and 200000 is held to the ceiling of 102400.
    for (const Row& r : rows) {
        quantities[VHkrn_qLITLEN] = r.litlen;
        quantities[VHkrn_qNAMELEN] = r.namelen;
        // The syntax is built before the reset, because the buffer takes its size from the
        // syntax's quantities.
        ASSERT_EQ(VHkrn_CreateSyntax(c.ctx, &p), 1);
        ASSERT_EQ(VHkrn_ResetTextBuffer(c.ctx), 1);
        EXPECT_EQ(c.ctx->text.capacity, r.capacity) << r.litlen;
    }
}

TEST(SgmlKernelSyntax, ParametersAppliedToARunningContextReachBothSyntaxes) {
    Context c;
    c.Add(1 << 16);
    ASSERT_EQ(VHkrn_CreateSyntax(c.ctx, nullptr), 1);
    VHkrn_syntax* s = c.ctx->documentSyntax;
    // OMITTAG has to be on beforehand, or finding it off afterwards would prove nothing.
    ASSERT_TRUE(s->flags & VHkrn_synOmittag);
    uint32_t quantities[VHkrn_quantityCount] = {};
    quantities[VHkrn_qNAMELEN] = 64;
    // Of the three features checked below, the closing 4 leaves only SHORTTAG on.
    VHkrn_syntaxParameters p{nullptr, quantities, 0, 0, nullptr, 4};
    VHkrn_ApplySyntaxParameters(c.ctx, &p);
    EXPECT_FALSE(s->flags & VHkrn_synOmittag);
    EXPECT_TRUE(s->flags & VHkrn_synShorttag);
    EXPECT_FALSE(s->flags & VHkrn_synSubdoc);
    EXPECT_EQ(s->quantities[VHkrn_qNAMELEN], 64u);
    // Both roles point to one object, so a change made in place is seen by the document and the
    // DTD alike.
    EXPECT_EQ(c.ctx->dtdSyntax, s);
}

TEST(SgmlKernelSyntax, AppendingCutsAtTheCapacityAndReportsTheLimitOnce) {
    Context c;
    c.Add(1 << 16);
    ASSERT_EQ(VHkrn_CreateSyntax(c.ctx, nullptr), 1);
    ASSERT_EQ(VHkrn_ResetTextBuffer(c.ctx), 1);
    ASSERT_EQ(c.ctx->text.capacity, 2048u);
    std::string filler(2045, 'x');
    EXPECT_EQ(VHkrn_AppendTokenText(c.ctx, U(filler.data()), U(filler.data()) + 2045, 5000, 0), 1);
    EXPECT_EQ(VHkrn_AppendTokenText(c.ctx, U("0123456789"), U("0123456789") + 10, 2000, 0), 0);
    // After 2045 bytes three are free, so of the next ten only "012" is kept and the call returns
    // 0. The flag then marks the text as cut, and a further append returns 1 again, so the limit
    // is not reported twice.
    EXPECT_EQ(c.ctx->text.length, 2048u);
    EXPECT_TRUE(c.ctx->flagsB & VHkrn_flagB_TextCut);
    EXPECT_EQ(VHkrn_AppendTokenText(c.ctx, U("0123456789"), U("0123456789") + 10, 2000, 0), 1);
}

TEST(SgmlKernelDeclarations, FormalPublicIdentifiers) {
    Context c;
    c.Add(1 << 16);
    ASSERT_EQ(VHkrn_CreateSyntax(c.ctx, nullptr), 1);
    struct Row {
        const char* id;
        uint32_t message;
        uint32_t textClass;
        uint32_t unavailable;
    } rows[] = {
        {"-//Owner//DTD Thing//EN", 0, 3, 0},
        {"+//Owner//ENTITIES Set//EN//Version", 0, 5, 0},
        {"ISO 8879:1986//ENTITIES Added Latin 1//EN", 0, 5, 0},
        {"ISO Registration Number 100//CHARSET Set//ESC 2/8 4/2", 0, 1, 0},
        {"-//Owner//TEXT -//Unavailable//EN", 0, 12, 1},
        {"Owner//DTD x//EN", 162, 12, 0},
        {"-//Owner", 162, 12, 0},
        {"-//Owner//BOOK x//EN", 163, 12, 0},
        {"ISO Registration Number 1//DTD x//EN", 164, 3, 0},
        {"-//Owner//DTD x", 166, 3, 0},
        {"-//Owner//DTD x//1en", 160, 3, 0},
        {"-//Owner//DTD x//EN//v//w", 161, 3, 0},
        {"-//Owner//NOTATION x//EN//v", 159, 8, 0},
    };
    // A class found before the error is kept: the DTD rows with messages 160, 161, 164 and 166
    // still give 3. Where no known class was read the result is 12, which is also the class of
    // TEXT.
    for (const Row& r : rows) {
        // The three outputs are left unset on purpose of the check: the parser has to write all of
        // them on failure too, since they are compared for every row.
        uint32_t cls, unavailable, message;
        int ok = VHkrn_ParsePublicIdentifier(c.ctx->currentSyntax, U(r.id), std::strlen(r.id), &cls,
                                             &unavailable, &message);
        EXPECT_EQ(message, r.message) << r.id;
        EXPECT_EQ(ok, r.message == 0 ? 1 : 0) << r.id;
        EXPECT_EQ(cls, r.textClass) << r.id;
        EXPECT_EQ(unavailable, r.unavailable) << r.id;
    }
}

TEST(SgmlKernelDtd, ClosestSpelling) {
    Context c;
    c.Add(1 << 16);
    ASSERT_EQ(VHkrn_CreateSyntax(c.ctx, nullptr), 1);
    // The braces leave nextInOrder null, and that null ends the list the search walks: alpha, then
    // beta.
    VHkrn_nameRecord alpha{}, beta{};
    alpha.name = U("ALPHA");
    alpha.nameLength = 5;
    beta.name = U("BETA");
    beta.nameLength = 4;
    alpha.nextInOrder = &beta;
    const VHkrn_syntax* s = c.ctx->currentSyntax;
    EXPECT_EQ(VHkrn_FindClosestName(U("ALHPA"), 5, &alpha, s, 3), &alpha);  // swapped letters
    EXPECT_EQ(VHkrn_FindClosestName(U("BETTA"), 5, &alpha, s, 3), &beta);  // doubled letter
    // GAMMA is too far from both names, so the search gives null and not the nearest of two poor
    // matches.
    EXPECT_EQ(VHkrn_FindClosestName(U("GAMMA"), 5, &alpha, s, 3), nullptr);
    // A tie yields no suggestion.
    VHkrn_nameRecord ab{}, ac{};
    ab.name = U("AB");
    ab.nameLength = 2;
    ac.name = U("AC");
    ac.nameLength = 2;
    ab.nextInOrder = &ac;
    // AD differs from AB and from AC by one letter each, so neither is closer.
    EXPECT_EQ(VHkrn_FindClosestName(U("AD"), 2, &ab, s, 3), nullptr);
}

// ---------------------------------------------------------------------------
// Resume conventions over the fixtures

std::string FixtureDir() {
    // The path is cut at the last "/unit/", so tests/unit/markup/x.cpp leads to
    // tests/markup/fixtures/sgml. The test must stay below a unit directory for this to work.
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/unit/")) + "/markup/fixtures/sgml";
}

std::string Slurp(const std::string& path) {
    // Binary mode keeps the line ends as they are in the file. A file that cannot be opened gives
    // an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Holds one input's whole text, how much of it has been handed over, and the buffer the kernel
// reads from. The buffer has to live as long as the kernel reads that input.
struct FeedState {
    std::string data;
    size_t fed = 0;
    std::vector<unsigned char> buffer;
};

// Runs the kernel over a fixture and gives its trace: one line per event,
// text events coalesced, input and memory requests left out. Entities are
// read relative to the fixture directory by system identifier. Memory comes in
// blocks of `blockSize` bytes, or of the size the kernel asks for when larger.
std::string Trace(const std::string& file, size_t chunk, size_t blockSize) {
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    size_t need = 0;
    size_t first = blockSize;
    blocks.emplace_back(new unsigned char[first]);
    // With a block size as small as 16 the first call is refused, and the context gets a block of
    // exactly the size needed.
    if (!VHkrn_CreateInstance(blocks.back().get(), first, &need)) {
        blocks.emplace_back(new unsigned char[need]);
        EXPECT_EQ(VHkrn_CreateInstance(blocks.back().get(), need, &need), 1);
    }
    auto* ctx = reinterpret_cast<VHkrn_parserFrame*>(blocks.back().get());
    auto addBlock = [&](size_t n) {
        // The kernel's need is the lower limit, since AddMemory refuses a block below it. The
        // tested block size applies only when it is larger.
        if (n < blockSize) n = blockSize;
        blocks.emplace_back(new unsigned char[n]);
        return VHkrn_AddMemory(ctx, n, blocks.back().get());
    };
    uint32_t quantities[VHkrn_quantityCount];
    // Every quantity starts at the largest 32-bit value, and the next lines lower only the few
    // that need a definite size.
    for (uint32_t& q : quantities) q = 0xFFFFFFFFu;
    quantities[VHkrn_qNORMSEP] = 0;
    quantities[VHkrn_qBSEQLEN] = quantities[VHkrn_qLITLEN] = quantities[VHkrn_qNAMELEN] = 32768;
    VHkrn_syntaxParameters params{nullptr, quantities, 0xFFFFFFFFu, 0, nullptr, 31};
    while (!VHkrn_CreateSyntax(ctx, &params)) EXPECT_EQ(addBlock(ctx->sizeNeeded), 1);

    // Feeds are found by the address of the kernel's input object, so each open entity goes on
    // from its own position when the kernel returns to it.
    std::map<VHkrn_inputEntity*, std::unique_ptr<FeedState>> feeds;
    auto doc = std::make_unique<FeedState>();
    doc->data = Slurp(FixtureDir() + "/" + file);
    doc->buffer.resize(16484);
    // The buffer starts empty with the end flag off, so the text arrives only through the input
    // requests served below.
    VHkrn_SetInputBuffer(ctx, doc->buffer.data(), 0, doc->buffer.size(), 0);
    feeds[&ctx->documentInput] = std::move(doc);

    std::string trace, pending;
    uint32_t pendingCode = 0;
    // Writes the collected text as one line. A pending code of 0 means that nothing is waiting, so
    // calling it twice adds nothing.
    auto flush = [&] {
        if (pendingCode) trace += std::to_string(pendingCode) + " " + pending + "\n";
        pendingCode = 0;
        pending.clear();
    };
    // The limit keeps a kernel that makes no progress from hanging the test. The trace then lacks
    // its closing event 19.
    for (int steps = 0; steps < 10000000; ++steps) {
        uint32_t code = VHkrn_NextEvent(ctx);
        // The current input is read again after every event, since entities open and close between
        // them.
        VHkrn_inputEntity* in = ctx->input;
        if (code == 3 || code == 4) {
            FeedState* f = feeds.count(in) ? feeds[in].get() : nullptr;
            if (!f) return trace + "no input\n";
            // Scanned bytes are given back when more than 16384 have piled up or the buffer is
            // full. This must come before the room is computed, or a full buffer would never take
            // another byte.
            if (static_cast<size_t>(in->scan - in->bufferStart) > 16384 ||
                in->dataEnd == in->capacityEnd)
                VHkrn_GiveBackInput(ctx, 0);
            // The amount is the least of what is left, the chunk and the room. A chunk of 0 sets
            // no limit.
            size_t n = f->data.size() - f->fed;
            if (chunk && n > chunk) n = chunk;
            size_t room = static_cast<size_t>(in->capacityEnd - in->dataEnd);
            if (n > room) n = room;
            std::memcpy(in->dataEnd, f->data.data() + f->fed, n);
            f->fed += n;
            // The end flag goes with the last bytes, not with a later empty call. For an empty
            // file it goes with a count of 0.
            VHkrn_CommitInput(ctx, n, f->fed == f->data.size());
            continue;
        }
        if (code == 5) {
            if (!addBlock(ctx->sizeNeeded)) return trace + "refused\n";
            continue;
        }
        // Small chunks split a run of text into more events. Joining neighbours of the same code
        // removes that difference, so only the text itself is compared.
        if (code == 10 || code == 11 || code == 37 || code == 42) {
            if (pendingCode != code) flush();
            pendingCode = code;
            pending.append(reinterpret_cast<const char*>(in->tokenStart),
                           static_cast<size_t>(in->scan - in->tokenStart));
            continue;
        }
        // Collected text goes out before any other event's line, which keeps the trace in document
        // order.
        flush();
        trace += std::to_string(code);
        if (code == 1 || code == 2) trace += " " + std::to_string(ctx->message);
        if (code == 12)
            trace += " " + std::string(reinterpret_cast<char*>(ctx->text.start), ctx->text.length);
        trace += "\n";
        if (code == 34 || code == 38) {
            VHkrn_entity* e = VHkrn_CurrentEntity(ctx);
            // Only an external entity gets a feed here. Its buffer has to be in place before the
            // next NextEvent asks for its text.
            if (e && VHkrn_IsExternalEntityType(e->type)) {
                auto f = std::make_unique<FeedState>();
                // Without a system identifier the data stays empty, and the end flag below is then
                // set at once.
                if (e->systemId)
                    f->data = Slurp(
                        FixtureDir() + "/" +
                        std::string(reinterpret_cast<const char*>(e->systemId), e->systemIdLength));
                f->buffer.resize(16484);
                VHkrn_SetInputBuffer(ctx, f->buffer.data(), 0, f->buffer.size(), f->data.empty());
                // The feed is stored under ctx->input as it is after SetInputBuffer, not under the
                // input read at the top of the loop.
                feeds[ctx->input] = std::move(f);
            }
        }
        // The feed goes together with its buffer, under the input that was current when the event
        // came back.
        if (code == 21 || code == 24) feeds.erase(in);
        if (code == 19) break;
    }
    flush();
    VHkrn_memoryBlock* chain;
    // The instance ends before the blocks go, as they are freed only when this function returns.
    VHkrn_EndInstance(ctx, &chain);
    return trace;
}

TEST(SgmlKernelResume, EveryFixtureTracesTheSameFedByteByByte) {
    DIR* dir = opendir(FixtureDir().c_str());
    ASSERT_NE(dir, nullptr) << FixtureDir();
    int fixtures = 0;
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        // The name needs at least one character before ".sgm", and other directory entries are
        // passed over.
        if (name.size() < 5 || name.substr(name.size() - 4) != ".sgm") continue;
        ++fixtures;
        std::string whole = Trace(name, 0, 8192);
        // Event 19 must be present, because two traces that broke off at the same point would also
        // be equal.
        EXPECT_NE(whole.find("19\n"), std::string::npos) << name;
        // The hardest case: one byte of input at a time and blocks as small as the kernel's own
        // requests allow, so a resume can fall between any two bytes.
        EXPECT_EQ(Trace(name, 1, 16), whole) << name;
        EXPECT_EQ(Trace(name, 2, 16), whole) << name;
        EXPECT_EQ(Trace(name, 5, 8192), whole) << name;
    }
    closedir(dir);
    // Guards against a missing or nearly empty fixture directory, where the loop would pass
    // without testing much.
    EXPECT_GT(fixtures, 3);
}

TEST(SgmlKernelMemory, EveryBlockSizeGivesTheSameTrace) {
    // Unaligned sizes too, for the first block (the context's own arena) and
    // for the blocks added later.
    for (const char* name : {"attlists.sgm", "decls.sgm"}) {
        std::string whole = Trace(name, 0, 8192);
        ASSERT_NE(whole.find("19\n"), std::string::npos) << name;
        // Every size in the range is tried, odd ones included. ASSERT stops at the first size that
        // differs, and the message names it.
        for (size_t size = 16; size < 300; ++size)
            ASSERT_EQ(Trace(name, 0, size), whole) << name << " with blocks of " << size;
        for (size_t size = 3170; size < 3400; ++size)
            ASSERT_EQ(Trace(name, 0, size), whole) << name << " with blocks of " << size;
    }
}

}  // namespace

namespace {

// Runs a context over a text until the given event (or the end).
uint32_t RunUntil(VHkrn_parserFrame* ctx, std::vector<std::unique_ptr<unsigned char[]>>& blocks,
                  uint32_t until) {
    // Input requests are not served, so the caller must supply the whole text with the end flag
    // set. Other events pass unnoticed, messages too unless asked for. The result is 0 when the
    // limit of steps runs out.
    for (int i = 0; i < 100000; ++i) {
        uint32_t e = VHkrn_NextEvent(ctx);
        if (e == 5) {
            // At least 8192 bytes are added each time, so the number of blocks grows slowly and
            // can serve as a measure of memory used.
            size_t n = ctx->sizeNeeded > 8192 ? ctx->sizeNeeded : 8192;
            blocks.emplace_back(new unsigned char[n]);
            VHkrn_AddMemory(ctx, n, blocks.back().get());
            continue;
        }
        if (e == until || e == 19) return e;
    }
    return 0;
}

TEST(SgmlKernelDtd, DetachReleaseAndAttach) {
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    blocks.emplace_back(new unsigned char[8192]);
    size_t need;
    ASSERT_EQ(VHkrn_CreateInstance(blocks.back().get(), 8192, &need), 1);
    auto* ctx = reinterpret_cast<VHkrn_parserFrame*>(blocks.back().get());
    blocks.emplace_back(new unsigned char[1 << 16]);
    ASSERT_EQ(VHkrn_AddMemory(ctx, 1 << 16, blocks.back().get()), 1);
    ASSERT_EQ(VHkrn_CreateSyntax(ctx, nullptr), 1);
    std::string text = "<!DOCTYPE a [<!ELEMENT a - - ANY><!ELEMENT b - - EMPTY>]>";
    std::vector<unsigned char> buffer(text.begin(), text.end());
    VHkrn_SetInputBuffer(ctx, buffer.data(), buffer.size(), buffer.size(), 1);
    ASSERT_EQ(RunUntil(ctx, blocks, 20), 20u);
    VHkrn_elementType* type = nullptr;
    // The lookup returns 1 and sets the type when the name is declared, and 0 for c, which is not.
    EXPECT_EQ(VHkrn_FindElementType(ctx, U("b"), 1, &type), 1);
    EXPECT_NE(type, nullptr);
    EXPECT_EQ(VHkrn_FindElementType(ctx, U("c"), 1, &type), 0);

    // Reuse the DTD for a new instance that begins at its document element.
    VHkrn_FindElementType(ctx, U("a"), 1, &type);
    // One byte gives the vector a real address to pass, while the data length stays 0.
    std::vector<unsigned char> empty(1);
    VHkrn_SetInputBuffer(ctx, empty.data(), 0, 1, 1);
    ASSERT_EQ(VHkrn_ReuseCurrentDtd(ctx, type), 1);
    EXPECT_EQ(VHkrn_CurrentDtd(ctx)->documentElement, type);
    // There is no input at all, so event 27 has to come from the reused DTD and the document
    // element named in the call.
    EXPECT_EQ(RunUntil(ctx, blocks, 27), 27u);

    // The DTD taken out of the context is the caller's to release.
    VHkrn_dtd* dtd = VHkrn_DetachDtd(ctx);
    ASSERT_NE(dtd, nullptr);
    EXPECT_EQ(VHkrn_CurrentDtd(ctx), nullptr);
    VHkrn_memoryBlock* chain = nullptr;
    VHkrn_ReleaseDtd(dtd, &chain);
    // The chain handed back begins with the DTD's own block.
    EXPECT_EQ(chain, &dtd->block);  // the context still holds the syntax
    VHkrn_memoryBlock* all;
    VHkrn_EndInstance(ctx, &all);
    // After the end of the instance the chain begins with the context's own block.
    EXPECT_EQ(all, &ctx->self);
}

// A context with the reference syntax in a first block and one of 64 KB;
// null when one of them is refused.
VHkrn_parserFrame* NewContext(std::vector<std::unique_ptr<unsigned char[]>>& blocks) {
    // The blocks go into the caller's vector, which must outlive the context, since the context
    // lies in the first block added here.
    blocks.emplace_back(new unsigned char[8192]);
    size_t need;
    if (!VHkrn_CreateInstance(blocks.back().get(), 8192, &need)) return nullptr;
    auto* ctx = reinterpret_cast<VHkrn_parserFrame*>(blocks.back().get());
    blocks.emplace_back(new unsigned char[1 << 16]);
    if (!VHkrn_AddMemory(ctx, 1 << 16, blocks.back().get())) return nullptr;
    return VHkrn_CreateSyntax(ctx, nullptr) ? ctx : nullptr;
}

// The messages a context raises up to the end of its document.
std::vector<uint32_t> MessagesToEnd(VHkrn_parserFrame* ctx,
                                    std::vector<std::unique_ptr<unsigned char[]>>& blocks) {
    std::vector<uint32_t> messages;
    for (;;) {
        // Event 1 carries a message, so each round gathers one. Both the end of the document and a
        // run out of steps end the loop.
        uint32_t e = RunUntil(ctx, blocks, 1);
        if (e != 1) break;
        messages.push_back(ctx->message);
    }
    return messages;
}

TEST(SgmlKernelInstance, CurrentValuesStartAfreshInEachInstance) {
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    VHkrn_parserFrame* ctx = NewContext(blocks);
    ASSERT_NE(ctx, nullptr);
    // The first p sets c to x and the second takes that value over, so no message is expected.
    std::string text =
        "<!DOCTYPE d [<!ELEMENT d - - (p*)><!ELEMENT p - O EMPTY>"
        "<!ATTLIST p c CDATA #CURRENT>]><d><p c=x><p></d>";
    std::vector<unsigned char> buffer(text.begin(), text.end());
    VHkrn_SetInputBuffer(ctx, buffer.data(), buffer.size(), buffer.size(), 1);
    EXPECT_EQ(MessagesToEnd(ctx, blocks), std::vector<uint32_t>{});

    // The same DTD for a second document: its first p has no current value.
    VHkrn_elementType* d = nullptr;
    // The element type is looked up while the DTD is still current, because the reuse below needs
    // it as the document element.
    ASSERT_EQ(VHkrn_FindElementType(ctx, U("d"), 1, &d), 1);
    std::string second = "<d><p><p c=y><p></d>";
    std::vector<unsigned char> buffer2(second.begin(), second.end());
    VHkrn_SetInputBuffer(ctx, buffer2.data(), buffer2.size(), buffer2.size(), 1);
    ASSERT_EQ(VHkrn_ReuseCurrentDtd(ctx, d), 1);
    // Only the first p is reported: the third takes y from the second. If x were carried over from
    // the first document, the list would be empty.
    EXPECT_EQ(MessagesToEnd(ctx, blocks), std::vector<uint32_t>{261});
    VHkrn_memoryBlock* all;
    VHkrn_EndInstance(ctx, &all);
}

// The memory blocks a document of one ID and n start tags that refer to it
// twice each takes.
size_t BlocksForReferences(int n) {
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    VHkrn_parserFrame* ctx = NewContext(blocks);
    // 0 stands for a context that could not be made. A real run gives at least 2, the blocks that
    // NewContext adds.
    if (!ctx) return 0;
    std::string text =
        "<!DOCTYPE d [<!ELEMENT d - - (p*)><!ELEMENT p - O EMPTY>"
        "<!ATTLIST p i ID #IMPLIED r IDREFS #IMPLIED>]><d><p i=a>";
    // Each tag refers twice to the one ID, so 10 tags make 20 references and still a single
    // distinct value.
    for (int k = 0; k < n; ++k) text += "<p r=\"a a\">";
    text += "</d>";
    std::vector<unsigned char> buffer(text.begin(), text.end());
    VHkrn_SetInputBuffer(ctx, buffer.data(), buffer.size(), buffer.size(), 1);
    EXPECT_EQ(MessagesToEnd(ctx, blocks), std::vector<uint32_t>{});
    VHkrn_memoryBlock* all;
    VHkrn_EndInstance(ctx, &all);
    // The count covers the two starting blocks and each one added when the kernel asked for
    // memory.
    return blocks.size();
}

TEST(SgmlKernelInstance, IdTableGrowsWithDistinctValuesOnly) {
    // References to an ID already recorded take no memory.
    size_t few = BlocksForReferences(10);
    // Without this check two failed runs, both giving 0, would pass as equal.
    EXPECT_GT(few, 0u);
    EXPECT_EQ(BlocksForReferences(20000), few);
}

}  // namespace
