/*
 * Turns records, shelves of items keyed by column name, into insert and update statements for one
 * table, and runs deletes on it. Open executes a select once to learn the columns and keeps their
 * names, types and sizes in arrays with one slot per column. Insert and Update match each item to
 * its column, build the SQL text piece by piece while AppendValue binds the values, and leave
 * execution to Run. These operations need an open table and share one statement handle and one
 * statement text, so each starts by replacing the text.
 */
#include "libraries/database/zqdb_table.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr int kColumnNameSize = 1024;
constexpr SQLLEN kPieceSize = 1024;

// The key of a record's item; an item without one is refused.
ZQ_String_t KeyOf(const ZQ_StreamShelf_t& record, int k) {
    try {
        return record.GetKey(k);
    } catch (const ZQ_Exception_t&) {
        dbThrow(607);
    }
}
}  // namespace

dbTable_Data_t::~dbTable_Data_t() {
    try {
        CloseTable();
    } catch (...) {}
}

void dbTable_Data_t::Open(dbDatabase_Data_t* connection, int state, SQLHDBC handle,
                          const char* name) {
    ZQ_String_t identifier = connection->SqlIdentifier(name);
    OpenStmt(connection, state, handle);
    ModifyStatement(dbStmtReplace, "select * from ");
    ModifyStatement(dbStmtAppend, identifier.Text());
    // The select is executed only for the description of its result columns; no row is fetched.
    connection->Execute(statementText_, statement_);
    dbChecked(connection_, SQLNumResultCols(statement_, &slotCount_), SQL_HANDLE_STMT, statement_);
    int n = slotCount_ > 0 ? slotCount_ : 0;
    // Turns a null result of the non-throwing allocations into error 602. The arrays have one
    // element more than needed and start zeroed, so a column not reached yet has a null name,
    // which delete[] accepts.
    auto fail602 = [](auto* p) {
        if (p == nullptr) dbThrow(602);
        return p;
    };
    tableName_ = fail602(new (std::nothrow) char[size_t(identifier.Length()) + 1]);
    std::memcpy(tableName_, identifier.Text(), size_t(identifier.Length()) + 1);
    columnNames_ = fail602(new (std::nothrow) char*[size_t(n) + 1]());
    columnTypes_ = fail602(new (std::nothrow) SQLSMALLINT[size_t(n) + 1]());
    columnSizes_ = fail602(new (std::nothrow) SQLULEN[size_t(n) + 1]());
    valueBuffers_ = fail602(new (std::nothrow) void*[size_t(n) + 1]());
    bufferSizes_ = fail602(new (std::nothrow) SQLLEN[size_t(n) + 1]());
    indicators_ = fail602(new (std::nothrow) SQLLEN[size_t(n) + 1]());
    // ODBC counts columns from 1, the arrays from 0, hence c - 1 throughout.
    for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(n); ++c) {
        SQLCHAR column[kColumnNameSize];
        SQLSMALLINT length = 0, digits = 0, nullable = 0;
        dbChecked(connection_,
                  SQLDescribeCol(statement_, c, column, kColumnNameSize, &length,
                                 &columnTypes_[c - 1], &columnSizes_[c - 1], &digits, &nullable),
                  SQL_HANDLE_STMT, statement_);
        if (length < 0) length = 0;
        // SQLDescribeCol reports the full length of a name even when it had to cut it to fit the
        // buffer. A name of 1500 bytes is therefore copied as 1023 bytes plus the terminator.
        if (length > kColumnNameSize - 1) length = kColumnNameSize - 1;
        columnNames_[c - 1] = fail602(new (std::nothrow) char[size_t(length) + 1]);
        std::memcpy(columnNames_[c - 1], column, size_t(length));
        columnNames_[c - 1][length] = '\0';
        // Date columns alone get a value buffer, because their text is converted to a timestamp
        // structure before binding. Other values are streamed from the record and need none.
        if (dbIsDateType(columnTypes_[c - 1])) {
            valueBuffers_[c - 1] = fail602(std::calloc(1, sizeof(SQL_TIMESTAMP_STRUCT)));
            bufferSizes_[c - 1] = sizeof(SQL_TIMESTAMP_STRUCT);
        }
    }
    // Closes the cursor of the select but keeps the handle, which the later statements reuse.
    dbChecked(connection_, SQLFreeStmt(statement_, SQL_CLOSE), SQL_HANDLE_STMT, statement_);
}

