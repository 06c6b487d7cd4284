/*
 * Calls stored procedures and functions through ODBC. Open looks the routine up in the catalog,
 * gives its parameters and return value slots with bound buffers, and prepares a {call ...} text.
 * Execute copies the input texts into those buffers, makes the fields for the outputs and runs the
 * statement; Read later delivers a slot's buffer as text. The slot arrays run in parallel, and
 * slot s is ODBC parameter s + 1 and field column s + 1. The driver keeps the buffers' addresses
 * from Open on, so a buffer must not move without being bound again.
 */
#include "libraries/database/zqdb_procedure.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Room for a name of 127 bytes and its terminator.
constexpr int kCatalogNameSize = 128;
// The key under which a program finds a return value that the catalog did not list.
constexpr const char* kReturnValueName = "RETURN_VALUE";

// The copy is made with new[] and belongs to the slot that stores it, which must release it with
// delete[]. The name must not be null.
char* CopyName(const char* name) {
    size_t n = std::strlen(name);
    char* copy = new (std::nothrow) char[n + 1];
    if (copy == nullptr) dbThrow(401);
    std::memcpy(copy, name, n + 1);
    return copy;
}

// The name the catalog knows: a name quoted as one identifier without its
// quotes (a doubled quote inside as one); any other as it stands.
std::string CatalogName(const char* name, char quote) {
    const size_t n = std::strlen(name);
    // A quote of zero means there is no quoting, and a name shorter than 3 characters cannot hold
    // anything between two quotes.
    if (quote == '\0' || n < 3 || name[0] != quote || name[n - 1] != quote) return name;
    std::string bare;
    for (size_t i = 1; i + 1 < n; ++i) {
        if (name[i] == quote) {
            // With " as the quote, "a""b" becomes a"b. A single quote inside, as in "a"b", or a
            // pair that would use up the closing quote, as in "a"", means the name is not one
            // quoted identifier, and it is returned unchanged.
            if (name[i + 1] != quote || i + 2 >= n) return name;
            ++i;
        }
        bare += name[i];
    }
    return bare;
}

}  // namespace

dbProcedure_Data_t::~dbProcedure_Data_t() {
    // An exception must not leave a destructor, so a failure while closing is dropped here.
    try {
        CloseProc();
    } catch (...) {}
}

