// Internals of the XML instance parser that the end-to-end cases cannot
// reach: context creation and the pool, identification, the size of data
// tokens, names compared in words, data searched in blocks, the attribute
// seen marks, and memory use with deep nesting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "markup/kernel/xml_context.h"
#include "markup/kernel/xml_parser.h"

namespace {

// Drives one parse over a document fed `chunk` bytes at a time, with memory
// blocks of `blockSize` bytes (or the size needed when larger), and records
// the events as text.
struct Parse {
    std::vector<void*> blocks;
    std::string trace;
    size_t memoryAdded = 0;
    VHkrn_parserFrame* ctx = nullptr;

    void* Block(size_t n) {
        void* b = std::malloc(n);
        blocks.push_back(b);
        memoryAdded += n;
        return b;
    }

    // How the caller takes the attributes' events: all of them, all of them
    // with the places of every event's token in the trace, or with those
    // places as the markup run time does when no rule reads an attribute:
    // it passes over the events of attribute values (8, 15) and, at the
    // first event 45 of each attribute name of an element type, the name's
    // events from then on.
    enum Attributes { allEvents, allEventsPlaced, passedOverPlaced };

    // With noTagEvents the caller takes no tag events (61, 62).
    Parse(const std::string& doc, size_t chunk = ~size_t{0}, size_t blockSize = 8192,
          size_t cap = 1 << 16, bool noTagEvents = false, Attributes attributes = allEvents) {
        Run(doc, chunk, blockSize, cap, noTagEvents, attributes);
    }

