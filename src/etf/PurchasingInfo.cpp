// One requested instance of get_purchasing_info: reads the ETF parameters and the
// instance's holdings, works out the baskets and substitution cash, writes <instance>.
#include "etf/PurchasingInfo.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "error/ErrorInfo.h"
#include "text/ReadNumber.h"
#include "text/ReplyWriter.h"
#include "text/SqlText.h"
#include "text/WriteNumber.h"
#include "data/QrySQL.h"
#include "etf/FeeBatch.h"
#include "etf/PurchasingMath.h"
#include "log/QZLog.h"
#include "platform/Platform.h"

using arith::Div32;
using arith::Mul32;
using purchasing::Real6Attr;

namespace {

// Every field of the packed text, cut at each '|'.
std::vector<std::string> PackedFields(const std::string& szPacked) {
    std::vector<std::string> vecFields;
    size_t uFrom = 0;
    for (size_t uAt; (uAt = szPacked.find('|', uFrom)) != std::string::npos; uFrom = uAt + 1)
        vecFields.push_back(szPacked.substr(uFrom, uAt - uFrom));
    vecFields.push_back(szPacked.substr(uFrom));
    return vecFields;
}

}  // namespace

CPurchasingInfo::CPurchasingInfo(const std::string& szPacked) : CPurchasingInfo(PackedFields(szPacked)) {}

CPurchasingInfo::CPurchasingInfo(const std::vector<std::string>& vecValues)
    : m_iReportUnit(0),
      m_dMaxCashRatio(0),
      m_iRecordNum(0),
      m_dNav(0),
      m_dNavPerCu(0),
      m_iTotalBasket(0),
      m_iRemainBasket(0),
      m_iAvailBasket(0),
      m_iMaxBasket(0),
      m_dTotalCash(0),
      m_dTotalCash2(0),
      m_dReplaceCash(0),
      m_dBorrowReplaceCash(0),
      m_dCashRatio(0),
      m_dBorrowCashRatio(0),
      m_iIfNeedBorrow(0),
      m_dEstimateCash(0) {
    const size_t kFields = 8;
    // The packed text of the request cannot carry a value that holds its separator: every
    // later field would shift. Such a value fails the instance (init).
    for (size_t i = 0; i < vecValues.size() && i < kFields && m_szBadValue.empty(); ++i)
        if (vecValues[i].find('|') != std::string::npos) m_szBadValue = vecValues[i];
    auto field = [&vecValues](size_t i) { return i < vecValues.size() ? vecValues[i] : std::string(); };
    m_szInstanceId = field(0);
    if (vecValues.size() < 2) return;  // a text without separator: the id alone

    m_szReportCode = field(1);
    const std::string szCount = field(2);
    // A count that does not fit, or a negative one, is kept as text and fails init; the
    // counts stay 0.
    int32_t iCount = 0;
    if (text::AtoiRuleFits(szCount.c_str(), &iCount) && iCount >= 0)
        m_iTotalBasket = m_iRemainBasket = iCount;
    else
        m_szBasketText = szCount;
    const std::string szType = field(3);
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::CPurchasingInfo]m_szBusinessType=%s", szType.c_str());
    m_szBusinessType = szType == "P" ? "A" : "B";
    m_szStockHolderSH = field(4);
    m_szBindSeatSH = field(5);
    m_szStockHolderSZ = field(6);
    m_szBindSeatSZ = field(7);
}

CPurchasingInfo::~CPurchasingInfo() { ClearAllStocks(); }

bool CPurchasingInfo::ValidInstanceId(std::string& szId) {
    int32_t iId = 0;
    if (!text::ParseStrictInt(m_szInstanceId, &iId)) {
        qzWriteError(CQZLog::GetInstance(), "[CPurchasingInfo::init]交易实例编号非法:%s", m_szInstanceId.c_str());
        SetErrorMsg("交易实例编号非法:" + m_szInstanceId);
        return false;
    }
    szId = text::FormatInt(iId);
    return true;
}