void dbProcedure_Data_t::Open(dbDatabase_Data_t* connection, int state, SQLHDBC handle,
                              const char* given) {
    // Two forms of the name are kept: this one goes into the call text, and the bare catalog name
    // below goes to the catalog functions.
    ZQ_String_t identifier = connection->SqlIdentifier(given);
    const std::string catalogName = CatalogName(given, connection->IdentifierQuote());
    const char* name = catalogName.c_str();
    OpenStmt(connection, state, handle);
    SQLHSTMT catalog = SQL_NULL_HSTMT;
    dbChecked(connection_, SQLAllocHandle(SQL_HANDLE_STMT, handle, &catalog), SQL_HANDLE_DBC,
              handle);
    // Frees the catalog handle when a step below throws. It watches the variable and not a copy of
    // the handle, so setting catalog to SQL_NULL_HSTMT turns it off.
    struct CatalogGuard {
        SQLHSTMT* h;
        ~CatalogGuard() {
            if (*h != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, *h);
        }
    } guard{&catalog};
    auto fail401 = [](auto* p) {
        if (p == nullptr) dbThrow(401);
        return p;
    };
    size_t n = dbProcedureSlots;
    // The arrays start zeroed. Null pointers in unused slots let the later free and delete[] calls
    // run over slots that were not filled.
    valueBuffers_ = fail401(new (std::nothrow) void*[n]());
    bufferSizes_ = fail401(new (std::nothrow) SQLLEN[n]());
    indicators_ = fail401(new (std::nothrow) SQLLEN[n]());
    slotNames_ = fail401(new (std::nothrow) char*[n]());
    slotTypes_ = fail401(new (std::nothrow) SQLSMALLINT[n]());
    slotSizes_ = fail401(new (std::nothrow) SQLULEN[n]());
    slotKinds_ = fail401(new (std::nothrow) SQLSMALLINT[n]());
    // Uses the same catalog handle and gives it back unbound and with its cursor closed, ready for
    // the column query below.
    SQLSMALLINT type = GetProcType(&catalog, name);
    bool returnPending = false;
    if (type == SQL_PT_FUNCTION) {
        // Slot 0 is reserved for the return value, so the first argument of a function lands in
        // slot 1, which is parameter 2.
        slotCount_ = 1;
        returnPending = true;
    }
    // The markers of the call text, written when the catalog has been read.
    std::string markers;
    SQLCHAR columnName[kCatalogNameSize] = "";
    SQLSMALLINT dataType = 0, columnType = 0;
    SQLINTEGER columnSize = 0;
    SQLLEN nameInd = 0, typeInd = 0, kindInd = 0, sizeInd = 0;
    auto check = [&](SQLRETURN rc) { return dbChecked(connection_, rc, SQL_HANDLE_STMT, catalog); };
    // In the result of SQLProcedureColumns, column 4 is the name, 5 the kind of the column, 6 its
    // SQL type and 8 its size. A fetch overwrites these variables, which is why the rows are
    // copied out.
    check(SQLBindCol(catalog, 4, SQL_C_CHAR, columnName, sizeof columnName, &nameInd));
    check(SQLBindCol(catalog, 6, SQL_C_SSHORT, &dataType, 0, &typeInd));
    check(SQLBindCol(catalog, 5, SQL_C_SSHORT, &columnType, 0, &kindInd));
    check(SQLBindCol(catalog, 8, SQL_C_SLONG, &columnSize, 0, &sizeInd));
    // The catalog's rows are read first: a function whose results are its
    // output parameters has no return value of its own to reserve slot 0 for.
    struct Row {
        std::string name;
        SQLSMALLINT kind, type;
        SQLULEN size;
    };
    std::vector<Row> rows;
    // The columns of every name, asked for with the pattern "%"; a driver
    // that answers no rows to the pattern (psqlODBC) is asked again without
    // one.
    const SQLSMALLINT nameLength = SQLSMALLINT(std::strlen(name) + 1);
    // The second round runs only if the first found no rows. A routine without parameters finds
    // none in either round and is then called without parentheses.
    for (int asked = 0; asked < 2 && rows.empty(); ++asked) {
        SQLCHAR* pattern = asked == 0 ? (SQLCHAR*)"%" : nullptr;
        check(SQLProcedureColumns(catalog, nullptr, SQL_NTS, nullptr, SQL_NTS, (SQLCHAR*)name,
                                  nameLength, pattern, pattern != nullptr ? SQL_NTS : 0));
        for (;;) {
            // Reset before the fetch, since a null column would otherwise leave the value of the
            // row before.
            columnName[0] = '\0';
            columnSize = 0;
            SQLRETURN rc = check(SQLFetch(catalog));
            if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc)) break;
            if (nameInd == SQL_NULL_DATA) columnName[0] = '\0';
            rows.push_back({reinterpret_cast<char*>(columnName), columnType, dataType,
                            sizeInd == SQL_NULL_DATA || columnSize < 0 ? 0 : SQLULEN(columnSize)});
        }
        // Closes the cursor so that the next query can run on this handle; the column bindings
        // stay in force.
        check(SQLFreeStmt(catalog, SQL_CLOSE));
    }
    bool listsReturn = false, hasOutputs = false;
    for (const Row& r : rows) {
        listsReturn |= r.kind == SQL_RETURN_VALUE;
        hasOutputs |= r.kind == SQL_PARAM_INPUT_OUTPUT || r.kind == SQL_PARAM_OUTPUT;
    }
    // A function whose return value the catalog does not list is called as
    // {?=call ...} with the return value the driver describes. A driver that
    // cannot describe parameters (psqlODBC) could not prepare that call; a
    // function of such a driver with output parameters (whose values are
    // its result) is called as a procedure, its outputs the fields.
    if (returnPending && !listsReturn && hasOutputs &&
        !connection->HasAbility(dbAbilityDescribeParam)) {
        // Gives the reserved slot back, so the first row takes slot 0 and parameter 1, and changes
        // the type so that the text below gets no return marker.
        returnPending = false;
        slotCount_ = 0;
        type = SQL_PT_PROCEDURE;
    }
    bool marker = false;
    for (const Row& r : rows) {
        int s = slotCount_;
        // A listed return value takes the reserved slot 0, or slot 0 of a routine with no slots
        // yet. Clearing returnPending keeps DefineProcReturn from describing it again.
        if (r.kind == SQL_RETURN_VALUE && (returnPending || slotCount_ == 0)) {
            s = 0;
            returnPending = false;
        }
        if (s == dbProcedureSlots) dbThrow(404);
        slotSizes_[s] = r.size;
        slotTypes_[s] = r.type;
        slotKinds_[s] = r.kind;
        delete[] slotNames_[s];
        slotNames_[s] = CopyName(r.name.c_str());
        SQLSMALLINT direction;
        switch (r.kind) {
        case SQL_PARAM_INPUT:
        case SQL_PARAM_INPUT_OUTPUT:
        case SQL_PARAM_OUTPUT:
            // Three parameters give "(?,?,?)"; the closing parenthesis follows after the loop.
            markers += marker ? ",?" : "(?";
            marker = true;
            direction = r.kind;
            break;
        case SQL_RESULT_COL:
        // No marker is added here: a return value's marker is the ? in front of the equals sign.
        case SQL_RETURN_VALUE: direction = SQL_PARAM_OUTPUT; break;
        default: dbThrow(403);
        }
        BindSlot(s, direction);
        // Filling the reserved slot 0 leaves the count at 1, while a procedure's first row raises
        // it from 0 to 1.
        if (!(s == 0 && slotCount_ > 0)) slotCount_ = SQLSMALLINT(s + 1);
    }
    if (marker) markers += ")";
    // A return value is parameter 1 and needs its marker, also when the
    // catalog lists one for a routine it does not call a function.
    bool returns = type == SQL_PT_FUNCTION || (slotCount_ > 0 && slotKinds_[0] == SQL_RETURN_VALUE);
    // A function f with two inputs becomes {?=call f(?,?)}.
    ModifyStatement(dbStmtReplace, returns ? "{?=call " : "{call ");
    ModifyStatement(dbStmtAppend, identifier.Text());
    ModifyStatement(dbStmtAppend, markers.c_str());
    ModifyStatement(dbStmtAppend, "}");
    // The variable is cleared before the handle is freed, so if the check throws, the guard does
    // not free the handle a second time.
    SQLHSTMT done = catalog;
    catalog = SQL_NULL_HSTMT;
    dbChecked(connection_, SQLFreeHandle(SQL_HANDLE_STMT, done), SQL_HANDLE_STMT, done);
    connection->Prepare(statementText_, statement_);
    // Has to follow Prepare, because SQLDescribeParam works on a prepared statement.
    if (returnPending) DefineProcReturn();
}

