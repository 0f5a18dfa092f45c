// The two process-wide pointers that the registry hand-over leaves behind.
// Plain words written by SetIKnown and read by the log service and the quote reader.
#ifndef MOREL_HOST_HOSTGLOBALS_H
#define MOREL_HOST_HOSTGLOBALS_H

#include "host/HostInterfaces.h"

extern IKnown* g_pKnown;      // the host's registry as last handed to SetIKnown
extern IContext* g_pContext;  // the host's context object, found through "proc_c"

#endif