int32_t CPurchasingInfo::init() {
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::init]Begin");
    if (!m_szBadValue.empty()) {
        qzWriteError(CQZLog::GetInstance(), "[CPurchasingInfo::init]请求参数含有分隔符:%s", m_szBadValue.c_str());
        SetErrorMsg("请求参数含有分隔符:" + m_szBadValue);
        return -1;
    }
    std::string szId;
    if (!ValidInstanceId(szId)) return -1;
    if (!m_szBasketText.empty()) {
        qzWriteError(CQZLog::GetInstance(), "[CPurchasingInfo::init]篮子数超出范围:%s", m_szBasketText.c_str());
        SetErrorMsg("篮子数超出范围:" + m_szBasketText);
        return -1;
    }

    // A failure of this statement or of the probe before it: the probe decides nothing.
    auto failed = [](const std::string& szFailedSql, const std::string& szError) {
        qzWriteError(CQZLog::GetInstance(), "[CPurchasingInfo::init]查询ETF基本参数信息出错。szSQL = %s",
                     szFailedSql.c_str());
        qzWriteError(CQZLog::GetInstance(), "[CPurchasingInfo::init]%s", szError.c_str());
        SetErrorMsg("查询ETF基本参数信息出错。" + szError);
        return -1;
    };
    // A database without the c_type column answers the same columns, c_type as null,
    // and leaves the type filter out.
    bool bHasType = false;
    std::string szSql, szResult;
    if (IsColumnExist("tetfbasicinfo", "c_type", bHasType, szSql, szResult) != 0) return failed(szSql, szResult);
    szSql =
        "select a.c_market_no, a.vc_report_code, a.vc_etf_code, a.vc_fund_code, a.VC_FUND_CODE2, "
        "a.l_report_unit, a.en_maxcash_ratio, a.l_record_num, a.en_nav, a.en_nav_percu, "
        "a.c_creationredem_type, a.en_estimatecash, a.c_import_type, " +
        std::string(bHasType ? "a.c_type" : "null c_type") +
        ", a.c_rival_market, b.l_fund_id, b.l_basecombi_id from tETFBasicInfo a, tcl_tradeinstance b "
        "where a.vc_report_code = " + text::SqlQuote(m_szReportCode);
    if (bHasType)
        szSql += " and (a.c_type = '1' or (a.c_type in ('2', '3', '4') and a.c_rival_market in ('1', '2')))";
    szSql += " and b.l_instance_id = " + szId;
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::init]查询ETF基本参数信息。szSQL = %s", szSql.c_str());

    if (CQrySQL::GetInstance()->FetchSql(szSql.c_str(), szResult) != 0) return failed(szSql, szResult);
    CResultSet rs;
    rs.Load(std::move(szResult));
    if (SetAttribute(rs) != 0 || FetchAllStocks() != 0) return -1;
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::init]End");
    return 0;
}

int32_t CPurchasingInfo::SetAttribute(CResultSet& rs) {
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::SetAttribute]Begin");
    if (!rs.HasCurrentRow()) {
        qzWriteError(CQZLog::GetInstance(), "[CPurchasingInfo::SetAttribute]查询ETF基本参数信息为空：%s",
                     m_szInstanceId.c_str());
        SetErrorMsg("查询ETF基本参数信息为空:" + m_szInstanceId);
        return -1;
    }
    m_szMarketNo = rs.GetString("c_market_no");
    m_szReportCode = rs.GetString("vc_report_code");
    m_szEtfCode = rs.GetString("vc_etf_code");
    m_szFundCode = rs.GetString("vc_fund_code");
    m_szFundCode2 = rs.GetString("vc_fund_code2");
    m_iReportUnit = rs.GetInteger("l_report_unit");
    m_dMaxCashRatio = rs.GetDouble("en_maxcash_ratio");
    m_iRecordNum = rs.GetInteger("l_record_num");
    m_dNav = rs.GetDouble("en_nav");
    m_dNavPerCu = rs.GetDouble("en_nav_percu");
    m_szCreationRedemType = rs.GetString("c_creationredem_type");
    m_dEstimateCash = rs.GetDouble("en_estimatecash");
    m_szImportType = rs.GetString("c_import_type");
    m_szFundId = rs.GetString("l_fund_id");
    m_szBaseCombiId = rs.GetString("l_basecombi_id");
    m_dReplaceCash = 0;
    m_dCashRatio = 0;

    if (m_szFundId.empty()) {
        qzWriteError(CQZLog::GetInstance(), "[CPurchasingInfo::SetAttribute]基金代码为空!");
        SetErrorMsg("基金代码为空！");
        return -1;
    }

    // Accounts by the ETF's market: a Shanghai ETF needs the Shanghai pair, a
    // single-market Shenzhen ETF the Shenzhen pair, every other ETF both.
    std::string szType = rs.GetString("c_type");
    if (m_szMarketNo == "1") {
        if (m_szStockHolderSH.empty() || m_szBindSeatSH.empty()) {
            SetErrorMsg("未传入上交所股东或席位");
            return -1;
        }
    } else if (m_szMarketNo == "2" && szType == "1") {
        if (m_szStockHolderSZ.empty() || m_szBindSeatSZ.empty()) {
            SetErrorMsg("未传入深交所股东或席位");
            return -1;
        }
    } else if (m_szStockHolderSH.empty() || m_szBindSeatSH.empty() || m_szStockHolderSZ.empty() ||
               m_szBindSeatSZ.empty()) {
        SetErrorMsg("未传入股东或席位");
        return -1;
    }
    qzWriteDebug(CQZLog::GetInstance(),
                 "[CPurchasingInfo::SetAttribute] m_szMarketNo=%s, c_type=%s, m_szStockHolderSH=%s, "
                 "m_szBindSeatSH=%s，    m_szStockHolderSZ=%s, m_szBindSeatSZ = %s",
                 m_szMarketNo.c_str(), szType.c_str(), m_szStockHolderSH.c_str(), m_szBindSeatSH.c_str(),
                 m_szStockHolderSZ.c_str(), m_szBindSeatSZ.c_str());
    qzWriteDebug(CQZLog::GetInstance(),
                 "[CPurchasingInfo::SetAttribute]End m_szReportCode=%s, m_iReportUnit=%d, m_dNav=%lf, "
                 "m_iTotalBasket=%d，m_szImportType=%s",
                 m_szReportCode.c_str(), m_iReportUnit, m_dNav, m_iTotalBasket, m_szImportType.c_str());
    return 0;
}

