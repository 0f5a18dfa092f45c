// Tuxedo start-up (placeholder until the workstation client start-up is built).
#include "tuxedo/TuxedoRuntime.h"

#include "log/QZLog.h"

int32_t GetServerType() { return SERVER_TYPE_TUXEDO; }

int32_t initTuxedoRuntimeEnviroment() {
    qzWriteDebug(CQZLog::GetInstance(), "[initTuxedoRuntimeEnviroment]Enter");
    qzWriteDebug(CQZLog::GetInstance(), "[initTuxedoRuntimeEnviroment]Leave");
    return -1;
}
