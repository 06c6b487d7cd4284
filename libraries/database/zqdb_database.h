// The database objects of the zqDB library and its ODBC connection. Every
// object a program holds is an opaque value: a small handle that shares one
// data object with its copies. Data objects count the handles that share
// them and the data objects that depend on them, and are destroyed when
// both counts reach zero.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <new>

#include "libraries/database/api/zqapi_zqx.h"

// Raises the library failure ZQDB<number>, with its fixed text.
[[noreturn]] void dbThrow(int number);
// The same with a message of its own (ZQDB501).
[[noreturn]] void dbThrow(int number, const ZQ_String_t& message);

enum dbTransMode : int32_t { dbTransManual = 0, dbTransAutomatic = 1 };
enum dbTransAction : int32_t { dbTransCommit = 0, dbTransRollBack = 1 };
enum dbAbility : int32_t { dbAbilityDescribeParam = 0, dbAbilityCount = 1 };

class dbZQXData_t {
  public:
    virtual ~dbZQXData_t() = default;
    void RefIncrement() { ++referenceCount_; }
    void DepIncrement() { ++dependencyCount_; }
    void RefDecrement();
    void DepDecrement();
    bool IsOpen() const { return open_; }
    template <class T>
    T* CheckMemoryAllocation(T* pointer) const {
        if (pointer == nullptr) dbThrow(1);
        return pointer;
    }

    int32_t referenceCount_ = 1;
    int32_t dependencyCount_ = 0;
    int32_t state_ = 0;
    bool open_ = false;

  private:
    void DestroyIfUnused();
};

class dbQuery_Data_t;
class dbTable_t;
class dbProcedure_t;
class dbStatement_t;
class dbField_t;
class ZQ_StreamShelf_t;

class dbDatabase_Data_t : public dbZQXData_t {
  public:
    dbDatabase_Data_t();
    ~dbDatabase_Data_t() override;

    void Open(const char* source, const char* user, const char* password);
    void Close();
    SQLRETURN Execute(const char* text, SQLHSTMT statement);
    SQLRETURN Prepare(const char* text, SQLHSTMT statement);
    void Query(const char* text, const ZQ_ZqxShelf_t<dbField_t>& fields);
    void StatementOpen(const char* text, dbStatement_t* statement, const ZQ_CounterShelf_t* types);
    void TableOpen(const char* name, dbTable_t* table);
    void ProcedureOpen(const char* name, dbProcedure_t* procedure);
    void TransactionMode(dbTransMode mode);
    SQLRETURN Transaction(dbTransAction action);
    void CheckForValidState(int32_t state) const;
    [[noreturn]] void ErrorCheck(SQLSMALLINT handleType, SQLHANDLE handle) const;
    bool HasAbility(dbAbility ability);
    bool HasGetAbility(uint32_t mask) const { return (getDataAbilities_ & mask) != 0; }
    bool HasFetchAbility(uint32_t mask) const { return (fetchAbilities_ & mask) != 0; }
    SQLLEN MaxLengthForDataType(SQLSMALLINT type);
    SQLRETURN ClearStmtParams(SQLHSTMT* statement);
    SQLHDBC Connection() const { return connection_; }
    // A table or procedure name as the program gave it, which stands so in
    // SQL text: one identifier or several joined by dots, each plain (letters,
    // digits and underscores, not led by a digit) or quoted with the driver's
    // identifier quote character (a quote inside doubled). Any other name is
    // refused (ZQDB609).
    ZQ_String_t SqlIdentifier(const char* name) const;
    // A column name as the driver reported it, as it may stand in SQL text:
    // a plain identifier as it is, any other quoted with the driver's
    // identifier quote character; without one it is refused (ZQDB609).
    ZQ_String_t ColumnIdentifier(const char* name) const;
    // The driver's identifier quote character, '\0' when it has none.
    char IdentifierQuote() const { return identifierQuote_; }

  private:
    SQLHENV environment_ = SQL_NULL_HENV;
    SQLHDBC connection_ = SQL_NULL_HDBC;
    SQLHSTMT defaultStatement_ = SQL_NULL_HSTMT;
    uint32_t getDataAbilities_ = 0;
    uint32_t fetchAbilities_ = 0;
    bool disconnectPending_ = false;
    dbTransMode transactionMode_ = dbTransAutomatic;
    int32_t abilities_[dbAbilityCount] = {-1};
    bool driverQuirk_ = false;
    char identifierQuote_ = '\0';
    // While connecting, diagnostics are scrubbed of this text.
    const char* secret_ = nullptr;
};

// Opens an ODBC call's result: SQL_ERROR goes to ErrorCheck with the handle.
inline SQLRETURN dbChecked(const dbDatabase_Data_t* db, SQLRETURN rc, SQLSMALLINT type,
                           SQLHANDLE handle) {
    if (rc == SQL_ERROR) db->ErrorCheck(type, handle);
    return rc;
}

// The pattern of the five handle classes: one counted reference to a
// shared data object.
template <class Derived, class Data>
class dbHandle_t : public ZQ_ZqxValue_t {
  public:
    explicit dbHandle_t(Data* data) : data_(data) {}
    dbHandle_t(const dbHandle_t& other) : ZQ_ZqxValue_t(other), data_(other.data_) {
        data_->RefIncrement();
    }
    dbHandle_t& operator=(const dbHandle_t& other) {
        if (data_ != other.data_) {
            other.data_->RefIncrement();
            Data* old = data_;
            data_ = other.data_;
            old->RefDecrement();
        }
        return *this;
    }
    ~dbHandle_t() override {
        if (data_ != nullptr) data_->RefDecrement();
    }
    const char* TypeName() const override { return Derived::ZqxTypeName; }
    ZQ_ZqxValue_t* Copy(const ZQ_BaseAPI_t&) const override {
        return new (std::nothrow) Derived(static_cast<const Derived&>(*this));
    }
    Data* data() const { return data_; }

  protected:
    Data* data_;
};

// A new data object for a handle; allocation failure raises the class's
// failure.
template <class Data>
Data* dbNewData(int failure) {
    Data* data = new (std::nothrow) Data();
    if (data == nullptr) dbThrow(failure);
    return data;
}

class dbDatabase_t : public dbHandle_t<dbDatabase_t, dbDatabase_Data_t> {
  public:
    static constexpr const char* ZqxTypeName = "dbDatabase";
    dbDatabase_t() : dbHandle_t(dbNewData<dbDatabase_Data_t>(102)) {}
    dbDatabase_Data_t* operator->() const { return data_; }
};