int32_t CPurchasingInfo::IsColumnExist(const std::string& szTable, const std::string& szColumn, bool& bExists,
                                       std::string& szSql, std::string& szError) {
    // Both names are fixed inside the system; nothing from a request reaches this text.
    if (ProbeColumn(szTable, szColumn, bExists, szSql, szError) == 0) return 0;
    qzWriteError(CQZLog::GetInstance(), "[CPurchasingInfo::IsColumnExist]查询数据库失败.szSQL = %s", szSql.c_str());
    return -1;
}

// Holding rows of the instance's own accounts: the Shanghai pair on Shanghai rows, the
// Shenzhen pair on all others, investment type '1'.
std::string CPurchasingInfo::AccountFilter(const std::string& a) const {
    return a + ".vc_stockholder_id = decode(" + a + ".c_market_no, '1', " + text::SqlQuote(m_szStockHolderSH) +
           ", " + text::SqlQuote(m_szStockHolderSZ) + ") and " + a + ".vc_bind_seat = decode(" + a +
           ".c_market_no, '1', " + text::SqlQuote(m_szBindSeatSH) + ", " + text::SqlQuote(m_szBindSeatSZ) +
           ") and " + a + ".c_invest_type = '1'";
}

// The quantity the instance can deliver today, floored at 0.
std::string CPurchasingInfo::AvailableExpr(const std::string& a) const {
    return "greatest(" + a + ".l_current_amount - " + a + ".L_SZCMT0_FROZEN_AMOUNT + " + a + ".l_sale_amount - " + a +
           ".l_etf_apply_amount - " + a + ".l_etf_redeem_amount - greatest(" + a + ".l_sale_amount + " + a +
           ".l_presale_amount - " + a + ".l_etf_apply_amount - " + a + ".l_etf_redeem_amount, 0), 0)";
}

