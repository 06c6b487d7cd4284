/*
 * Keeps one ODBC connection for handle objects that share it, and turns failures into exceptions
 * carrying a ZQDB number. The constructor makes the environment and connection handles; Open
 * connects, notes what the driver can do and allocates a default statement, which Execute and
 * Prepare fall back on when the caller gives none. Queries, statements, tables and procedures are
 * opened with the connection and the current state_ number, which later shows whether the
 * connection was opened or closed in between. ODBC results pass through dbChecked, where SQL_ERROR
 * leads to ErrorCheck and an exception holding the driver's diagnostics. Close rolls back open
 * work but puts off the disconnect while dependents remain.
 */
#include "libraries/database/zqdb_database.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "libraries/database/zqdb_procedure.h"
#include "libraries/database/zqdb_query.h"
#include "libraries/database/zqdb_statement.h"
#include "libraries/database/zqdb_table.h"

namespace {

struct Failure {
    int number;
    const char* text;
};

// dbThrow searches this table by number. The entry for 999 must stay, because dbThrow falls back
// on it for a number that is not listed and would otherwise call itself without end.
constexpr Failure failures[] = {
    {1, "Failed to allocate memory\n"},
    {101, "dbDatabase is not currently open for statement execution"},
    {102, "Failed to allocate memory for the dbDatabase item"},
    {103, "The source dbDatabase has left the current scope and is no longer available"},
    {104, "The source dbDatabase has changed internal state"},
    {105, "The specified SQL statement has a zero length"},
    {106, "The specified transaction mode value is invalid"},
    {202, "SQL query must return at least one column"},
    {204,
     "This database driver may only retrieve BLOB columns after all other columns. Reorder "
     "the columns in your query."},
    {205, "The record set is not positioned on a valid row"},
    {206, "The database does not support the requested cursor movement"},
    {207,
     "The attempted field retrieval order requires an implicit refresh of the record set "
     "that is not supported by this database"},
    {208, "Absolute and relative cursor positions cannot both be specified"},
    {209, "The database has been closed since the query was executed"},
    {301, "Failed to allocate memory for the dbField item"},
    {302, "dbField is not currently associated with a query"},
    {401, "Failed to allocate memory for the dbProcedure item"},
    {402, "The requested stored procedure could not be found"},
    {403, "Unable to determine the parameter type in the procedure"},
    {404, "The number of parameters in the procedure exceeds zqDB's internal limit"},
    {405, "The dbProcedure item is not currently open for processing requests"},
    {406, "The input value exceeds the maximum length allowed by the procedure parameter"},
    {407, "The procedure has more input parameters than items on the input shelf"},
    {408, "The specified procedure name has a zero length"},
    {409, "The dbProcedure item has been closed since it was executed"},
    {501, "An ODBC error occurred"},
    {601, "dbTable is not currently open for processing"},
    {602, "Failed to allocate memory for the dbTable item"},
    {603, "The stream item key has no matching table column name"},
    {604, "The date/time stream shelf item must be in  Quintrel date format"},
    {605, "The specified table name has a zero length"},
    {606, "The specified table record contains zero items"},
    {607, "The table record item has no key value"},
    {609, "The specified table or procedure name cannot be used as an SQL identifier"},
    {610, "A character value holds a NUL character, which the database would not store"},
    {701, "dbStatement is not currently open for processing"},
    {702, "The compiled statement requires input values"},
    {703, "The shelf of input parameter values for the compiled statement has too few items"},
    {704,
     "The compiled statement is a query and requires a dbField shelf argument to receive "
     "the results"},
    {705, "The input stream length exceeds the maximum size allowed by the parameter"},
    {706,
     "The ODBC driver is unable to determine the data types of the parameters in the SQL "
     "statement. The shelf of parameter data types is required by dbStatementCompile using "
     "this ODBC driver."},
    {707,
     "The shelf of input parameter data types values for the compiled statement has too "
     "few items"},
    {708, "An invalid value was specified for a parameter data type"},
    {709, "Failed to allocate memory for the dbStatement item"},
    {710, "The dbStatement item has been discarded since it was executed"},
    {999, "An internal error was detected. Please report it to the Quintrel developers."},
};

// Numbers are padded to three digits, so 1 gives ZQDB001 and 501 gives ZQDB501.
ZQ_String_t Identity(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "ZQDB%03d", number);
    return ZQ_String_t(text);
}

