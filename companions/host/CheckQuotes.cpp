// check's group of the market-data library: the library loads with the functions the
// plug-in resolves; the constituents of the ETFs in the database (or of --etf) asked
// for through tickFetch as the calls ask, counted as quoted, falling back to the
// previous close, or quoted at a price of 0; and the quote file examined only where
// the library in place is the one that reads it (it answers tickStatus, or it is the
// project's own library). The server's own library is judged by its answers alone.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "CheckGroups.h"
#include "HostOs.h"
#include "SessionClock.h"
#include "TickStatus.h"
#include "deploy/BuildVersion.h"
#include "deploy/QuoteRecord.h"
#include "text/SqlText.h"

namespace morelhost {

namespace {

typedef void (*PFN_init)(void*);

// A file time this far ahead of the clock is a skew, not the rounding of a file system.
const long long kAheadMs = 2000;
// Codes named in a line at most.
const size_t kNamed = 10;

std::string Named(const std::vector<std::string>& codes) {
    std::vector<std::string> shown(codes.begin(), codes.begin() + (long)std::min(codes.size(), kNamed));
    return " (" + Joined(shown, " ") + (codes.size() > kNamed ? " …" : "") + ")";
}

// The one result of a check that may find several things: the worst shown, the others
// after it.
struct Finding {
    CheckStatus status;
    std::string message, fix;
};
CheckResult& Report(Group& g, const char* name, std::vector<Finding> found, const std::string& described,
                    const std::string& okMessage) {
    if (found.empty()) return g.Ok(name, okMessage);
    auto rank = [](CheckStatus s) { return s == CheckStatus::kFail ? 2 : s == CheckStatus::kWarn ? 1 : 0; };
    std::stable_sort(found.begin(), found.end(),
                     [&](const Finding& a, const Finding& b) { return rank(a.status) > rank(b.status); });
    std::string message = described + ": " + found[0].message, fix = found[0].fix;
    for (size_t i = 1; i < found.size(); ++i) message += "; also " + found[i].message, fix += "; " + found[i].fix;
    return g.Add(name, found[0].status, message, fix);
}

const char kNoQuoteAtAll[] = "the market-data library answers no quote for any of them";
const char kRewrittenInPlace[] = "rewritten in place without pause: write a new file and rename it over";
const char kSkewFix[] =
    "set this machine's clock and the feed's by NTP: the library never trusts a file's time, but an age judged "
    "against it is wrong by as much";

// The age and the lag of a file written at WRITTEN, and its time ahead of the clock;
// answers the lag in seconds (negative: not late), judged by the session hours in the
// zone the options name, which the age then states.
long JudgeTime(const CheckOptions& o, time_t written, long long aheadMs, std::vector<Finding>& found,
               std::string& age) {
    const time_t now = time(nullptr);
    const long long ms = (long long)(now - written) * 1000;
    if (aheadMs <= 0 && ms < 0) aheadMs = -ms;
    if (aheadMs > kAheadMs) {
        age = "dated " + HumanMilliseconds(aheadMs) + " ahead of this machine's clock";
        found.push_back({CheckStatus::kWarn, "a clock skew, or a feed on another machine's clock", kSkewFix});
        return 0;
    }
    const SessionZone zone = o.sessionZoneGiven ? SessionZone{false, o.sessionZoneMinutes} : SessionZone();
    // The hours the lag is judged by, and the zone they are read in.
    age = "written " + HumanMilliseconds(ms) + " ago; sessions Monday to Friday 09:15 to 15:00 in " +
          ZoneName(zone, now) + " (--session-tz)";
    const long lag = QuoteLag(now, written, zone);
    if (o.quoteAge > 0 && lag > o.quoteAge)
        found.push_back({CheckStatus::kWarn,
                         HumanDuration(lag) + " behind the feed, more than " + HumanDuration(o.quoteAge) +
                             " (--quote-age)",
                         "the calls answer code 0 with stale prices: check the quote feed that writes the file"});
    return lag;
}

// The file as the library in place says it read it (tickStatus).
void FileByStatus(CheckState& s, Group& g, PFN_tickStatus status) {
    TickStatus st;
    std::string why;
    if (!AskTickStatus(status, st, &why))
        return (void)g.Warn("quotes.file", "tickStatus gives no reading: " + why,
                            "use the market-data library of the same release as the plug-in");
    const std::string shown = st.file.empty() ? std::string("the quote file") : U(os::ResolvePath(os::CurrentDir(), st.file));
    // A file that is not there, or not a regular one, is said as check's own reading says it.
    if (!st.file.empty()) {
        std::vector<char> none;
        const platform::FileFault fault = platform::ReadRegularFile(st.file, none, nullptr);
        if (fault == platform::FileFault::kMissing || fault == platform::FileFault::kNotRegular ||
            fault == platform::FileFault::kDenied)
            return (void)g.Fail("quotes.file", shown + ": " + FaultText(fault),
                                "write the quote file (or point TICKPORT_QUOTES at it): without it every price is "
                                "missing");
    }
    std::vector<Finding> found;
    if (!st.whole)
        found.push_back({CheckStatus::kFail,
                         "no whole reading" + (st.warning.empty() ? std::string() : " (" + U(st.warning) + ")"),
                         "write the quote file (or point TICKPORT_QUOTES at it), a new file renamed over the old "
                         "one: until a whole reading exists every call takes the previous close"});
    if (st.whole && st.securities == 0 && st.refused == 0)
        found.push_back({CheckStatus::kFail, "holds no quote (a header line at most)",
                         "check the quote feed: every call takes the previous close"});
    if (st.refused > 0)
        found.push_back({CheckStatus::kFail,
                         "line " + std::to_string(st.firstRefused) + " refused (" + U(st.firstRefusedReason) + "), " +
                             std::to_string(st.refused) + " line" + (st.refused == 1 ? "" : "s") + " refused",
                         "write every price and volume as a plain number with a decimal point (5.43): a refused "
                         "line's security has no quote and its calls take the previous close"});
    if (!st.settled)
        found.push_back({CheckStatus::kWarn, "it changes while check looks", kRewrittenInPlace});
    else if (!st.warning.empty() && st.whole)
        found.push_back({CheckStatus::kWarn, U(st.warning), "see the library's log line of the same text"});
    std::string age;
    struct stat fst;
    long lag = 0;
    const bool statted = !st.file.empty() && stat(st.file.c_str(), &fst) == 0;
    if (statted)
        lag = JudgeTime(s.options, fst.st_mtime, st.fileTimeAheadMs, found, age);
    else if (st.ageMs >= 0)
        age = "written " + HumanMilliseconds(st.ageMs) + " ago";
    std::string described = shown + ": " + std::to_string(st.securities) + " securities" + (age.empty() ? "" : ", " + age);
    CheckResult& result = Report(g, "quotes.file", found, described, described + " (as the market-data library read it)")
                              .Value("securities", (double)st.securities)
                              .Value("refused_lines", (double)st.refused)
                              .Value("file_time_ahead_ms", (double)st.fileTimeAheadMs);
    if (st.ageMs >= 0) result.Value("age_ms", (double)st.ageMs);
    if (statted)
        result.Value("age_seconds", (double)(time(nullptr) - fst.st_mtime)).Value("lag_seconds", (double)lag);
}

// Check's own reading of the project's market-data library's file, for a library
// without tickStatus: TICKPORT_QUOTES, else quotes.csv of the working folder; each
// line market,code and 41 numbers.
void FileByReading(CheckState& s, Group& g) {
    const char* env = getenv("TICKPORT_QUOTES");
    const std::string file = (env && *env) ? env : "quotes.csv";
    const std::string shown = os::ResolvePath(os::CurrentDir(), file);
    struct stat st, before;
    std::vector<char> bytes;
    // Read once, never waiting: a FIFO, a folder or a device is refused.
    const bool statted = stat(file.c_str(), &before) == 0;
    const platform::FileFault fault = platform::ReadRegularFile(file, bytes, nullptr);
    if (fault != platform::FileFault::kNone || stat(file.c_str(), &st) != 0)
        return (void)g.Fail(
            "quotes.file",
            shown + ": " + FaultText(fault == platform::FileFault::kNone ? platform::FileFault::kMissing : fault),
            "write the quote file (or point TICKPORT_QUOTES at it): without it every price is missing");
    long long securities = 0, lineNo = 0, badLine = 0;
    bool sawHeader = false;
    std::string badWhy;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream parts(line);
        for (std::string f; std::getline(parts, f, ',');) fields.push_back(f);
        if (fields.size() < 2) continue;
        // A first line of names (no digit in its price field) is a header.
        const bool header = !securities && !sawHeader && fields.size() > 2 &&
                            fields[2].find_first_of("0123456789") == std::string::npos;
        if (header) {
            sawHeader = true;
            continue;
        }
        ++securities;
        for (size_t k = 2; k < fields.size() && k < 43 && !badLine; ++k) {
            const std::string& f = fields[k];
            char* end = nullptr;
            strtod(f.c_str(), &end);
            if (!f.empty() && (end == f.c_str() || *end))
                badLine = lineNo, badWhy = "field " + std::to_string(k + 1) + " \"" + f.substr(0, 20) + "\" is not a number";
        }
    }
    std::vector<Finding> found;
    if (!securities)
        found.push_back({CheckStatus::kFail, "holds no quote (a header line at most)",
                         "check the quote feed: every call takes the previous close"});
    if (badLine)
        found.push_back({CheckStatus::kFail, "line " + std::to_string(badLine) + ": " + badWhy,
                         "write every price and volume as a plain number with a decimal point (5.43): the library "
                         "reads such a field as 0 or cut"});
    // A size or time that moved while check read it: a feed writing in place.
    if (!statted || before.st_size != st.st_size || before.st_mtime != st.st_mtime ||
        (off_t)bytes.size() != st.st_size)
        found.push_back({CheckStatus::kWarn, "it changes while check looks", kRewrittenInPlace});
    std::string age;
    const long lag = JudgeTime(s.options, st.st_mtime, 0, found, age);
    const std::string described = shown + ": " + std::to_string(securities) + " securities, " + age;
    Report(g, "quotes.file", found, described, described)
        .Value("securities", (double)securities)
        .Value("age_seconds", (double)(time(nullptr) - st.st_mtime))
        .Value("lag_seconds", (double)lag);
}

// The constituents the calls ask quotes of: market, code, suspended (their calls take
// the previous close without asking).
struct Constituent {
    std::string market, code;
    bool suspended;
};

bool Constituents(CheckState& s, std::vector<Constituent>& out, size_t* etfs, std::string* error) {
    std::string sql =
        "select distinct a.vc_report_code, b.c_market_no, a.vc_stock_code, b.c_stop_flag from tetfstocklistinfo a "
        "join tstockinfo b on a.vc_stock_code = b.vc_report_code where b.c_stock_type = '1'";
    if (!s.options.etf.empty()) sql += " and a.vc_report_code = " + text::SqlQuote(s.options.etf);
    sql += " order by b.c_market_no, a.vc_stock_code";
    Dataset rows;
    if (!s.sql.Query(s.handle, sql, rows, error)) return false;
    std::vector<std::string> seen, reports;
    for (size_t i = 0; i < rows.Rows(); ++i) {
        const std::string report = rows.At(i, "vc_report_code");
        if (std::find(reports.begin(), reports.end(), report) == reports.end()) reports.push_back(report);
        const std::string key = rows.At(i, "c_market_no") + ":" + rows.At(i, "vc_stock_code");
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        out.push_back({rows.At(i, "c_market_no"), rows.At(i, "vc_stock_code"), rows.At(i, "c_stop_flag") == "1"});
    }
    *etfs = reports.size();
    return true;
}

void CheckConstituents(CheckState& s, Group& g, PFN_QuoteFetch fetch) {
    if (s.handle < 0) return g.Skip("quotes.etf", "the database is not open (db.limited)");
    std::vector<Constituent> list;
    size_t etfs = 0;
    std::string error;
    if (!Constituents(s, list, &etfs, &error))
        return (void)g.Fail("quotes.etf", "the constituents cannot be read: " + U(error),
                            "fix the database checks first");
    const std::string what = s.options.etf.empty() ? std::to_string(etfs) + " ETF" + (etfs == 1 ? "" : "s")
                                                   : "ETF " + s.options.etf;
    if (list.empty()) {
        if (!s.options.etf.empty())
            return (void)g.Fail("quotes.etf", what + ": no constituent in tetfstocklistinfo", "check the report code");
        return (void)g.Warn("quotes.etf", "no constituent in tetfstocklistinfo",
                            "get_pcf_info answers 无成份股信息 for every ETF: fill in the ETF tables");
    }
    std::vector<std::string> none, zero;
    size_t suspended = 0, quoted = 0;
    for (const Constituent& c : list) {
        if (c.suspended) {
            ++suspended;
            continue;
        }
        const std::string name = c.market + ":" + c.code;
        switch (QuoteUseOf(fetch(c.market.empty() ? '1' : (unsigned char)c.market[0], c.code.c_str()))) {
            case QuoteUse::kPriced: ++quoted; break;
            case QuoteUse::kZero: zero.push_back(name); break;
            case QuoteUse::kNone: none.push_back(name); break;
        }
    }
    const size_t asked = list.size() - suspended;
    std::string described = what + ": " + std::to_string(list.size()) + " constituents, " + std::to_string(quoted) +
                            " with a quote, " + std::to_string(none.size()) + " falling back to the previous close";
    if (!zero.empty()) described += ", " + std::to_string(zero.size()) + " quoted at a price of 0";
    if (suspended) described += ", " + std::to_string(suspended) + " suspended (the previous close, as always)";
    std::vector<Finding> found;
    if (!zero.empty())
        found.push_back({CheckStatus::kFail, "quoted at a price of 0" + Named(zero),
                         "the feed writes prices the library reads as 0 (a decimal comma, a unit, a number in "
                         "quotes): the calls answer code 0 with a price of 0, at the lower limit"});
    if (asked && !quoted && zero.empty())
        found.push_back({CheckStatus::kFail, kNoQuoteAtAll,
                         "check the quote feed of the market-data library: every call takes the previous close"});
    else if (!none.empty())
        found.push_back({CheckStatus::kWarn, "no quote" + Named(none),
                         "their replies go without a real-time price: check the quote feed for them"});
    Report(g, "quotes.etf", found, described, described)
        .Value("constituents", (double)list.size())
        .Value("quoted", (double)quoted)
        .Value("previous_close", (double)none.size())
        .Value("zero_price", (double)zero.size())
        .Value("suspended", (double)suspended);
}

// The project's own market-data library: its version names it (the server's carries
// none of ours).
bool OwnLibrary(const std::string& where) {
    const BuildVersion v = VersionOfFile(where);
    return v.bKnown && v.szProductName == "morel_data" &&
           v.szOriginalName == platform::ModuleFileName("tickport.dll");
}

}  // namespace

