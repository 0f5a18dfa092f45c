// ETF trade instance: the instance and ETF query, the holdings query over the ETF's
// stock list and the instance's holdings, and the target amounts of the rows.
#include "instance/ETFTradeInstance.h"

#include "error/ErrorInfo.h"
#include "text/GbkText.h"
#include "text/ReadNumber.h"
#include "text/ReplyWriter.h"
#include "text/SqlText.h"
#include "text/WriteNumber.h"
#include "data/QrySQL.h"
#include "text/Arithmetic.h"
#include "log/QZLog.h"
#include "platform/Platform.h"

// Amounts are the trading system's signed 32-bit counters: they wrap, never trap.
using arith::Add32;
using arith::Mul32;
using arith::Sub32;

namespace {

// The instance with its ETF (vc_inter_code1 names it) and the sums of the instance's
// holding rows of that ETF; an instance without such rows reads 0 amounts.
std::string InstanceSql(const std::string& szId) {
    return "select a.l_instance_id, a.c_combi_type, a.c_execute_status, a.c_status, a.l_invest_times, "
           "a.l_fund_id, a.l_asset_id, a.l_basecombi_id, a.vc_instance_no, "
           "c.vc_inter_code vc_etf_inter_code, c.c_market_no c_etf_market_no, "
           "c.vc_report_code vc_etf_report_code, c.vc_stock_name vc_etf_stock_name, "
           "c.c_stop_flag c_etf_stop_flag, d.l_report_unit, "
           "nvl(bb.l_current_amount, 0) l_current_amount, nvl(bb.l_prebuy_amount, 0) l_prebuy_amount, "
           "nvl(bb.l_presale_amount, 0) l_presale_amount, nvl(bb.l_sale_amount, 0) l_sale_amount, "
           "nvl(bb.l_buy_amount, 0) l_buy_amount, nvl(bb.l_accusale_amount, 0) l_accusale_amount "
           "from tcl_tradeinstance a "
           "left join (select max(t1.l_batch_serial_no) l_instance_id, max(t1.vc_inter_code) vc_etf_inter_code, "
           "sum(t1.l_current_amount) l_current_amount, sum(t1.l_prebuy_amount) l_prebuy_amount, "
           "sum(t1.l_presale_amount) l_presale_amount, sum(t1.l_buy_amount) l_buy_amount, "
           "sum(t1.l_sale_amount) l_sale_amount, sum(t1.l_accusale_amount) l_accusale_amount "
           "from tinstancestock t1 "
           "where (t1.l_batch_serial_no, t1.vc_inter_code) in "
           "(select t2.l_instance_id, t2.vc_inter_code1 from tcl_tradeinstance t2 where t2.l_instance_id = " +
           szId +
           ")) bb on a.l_instance_id = bb.l_instance_id "
           "join tstockinfo c on a.vc_inter_code1 = c.vc_inter_code "
           "join tetfbasicinfo d on c.c_market_no = d.c_market_no and c.vc_report_code = d.vc_report_code "
           "where a.l_instance_id = " +
           szId;
}

// Every constituent of the ETF's stock list (position flag '1') and every holding row
// of the instance, matched on security and position flag; only shares ('1') and ETFs
// known to tetfbasicinfo ('F') are listed.
//
// The full outer join of the two views is written as its two halves: the stock list
// left-joined to the holdings, then the holdings that match no listed constituent. A
// database cannot index an inline view, and a full join probes the right-hand view row
// by row for every left-hand row (quadratic in the constituents); a left join lets it
// look the holdings up by key, and the unmatched ones are found through the tables'
// own indexes. Rows come in the same order as before: the stock list, then the
// unmatched holdings; holdings columns are listed grouping keys first, so that rows of
// one security come in the order of their grouping.
std::string HoldingsSql(const std::string& szMarketNo, const std::string& szReportCode, const std::string& szId) {
    const std::string szMarket = text::SqlQuote(szMarketNo);
    const std::string szCode = text::SqlQuote(szReportCode);
    const std::string szSecurity =
        "c.vc_inter_code, c.c_stop_flag, c.vc_report_code, c.c_market_no, c.vc_stock_name, c.c_stock_type, ";
    const std::string szHeld =
        "nvl(bb.l_current_amount, 0) l_current_amount, "
        "nvl(bb.l_prebuy_amount, 0) l_prebuy_amount, nvl(bb.l_presale_amount, 0) l_presale_amount, "
        "nvl(bb.l_buy_amount, 0) l_buy_amount, nvl(bb.l_etf_apply_amount, 0) l_etf_apply_amount, "
        "nvl(bb.l_etf_redeem_amount, 0) l_etf_redeem_amount ";
    const std::string szHoldings =
        "(select tt.VC_INTER_CODE, tt.C_POSITION_FLAG, tt.l_etf_apply_amount, tt.l_etf_redeem_amount, "
        "sum(tt.l_current_amount) l_current_amount, sum(tt.l_prebuy_amount) l_prebuy_amount, "
        "sum(tt.l_presale_amount) l_presale_amount, sum(tt.l_buy_amount) l_buy_amount "
        "from tinstancestock tt where tt.L_BATCH_SERIAL_NO = " +
        szId +
        " group by tt.L_BATCH_SERIAL_NO, tt.VC_INTER_CODE, tt.C_POSITION_FLAG, tt.l_etf_apply_amount, "
        "tt.l_etf_redeem_amount) bb ";
    const std::string szListed =
        "(c.c_stock_type = '1' "
        "or (c.c_stock_type = 'F' and c.vc_report_code in (select e.vc_report_code from tetfbasicinfo e)))";
    return "select " + szSecurity +
           "aa.c_position_flag, nvl(aa.l_stock_amount, 0) l_stock_amount, "
           "nvl(aa.c_cash_type, '0') c_cash_type, " +
           szHeld +
           "from (select b.vc_inter_code, '1' c_position_flag, a.l_stock_amount, a.c_cash_type "
           "from tetfstocklistinfo a "
           "join tstockinfo b on a.c_market_no = b.c_market_no and a.vc_stock_code = b.vc_report_code "
           "where a.c_market_no = " +
           szMarket + " and a.vc_report_code = " + szCode +
           ") aa "
           "left join " +
           szHoldings +
           "on aa.vc_inter_code = bb.VC_INTER_CODE and aa.c_position_flag = bb.C_POSITION_FLAG "
           "join tstockinfo c on c.vc_inter_code = aa.vc_inter_code "
           "where " +
           szListed + " union all select " + szSecurity +
           "null c_position_flag, 0 l_stock_amount, '0' c_cash_type, " + szHeld + "from " + szHoldings +
           "cross join tstockinfo c "
           "where c.vc_inter_code = bb.VC_INTER_CODE and " +
           szListed +
           " and not exists (select 1 from tetfstocklistinfo a "
           "join tstockinfo b on a.c_market_no = b.c_market_no and a.vc_stock_code = b.vc_report_code "
           "where a.c_market_no = " +
           szMarket + " and a.vc_report_code = " + szCode +
           " and b.vc_inter_code = bb.VC_INTER_CODE and bb.C_POSITION_FLAG = '1')";
}

}  // namespace

