// The test seam of the log service, for tests and benchmarks only (in the product only
// the file that defines it includes it).
#ifndef MOREL_LOG_TESTSEAMS_H
#define MOREL_LOG_TESTSEAMS_H

// Forgets the host's log component found earlier, so the next write looks it up
// again (for tests that change the registry).
void qzForgetHostLog();

#endif