// A text with every occurrence of secret replaced by asterisks.
ZQ_String_t Scrubbed(const std::string& text, const char* secret) {
    std::string out = text;
    // An empty secret would match at every position, so it is treated like a missing one.
    if (secret != nullptr && *secret != '\0') {
        size_t n = std::strlen(secret);
        // The search resumes behind the four asterisks just written. Starting again at the same
        // place would never finish for a secret that itself consists of asterisks.
        for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 4))
            out.replace(at, n, "****");
    }
    return ZQ_String_t(int(out.size()), out.c_str());
}

// Tests one undotted part of a name; an empty part fails. The casts to unsigned char are needed
// because the ctype functions are undefined for negative char values, which bytes above 127 can
// be.
bool IsIdentifierPart(const char* begin, const char* end) {
    if (begin == end || std::isdigit(static_cast<unsigned char>(*begin))) return false;
    for (const char* p = begin; p < end; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
    return true;
}

}  // namespace

void dbThrow(int number) {
    for (const Failure& f : failures)
        if (f.number == number) throw ZQ_Exception_t(Identity(number), ZQ_String_t(f.text));
    dbThrow(999);
}

void dbThrow(int number, const ZQ_String_t& message) {
    throw ZQ_Exception_t(Identity(number), message);
}

// Counting ------------------------------------------------------------------------

void dbZQXData_t::DestroyIfUnused() {
    // A data object starts with a reference count of 1, which stands for the handle it is created
    // for, so that first handle adds nothing. Dependents can keep the object alive after its last
    // handle is gone.
    if (referenceCount_ <= 0 && dependencyCount_ <= 0) delete this;
}

// The object may be deleted before this returns, so callers must not touch it afterwards unless
// they hold another count. The same goes for DepDecrement.
void dbZQXData_t::RefDecrement() {
    --referenceCount_;
    DestroyIfUnused();
}

void dbZQXData_t::DepDecrement() {
    --dependencyCount_;
    DestroyIfUnused();
}

// The connection ---------------------------------------------------------------------

dbDatabase_Data_t::dbDatabase_Data_t() {
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment_);
    if (!SQL_SUCCEEDED(rc)) ErrorCheck(SQL_HANDLE_ENV, environment_);
    // ODBC requires the version to be set before a connection handle can be allocated from the
    // environment.
    rc = SQLSetEnvAttr(environment_, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    if (rc == SQL_ERROR) ErrorCheck(SQL_HANDLE_ENV, environment_);
    rc = SQLAllocHandle(SQL_HANDLE_DBC, environment_, &connection_);
    if (rc == SQL_ERROR) ErrorCheck(SQL_HANDLE_ENV, environment_);
}

dbDatabase_Data_t::~dbDatabase_Data_t() {
    // Nothing can be reported from here: failures while letting go of the
    // connection are dropped.
    try {
        Close();
    } catch (...) {}
    // Handles go in reverse order of their making: ODBC frees a connection only once it is
    // disconnected, and an environment only once its connections are freed.
    if (connection_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, connection_);
    if (environment_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, environment_);
}