// Does nothing unless the table is open. The column names are freed while slotCount_ still tells
// how many there are, and before CloseStmt ends the statement.
void dbTable_Data_t::CloseTable() {
    if (!open_) return;
    if (columnNames_ != nullptr)
        for (int i = 0; i < slotCount_; ++i) delete[] columnNames_[i];
    delete[] columnNames_;
    delete[] tableName_;
    delete[] columnTypes_;
    delete[] columnSizes_;
    columnNames_ = nullptr;
    tableName_ = nullptr;
    columnTypes_ = nullptr;
    columnSizes_ = nullptr;
    CloseStmt();
}

void dbTable_Data_t::CheckUsable() const {
    if (!open_) dbThrow(601);
    connection_->CheckForValidState(connectionState_);
}

// Gives the zero-based index of the first column whose name equals the key, or raises 603 when
// there is none.
int dbTable_Data_t::ColumnOfKey(const ZQ_String_t& key) const {
    for (int c = 0; c < slotCount_; ++c)
        if (key == ZQ_String_t(columnNames_[c])) return c;
    dbThrow(603);
}

void dbTable_Data_t::AppendValue(const ZQ_StreamShelf_t& record, int k, int c, const char* nullText,
                                 SQLUSMALLINT* p, bool* dataAtExecution) {
    // A null item is written into the text as a literal and takes no marker, so p stays as it is.
    // Three items with the second null give "(?,NULL,?)" and leave p at 2.
    if (ItemIsNull(record, k, nullText)) {
        ModifyStatement(dbStmtAppend, "NULL");
        return;
    }
    SQLSMALLINT type = columnTypes_[c];
    if (dbIsDateType(type)) {
        ZQ_String_t text = record.Value(k);
        // The driver reads bound memory only at execution, after this call has returned, so the
        // time and its indicator live in the per-column arrays and not in locals.
        auto* time = static_cast<SQL_TIMESTAMP_STRUCT*>(valueBuffers_[c]);
        SetTimeFromStream(time, &text);
        indicators_[c] = sizeof(SQL_TIMESTAMP_STRUCT);
        dbChecked(connection_,
                  SQLBindParameter(statement_, ++*p, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, type,
                                   dbTimestampColumnSize, 0, time, sizeof(SQL_TIMESTAMP_STRUCT),
                                   &indicators_[c]),
                  SQL_HANDLE_STMT, statement_);
        ModifyStatement(dbStmtAppend, "?");
        return;
    }
    // Every other value is streamed to the driver from the item when the
    // statement executes; a binary one whatever bytes it holds.
    const bool binary = dbIsBinaryType(type);
    if (!binary) dbCheckCharacterValue(record.Value(k));
    // Announces that the value follows during execution, with its length encoded as a negative
    // number: 5 bytes give -105.
    indicators_[c] = SQL_LEN_DATA_AT_EXEC(record.Length(k));
    // A column described with size 0 is bound with size 1, so that no parameter has size 0.
    SQLULEN size = columnSizes_[c] > 0 ? columnSizes_[c] : 1;
    // In place of a data address the item number k is bound. SQLParamData hands it back when the
    // driver asks for the value, which tells which item of the record to send.
    dbChecked(connection_,
              SQLBindParameter(
                  statement_, ++*p, SQL_PARAM_INPUT, binary ? SQL_C_BINARY : SQL_C_CHAR, type, size,
                  0, reinterpret_cast<SQLPOINTER>(intptr_t(k)), kPieceSize, &indicators_[c]),
              SQL_HANDLE_STMT, statement_);
    ModifyStatement(dbStmtAppend, "?");
    *dataAtExecution = true;
}

