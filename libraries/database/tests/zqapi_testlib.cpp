// A function library built on the object wrapper for its end-to-end cases.
#include "libraries/database/zqapi_extsrc.h"
#include "libraries/database/zqapi_zqx.h"