int32_t CPurchasingInfo::FetchAllStocks() {
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::FetchAllStocks]Begin");
    uint32_t dwStart = platform::GetTickCount();
    std::string szId;
    if (!ValidInstanceId(szId)) return -1;

    const std::string szCode = text::SqlQuote(m_szReportCode);
    // The balances are chosen only by a probe that answered; a failed one fails the
    // holdings as their own query does (below).
    bool bPurchaseBalance = false;
    std::string szProbeSql, szProbeError;
    const bool bProbed =
        IsColumnExist("tetfstocklistinfo", "en_purchase_balance", bPurchaseBalance, szProbeSql, szProbeError) == 0;
    std::string szBalances;
    if (bPurchaseBalance)
        szBalances = "nvl(a.en_purchase_balance, 0) en_purchase_balance, nvl(a.en_redeem_balance, 0) en_redeem_balance";
    else
        szBalances = "nvl(a.en_total_balance, 0) en_purchase_balance, nvl(a.en_total_balance, 0) en_redeem_balance";

    std::string szStockSql =
        "select a.c_market_no, nvl(a.l_stock_amount, 0) l_stock_amount, nvl(a.c_cash_type, '1') c_cash_type, "
        "nvl(a.en_price_ratio, 0) en_price_ratio, " + szBalances +
        ", b.vc_inter_code, b.vc_report_code, b.vc_stock_name, b.c_stop_flag, "
        "nvl(b.en_yesterday_close_price, 0) en_yesterday_close_price, nvl(" + AvailableExpr("cc") +
        ", 0) l_current_amount, (select nvl(sum(d.l_current_amount), 0) from tunitstock d where " +
        AccountFilter("d") + " and d.vc_inter_code = b.vc_inter_code) l_total_amount"
        " from tetfstocklistinfo a"
        " join tstockinfo b on b.vc_report_code = a.vc_stock_code and b.c_market_no = a.c_market_no"
        " left join (select c.* from tinstancestock c where c.l_batch_serial_no = " + szId + " and " +
        AccountFilter("c") + ") cc on cc.vc_inter_code = b.vc_inter_code"
        " where a.vc_report_code = " + szCode;

    std::string szEtfSql =
        "select a.c_market_no, 0 l_stock_amount, null c_cash_type, 0 en_price_ratio, 0 en_purchase_balance, "
        "0 en_redeem_balance, a.vc_inter_code, a.vc_report_code, a.vc_stock_name, a.c_stop_flag, "
        "nvl(a.en_yesterday_close_price, 0) en_yesterday_close_price, b.redeem_amount l_current_amount, "
        "b.redeem_amount l_total_amount from tstockinfo a"
        " join (select bb.vc_inter_code, cc.c_market_no, " + AvailableExpr("bb") +
        " redeem_amount from tinstancestock bb join tstockinfo cc on cc.vc_inter_code = bb.vc_inter_code"
        " where bb.l_batch_serial_no = " + szId + " and " + AccountFilter("bb") +
        " and cc.vc_report_code = " + szCode + ") b on a.vc_inter_code = b.vc_inter_code and a.c_market_no = b.c_market_no";

    std::string szSql;
    if (m_szBusinessType == "A")
        szSql = szStockSql;
    else if (m_szBusinessType == "B")
        szSql = szEtfSql + " union all " + szStockSql;

    std::string szResult;
    if (!szSql.empty()) {
        int32_t iRet = -1;
        if (bProbed) {
            iRet = CQrySQL::GetInstance()->FetchSql(szSql.c_str(), szResult);
        } else {
            szSql = szProbeSql;
            szResult = szProbeError;
        }
        if (iRet != 0) {
            if (m_szBusinessType == "A") {
                qzWriteError(CQZLog::GetInstance(),
                             "[CPurchasingInfo::fetchAllStocks]申购：查询成份股持仓信息失败.szSQL = %s", szSql.c_str());
                SetErrorMsg("申购：查询成份股持仓信息失败:" + szResult);
            } else {
                qzWriteError(CQZLog::GetInstance(),
                             "[CPurchasingInfo::fetchAllStocks]赎回：查询ETF持仓信息失败.szSQL = %s", szSql.c_str());
                SetErrorMsg("赎回：查询ETF及成分股持仓信息失败:" + szResult);
            }
            return -1;
        }
        qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::fetchAllStocks]查询数据库用时：%d",
                     (int)(platform::GetTickCount() - dwStart));
        qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::fetchAllStocks]szSQL = %s", szSql.c_str());
    }
    LoadStocks(std::move(szResult));
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::FetchAllStocks]End");
    return 0;
}

void CPurchasingInfo::LoadStocks(std::string szDataset) {
    const bool bEmpty = szDataset.empty();
    if (!bEmpty) m_rsHoldings.Load(std::move(szDataset));
    m_iAvailBasket = -1;
    m_iMaxBasket = -1;
    ClearAllStocks();
    if (bEmpty) return;
    // The ETF's market decides, not the security's: only a Shanghai list that was not
    // imported as type "3" is valued at the last price.
    const bool bAtLastPrice = m_szMarketNo == "1" && m_szImportType != "3";
    for (; m_rsHoldings.GetCurrentRow() <= m_rsHoldings.GetRowCount(); m_rsHoldings.Next()) {
        std::unique_ptr<CPurchasingStock> pStock(new CPurchasingStock);
        pStock->SetAttribute(m_rsHoldings, bAtLastPrice);
        m_vecStocks.push_back(std::move(pStock));
    }
}

int32_t CPurchasingInfo::ClearAllStocks() {
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::ClearAllStocks]Begin");
    for (auto& pStock : m_vecStocks) pStock.reset();
    m_vecStocks.clear();
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::ClearAllStocks]End");
    return 0;
}

bool CPurchasingInfo::HasEtfRow() const {
    return m_szBusinessType == "B" && !m_vecStocks.empty() && m_vecStocks.front()->m_szCashType.empty();
}

int32_t CPurchasingInfo::Calculate() {
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::Calculate]m_szBusinessType=%s", m_szBusinessType.c_str());
    if (m_szBusinessType == "B") return CalcBasketShuHui();
    return CalcBasketShenGou();
}

