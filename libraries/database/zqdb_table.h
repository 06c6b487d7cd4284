// Tables: rows of one database table inserted, updated and deleted from
// keyed stream shelves, one item per column with the column name as key.
// Every value goes to the driver as a parameter, never as SQL text.
#pragma once

#include "libraries/database/zqdb_query.h"

class dbTable_Data_t : public dbSchema_t {
  public:
    ~dbTable_Data_t() override;
    void Open(dbDatabase_Data_t* connection, int state, SQLHDBC handle, const char* name);
    void CloseTable();
    void Insert(const ZQ_StreamShelf_t* record, const char* nullText);
    void Update(const ZQ_StreamShelf_t* record, const char* nullText, const char* condition);
    void Delete(const char* condition);

  private:
    // The value part of item k for column c: NULL, or a marker whose value
    // is bound; p counts the bound parameters.
    void AppendValue(const ZQ_StreamShelf_t& record, int k, int c, const char* nullText,
                     SQLUSMALLINT* p, bool* dataAtExecution);
    int ColumnOfKey(const ZQ_String_t& key) const;
    void CheckUsable() const;
    void Run(const ZQ_StreamShelf_t& record, bool dataAtExecution);

    char* tableName_ = nullptr;  // as it stands in SQL text
    char** columnNames_ = nullptr;
    SQLSMALLINT* columnTypes_ = nullptr;
    SQLULEN* columnSizes_ = nullptr;
};

class dbTable_t : public dbHandle_t<dbTable_t, dbTable_Data_t> {
  public:
    static constexpr const char* ZqxTypeName = "dbTable";
    dbTable_t() : dbHandle_t(dbNewData<dbTable_Data_t>(602)) {}
    dbTable_Data_t* operator->() const { return data_; }
};
