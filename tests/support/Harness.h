// Integration-test harness: fresh working folders with a database built from db/,
// an if-config.xml and a quotes file, and calls of the built plug-in through the
// morel-host program (one process per run, so every run has its own process state).
#ifndef MOREL_TESTS_HARNESS_H
#define MOREL_TESTS_HARNESS_H

#include <map>
#include <string>
#include <vector>

namespace harness {

// Folders of this build: the source tree and BUILD/bin (programs and libraries).
std::string SourceDir();
std::string BinDir();

// A new empty folder below BUILD/test-work, unique per call; the name is a readable prefix.
std::string MakeWorkdir(const std::string& name);

// db/build into dbPath: the schema, the sample data unless withSample is false, then
// each extra SQL text (UTF-8; converted to GBK like the sample). true on success.
// withOptional false: the optional columns are left out (db/build --without-optional).
bool BuildDb(const std::string& dbPath, bool withSample, const std::vector<std::string>& extraSqlUtf8 = {},
             bool withOptional = true);
// db/generate N into dbPath (and its quotes file into quotesPath when not empty).
bool GenerateDb(int constituents, const std::string& dbPath, const std::string& quotesPath = "");

struct Config {
    std::string dbname;                 // path of the database file
    std::string username = "morel_ro";  // the sample's limited account
    std::string password = "ro_pass";
    std::string encryptkey;             // empty: the built-in key is used and written back
    std::string sessions;               // db/sessions as it stands; empty: the key is left out
    int loglevel = 0;
    std::string tuxedoIp;
    std::string tuxedoPassword;
    std::string extraXml;               // appended inside <if-config> as it stands
};
// Writes workdir/if-config.xml (UTF-8 text of the sample is ASCII; values as given).
void WriteConfig(const std::string& workdir, const Config& cfg);
// Copies db/sample/quotes.csv (or the given file) to workdir/quotes.csv.
void WriteQuotes(const std::string& workdir, const std::string& fromPath = "");

// A workdir with the sample database (sample.db), the sample quotes and a config at
// the given log level: the common starting point of the business-function tests.
std::string SampleWorkdir(const std::string& name, int loglevel = 0);

struct RunResult {
    int exitCode = -1;   // the program's exit status (255 for a process that exited with -1)
    std::string out;     // standard output, exact bytes
    std::string err;     // standard error
};
// Runs a program (argv[0] is its path) in cwd with extra environment variables and
// collects its output; a run that outlives timeoutSeconds is killed (exitCode -1).
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::map<std::string, std::string>& env = {}, int timeoutSeconds = 600);
// Runs BUILD/bin/morel-host with the arguments in workdir (--workdir is added), with
// extra environment variables. The log goes to workdir/morel-host.log.
RunResult RunHost(const std::string& workdir, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {});
// morel-host --raw call NAME IN_PARAM: the exact reply bytes (GBK) without the line end.
std::string Call(const std::string& workdir, const std::string& function, const std::string& inParam,
                 const std::map<std::string, std::string>& env = {});

// A loopback TCP socket that listens and never accepts or answers: the system's queue
// takes connections, so a client connects and then waits for a word that never comes.
// Answers the socket (close it to stop) and its port in *port; -1 on failure.
int SilentListener(int* port);

// The wine program on PATH ("" when there is none), for the Windows build's checks.
std::string FindWine();

// Whole file as bytes ("" when missing), and a file written from bytes.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// The parts of text between separators; a separator at the end starts no empty part
// (replies of --print0, lines of a file).
std::vector<std::string> SplitAt(const std::string& text, char sep);
// UTF-8 <-> GBK for fixtures and readable assertions.
std::string ToGbk(const std::string& utf8);
std::string ToUtf8(const std::string& gbk);
// The host log of a workdir (GBK bytes) and whether it holds a line containing text.
std::string HostLog(const std::string& workdir);
bool LogHas(const std::string& workdir, const std::string& gbkText);

}  // namespace harness

#endif
