// One requested instance of get_purchasing_info: reads the request, the ETF parameters
// and the instance's holdings, the fees, and writes <instance>. The basket calculation
// is etf/PurchasingBasket.cpp, the statements etf/PurchasingSql.cpp.
#include "etf/PurchasingInfo.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "error/ErrorInfo.h"
#include "text/ReadNumber.h"
#include "text/ReplyWriter.h"
#include "text/WriteNumber.h"
#include "data/QrySQL.h"
#include "etf/FeeBatch.h"
#include "etf/PurchasingMath.h"
#include "etf/PurchasingSql.h"
#include "log/QZLog.h"
#include "platform/Platform.h"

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
    szSql = purchasing::EtfParamsSql(m_szReportCode, szId, bHasType);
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

int32_t CPurchasingInfo::FetchAllStocks() {
    qzWriteDebug(CQZLog::GetInstance(), "[CPurchasingInfo::FetchAllStocks]Begin");
    uint32_t dwStart = platform::GetTickCount();
    std::string szId;
    if (!ValidInstanceId(szId)) return -1;

    // The balances are chosen only by a probe that answered; a failed one fails the
    // holdings as their own query does (below).
    bool bPurchaseBalance = false;
    std::string szProbeSql, szProbeError;
    const bool bProbed =
        IsColumnExist("tetfstocklistinfo", "en_purchase_balance", bPurchaseBalance, szProbeSql, szProbeError) == 0;
    std::string szSql = purchasing::HoldingsSql(m_szBusinessType, m_szReportCode, szId,
                                                {m_szStockHolderSH, m_szBindSeatSH, m_szStockHolderSZ, m_szBindSeatSZ},
                                                bPurchaseBalance);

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