CETFTradeInstance::CETFTradeInstance()
    : m_iCurrentAmount(0),
      m_iPrebuyAmount(0),
      m_iPresaleAmount(0),
      m_iBuyAmount(0),
      m_iAccusaleAmount(0),
      m_iSaleAmount(0),
      m_iReportUnit(0),
      m_iStartedFlag(0) {}

CETFTradeInstance::~CETFTradeInstance() {}

int32_t CETFTradeInstance::StartedFlag(int32_t iSaleAmount, int32_t iAccusaleAmount, int32_t iCurrentAmount,
                                       int32_t iReportUnit) {
    if (iReportUnit == 0) return 0;
    // 64-bit quotient: a 32-bit INT32_MIN / -1 would trap.
    int64_t r = Add32(Add32(iSaleAmount, iAccusaleAmount), iCurrentAmount);
    int64_t q = r / iReportUnit;
    int64_t rest = r - q * iReportUnit;
    return (q + (rest > 0 ? 1 : 0)) != 0 ? 1 : 0;
}

int32_t CETFTradeInstance::init(const std::string& szInstanceId) {
    uint32_t dwStart = platform::GetTickCount();

    // The factory has validated the text; check again so that nothing else can ever
    // reach the statement.
    int32_t iId = 0;
    bool bValid = text::ParseStrictInt(szInstanceId, &iId);
    std::string szSql = InstanceSql(text::FormatInt(iId));

    CResultSet rs;
    if (bValid) {
        std::string szResult;
        if (CQrySQL::GetInstance()->FetchSql(szSql.c_str(), szResult) != 0) {
            qzWriteError(CQZLog::GetInstance(), "[CETFTradeInstance::init]查询数据错误：%s。\nSQL语句： %s",
                         szResult.c_str(), szSql.c_str());
            SetErrorMsg("[CETFTradeInstance::init]查询数据错误：" + szResult);
            return -1;
        }
        rs.Load(std::move(szResult));
    }
    if (!rs.HasCurrentRow()) {
        qzWriteError(CQZLog::GetInstance(), "[CETFTradeInstance::init]交易实例(%s)不存在！\nSQL语句：%s",
                     szInstanceId.c_str(), szSql.c_str());
        SetErrorMsg("CETFTradeInstance::init]交易实例(" + text::ValidGbk(szInstanceId) + ")不存在！");
        return -1;
    }

    m_iInstanceId = rs.GetInteger("l_instance_id");
    m_szCombiType = rs.GetString("c_combi_type");
    m_szExecuteStatus = rs.GetString("c_execute_status");
    m_szStatus = rs.GetString("c_status");
    m_iInvestTimes = rs.GetInteger("l_invest_times");
    m_iFundId = rs.GetInteger("l_fund_id");
    m_iAssetId = rs.GetInteger("l_asset_id");
    m_iBaseCombiId = rs.GetInteger("l_basecombi_id");
    m_szInstanceNo = rs.GetString("vc_instance_no");
    m_szEtfInterCode = rs.GetString("vc_etf_inter_code");
    m_szEtfMarketNo = rs.GetString("c_etf_market_no");
    m_szEtfReportCode = rs.GetString("vc_etf_report_code");
    m_szEtfStockName = rs.GetString("vc_etf_stock_name");
    m_szEtfStopFlag = rs.GetString("c_etf_stop_flag");
    m_iCurrentAmount = rs.GetInteger("l_current_amount");
    m_iPrebuyAmount = rs.GetInteger("l_prebuy_amount");
    m_iPresaleAmount = rs.GetInteger("l_presale_amount");
    m_iBuyAmount = rs.GetInteger("l_buy_amount");
    m_iAccusaleAmount = rs.GetInteger("l_accusale_amount");
    m_iSaleAmount = rs.GetInteger("l_sale_amount");
    m_iReportUnit = rs.GetInteger("l_report_unit");

    if (m_iReportUnit == 0) {
        qzWriteError(CQZLog::GetInstance(), "ETF(%s)申报单位为0!", m_szEtfReportCode.c_str());
        SetErrorMsg("ETF(" + text::ValidGbk(m_szEtfReportCode) + ")申报单位为0");
        return -1;
    }

    m_iStartedFlag = StartedFlag(m_iSaleAmount, m_iAccusaleAmount, m_iCurrentAmount, m_iReportUnit);

    qzWriteInfo(CQZLog::GetInstance(), "[CETFTradeInstance::init]耗时(ms):%ld",
                (long)(platform::GetTickCount() - dwStart));
    return 0;
}

