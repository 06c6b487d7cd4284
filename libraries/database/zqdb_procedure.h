// Stored procedures: the catalog tells the parameters of a procedure or
// function; the call text gets one marker per parameter, every parameter a
// buffer, and after execution dbField values read the output buffers.
#pragma once

#include "libraries/database/zqdb_query.h"

constexpr int dbProcedureSlots = 50;

class dbProcedure_Data_t : public dbSchema_t {
  public:
    ~dbProcedure_Data_t() override;
    void Open(dbDatabase_Data_t* connection, int state, SQLHDBC handle, const char* name);
    SQLSMALLINT GetProcType(SQLHSTMT* catalog, const char* name);
    void DefineProcReturn();
    void Execute(const ZQ_StreamShelf_t* input, const char* nullText,
                 const ZQ_ZqxShelf_t<dbField_t>* outputs, const ZQ_ZqxShelf_t<dbField_t>* results);
    int Read(char* buffer, int size, int* offset, const char* nullText, int column,
             int type) override;
    void CloseProc();

  private:
    void BindSlot(int s, SQLSMALLINT direction);
    void AddField(const ZQ_ZqxShelf_t<dbField_t>& shelf, int s);

    char** slotNames_ = nullptr;
    SQLSMALLINT* slotTypes_ = nullptr;
    SQLULEN* slotSizes_ = nullptr;
    SQLSMALLINT* slotKinds_ = nullptr;
};

class dbProcedure_t : public dbHandle_t<dbProcedure_t, dbProcedure_Data_t> {
  public:
    static constexpr const char* ZqxTypeName = "dbProcedure";
    dbProcedure_t() : dbHandle_t(dbNewData<dbProcedure_Data_t>(401)) {}
    dbProcedure_Data_t* operator->() const { return data_; }
};
