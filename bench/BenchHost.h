// The start of a benchmark program that calls through the host: its working folder
// prepared and entered, its quotes file named, a host opened on the plug-in.
#ifndef MOREL_BENCH_BENCHHOST_H
#define MOREL_BENCH_BENCHHOST_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchSetup.h"
#include "HostLib.h"

namespace benchsetup {

// Prepares the folder of options (log level 3), enters it (the plug-in reads
// if-config.xml in the working folder), names its quotes file to the market-data library
// and opens a host on the plug-in, kept for the life of the process as a server keeps it.
// A failure ends the program: "PROGRAM: WHY" on standard error, exit status 1.
inline morelhost::Host* OpenHost(const Options& options, const char* program, Workdir* w) {
    std::string error;
    if (!Prepare(options, 3, w, &error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        std::exit(1);
    }
    if (chdir(w->dir.c_str()) != 0 || setenv("TICKPORT_QUOTES", w->quotes.c_str(), 1) != 0) {
        std::fprintf(stderr, "%s: cannot enter %s\n", program, w->dir.c_str());
        std::exit(1);
    }
    morelhost::HostOptions ho;
    ho.logPath = w->dir + "/morel-host.log";
    ho.keepLogInMemory = false;
    auto* host = new morelhost::Host(ho);
    if (!host->Open(&error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        std::exit(1);
    }
    return host;
}

}  // namespace benchsetup

#endif
