/*
 * Runs SQL text on an ODBC statement and lets the program read result values as streams. Opening a
 * query prepares the text, binds the columns it can, executes, creates one field per column and
 * moves to the first record. A read then goes from a value source to its field, and from there to
 * the owning statement, which copies from a bound buffer or asks the driver for the next piece.
 * Each record move resets the state of piecewise reading, which the fields of a query share.
 * Counts tie the lifetimes together: a statement counts on its connection, a field on its
 * statement, a source on its field.
 */
#include "libraries/database/zqdb_query.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The size includes the terminating NUL, so at most 127 bytes of a name are kept.
constexpr int kColumnNameSize = 128;
// Bound character buffers hold a column's characters in UTF-8; a value
// longer than the buffer is read again piecewise, so the cap costs nothing
// but speed.
constexpr SQLLEN kBytesPerCharacter = 4;
constexpr SQLLEN kLargestBoundBuffer = 65536;
constexpr SQLLEN kBufferForUnknownSize = 50;
constexpr int kPieceSize = 1024;

// The zeroed array ends the copied digits with a NUL for atoi, so count may be at most 7; the
// callers here pass 2 or 4.
int SliceNumber(const char* text, int from, int count) {
    char digits[8] = {};
    std::memcpy(digits, text + from, size_t(count));
    return std::atoi(digits);
}

}  // namespace

// ODBC has two sets of date, time and timestamp codes: 9 to 11 are the older ones, 91 to 93 those
// of ODBC 3. Drivers may report either.
bool dbIsDateType(SQLSMALLINT type) {
    return (type >= 9 && type <= 11) || (type >= 91 && type <= 93);
}
bool dbIsLongType(SQLSMALLINT type) { return type == SQL_LONGVARCHAR || type == SQL_LONGVARBINARY; }
bool dbIsPiecewiseType(SQLSMALLINT type) {
    return dbIsLongType(type) || type == SQL_BINARY || type == SQL_VARBINARY;
}
bool dbIsBinaryType(SQLSMALLINT type) {
    return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}
void dbCheckCharacterValue(const ZQ_String_t& value) {
    if (std::memchr(value.Text(), '\0', size_t(value.Length())) != nullptr) dbThrow(610);
}

// dbSchema_t ----------------------------------------------------------------------

dbSchema_t::~dbSchema_t() {
    // CloseStmt can throw when the driver reports an error, and an exception leaving a destructor
    // would end the program.
    try {
        CloseStmt();
    } catch (...) {}
    // CloseStmt returns early on a statement that is not open, so text gathered without one is
    // freed here. After a real close the pointer is null and this does nothing.
    delete[] statementText_;
}

// Defaults for statements without records: moving or asking for a record fails, while a read
// reports the end of the value at once.
void dbSchema_t::RecordMove(int, int) { dbThrow(302); }
bool dbSchema_t::RecordExists() { dbThrow(302); }
void dbSchema_t::Connect(int, int) {}
int dbSchema_t::Read(char*, int, int*, const char*, int, int) { return 0; }

void dbSchema_t::OpenStmt(dbDatabase_Data_t* connection, int state, SQLHDBC handle) {
    connection_ = connection;
    connectionState_ = state;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, handle, &statement_);
    // There is no statement handle to ask after a failed allocation, so the diagnostics come from
    // the connection handle.
    if (rc == SQL_ERROR) connection->ErrorCheck(SQL_HANDLE_DBC, handle);
    // The count is taken only after the check, and open_ is set last. CloseStmt acts on open_, so
    // it gives back only a count that was really taken.
    connection->DepIncrement();
    open_ = true;
}