void CheckQuotesGroup(CheckState& s, CheckReport& r) {
    Group g(r, "quotes", {"quotes.library", "quotes.file", "quotes.etf"});
    std::string where, error;
    void* lib = LoadBeside(s.options.pluginPath, "tickport.dll", &where, &error);
    if (!lib) return NotLoadedBeside(g, "quotes.library", where, error, "market-data library", "without it every price is missing");
    auto fetch = (PFN_QuoteFetch)os::FindSymbol(lib, "tickFetch");
    auto init = (PFN_init)os::FindSymbol(lib, "init");
    auto status = (PFN_tickStatus)os::FindSymbol(lib, "tickStatus");
    if (!fetch) {
        g.Fail("quotes.library", where + ": lacks tickFetch", "install the market-data library of the platform");
        return;
    }
    const bool own = OwnLibrary(where);
    const std::string version = VersionWords(VersionOfFile(where));
    std::vector<std::string> missing;
    for (const char* f : {"tickFetchGz", "init"})
        if (!os::FindSymbol(lib, f)) missing.push_back(f);
    if (!missing.empty())
        g.Warn("quotes.library", where + ": lacks " + Joined(missing) + "; " + version,
               "quotes are served; the library logs it once");
    else
        g.Ok("quotes.library", where + ": loads, tickFetch, tickFetchGz, init" + (status ? ", tickStatus" : "") + "; " +
                                   (own ? "the project's own, " : "") + version);

    // The calls' questions first: a library reads its file at the first of them.
    if (init) init(nullptr);
    fetch('1', "000000");
    const size_t before = r.checks.size();
    CheckConstituents(s, g, fetch);
    std::vector<CheckResult> constituents(r.checks.begin() + (long)before, r.checks.end());
    r.checks.resize(before);

    if (status)
        FileByStatus(s, g, status);
    else if (own)
        FileByReading(s, g);
    else
        g.Skip("quotes.file", where + " is not the project's library and says nothing of a file (no tickStatus): it "
                              "reads its own feed, and is judged by its answers (quotes.etf)");
    // No quote at all follows from a quote file that failed: one failure, named there.
    const bool fileFailed = std::any_of(r.checks.begin() + (long)before, r.checks.end(), [](const CheckResult& c) {
        return c.name == "quotes.file" && c.status == CheckStatus::kFail;
    });
    for (CheckResult& c : constituents) {
        if (fileFailed && c.status == CheckStatus::kFail && c.message.find(kNoQuoteAtAll) != std::string::npos) {
            c.status = CheckStatus::kWarn;
            c.fix = "fix the quote file first (quotes.file)";
        }
        r.checks.push_back(std::move(c));
    }
}

}  // namespace morelhost
