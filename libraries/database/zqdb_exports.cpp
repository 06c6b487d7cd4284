// The exported functions of zqDB and the creators of its five opaque types.
// Every body runs inside the entry guard: a failure becomes an external
// exception of the running program, and the function's result is then not
// set.
#include <cstring>

#include "libraries/database/zqdb_database.h"
#include "libraries/database/zqdb_exports.h"
#include "libraries/database/zqdb_procedure.h"
#include "libraries/database/zqdb_query.h"
#include "libraries/database/zqdb_statement.h"
#include "libraries/database/zqdb_table.h"

namespace {

// dbLibraryVersion writes this text out unchanged, so a program that compares it notices any
// change of wording.
constexpr const char* kVersionText = "zqDB 1.2.4 the Quintrel developers";

// A text argument: the default item of a stream shelf.
ZQ_String_t Text(const ZQ_ExtFuncAPI_t& api, int position) {
    return ZQ_StreamShelf_t(api, position).Value();
}

// An optional text argument, kept in *value; null when it was not given.
const char* OptionalText(const ZQ_ExtFuncAPI_t& api, int position, ZQ_String_t* value) {
    ZQ_StreamShelf_t shelf(api, position);
    // An argument that was left out returns before *value is touched, so the caller's string keeps
    // its initial state.
    if (!shelf.ArgumentIsDefined()) return nullptr;
    *value = shelf.Value();
    // The pointer comes from *value, so the caller's string must outlive every use of it. Callers
    // therefore declare the string next to the pointer, outside any nested block.
    return value->Text();
}

// Reads the default item of an opaque argument as a T. The temporary shelf is gone when the
// function returns; what the caller keeps is the T itself, such as the dbDatabase_t that dbExecute
// works through.
template <class T>
T Opaque(const ZQ_ExtFuncAPI_t& api, int position) {
    return ZQ_ZqxShelf_t<T>(api, position).Value();
}

// The functions that a program calls for every row it reads (a field's
// value, the existence test and the move) read their arguments straight
// from the interface's slots. Anything out of the ordinary there (an
// argument left out or declared as another kind, a value of another type)
// takes the wrapper's way instead, which raises the error it always raised.

// The wrapper's ways of reading an argument, out of line: the wrapper objects
// they make would give the quick ways below a frame of their size.
[[gnu::noinline]] dbField_Data_t* FieldByWrapper(const ZQ_ExtFuncAPI_t& api, int position) {
    // The argument holds the field while the function runs.
    return Opaque<dbField_t>(api, position).data();
}

[[gnu::noinline]] int TextLengthByWrapper(const ZQ_ExtFuncAPI_t& api, int position) {
    ZQ_StreamShelf_t text(api, position);
    // Asks the shelf for the length alone, since the caller only wants to know whether the text is
    // empty.
    return text.Length(text.DefaultItem());
}

[[gnu::noinline]] bool CounterByWrapper(const ZQ_ExtFuncAPI_t& api, int position, int* value) {
    ZQ_CounterShelf_t counter(api, position);
    // A null handle is how the wrapper shows an argument that was left out; *value then keeps what
    // the caller put there.
    if (counter.Handle().handle == nullptr) return false;
    *value = counter.Value();
    return true;
}

// The field data of the opaque argument at the position.
dbField_Data_t* FieldArgument(const ZQ_ExtFuncAPI_t& api, int position) {
    // Failure is asked after each step, before its result is used: the shelf pointer counts only
    // when the call reports no failure, the item and the header only when the shelf reports none.
    // Any other outcome drops to FieldByWrapper at the end, which starts over from the position.
    VHxf_apiHandle* call = api.Handle();
    VHxf_apiHandle* shelf = call->table->OpaqueArgument(call, position);
    if (ZQ_Failure(call) == 0) {
        int item = shelf->table->DefaultItem(shelf);
        if (ZQ_Failure(shelf) == 0) {
            ZQ_ZqxHeader_t* header = shelf->table->GetOpaqueItemReference(shelf, item);
            // The value is looked up by the expected type name and tested before the cast, because
            // static_cast checks nothing at run time.
            if (ZQ_Failure(shelf) == 0)
                if (ZQ_ZqxValue_t* value = ZQ_ZqxValueOf(header, dbField_t::ZqxTypeName))
                    return static_cast<dbField_t*>(value)->data();
        }
    }
    return FieldByWrapper(api, position);
}

// The length of the default item of the stream argument at the position.
int TextLength(const ZQ_ExtFuncAPI_t& api, int position) {
    // The same ladder as in FieldArgument, but ending in a number: a length of 0 is a valid answer
    // here and no sign of failure.
    VHxf_apiHandle* call = api.Handle();
    VHxf_apiHandle* shelf = call->table->StreamArgument(call, position);
    if (ZQ_Failure(call) == 0) {
        int item = shelf->table->DefaultItem(shelf);
        if (ZQ_Failure(shelf) == 0) {
            int length = shelf->table->StreamLength(shelf, item);
            if (ZQ_Failure(shelf) == 0) return length;
        }
    }
    return TextLengthByWrapper(api, position);
}

// Whether the optional counter argument at the position was given, and its
// value in *value when it was.
bool OptionalCounter(const ZQ_ExtFuncAPI_t& api, int position, int* value) {
    VHxf_apiHandle* call = api.Handle();
    VHxf_apiHandle* shelf = call->table->CounterArgument(call, position);
    // The code is kept because it is compared twice: "not specified" is an ordinary answer that
    // ends here with false, while any other code except 0 goes on to CounterByWrapper.
    int32_t code = ZQ_Failure(call);
    if (code == ZQXF_fi_OptionalArgumentNotSpecified) return false;
    if (code == 0) {
        int item = shelf->table->DefaultItem(shelf);
        if (ZQ_Failure(shelf) == 0) {
            *value = shelf->table->CounterValue(shelf, item);
            // *value may already have been written when this test fails, so a caller may use it
            // only when the result is true.
            if (ZQ_Failure(shelf) == 0) return true;
        }
    }
    return CounterByWrapper(api, position, value);
}

// Runs the body of an exported function. The interface object is made inside the guard, so a
// failure while making it is handled like a failure of the body.
template <class Body>
void Entry(ZQ_ExtFuncApiHandle_v_t call, Body&& body) {
    ZQ_EntryGuard(call, [&] {
        ZQ_ExtFuncAPI_t api(call);
        body(api);
    });
}

// Wraps a default-constructed T into an opaque variable of the program. The header is declared
// outside the guarded body so that it can be returned afterwards; it stays null when something
// inside fails.
template <class T>
ZQ_ZqxHeader_t* Create(ZQ_ZqxVariableApiHandle_v_t environment) {
    ZQ_ZqxHeader_t* header = nullptr;
    ZQ_EntryGuard(environment, [&] {
        ZQ_ZqxVariableAPI_t api(environment);
        T value;
        header = api.NewZqxVariable(value);
    });
    return header;
}

}  // namespace