    void Run(const std::string& doc, size_t chunk, size_t blockSize, size_t cap, bool noTagEvents,
             Attributes attributes) {
        size_t need = 0;
        void* first = Block(blockSize);
        EXPECT_EQ(VHkrn_XmlCreateInstance(first, blockSize, &need), 1);
        ctx = static_cast<VHkrn_parserFrame*>(first);
        if (noTagEvents) ctx->passedOver = 1ull << VHkrn_evTagComplete | 1ull << VHkrn_evTagStart;
        if (attributes == passedOverPlaced)
            ctx->passedOver |=
                1ull << VHkrn_evAttributeValueCdata | 1ull << VHkrn_evAttributeComplete;
        while (!VHkrn_XmlCreateSyntax(ctx)) {
            size_t n = ctx->sizeNeeded > blockSize ? ctx->sizeNeeded : blockSize;
            ASSERT_EQ(VHkrn_XmlAddMemory(ctx, n, Block(n)), 1);
        }
        auto* buf = static_cast<unsigned char*>(std::malloc(cap));
        size_t pos = 0;
        VHkrn_XmlSetInputBuffer(ctx, buf, 0, cap, doc.empty());
        for (int guard = 0; guard < 1000000; ++guard) {
            uint32_t ev = VHkrn_XmlNextEvent(ctx);
            size_t len;
            const unsigned char* p;
            if (ev == VHkrn_evNeedInput || ev == VHkrn_evNeedInputInConstruct) {
                ASSERT_LT(pos, doc.size()) << "input asked for after the last buffer";
                VHkrn_XmlGiveBackInput(ctx, 0);
                if (ctx->input->dataEnd == ctx->input->capacityEnd) {
                    // A token fills the whole buffer: it goes on in one twice
                    // the size, as the markup run time gives it.
                    VHkrn_inputEntity* in = ctx->input;
                    size_t fill = static_cast<size_t>(in->dataEnd - in->bufferStart);
                    size_t scan = static_cast<size_t>(in->scan - in->bufferStart);
                    cap *= 2;
                    auto* grown = static_cast<unsigned char*>(std::malloc(cap));
                    std::memcpy(grown, buf, fill);
                    ASSERT_EQ(VHkrn_XmlMoveInputBuffer(ctx, grown, grown + scan, grown + fill,
                                                       grown + cap),
                              1);
                    std::free(buf);
                    buf = grown;
                }
                size_t room = static_cast<size_t>(ctx->input->capacityEnd - ctx->input->dataEnd);
                size_t n = std::min(chunk, std::min(room, doc.size() - pos));
                std::memcpy(ctx->input->dataEnd, doc.data() + pos, n);
                pos += n;
                ASSERT_EQ(VHkrn_XmlCommitInput(ctx, n, pos == doc.size()), 1);
                continue;
            }
            if (ev == VHkrn_evNeedMemory) {
                size_t n = ctx->sizeNeeded > blockSize ? ctx->sizeNeeded : blockSize;
                ASSERT_EQ(VHkrn_XmlAddMemory(ctx, n, Block(n)), 1);
                continue;
            }
            trace += std::to_string(ev);
            switch (ev) {
            case VHkrn_evError: trace += ":" + std::to_string(ctx->message); break;
            case VHkrn_evData:
            case VHkrn_evIgnoredText: trace += ":" + std::to_string(VHkrn_TokenLength(ctx)); break;
            case VHkrn_evAttributeValueCdata:
            case VHkrn_evCharacterUtf8:
                p = VHkrn_XmlText(ctx, &len);
                trace += ":";
                // The traces with places keep one event a word.
                for (size_t i = 0; i < len; ++i)
                    trace += attributes != allEvents && p[i] == ' ' ? std::string("\\s")
                                                                    : std::string(1, char(p[i]));
                break;
            case VHkrn_evElementStart:
            case VHkrn_evElementEnd: {
                const VHkrn_elementType* t = ev == VHkrn_evElementStart
                                                 ? VHkrn_XmlCurrentElementType(ctx)
                                                 : VHkrn_XmlTopElementType(ctx);
                p = VHkrn_XmlElementName(t, &len);
                trace += ":" + std::to_string(len);
                break;
            }
            default: break;
            }
            if (attributes != allEvents) {
                // The places in the document of the token's start and of
                // the scan position.
                const VHkrn_inputEntity* in = ctx->input;
                size_t unread = static_cast<size_t>(in->dataEnd - in->scan);
                size_t token = static_cast<size_t>(in->dataEnd - in->tokenStart);
                trace += "@" + std::to_string(pos - token) + "-" + std::to_string(pos - unread);
                if (ev == VHkrn_evAttributeListStart) {
                    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
                    const VHkrn_xmlElementType* t = x->top->type;
                    trace += ":" +
                             std::string(reinterpret_cast<const char*>(t->name), t->nameLength) +
                             "/" +
                             std::string(reinterpret_cast<const char*>(x->attribute->name),
                                         x->attribute->nameLength);
                    if (attributes == passedOverPlaced)
                        x->attribute->flags |= VHkrn_xmlAttributePassedOver;
                }
            }
            trace += " ";
            if (ev == VHkrn_evDocumentEnd) break;
        }
        std::free(buf);
    }

