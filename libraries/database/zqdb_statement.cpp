/*
 * Prepares a SQL text once and executes it as often as the program asks, with new parameter values
 * each time. Opening finds a type and a size for each parameter and binds them, then binds the
 * result columns with the code queries use. Executing fills the bound buffers from the input
 * record, runs the statement, streams the values that have no buffer and attaches fresh fields. A
 * parameter size of 0 is the mark for a streamed value, and both binding and executing go by it.
 */
#include "libraries/database/zqdb_statement.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr SQLLEN kPieceSize = 1024;
constexpr SQLLEN kBufferForUnknownSize = 50;

// The parameter type codes a program may give, by code.
constexpr SQLSMALLINT kCodeTypes[] = {SQL_TYPE_TIMESTAMP, SQL_CHAR,   SQL_BINARY,
                                      SQL_INTEGER,        SQL_DOUBLE, SQL_LONGVARCHAR,
                                      SQL_LONGVARBINARY};

}  // namespace

dbStatement_Data_t::~dbStatement_Data_t() {
    // The base class knows nothing of the parameter arrays, so they are released here. Errors from
    // the driver must not leave a destructor.
    try {
        CloseStatement();
    } catch (...) {}
}

void dbStatement_Data_t::Open(dbDatabase_Data_t* connection, int state, SQLHDBC handle,
                              const char* text, const ZQ_CounterShelf_t* types) {
    OpenStmt(connection, state, handle);
    if (connection->HasFetchAbility(SQL_FD_FETCH_FIRST)) SetScrollable();
    connection->Prepare(text, statement_);
    dbChecked(connection_, SQLNumParams(statement_, &parameterCount_), SQL_HANDLE_STMT, statement_);
    if (parameterCount_ > 0) BindParameters(types);
    dbChecked(connection_, SQLNumResultCols(statement_, &slotCount_), SQL_HANDLE_STMT, statement_);
    // Unlike a query, a statement may have no result columns; the column arrays then stay null and
    // no fields are needed.
    if (slotCount_ > 0) {
        columnNames_ = CheckMemoryAllocation(new (std::nothrow) char*[size_t(slotCount_)]());
        columnTypes_ = CheckMemoryAllocation(new (std::nothrow) SQLSMALLINT[size_t(slotCount_)]());
        // Columns are bound once. Closing the cursor between executions leaves the bindings in
        // place.
        BindColumns(columnNames_, columnTypes_);
    }
}

void dbStatement_Data_t::BindParameters(const ZQ_CounterShelf_t* types) {
    // The arrays are zeroed, so CloseStatement can free the buffers even when binding stopped
    // halfway.
    size_t n = size_t(parameterCount_) + 1;
    parameterTypes_ = CheckMemoryAllocation(new (std::nothrow) SQLSMALLINT[n]());
    parameterSizes_ = CheckMemoryAllocation(new (std::nothrow) SQLLEN[n]());
    parameterIndicators_ = CheckMemoryAllocation(new (std::nothrow) SQLLEN[n]());
    parameterBuffers_ = CheckMemoryAllocation(new (std::nothrow) void*[n]());
    if (types != nullptr)
        DefineParamsExplicitly(*types);
    else
        DefineParamsByQuery();
    for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(parameterCount_); ++i) {
        SQLSMALLINT type = parameterTypes_[i - 1];
        SQLLEN size = parameterSizes_[i - 1];
        SQLRETURN rc;
        // The driver is given the buffer's address and reads it at execution, so later executions
        // only change the contents.
        if (size > 0) {
            parameterBuffers_[i - 1] = CheckMemoryAllocation(std::calloc(size_t(size), 1));
            bool timestamp = type >= 91 && type <= 93;
            SQLSMALLINT cType = timestamp ? SQL_C_TYPE_TIMESTAMP : SQL_C_CHAR;
            // A timestamp's column size is its characters, not its buffer's
            // bytes: 16 would cut the seconds off.
            SQLULEN column = timestamp ? dbTimestampColumnSize : SQLULEN(size);
            rc = SQLBindParameter(statement_, i, SQL_PARAM_INPUT, cType, type, column, 0,
                                  parameterBuffers_[i - 1], size, &parameterIndicators_[i - 1]);
        } else {
            SQLSMALLINT cType = type == SQL_LONGVARBINARY ? SQL_C_BINARY : SQL_C_CHAR;
            SQLLEN column = connection_->MaxLengthForDataType(type);
            // In place of a buffer, a streamed parameter gets its own number as the pointer.
            // SQLParamData hands it back, and SendDataAtExecution uses it as the item number.
            rc = SQLBindParameter(statement_, i, SQL_PARAM_INPUT, cType, type, SQLULEN(column), 0,
                                  reinterpret_cast<SQLPOINTER>(intptr_t(i)), kPieceSize,
                                  &parameterIndicators_[i - 1]);
        }
        dbChecked(connection_, rc, SQL_HANDLE_STMT, statement_);
    }
}

void dbStatement_Data_t::DefineParamsExplicitly(const ZQ_CounterShelf_t& types) {
    // More types than parameters are accepted; the extra ones are not looked at.
    if (types.NumberOf() < parameterCount_) dbThrow(707);
    for (int i = 1; i <= parameterCount_; ++i) {
        int code = types.Value(i);
        if (code < 0 || code > 6) dbThrow(708);
        parameterTypes_[i - 1] = kCodeTypes[code];
        // Only code 0, the timestamp, gets a buffer. The other codes come without a length, so
        // their values are streamed.
        parameterSizes_[i - 1] = code == 0 ? SQLLEN(sizeof(SQL_TIMESTAMP_STRUCT)) : 0;
    }
}

