// Index-futures trade instance: the detail query (detail rows full-outer-joined with
// the instance's holdings) and the detail stocks it yields.
#include "instance/IFTradeInstance.h"

#include "error/ErrorInfo.h"
#include "text/ReadNumber.h"
#include "text/ReplyWriter.h"
#include "text/WriteNumber.h"
#include "data/QrySQL.h"
#include "log/QZLog.h"
#include "platform/Platform.h"

namespace {

// Both conditions of the where clause are on b, so a holding without a detail row is
// not listed, and neither is a detail row whose security tstockinfo does not know.
std::string DetailSql(const std::string& szId) {
    // Holdings are summed per security and position flag before the join, so several holding rows
    // of one pair do not repeat the detail row: current amounts of 300 and 200 arrive as one row
    // with 500. A detail row without a holding stays listed, with nvl turning its missing amounts
    // into 0. The id is inserted twice without quotes, so callers must pass the text of a number.
    return "select b.vc_inter_code, b.c_position_flag, b.en_amount l_amount, b.en_replace_amount l_replace_amount, "
           "b.c_replace_status, b.vc_inter_code0, b.en_amount0 l_amount0, b.vc_inter_code1, b.vc_inter_code2, "
           "b.vc_inter_code3, b.c_price_type, nvl(b.en_price, 0) en_price, "
           "nvl(s.l_current_amount, 0) l_current_amount, nvl(s.l_prebuy_amount, 0) l_prebuy_amount, "
           "nvl(s.l_presale_amount, 0) l_presale_amount, nvl(s.l_buy_amount, 0) l_buy_amount, "
           "d.c_stop_flag, d.vc_report_code, d.c_market_no, d.vc_stock_name, d.c_stock_type "
           "from tcl_tradeinstancedetail b "
           "full outer join (select tt.L_BATCH_SERIAL_NO, tt.VC_INTER_CODE, tt.C_POSITION_FLAG, "
           "sum(tt.l_current_amount) l_current_amount, sum(tt.l_prebuy_amount) l_prebuy_amount, "
           "sum(tt.l_presale_amount) l_presale_amount, sum(tt.l_buy_amount) l_buy_amount "
           "from tinstancestock tt where tt.L_BATCH_SERIAL_NO = " +
           szId +
           " group by tt.L_BATCH_SERIAL_NO, tt.VC_INTER_CODE, tt.C_POSITION_FLAG) s "
           "on b.vc_inter_code = s.VC_INTER_CODE and b.c_position_flag = s.C_POSITION_FLAG "
           "and b.l_instance_id = s.L_BATCH_SERIAL_NO "
           "join tstockinfo d on b.vc_inter_code = d.vc_inter_code "
           "where b.l_instance_id = " +
           szId;
}

}  // namespace

CIFTradeInstance::CIFTradeInstance() {}

CIFTradeInstance::~CIFTradeInstance() {}

// Only stores the id and does not query the database, so an instance that does not exist is not
// reported here; it shows up later as an empty stock list. The other inherited instance fields are
// not filled.
int32_t CIFTradeInstance::init(const std::string& szInstanceId) {
    m_iInstanceId = text::AtoiRule(szInstanceId.c_str());
    return 0;
}

void CIFTradeInstance::writeAttributes(std::string&) const {}

