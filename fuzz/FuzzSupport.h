// Shared set-up of the fuzz targets: the input as the host hands it over, a private
// working folder holding an if-config.xml and the in-process fake host, so every log
// line of the product is formatted and handed over (and then dropped) on each run.
#ifndef MOREL_FUZZ_FUZZSUPPORT_H
#define MOREL_FUZZ_FUZZSUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ftw.h>
#include <limits.h>
#include <unistd.h>

#include "unit/FakeHost.h"

namespace fuzzsupport {

// The input bytes as they stand (dataset and file texts may hold NUL bytes).
inline std::string Bytes(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The input as the host's records hand it over: a C string, ending at the first NUL.
inline std::string CText(const uint8_t* data, size_t size) {
    std::string s = Bytes(data, size);
    s.resize(strlen(s.c_str()));
    return s;
}

inline void WriteText(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        abort();
    }
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

namespace detail {

inline std::string& Workdir() {
    static std::string* dir = new std::string;
    return *dir;
}

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

inline void RemoveWorkdir() {
    if (!Workdir().empty()) nftw(Workdir().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// libFuzzer reads its corpus folders, files and dictionary after LLVMFuzzerInitialize,
// from the working folder, which the targets change: relative paths become absolute
// first, and findings go to the starting folder unless a prefix is given. The new
// texts live as long as the process.
inline void AbsoluteArguments(int* argc, char*** argv) {
    char cwd[PATH_MAX];
    if (!argc || !argv || !getcwd(cwd, sizeof cwd)) return;
    bool prefixed = false;
    for (int i = 1; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        std::string option;
        for (const char* o : {"-artifact_prefix=", "-exact_artifact_path=", "-dict="})
            if (arg.compare(0, strlen(o), o) == 0) option = o;
        if (option.empty() && !arg.empty() && arg[0] == '-') continue;
        if (option == "-artifact_prefix=") prefixed = true;
        arg = arg.substr(option.size());
        if (arg.empty() || arg[0] == '/') continue;
        (*argv)[i] = strdup((option + cwd + "/" + arg).c_str());
    }
    if (prefixed) return;
    char** args = static_cast<char**>(calloc((size_t)*argc + 2, sizeof(char*)));
    for (int i = 0; i < *argc; ++i) args[i] = (*argv)[i];
    args[(*argc)++] = strdup((std::string("-artifact_prefix=") + cwd + "/").c_str());
    *argv = args;
}

}  // namespace detail

// Makes a fresh folder below /tmp, removed when the fuzzer exits, and changes into it
// (the product reads if-config.xml from the working folder). Returns the folder.
inline std::string MakeWorkdir(int* argc, char*** argv) {
    detail::AbsoluteArguments(argc, argv);
    char tmpl[] = "/tmp/morel-fuzz-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir || chdir(dir) != 0) {
        perror("fuzz workdir");
        abort();
    }
    detail::Workdir() = dir;
    atexit(detail::RemoveWorkdir);
    return dir;
}

// Writes if-config.xml at the log level with the given body after <log>, and installs
// the fake host. Level 0 formats every line of the product.
inline void WriteConfig(int logLevel, const std::string& configBody = "") {
    WriteText("if-config.xml", "<if-config><log><loglevel>" + std::to_string(logLevel) + "</loglevel></log>" +
                                   configBody + "</if-config>\n");
    fakehost::Install();
}

// Stops the run as a finding, naming the broken expectation.
inline void Require(bool condition, const char* what) {
    if (condition) return;
    fprintf(stderr, "fuzz: expectation broken: %s\n", what);
    abort();
}

// Drops the log lines the fake host collected, so a long run keeps a flat memory use.
inline void DropLogLines() { fakehost::Host().log.Take(); }

}  // namespace fuzzsupport

// The LLVMFuzzerInitialize of a target that needs only a working folder and the fake
// host at log level 0.
#define MOREL_FUZZ_IN_WORKDIR()                                        \
    extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {     \
        fuzzsupport::MakeWorkdir(argc, argv);                          \
        fuzzsupport::WriteConfig(0);                                   \
        return 0;                                                      \
    }

#endif