void dbSchema_t::CloseStmt() {
    if (!open_) return;
    // Cleared before anything can throw, so a second close, such as the one from the destructor,
    // does nothing.
    open_ = false;
    SQLHSTMT statement = statement_;
    statement_ = SQL_NULL_HSTMT;
    // The handle goes before the buffers, because the driver holds the addresses of the bound
    // value buffers and indicators until then.
    SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_STMT, statement);
    if (valueBuffers_ != nullptr)
        for (int i = 0; i < slotCount_; ++i) std::free(valueBuffers_[i]);
    delete[] valueBuffers_;
    delete[] bufferSizes_;
    delete[] indicators_;
    valueBuffers_ = nullptr;
    bufferSizes_ = nullptr;
    indicators_ = nullptr;
    delete[] statementText_;
    statementText_ = nullptr;
    statementLength_ = statementCapacity_ = 0;
    dbDatabase_Data_t* connection = connection_;
    connection_ = nullptr;
    // A handle that could not be freed stays valid in ODBC, so its diagnostics can still be read.
    // The check waits until the memory is released, and the connection's count is given back
    // whether or not it throws.
    if (rc == SQL_ERROR) {
        try {
            connection->ErrorCheck(SQL_HANDLE_STMT, statement);
        } catch (...) {
            connection->DepDecrement();
            throw;
        }
    }
    connection->DepDecrement();
}

// Must be called before the text is prepared: ODBC refuses to change the cursor type of a prepared
// statement.
void dbSchema_t::SetScrollable() {
    dbChecked(connection_,
              SQLSetStmtAttr(statement_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC,
                             SQL_IS_UINTEGER),
              SQL_HANDLE_STMT, statement_);
}

void dbSchema_t::AllocateSlots(int count) {
    // The arrays start zeroed. CloseStmt frees every slot, so a slot that was never bound, or not
    // reached because binding failed, must hold a null pointer.
    valueBuffers_ = CheckMemoryAllocation(new (std::nothrow) void*[size_t(count) + 1]());
    bufferSizes_ = CheckMemoryAllocation(new (std::nothrow) SQLLEN[size_t(count) + 1]());
    indicators_ = CheckMemoryAllocation(new (std::nothrow) SQLLEN[size_t(count) + 1]());
}

void dbSchema_t::ModifyStatement(dbStmtOps operation, const char* text) {
    int32_t n = int32_t(std::strlen(text));
    // Capacity grows to the next multiple of 256 above the needed length, which leaves room for
    // the NUL: 255 gives 256, 256 gives 512. A failed allocation throws before the capacity or the
    // old text is touched.
    auto grow = [&](int32_t needed) {
        char* bigger = new (std::nothrow) char[size_t((needed / 256 + 1) * 256)];
        if (bigger == nullptr) dbThrow(1);
        statementCapacity_ = (needed / 256 + 1) * 256;
        return bigger;
    };
    switch (operation) {
    case dbStmtReplace:
        // A length equal to the capacity is already too long, since the NUL takes one more byte.
        if (n >= statementCapacity_) {
            char* bigger = grow(n);
            delete[] statementText_;
            statementText_ = bigger;
        }
        std::memcpy(statementText_, text, size_t(n) + 1);
        statementLength_ = n;
        break;
    case dbStmtAppend: {
        int32_t total = statementLength_ + n;
        // When the buffer grows, the old text is copied without its NUL; the appended text brings
        // its own.
        if (total >= statementCapacity_) {
            char* bigger = grow(total);
            if (statementText_ != nullptr)
                std::memcpy(bigger, statementText_, size_t(statementLength_));
            delete[] statementText_;
            statementText_ = bigger;
        }
        std::memcpy(statementText_ + statementLength_, text, size_t(n) + 1);
        statementLength_ = total;
        break;
    }
    case dbStmtPrepend: {
        int32_t total = statementLength_ + n;
        // A capacity of 0 never passes this test, so there is a text to shift. The ranges may
        // overlap, hence memmove, and the extra byte moves the NUL along.
        if (total < statementCapacity_) {
            std::memmove(statementText_ + n, statementText_, size_t(statementLength_) + 1);
        } else {
            char* bigger = grow(total);
            if (statementText_ != nullptr)
                std::memcpy(bigger + n, statementText_, size_t(statementLength_) + 1);
            else
                bigger[n] = '\0';
            delete[] statementText_;
            statementText_ = bigger;
        }
        // Copied without its NUL, which would overwrite the first character of the old text now
        // standing at n.
        std::memcpy(statementText_, text, size_t(n));
        statementLength_ = total;
        break;
    }
    }
}

