// ZQNETUTL through the stand-in host: forward and reverse lookups of the
// local names, the fixed answers, the refusal of a wrong argument and the
// version pair. Only names this machine resolves itself are looked up.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "tests/unit/smalllibs/host.h"

extern "C" {
ZQXF_EntryFunction_type NETGetHostNameByIP, NETGetHostIPByName, NETLibraryVersion,
    NETIsVersionCompatible;
}

namespace {

using libtest::Host;
using libtest::Kind;

std::string Call(ZQXF_EntryFunction_type* function, const std::string* argument) {
    Host host;
    host.Reset(Kind::Stream);
    if (argument != nullptr) {
        host.AddStream(*argument);
    } else {
        host.AddMissing(Kind::Stream);
    }
    function(host.Call());
    EXPECT_FALSE(host.faulted) << host.fault;
    return host.streamResult;
}

std::string Call(ZQXF_EntryFunction_type* function, const std::string& argument) {
    return Call(function, &argument);
}

TEST(NetUtilities, LocalhostBothWays) {
    EXPECT_EQ(Call(NETGetHostIPByName, "localhost"), "127.0.0.1");
    // The reverse entry of the loopback address is "localhost" in the hosts
    // file, perhaps with a domain.
    EXPECT_EQ(Call(NETGetHostNameByIP, "127.0.0.1").rfind("localhost", 0), 0u);
}

TEST(NetUtilities, FixedAnswers) {
    const struct {
        ZQXF_EntryFunction_type* function;
        const char* argument;
        const char* answer;
    } cases[] = {
        {NETGetHostIPByName, "", "127.0.0.1"},
        {NETGetHostNameByIP, "", "localhost"},
        // The reserved top-level name never resolves.
        {NETGetHostIPByName, "no-such-host.invalid", "255.255.255.255"},
        // Not an address: the text comes back unchanged.
        {NETGetHostNameByIP, "not.an.address", "not.an.address"},
    };
    for (const auto& c : cases) EXPECT_EQ(Call(c.function, c.argument), c.answer) << c.argument;
}

TEST(NetUtilities, WithoutArgumentAnswersForTheLocalHost) {
    char name[128] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(Call(NETGetHostNameByIP, nullptr), name);
    const std::string ip = Call(NETGetHostIPByName, nullptr);
    EXPECT_FALSE(ip.empty());
    EXPECT_LE(ip.size(), 15u);
}

TEST(NetUtilities, ArgumentOfAnotherKindIsRefused) {
    for (ZQXF_EntryFunction_type* function : {NETGetHostNameByIP, NETGetHostIPByName}) {
        Host host;
        host.Reset(Kind::Stream);
        host.AddCounter(1);
        function(host.Call());
        EXPECT_EQ(host.fault, "Specified Stream shelf argument at position 1 is NULL");
    }
}

TEST(NetUtilities, BuiltLibraryLoadsAndAnswers) {
    EXPECT_EQ(libtest::CallLoadedEntry(LIBRARY_FILE, "NETLibraryVersion")
                  .rfind("ZQNETUTL 1.0 [Build 010] ", 0),
              0u);
}

TEST(NetUtilities, VersionPair) {
    Host host;
    host.Reset(Kind::Stream);
    NETLibraryVersion(host.Call());
    EXPECT_EQ(host.streamResult.rfind("ZQNETUTL 1.0 [Build 010] ", 0), 0u) << host.streamResult;
    host.Reset(Kind::Switch);
    NETIsVersionCompatible(host.Call());
    EXPECT_TRUE(host.switchResult);
}

}  // namespace
