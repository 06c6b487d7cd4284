// The exported entry points of zqDB (zqdb_exports.cpp): its functions and
// the creators of its five opaque types; everything else is hidden.
#pragma once

#include "libraries/database/api/zqapi.h"

// The functions have no C++ result: values and failures travel through the call handle, so there
// is no return code to test.
ZQ_EXPORT void dbIsVersionCompatible(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbLibraryVersion(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbOpenODBC(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbClose(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbExecute(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbQuery(ZQ_ExtFuncApiHandle_v_t call);
// Argument 2 is the relative move and argument 3 the absolute one; at most one of them may be
// given.
ZQ_EXPORT void dbRecordMove(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbRecordExists(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbFieldValue(ZQ_ExtFuncApiHandle_v_t call);
// Argument 2 must be 0 for automatic or 1 for manual.
ZQ_EXPORT void dbSetTransactionType(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbCommit(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbRollback(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbTableOpen(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbTableClose(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbTableInsert(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbTableUpdate(ZQ_ExtFuncApiHandle_v_t call);
// Argument 2, the condition, may be left out.
ZQ_EXPORT void dbTableDelete(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbProcedureOpen(ZQ_ExtFuncApiHandle_v_t call);
// Arguments 2 to 5 are the input, the null text, the output fields and the result fields, and may
// be left out.
ZQ_EXPORT void dbProcedureExecute(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbProcedureClose(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbStatementCompile(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbStatementExecute(ZQ_ExtFuncApiHandle_v_t call);
ZQ_EXPORT void dbStatementDiscard(ZQ_ExtFuncApiHandle_v_t call);
// The creators do return a value: the new header, or null after a failure.
ZQ_EXPORT ZQ_ZqxHeader_t* dbDatabase(ZQ_ZqxVariableApiHandle_v_t environment);
ZQ_EXPORT ZQ_ZqxHeader_t* dbField(ZQ_ZqxVariableApiHandle_v_t environment);
ZQ_EXPORT ZQ_ZqxHeader_t* dbProcedure(ZQ_ZqxVariableApiHandle_v_t environment);
ZQ_EXPORT ZQ_ZqxHeader_t* dbStatement(ZQ_ZqxVariableApiHandle_v_t environment);
ZQ_EXPORT ZQ_ZqxHeader_t* dbTable(ZQ_ZqxVariableApiHandle_v_t environment);