void dbSchema_t::SetTimeFromStream(SQL_TIMESTAMP_STRUCT* buffer, const ZQ_String_t* text) {
    // The text must be exactly 19 characters, but only the 14 digits are used:
    // "20240305143000+0100" gives 2024-03-05 14:30:00. The zone is not applied to the time.
    if (text->Length() != dbDateTextLength) dbThrow(604);
    const char* t = text->Text();
    buffer->fraction = 0;
    buffer->second = SQLUSMALLINT(SliceNumber(t, 12, 2));
    buffer->minute = SQLUSMALLINT(SliceNumber(t, 10, 2));
    buffer->hour = SQLUSMALLINT(SliceNumber(t, 8, 2));
    buffer->day = SQLUSMALLINT(SliceNumber(t, 6, 2));
    buffer->month = SQLUSMALLINT(SliceNumber(t, 4, 2));
    buffer->year = SQLSMALLINT(SliceNumber(t, 0, 4));
}

namespace {

// The zone is the process's local standard time, read once: "+HHMM".
const std::string& ZoneText() {
    static const std::string zone = [] {
        tzset();
        // The C library's timezone counts seconds west of UTC, so the sign is turned to make east
        // positive.
        const long east = -timezone;
        // Minutes are taken from the absolute value, since the sign is printed with the hours:
        // 19800 seconds east gives 30 and the text "+0530".
        const long minutes = (east < 0 ? -east : east) % 3600 / 60;
        char text[48];
        std::snprintf(text, sizeof text, "%+03ld%02ld", east / 3600, minutes);
        // Division drops the sign of a zone less than an hour west: -1800 / 3600 is 0 and prints
        // as "+00". The sign is put back here, giving "-0030".
        if (east < 0 && east / 3600 == 0) text[0] = '-';
        return std::string(text);
    }();
    return zone;
}

// Two decimal digits of a value below 100, from a table of all hundred.
void PutTwoDigits(char* to, unsigned value) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // Each value owns two characters of the table: 7 copies those at 14 and 15, "07". A value of
    // 100 or more would read past the pairs, so callers check the range first.
    std::memcpy(to, kPairs + 2 * value, 2);
}

}  // namespace

void dbSchema_t::DateText(const SQL_TIMESTAMP_STRUCT& time, char text[dbDateTextLength + 1]) {
    const std::string& zone = ZoneText();
    constexpr size_t kDigits = 14;
    // Every row of a date column comes through here: the usual field ranges
    // are written digit by digit, anything else goes through the formatter.
    if (time.year >= 0 && time.year <= 9999 && time.month <= 99 && time.day <= 99 &&
        time.hour <= 99 && time.minute <= 99 && time.second <= 99 &&
        zone.size() == dbDateTextLength - kDigits) {
        // The year is written as two pairs: 2024 becomes 20 and 24.
        PutTwoDigits(text, unsigned(time.year) / 100);
        PutTwoDigits(text + 2, unsigned(time.year) % 100);
        PutTwoDigits(text + 4, time.month);
        PutTwoDigits(text + 6, time.day);
        PutTwoDigits(text + 8, time.hour);
        PutTwoDigits(text + 10, time.minute);
        PutTwoDigits(text + 12, time.second);
        std::memcpy(text + kDigits, zone.data(), zone.size());
        text[dbDateTextLength] = '\0';
        return;
    }
    char whole[96];
    std::snprintf(whole, sizeof whole, "%04d%02d%02d%02d%02d%02d%.40s", int(time.year),
                  int(time.month), int(time.day), int(time.hour), int(time.minute),
                  int(time.second), zone.c_str());
    // The formatted text has at least 19 characters, because each number is padded to its width
    // and the zone has at least five. Exactly 19 are kept, so wider numbers push the end of the
    // zone out.
    std::memcpy(text, whole, dbDateTextLength);
    text[dbDateTextLength] = '\0';
}