int32_t CPurchasingInfo::CalcBasketShenGou() {
    m_iAvailBasket = m_iMaxBasket = m_iTotalBasket;
    int32_t iStockAvail = m_iTotalBasket;
    int32_t iStockMax = m_iTotalBasket;
    qzWriteDebug(CQZLog::GetInstance(), "totalbasket = %d", m_iTotalBasket);
    // Constituents that may not be substituted by cash limit the count by holdings.
    for (const auto& pStock : m_vecStocks) {
        if (pStock->m_szCashType != "0") continue;
        qzWriteDebug(CQZLog::GetInstance(), "forbid replace: avail = %d,pcf = %d,total = %d", pStock->m_iAvailAmount,
                     pStock->m_iStockAmount, pStock->m_iTotalAmount);
        iStockAvail = pStock->m_iStockAmount == 0 ? pStock->m_iAvailAmount
                                                   : Div32(pStock->m_iAvailAmount, pStock->m_iStockAmount);
        iStockMax = pStock->m_iStockAmount == 0 ? pStock->m_iTotalAmount
                                                 : Div32(pStock->m_iTotalAmount, pStock->m_iStockAmount);
        if (iStockAvail < m_iAvailBasket) m_iAvailBasket = iStockAvail;
        if (iStockMax < m_iMaxBasket) m_iMaxBasket = iStockMax;
    }
    qzWriteDebug(CQZLog::GetInstance(), "first : availablebasket = %d,max = %d", iStockAvail, iStockMax);
    if (m_iAvailBasket > m_iTotalBasket) m_iAvailBasket = m_iTotalBasket;
    int32_t iRet = CalcInfo();
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::CalcBasketShenGou]申购可用篮子数= %d", m_iAvailBasket);
    return iRet;
}

int32_t CPurchasingInfo::CalcBasketShuHui() {
    // Without an ETF row (an empty list, or holdings without the ETF) nothing can be redeemed.
    if (!HasEtfRow())
        m_iAvailBasket = 0;
    else
        m_iAvailBasket = m_iReportUnit == 0 ? 0 : Div32(m_vecStocks.front()->m_iAvailAmount, m_iReportUnit);
    if (m_iTotalBasket < m_iAvailBasket) m_iAvailBasket = m_iTotalBasket;
    int32_t iRet = CalcInfo();
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::CalcBasketShuHui]赎回可用篮子数= %d", m_iAvailBasket);
    return iRet;
}

bool CPurchasingInfo::SharesFit(int32_t iTop) {
    // The need is basket count times shares per basket, the lack the need less what is
    // held (where that is less), capped by what the unit holds beyond it. All of them
    // run straight in the count, so the counts 1 and iTop bound every pass between.
    for (size_t i = FirstCalculated(); i < m_vecStocks.size(); ++i) {
        const CPurchasingStock& stock = *m_vecStocks[i];
        bool bFits = arith::FitsInt32((int64_t)stock.m_iTotalAmount - stock.m_iAvailAmount);
        for (int64_t iCount : {(int64_t)1, (int64_t)iTop}) {
            const int64_t iNeed = iCount * stock.m_iStockAmount;
            bFits = bFits && arith::FitsInt32(iNeed) && iNeed - stock.m_iAvailAmount <= INT32_MAX &&
                    iNeed - stock.m_iTotalAmount <= INT32_MAX;
        }
        if (!bFits) {
            qzWriteError(CQZLog::GetInstance(),
                         "[CPurchasingInfo::CalcInfo]成分股所需数量超出范围:%s, 篮子数=%d, 每篮数量=%d, 可用数量=%d, "
                         "单元数量=%d",
                         stock.m_szInterCode.c_str(), iTop, stock.m_iStockAmount, stock.m_iAvailAmount,
                         stock.m_iTotalAmount);
            SetErrorMsg("成分股所需数量超出范围:" + stock.m_szInterCode);
            return false;
        }
    }
    return true;
}