// Returns the procedure type from column 8 of SQLProcedures, taken from the first matching row
// only. No match is error 402; a null type leaves 0, which ODBC calls unknown.
SQLSMALLINT dbProcedure_Data_t::GetProcType(SQLHSTMT* catalog, const char* name) {
    SQLSMALLINT type = 0;
    SQLLEN indicator = 0;
    auto check = [&](SQLRETURN rc) {
        return dbChecked(connection_, rc, SQL_HANDLE_STMT, *catalog);
    };
    check(SQLBindCol(*catalog, 8, SQL_C_SSHORT, &type, 0, &indicator));
    // The name's length with its terminator counted; a driver that finds
    // nothing so is asked again with the name's length alone.
    const SQLSMALLINT lengths[2] = {SQLSMALLINT(std::strlen(name) + 1), SQL_NTS};
    SQLRETURN rc = SQL_NO_DATA;
    for (int asked = 0; asked < 2 && !SQL_SUCCEEDED(rc); ++asked) {
        // The cursor of the empty answer must be closed before the same handle can be queried
        // again.
        if (asked > 0) check(SQLFreeStmt(*catalog, SQL_CLOSE));
        check(SQLProcedures(*catalog, nullptr, SQL_NTS, nullptr, SQL_NTS, (SQLCHAR*)name,
                            lengths[asked]));
        rc = check(SQLFetch(*catalog));
    }
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) dbThrow(402);
    // The binding points at a local variable of this method, so it must be removed before a later
    // fetch on the handle.
    check(SQLFreeStmt(*catalog, SQL_UNBIND));
    check(SQLFreeStmt(*catalog, SQL_CLOSE));
    return type;
}