// The caller keeps the offset between calls. A value of 19 bytes read with a size of 8 comes as 8,
// 8 and 3 bytes; the fourth call returns 0 and sets the offset back to 0, ready for another read
// from the start.
int dbSchema_t::Deliver(const char* value, int length, char* buffer, int size, int* offset) {
    int remaining = length - *offset;
    if (remaining <= 0) {
        *offset = 0;
        return 0;
    }
    int n = remaining < size ? remaining : size;
    std::memcpy(buffer, value + *offset, size_t(n));
    *offset += n;
    return n;
}

bool dbSchema_t::ItemIsNull(const ZQ_StreamShelf_t& record, int item, const char* nullText) {
    if (record.State(item) == ZQ_ss_Unattached) return true;
    // Without a null text only an unattached item is NULL; an attached empty item is then an
    // ordinary value.
    if (nullText == nullptr) return false;
    // Lengths are compared first, so the value is fetched only when it can match.
    int n = int(std::strlen(nullText));
    if (record.Length(item) != n) return false;
    ZQ_String_t value = record.Value(item);
    return value == ZQ_String_t(n, nullText);
}

// Follows the ODBC exchange for values sent during execution. Each SQLParamData names the next
// parameter through the token given when it was bound, here its number, which is also its item in
// the record. Asking again ends that value, and once no parameter is left the driver runs the
// statement.
void dbSchema_t::SendDataAtExecution(const ZQ_StreamShelf_t& record) {
    for (;;) {
        SQLPOINTER token = nullptr;
        SQLRETURN rc =
            dbChecked(connection_, SQLParamData(statement_, &token), SQL_HANDLE_STMT, statement_);
        if (rc != SQL_NEED_DATA) return;
        ZQ_Source_t source(record, int(reinterpret_cast<intptr_t>(token)));
        bool sent = false;
        while (!source.AtEnd()) {
            ZQ_String_t piece;
            source.Fread(piece, kPieceSize);
            if (piece.Length() == 0) break;
            dbChecked(connection_, SQLPutData(statement_, (SQLPOINTER)piece.Text(), piece.Length()),
                      SQL_HANDLE_STMT, statement_);
            sent = true;
        }
        // ODBC expects at least one SQLPutData for a requested parameter, so an empty value is
        // sent as a piece of length zero.
        if (!sent)
            dbChecked(connection_, SQLPutData(statement_, (SQLPOINTER) "", SQL_NTS),
                      SQL_HANDLE_STMT, statement_);
    }
}

// dbQuery_Data_t ----------------------------------------------------------------------

void dbQuery_Data_t::Open(dbDatabase_Data_t* connection, int state, SQLHDBC handle,
                          const char* text, const ZQ_ZqxShelf_t<dbField_t>* fields) {
    OpenStmt(connection, state, handle);
    // The cursor type has to be chosen before the text is prepared. Without this ability the query
    // can only move forward.
    if (connection->HasFetchAbility(SQL_FD_FETCH_FIRST)) SetScrollable();
    connection->Prepare(text, statement_);
    dbChecked(connection_, SQLNumResultCols(statement_, &slotCount_), SQL_HANDLE_STMT, statement_);
    // The column count is known once the text is prepared, so a text that returns no columns is
    // refused before it is executed.
    if (slotCount_ < 1) dbThrow(202);
    char** names = CheckMemoryAllocation(new (std::nothrow) char*[size_t(slotCount_)]());
    SQLSMALLINT* types = new (std::nothrow) SQLSMALLINT[size_t(slotCount_)]();
    // The name array starts zeroed, so names not yet filled in can be deleted too. The types are
    // checked inside the try block so that a failure there still releases the names.
    auto release = [&] {
        for (int i = 0; i < slotCount_; ++i) delete[] names[i];
        delete[] names;
        delete[] types;
    };
    try {
        CheckMemoryAllocation(types);
        BindColumns(names, types);
        connection->Execute(nullptr, statement_);
        AttachFields(*fields, names, types);
    } catch (...) {
        release();
        throw;
    }
    release();
}

