// The server type: which back end the host runs against, asked by the configuration
// record (the Tuxedo address it keeps) and by the Tuxedo start-up alike.
#ifndef MOREL_DATA_SERVERTYPE_H
#define MOREL_DATA_SERVERTYPE_H

#include <cstdint>

#define SERVER_TYPE_ELMA 1
#define SERVER_TYPE_TUXEDO 2

// The Tuxedo workstation library, by its Windows file name.
#define TUXEDO_MODULE_NAME "wtuxws32.dll"

// 1 (ELMA) when bin/wtuxws32.dll exists beside the working directory, else 2 (TUXEDO).
int32_t GetServerType();

#endif