ZQ_EXPORT void dbIsVersionCompatible(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        api.SetSwitchReturnValue(api.CheckQuintrelVersion(ZQ_API_VersionNumber()));
    });
}

ZQ_EXPORT void dbLibraryVersion(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) { api.WriteToStreamReturnValue(kVersionText); });
}

ZQ_EXPORT void dbOpenODBC(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        // The three texts are held in named strings because Open gets bare pointers taken from
        // them.
        ZQ_String_t source = Text(api, 1), user = Text(api, 2), password = Text(api, 3);
        dbDatabase_t db;
        db->Open(source.Text(), user.Text(), password.Text());
        // Reached only when Open came back without a failure, so a failed connection gives the
        // program no database value.
        api.SetZqxReturnValue(db);
    });
}

ZQ_EXPORT void dbClose(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) { Opaque<dbDatabase_t>(api, 1)->Close(); });
}

ZQ_EXPORT void dbExecute(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        dbDatabase_t db = Opaque<dbDatabase_t>(api, 1);
        ZQ_String_t text = Text(api, 2);
        // Empty text is refused with 105 before the database sees it; dbQuery and
        // dbStatementCompile use the same code for the same case.
        if (text.Length() == 0) dbThrow(105);
        // A text goes with a null statement handle here. dbProcedure_Data_t::Execute makes the
        // opposite call, with a null text and its own prepared handle.
        db->Execute(text.Text(), SQL_NULL_HSTMT);
    });
}

ZQ_EXPORT void dbQuery(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        dbDatabase_t db = Opaque<dbDatabase_t>(api, 1);
        ZQ_String_t text = Text(api, 2);
        ZQ_ZqxShelf_t<dbField_t> fields(api, 3);
        if (text.Length() == 0) dbThrow(105);
        // The shelf is passed on without asking whether it was given, unlike the optional field
        // shelves of dbProcedureExecute and dbStatementExecute.
        db->Query(text.Text(), fields);
    });
}

