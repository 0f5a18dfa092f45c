// A statement that fails never decides an answer: with a database library that fails
// one kind of statement on cue (fee_fault_sqlbridge) while every other statement runs,
// as after a failover where one statement is lost and the next re-links, the call
// answers code -1 with the failure, never code 0 with values read another way.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fees/FeeRuns.h"
#include "support/Harness.h"

namespace {

const char kLost[] = "ORA-03113: end-of-file on communication channel";

std::map<std::string, std::string> Fault(const std::string& rule) {
    return {{"LD_LIBRARY_PATH", FEE_FAULT_DIR}, {"FEE_FAULT", rule}};
}

// The text of a reply before its <instances> element: the status list of a purchase.
std::string StatusOf(const std::string& reply) { return reply.substr(0, reply.find("<instances>")); }

// A column probe whose statement fails: the call fails with the probe's failure, as on
// its own statement, and logs the probe's statement. The reply of the same call without
// the fault shows that the call answers there, with code 0.
TEST(FailedStatements, ColumnProbeFailsTheCall) {
    const std::string dir = harness::SampleWorkdir("probe-fails");
    const std::string lost = kLost;
    const std::string accounts = feeruns::Accounts();
    struct Case {
        const char* rule;
        const char* function;
        std::string inParam;
        std::string status;  // the reply (get_pcf_info) or its status list
    } cases[] = {
        {"probe:en_purchase_balance", "get_pcf_info", "510050|1001",
         "<out><ErrorMsg code=\"-1\" msg=\"获取PCF【510050】信息失败：" + lost + "\"/></out>"},
        {"probe:c_type", "get_purchasing_info", "<r>" + feeruns::Item("3005", "510050", 3, "P") + "</r>",
         "<out><ErrorMsg code=\"-1\" msg=\"查询ETF基本参数信息出错。" + lost + "\"/>|"},
        {"probe:en_purchase_balance", "get_purchasing_info", "<r>" + feeruns::Item("3005", "510050", 3, "P") + "</r>",
         "<out><ErrorMsg code=\"-1\" msg=\"申购：查询成份股持仓信息失败:" + lost + "\"/>|"},
        {"probe:en_purchase_balance", "get_purchasing_info",
         "<r>" + feeruns::Item("3006", "510050", 5, "R") + feeruns::Item("3008", "159919", 1, "R") + "</r>",
         "<out><ErrorMsg code=\"-1\" msg=\"赎回：查询ETF及成分股持仓信息失败:" + lost + "\"/>|<ErrorMsg code=\"-1\" "
         "msg=\"赎回：查询ETF及成分股持仓信息失败:" + lost + "\"/>|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " " + c.function + " " + c.inParam);
        const std::string ok = harness::Call(dir, c.function, c.inParam);
        ASSERT_EQ(0u, ok.find("<out><ErrorMsg code=\"0\"")) << harness::ToUtf8(ok.substr(0, 200));

        const std::string failed = harness::Call(dir, c.function, c.inParam, Fault(c.rule));
        const std::string got = std::string(c.function) == "get_pcf_info" ? failed : StatusOf(failed);
        EXPECT_EQ(c.status, got) << harness::ToUtf8(failed.substr(0, 300));
    }
    // The error line names the statement that failed: the probe.
    EXPECT_TRUE(harness::LogHas(dir, std::string("信息失败：") + kLost + " ，szSQL = " +
                                         "select count(*) isexist  from user_tab_cols where table_name = "
                                         "upper('tetfstocklistinfo') and column_name = upper('en_purchase_balance')"));
    EXPECT_TRUE(harness::LogHas(dir, "[CPurchasingInfo::IsColumnExist]"));
}

}  // namespace