// Needs the id set by init. A failed query returns -1 before the result set or the stock list is
// touched, while a result without rows is a success. Rows are appended without clearing the list,
// so a second call would add them again.
int32_t CIFTradeInstance::fetchAllStocks() {
    uint32_t dwStart = platform::GetTickCount();

    // Formatting the stored integer again means the statement receives number text, not the
    // caller's original string.
    std::string szSql = DetailSql(text::FormatInt(m_iInstanceId));
    std::string szResult;
    if (CQrySQL::GetInstance()->FetchSql(szSql.c_str(), szResult) != 0) {
        qzWriteError(CQZLog::GetInstance(), "[CIFInstanceDetailStock::queryAllStocks]查询数据出错：%s\nSQL语句：%s",
                     szResult.c_str(), szSql.c_str());
        SetErrorMsg("[CIFInstanceDetailStock::queryAllStocks]查询数据出错：" + szResult);
        return -1;
    }

    uint32_t dwLoadStart = platform::GetTickCount();
    // The text is handed over to the result set, so szResult must not be read after this.
    m_rsStocks.Load(std::move(szResult));
    uint32_t dwLoadEnd = platform::GetTickCount();
    qzWriteInfo(CQZLog::GetInstance(), " CIFInstanceDetailStock::queryAllStocks解析XML耗时(ms):%ld",
                (long)(dwLoadEnd - dwLoadStart));

    // Each stock reads the row the result set currently stands on, so Next has to come after
    // setAttribute. The list takes ownership of the stock, which is also given this instance as
    // its parent.
    while (m_rsStocks.HasCurrentRow()) {
        std::unique_ptr<CIFInstanceDetailStock> pStock(new CIFInstanceDetailStock(this));
        pStock->setAttribute(m_rsStocks);
        m_vecStocks.push_back(std::move(pStock));
        m_rsStocks.Next();
    }

    qzWriteInfo(CQZLog::GetInstance(), " CIFInstanceDetailStock::queryAllStocks耗时(ms):%ld",
                (long)(dwLoadEnd - dwStart));
    return 0;
}

CIFInstanceDetailStock::CIFInstanceDetailStock(CIFTradeInstance* pParent)
    : CInstanceDetailStock(pParent), m_iAmount(0), m_iReplaceAmount(0), m_iAmount0(0), m_dPrice(0) {}

CIFInstanceDetailStock::~CIFInstanceDetailStock() {}

// Every detail row is shown, including one whose amounts are all 0.
bool CIFInstanceDetailStock::isVisible() const { return true; }

// The target amount is read ready-made from the detail row, so nothing has to be derived from
// baskets as in the ETF stocks.
void CIFInstanceDetailStock::calcAmount() {}

// Attribute names are shared with the ETF stocks but not always their meaning: "rs" carries the
// replace status here and the cash type there, so a reader of the reply must know the instance
// type.
void CIFInstanceDetailStock::writeAttributes(text::ReplyWriter& w) const {
    w.IntAttr(" ta", m_iAmount);
    w.Attr(" rs", m_szReplaceStatus);
    w.IntAttr(" ra", m_iReplaceAmount);
    w.Attr(" c0", m_szInterCode0);
    w.IntAttr(" m0", m_iAmount0);
    w.Attr(" c1", m_szInterCode1);
    w.Attr(" c2", m_szInterCode2);
    w.Attr(" c3", m_szInterCode3);
    w.Attr(" cpt", m_szPriceType);
    w.G6Attr(" enp", m_dPrice);
}

void CIFInstanceDetailStock::setAttribute(CResultSet& rs) {
    m_szInterCode = rs.GetString("vc_inter_code");
    m_szPositionFlag = rs.GetString("c_position_flag");
    m_iAmount = rs.GetInteger("l_amount");
    m_szReplaceStatus = rs.GetString("c_replace_status");
    m_iReplaceAmount = rs.GetInteger("l_replace_amount");
    m_szInterCode0 = rs.GetString("vc_inter_code0");
    m_iAmount0 = rs.GetInteger("l_amount0");
    m_szInterCode1 = rs.GetString("vc_inter_code1");
    m_szInterCode2 = rs.GetString("vc_inter_code2");
    m_szInterCode3 = rs.GetString("vc_inter_code3");
    m_iCurrentAmount = rs.GetInteger("l_current_amount");
    m_iPrebuyAmount = rs.GetInteger("l_prebuy_amount");
    m_iPresaleAmount = rs.GetInteger("l_presale_amount");
    m_iBuyAmount = rs.GetInteger("l_buy_amount");
    m_szStockMarket = rs.GetString("c_market_no");
    m_szStockCode = rs.GetString("vc_report_code");
    m_szStockName = rs.GetString("vc_stock_name");
    m_szStockType = rs.GetString("c_stock_type");
    m_szStopFlag = rs.GetString("c_stop_flag");
    m_szPriceType = rs.GetString("c_price_type");
    m_dPrice = rs.GetDouble("en_price");
    // ReadHQ takes no arguments, so whatever it uses from the row must already be in the members;
    // keep it after the assignments.
    ReadHQ();
    calcAmount();
}