// Gives slot s a zeroed buffer and binds it as parameter s + 1. The slot's type and size must be
// set before. Dates use a timestamp structure, everything else travels as text.
void dbProcedure_Data_t::BindSlot(int s, SQLSMALLINT direction) {
    SQLSMALLINT type = slotTypes_[s];
    SQLULEN size = slotSizes_[s];
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLLEN bytes;
    if (dbIsDateType(type)) {
        cType = SQL_C_TYPE_TIMESTAMP;
        bytes = sizeof(SQL_TIMESTAMP_STRUCT);
    } else if (type == SQL_DECIMAL || type == SQL_NUMERIC) {
        // A size of 10 gives 13 bytes: the digits, a sign, a decimal point and the terminator.
        bytes = size == 0 ? 39 : SQLLEN(size) + 3;
    } else {
        // A size that is zero, or too large for the signed type, is bound as 50 with a buffer of
        // 51 bytes.
        if (SQLLEN(size) <= 0) size = 50;
        bytes = SQLLEN(size) + 1;
    }
    std::free(valueBuffers_[s]);
    valueBuffers_[s] = std::calloc(size_t(bytes), 1);
    if (valueBuffers_[s] == nullptr) dbThrow(401);
    bufferSizes_[s] = bytes;
    // The driver reads and writes the buffer and the indicator through these addresses when the
    // statement runs, so Execute need not bind again.
    dbChecked(connection_,
              SQLBindParameter(statement_, SQLUSMALLINT(s + 1), direction, cType, type, size, 0,
                               valueBuffers_[s], bytes, &indicators_[s]),
              SQL_HANDLE_STMT, statement_);
}

// Fills slot 0 from the driver's description of parameter 1, for a function whose return value the
// catalog did not list.
void dbProcedure_Data_t::DefineProcReturn() {
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    dbChecked(connection_, SQLDescribeParam(statement_, 1, &type, &size, &digits, &nullable),
              SQL_HANDLE_STMT, statement_);
    slotTypes_[0] = type;
    slotSizes_[0] = size;
    slotKinds_[0] = SQL_RETURN_VALUE;
    delete[] slotNames_[0];
    slotNames_[0] = CopyName(kReturnValueName);
    BindSlot(0, SQL_PARAM_OUTPUT);
}

// The field gets column s + 1 and this procedure, not a value; Read turns the column back into the
// slot. A slot without a name leaves its item without a key.
void dbProcedure_Data_t::AddField(const ZQ_ZqxShelf_t<dbField_t>& shelf, int s) {
    int item = shelf.New();
    dbField_t field;
    field->SetState(s + 1, slotTypes_[s], this);
    shelf.BaseSet(field, item);
    if (slotNames_[s] != nullptr && slotNames_[s][0] != '\0') shelf.SetKey(item, slotNames_[s]);
}

