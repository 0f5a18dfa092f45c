// The server-type probe.
#include "data/ServerType.h"

#include "log/QZLog.h"
#include "platform/Platform.h"

// Probes the file system from the process's current directory on each call, keeping no result, and
// logs the mode found.
int32_t GetServerType() {
    const int32_t iType = ServerTypeOf(platform::GetCurrentDir());
    if (iType == SERVER_TYPE_TUXEDO)
        qzWriteDebug(CQZLog::GetInstance(), "[GetServerType]后台模式：TUXEDO");
    else
        qzWriteDebug(CQZLog::GetInstance(), "[GetServerType]后台模式：ELMA");
    return iType;
}