void dbStatement_Data_t::DefineParamsByQuery() {
    // Without types from the program, the driver must be able to describe its parameters.
    if (!connection_->HasAbility(dbAbilityDescribeParam)) dbThrow(706);
    for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(parameterCount_); ++i) {
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        dbChecked(connection_, SQLDescribeParam(statement_, i, &type, &size, &digits, &nullable),
                  SQL_HANDLE_STMT, statement_);
        parameterTypes_[i - 1] = type;
        // Date types take the timestamp structure and long types are streamed. The rest get a
        // buffer of the described size plus one, so a size of 10 gives 11 bytes, or 50 when the
        // driver reports none.
        if (dbIsDateType(type))
            parameterSizes_[i - 1] = sizeof(SQL_TIMESTAMP_STRUCT);
        else if (dbIsLongType(type))
            parameterSizes_[i - 1] = 0;
        else
            parameterSizes_[i - 1] = size == 0 ? kBufferForUnknownSize : SQLLEN(size) + 1;
    }
}

void dbStatement_Data_t::Execute(const ZQ_StreamShelf_t* input, const char* nullText,
                                 const ZQ_ZqxShelf_t<dbField_t>* fields) {
    if (!open_) dbThrow(701);
    // Checked before anything runs, so a statement with results is not executed when there is
    // nowhere to put its fields.
    if (slotCount_ > 0 && fields == nullptr) dbThrow(704);
    bool dataAtExecution = false;
    if (parameterCount_ > 0) {
        if (input == nullptr) dbThrow(702);
        // Item i supplies parameter i; further items are ignored.
        if (input->NumberOf() < parameterCount_) dbThrow(703);
        for (int i = 1; i <= parameterCount_; ++i) {
            // A reference into the array whose addresses were bound: what is written here tells
            // the driver the length, a NULL or a streamed value.
            SQLLEN& indicator = parameterIndicators_[i - 1];
            SQLLEN size = parameterSizes_[i - 1];
            SQLSMALLINT type = parameterTypes_[i - 1];
            // NULL is tested before the type, so a null text need not have the form of a date or
            // fit the buffer.
            if (ItemIsNull(*input, i, nullText)) {
                indicator = SQL_NULL_DATA;
            } else if (size > 0 && type >= 91 && type <= 93) {
                ZQ_String_t text = input->Value(i);
                SetTimeFromStream(static_cast<SQL_TIMESTAMP_STRUCT*>(parameterBuffers_[i - 1]),
                                  &text);
                indicator = sizeof(SQL_TIMESTAMP_STRUCT);
            } else if (size > 0) {
                ZQ_String_t text = input->Value(i);
                if (!dbIsBinaryType(type)) dbCheckCharacterValue(text);
                // A text exactly as long as the buffer is accepted, since the indicator gives its
                // length and no NUL is needed.
                if (text.Length() > size) dbThrow(705);
                std::memcpy(parameterBuffers_[i - 1], text.Text(), size_t(text.Length()));
                indicator = text.Length();
            } else {
                if (!dbIsBinaryType(type)) dbCheckCharacterValue(input->Value(i));
                // The macro encodes the length as a negative number, 5 as -105, which tells the
                // driver that the value follows during execution.
                indicator = SQL_LEN_DATA_AT_EXEC(input->Length(i));
                dataAtExecution = true;
            }
        }
    }
    // A cursor left open by the previous execution would make the next one fail. SQL_CLOSE keeps
    // the prepared text and the bindings and does nothing when no cursor is open.
    dbChecked(connection_, SQLFreeStmt(statement_, SQL_CLOSE), SQL_HANDLE_STMT, statement_);
    SQLRETURN rc = connection_->Execute(nullptr, statement_);
    // When the driver asks for data, the statement has not run yet; it runs once the last value
    // has been streamed.
    if (dataAtExecution && rc == SQL_NEED_DATA) SendDataAtExecution(*input);
    if (slotCount_ > 0) AttachFields(*fields, columnNames_, columnTypes_);
}

// Safe to call twice: the first call ends with open_ false and the pointers null.
void dbStatement_Data_t::CloseStatement() {
    if (!open_) return;
    // Uses slotCount_, since the array does not carry its own length; it is null when there were
    // no result columns or opening failed earlier.
    if (columnNames_ != nullptr)
        for (int i = 0; i < slotCount_; ++i) delete[] columnNames_[i];
    if (parameterBuffers_ != nullptr)
        for (int i = 0; i < parameterCount_; ++i) std::free(parameterBuffers_[i]);
    delete[] columnNames_;
    delete[] columnTypes_;
    delete[] parameterTypes_;
    delete[] parameterSizes_;
    delete[] parameterIndicators_;
    delete[] parameterBuffers_;
    columnNames_ = nullptr;
    columnTypes_ = nullptr;
    parameterTypes_ = nullptr;
    parameterSizes_ = nullptr;
    parameterIndicators_ = nullptr;
    parameterBuffers_ = nullptr;
    positioned_ = false;
    // Comes last because it can throw; by then everything owned here is released.
    CloseStmt();
}