MOREL_DOUBLE_ARITHMETIC RatioPass CPurchasingInfo::PassAt(int32_t iCount, int32_t iBorrow,
                                                         std::vector<StockOutcome>* pOutcomes) const {
    const bool bCreation = m_szBusinessType == "A";
    RatioPass pass;
    pass.iIfNeedBorrow = iBorrow;
    double dCashRatioBalance = 0, dBorrowRatioBalance = 0, dCashRatioDivisor = 0;
    for (size_t i = FirstCalculated(); i < m_vecStocks.size(); ++i) {
        const CPurchasingStock& stock = *m_vecStocks[i];
        qzWriteDebug(CQZLog::GetInstance(), "CalcInfo:vc_inter_code : %s,first m_iIfNeedBorrow = %d",
                     stock.m_szInterCode.c_str(), pass.iIfNeedBorrow);
        const StockOutcome o = stock.Outcome(iCount, bCreation);
        if (pOutcomes) pOutcomes->push_back(o);
        if (o.bNeedBorrow) pass.iIfNeedBorrow = 1;
        qzWriteDebug(CQZLog::GetInstance(), "CalcInfo:second m_iIfNeedBorrow = %d", pass.iIfNeedBorrow);

        // An unknown cash type counts what it held from the pass before.
        const double dReplace = o.bKnownType ? o.dReplaceBalance : stock.m_dReplaceBalance;
        if (stock.m_szCashType == "1" || stock.m_szCashType == "2")
            pass.dTotalCash += dReplace;
        else if (stock.m_szCashType == "3" || stock.m_szCashType == "4")
            pass.dTotalCash2 += dReplace;
        pass.dReplaceCash += dReplace;
        pass.dBorrowReplaceCash += o.bKnownType ? o.dBorrowReplaceBalance : stock.m_dBorrowReplaceBalance;
        dCashRatioBalance += o.bKnownType ? o.dCashRatioBalance : stock.m_dCashRatioBalance;
        dBorrowRatioBalance += o.bKnownType ? o.dBorrowRatioBalance : stock.m_dBorrowRatioBalance;

        // The Shanghai divisor is the market value of the baskets at the last price.
        if (m_szMarketNo == "1") {
            if (stock.m_szCashType != "2")
                dCashRatioDivisor += stock.m_dLastPrice * Mul32(stock.m_iStockAmount, iCount);
            else
                dCashRatioDivisor += (bCreation ? stock.m_dPurchaseBalance : stock.m_dRedeemBalance) * iCount;
        }
    }
    if (m_szMarketNo == "1")
        dCashRatioDivisor += iCount * m_dEstimateCash;
    else
        dCashRatioDivisor = iCount * m_dNavPerCu;
    qzWriteDebug(CQZLog::GetInstance(),
                 "[CPurchasingInfo::CalcInfo]dBorrowRatioBalance=%f,dCashRatioDivisor= %f, dCashRatioBalance=%f",
                 dBorrowRatioBalance, dCashRatioDivisor, dCashRatioBalance);
    pass.dCashRatio = dCashRatioDivisor == 0 ? 0 : dCashRatioBalance / dCashRatioDivisor;
    pass.dBorrowCashRatio = dCashRatioDivisor == 0 ? 0 : dBorrowRatioBalance / dCashRatioDivisor;
    qzWriteDebug(CQZLog::GetInstance(), "CalcInfo:m_dCashRatio = %f", pass.dCashRatio);
    return pass;
}

bool CPurchasingInfo::CashRatioPass() {
    std::vector<StockOutcome> vecOutcomes;
    vecOutcomes.reserve(m_vecStocks.size());
    const RatioPass pass = PassAt(m_iAvailBasket, m_iIfNeedBorrow, &vecOutcomes);
    for (size_t i = 0; i < vecOutcomes.size(); ++i) m_vecStocks[FirstCalculated() + i]->Apply(vecOutcomes[i]);
    m_dTotalCash = pass.dTotalCash;
    m_dTotalCash2 = pass.dTotalCash2;
    m_dReplaceCash = pass.dReplaceCash;
    m_dBorrowReplaceCash = pass.dBorrowReplaceCash;
    m_dCashRatio = pass.dCashRatio;
    m_dBorrowCashRatio = pass.dBorrowCashRatio;
    m_iIfNeedBorrow = pass.iIfNeedBorrow;
    return m_dMaxCashRatio >= m_dCashRatio;
}

MOREL_DOUBLE_ARITHMETIC bool CPurchasingInfo::OrdinaryRatioData(double& dTheta) const {
    // Zero, or a positive value far from overflow and from the subnormal range.
    auto ordinary = [](double v) { return v == 0 || (v >= 0x1p-200 && v <= 0x1p200); };
    const bool bCreation = m_szBusinessType == "A";
    const bool bShanghai = m_szMarketNo == "1";
    double dPerBasket = 0;  // the divisor of one basket without the estimated cash
    size_t iRecords = 0;
    for (size_t i = FirstCalculated(); i < m_vecStocks.size(); ++i, ++iRecords) {
        const CPurchasingStock& stock = *m_vecStocks[i];
        if (stock.m_iStockAmount < 0) return false;
        if (stock.m_szCashType == "1" &&
            !(ordinary(stock.m_dEvalPrice) && stock.m_dPriceRatio >= -1 && ordinary(1 + stock.m_dPriceRatio)))
            return false;
        if (!bShanghai) continue;
        if (stock.m_szCashType != "2") {
            if (!ordinary(stock.m_dLastPrice)) return false;
            dPerBasket += stock.m_dLastPrice * stock.m_iStockAmount;
        } else {
            const double dBalance = bCreation ? stock.m_dPurchaseBalance : stock.m_dRedeemBalance;
            if (!ordinary(dBalance)) return false;
            dPerBasket += dBalance;
        }
    }
    if (bShanghai) {
        // A negative estimated cash may take up to 70% of the baskets' value.
        if (!ordinary(std::fabs(m_dEstimateCash)) || (m_dEstimateCash < 0 && -m_dEstimateCash > 0.7 * dPerBasket))
            return false;
    } else if (!ordinary(m_dNavPerCu)) {
        return false;
    }
    dTheta = (32.0 * (double)iRecords + 64.0) * 0x1p-53;
    return true;
}

