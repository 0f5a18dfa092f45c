// The server-type probe.
#include "data/ServerType.h"

#include "log/QZLog.h"
#include "platform/Platform.h"

int32_t GetServerType() {
    const char sep = platform::PathSeparator();
    std::string szHome = platform::GetCurrentDir();
    size_t pos = szHome.rfind(sep);
    if (pos != std::string::npos) szHome.erase(pos);
    std::string szProbe = szHome + sep + "bin" + sep + platform::ModuleFileName(TUXEDO_MODULE_NAME);
    if (!platform::FileExists(szProbe)) {
        qzWriteDebug(CQZLog::GetInstance(), "[GetServerType]后台模式：TUXEDO");
        return SERVER_TYPE_TUXEDO;
    }
    qzWriteDebug(CQZLog::GetInstance(), "[GetServerType]后台模式：ELMA");
    return SERVER_TYPE_ELMA;
}