    ~Parse() {
        if (ctx == nullptr) return;
        VHkrn_memoryBlock* chain = nullptr;
        VHkrn_XmlEndInstance(ctx, &chain);
        size_t returned = 0;
        for (; chain != nullptr; chain = chain->next) ++returned;
        EXPECT_EQ(returned, blocks.size()) << "every block comes back in the chain";
        for (void* b : blocks) std::free(b);
    }
};

TEST(XmlInstance, CreateInstanceNeedsTheContextSize) {
    size_t size = VHkrn_XmlContextSize();
    std::vector<unsigned char> block(size + 64);
    size_t need = 1;
    EXPECT_EQ(VHkrn_XmlCreateInstance(block.data(), size - 1, &need), 0);
    EXPECT_EQ(need, size);
    EXPECT_EQ(VHkrn_XmlCreateInstance(block.data(), size, &need), 1);
    EXPECT_EQ(need, 0u);
}

TEST(XmlInstance, EveryBlockSizeFromTheContextSizeUpWorks) {
    // The context's block is the first of its arena: with an unaligned size
    // the rounded-up used size can pass its end, which must not read as room.
    const std::string docs[] = {"<d R", "<d a='1' b=\"2\"><e f='g' h='i'>t</e></d>"};
    for (const std::string& doc : docs) {
        std::string whole = Parse(doc).trace;
        size_t base = VHkrn_XmlContextSize();
        for (size_t size = base; size < 4096; ++size)
            ASSERT_EQ(Parse(doc, ~size_t{0}, size).trace, whole) << "blocks of " << size;
    }
}

TEST(XmlInstance, AddMemoryRefusesBlocksBelowTheNeed) {
    size_t size = VHkrn_XmlContextSize();
    std::vector<unsigned char> first(size);
    size_t need;
    ASSERT_EQ(VHkrn_XmlCreateInstance(first.data(), size, &need), 1);
    auto* ctx = reinterpret_cast<VHkrn_parserFrame*>(first.data());
    // No arena room: the syntax object cannot be built, the need is recorded.
    EXPECT_EQ(VHkrn_XmlCreateSyntax(ctx), 0);
    size_t needed = ctx->sizeNeeded;
    EXPECT_GT(needed, sizeof(VHkrn_memoryBlock));
    std::vector<unsigned char> small(needed - 8), big(needed);
    EXPECT_EQ(VHkrn_XmlAddMemory(ctx, small.size(), small.data()), 0);
    EXPECT_EQ(VHkrn_XmlAddMemory(ctx, 15, small.data()), 0);
    EXPECT_EQ(VHkrn_XmlAddMemory(ctx, big.size(), big.data()), 1);
    EXPECT_EQ(VHkrn_XmlCreateSyntax(ctx), 1);
    EXPECT_EQ(ctx->currentSyntax->referenceCount, 3u);
    VHkrn_memoryBlock* chain;
    VHkrn_XmlEndInstance(ctx, &chain);
    EXPECT_EQ(chain, &ctx->self);
    ASSERT_NE(chain->next, nullptr);
    EXPECT_EQ(static_cast<void*>(chain->next), static_cast<void*>(big.data()));
}

TEST(XmlInstance, Identification) {
    char text[VHkrn_identificationTextSize];
    uint32_t version = 0;
    EXPECT_EQ(VHkrn_XmlGetIdentification(10000010, &version, text), 1);
    EXPECT_EQ(version, 10000010u);
    EXPECT_EQ(std::string(text).substr(0, std::string(text).find('\n')),
              "XML Instance Parser 1.00 0000-00-2984-2984-010");
    EXPECT_EQ(VHkrn_XmlGetIdentification(41000070, &version, text), 0);
    EXPECT_EQ(version, 10000010u);
}

TEST(XmlInstance, LongDataRunIsCutAtTheTextBufferSize) {
    std::string doc = "<a>" + std::string(40000, 'x') + "</a>";
    Parse whole(doc);
    EXPECT_EQ(whole.trace, "62 58:1 30 61 11:32768 11:7232 62 31:1 61 19 ");
    Parse bytes(doc, 1);
    EXPECT_EQ(bytes.trace, whole.trace);
}

TEST(XmlInstance, NameLongerThanTheBufferIsReadWhole) {
    // The names do not fit a 4096-byte buffer: each waits for more input
    // until a bigger buffer holds it, also when the element type's memory
    // runs out first.
    std::string name = "n" + std::string(9999, 'm');
    std::string doc = "<" + name + " a='1'>t</" + name + ">";
    Parse whole(doc, ~size_t{0}, 4096, 4096);
    EXPECT_EQ(whole.trace, "62 58:10000 45 8:1 15 30 61 11:1 62 31:10000 61 19 ");
    Parse bytes(doc, 1, 4096, 4096);
    EXPECT_EQ(bytes.trace, whole.trace);
}

TEST(XmlInstance, ElementTypesAreListedInNameOrder) {
    // Types learnt in any order, and many more of them than the table's
    // first buckets hold.
    std::string doc = "<z><b/><a/><ab/><A/>";
    for (int i = 999; i >= 0; --i) doc += "<m" + std::to_string(i) + "/>";
    doc += "<c/></z>";
    Parse p(doc.substr(0, 20) + "</z>");
    auto names = [](VHkrn_parserFrame* ctx) {
        std::string out;
        size_t count = 0;
        for (const VHkrn_elementType* t = VHkrn_XmlElementTypesInOrder(VHkrn_XmlCtx(ctx)->elements);
             t != nullptr; t = t->nextInOrder, ++count)
            if (count < 6)
                out += std::string(reinterpret_cast<const char*>(t->name), t->nameLength) + " ";
        return out + std::to_string(count);
    };
    EXPECT_EQ(names(p.ctx), "A a ab b z 5");
    Parse q(doc);
    EXPECT_EQ(names(q.ctx), "A a ab b c m0 1006");
    std::string last;
    std::string before;
    for (const VHkrn_elementType* t = VHkrn_XmlElementTypesInOrder(VHkrn_XmlCtx(q.ctx)->elements);
         t != nullptr; t = t->nextInOrder) {
        std::string name(reinterpret_cast<const char*>(t->name), t->nameLength);
        EXPECT_LT(before, name);
        before = name;
    }
}

TEST(XmlInstance, SeenMarksServeEveryStartTag) {
    // 13 distinct attributes on one element, then the same names again on a
    // nested element of the same type: no repeat is reported across tags.
    std::string attrs;
    for (int i = 0; i < 13; ++i) attrs += " a" + std::to_string(i) + "='v'";
    std::string doc = "<e" + attrs + "><e" + attrs + " a3='w'/></e>";
    Parse p(doc);
    size_t repeats = 0;
    for (size_t at = p.trace.find("1:276"); at != std::string::npos;
         at = p.trace.find("1:276", at + 1))
        ++repeats;
    EXPECT_EQ(repeats, 1u);
}

TEST(XmlInstance, DeepNestingWithManyAttributesStaysSmall) {
    // 2000 open elements, each start tag naming 40 attributes: the memory
    // used must not grow with depth times attributes.
    std::string attrs;
    for (int i = 0; i < 40; ++i) attrs += " n" + std::to_string(i) + "=\"1\"";
    std::string doc;
    for (int i = 0; i < 2000; ++i) doc += "<d" + attrs + ">";
    for (int i = 0; i < 2000; ++i) doc += "</d>";
    Parse p(doc, ~size_t{0}, 8192);
    EXPECT_EQ((" " + p.trace).find(" 1:"), std::string::npos);
    // Text buffers (64 KiB), tables, and 2000 small open-element records.
    EXPECT_LT(p.memoryAdded, 200u * 1024);
}

TEST(XmlInstance, ACallerThatTakesNoTagEventsGetsEveryOtherEventAlike) {
    // Well-formed tags, and each way a tag or the document goes wrong: the
    // events are those of a caller that takes the tag events, without them,
    // whether the input comes whole or a byte at a time.
    const std::string docs[] = {
        "<a x='1' y=\"2\"><b/><c >t&amp;u</c ><d\n/></a>",
        "<a><b></a>",
        "<a><b x='1' x='2'>t</b></a>",
        "<a><b x></b><c x=1/><d x=></d></a>",
        "<a></c></a>",
        "<a><b",
        "<a></a",
        "<a/ >",
        "lead<a><?p i?><!-- c --><![CDATA[<x>]]></a>trail<b/>",
        "<a x='&#65;&lt;'>&#66;&bad;</a>",
        "<a><b x='1\n2'\t>\n</b>\n</a>\n",
    };
    auto withoutTagEvents = [](const std::string& trace) {
        std::string kept;
        for (size_t at = 0; at < trace.size();) {
            size_t end = trace.find(' ', at) + 1;
            std::string event = trace.substr(at, end - at);
            if (event != "61 " && event != "62 ") kept += event;
            at = end;
        }
        return kept;
    };
    for (const std::string& doc : docs) {
        std::string taken = withoutTagEvents(Parse(doc).trace);
        ASSERT_NE(taken, Parse(doc).trace) << doc;
        for (size_t chunk : {~size_t{0}, size_t{1}, size_t{3}})
            EXPECT_EQ(Parse(doc, chunk, 8192, 1 << 16, true).trace, taken) << doc << " " << chunk;
    }
}

TEST(XmlInstance, ACallerThatPassesOverAttributesGetsEveryOtherEventAlike) {
    // Start tags read in one go when the caller passes over their
    // attributes, and each near miss that the states read one by one: white
    // space around the value indicator, each byte that stops a value, values
    // and names over the buffer, repeated attributes, names in another
    // order, mismatched end tags, line ends of each kind. The events (kinds,
    // texts, places) are those of a caller that takes every event, without
    // the ones passed over, however the input arrives.
    const std::string big(300, 'v');
    const std::string docs[] = {
        "<a x='1' y=\"2\"><b x='3' y='4'/><b x='5' y='6'>t</b><b y='7' x='8'></b></a>",
        "<a><b x='1' y='2' z='3'>t</b><b x='1' y='2' z='3'>u</b><b x='1' z='3'>v</b></a>",
        "<a x = '1' y\n=\t\"2\"\r\n><b x='1'y='2'>t</b></a>",
        "<a x='&amp;' y='a&lt;b'><b x='1&#65;2' y=\"'\" z='\"'>t</b></a>",
        "<a x='<' y='1'><b x='1' y='>'>t</b><b x='\t\n\r\n\r'/></a>",
        "<a x='1' x='2' y='3'><b x='1' y='2' x='3'/><b y='1' y=\"2\">t</b></a>",
        "<a x='1' y='2'><b x='1' y='2'></c></b></a>",
        "<a x='1' y='2'><b x=1 y='2'/><b x y='2'/><b x='1' y='2' /><b x=''/></a>",
        "<a x='1'\x01><b x='1\x01' y='2'/><b x='1' y='2'\x01/></a>",
        "<\xc3\xa9l x='1' \xc3\xbc='2'><\xc3\xa9l x='3' \xc3\xbc='4'>t</\xc3\xa9l></\xc3\xa9l>",
        "<a averyveryverylongname='1' y='2'><b averyveryverylongname='3' y='4'/></a>",
        "<a x='" + big + "' y='2'><b x='" + big + "' y='" + big + "'>t</b></a>",
        "<a x='1' y='2'><b x='1' y='2'>t</b><b x='1' y='2'",
        "<a x='1' y='2'\r\n><b\r\nx='1'\r\ny='2'\r\n>t</b>\r\n</a >\r\n",
    };
    auto withoutPassedOver = [](const std::string& trace) {
        std::string kept;
        std::vector<std::string> named;
        for (size_t at = 0; at < trace.size();) {
            size_t end = trace.find(' ', at) + 1;
            std::string event = trace.substr(at, end - at);
            std::string code = event.substr(0, event.find_first_of(":@"));
            at = end;
            if (code == "8" || code == "15") continue;
            if (code == "45") {
                std::string name = event.substr(event.rfind(':'));
                if (std::find(named.begin(), named.end(), name) != named.end()) continue;
                named.push_back(name);
            }
            kept += event;
        }
        return kept;
    };
    for (const std::string& doc : docs) {
        for (bool noTagEvents : {false, true}) {
            std::string all =
                Parse(doc, ~size_t{0}, 8192, 1 << 16, noTagEvents, Parse::allEventsPlaced).trace;
            std::string taken = withoutPassedOver(all);
            ASSERT_NE(taken, all) << doc;
            for (size_t chunk : {~size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}})
                for (size_t cap : {size_t{64}, size_t{1} << 16})
                    // Small memory blocks: the names are learnt as memory
                    // comes.
                    for (size_t block : {VHkrn_XmlContextSize(), size_t{8192}})
                        EXPECT_EQ(
                            Parse(doc, chunk, block, cap, noTagEvents, Parse::passedOverPlaced)
                                .trace,
                            taken)
                            << doc << " " << chunk << " " << cap << " " << block << " "
                            << noTagEvents;
        }
    }
}

