// Not compiled: the includes check reads it as a file of data/ that includes what the
// folder's rule forbids.
#include <cstring>

#include "config/Settings.h"
#include "data/QrySQL.h"
#include "etf/PCFInfo.h"
#include "../control/DataCtrl.h"