void CETFTradeInstance::writeAttributes(std::string&) const {}

int32_t CETFTradeInstance::fetchAllStocks() {
    uint32_t dwStart = platform::GetTickCount();

    std::string szSql = HoldingsSql(m_szEtfMarketNo, m_szEtfReportCode, text::FormatInt(m_iInstanceId));
    std::string szResult;
    if (CQrySQL::GetInstance()->FetchSql(szSql.c_str(), szResult) != 0) {
        qzWriteError(CQZLog::GetInstance(), "[CETFTradeInstance::fetchAllStocks]查询出错：%s。\nSQL语句：%s",
                     szResult.c_str(), szSql.c_str());
        SetErrorMsg("[CETFTradeInstance::fetchAllStocks]查询出错：" + szResult);
        return -1;
    }

    uint32_t dwLoadStart = platform::GetTickCount();
    m_rsStocks.Load(std::move(szResult));
    uint32_t dwLoadEnd = platform::GetTickCount();
    qzWriteInfo(CQZLog::GetInstance(), "[CETFInstanceDetailStock::queryAllStocks]解析XML耗时(ms):%ld",
                (long)(dwLoadEnd - dwLoadStart));

    CETFInstanceDetailStock* pEtfRow = nullptr;
    while (m_rsStocks.HasCurrentRow()) {
        std::unique_ptr<CETFInstanceDetailStock> pStock(new CETFInstanceDetailStock(this));
        pStock->setAttribute(m_rsStocks);
        if (pStock->m_szStockType == "F") pEtfRow = pStock.get();  // the last "F" row counts
        m_vecStocks.push_back(std::move(pStock));
        m_rsStocks.Next();
    }

    if (m_szCombiType == "B") {
        if (!pEtfRow) {
            // The instance neither holds its ETF nor lists it: show it first anyway,
            // with the instance's own ETF amounts.
            std::unique_ptr<CETFInstanceDetailStock> pStock(new CETFInstanceDetailStock(this));
            pStock->m_szInterCode = m_szEtfInterCode;
            pStock->m_szPositionFlag = "1";
            pStock->m_iStockAmount = 0;
            pStock->m_szCashType = "0";
            pStock->m_iCurrentAmount = m_iCurrentAmount;
            pStock->m_iPrebuyAmount = m_iPrebuyAmount;
            pStock->m_iPresaleAmount = m_iPresaleAmount;
            pStock->m_iBuyAmount = m_iBuyAmount;
            pStock->m_iEtfApplyAmount = 0;
            pStock->m_iEtfRedeemAmount = 0;
            pStock->m_szStockMarket = m_szEtfMarketNo;
            pStock->m_szStockCode = m_szEtfReportCode;
            pStock->m_szStockName = m_szEtfStockName;
            pStock->m_szStockType = "F";
            pStock->m_szStopFlag = m_szEtfStopFlag;
            pStock->ReadHQ();
            pEtfRow = pStock.get();
            m_vecStocks.insert(m_vecStocks.begin(), std::move(pStock));
        }
        pEtfRow->m_iTargetAmount =
            Sub32(Sub32(Sub32(Mul32(m_iReportUnit, m_iInvestTimes), m_iSaleAmount), m_iAccusaleAmount),
                  m_iCurrentAmount);
    }

    qzWriteInfo(CQZLog::GetInstance(), "[CETFInstanceDetailStock::queryAllStocks]耗时(ms):%ld",
                (long)(dwLoadEnd - dwStart));
    return 0;
}