TEST(XmlInstance, NamesDifferingInOneByteAreDifferentTypes) {
    // Names of every length around the word sizes they are compared in, each
    // against a name that differs from it in its first, a middle or its last
    // byte: the end tag of the other name is reported as not open, whether
    // the other name is new or a known type that is not open.
    for (size_t n = 1; n <= 25; ++n) {
        std::string name;
        for (size_t i = 0; i < n; ++i) name += static_cast<char>('a' + i % 26);
        const size_t positions[] = {0, n / 2, n - 1};
        for (size_t at : positions) {
            std::string other = name;
            other[at] = other[at] == 'z' ? 'y' : 'z';
            std::string len = std::to_string(n);
            Parse fresh("<" + name + "></" + other + "></" + name + ">");
            EXPECT_EQ(fresh.trace, "62 58:" + len + " 30 61 62 1:277 61 62 31:" + len + " 61 19 ")
                << name << " " << other;
            Parse known("<r><" + other + "/><" + name + "></" + other + "></" + name + "></r>");
            EXPECT_EQ(known.trace, "62 58:1 30 61 62 58:" + len + " 13 61 62 58:" + len +
                                       " 30 61 62 1:277 61 62 31:" + len + " 61 62 31:1 61 19 ")
                << name << " " << other;
        }
    }
}

