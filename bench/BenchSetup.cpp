// Working folders of the benchmarks (see BenchSetup.h).
#include "BenchSetup.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <vector>

namespace benchsetup {
namespace {

long long MTime(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

bool MakeDirs(const std::string& path) {
    std::string cur;
    std::stringstream ss(path);
    std::string part;
    if (!path.empty() && path[0] == '/') cur = "/";
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        cur += part + "/";
        if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return path;
    return std::string(buf) + "/" + path;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return bool(out);
}

int Run(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// postgresql://USER:PASSWORD@HOST:PORT/DB -> postgresql://HOST:PORT/<db>: the plug-in
// names its accounts itself.
std::string ServerUrl(const std::string& adminUrl, const std::string& db) {
    const std::string scheme = "postgresql://";
    std::string rest = adminUrl.compare(0, scheme.size(), scheme) == 0 ? adminUrl.substr(scheme.size()) : adminUrl;
    rest = rest.substr(0, rest.find('/'));
    size_t at = rest.rfind('@');
    if (at != std::string::npos) rest = rest.substr(at + 1);
    return scheme + rest + "/" + db;
}

std::string WithDatabase(const std::string& adminUrl, const std::string& db) {
    size_t hostStart = adminUrl.find("://");
    size_t slash = adminUrl.find('/', hostStart == std::string::npos ? 0 : hostStart + 3);
    return (slash == std::string::npos ? adminUrl : adminUrl.substr(0, slash)) + "/" + db;
}

}  // namespace

const char kUser[] = "morel_ro";
const char kPassword[] = "ro_pass";

[[noreturn]] void UsageError(const char* program, const std::string& why, const char* usage) {
    std::fprintf(stderr, "%s: %s\n%s", program, why.c_str(), usage);
    std::exit(2);
}

Options ParseArgs(int* argc, char** argv, int defaultConstituents, const char* usage) {
    const char* program = std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0];
    Options o;
    o.constituents = defaultConstituents;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(usage, stdout);
            std::exit(0);
        }
        if (a == "--reuse-db") {
            o.reuse = true;
            continue;
        }
        // The options with a value, as --name=VALUE or --name VALUE.
        std::string name = a.substr(0, a.find('='));
        if (name != "--constituents" && name != "--workdir" && name != "--postgres" && name != "--via-port") {
            argv[kept++] = argv[i];
            continue;
        }
        std::string value;
        if (a.size() > name.size()) value = a.substr(name.size() + 1);
        else if (i + 1 < *argc) value = argv[++i];
        if (value.empty()) UsageError(program, name + " needs a value", usage);
        if (name == "--constituents" || name == "--via-port") {
            char* end = nullptr;
            long n = std::strtol(value.c_str(), &end, 10);
            long hi = name == "--constituents" ? kMaxConstituents : 65535;
            if (*end || n < 1 || n > hi)
                UsageError(program, name + " takes a number from 1 to " + std::to_string(hi) + ", not " + value, usage);
            (name == "--constituents" ? o.constituents : o.viaPort) = (int)n;
        } else {
            (name == "--workdir" ? o.workdir : o.postgres) = value;
        }
    }
    *argc = kept;
    argv[kept] = nullptr;
    return o;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Prepare(const Options& options, int loglevel, Workdir* out, std::string* error) {
    if (options.constituents < 1 || options.constituents > kMaxConstituents) {
        *error = "--constituents must lie in 1.." + std::to_string(kMaxConstituents);
        return false;
    }
    const std::string n = std::to_string(options.constituents);
    const bool server = !options.postgres.empty();
    std::string dir = options.workdir.empty()
                          ? std::string(MOREL_BUILD_DIR) + "/bench-work/" + (server ? "pg-n" : "n") + n
                          : Absolute(options.workdir);
    if (!MakeDirs(dir)) {
        *error = "cannot make " + dir;
        return false;
    }
    Workdir w;
    w.dir = dir;
    w.dbPath = dir + "/trade.db";
    w.quotes = dir + "/quotes.csv";
    w.config = dir + "/if-config.xml";

    const std::string src = MOREL_SOURCE_DIR;
    if (server) {
        // A server's database cannot be dated against the tools: it is made anew (unless
        // the run asks for the one already there).
        const std::string db = "morel_bench_n" + n;
        const bool make = !(options.reuse && MTime(w.quotes) >= 0);
        int rc = !make ? 0 : Run({src + "/db/generate", "--postgres", options.postgres, n, db, w.quotes});
        if (rc != 0) {
            *error = "db/generate --postgres " + n + " failed (" + std::to_string(rc) + ")";
            return false;
        }
        if (make) rc = Run({"psql", WithDatabase(options.postgres, db), "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c", "analyze"});
        if (rc != 0) {
            *error = "analyze of " + db + " failed (" + std::to_string(rc) + ")";
            return false;
        }
        w.dbPath = ServerUrl(options.postgres, db);
        if (options.viaPort > 0) {
            w.dbPath = "postgresql://127.0.0.1:" + std::to_string(options.viaPort) + "/" + db;
        }
    } else {
        // The database is made again when the tools or the schema changed since, or when
        // it was made for another size.
        const std::string stampPath = dir + "/constituents";
        long long made = MTime(w.dbPath);
        bool fresh = made >= 0 && MTime(w.quotes) >= 0 && made > MTime(src + "/db/generate") &&
                     made > MTime(src + "/db/schema.sql") && made > MTime(src + "/db/build") &&
                     ReadFile(stampPath) == n;
        if (!fresh) {
            int rc = Run({src + "/db/generate", n, w.dbPath, w.quotes});
            if (rc != 0) {
                *error = "db/generate " + n + " failed (" + std::to_string(rc) + ")";
                return false;
            }
            WriteFile(stampPath, n);
        }
    }

    std::string cfg = "<if-config>\n    <log><loglevel>" + std::to_string(loglevel) +
                      "</loglevel></log>\n    <db>\n        <dbname>" + w.dbPath +
                      "</dbname>\n        <username>" + kUser + "</username>\n        <password>" + kPassword +
                      "</password>\n"
                      "        <encryptkey></encryptkey>\n" +
                      (options.sessions > 0 ? "        <sessions>" + std::to_string(options.sessions) + "</sessions>\n"
                                            : std::string()) +
                      "    </db>\n</if-config>\n";
    if (!WriteFile(w.config, cfg)) {
        *error = "cannot write " + w.config;
        return false;
    }
    *out = w;
    return true;
}

namespace {
const std::size_t kArenaSize = std::size_t(256) << 20;
char* g_arena = nullptr;  // never freed: a benchmark program uses it to the end
std::size_t g_arenaUsed = 0;
}  // namespace

void* ArenaAlloc(std::size_t size) {
    if (!g_arena) g_arena = new char[kArenaSize];
    size = (size + 15) & ~(std::size_t)15;
    if (size > kArenaSize - g_arenaUsed) throw std::bad_alloc();
    void* p = g_arena + g_arenaUsed;
    g_arenaUsed += size;
    return p;
}

void ArenaFree(void*) {}

void ArenaReset() { g_arenaUsed = 0; }

namespace {
std::string Instance(const char* id, const char* type, int count) {
    return std::string("<r><i id=\"") + id + "\" etf=\"GEN001\" count=\"" + std::to_string(count) + "\" type=\"" + type +
           "\" sh=\"A100000001\" shseat=\"20001\" sz=\"0100000001\" szseat=\"300001\"/></r>";
}
}  // namespace

// Ids and codes of db/generate: ETF GEN001, creation instance 9001, redemption
// instance 9002, index-futures instance 9003; operator 1001 has revised prices.
std::vector<Case> Cases() {
    return {
        {"get_pcf_info", "get_pcf_info", "GEN001|1001"},
        {"get_purchasing_info:creation", "get_purchasing_info", Instance("9001", "P", 2)},
        {"get_purchasing_info:redemption", "get_purchasing_info", Instance("9002", "R", 1)},
        {"get_instance_detail2:etf", "get_instance_detail2", "9001"},
        {"get_instance_detail2:futures", "get_instance_detail2", "9003"},
    };
}

std::string ProgramFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, (size_t)n);
    return path.substr(0, path.rfind('/'));
}