void dbDatabase_Data_t::Open(const char* source, const char* user, const char* password) {
    // Set before connecting, so that ErrorCheck can mask the password if the driver repeats it in
    // a diagnostic.
    secret_ = password;
    SQLRETURN rc = SQLConnect(connection_, (SQLCHAR*)source, SQL_NTS, (SQLCHAR*)user, SQL_NTS,
                              (SQLCHAR*)password, SQL_NTS);
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) ErrorCheck(SQL_HANDLE_DBC, connection_);
    secret_ = nullptr;
    SQLUINTEGER mask = 0;
    dbChecked(this, SQLGetInfo(connection_, SQL_GETDATA_EXTENSIONS, &mask, sizeof mask, nullptr),
              SQL_HANDLE_DBC, connection_);
    getDataAbilities_ = mask;
    mask = 0;
    dbChecked(this, SQLGetInfo(connection_, SQL_FETCH_DIRECTION, &mask, sizeof mask, nullptr),
              SQL_HANDLE_DBC, connection_);
    fetchAbilities_ = mask;
    // A failed allocation leaves its diagnostics on the parent handle, so the connection is the
    // one to ask, not the statement.
    dbChecked(this, SQLAllocHandle(SQL_HANDLE_STMT, connection_, &defaultStatement_),
              SQL_HANDLE_DBC, connection_);
    // Each opening and each closing gets its own number. The first Open makes it 1 and the
    // following Close 2, so an object opened under 1 is then refused by CheckForValidState.
    ++state_;
    open_ = true;
    char name[256] = "";
    SQLSMALLINT length = 0;
    // The result is not checked: if the call fails, name stays empty and the driver is handled as
    // an ordinary one.
    SQLGetInfo(connection_, SQL_DBMS_NAME, name, sizeof name, &length);
    if (std::strcmp(name, "MySQL") == 0) {
        driverQuirk_ = true;
        // With these bits cleared, HasFetchAbility denies absolute and relative positioning
        // whatever the driver claimed.
        fetchAbilities_ &= ~uint32_t(SQL_FD_FETCH_ABSOLUTE | SQL_FD_FETCH_RELATIVE);
    }
    char quote[8] = "";
    // ODBC reports a blank when the driver has no quoting of identifiers; identifierQuote_ then
    // stays '\0'.
    if (SQL_SUCCEEDED(
            SQLGetInfo(connection_, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length)) &&
        quote[0] != ' ')
        identifierQuote_ = quote[0];
}

void dbDatabase_Data_t::Close() {
    // Nothing is left to do when the connection is closed and the pending flag agrees with the
    // dependents. If a disconnect was put off and the last dependent has since gone, the two
    // differ, and the call goes on to disconnect. The destructor relies on this to finish a
    // delayed Close.
    if (!open_ && disconnectPending_ == (dependencyCount_ > 0)) return;
    if (open_) {
        // Must come while open_ is still true, since Transaction refuses a closed database with
        // 101.
        Transaction(dbTransRollBack);
        SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_STMT, defaultStatement_);
        if (rc == SQL_ERROR) ErrorCheck(SQL_HANDLE_STMT, defaultStatement_);
        defaultStatement_ = SQL_NULL_HSTMT;
        open_ = false;
        ++state_;
    }
    // Dependents may still hold statements on this connection, so it stays up until a later Close
    // finds none.
    if (dependencyCount_ == 0)
        dbChecked(this, SQLDisconnect(connection_), SQL_HANDLE_DBC, connection_);
    disconnectPending_ = dependencyCount_ > 0;
}

// A null text runs what Prepare left on the same statement. Only SQL_ERROR raises; other codes,
// such as SQL_NO_DATA, are returned for the caller to judge.
SQLRETURN dbDatabase_Data_t::Execute(const char* text, SQLHSTMT statement) {
    if (!open_) dbThrow(101);
    if (statement == SQL_NULL_HSTMT) statement = defaultStatement_;
    SQLRETURN rc =
        text != nullptr ? SQLExecDirect(statement, (SQLCHAR*)text, SQL_NTS) : SQLExecute(statement);
    return dbChecked(this, rc, SQL_HANDLE_STMT, statement);
}

SQLRETURN dbDatabase_Data_t::Prepare(const char* text, SQLHSTMT statement) {
    if (!open_) dbThrow(101);
    if (statement == SQL_NULL_HSTMT) statement = defaultStatement_;
    return dbChecked(this, SQLPrepare(statement, (SQLCHAR*)text, SQL_NTS), SQL_HANDLE_STMT,
                     statement);
}

void dbDatabase_Data_t::Query(const char* text, const ZQ_ZqxShelf_t<dbField_t>& fields) {
    if (!open_) dbThrow(101);
    auto* query = new (std::nothrow) dbQuery_Data_t();
    if (query == nullptr) dbThrow(102);
    try {
        query->Open(this, state_, connection_, text, &fields);
    } catch (...) {
        // Fields that were made hold the query; without them nothing does.
        if (query->dependencyCount_ <= 0) delete query;
        throw;
    }
    // A query that made no fields, for instance because its text returns no columns to hold, has
    // no dependents and would otherwise leak.
    if (query->dependencyCount_ <= 0) delete query;
}