TEST(XmlInstance, ControlBytesAtEveryPlaceOfARunOfData) {
    // Data is searched for its ends many bytes at a time: a tab or line end is
    // data wherever it stands, another control byte ends the data there.
    const std::string run(40, 'x');
    for (size_t at = 0; at < run.size(); ++at) {
        for (char c : {'\t', '\n', '\r'}) {
            std::string data = run;
            data[at] = c;
            Parse p("<a>" + data + "</a>");
            EXPECT_EQ(p.trace, "62 58:1 30 61 11:40 62 31:1 61 19 ") << at << " " << int(c);
        }
        for (char c : {'\x01', '\x7f'}) {
            std::string data = run;
            data[at] = c;
            std::string expected = "62 58:1 30 61 ";
            if (at > 0) expected += "11:" + std::to_string(at) + " ";
            expected += "1:275 ";
            if (at + 1 < run.size()) expected += "11:" + std::to_string(run.size() - at - 1) + " ";
            expected += "62 31:1 61 19 ";
            Parse p("<a>" + data + "</a>");
            EXPECT_EQ(p.trace, expected) << at << " " << int(c);
            Parse bytes("<a>" + data + "</a>", 1);
            EXPECT_EQ(bytes.trace, expected) << at << " " << int(c);
        }
    }
}

TEST(XmlInstance, InvalidCharacterReferencesAreReported) {
    struct Case {
        const char* ref;
        const char* trace;
    };
    const Case cases[] = {
        {"&#x41;", "14:A "},        {"&#65;", "14:A "},      {"&#x10FFFF;", "14:\xF4\x8F\xBF\xBF "},
        {"&#0;", "1:279 "},         {"&#xD800;", "1:279 "},  {"&#xFFFE;", "1:279 "},
        {"&#1;", "1:279 "},         {"&#x110000;", "1:14 "}, {"&#x7FFFFFFF;", "1:14 "},
        {"&#4294967296;", "1:14 "}, {"&#x;", "1:279 "},      {"&#6a;", "1:279 "},
        {"&#X41;", "1:279 "},       {"&quot;", "14:\" "},    {"&QUOT;", "1:279 "},
    };
    for (const Case& c : cases) {
        Parse p(std::string("<a>") + c.ref + "</a>");
        EXPECT_EQ(p.trace, std::string("62 58:1 30 61 ") + c.trace + "62 31:1 61 19 ") << c.ref;
    }
}

}  // namespace