int32_t CPurchasingInfo::BorrowBetween(int32_t iLow, int32_t iHigh) const {
    // A record borrows when the unit holds more than the instance and the need exceeds
    // what the instance holds; the need runs straight in the count.
    for (size_t i = FirstCalculated(); i < m_vecStocks.size(); ++i) {
        const CPurchasingStock& stock = *m_vecStocks[i];
        const int64_t iNeed = std::max((int64_t)iLow * stock.m_iStockAmount, (int64_t)iHigh * stock.m_iStockAmount);
        if (stock.m_iTotalAmount > stock.m_iAvailAmount && iNeed > stock.m_iAvailAmount) return 1;
    }
    return 0;
}

MOREL_DOUBLE_ARITHMETIC int32_t CPurchasingInfo::SkipFailingCounts(int32_t iTop, double dTopRatio,
                                                                   bool& bBorrow) const {
    bBorrow = false;
    int32_t iResume = iTop - 1;
    if (iResume <= 0) return iResume;
    double dTheta = 0;
    if (std::isnan(m_dMaxCashRatio)) {
        iResume = 0;  // no ratio is within an undefined maximum
    } else if (!OrdinaryRatioData(dTheta)) {
        qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::CalcInfo]现金替代比例的数据不寻常，逐一计算篮子数");
    } else if (m_dMaxCashRatio < 0) {
        // No ratio is below zero, so no count is within a negative maximum.
        qzWriteWarn(CQZLog::GetInstance(),
                    "[CPurchasingInfo::CalcInfo]ETF最大现金替代比例为负数：%f，任何篮子数都不满足，请检查ETF基本信息：%s",
                    m_dMaxCashRatio, m_szReportCode.c_str());
        iResume = 0;
    } else {
        // The ratio does not fall as the count rises, and a pass computes it within a
        // relative dTheta: a ratio above the maximum by more than that at some count is
        // above it at every greater count. The lowest such count is sought by halving,
        // over passes that change nothing (their borrowing is counted below).
        const double dProof = m_dMaxCashRatio * (1 + 4 * dTheta);
        if (dTopRatio > dProof) {
            int32_t iBorrow = m_iIfNeedBorrow;  // carried from probe to probe, for their debug lines
            int32_t iLow = 0, iHigh = iTop;     // iHigh is shown to fail; iLow is not, or is 0
            while (iHigh - iLow > 1) {
                const int32_t iMiddle = iLow + (iHigh - iLow) / 2;
                const RatioPass pass = PassAt(iMiddle, iBorrow, nullptr);
                iBorrow = pass.iIfNeedBorrow;
                (pass.dCashRatio > dProof ? iHigh : iLow) = iMiddle;
            }
            iResume = iLow;
        }
    }
    if (iResume < iTop - 1) {
        bBorrow = BorrowBetween(iResume + 1, iTop - 1) != 0;
        qzWriteError(CQZLog::GetInstance(),
                     "[CPurchasingInfo::CalcInfo]篮子数%d至%d的现金替代比例都大于ETF最大现金替代比例 ： %f，不再逐一计算",
                     iTop - 1, iResume + 1, m_dMaxCashRatio);
    }
    return iResume;
}

// The cash ratio is computed in IEEE double on both builds (no x87 extended precision
// on the 32-bit one), so that both end on the same count.
MOREL_DOUBLE_ARITHMETIC int32_t CPurchasingInfo::CalcInfo() {
    // A count of 0 or below ends the passes, so a negative request cannot loop forever.
    const int32_t iTop = m_iAvailBasket;
    if (iTop > 0 && !SharesFit(iTop)) {
        m_iAvailBasket = 0;
        return -1;
    }
    // The passes lower the count one by one while the cash ratio exceeds the maximum and
    // end on the first count within it, or on 0 with the values of the one-basket pass.
    // Counts that are shown to fail are passed over without their own pass.
    for (bool bFirst = true; m_iAvailBasket > 0; bFirst = false) {
        if (CashRatioPass()) break;
        qzWriteError(CQZLog::GetInstance(),
                     "申购现金替代比例： %f 大于ETF最大现金替代比例 ： %f，篮子不满足ETF申购条件！", m_dCashRatio,
                     m_dMaxCashRatio);
        if (!bFirst || m_iAvailBasket == 1) {
            --m_iAvailBasket;
            continue;
        }
        bool bBorrow = false;
        m_iAvailBasket = SkipFailingCounts(iTop, m_dCashRatio, bBorrow);
        if (bBorrow) m_iIfNeedBorrow = 1;
        if (m_iAvailBasket == 0) {
            // Every count fails: the values are those of the one-basket pass.
            m_iAvailBasket = 1;
            CashRatioPass();
            m_iAvailBasket = 0;
        }
    }
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::CalcInfo]m_dMaxCashRatio= %f", m_dMaxCashRatio);
    return 0;
}

