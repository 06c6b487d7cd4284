// ZQIOPROT through the stand-in host: the three kinds of object, the
// end-mark limits, the creator's refusal, the dump, use counting and the
// version pair.
#include <gtest/gtest.h>

#include <string>

#include "libraries/ioprotocol/ioprotocol_record.h"
#include "tests/unit/smalllibs/host.h"

extern "C" {
// Calls the library's functions directly and looks at the record behind the opaque result, where
// the framing type, the use count and the end mark can be checked field by field. A Host carries
// the arguments, the result and the fault text of one call, and Reset starts the next with the
// kind of result it expects. An object needed beyond that is taken out with TakeResult and then
// has to be released by the test. One test loads the built library instead.
ZQXF_EntryFunction_type IOProtocolSinglePacket, IOProtocolMultiPacket, IOProtocolEndDelimited,
    IOProtocolDump, IOProtocolLibraryVersion, IOProtocolIsVersionCompatible;
ZQXF_CreatorFunction_type IOProtocolCreator;
ZQXF_CopyFunction_type IOProtocolCopy_fn;
ZQXF_ReleaseFunction_type IOProtocolRelease_fn;
}

namespace {

using libtest::Host;
using libtest::Kind;

// A borrowed view of the host's result; the cast relies on the header being the first member of
// the record.
IOProtocol* Result(Host& host) { return reinterpret_cast<IOProtocol*>(host.opaqueResult); }

TEST(IOProtocol, PacketObjectsHaveTheirTypeAndOneUse) {
    const struct {
        ZQXF_EntryFunction_type* make;
        // Plain numbers, not the enum names, so that renumbering the enum is noticed: the TCP
        // library reads the same values.
        int32_t type;
    } cases[] = {{IOProtocolSinglePacket, 2}, {IOProtocolMultiPacket, 3}};
    for (const auto& c : cases) {
        Host host;
        host.Reset(Kind::Opaque);
        c.make(host.Call());
        ASSERT_FALSE(host.faulted) << host.fault;
        const IOProtocol* p = Result(host);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->ProtocolType, c.type);
        EXPECT_EQ(p->UsageCount, 1);
        EXPECT_EQ(p->CanAllowReopen, 0);
        EXPECT_EQ(p->ProtocolInfo, nullptr);
        EXPECT_EQ(p->Header.version, ZQXF_API_VERSION);
        EXPECT_EQ(p->Header.copy, IOProtocolCopy_fn);
        EXPECT_EQ(p->Header.release, IOProtocolRelease_fn);
        EXPECT_EQ(p->Header.display, nullptr);
    }
}

TEST(IOProtocol, EndMarkOfOneToSixtyFourBytesIsKept) {
    // Any byte values, NUL included.
    std::string longest(64, 'x');
    // A NUL in the middle of a mark of the greatest length would expose any copy that stops at the
    // first NUL or any terminator without room.
    longest[10] = '\0';
    for (const std::string& mark : {std::string("\r\n.\r\n"), std::string("#"), longest}) {
        Host host;
        host.Reset(Kind::Opaque);
        host.AddStream(mark);
        IOProtocolEndDelimited(host.Call());
        ASSERT_FALSE(host.faulted) << host.fault;
        const IOProtocol* p = Result(host);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->ProtocolType, 4);
        ASSERT_NE(p->ProtocolInfo, nullptr);
        EXPECT_EQ(p->ProtocolInfo->EndMarkLength, int32_t(mark.size()));
        // Compared by length, because a comparison of C strings would end at the NUL in the
        // longest mark.
        EXPECT_EQ(std::string(p->ProtocolInfo->EndMark, mark.size()), mark);
        EXPECT_EQ(p->ProtocolInfo->EndMark[mark.size()], '\0');
    }
}

TEST(IOProtocol, RefusedEndMarksLeaveAnUnsupportedObject) {
    const struct {
        std::string mark;
        const char* fault;
    } cases[] = {
        {std::string(65, 'x'), "Length of End-Mark Pattern can not exceeds 64 bytes."},
        {"", "Can not use zero-length (empty) End-Mark Pattern."},
    };
    for (const auto& c : cases) {
        Host host;
        host.Reset(Kind::Opaque);
        host.AddStream(c.mark);
        IOProtocolEndDelimited(host.Call());
        EXPECT_EQ(host.fault, c.fault);
        // The object is set as the result before the mark is read, so it is there despite the
        // fault, still with type 0 and no end-mark record.
        ASSERT_NE(Result(host), nullptr);
        EXPECT_EQ(Result(host)->ProtocolType, 0);
        EXPECT_EQ(Result(host)->ProtocolInfo, nullptr);
    }
}

TEST(IOProtocol, EndMarkArgumentMustBeGiven) {
    Host host;
    host.Reset(Kind::Opaque);
    host.AddMissing(Kind::Stream);
    IOProtocolEndDelimited(host.Call());
    EXPECT_EQ(host.fault, "Stream shelf argument at position 1 is NULL");
}