// Gives every column a key and a type and binds those that fit a buffer. ODBC numbers columns from
// 1, the arrays from 0, hence c - 1 throughout. The caller owns the two arrays and frees the keys,
// also when this throws.
void dbQuery_Data_t::BindColumns(char** names, SQLSMALLINT* types) {
    AllocateSlots(slotCount_);
    bool longSeen = false;
    std::vector<std::string> reported;
    std::set<std::string> keys;
    for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(slotCount_); ++c) {
        SQLCHAR name[kColumnNameSize];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        dbChecked(connection_,
                  SQLDescribeCol(statement_, c, name, kColumnNameSize, &nameLength, &type, &size,
                                 &digits, &nullable),
                  SQL_HANDLE_STMT, statement_);
        // The driver reports the name's whole length; only what the buffer
        // holds was copied.
        if (nameLength < 0) nameLength = 0;
        if (nameLength > kColumnNameSize - 1) nameLength = kColumnNameSize - 1;
        name[nameLength] = '\0';
        reported.emplace_back(reinterpret_cast<char*>(name), size_t(nameLength));
        int k = 0;
        // The list already holds the current name, so the first column of a name gets k = 1 and
        // keeps the plain name.
        for (const std::string& earlier : reported) k += earlier == reported.back() ? 1 : 0;
        // The n-th column of a name gets the key name*n; a key that an
        // earlier column already has (a column named a*2 beside two named
        // a) takes the next number, so that every field has a key of its own.
        char* key = CheckMemoryAllocation(new (std::nothrow) char[size_t(nameLength) + 16]);
        // Columns a, a and a*2 get the keys "a", "a*2" and "a*2*2": the third finds its plain name
        // taken and goes on to k = 2. The 16 spare bytes hold the star, the digits and the NUL.
        for (;; ++k) {
            if (k == 1)
                std::memcpy(key, name, size_t(nameLength) + 1);
            else
                std::snprintf(key, size_t(nameLength) + 16, "%s*%d", reinterpret_cast<char*>(name),
                              k);
            if (keys.insert(key).second) break;
        }
        names[c - 1] = key;
        types[c - 1] = type;
        // Piecewise columns stay unbound, with a null value buffer; ReadBlob fetches them on
        // demand.
        if (dbIsPiecewiseType(type)) {
            longSeen = true;
            continue;
        }
        // Without this ability SQLGetData works only for columns after the last bound one, so a
        // bound column may not follow a piecewise one.
        if (longSeen && !connection_->HasGetAbility(SQL_GD_ANY_COLUMN)) dbThrow(204);
        SQLSMALLINT cType = SQL_C_CHAR;
        SQLLEN bytes;
        if (dbIsDateType(type)) {
            // The driver converts every date type to the same structure, so DateText handles them
            // all.
            cType = SQL_C_TYPE_TIMESTAMP;
            bytes = sizeof(SQL_TIMESTAMP_STRUCT);
        } else if (size == 0 || SQLLEN(size) > kLargestBoundBuffer) {
            bytes = size == 0 ? kBufferForUnknownSize : kLargestBoundBuffer;
        } else {
            // The extra byte is for the NUL the driver adds. A size of 10 gives 41 bytes; 20000
            // would give 80001 and is cut to 65536.
            bytes = SQLLEN(size) * kBytesPerCharacter + 1;
            if (bytes > kLargestBoundBuffer) bytes = kLargestBoundBuffer;
        }
        valueBuffers_[c - 1] = CheckMemoryAllocation(std::calloc(size_t(bytes), 1));
        bufferSizes_[c - 1] = bytes;
        // The driver writes to these addresses on every fetch, so the buffer and the indicator
        // array must stay in place while the statement lives.
        dbChecked(
            connection_,
            SQLBindCol(statement_, c, cType, valueBuffers_[c - 1], bytes, &indicators_[c - 1]),
            SQL_HANDLE_STMT, statement_);
    }
}