FeeAccounts CPurchasingInfo::FeeAccountsOf() const {
    return {m_szFundId,        m_szBaseCombiId, m_szStockHolderSH, m_szBindSeatSH,
            m_szStockHolderSZ, m_szBindSeatSZ, m_szBusinessType};
}

std::vector<double> CPurchasingInfo::FetchFees() const {
    // The records the element writes: the ETF row of a redemption is the instance's own
    // holding, not a constituent.
    const size_t uFirst = FirstCalculated();
    std::vector<FeeRecord> vecRecords;
    vecRecords.reserve(m_vecStocks.size() - uFirst);
    for (size_t i = uFirst; i < m_vecStocks.size(); ++i) vecRecords.push_back(m_vecStocks[i]->FeeValues());
    const FeeBatch batch(FeeAccountsOf(), vecRecords);

    std::vector<double> vecFees(vecRecords.size(), 0.0);
    std::vector<bool> vecAnswered(vecRecords.size(), false);
    for (const FeeBatch::Run& run : batch.Runs()) {
        // The answer of a run's statement is one row of its records' fees, columns f1..
        // in record order; any other answer counts as a failure.
        std::string szResult;
        if (!run.szSql.empty() && CQrySQL::GetInstance()->FetchSql(run.szSql.c_str(), szResult) == 0) {
            CResultSet rs;
            rs.Load(std::move(szResult));
            bool bAnswered = rs.GetRowCount() == 1 && rs.Columns().size() == run.vecColumns.size();
            for (size_t c = 0; bAnswered && c < run.vecColumns.size(); ++c) {
                const int32_t iColumn = rs.FindColumn(FeeBatch::ColumnName(c));
                bAnswered = iColumn == (int32_t)c;
                if (bAnswered) vecFees[run.vecColumns[c]] = rs.DoubleAt(iColumn);
            }
            for (size_t c = 0; bAnswered && c < run.vecColumns.size(); ++c) vecAnswered[run.vecColumns[c]] = true;
        }
        // In record order: the answered fees with their debug lines, every other record
        // by its own statement.
        for (size_t i = run.uFirst; i < run.uEnd; ++i) {
            const CPurchasingStock& stock = *m_vecStocks[uFirst + i];
            if (vecAnswered[i])
                stock.LogFare(vecFees[i]);
            else
                vecFees[i] = stock.GetFare(batch.OwnCall(i));
        }
    }
    return vecFees;
}

std::string CPurchasingInfo::MakeInstanceXml(const std::vector<double>& vecFees) const {
    std::string s;
    {
        text::ReplyWriter w(s);
        using Text = std::pair<std::string_view, const std::string*>;
        using Int = std::pair<std::string_view, int32_t>;
        using Real = std::pair<std::string_view, double>;
        w.Put("<instance");
        for (const Text& a : {Text{" id", &m_szInstanceId}, Text{" marketno", &m_szMarketNo},
                              Text{" reportcode", &m_szReportCode}, Text{" etfcode", &m_szEtfCode},
                              Text{" fundCode", &m_szFundCode}, Text{" fundCode2", &m_szFundCode2}})
            w.Attr(a.first, *a.second);
        w.IntAttr(" reportunit", m_iReportUnit);
        Real6Attr(w, " maxcashratio", m_dMaxCashRatio);
        w.IntAttr(" stockcount", m_iRecordNum);
        Real6Attr(w, " nav", m_dNav);
        w.Attr(" creationredemtype", m_szCreationRedemType);
        for (const Int& a : {Int{" totalbasket", m_iTotalBasket}, Int{" remainbasket", m_iRemainBasket},
                             Int{" availbasket", m_iAvailBasket}, Int{" maxbasket", m_iMaxBasket}})
            w.IntAttr(a.first, a.second);
        for (const Real& a : {Real{" totalcash", m_dTotalCash}, Real{" totalcash2", m_dTotalCash2},
                              Real{" replacecash", m_dReplaceCash}, Real{" cashratio", m_dCashRatio},
                              Real{" borrowCashRatio", m_dBorrowCashRatio},
                              Real{" borrowReplaceCash", m_dBorrowReplaceCash}})
            Real6Attr(w, a.first, a.second);
        w.IntAttr(" ifNeedBorrow", m_iIfNeedBorrow);
        w.Put(" >");
    }
    // A stock element is some 150 bytes: room for all of them at once.
    const size_t uFirst = FirstCalculated();
    s.reserve(s.size() + 16 + m_vecStocks.size() * 256);
    for (size_t i = uFirst; i < m_vecStocks.size(); ++i)
        m_vecStocks[i]->AppendStockXml(s, i - uFirst < vecFees.size() ? vecFees[i - uFirst] : 0.0);
    s += "</instance>";
    return s;
}
