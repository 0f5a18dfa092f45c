// Shared set-up of the fuzz targets: a private working folder holding an if-config.xml
// at log level 0 and the in-process fake host, so every log line of the product is
// formatted and handed over (and then dropped) on each run.
#ifndef MOREL_FUZZ_FUZZSUPPORT_H
#define MOREL_FUZZ_FUZZSUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "unit/FakeHost.h"

namespace fuzzsupport {

inline void WriteText(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        abort();
    }
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Makes a fresh folder, changes into it and writes if-config.xml with the given body
// inside <if-config> (the log level comes first). Returns the folder.
inline std::string EnterWorkdir(const std::string& configBody = "") {
    char tmpl[] = "/tmp/morel-fuzz-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir || chdir(dir) != 0) {
        perror("fuzz workdir");
        abort();
    }
    WriteText("if-config.xml", "<if-config><log><loglevel>0</loglevel></log>" + configBody + "</if-config>\n");
    fakehost::Install();
    return dir;
}

// Drops the log lines the fake host collected, so a long run keeps a flat memory use.
inline void DropLogLines() { fakehost::Host().log.Take(); }

}  // namespace fuzzsupport

#endif