CETFInstanceDetailStock::CETFInstanceDetailStock(CETFTradeInstance* pParent)
    : CInstanceDetailStock(pParent), m_iTargetAmount(0), m_iStockAmount(0) {}

CETFInstanceDetailStock::~CETFInstanceDetailStock() {}

bool CETFInstanceDetailStock::isVisible() const { return true; }

void CETFInstanceDetailStock::calcAmount() {
    const CETFTradeInstance* pOwner = Owner();
    if (pOwner->m_szCombiType == "B")
        m_iTargetAmount = 0;
    else
        m_iTargetAmount = Mul32(Sub32(pOwner->m_iInvestTimes, pOwner->m_iStartedFlag), m_iStockAmount);
}

void CETFInstanceDetailStock::writeAttributes(text::ReplyWriter& w) const {
    w.IntAttr(" ta", m_iTargetAmount);
    w.Attr(" rs", m_szCashType);
}

void CETFInstanceDetailStock::setAttribute(CResultSet& rs) {
    m_szInterCode = rs.GetString("vc_inter_code");
    m_szPositionFlag = rs.GetString("c_position_flag");
    m_iStockAmount = rs.GetInteger("l_stock_amount");
    m_szCashType = rs.GetString("c_cash_type");
    m_iCurrentAmount = rs.GetInteger("l_current_amount");
    m_iPrebuyAmount = rs.GetInteger("l_prebuy_amount");
    m_iPresaleAmount = rs.GetInteger("l_presale_amount");
    m_iBuyAmount = rs.GetInteger("l_buy_amount");
    m_iEtfApplyAmount = rs.GetInteger("l_etf_apply_amount");
    m_iEtfRedeemAmount = rs.GetInteger("l_etf_redeem_amount");
    m_szStockMarket = rs.GetString("c_market_no");
    m_szStockCode = rs.GetString("vc_report_code");
    m_szStockName = rs.GetString("vc_stock_name");
    m_szStockType = rs.GetString("c_stock_type");
    m_szStopFlag = rs.GetString("c_stop_flag");
    ReadHQ();
    calcAmount();
}