void dbDatabase_Data_t::StatementOpen(const char* text, dbStatement_t* statement,
                                      const ZQ_CounterShelf_t* types) {
    if (!open_) dbThrow(101);
    statement->data()->Open(this, state_, connection_, text, types);
}

void dbDatabase_Data_t::TableOpen(const char* name, dbTable_t* table) {
    if (!open_) dbThrow(101);
    table->data()->Open(this, state_, connection_, name);
}

void dbDatabase_Data_t::ProcedureOpen(const char* name, dbProcedure_t* procedure) {
    if (!open_) dbThrow(101);
    procedure->data()->Open(this, state_, connection_, name);
}

// Asking for manual mode while already in it still commits the pending work, because the commit
// comes before the comparison. The enum values 0 and 1 equal ODBC's autocommit off and on, so mode
// is passed on unchanged, and transactionMode_ follows only once the driver has accepted it.
void dbDatabase_Data_t::TransactionMode(dbTransMode mode) {
    if (transactionMode_ == dbTransManual && open_)
        dbChecked(this, SQLEndTran(SQL_HANDLE_DBC, connection_, SQL_COMMIT), SQL_HANDLE_DBC,
                  connection_);
    if (mode == transactionMode_) return;
    dbChecked(this,
              SQLSetConnectAttr(connection_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)(uintptr_t)mode,
                                SQL_IS_UINTEGER),
              SQL_HANDLE_DBC, connection_);
    transactionMode_ = mode;
}

SQLRETURN dbDatabase_Data_t::Transaction(dbTransAction action) {
    if (!open_) dbThrow(101);
    // The cast works because dbTransCommit and dbTransRollBack have the values of SQL_COMMIT and
    // SQL_ROLLBACK, 0 and 1.
    return dbChecked(this, SQLEndTran(SQL_HANDLE_DBC, connection_, SQLSMALLINT(action)),
                     SQL_HANDLE_DBC, connection_);
}

void dbDatabase_Data_t::CheckForValidState(int32_t state) const {
    // Dependents can keep this object in memory after the last handle has gone, which is why a
    // count below 1 can be seen here at all.
    if (referenceCount_ < 1) dbThrow(103);
    if (state != state_) dbThrow(104);
}

void dbDatabase_Data_t::ErrorCheck(SQLSMALLINT handleType, SQLHANDLE handle) const {
    std::string message = "An ODBC error occurred";
    // Diagnostic records are numbered from 1 and read until the driver has no more. Each adds a
    // line with its five-character state in brackets, followed by its text. An exception is raised
    // even if there are no records.
    for (SQLSMALLINT number = 1;; ++number) {
        SQLCHAR state[6] = "";
        SQLINTEGER native = 0;
        SQLCHAR text[1024];
        SQLSMALLINT length = 0;
        SQLRETURN rc =
            SQLGetDiagRec(handleType, handle, number, state, &native, text, sizeof text, &length);
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            if (length < 0) length = 0;
            // For a text that was cut, the driver reports the full length. With 3000 reported,
            // only the 1023 characters in the buffer may be copied.
            if (length > SQLSMALLINT(sizeof text - 1)) length = sizeof text - 1;
            message += "\n[";
            message.append(reinterpret_cast<char*>(state), 5);
            message += "]";
            message.append(reinterpret_cast<char*>(text), size_t(length));
            continue;
        }
        if (rc == SQL_INVALID_HANDLE) message += "Invalid handle used to retrieve error message";
        if (rc == SQL_ERROR) message += "Failed to retrieve error message";
        break;
    }
    dbThrow(501, Scrubbed(message, secret_));
}

bool dbDatabase_Data_t::HasAbility(dbAbility ability) {
    if (ability != dbAbilityDescribeParam) dbThrow(999);
    // -1 means not asked yet; the driver's answer is then kept as 0 or 1, so later calls need no
    // driver call.
    if (abilities_[ability] == -1) {
        SQLUSMALLINT supported = SQL_FALSE;
        dbChecked(this, SQLGetFunctions(connection_, SQL_API_SQLDESCRIBEPARAM, &supported),
                  SQL_HANDLE_DBC, connection_);
        abilities_[ability] = supported == SQL_TRUE ? 1 : 0;
    }
    return abilities_[ability] == 1;
}