namespace {
template <typename F>
void Resolve(void* h, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(h, name));
}
}  // namespace

bool ResolveBridge(Bridge* out, std::string* error) {
    void* h = dlopen((ProgramFolder() + "/libsqlbridge.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) h = dlopen("libsqlbridge.so", RTLD_NOW | RTLD_NOLOAD);
    if (!h) {
        *error = "the plug-in has not loaded libsqlbridge.so";
        return false;
    }
    Bridge b;
    Resolve(h, "sqlbridgeFetchStats", &b.fetchStats);
    Resolve(h, "sqlbridgeResetStats", &b.resetStats);
    Resolve(h, "connectDb", &b.connectDb);
    Resolve(h, "fetchSql", &b.fetchSql);
    Resolve(h, "deleteP", &b.deleteP);
    Resolve(h, "disConnectDb", &b.disConnectDb);
    if (!b.fetchStats || !b.resetStats || !b.connectDb || !b.fetchSql || !b.deleteP || !b.disConnectDb) {
        *error = "libsqlbridge.so lacks one of sqlbridgeFetchStats, sqlbridgeResetStats, connectDb, fetchSql, "
                 "deleteP, disConnectDb";
        return false;
    }
    *out = b;
    return true;
}

bool ReplayTrace(const Bridge& bridge, const std::string& dbPath, const std::string& tracePath,
                 std::vector<std::string>* texts, std::string* error) {
    std::ifstream in(tracePath, std::ios::binary);
    std::vector<std::string> statements;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.compare(0, 2, "--") != 0) statements.push_back(line);
    if (statements.empty()) {
        *error = "the call ran no statement";
        return false;
    }
    char err[1024] = {0};
    int h = bridge.connectDb(dbPath.c_str(), kUser, kPassword, err, sizeof err);
    if (h < 0) {
        *error = std::string("connectDb: ") + err;
        return false;
    }
    for (const std::string& sql : statements) {
        char* result = nullptr;
        int rc = bridge.fetchSql(h, sql.c_str(), &result);
        std::string text = result ? result : "";
        bridge.deleteP(result);
        if (rc != 0) {
            *error = "fetchSql: " + text;
            bridge.disConnectDb(h);
            return false;
        }
        texts->push_back(text);
    }
    bridge.disConnectDb(h);
    return true;
}

std::vector<std::pair<std::string, std::string>> ReadSecurities(const std::string& quotesPath) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string text = ReadFile(quotesPath);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        size_t c1 = line.find(','), c2 = line.find(',', c1 + 1);
        if (c1 == std::string::npos || c2 == std::string::npos) continue;
        out.emplace_back(line.substr(0, c1), line.substr(c1 + 1, c2 - c1 - 1));
    }
    return out;
}

}  // namespace benchsetup