void dbQuery_Data_t::AttachFields(const ZQ_ZqxShelf_t<dbField_t>& fields, char** names,
                                  SQLSMALLINT* types) {
    // Fields of an earlier execution leave the shelf first. The new ones are added in column
    // order, each counting on this statement through SetState.
    fields.Clear();
    for (int c = 1; c <= slotCount_; ++c) {
        int item = fields.New();
        dbField_t field;
        field->SetState(c, types[c - 1], this);
        fields.BaseSet(field, item);
        fields.SetKey(item, names[c - 1]);
    }
    // Moves to the first record, so the program can read at once. A result without rows still has
    // its fields, but positioned_ is false.
    RecordMove(SQL_FETCH_NEXT, 1);
}

// Moves the cursor for all fields of the statement. The checks come before any state changes, so a
// refused move leaves the current record readable.
void dbQuery_Data_t::RecordMove(int orientation, int offset) {
    if (!open_) dbThrow(ClosedFailure());
    connection_->CheckForValidState(connectionState_);
    // An absolute offset below -10000 carries an orientation instead of a row: -10003 becomes 3,
    // SQL_FETCH_LAST. Offsets down to -10000 remain row numbers counted from the end.
    if (orientation == SQL_FETCH_ABSOLUTE && offset < -10000) {
        orientation = -offset - 10000;
        offset = 0;
    }
    // One record forward is a plain next, which also works on a cursor that cannot scroll.
    if (orientation == SQL_FETCH_RELATIVE && offset == 1) orientation = SQL_FETCH_NEXT;
    uint32_t needed = 0;
    switch (orientation) {
    case SQL_FETCH_NEXT: break;
    case SQL_FETCH_FIRST: needed = SQL_FD_FETCH_FIRST; break;
    case SQL_FETCH_LAST: needed = SQL_FD_FETCH_LAST; break;
    case SQL_FETCH_PRIOR: needed = SQL_FD_FETCH_PRIOR; break;
    case SQL_FETCH_ABSOLUTE: needed = SQL_FD_FETCH_ABSOLUTE; break;
    case SQL_FETCH_RELATIVE: needed = SQL_FD_FETCH_RELATIVE; break;
    default: dbThrow(206);
    }
    if (needed != 0 && !connection_->HasFetchAbility(needed)) dbThrow(206);
    // What SQLGetData has delivered belongs to the old record, so this state is cleared before the
    // fetch.
    lastPiecewiseColumn_ = 0;
    piecesEnded_ = false;
    SQLRETURN rc = orientation == SQL_FETCH_NEXT
                       ? SQLFetch(statement_)
                       : SQLFetchScroll(statement_, SQLSMALLINT(orientation), offset);
    dbChecked(connection_, rc, SQL_HANDLE_STMT, statement_);
    // A row that comes with a warning (a value cut to its buffer, say) is
    // still a row.
    positioned_ = SQL_SUCCEEDED(rc);
}

bool dbQuery_Data_t::IsPiecewise(int column, int type) const {
    if (dbIsPiecewiseType(SQLSMALLINT(type))) return true;
    if (dbIsDateType(SQLSMALLINT(type))) return false;
    // A bound value needs one byte of its buffer for the NUL. With 41 bytes, an indicator of 40
    // fits and 41 means the value was cut, so it is read again in pieces. A NULL has a negative
    // indicator and stays with the bound path.
    SQLLEN indicator = indicators_[column - 1];
    return indicator == SQL_NO_TOTAL || indicator > bufferSizes_[column - 1] - 1;
}

