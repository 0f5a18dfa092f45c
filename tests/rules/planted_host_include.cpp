// Not compiled: the includes check reads it as a file of companions/host that reaches a
// room of the product its rule does not name.
#include "HostLib.h"
#include "deploy/Deployment.h"
#include "etf/PCFInfo.h"
