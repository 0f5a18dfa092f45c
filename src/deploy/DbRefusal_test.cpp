// The rules check reads a database by: the code of an error text, the database file's
// own faults, the hosts of a multi-host URI, and the columns the calls read as the
// optional columns decide.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "deploy/CallReads.h"
#include "deploy/DbRefusal.h"
#include "deploy/Deployment.h"

// Checks the refusal rules, the database file's header test, the splitting of URIs and the column
// choice of the calls, each against literal expected values. Most cases sit in small tables that a
// loop runs through, with the input streamed into the failure message to show which row broke. The
// tests share no state; the one that needs files writes them to a folder of its own and removes it
// at the end.
TEST(DbRefusal, TheCodeOfAnErrorTextAndItsOwnFix) {
    const struct {
        const char* text;
        int code;
    } cases[] = {{"ORA-00054: resource busy", -54},
                 {"terrible Error ORA-12541: TNS:no listener", -12541},
                 {"ORA-01045: user lacks CREATE SESSION privilege; logon denied", -1045},
                 {"ORA-", 0},
                 {"no code here", 0},
                 {"ORA-123456", -12345}};  // five digits at most
    for (const auto& c : cases) EXPECT_EQ(c.code, OracleCodeOf(c.text)) << c.text;
    for (int code : {-54, -12541, -1045, -28001, -28000, -18, -2391, -12514, -1017}) {
        // ASSERT ends the test here on null, since the next line reads through the pointer.
        ASSERT_NE(nullptr, RefusalOf(code)) << code;
        EXPECT_NE(std::string(), RefusalOf(code)->szFix) << code;
    }
    EXPECT_EQ(nullptr, RefusalOf(-904));
}

TEST(DbRefusal, TheDatabaseFileIsJudgedByItsHeader) {
    const std::string dir = ::testing::TempDir() + "dbrefusal_file_test";
    std::filesystem::create_directories(dir);
    // Returns the path it wrote, so the file is complete and closed before DatabaseFileFault opens
    // it.
    auto write = [&](const char* name, const std::string& bytes) {
        FILE* f = fopen((dir + "/" + name).c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        return dir + "/" + name;
    };
    std::string start;
    EXPECT_EQ(DbFileFault::kMissing, DatabaseFileFault(dir + "/absent.db", &start));
    EXPECT_EQ(DbFileFault::kEmpty, DatabaseFileFault(write("empty.db", ""), &start));
    // The length of 20 is given because the literal holds a zero: 15 characters, the zero and
    // "rest". Without it the string would end before the zero and the header would be one byte
    // short.
    EXPECT_EQ(DbFileFault::kNone, DatabaseFileFault(write("ok.db", std::string("SQLite format 3\0rest", 20)), &start));
    EXPECT_EQ(DbFileFault::kForeign, DatabaseFileFault(write("zip.db", "PK\x03\x04 an archive"), &start));
    // The file has 15 bytes, fewer than the 16 read, so all of it is shown, with bytes 3 and 4 as
    // dots.
    EXPECT_EQ("PK.. an archive", start);
    // These ten bytes agree with the header as far as they go; the file is foreign because it is
    // too short.
    EXPECT_EQ(DbFileFault::kForeign, DatabaseFileFault(write("cut.db", "SQLite for"), &start));
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(NamesDatabaseFile("sample.db"));
    EXPECT_FALSE(NamesDatabaseFile("postgresql://h:5432/db"));
    EXPECT_FALSE(NamesDatabaseFile("host=h port=5432 dbname=db"));
}

TEST(DbRefusal, EachHostOfAMultiHostUriAlone) {
    const struct {
        const char* uri;
        std::vector<std::string> hosts, singles;
    } cases[] = {
        {"postgresql://a:5432,b:5433/db?target_session_attrs=read-write&connect_timeout=2",
         {"a:5432", "b:5433"},
         {"postgresql://a:5432/db?connect_timeout=2", "postgresql://b:5433/db?connect_timeout=2"}},
        {"postgres://u:p@a,b:6000/db", {"a:5432", "b:6000"}, {"postgres://u:p@a:5432/db", "postgres://u:p@b:6000/db"}},
        {"postgresql://a:1,b:2", {"a:1", "b:2"}, {"postgresql://a:1", "postgresql://b:2"}},
        {"postgresql://a:5432/db", {}, {}},  // one host
        {"host=a,b dbname=db", {}, {}},      // not a URI
    };
    for (const auto& c : cases) {
        std::vector<std::string> hosts, singles;
        // An empty list of expected hosts also stands for an expected result of false.
        EXPECT_EQ(!c.hosts.empty(), UriHosts(c.uri, &hosts, &singles)) << c.uri;
        if (c.hosts.empty()) continue;
        EXPECT_EQ(c.hosts, hosts) << c.uri;
        EXPECT_EQ(c.singles, singles) << c.uri;
    }
}

TEST(CallReads, TheColumnsReadFollowTheOptionalColumns) {
    const CallTable* list = nullptr;
    // The name is compared as a std::string, by its characters and not by pointer.
    for (const CallTable& t : kCallTables)
        if (std::string(t.szTable) == "tetfstocklistinfo") list = &t;
    ASSERT_NE(nullptr, list);
    // The flags follow the order of kOptionalColumns, so only the second, en_purchase_balance,
    // differs between the two.
    const bool present[OPTIONAL_COLUMN_COUNT] = {true, true}, absent[OPTIONAL_COLUMN_COUNT] = {true, false};
    const std::vector<std::string> with = ColumnsRead(*list, present), without = ColumnsRead(*list, absent);
    auto has = [](const std::vector<std::string>& v, const char* c) {
        for (const auto& x : v)
            if (x == c) return true;
        return false;
    };
    // With the column present, the purchase and redeem balances replace the total balance; without
    // it the total is read.
    EXPECT_TRUE(has(with, "en_purchase_balance") && has(with, "en_redeem_balance") && !has(with, "en_total_balance"));
    EXPECT_TRUE(!has(without, "en_purchase_balance") && has(without, "en_total_balance"));
    // The condition 1 = 0 never holds, so the statement names its columns but returns no row.
    EXPECT_EQ("select a, b from t where 1 = 0", ReadNothingSql("t", {"a", "b"}));
    EXPECT_EQ("select count(*) n from t where 1 = 0", ReadNothingSql("t", {}));
    EXPECT_EQ("get_instance_detail2, get_purchasing_info", CallNames(CALL_INSTANCE_DETAIL | CALL_PURCHASING_INFO));
}