// SQLGetData goes on where it stopped, so a new read of the column last read in pieces needs the
// record fetched again. Bound values can be copied again from their buffer.
void dbQuery_Data_t::Connect(int column, int type) {
    if (positioned_ && IsPiecewise(column, type) && column == lastPiecewiseColumn_) Refresh();
}

int dbQuery_Data_t::Read(char* buffer, int size, int* offset, const char* nullText, int column,
                         int type) {
    if (!open_) dbThrow(ClosedFailure());
    if (!positioned_) dbThrow(205);
    if (!connection_->IsOpen()) dbThrow(209);
    connection_->CheckForValidState(connectionState_);
    if (IsPiecewise(column, type)) return ReadBlob(buffer, size, offset, nullText, column);
    SQLLEN indicator = indicators_[column - 1];
    // The null text is measured with strlen, so it must not be a null pointer; a value source
    // passes at least its own short buffer.
    if (indicator == SQL_NULL_DATA)
        return Deliver(nullText, int(std::strlen(nullText)), buffer, size, offset);
    if (dbIsDateType(SQLSMALLINT(type))) {
        // The read that finds the text delivered ends it without building
        // it again.
        if (*offset >= dbDateTextLength) return Deliver(nullptr, 0, buffer, size, offset);
        char text[dbDateTextLength + 1];
        DateText(*static_cast<SQL_TIMESTAMP_STRUCT*>(valueBuffers_[column - 1]), text);
        return Deliver(text, dbDateTextLength, buffer, size, offset);
    }
    return Deliver(static_cast<const char*>(valueBuffers_[column - 1]), int(indicator), buffer,
                   size, offset);
}

int dbQuery_Data_t::ReadBlob(char* buffer, int size, int* offset, const char* nullText,
                             int column) {
    // Drivers without this ability give columns only in ascending order. Fetching the record again
    // lets an earlier column be read.
    if (column < lastPiecewiseColumn_ && !connection_->HasGetAbility(SQL_GD_ANY_ORDER)) Refresh();
    if (column == lastPiecewiseColumn_ && piecesEnded_) return 0;
    lastPiecewiseColumn_ = column;
    piecesEnded_ = false;
    SQLLEN indicator = 0;
    // Asked for as binary, the pieces carry no NUL, so the whole buffer holds data. Each call
    // continues after the previous piece.
    SQLRETURN rc = dbChecked(
        connection_,
        SQLGetData(statement_, SQLUSMALLINT(column), SQL_C_BINARY, buffer, size, &indicator),
        SQL_HANDLE_STMT, statement_);
    if (rc == SQL_NO_DATA) return 0;
    if (indicator == SQL_NULL_DATA)
        return Deliver(nullText, int(std::strlen(nullText)), buffer, size, offset);
    // Success with info is taken as a cut value: the buffer is full and more follows.
    if (rc == SQL_SUCCESS_WITH_INFO) return size;
    // Plain success marks the last piece, and the indicator is then its length. A value of 2500
    // bytes read with a size of 1024 comes as 1024, 1024 and 452; the next read returns 0 without
    // asking the driver.
    piecesEnded_ = true;
    return int(indicator);
}

// A relative move by 0 fetches the current record again, after which SQLGetData starts from the
// beginning of each column.
void dbQuery_Data_t::Refresh() {
    if (!connection_->HasFetchAbility(SQL_FD_FETCH_RELATIVE)) dbThrow(207);
    RecordMove(SQL_FETCH_RELATIVE, 0);
}

// Fields -------------------------------------------------------------------------------

dbField_Data_t::~dbField_Data_t() {
    if (owner_ != nullptr) owner_->DepDecrement();
}

// To be called once per field: it takes one count on the owner, and the destructor gives back one.
void dbField_Data_t::SetState(int column, int type, dbSchema_t* owner) {
    column_ = column;
    type_ = type;
    owner_ = owner;
    open_ = true;
    owner->DepIncrement();
}

