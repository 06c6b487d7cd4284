/*
 * Hands a C++ data source to the running program and serves the callbacks that drive it.
 * SetReturnValueToExternalSource registers the object as user data on a new handle; reads then
 * reach it through ZQ_ExternalSourceRead, which connects it on first use.
 * ZQ_ExternalSourceTerminate ends its life with delete, so a source must come from new and must
 * not be deleted by its creator once registered.
 */
#include "libraries/database/api/zqapi_extsrc.h"

const ZQ_ExtSrcInfo_t ZQ_ExtSrcInfo;

ZQ_ExternalSource_t::ZQ_ExternalSource_t() { ZQ_ExtSrcInfo.SetConnectFlag(this, false); }

ZQ_String_t ZQ_ExternalSource_t::Description() const {
    static const ZQ_String_t* text = new ZQ_String_t("External source");
    return *text;
}

void ZQ_ExtFuncAPI_t::SetReturnValueToExternalSource(ZQ_ExternalSource_t* source) const {
    if (source == nullptr) ThrowExternalApiException("External source", ZQ_cf_NullPointerArgument);
    VHxf_apiHandle* call = Handle();
    VHxf_apiHandle* handle = call->table->CreateExternalSource(call);
    // Later steps run only while the failure code is still zero, so Check reports the first
    // failure.
    if (ZQ_Failure(call) == 0 && source->modesRead_) {
        VHxf_apiHandle* query = call->table->SourceQueryHandle(call);
        if (ZQ_Failure(call) == 0) {
            source->binaryMode_ = query->table->IsBinaryMode(query) != 0;
            source->unbuffered_ = query->table->IsUnbuffered(query) != 0;
        }
    }
    if (ZQ_Failure(call) == 0) call->table->SetExternalSourceReturnValue(call, handle);
    Check(call, "SetReturnValueToExternalSource");
    handle->table->SetSourceUserInfo(handle, source);
    if (ZQ_Failure(handle) == 0)
        handle->table->SetSourceReadFunction(handle, ZQ_ExternalSourceRead);
    if (ZQ_Failure(handle) == 0)
        handle->table->SetSourceTerminateFunction(handle, ZQ_ExternalSourceTerminate);
    Check(handle, "SetReturnValueToExternalSource");
    handle->table->ReleaseExternalSource(handle);
}

void ZQ_ExternalSourceRead(ZQ_SubFuncApiHandle_v_t environment, void* userData, int32_t size,
                           char* buffer, int32_t* count) {
    *count = 0;
    auto* source = static_cast<ZQ_ExternalSource_t*>(userData);
    ZQ_EntryGuard(environment, [&] {
        ZQ_SubFuncAPI_t api(environment);
        if (!ZQ_ExtSrcInfo.IsConnected(source)) {
            // The flag is set only after Connect returns, so a Connect that throws is tried again
            // on the next read, with the count still zero.
            source->Connect(api);
            ZQ_ExtSrcInfo.SetConnectFlag(source, true);
        }
        *count = source->Read(api, buffer, size);
    });
}

void ZQ_ExternalSourceTerminate(ZQ_SubFuncApiHandle_v_t environment, void* userData) {
    auto* source = static_cast<ZQ_ExternalSource_t*>(userData);
    if (source == nullptr) return;
    // Terminate is called even if no read ever connected the source.
    ZQ_EntryGuard(environment, [&] {
        ZQ_SubFuncAPI_t api(environment);
        source->Terminate(api);
    });
    delete source;
}