// Input items are used up in slot order. With the slots return value, input, output and
// input/output, item 1 goes to slot 1 and item 2 to slot 3. Too few items is error 407; surplus
// ones are not looked at.
void dbProcedure_Data_t::Execute(const ZQ_StreamShelf_t* input, const char* nullText,
                                 const ZQ_ZqxShelf_t<dbField_t>* outputs,
                                 const ZQ_ZqxShelf_t<dbField_t>* results) {
    if (!open_) dbThrow(405);
    connection_->CheckForValidState(connectionState_);
    // Cleared before the inputs are checked, so an error below leaves no fields from an earlier
    // call.
    if (outputs != nullptr) outputs->Clear();
    if (results != nullptr) results->Clear();
    int n = input != nullptr ? input->NumberOf() : 0;
    int next = 1;
    for (int s = 0; s < slotCount_; ++s) {
        SQLSMALLINT kind = slotKinds_[s];
        switch (kind) {
        case SQL_PARAM_INPUT_OUTPUT:
        case SQL_PARAM_OUTPUT:
            if (outputs != nullptr) AddField(*outputs, s);
            // An output-only slot takes no input item; an input/output slot goes on to the input
            // case.
            if (kind == SQL_PARAM_OUTPUT) break;
            [[fallthrough]];
        case SQL_PARAM_INPUT: {
            // This also covers a null input: n is 0 then, so the error comes before *input is
            // used.
            if (next > n) dbThrow(407);
            int item = next++;
            if (ItemIsNull(*input, item, nullText)) {
                // The indicator alone marks the null; the buffer's old content is left as it is.
                indicators_[s] = SQL_NULL_DATA;
                break;
            }
            ZQ_String_t text = input->Value(item);
            if (dbIsDateType(slotTypes_[s])) {
                SetTimeFromStream(static_cast<SQL_TIMESTAMP_STRUCT*>(valueBuffers_[s]), &text);
                indicators_[s] = sizeof(SQL_TIMESTAMP_STRUCT);
                break;
            }
            if (!dbIsBinaryType(slotTypes_[s])) dbCheckCharacterValue(text);
            if (text.Length() > SQLLEN(slotSizes_[s]) || text.Length() > bufferSizes_[s] - 1)
                dbThrow(406);
            std::memcpy(valueBuffers_[s], text.Text(), size_t(text.Length()));
            static_cast<char*>(valueBuffers_[s])[text.Length()] = '\0';
            indicators_[s] = text.Length();
            break;
        }
        case SQL_RESULT_COL:
        case SQL_RETURN_VALUE:
            if (results != nullptr) AddField(*results, s);
            break;
        default: dbThrow(403);
        }
    }
    // A driver that answers the call with a result set keeps its cursor open
    // until it is closed; without this a second execution is refused.
    dbChecked(connection_, SQLFreeStmt(statement_, SQL_CLOSE), SQL_HANDLE_STMT, statement_);
    // A null text runs the statement that Open prepared, with the inputs just placed in the bound
    // buffers.
    connection_->Execute(nullptr, statement_);
}

// Delivers the current content of a slot, so a read after another Execute sees the newer values.
// nullText must not be null when the slot holds a null, because its length is taken.
int dbProcedure_Data_t::Read(char* buffer, int size, int* offset, const char* nullText, int column,
                             int type) {
    // Closing releases the slot buffers, so this must be asked before they are read.
    if (!open_) dbThrow(409);
    if (!connection_->IsOpen()) dbThrow(209);
    connection_->CheckForValidState(connectionState_);
    int s = column - 1;
    SQLLEN indicator = indicators_[s];
    if (indicator == SQL_NULL_DATA)
        return Deliver(nullText, int(std::strlen(nullText)), buffer, size, offset);
    if (dbIsDateType(SQLSMALLINT(type))) {
        char text[dbDateTextLength + 1];
        DateText(*static_cast<SQL_TIMESTAMP_STRUCT*>(valueBuffers_[s]), text);
        return Deliver(text, dbDateTextLength, buffer, size, offset);
    }
    SQLLEN length = indicator;
    // The driver may report a negative length for an unknown total, or the full length of a value
    // it cut. With a buffer of 51 bytes and a reported 80, 50 bytes are delivered.
    if (length < 0 || length > bufferSizes_[s] - 1) length = bufferSizes_[s] - 1;
    return Deliver(static_cast<const char*>(valueBuffers_[s]), int(length), buffer, size, offset);
}

void dbProcedure_Data_t::CloseProc() {
    if (!open_) return;
    // The array is null if Open failed before making it.
    if (slotNames_ != nullptr)
        for (int i = 0; i < dbProcedureSlots; ++i) delete[] slotNames_[i];
    delete[] slotNames_;
    delete[] slotTypes_;
    delete[] slotSizes_;
    delete[] slotKinds_;
    // Set to null before CloseStmt, so that if that call throws, a later pass does not delete the
    // arrays again.
    slotNames_ = nullptr;
    slotTypes_ = nullptr;
    slotSizes_ = nullptr;
    slotKinds_ = nullptr;
    // Open raises the count only after a slot is bound, so a failure in BindSlot can leave a
    // buffer beyond it. The real count is put back after closing.
    int used = slotCount_;
    slotCount_ = dbProcedureSlots;  // every buffer of the 50 is freed
    CloseStmt();
    slotCount_ = SQLSMALLINT(used);
}