ZQ_EXPORT void dbRecordMove(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        dbField_Data_t* field = FieldArgument(api, 1);
        int relative = 0, absolute = 0;
        bool hasRelative = OptionalCounter(api, 2, &relative),
             hasAbsolute = OptionalCounter(api, 3, &absolute);
        // Whether an argument was given decides, not its value: a relative 0 is passed on as a
        // relative move by 0, while leaving both out asks for the next record. Giving both is
        // error 208, even when one of them is 0.
        if (hasRelative && hasAbsolute) dbThrow(208);
        if (hasAbsolute)
            field->RecordMove(SQL_FETCH_ABSOLUTE, absolute);
        else if (hasRelative)
            field->RecordMove(SQL_FETCH_RELATIVE, relative);
        else
            field->RecordMove(SQL_FETCH_NEXT, 1);
    });
}

ZQ_EXPORT void dbRecordExists(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        api.SetSwitchReturnValue(FieldArgument(api, 1)->RecordExists());
    });
}

ZQ_EXPORT void dbFieldValue(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        dbField_Data_t* field = FieldArgument(api, 1);
        ZQ_ExternalSource_t* source;
        // An empty null text, the usual one, needs no source to be read.
        if (TextLength(api, 2) == 0) {
            source = dbField_t::FieldValue(field, nullptr);
        } else {
            // This shelf object ends with the block, before the source is handed over below.
            ZQ_StreamShelf_t nullText(api, 2);
            source = dbField_t::FieldValue(field, &nullText);
        }
        // Until the program has accepted the source, this function owns it. If handing it over
        // throws, the source is deleted here and the exception goes on to the guard; after a
        // success it must not be deleted here.
        try {
            api.SetReturnValueToExternalSource(source);
        } catch (...) {
            delete source;
            throw;
        }
    });
}

ZQ_EXPORT void dbSetTransactionType(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        dbDatabase_t db = Opaque<dbDatabase_t>(api, 1);
        int mode = ZQ_CounterShelf_t(api, 2).Value();
        // Without this test the conditional below would take every number other than 0 for manual.
        // A mode of 2 ends in error 106 before the database is asked to change anything.
        if (mode != 0 && mode != 1) dbThrow(106);
        db->TransactionMode(mode == 0 ? dbTransAutomatic : dbTransManual);
    });
}

ZQ_EXPORT void dbCommit(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        // Commit and rollback go through one method of the database and differ only in the
        // constant.
        Opaque<dbDatabase_t>(api, 1)->Transaction(dbTransCommit);
    });
}

ZQ_EXPORT void dbRollback(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        Opaque<dbDatabase_t>(api, 1)->Transaction(dbTransRollBack);
    });
}

ZQ_EXPORT void dbTableOpen(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        dbDatabase_t db = Opaque<dbDatabase_t>(api, 1);
        ZQ_String_t name = Text(api, 2);
        if (name.Length() == 0) dbThrow(605);
        // The name is passed on as a zero-terminated string, so a zero byte inside would cut it
        // short: "ab", a zero byte and "cd" would open "ab". Such a name is refused with 609.
        if (std::memchr(name.Text(), '\0', size_t(name.Length())) != nullptr) dbThrow(609);
        dbTable_t table;
        // The table is filled in through its address and becomes the return value only if
        // TableOpen raises no failure.
        db->TableOpen(name.Text(), &table);
        api.SetZqxReturnValue(table);
    });
}

ZQ_EXPORT void dbTableClose(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) { Opaque<dbTable_t>(api, 1)->CloseTable(); });
}

ZQ_EXPORT void dbTableInsert(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        dbTable_t table = Opaque<dbTable_t>(api, 1);
        ZQ_StreamShelf_t record(api, 2);
        ZQ_String_t nullValue;
        const char* nullText = OptionalText(api, 3, &nullValue);
        // A record without items is error 606. The optional null text is read before this test, so
        // an error in that argument is raised first.
        if (record.NumberOf() == 0) dbThrow(606);
        table->Insert(&record, nullText);
    });
}

ZQ_EXPORT void dbTableUpdate(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        dbTable_t table = Opaque<dbTable_t>(api, 1);
        ZQ_StreamShelf_t record(api, 2);
        // Two strings are needed because both pointers must stay valid during Update; with one
        // shared string, reading the condition would overwrite the null text.
        ZQ_String_t nullValue, conditionValue;
        const char* nullText = OptionalText(api, 3, &nullValue);
        const char* condition = OptionalText(api, 4, &conditionValue);
        if (record.NumberOf() == 0) dbThrow(606);
        table->Update(&record, nullText, condition);
    });
}

