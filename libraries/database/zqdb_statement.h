// Compiled statements: an SQL text with "?" markers, prepared once and
// executed any number of times with a shelf of input values; a statement
// that gives a result set fills a shelf of dbField values after each run.
#pragma once

#include "libraries/database/zqdb_query.h"

class dbStatement_Data_t : public dbQuery_Data_t {
  public:
    dbStatement_Data_t() { referenceCount_ = 1; }
    ~dbStatement_Data_t() override;
    void Open(dbDatabase_Data_t* connection, int state, SQLHDBC handle, const char* text,
              const ZQ_CounterShelf_t* types);
    void BindParameters(const ZQ_CounterShelf_t* types);
    void DefineParamsExplicitly(const ZQ_CounterShelf_t& types);
    void DefineParamsByQuery();
    void Execute(const ZQ_StreamShelf_t* input, const char* nullText,
                 const ZQ_ZqxShelf_t<dbField_t>* fields);
    void CloseStatement();

  protected:
    int ClosedFailure() const override { return 710; }

  private:
    SQLSMALLINT parameterCount_ = 0;
    SQLSMALLINT* columnTypes_ = nullptr;
    SQLSMALLINT* parameterTypes_ = nullptr;
    SQLLEN* parameterSizes_ = nullptr;
    SQLLEN* parameterIndicators_ = nullptr;
    char** columnNames_ = nullptr;
    void** parameterBuffers_ = nullptr;
};

class dbStatement_t : public dbHandle_t<dbStatement_t, dbStatement_Data_t> {
  public:
    static constexpr const char* ZqxTypeName = "dbStatement";
    dbStatement_t() : dbHandle_t(dbNewData<dbStatement_Data_t>(709)) {}
    dbStatement_Data_t* operator->() const { return data_; }
};