// Reads column 3, the column size, from the first row the driver lists for the type; without a row
// the result is 22. It works on the default statement, so it must not be called while results on
// that statement are still being read.
SQLLEN dbDatabase_Data_t::MaxLengthForDataType(SQLSMALLINT type) {
    dbChecked(this, SQLGetTypeInfo(defaultStatement_, type), SQL_HANDLE_STMT, defaultStatement_);
    SQLINTEGER size = 22;
    SQLRETURN rc = dbChecked(this, SQLFetch(defaultStatement_), SQL_HANDLE_STMT, defaultStatement_);
    if (rc != SQL_NO_DATA) {
        SQLLEN indicator = 0;
        dbChecked(this,
                  SQLGetData(defaultStatement_, 3, SQL_C_SLONG, &size, sizeof size, &indicator),
                  SQL_HANDLE_STMT, defaultStatement_);
    }
    // An open cursor would make the next execution on the default statement fail.
    dbChecked(this, SQLFreeStmt(defaultStatement_, SQL_CLOSE), SQL_HANDLE_STMT, defaultStatement_);
    return size;
}

// Takes a pointer because the handle itself may change. On the quirk path the statement is
// replaced by a new one, so its prepared text and column bindings are lost along with the
// parameters, and copies of the old handle become invalid.
SQLRETURN dbDatabase_Data_t::ClearStmtParams(SQLHSTMT* statement) {
    if (!driverQuirk_) return SQLFreeStmt(*statement, SQL_RESET_PARAMS);
    dbChecked(this, SQLFreeHandle(SQL_HANDLE_STMT, *statement), SQL_HANDLE_STMT, *statement);
    *statement = SQL_NULL_HSTMT;
    return dbChecked(this, SQLAllocHandle(SQL_HANDLE_STMT, connection_, statement), SQL_HANDLE_DBC,
                     connection_);
}

ZQ_String_t dbDatabase_Data_t::SqlIdentifier(const char* name) const {
    // Parts separated by dots, each a plain identifier or one quoted with
    // the driver's quote character (a quote inside it doubled).
    const char* end = name + std::strlen(name);
    const char q = identifierQuote_;
    for (const char* p = name;;) {
        const char* stop = p;
        // Without the test for '\0', a driver that has no quote character would match the
        // terminator of an empty part, and the scan would run past the end of the name.
        if (q != '\0' && *p == q) {
            for (++stop;; ++stop) {
                if (stop == end) dbThrow(609);
                if (*stop != q) continue;
                // With a double quote as q, in "a""b".c the pair after a is skipped as one literal
                // quote and the quote after b closes the part. The dot then starts the next part,
                // c.
                if (stop + 1 < end && stop[1] == q) {
                    ++stop;
                    continue;
                }
                break;
            }
            if (stop == p + 1) dbThrow(609);
            ++stop;
        } else {
            while (stop < end && *stop != '.') ++stop;
            if (!IsIdentifierPart(p, stop)) dbThrow(609);
        }
        if (stop == end) break;
        if (*stop != '.') dbThrow(609);
        // After a trailing dot, p equals end; the next round finds an empty part and refuses the
        // name with 609.
        p = stop + 1;
    }
    return ZQ_String_t(name);
}

// Unlike in SqlIdentifier, a dot here belongs to the name and forces quoting: with a double quote
// as quote character, a.b becomes "a.b" and a"b becomes "a""b".
ZQ_String_t dbDatabase_Data_t::ColumnIdentifier(const char* name) const {
    const char* end = name + std::strlen(name);
    if (IsIdentifierPart(name, end)) return ZQ_String_t(name);
    if (identifierQuote_ == '\0') dbThrow(609);
    std::string quoted(1, identifierQuote_);
    for (const char* p = name; p < end; ++p) {
        if (*p == identifierQuote_) quoted += identifierQuote_;
        quoted += *p;
    }
    quoted += identifierQuote_;
    return ZQ_String_t(int(quoted.size()), quoted.c_str());
}