ZQ_EXPORT void dbTableDelete(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        dbTable_t table = Opaque<dbTable_t>(api, 1);
        ZQ_String_t conditionValue;
        const char* condition = OptionalText(api, 2, &conditionValue);
        // When no condition was given, Delete receives a null pointer.
        table->Delete(condition);
    });
}

ZQ_EXPORT void dbProcedureOpen(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        dbDatabase_t db = Opaque<dbDatabase_t>(api, 1);
        ZQ_String_t name = Text(api, 2);
        // The same two checks as for a table name, but an empty procedure name has its own code,
        // 408.
        if (name.Length() == 0) dbThrow(408);
        if (std::memchr(name.Text(), '\0', size_t(name.Length())) != nullptr) dbThrow(609);
        dbProcedure_t procedure;
        db->ProcedureOpen(name.Text(), &procedure);
        api.SetZqxReturnValue(procedure);
    });
}

ZQ_EXPORT void dbProcedureExecute(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        dbProcedure_t procedure = Opaque<dbProcedure_t>(api, 1);
        ZQ_StreamShelf_t input(api, 2);
        ZQ_String_t nullValue;
        const char* nullText = OptionalText(api, 3, &nullValue);
        ZQ_ZqxShelf_t<dbField_t> outputs(api, 4), results(api, 5);
        // Null stands for an argument that was left out. Execute then counts no input values and
        // makes no fields for the missing shelf; a procedure that has input parameters still fails
        // with 407 when input is null.
        procedure->Execute(input.ArgumentIsDefined() ? &input : nullptr, nullText,
                           outputs.ArgumentIsDefined() ? &outputs : nullptr,
                           results.ArgumentIsDefined() ? &results : nullptr);
    });
}

ZQ_EXPORT void dbProcedureClose(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) { Opaque<dbProcedure_t>(api, 1)->CloseProc(); });
}

ZQ_EXPORT void dbStatementCompile(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        dbDatabase_t db = Opaque<dbDatabase_t>(api, 1);
        ZQ_String_t text = Text(api, 2);
        ZQ_CounterShelf_t types(api, 3);
        bool typed = types.ArgumentIsDefined();
        if (text.Length() == 0) dbThrow(105);
        dbStatement_t statement;
        // The types shelf is optional, so its address is passed only when the argument was given.
        db->StatementOpen(text.Text(), &statement, typed ? &types : nullptr);
        api.SetZqxReturnValue(statement);
    });
}

ZQ_EXPORT void dbStatementExecute(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call, [](const ZQ_ExtFuncAPI_t& api) {
        dbStatement_t statement = Opaque<dbStatement_t>(api, 1);
        ZQ_StreamShelf_t input(api, 2);
        ZQ_String_t nullValue;
        const char* nullText = OptionalText(api, 3, &nullValue);
        ZQ_ZqxShelf_t<dbField_t> fields(api, 4);
        // Arguments left out become null pointers here too, so the statement's Execute has to
        // accept null for the input, the null text and the fields.
        statement->Execute(input.ArgumentIsDefined() ? &input : nullptr, nullText,
                           fields.ArgumentIsDefined() ? &fields : nullptr);
    });
}

ZQ_EXPORT void dbStatementDiscard(ZQ_ExtFuncApiHandle_v_t call) {
    Entry(call,
          [](const ZQ_ExtFuncAPI_t& api) { Opaque<dbStatement_t>(api, 1)->CloseStatement(); });
}

// What a creator returns has not been opened. Opening happens in functions such as dbOpenODBC,
// dbTableOpen and dbProcedureOpen, which build and return a value of their own.
ZQ_EXPORT ZQ_ZqxHeader_t* dbDatabase(ZQ_ZqxVariableApiHandle_v_t environment) {
    return Create<dbDatabase_t>(environment);
}
ZQ_EXPORT ZQ_ZqxHeader_t* dbField(ZQ_ZqxVariableApiHandle_v_t environment) {
    return Create<dbField_t>(environment);
}
ZQ_EXPORT ZQ_ZqxHeader_t* dbProcedure(ZQ_ZqxVariableApiHandle_v_t environment) {
    return Create<dbProcedure_t>(environment);
}
ZQ_EXPORT ZQ_ZqxHeader_t* dbStatement(ZQ_ZqxVariableApiHandle_v_t environment) {
    return Create<dbStatement_t>(environment);
}
ZQ_EXPORT ZQ_ZqxHeader_t* dbTable(ZQ_ZqxVariableApiHandle_v_t environment) {
    return Create<dbTable_t>(environment);
}
