// A deployment copied from the build under test, for the tests of check against the
// library: the host, the plug-in and the platform libraries in DIR/lib, a working folder
// DIR/run with the sample database, its quotes and a configuration, and DIR/bin holding
// the Tuxedo library where the server is an ELMA one.
#ifndef MOREL_TESTS_CHECK_DEPLOYMENT_H
#define MOREL_TESTS_CHECK_DEPLOYMENT_H

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/Harness.h"

namespace deploytest {

namespace fs = std::filesystem;

#ifdef CHECK_UNDER_WINE
const std::string kBuildBin = MOREL_WIN32_BIN;
const char* const kHost = "morel-host.exe";
const char* const kPlugin = "morel_data.dll";
#else
const std::string kBuildBin = harness::BinDir();
const char* const kHost = "morel-host";
const char* const kPlugin = "libmorel_data.so";
#endif

// The file of a platform library, by its Windows name, on the build under test.
inline std::string ModuleFile(const std::string& dllName) {
#ifdef CHECK_UNDER_WINE
    return dllName;
#else
    return "lib" + dllName.substr(0, dllName.size() - 4) + ".so";
#endif
}

const char* const kLibraries[] = {"sqlbridge.dll", "tickport.dll", "wtuxws32.dll"};

struct Deployment {
    const char* name;
    bool elma;            // ../bin of the working folder holds the Tuxedo library
    const char* missing;  // the platform library left out, or null
};

// A deployment made on disk: DIR/lib (programs), DIR/run (working folder), DIR/bin.
struct Made {
    std::string lib, run;
};

inline Made MakeDeployment(const Deployment& d, const std::string& tuxedoIp, std::string* why) {
    const std::string root = harness::MakeWorkdir(std::string("verdicts-") + d.name);
    Made m{root + "/lib", root + "/run"};
    fs::create_directories(m.lib);
    fs::create_directories(m.run);
    std::vector<std::string> files = {kHost, kPlugin};
    for (const char* l : kLibraries)
        if (!d.missing || std::string(l) != d.missing) files.push_back(ModuleFile(l));
    for (const std::string& f : files) {
        std::error_code ec;
        fs::copy_file(kBuildBin + "/" + f, m.lib + "/" + f, ec);
        if (ec) {
            *why = "no " + f + " in " + kBuildBin + ": build it first";
            return m;
        }
    }
    if (d.elma) {
        fs::create_directories(root + "/bin");
        harness::WriteFile(root + "/bin/" + ModuleFile("wtuxws32.dll"), "");
    }
    EXPECT_TRUE(harness::BuildDb(m.run + "/sample.db", true));
    harness::WriteQuotes(m.run);
    harness::Config cfg;
    cfg.dbname = "sample.db";
    cfg.loglevel = 0;
    cfg.tuxedoIp = tuxedoIp;
    cfg.tuxedoPassword = "app-secret";
    harness::WriteConfig(m.run, cfg);
    return m;
}

// The market-data library takes a fresh process's first reading only once the file has
// stayed unchanged for TICKPORT_SETTLE_MS (a second by default), so every host started
// on a quote file would wait that long. These folders' files are written whole before
// the host starts and no case here is about that wait: it is set to none, unless a case
// sets it itself.
inline std::map<std::string, std::string> WithoutSettleWait(std::map<std::string, std::string> env) {
    env.emplace("TICKPORT_SETTLE_MS", "0");
    return env;
}

// The copied host with ARGS in the working folder.
inline harness::RunResult RunCopiedHost(const Made& m, const std::vector<std::string>& args,
                                        std::map<std::string, std::string> env = {}) {
    env = WithoutSettleWait(env);
    std::vector<std::string> argv;
#ifdef CHECK_UNDER_WINE
    argv = {harness::FindWine(), m.lib + "/" + kHost};
    env["WINEPREFIX"] = harness::SourceDir() + "/build/wineprefix";
    env["WINEDEBUG"] = "-all";
#else
    argv = {m.lib + "/" + kHost};
#endif
    argv.insert(argv.end(), args.begin(), args.end());
    return harness::RunProgram(argv, m.run, env, 300);
}

// check --json's document; a null one when the output is not JSON.
inline nlohmann::json CheckDocument(const std::string& out) { return nlohmann::json::parse(out, nullptr, false); }

// The check of that name in a document, or a null one.
inline nlohmann::json CheckNamed(const nlohmann::json& doc, const std::string& name) {
    if (doc.is_object() && doc.contains("checks"))
        for (const auto& c : doc["checks"])
            if (c.value("name", "") == name) return c;
    return nullptr;
}

}  // namespace deploytest

#endif