TEST(IOProtocol, CreatorRefusesToDeclareAShelf) {
    Host host;
    // The creator gets the environment and no call, so no Reset or arguments are needed and the
    // fault is recorded through the environment.
    EXPECT_EQ(IOProtocolCreator(host.Environment()), nullptr);
    EXPECT_EQ(host.fault,
              "Can not declare (local/global) Quintrel shelf of this opaque type\n"
              "Can only be returned from or passed to functions.");
}

TEST(IOProtocol, DumpShowsTheFields) {
    Host host;
    host.Reset(Kind::Opaque);
    IOProtocolMultiPacket(host.Call());
    // Taken out before the next Reset, so that both objects exist side by side for the dumps.
    ZQ_ZqxHeader_t* multi = host.TakeResult();
    host.Reset(Kind::Opaque);
    host.AddStream("END");
    IOProtocolEndDelimited(host.Call());
    ZQ_ZqxHeader_t* delimited = host.TakeResult();

    host.Reset(Kind::Stream);
    host.AddOpaque(multi);
    IOProtocolDump(host.Call());
    ASSERT_FALSE(host.faulted) << host.fault;
    char address[32];
    snprintf(address, sizeof address, "%p", static_cast<void*>(multi));
    const std::string a = address;
    // The whole text can be compared here because a packet object has no inner record, whose
    // address would be unpredictable; "(nil)" is how glibc prints a null pointer.
    EXPECT_EQ(host.streamResult, "\nDumpping this_IOProtocol <" + a + ">:\nHeader <" + a +
                                     ">\nUsageCount <1>\nProtcolType <3>\nCanAllowReopen <0>\n"
                                     "ProtocolInfo <(nil)>\nDumpping End\n");

    host.Reset(Kind::Stream);
    host.AddOpaque(delimited);
    IOProtocolDump(host.Call());
    // Only parts are compared, since the address of the end-mark record differs from run to run.
    EXPECT_NE(host.streamResult.find("ProtcolType <4>\n"), std::string::npos);
    EXPECT_NE(host.streamResult.find("Pattern <END>\nPatternLength <3>\nDumpping End\n"),
              std::string::npos);

    host.Reset(Kind::Stream);
    host.AddMissing(Kind::Opaque);
    IOProtocolDump(host.Call());
    EXPECT_EQ(host.fault, "Opaque shelf argument at position 1 is NULL");

    // Each object still has the single use it was made with, handed over by TakeResult, so one
    // release frees it.
    libtest::Release(host, multi);
    libtest::Release(host, delimited);
}

TEST(IOProtocol, ObjectLivesUntilItsLastRelease) {
    Host host;
    host.Reset(Kind::Opaque);
    host.AddStream("\n");
    IOProtocolEndDelimited(host.Call());
    ZQ_ZqxHeader_t* value = host.TakeResult();
    // The same pointer comes back, which shows that a copy shares the object; the count then goes
    // from 1 to 2, back to 1, and to 0 at the last release.
    EXPECT_EQ(IOProtocolCopy_fn(host.Environment(), value), value);
    const IOProtocol* p = reinterpret_cast<IOProtocol*>(value);
    EXPECT_EQ(p->UsageCount, 2);
    IOProtocolRelease_fn(host.Environment(), value);
    EXPECT_EQ(p->UsageCount, 1);  // still alive: the address sanitizer checks the read
    IOProtocolRelease_fn(host.Environment(), value);
}

TEST(IOProtocol, BuiltLibraryLoadsAndAnswers) {
    // The build number 11 is padded to three digits in the text. Loading the shared library also
    // checks that the entry is exported.
    EXPECT_EQ(libtest::CallLoadedEntry(LIBRARY_FILE, "IOProtocolLibraryVersion")
                  .rfind("ZQIOPROT 1.0 [Build 011] ", 0),
              0u);
}

TEST(IOProtocol, VersionPair) {
    Host host;
    host.Reset(Kind::Stream);
    IOProtocolLibraryVersion(host.Call());
    EXPECT_EQ(host.streamResult.rfind("ZQIOPROT 1.0 [Build 011] ", 0), 0u) << host.streamResult;
    EXPECT_GT(host.streamResult.size(), strlen("ZQIOPROT 1.0 [Build 011] "));

    host.Reset(Kind::Switch);
    IOProtocolIsVersionCompatible(host.Call());
    EXPECT_FALSE(host.faulted);
    EXPECT_TRUE(host.switchResult);

    // The same question asked where a stream result is expected must raise a fault and not an
    // answer of the wrong kind.
    host.Reset(Kind::Stream);
    IOProtocolIsVersionCompatible(host.Call());
    EXPECT_EQ(host.fault, "Not a switch function");
}

}  // namespace
