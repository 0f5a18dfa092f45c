// The two process-wide pointers of the host's registry hand-over.
#include "host/HostGlobals.h"

IKnown* g_pKnown = nullptr;
IContext* g_pContext = nullptr;
