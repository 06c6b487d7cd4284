// External sources returned by library functions: a producer of data that
// the running program reads piece by piece, registered through the
// external-source slots and driven by the read and terminate callbacks.
#pragma once

#include "libraries/database/api/zqapi.h"

class ZQ_ExternalSource_t {
  public:
    ZQ_ExternalSource_t();
    ZQ_ExternalSource_t(const ZQ_ExternalSource_t&) = delete;
    ZQ_ExternalSource_t& operator=(const ZQ_ExternalSource_t&) = delete;
    virtual ~ZQ_ExternalSource_t() = default;
    virtual ZQ_String_t Description() const;
    virtual void Connect(ZQ_SubFuncAPI_t&) {}
    virtual int Read(ZQ_SubFuncAPI_t& api, char* buffer, int size) = 0;
    virtual void Terminate(ZQ_SubFuncAPI_t&) {}

    bool IsBinaryMode() const { return binaryMode_; }
    bool IsUnbuffered() const { return unbuffered_; }

  protected:
    // A source that never asks IsBinaryMode or IsUnbuffered: handing it back
    // skips the query of the two modes, and both then answer false.
    void LeaveModesUnread() { modesRead_ = false; }

  private:
    friend class ZQ_ExtSrcInfo_t;
    friend class ZQ_ExtFuncAPI_t;
    bool binaryMode_ = false;
    bool unbuffered_ = false;
    bool connected_ = false;
    bool modesRead_ = true;
};

class ZQ_ExtSrcInfo_t {
  public:
    bool IsConnected(ZQ_ExternalSource_t* source) const { return source->connected_; }
    void SetConnectFlag(ZQ_ExternalSource_t* source, bool value) const {
        source->connected_ = value;
    }
};
extern const ZQ_ExtSrcInfo_t ZQ_ExtSrcInfo;

extern "C" {
void ZQ_ExternalSourceRead(ZQ_SubFuncApiHandle_v_t environment, void* source, int32_t size,
                           char* buffer, int32_t* count);
void ZQ_ExternalSourceTerminate(ZQ_SubFuncApiHandle_v_t environment, void* source);
}