// With streamed values, execution first stops with SQL_NEED_DATA and completes once they are sent;
// a record of only nulls and dates skips that step. The bindings are cleared afterwards because
// the next statement may have other markers.
void dbTable_Data_t::Run(const ZQ_StreamShelf_t& record, bool dataAtExecution) {
    SQLRETURN rc = connection_->Execute(statementText_, statement_);
    if (dataAtExecution && rc == SQL_NEED_DATA) SendDataAtExecution(record);
    connection_->ClearStmtParams(&statement_);
}

void dbTable_Data_t::Insert(const ZQ_StreamShelf_t* record, const char* nullText) {
    CheckUsable();
    int n = record->NumberOf();
    // Holds the column index of each item, counted from 1 like the items; element 0 is unused.
    int* columns = new int[size_t(n) + 1];
    try {
        // All keys are resolved before the statement text is touched, so an item with a missing or
        // unknown key stops the insert before anything is bound.
        for (int k = 1; k <= n; ++k) {
            columns[k] = ColumnOfKey(KeyOf(*record, k));
        }
        ModifyStatement(dbStmtReplace, "insert into ");
        ModifyStatement(dbStmtAppend, tableName_);
        for (int k = 1; k <= n; ++k) {
            ModifyStatement(dbStmtAppend, k == 1 ? " (" : ",");
            ModifyStatement(dbStmtAppend,
                            connection_->ColumnIdentifier(columnNames_[columns[k]]).Text());
        }
        SQLUSMALLINT p = 0;
        bool dataAtExecution = false;
        // Walks the items in the same order as the column list above, which is what pairs each
        // value with its column.
        for (int k = 1; k <= n; ++k) {
            ModifyStatement(dbStmtAppend, k == 1 ? ") values (" : ",");
            AppendValue(*record, k, columns[k], nullText, &p, &dataAtExecution);
        }
        ModifyStatement(dbStmtAppend, ")");
        Run(*record, dataAtExecution);
    } catch (...) {
        delete[] columns;
        throw;
    }
    delete[] columns;
}

// Builds, for example, "update T set a=?,b=NULL where id=3". The condition goes into the text as
// it stands, without markers; a null condition leaves out the where clause, so every row is
// updated.
void dbTable_Data_t::Update(const ZQ_StreamShelf_t* record, const char* nullText,
                            const char* condition) {
    CheckUsable();
    int n = record->NumberOf();
    ModifyStatement(dbStmtReplace, "update ");
    ModifyStatement(dbStmtAppend, tableName_);
    ModifyStatement(dbStmtAppend, " set");
    SQLUSMALLINT p = 0;
    bool dataAtExecution = false;
    for (int k = 1; k <= n; ++k) {
        int c = ColumnOfKey(KeyOf(*record, k));
        ModifyStatement(dbStmtAppend, k == 1 ? " " : ",");
        ModifyStatement(dbStmtAppend, connection_->ColumnIdentifier(columnNames_[c]).Text());
        ModifyStatement(dbStmtAppend, "=");
        AppendValue(*record, k, c, nullText, &p, &dataAtExecution);
    }
    if (condition != nullptr) {
        ModifyStatement(dbStmtAppend, " where ");
        ModifyStatement(dbStmtAppend, condition);
    }
    Run(*record, dataAtExecution);
}

// Binds no parameters and so executes directly instead of through Run. A null condition deletes
// every row of the table.
void dbTable_Data_t::Delete(const char* condition) {
    CheckUsable();
    ModifyStatement(dbStmtReplace, "delete from ");
    ModifyStatement(dbStmtAppend, tableName_);
    if (condition != nullptr) {
        ModifyStatement(dbStmtAppend, " where ");
        ModifyStatement(dbStmtAppend, condition);
    }
    connection_->Execute(statementText_, statement_);
}
