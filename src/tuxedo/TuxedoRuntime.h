// The server-type probe and the Tuxedo workstation client start-up run by OnStart.
#ifndef MOREL_TUXEDO_TUXEDORUNTIME_H
#define MOREL_TUXEDO_TUXEDORUNTIME_H

#include <cstdint>

#define SERVER_TYPE_ELMA 1
#define SERVER_TYPE_TUXEDO 2

// 1 (ELMA) when bin/wtuxws32.dll exists beside the working directory, else 2 (TUXEDO).
int32_t GetServerType();
// The whole work of OnStart: 0 when the client joined the application, else -1.
int32_t initTuxedoRuntimeEnviroment();

#endif
