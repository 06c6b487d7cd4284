// Objects that own an ODBC statement, and queries: a query runs its SQL
// text on its own statement and hands the program one dbField value per
// result column; a field's value of the current record is read piece by
// piece through an external source.
#pragma once

#include "libraries/database/api/zqapi_extsrc.h"
#include "libraries/database/zqdb_database.h"

enum dbStmtOps { dbStmtReplace = 0, dbStmtAppend = 1, dbStmtPrepend = 2 };

// The language's date/time text: 14 digits and a zone of sign, hours and
// minutes.
constexpr int dbDateTextLength = 19;
bool dbIsDateType(SQLSMALLINT type);
bool dbIsLongType(SQLSMALLINT type);
// Columns read from the driver piece by piece: long ones, and binary ones,
// whose bytes would otherwise come as the driver's text for them.
bool dbIsPiecewiseType(SQLSMALLINT type);
bool dbIsBinaryType(SQLSMALLINT type);
// Refuses (ZQDB610) a value for a character column or parameter that holds a
// NUL byte: drivers take it for the end of the value and would store only
// what comes before it.
void dbCheckCharacterValue(const ZQ_String_t& value);
// The column size of a timestamp parameter: its characters up to seconds.
constexpr SQLULEN dbTimestampColumnSize = 19;

class dbSchema_t : public dbZQXData_t {
  public:
    ~dbSchema_t() override;
    virtual void RecordMove(int orientation, int offset);
    virtual bool RecordExists();
    virtual void Connect(int column, int type);
    virtual int Read(char* buffer, int size, int* offset, const char* nullText, int column,
                     int type);

    void OpenStmt(dbDatabase_Data_t* connection, int state, SQLHDBC handle);
    void CloseStmt();
    void SetScrollable();
    void ModifyStatement(dbStmtOps operation, const char* text);
    void SetTimeFromStream(SQL_TIMESTAMP_STRUCT* buffer, const ZQ_String_t* text);
    // The date/time text of a timestamp buffer.
    static void DateText(const SQL_TIMESTAMP_STRUCT& time, char text[dbDateTextLength + 1]);
    // Copies what remains of a value from *offset; 0 at its end.
    static int Deliver(const char* value, int length, char* buffer, int size, int* offset);
    // Allocates the value-buffer, buffer-size and indicator arrays.
    void AllocateSlots(int count);
    // Streams data-at-execution values from the record's items.
    void SendDataAtExecution(const ZQ_StreamShelf_t& record);
    // Whether an item of the record is NULL: unattached, or equal to the
    // null text.
    static bool ItemIsNull(const ZQ_StreamShelf_t& record, int item, const char* nullText);

    dbDatabase_Data_t* connection_ = nullptr;
    int32_t connectionState_ = 0;
    SQLHSTMT statement_ = SQL_NULL_HSTMT;
    SQLSMALLINT slotCount_ = 0;
    void** valueBuffers_ = nullptr;
    SQLLEN* bufferSizes_ = nullptr;
    SQLLEN* indicators_ = nullptr;
    char* statementText_ = nullptr;
    int32_t statementLength_ = 0;
    int32_t statementCapacity_ = 0;
};

class dbQuery_Data_t : public dbSchema_t {
  public:
    dbQuery_Data_t() { referenceCount_ = 0; }
    void Open(dbDatabase_Data_t* connection, int state, SQLHDBC handle, const char* text,
              const ZQ_ZqxShelf_t<dbField_t>* fields);
    void BindColumns(char** names, SQLSMALLINT* types);
    void AttachFields(const ZQ_ZqxShelf_t<dbField_t>& fields, char** names, SQLSMALLINT* types);
    void RecordMove(int orientation, int offset) override;
    bool RecordExists() override { return positioned_; }
    void Connect(int column, int type) override;
    int Read(char* buffer, int size, int* offset, const char* nullText, int column,
             int type) override;
    int ReadBlob(char* buffer, int size, int* offset, const char* nullText, int column);
    void Refresh();

  protected:
    // The failure of a read or move after the statement was freed.
    virtual int ClosedFailure() const { return 209; }
    // A column read with SQLGetData: a long column, or a bound one whose
    // value did not fit its buffer.
    bool IsPiecewise(int column, int type) const;
    int lastPiecewiseColumn_ = 0;
    // The last piecewise column was read to its end: the driver has nothing
    // more of it on this record, so its next read ends without asking.
    bool piecesEnded_ = false;
    bool positioned_ = false;
};

class dbField_Data_t : public dbZQXData_t {
  public:
    ~dbField_Data_t() override;
    void SetState(int column, int type, dbSchema_t* owner);
    void RecordMove(int orientation, int offset);
    bool RecordExists();
    void Connect();
    int Read(char* buffer, int size, int* offset, const char* nullText);

    int32_t column_ = 0;
    int32_t type_ = 0;
    dbSchema_t* owner_ = nullptr;
};

class dbField_t : public dbHandle_t<dbField_t, dbField_Data_t> {
  public:
    static constexpr const char* ZqxTypeName = "dbField";
    dbField_t() : dbHandle_t(dbNewData<dbField_Data_t>(301)) {}
    dbField_Data_t* operator->() const { return data_; }
    // A new source of the field's value; NULL reads as the default item of
    // the null text's shelf, or as nothing without one.
    static ZQ_ExternalSource_t* FieldValue(dbField_Data_t* field, const ZQ_StreamShelf_t* nullText);
};

class dbFieldValue_t : public ZQ_ExternalSource_t {
  public:
    explicit dbFieldValue_t(dbField_Data_t* field) : field_(field) { LeaveModesUnread(); }
    ~dbFieldValue_t() override;
    // A source lives for one read of one field: the memory of the last few
    // is kept for the next ones.
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* memory) noexcept;
    static void operator delete(void* memory, const std::nothrow_t&) noexcept;
    // Takes what the source holds as the null text; false when its buffer
    // could not be had.
    bool TakeNullText(const ZQ_Source_t& text);
    void Connect(ZQ_SubFuncAPI_t&) override;
    int Read(ZQ_SubFuncAPI_t&, char* buffer, int size) override;

  private:
    dbField_Data_t* field_;
    // The null text: in shortText_ when it fits, which it does for the
    // usual empty or short texts, so a field value costs one allocation.
    char* nullText_ = shortText_;
    char shortText_[32] = {};
    int offset_ = 0;
};
