// A session of the database tests: a stand-in for the main program, one
// open dbDatabase value, and the exported functions called as a program
// would call them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_host.h"

extern "C" {
// Expands to a plain function declaration inside the extern "C" block, so each entry has an
// unmangled name and the same signature, and its address can be passed straight to host.Call.
#define ZQDB_ENTRY(name) void name(ZQXF_ExternalFunction_type*);
ZQDB_ENTRY(dbOpenODBC)
ZQDB_ENTRY(dbClose)
ZQDB_ENTRY(dbExecute)
ZQDB_ENTRY(dbQuery)
ZQDB_ENTRY(dbRecordMove)
ZQDB_ENTRY(dbRecordExists)
ZQDB_ENTRY(dbFieldValue)
ZQDB_ENTRY(dbSetTransactionType)
ZQDB_ENTRY(dbCommit)
ZQDB_ENTRY(dbRollback)
ZQDB_ENTRY(dbTableOpen)
ZQDB_ENTRY(dbTableInsert)
ZQDB_ENTRY(dbTableUpdate)
ZQDB_ENTRY(dbTableDelete)
ZQDB_ENTRY(dbProcedureOpen)
ZQDB_ENTRY(dbProcedureExecute)
ZQDB_ENTRY(dbProcedureClose)
ZQDB_ENTRY(dbStatementCompile)
ZQDB_ENTRY(dbStatementExecute)
ZQDB_ENTRY(dbStatementDiscard)
ZQDB_ENTRY(dbLibraryVersion)
ZQDB_ENTRY(dbIsVersionCompatible)
#undef ZQDB_ENTRY
}

namespace dbtest {

using libtest::Host;
using libtest::Kind;
using Object = libtest::Argument;

constexpr Kind kNone = Kind::None, kSwitch = Kind::Switch, kStream = Kind::Stream,
               kOpaque = Kind::Opaque, kSource = Kind::ExternalSource;

// Fixture whose helpers share one pattern: set the arguments by position from 1, make the call,
// then look at what the host recorded. Google Test builds a new fixture for each test, so db
// starts as null every time and must be set by Connect before the helpers that pass it are used.
class Session : public ::testing::Test {
  protected:
    // Connects; false (with the failure in host) when that fails.
    bool Connect(const std::string& source, const std::string& user, const std::string& password) {
        host.Text(1, source);
        host.Text(2, user);
        host.Text(3, password);
        host.Call(dbOpenODBC, kOpaque);
        if (host.Threw()) return false;
        // Reached only when the open did not throw, so a refused connection leaves db untouched.
        db = host.Keep(host.opaqueResult);
        return true;
    }
    void Execute(const std::string& sql) {
        host.Opaque(1, {db});
        host.Text(2, sql);
        host.Call(dbExecute, kNone);
        // A fatal assertion leaves only this function: the failure is recorded, but the calling
        // test goes on with its next statement.
        ASSERT_EQ(host.Threw(), 0) << host.Identity() << " " << host.Message();
    }
    // The shelf for argument 3 goes in empty and is filled by dbQuery. Failure is not checked
    // here, so a caller must look at host.Threw() before it indexes the items.
    Object& Query(const std::string& sql) {
        host.Opaque(1, {db});
        host.Text(2, sql);
        Object& fields = host.Opaque(3, {});
        host.Call(dbQuery, kNone);
        return fields;
    }
    // A failure comes back as its identity in place of the text, so a test can compare a value and
    // an expected error in the same way. The second check is needed because reading the source can
    // throw after dbFieldValue itself has succeeded.
    std::string Value(ZQ_ZqxHeader_t* field, const std::string& nullText = "<null>",
                      int piece = 100) {
        host.Opaque(1, {field});
        host.Text(2, nullText);
        host.Call(dbFieldValue, kSource);
        if (host.Threw()) return host.Identity();
        std::string value = host.ReadSource(piece);
        return host.Threw() ? host.Identity() : value;
    }
    void Move(ZQ_ZqxHeader_t* field, int relative, int absolute) {
        host.Opaque(1, {field});
        // Zero stands for an argument left out: Move(f, 0, 0) gives neither number, Move(f, 0, 3)
        // only the absolute one. A literal zero can't be passed through this helper.
        if (relative != 0)
            host.Counter(2, {relative});
        else
            host.Missing(2, Kind::Counter);
        if (absolute != 0)
            host.Counter(3, {absolute});
        else
            host.Missing(3, Kind::Counter);
        host.Call(dbRecordMove, kNone);
    }
    bool Exists(ZQ_ZqxHeader_t* field) {
        host.Opaque(1, {field});
        host.Call(dbRecordExists, kSwitch);
        return host.switchResult;
    }
    // The values of the current row, fields separated by "|".
    std::string Row(Object& fields) {
        // Each field is read by its own call, so one that fails shows its identity at its place in
        // the row.
        std::string row;
        for (auto& item : fields.items) {
            if (!row.empty()) row += "|";
            row += Value(item.value);
        }
        return row;
    }
    ZQ_ZqxHeader_t* OpenTable(const std::string& name) {
        host.Opaque(1, {db});
        host.Text(2, name);
        host.Call(dbTableOpen, kOpaque);
        if (host.Threw()) return nullptr;
        return host.Keep(host.opaqueResult);
    }

    Host host;
    ZQ_ZqxHeader_t* db = nullptr;
};

}  // namespace dbtest
