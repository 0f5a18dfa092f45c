// The deployment's rules: library functions, the back end, start-up statements,
// dictionary probes, the client probe.
#include "deploy/Deployment.h"

#include <cstring>

#include "platform/Platform.h"
#include "text/ReadNumber.h"

// Holds the names, statements and path rules by which a deployment is judged, and reaches the
// system only through platform. The two name tables are indexed by the header's enums, so their
// order must match. The client's version passes through several steps: ReadOracleHome gives the
// home, ClientProbeProgram the program, RunClientProbe its text, ClientVersionOf the version in
// it, and VersionsAgree compares that with what ServerVersionOf kept. No function keeps state
// between calls.
const char* const kSqlBridgeFunctions[SQLBRIDGE_FUNCTION_COUNT] = {
    "connectDb",     "fetchSql", "executeSql", "disConnectDb", "deleteP",     "fetchSqlEx",   "batchExecuteSql",
    "executeSqlEx",  "commit",   "rollback",   "reLinkDb",     "fetchSqlIF2", "fetchSqlExIF2"};

const char* const kTuxedoFunctions[TUXEDO_FUNCTION_COUNT] = {
    "tpinit", "tpterm",    "tpchkauth",  "tpfree",      "tpalloc",    "tpcall",
    "tpacall", "tpgetrply", "gettperrno", "tpstrerror", "gettpurcode", "tuxputenv"};

bool TuxedoFunctionRequired(int iFunction) { return iFunction != TUXEDO_TPACALL; }

std::string ServerTypeProbePath(const std::string& szWorkDir) {
    const char sep = platform::PathSeparator();
    std::string szHome = szWorkDir;
    size_t pos = szHome.rfind(sep);
    // Only the last separator and what follows it are cut: "/srv/app/work" leads to
    // "/srv/app/bin", but "/srv/app/work/" to "/srv/app/work/bin". A name without a separator
    // stays whole.
    if (pos != std::string::npos) szHome.erase(pos);
    return szHome + sep + "bin" + sep + platform::ModuleFileName(TUXEDO_MODULE_NAME);
}

int32_t ServerTypeOf(const std::string& szWorkDir) {
    return platform::FileExists(ServerTypeProbePath(szWorkDir)) ? SERVER_TYPE_ELMA : SERVER_TYPE_TUXEDO;
}

const char* ServerTypeWord(int32_t iServerType) { return iServerType == SERVER_TYPE_ELMA ? "ELMA" : "TUXEDO"; }

const char kServerVersionSql[] = "select VerSion from v$instance";
const char kPrivilegedAccountSql[] =
    "select a.vc_user_name, a.vc_password from qzuserpassword a where a.l_user_type=5";

// A text shorter than 8 characters is returned whole.
std::string ServerVersionOf(const std::string& szFirstColumn) { return szFirstColumn.substr(0, 8); }

const OptionalColumn kOptionalColumns[OPTIONAL_COLUMN_COUNT] = {{"tetfbasicinfo", "c_type"},
                                                                {"tetfstocklistinfo", "en_purchase_balance"}};

// Oracle's dictionary keeps unquoted names in upper case, hence upper() on both. user_tab_cols
// lists only the tables the connected account owns.
std::string ColumnProbeSql(const std::string& szTable, const std::string& szColumn) {
    return "select count(*) isexist  from user_tab_cols where table_name = upper('" + szTable +
           "') and column_name = upper('" + szColumn + "')";
}

bool ColumnPresent(const std::string& szIsExist) { return text::AtoiRule(szIsExist.c_str()) != 0; }

std::string ReadOracleHome(bool& keyOpened, bool& found) {
    return platform::ReadSystemEnvironment("ORACLE_HOME", keyOpened, found);
}

bool OracleHomeAbsolute(const std::string& szOracleHome) { return platform::IsAbsolutePath(szOracleHome); }

std::string OracleToolPath(const std::string& szOracleHome, const char* szTool) {
    // Returning here also keeps an empty home from reaching back() below, which needs at least one
    // character.
    if (!OracleHomeAbsolute(szOracleHome)) return std::string();
    std::string szHome = szOracleHome;
#ifdef _WIN32
    if (szHome.back() == '\\' || szHome.back() == '/') szHome.pop_back();
    return szHome + "\\BIN\\" + szTool + ".exe";
#else
    return szHome + "/bin/" + szTool;
#endif
}

std::string ClientProbeProgram(const std::string& szOracleHome) { return OracleToolPath(szOracleHome, "sqlplus"); }

bool RunClientProbe(const std::string& szProgram, char* szOut) {
    char szArea[1025];  // one byte beyond the reading area keeps its text terminated
    memset(szArea, 0, sizeof szArea);
    // szOut is written only when a piece arrives, so a program that prints nothing leaves the
    // caller's zeros, an empty text.
    return platform::RunHiddenProbe(szProgram, {"-v"},
                                    [&](const char* p, size_t n) { PlaceProbePiece(szArea, p, n, szOut); });
}

// Each piece replaces the output and is not appended: after "ABCDEF", a piece "xy" leaves "xyCDEF"
// in the area and in szOut.
void PlaceProbePiece(char* szArea, const char* pPiece, size_t uLen, char* szOut) {
    if (uLen > 1024) uLen = 1024;
    memcpy(szArea, pPiece, uLen);
    size_t uText = strnlen(szArea, 1024);
    // 255 characters and the closing zero fill the 256 bytes of szOut exactly.
    if (uText > 255) uText = 255;
    memcpy(szOut, szArea, uText);
    szOut[uText] = '\0';
}

std::string TrimBlanks(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

bool ClientVersionOf(const char* szProbeText, std::string& szVersion) {
    szVersion.clear();
    std::string szText = szProbeText ? szProbeText : "";
    size_t uBlank = szText.size() > 10 ? szText.find(' ', 10) : std::string::npos;
    if (uBlank == std::string::npos) return false;
    szVersion = TrimBlanks(szText.substr(uBlank, 9));
    return true;
}

bool VersionsAgree(const std::string& szServerVersion, const std::string& szClientVersion) {
    // Only the server's side is trimmed, as ClientVersionOf has already trimmed the other. Its 9
    // characters begin with a blank, which leaves at most 8, the length ServerVersionOf keeps.
    return TrimBlanks(szServerVersion) == szClientVersion;
}

std::string OracleClientBin(const std::string& szOracleHome) {
    return szOracleHome + platform::PathSeparator() + "BIN" + platform::PathSeparator();
}

std::string OracleClientTarget(const std::string& szOracleHome) { return OracleClientBin(szOracleHome) + "orasql10.dll"; }

std::string OracleClientCopySource(const std::string& szOracleHome) {
    const std::string szBin = OracleClientBin(szOracleHome);
    // An empty result means either that the target is already there or that no source was found;
    // the caller cannot tell which from it.
    if (platform::FileExists(szBin + "orasql10.dll")) return std::string();
    // Counting upward makes the lowest number win. At 10 the name is the target itself, just found
    // absent.
    for (int n = 9; n <= 13; ++n) {
        std::string szFrom = szBin + "orasql" + std::to_string(n) + ".dll";
        if (platform::FileExists(szFrom)) return szFrom;
    }
    return std::string();
}
