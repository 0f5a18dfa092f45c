// The server type: which back end the host runs against, asked by the configuration
// record (the Tuxedo address it keeps) and by the Tuxedo start-up alike. The rule
// itself is deploy/Deployment.h's, which check follows too.
#ifndef MOREL_DATA_SERVERTYPE_H
#define MOREL_DATA_SERVERTYPE_H

#include <cstdint>

#include "deploy/Deployment.h"

// 1 (ELMA) when bin/wtuxws32.dll exists beside the working directory, else 2 (TUXEDO);
// the mode is logged at debug level.
int32_t GetServerType();

#endif
