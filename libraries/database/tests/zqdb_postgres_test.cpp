// The database library on PostgreSQL: stored procedures, transactions, a
// refused password and a server that stops under a query. The server is
// started by postgres_run.py, which passes its data source, user, password
// and pid in the environment.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

#include "libraries/database/tests/db_session.h"

namespace {

using namespace dbtest;

// An unset variable reads as empty text, because a std::string must not be built from a null
// pointer.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

class Postgres : public Session {
  protected:
    void SetUp() override {
        // A skip or a fatal failure in SetUp keeps the test body from running, so the tests below
        // can rely on an open connection.
        if (Env("ZQDB_PG_DSN").empty()) GTEST_SKIP() << "run by postgres_run.py";
        ASSERT_TRUE(Connect(Env("ZQDB_PG_DSN"), Env("ZQDB_PG_USER"), Env("ZQDB_PG_PASSWORD")))
            << host.Message();
    }
    // Null means that the open threw; the identity is then still in the host for the test to
    // compare.
    ZQ_ZqxHeader_t* OpenProcedure(const std::string& name) {
        host.Opaque(1, {db});
        host.Text(2, name);
        host.Call(dbProcedureOpen, kOpaque);
        if (host.Threw()) return nullptr;
        return host.Keep(host.opaqueResult);
    }
};

TEST_F(Postgres, ProcedureWithInAndOutParameters) {
    Execute(
        "create or replace function zq_split(a integer, inout b integer, out c integer) "
        "language plpgsql as $$ begin c := a - b; b := a + b; end $$");
    ZQ_ZqxHeader_t* procedure = OpenProcedure("zq_split");
    ASSERT_NE(procedure, nullptr) << host.Identity() << " " << host.Message();
    host.Opaque(1, {procedure});
    // The inputs are a = 7 and b = 3. As b is an inout parameter it is sent here and also comes
    // back, as 7 + 3 = 10; c is only an output, 7 - 3 = 4, and takes no input.
    host.Stream(2, {{"", "7"}, {"", "3"}});
    host.Missing(3, Kind::Stream);
    Object& outputs = host.Opaque(4, {});
    Object& results = host.Opaque(5, {});
    host.Call(dbProcedureExecute, kNone);
    ASSERT_EQ(host.Threw(), 0) << host.Identity() << " " << host.Message();
    std::string got;
    for (auto& item : outputs.items) got += item.key + "=" + Value(item.value) + " ";
    for (auto& item : results.items) got += item.key + "=" + Value(item.value) + " ";
    // The text holds only the two outputs, which also shows that the shelf of results stayed
    // empty.
    EXPECT_EQ(got, "b=10 c=4 ");
}

TEST_F(Postgres, FunctionWithAReturnValue) {
    Execute(
        "create or replace function zq_twice(n integer) returns integer "
        "language sql as $$ select n * 2 $$");
    ZQ_ZqxHeader_t* twice = OpenProcedure("zq_twice");
    ASSERT_NE(twice, nullptr) << host.Identity() << " " << host.Message();
    host.Opaque(1, {twice});
    host.Stream(2, {{"", "21"}});
    host.Missing(3, Kind::Stream);
    host.Missing(4, Kind::Opaque);
    // The return value arrives in the shelf at position 5, while the outputs at 4 are left out: 21
    // * 2 gives the single item 42.
    Object& returned = host.Opaque(5, {});
    host.Call(dbProcedureExecute, kNone);
    ASSERT_EQ(host.Threw(), 0) << host.Identity() << " " << host.Message();
    ASSERT_EQ(returned.items.size(), 1u);
    EXPECT_EQ(Value(returned.items[0].value), "42");
}

TEST_F(Postgres, ProcedureInputsAreChecked) {
    // Created again here so that the test does not depend on another one having run before it.
    Execute(
        "create or replace function zq_twice(n integer) returns integer "
        "language sql as $$ select n * 2 $$");
    ZQ_ZqxHeader_t* twice = OpenProcedure("zq_twice");
    ASSERT_NE(twice, nullptr) << host.Message();
    // The function needs one integer. The first row gives no input at all; the second gives a
    // number above 2147483647, the largest the integer type holds.
    struct Row {
        std::vector<std::pair<std::string, std::string>> inputs;
        const char* identity;
    } rows[] = {{{}, "ZQDB407"}, {{{"", "12345678901"}}, "ZQDB406"}};
    for (const Row& r : rows) {
        host.Opaque(1, {twice});
        host.Stream(2, r.inputs);
        host.Missing(3, Kind::Stream);
        host.Missing(4, Kind::Opaque);
        host.Missing(5, Kind::Opaque);
        host.Call(dbProcedureExecute, kNone);
        EXPECT_EQ(host.Identity(), r.identity);
    }
}

// Three kinds of bad name have three identities: a well-formed name that does not exist, text that
// is no identifier, and an empty name.
TEST_F(Postgres, UnknownProcedureNamesAreRefused) {
    EXPECT_EQ(OpenProcedure("no_such_procedure"), nullptr);
    EXPECT_EQ(host.Identity(), "ZQDB402");
    EXPECT_EQ(OpenProcedure("zq_twice; drop table x"), nullptr);
    EXPECT_EQ(host.Identity(), "ZQDB609");
    EXPECT_EQ(OpenProcedure(""), nullptr);
    EXPECT_EQ(host.Identity(), "ZQDB408");
}

TEST_F(Postgres, TransactionsCommitAndRollBack) {
    // The table is left behind at the end of the test, so it is dropped first in case the server
    // has been used before.
    Execute("drop table if exists zq_t");
    Execute("create table zq_t (a integer)");
    host.Opaque(1, {db});
    host.Counter(2, {1});
    host.Call(dbSetTransactionType, kNone);
    Execute("insert into zq_t values (1)");
    host.Opaque(1, {db});
    host.Call(dbCommit, kNone);
    Execute("insert into zq_t values (2)");
    host.Opaque(1, {db});
    host.Call(dbRollback, kNone);
    Object& fields = Query("select count(*), sum(a) from zq_t");
    // One row with the sum 1 shows that the first insert was committed and the second undone; with
    // both rows it would be 2|3.
    EXPECT_EQ(Row(fields), "1|1");
}

TEST_F(Postgres, AWrongPasswordIsRefusedWithoutShowingIt) {
    // The wrong password contains the right one, so the checks below look for both. The last
    // search needs a password that is not empty, as an empty text is found in any message.
    const std::string wrong = "wrong-" + Env("ZQDB_PG_PASSWORD");
    Host other;
    other.Text(1, Env("ZQDB_PG_DSN"));
    other.Text(2, Env("ZQDB_PG_USER"));
    other.Text(3, wrong);
    other.Call(dbOpenODBC, kOpaque);
    EXPECT_EQ(other.Identity(), "ZQDB501");
    // rfind with position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(other.Message().rfind("An ODBC error occurred\n[", 0), 0u) << other.Message();
    EXPECT_EQ(other.Message().find(wrong), std::string::npos);
    EXPECT_EQ(other.Message().find(Env("ZQDB_PG_PASSWORD")), std::string::npos);
    EXPECT_EQ(other.opaqueResult, nullptr);
}

// Runs last: it stops the server.
TEST_F(Postgres, ZzAServerStoppedUnderAQueryIsAnOdbcError) {
    Object& fields = Query("select g from generate_series(1, 100000) g");
    ASSERT_EQ(host.Threw(), 0) << host.Message();
    EXPECT_EQ(Value(fields.items[0].value), "1");
    pid_t server = pid_t(std::atoi(Env("ZQDB_PG_PID").c_str()));
    // atoi gives 0 for a missing pid, and kill with pid 0 would signal the whole process group of
    // the test.
    ASSERT_GT(server, 0);
    // PostgreSQL takes SIGINT as a fast shutdown: it ends open sessions instead of waiting for
    // them.
    ASSERT_EQ(kill(server, SIGINT), 0);
    // The rows come ten at a time: some moves later the cursor needs the
    // server, which is then gone (or going).
    std::string identity;
    // The first twenty moves run without a pause; the other 180 wait 50 ms each, which gives the
    // server up to nine seconds to go down before the test fails.
    for (int i = 0; i < 200 && identity.empty(); ++i) {
        Move(fields.items[0].value, 0, 0);
        if (host.Threw()) identity = host.Identity();
        if (i >= 20) usleep(50000);
    }
    EXPECT_EQ(identity, "ZQDB501");
    // Calls the entry directly, because the Execute helper would report the expected throw as a
    // failure.
    host.Opaque(1, {db});
    host.Text(2, "select 1");
    host.Call(dbExecute, kNone);
    EXPECT_EQ(host.Identity(), "ZQDB501");
}

}  // namespace
