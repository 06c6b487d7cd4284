// External outputs and external sources: the records a library builds
// during an external-function call (slots 57 to 77 and 119 to 122), handed
// over as the function's result to the stream that the calling OPEN
// prepared, or to the scan input that reads the function's source; and the
// drivers through which the stream and input code call the library's
// subfunctions afterwards.
#pragma once

#include <cstdint>

#include "zqxf.h"

void VHxf_InitExternalStreams();
void VHxf_TermExternalStreams();

// At the end of every call: handles the library made are freed, and the
// records it did not return go back to the pool without any subfunction
// being called.
void VHxf_ReleaseCallExternalStreams();
// The result of an external-output function goes to the open frame of the
// calling instruction; that of an external-source function becomes the
// pending source. False when the library set no result.
bool VHxf_HandOverExternalOutput();
bool VHxf_HandOverExternalSource();
bool VHxf_HasExternalResult();

// Slots 57 to 77 and 119 to 122.
ZQXF_ExternalOutput_type* VHxf_CreateExternalOutput(VHxf_apiHandle* h);
ZQXF_OutputQuery_type* VHxf_OutputQueryHandle(VHxf_apiHandle* h);
int32_t VHxf_SetExternalOutputReturnValue(VHxf_apiHandle* h, ZQXF_ExternalOutput_type* output);
int32_t VHxf_ReleaseExternalOutput(VHxf_apiHandle* h);
int32_t VHxf_SetConnectFunction(VHxf_apiHandle* h, ZQXF_OutputNoticeFunction_type* function);
int32_t VHxf_SetDisconnectFunction(VHxf_apiHandle* h, ZQXF_OutputNoticeFunction_type* function);
int32_t VHxf_SetReconnectFunction(VHxf_apiHandle* h, ZQXF_OutputNoticeFunction_type* function);
int32_t VHxf_SetTerminateFunction(VHxf_apiHandle* h, ZQXF_OutputNoticeFunction_type* function);
int32_t VHxf_SetWriteFunction(VHxf_apiHandle* h, ZQXF_OutputWriteFunction_type* function);
int32_t VHxf_SetHasNameFunction(VHxf_apiHandle* h, ZQXF_OutputHasNameFunction_type* function);
int32_t VHxf_SetNameLengthFunction(VHxf_apiHandle* h, ZQXF_OutputNameLengthFunction_type* function);
int32_t VHxf_SetNameFunction(VHxf_apiHandle* h, ZQXF_OutputNameFunction_type* function);
int32_t VHxf_SetFlushFunction(VHxf_apiHandle* h, ZQXF_OutputNoticeFunction_type* function);
int32_t VHxf_SetOutputUserInfo(VHxf_apiHandle* h, void* userData);
int32_t VHxf_IsAppending(VHxf_apiHandle* h);
int32_t VHxf_BinaryOrdering(VHxf_apiHandle* h);
int32_t VHxf_IsBinaryMode(VHxf_apiHandle* h);
int32_t VHxf_IsUnbuffered(VHxf_apiHandle* h);
ZQXF_ExternalSource_type* VHxf_CreateExternalSource(VHxf_apiHandle* h);
int32_t VHxf_SetExternalSourceReturnValue(VHxf_apiHandle* h, ZQXF_ExternalSource_type* source);
int32_t VHxf_ReleaseExternalSource(VHxf_apiHandle* h);
int32_t VHxf_SetSourceReadFunction(VHxf_apiHandle* h, ZQXF_SourceReadFunction_type* function);
int32_t VHxf_SetSourceTerminateFunction(VHxf_apiHandle* h,
                                        ZQXF_SourceTerminateFunction_type* function);
int32_t VHxf_SetSourceUserInfo(VHxf_apiHandle* h, void* userData);
ZQXF_SourceQuery_type* VHxf_SourceQueryHandle(VHxf_apiHandle* h);
