// The database library's objects on SQLite through its ODBC driver, called
// through their exported functions by a stand-in for the main program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "libraries/database/tests/db_session.h"

namespace {

using namespace dbtest;

// Fixture on a database file in a temporary directory. The directory and the driver's settings are
// made once for the suite, while each test opens its own connection to the same file.
class Sqlite : public Session {
  protected:
    static void SetUpTestSuite() {
        // A local array, not a pointer to a literal, because mkdtemp writes the chosen name over
        // the X characters.
        char pattern[] = "/tmp/zqdb-test-XXXXXX";
        directory = mkdtemp(pattern);
        std::ofstream(directory + "/odbcinst.ini")
            << "[SQLite3]\nDriver=" << SQLITE_ODBC_DRIVER << "\n";
        std::ofstream(directory + "/odbc.ini")
            << "[testdb]\nDriver=SQLite3\nDatabase=" << directory << "/test.db\n";
        // The ODBC driver manager finds its driver and data source files through these variables,
        // so they must be set before the first connection.
        setenv("ODBCSYSINI", directory.c_str(), 1);
        setenv("ODBCINI", (directory + "/odbc.ini").c_str(), 1);
        // Fixes the offset that the expected timestamps below end with, +0000, whatever the zone
        // of the machine.
        setenv("TZ", "UTC", 1);
    }
    static void TearDownTestSuite() {
        std::string command = "rm -rf '" + directory + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    void SetUp() override {
        ASSERT_TRUE(Connect("testdb", "", "")) << host.Message();
        // Only t is removed between tests. The file lives as long as the suite, so a test that
        // makes another table has to drop it itself.
        Execute("drop table if exists t");
    }

    static std::string directory;
};
std::string Sqlite::directory;

TEST_F(Sqlite, FieldsByNameAndPositionWithNullsAndRepeatedNames) {
    Execute("create table t (a integer, b varchar(20), c text)");
    Execute("insert into t values (1, 'one', NULL)");
    Execute("insert into t values (2, NULL, 'two')");
    Object& fields = Query("select a, b, c, a, a from t order by a");
    ASSERT_EQ(host.Threw(), 0) << host.Message();
    std::vector<std::string> keys;
    for (auto& item : fields.items) keys.push_back(item.key);
    // The column a is selected three times; the first keeps its name and the later ones get *2 and
    // *3, so each key is unique.
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c", "a*2", "a*3"}));
    EXPECT_TRUE(Exists(fields.items[0].value));
    EXPECT_EQ(Row(fields), "1|one|<null>|1|1");
    // A long value read again needs the row fetched again, which the SQLite
    // driver cannot do.
    EXPECT_EQ(Value(fields.items[2].value, ""), "ZQDB207");
    EXPECT_EQ(Value(fields.items[1].value, ""), "one");
    // The row position belongs to the query, not to the field: moving through b changes what all
    // five fields read.
    Move(fields.items[1].value, 0, 0);
    EXPECT_EQ(Row(fields), "2|<null>|two|2|2");
    // Moves past the second and last row. Existence is then false, and reading a value gives an
    // identity instead of text.
    Move(fields.items[0].value, 0, 0);
    EXPECT_FALSE(Exists(fields.items[0].value));
    EXPECT_EQ(Value(fields.items[0].value), "ZQDB205");
}

TEST_F(Sqlite, LongValuesAreReadWholeInPieces) {
    Execute("create table t (short varchar(5), long text, data blob)");
    std::string longText(5000, 'x');
    // Puts a changing letter at each seventh place (a at 0, h at 7, c at 28, as 28 % 26 is 2), so
    // that a piece lost, repeated or swapped would show in the comparison.
    for (size_t i = 0; i < longText.size(); i += 7) longText[i] = char('a' + i % 26);
    Execute("insert into t values ('" + longText + "', '" + longText + "', X'00FF10')");
    // Five characters but six bytes in UTF-8, in a column declared with length 5.
    Execute("insert into t values ('h\xc3\xa9llo', 'abc', NULL)");
    Object& fields = Query("select short, long, data from t");
    ASSERT_EQ(host.Threw(), 0) << host.Message();
    // A value longer than its column's declared size is not cut.
    EXPECT_EQ(Value(fields.items[0].value, "", 1024), longText);
    EXPECT_EQ(Value(fields.items[1].value, "", 1024), longText);
    // Built with an explicit length, as the first byte is zero and would otherwise end the text.
    EXPECT_EQ(Value(fields.items[2].value), std::string("\x00\xff\x10", 3));
    Move(fields.items[0].value, 1, 0);
    EXPECT_EQ(Value(fields.items[0].value), "h\xc3\xa9llo");
    EXPECT_EQ(Value(fields.items[2].value, "nothing"), "nothing");
}

TEST_F(Sqlite, DatesReadAsTheirNineteenCharacterText) {
    Execute("create table t (d timestamp)");
    // Expected back as fourteen digits and a five-character offset, nineteen in all.
    Execute("insert into t values ('2000-12-31 23:59:59')");
    Object& fields = Query("select d from t");
    EXPECT_EQ(Value(fields.items[0].value), "20001231235959+0000");
}

TEST_F(Sqlite, ScrollingMoves) {
    Execute("create table t (a integer)");
    for (int i = 1; i <= 5; ++i) Execute("insert into t values (" + std::to_string(i) + ")");
    Object& fields = Query("select a from t order by a");
    ZQ_ZqxHeader_t* a = fields.items[0].value;
    // Each step starts from the row where the last one ended. From row 1, giving neither number
    // moves on to 2; then come the last row 5, the one before it 4, the first 1, row 3 by its
    // number, one further to 4, and the next, 5.
    struct Step {
        int relative, absolute;
        const char* value;
    } steps[] = {{0, 0, "2"}, {0, -10003, "5"}, {0, -10004, "4"}, {0, -10002, "1"},
                 {0, 3, "3"}, {1, 0, "4"},      {0, -10001, "5"}};
    EXPECT_EQ(Value(a), "1");
    for (const Step& s : steps) {
        Move(a, s.relative, s.absolute);
        EXPECT_EQ(host.Threw(), 0) << host.Message();
        EXPECT_EQ(Value(a), s.value) << s.relative << " " << s.absolute;
    }
    // A relative and an absolute move in one call are refused.
    Move(a, 1, 1);
    EXPECT_EQ(host.Identity(), "ZQDB208");
    // The SQLite driver offers no relative moves but by one.
    Move(a, 2, 0);
    EXPECT_EQ(host.Identity(), "ZQDB206");
}

TEST_F(Sqlite, TablesBindEveryValue) {
    Execute("create table t (a integer, b varchar(10), c text, d timestamp)");
    ZQ_ZqxHeader_t* table = OpenTable("t");
    ASSERT_NE(table, nullptr) << host.Message();
    // Would end the statement early if it were pasted into the SQL text. It has to come back
    // unchanged as a value, with the table still there.
    const std::string hostile = "x'); drop table t; --";
    // The records name their columns in differing order and leave some out, so values must be
    // matched to columns by key and not by position.
    struct Record {
        std::vector<std::pair<std::string, std::string>> items;
    } records[] = {
        {{{"a", "1"}, {"b", "it's"}, {"c", "say \"hi\"\\"}, {"d", "20200102030405+0000"}}},
        {{{"c", hostile}, {"a", "2"}, {"b", "-"}}},
        {{{"a", "3"}, {"b", ""}}},
    };
    for (Record& r : records) {
        host.Opaque(1, {table});
        host.Stream(2, r.items);
        // The text that stands for null. In the second record b is "-" and reads back as null,
        // while the empty b of the third record stays an empty text.
        host.Text(3, "-");
        host.Call(dbTableInsert, kNone);
        ASSERT_EQ(host.Threw(), 0) << host.Identity() << host.Message();
    }
    Object& fields = Query("select a, b, c, d from t order by a");
    EXPECT_EQ(Row(fields), "1|it's|say \"hi\"\\|20200102030405+0000");
    Move(fields.items[0].value, 0, 0);
    // The column d was not among the items of this record and is null as well.
    EXPECT_EQ(Row(fields), "2|<null>|" + hostile + "|<null>");
    Move(fields.items[0].value, 0, 0);
    EXPECT_EQ(Row(fields), "3||<null>|<null>");

    host.Opaque(1, {table});
    // Only b is named, so the update must leave the other columns alone; the condition in argument
    // 4 limits it to the row with a = 2.
    host.Stream(2, {{"b", "o'k"}});
    host.Missing(3, Kind::Stream);
    host.Text(4, "a = 2");
    host.Call(dbTableUpdate, kNone);
    EXPECT_EQ(host.Threw(), 0) << host.Message();
    host.Opaque(1, {table});
    host.Text(2, "a = 3");
    host.Call(dbTableDelete, kNone);
    EXPECT_EQ(host.Threw(), 0) << host.Message();
    Object& after = Query("select a, b from t order by a");
    EXPECT_EQ(Row(after), "1|it's");
    Move(after.items[0].value, 0, 0);
    EXPECT_EQ(Row(after), "2|o'k");
    Move(after.items[0].value, 0, 0);
    // Two moves from the first row lead past the end, since the row with a = 3 has been deleted.
    EXPECT_FALSE(Exists(after.items[0].value));

    // The cases are a key that differs from its column only in case, a record without items, and a
    // timestamp with thirteen digits where fourteen are needed.
    struct Refused {
        std::vector<std::pair<std::string, std::string>> items;
        const char* identity;
    } refused[] = {
        {{{"A", "1"}}, "ZQDB603"},
        {{}, "ZQDB606"},
        {{{"d", "2020010203040+0000"}}, "ZQDB604"},
    };
    for (Refused& r : refused) {
        host.Opaque(1, {table});
        host.Stream(2, r.items);
        host.Missing(3, Kind::Stream);
        host.Call(dbTableInsert, kNone);
        EXPECT_EQ(host.Identity(), r.identity);
    }
}

// A name stands in the SQL text as the program wrote it when it is a plain,
// a quoted or a dotted identifier; any other is refused.
TEST_F(Sqlite, TableNamesThatAreNeitherPlainNorQuotedIdentifiersAreRefused) {
    Execute("create table t (a integer)");
    Execute("create table \"odd name\" (a integer)");
    // In turn: a second statement after the name, a space without quotes, a quote left open, a dot
    // with nothing after it or before it, and a leading digit.
    for (const char* name : {"t; drop table t", "odd name", "\"odd name", "t.", ".t", "1t"}) {
        EXPECT_EQ(OpenTable(name), nullptr) << name;
        EXPECT_EQ(host.Identity(), "ZQDB609") << name;
    }
    for (const char* name : {"t", "\"odd name\"", "main.t", "main.\"odd name\"", "\"t\""})
        EXPECT_NE(OpenTable(name), nullptr) << name << ": " << host.Message();
    // The count can be read only if t is still there, so the refused name with the drop statement
    // had no effect.
    Object& fields = Query("select count(*) from t");
    EXPECT_EQ(Value(fields.items[0].value), "0");
    EXPECT_EQ(OpenTable(""), nullptr);
    EXPECT_EQ(host.Identity(), "ZQDB605");
    Execute("drop table \"odd name\"");
}

TEST_F(Sqlite, CompiledStatementsAndTransactions) {
    Execute("create table t (a integer, b varchar(10))");
    host.Opaque(1, {db});
    host.Counter(2, {1});
    host.Call(dbSetTransactionType, kNone);
    host.Opaque(1, {db});
    host.Text(2, "insert into t values (?, ?)");
    // One type for each question mark in the statement, in the same order.
    host.Counter(3, {3, 1});
    host.Call(dbStatementCompile, kOpaque);
    ASSERT_EQ(host.Threw(), 0) << host.Message();
    ZQ_ZqxHeader_t* insert = host.Keep(host.opaqueResult);
    // Compiled once and executed 10000 times, with a quote in every second text to show that the
    // values are bound.
    for (int i = 0; i < 10000; ++i) {
        host.Opaque(1, {insert});
        host.Stream(2, {{"", std::to_string(i)}, {"", i % 2 ? "odd's" : "even"}});
        host.Missing(3, Kind::Stream);
        host.Missing(4, Kind::Opaque);
        host.Call(dbStatementExecute, kNone);
        ASSERT_EQ(host.Threw(), 0) << host.Message();
    }
    host.Opaque(1, {db});
    host.Call(dbCommit, kNone);
    Object& fields = Query("select count(*), sum(a), max(b) from t");
    // The numbers 0 to 9999 add up to 9999 * 10000 / 2 = 49995000. The greatest text is odd's, as
    // o sorts after e.
    EXPECT_EQ(Row(fields), "10000|49995000|odd's");
    // Falls in the transaction that began after the commit, so the rollback brings back all 10000
    // rows.
    Execute("delete from t");
    host.Opaque(1, {db});
    host.Call(dbRollback, kNone);
    Object& kept = Query("select count(*) from t");
    EXPECT_EQ(Row(kept), "10000");

    host.Opaque(1, {db});
    host.Text(2, "select a from t where a < ? order by a");
    host.Counter(3, {3});
    host.Call(dbStatementCompile, kOpaque);
    ZQ_ZqxHeader_t* select = host.Keep(host.opaqueResult);
    // Runs the same statement twice to show that it can be executed again while the result of the
    // first round has not been read to its end.
    for (int round = 0; round < 2; ++round) {
        host.Opaque(1, {select});
        host.Stream(2, {{"", "2"}});
        host.Missing(3, Kind::Stream);
        Object& result = host.Opaque(4, {});
        host.Call(dbStatementExecute, kNone);
        ASSERT_EQ(host.Threw(), 0) << host.Message();
        // The condition a < 2 leaves 0 and 1; only the first row is looked at.
        EXPECT_EQ(Row(result), "0");
    }
    host.Opaque(1, {select});
    // The statement has one parameter and gets no inputs, which is refused.
    host.Missing(2, Kind::Stream);
    host.Missing(3, Kind::Stream);
    host.Missing(4, Kind::Opaque);
    host.Call(dbStatementExecute, kNone);
    EXPECT_EQ(host.Identity(), "ZQDB704");
}

// The connection is closed first, so each later call has two possible errors. Empty SQL is
// reported as such and not as a closed connection; only the valid statement gets that far. The
// unsupported transaction type is likewise reported before the connection.
TEST_F(Sqlite, ArgumentErrorsComeFirst) {
    host.Opaque(1, {db});
    host.Call(dbClose, kNone);
    host.Opaque(1, {db});
    host.Text(2, "");
    host.Call(dbExecute, kNone);
    EXPECT_EQ(host.Identity(), "ZQDB105");
    EXPECT_EQ(host.Message(), "The specified SQL statement has a zero length");
    host.Opaque(1, {db});
    host.Text(2, "select 1");
    host.Call(dbExecute, kNone);
    EXPECT_EQ(host.Identity(), "ZQDB101");
    host.Opaque(1, {db});
    host.Counter(2, {2});
    host.Call(dbSetTransactionType, kNone);
    EXPECT_EQ(host.Identity(), "ZQDB106");
}

TEST_F(Sqlite, ConnectionFailuresCarryTheDriversDiagnostics) {
    host.Text(1, "no-such-source");
    host.Text(2, "user");
    host.Text(3, "secret-password");
    host.Call(dbOpenODBC, kOpaque);
    EXPECT_EQ(host.Identity(), "ZQDB501");
    // The fixed first line must be followed by the bracket with which the diagnostics start.
    EXPECT_EQ(host.Message().rfind("An ODBC error occurred\n[", 0), 0u) << host.Message();
    EXPECT_EQ(host.Message().find("secret-password"), std::string::npos);
}

TEST(ZqdbLibrary, VersionPair) {
    Host host;
    host.Call(dbLibraryVersion, kStream);
    // Only the start is compared, so whatever follows the version number is free to change.
    EXPECT_EQ(host.streamResult.rfind("zqDB 1.2.4 ", 0), 0u);
    host.Call(dbIsVersionCompatible, kSwitch);
    EXPECT_TRUE(host.switchResult);
}

}  // namespace

namespace {

TEST_F(Sqlite, FieldsOutliveAClosedOrDroppedConnectionSafely) {
    Execute("create table t (a integer)");
    Execute("insert into t values (1), (2)");
    Object& fields = Query("select a from t");
    // A reference of the test's own, which keeps the field alive across the close.
    ZQ_ZqxHeader_t* a = host.Keep(fields.items[0].value);
    host.Opaque(1, {db});
    host.Call(dbClose, kNone);
    EXPECT_EQ(host.Threw(), 0) << host.Message();
    // Reading and moving give different identities after the close, so both are tried.
    EXPECT_EQ(Value(a), "ZQDB209");
    Move(a, 0, 0);
    EXPECT_EQ(host.Identity(), "ZQDB104");

    // The last dbDatabase value goes while a field still holds the query.
    Host other;
    other.Text(1, "testdb");
    other.Text(2, "");
    other.Text(3, "");
    other.Call(dbOpenODBC, kOpaque);
    ASSERT_EQ(other.Threw(), 0);
    // Takes the result over from the host, which must no longer drop it once the pointer is
    // cleared; the test releases it below.
    ZQ_ZqxHeader_t* second = other.opaqueResult;
    other.opaqueResult = nullptr;
    Object& database = other.Opaque(1, {second});
    other.Text(2, "select a from t");
    Object& kept = other.Opaque(3, {});
    other.Call(dbQuery, kNone);
    ZQ_ZqxHeader_t* field = kept.items[0].value;
    // The argument shelf and second each hold a use of the database value. Both go here, and
    // clearing the pointer keeps the shelf from dropping its use again. After that only the field
    // is left to refer to the query.
    libtest::Release(other, database.items[0].value);
    database.items[0].value = nullptr;
    libtest::Release(other, second);
    other.Opaque(1, {field});
    other.Missing(2, Kind::Counter);
    other.Missing(3, Kind::Counter);
    other.Call(dbRecordMove, kNone);
    EXPECT_EQ(other.Identity(), "ZQDB103");
}

// The keys name the columns as the driver reports them; a column name that
// is no plain identifier is quoted where it stands in the SQL text.
TEST_F(Sqlite, ColumnNamesThatAreNotPlainNamesAreQuoted) {
    Execute("create table \"my table\" (\"odd col\" integer, plain varchar(5))");
    // A table name is given with its quotes, because it goes into the SQL text as written; the
    // column keys of the insert below are given without them.
    ZQ_ZqxHeader_t* table = OpenTable("\"my table\"");
    ASSERT_NE(table, nullptr) << host.Message();
    host.Opaque(1, {table});
    host.Stream(2, {{"odd col", "5"}, {"plain", "x"}});
    host.Missing(3, Kind::Stream);
    host.Call(dbTableInsert, kNone);
    EXPECT_EQ(host.Threw(), 0) << host.Message();
    Object& fields = Query("select * from \"my table\"");
    EXPECT_EQ(Row(fields), "5|x");
    EXPECT_EQ(fields.items[0].key, "odd col");
    Execute("drop table \"my table\"");
}

}  // namespace

namespace {

TEST_F(Sqlite, LongColumnNamesAreCutToTheNameBuffer) {
    const std::string name(200, 'n');
    Object& fields = Query("select 1 as " + name);
    ASSERT_EQ(host.Threw(), 0) << host.Message();
    // The key keeps the first 127 of the 200 letters, and the column can still be read.
    EXPECT_EQ(fields.items[0].key, std::string(127, 'n'));
    EXPECT_EQ(Value(fields.items[0].value), "1");
}

}  // namespace

namespace {

TEST_F(Sqlite, FieldsOfADiscardedStatementReadNothingFreed) {
    Execute("create table t (a integer)");
    Execute("insert into t values (1)");
    host.Opaque(1, {db});
    host.Text(2, "select a from t");
    // The statement has no parameters, so the list of types is left out, and so are the inputs
    // when it is executed.
    host.Missing(3, Kind::Counter);
    host.Call(dbStatementCompile, kOpaque);
    ASSERT_EQ(host.Threw(), 0) << host.Message();
    ZQ_ZqxHeader_t* statement = host.Keep(host.opaqueResult);
    host.Opaque(1, {statement});
    host.Missing(2, Kind::Stream);
    host.Missing(3, Kind::Stream);
    Object& fields = host.Opaque(4, {});
    host.Call(dbStatementExecute, kNone);
    ASSERT_EQ(host.Threw(), 0) << host.Message();
    // Kept so that the field outlives the statement's results; the first read shows that it works
    // before the statement is discarded.
    ZQ_ZqxHeader_t* a = host.Keep(fields.items[0].value);
    EXPECT_EQ(Value(a), "1");
    host.Opaque(1, {statement});
    // From here the field still exists but its statement does not: reading and moving both give
    // the same identity, while executing the statement itself gives another.
    host.Call(dbStatementDiscard, kNone);
    EXPECT_EQ(Value(a), "ZQDB710");
    Move(a, 0, 0);
    EXPECT_EQ(host.Identity(), "ZQDB710");
    host.Opaque(1, {statement});
    host.Missing(2, Kind::Stream);
    host.Missing(3, Kind::Stream);
    host.Missing(4, Kind::Opaque);
    host.Call(dbStatementExecute, kNone);
    EXPECT_EQ(host.Identity(), "ZQDB701");
}

}  // namespace