// The record belongs to the owner, so a move through one field moves its sibling fields as well.
void dbField_Data_t::RecordMove(int orientation, int offset) {
    if (owner_ == nullptr) dbThrow(302);
    owner_->RecordMove(orientation, offset);
}

bool dbField_Data_t::RecordExists() {
    if (owner_ == nullptr) dbThrow(302);
    return owner_->RecordExists();
}

void dbField_Data_t::Connect() {
    if (owner_ == nullptr) dbThrow(302);
    owner_->Connect(column_, type_);
}

int dbField_Data_t::Read(char* buffer, int size, int* offset, const char* nullText) {
    if (owner_ == nullptr) dbThrow(302);
    return owner_->Read(buffer, size, offset, nullText, column_, type_);
}

ZQ_ExternalSource_t* dbField_t::FieldValue(dbField_Data_t* field,
                                           const ZQ_StreamShelf_t* nullText) {
    // Until release, a throw destroys the source, whose destructor drops a reference on the field.
    // That is why the reference is taken before any later step that can fail.
    std::unique_ptr<dbFieldValue_t> source(new (std::nothrow) dbFieldValue_t(field));
    if (source == nullptr) dbThrow(301);
    // The source keeps the field alive while the program reads it.
    field->RefIncrement();
    if (nullText != nullptr) {
        int item = nullText->DefaultItem();
        if (nullText->Length(item) > 0 && !source->TakeNullText(ZQ_Source_t(*nullText, item)))
            dbThrow(301);
    }
    if (field->owner_ == nullptr) dbThrow(302);
    return source.release();
}

namespace {

// A small stack of freed source memory. Nothing synchronizes it, so sources are to be created and
// destroyed by one thread at a time.
constexpr int kKeptSources = 8;
void* keptSources[kKeptSources];
int keptSourceCount = 0;

}  // namespace

void* dbFieldValue_t::operator new(size_t size, const std::nothrow_t&) noexcept {
    // The size check keeps a larger derived class from getting a block that is too small.
    if (keptSourceCount > 0 && size == sizeof(dbFieldValue_t))
        return keptSources[--keptSourceCount];
    return ::operator new(size, std::nothrow);
}

void dbFieldValue_t::operator delete(void* memory) noexcept {
    if (memory == nullptr) return;
    if (keptSourceCount < kKeptSources) {
        keptSources[keptSourceCount++] = memory;
        return;
    }
    ::operator delete(memory);
}

// The counterpart of the nothrow new, which C++ calls when the constructor throws.
void dbFieldValue_t::operator delete(void* memory, const std::nothrow_t&) noexcept {
    operator delete(memory);
}

dbFieldValue_t::~dbFieldValue_t() {
    // The pointer refers to the member array unless the text was too long for it; only the
    // allocated one may be deleted.
    if (nullText_ != shortText_) delete[] nullText_;
    field_->RefDecrement();
}

bool dbFieldValue_t::TakeNullText(const ZQ_Source_t& text) {
    int n = text.InitialLength();
    if (n < 0) n = 0;
    // The 32 bytes hold up to 31 characters and the NUL; from 32 characters on the text gets its
    // own memory.
    if (size_t(n) >= sizeof shortText_) {
        nullText_ = new (std::nothrow) char[size_t(n) + 1];
        if (nullText_ == nullptr) {
            // Points back to the member array, so that nullText_ is never null.
            nullText_ = shortText_;
            return false;
        }
    }
    nullText_[text.ReadInto(nullText_, n)] = '\0';
    return true;
}

void dbFieldValue_t::Connect(ZQ_SubFuncAPI_t&) {
    // A source may be read more than once; each read starts again at the first byte.
    offset_ = 0;
    field_->Connect();
}

int dbFieldValue_t::Read(ZQ_SubFuncAPI_t&, char* buffer, int size) {
    return field_->Read(buffer, size, &offset_, nullText_);
}
