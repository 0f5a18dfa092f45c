// The statements of get_purchasing_info, apart from the room that runs them: pure
// functions of the request's values. Every function may be called from any thread.
#ifndef MOREL_ETF_PURCHASINGSQL_H
#define MOREL_ETF_PURCHASINGSQL_H

#include <string>

namespace purchasing {

// The instance's own accounts: its holding rows are those of the Shanghai pair on
// Shanghai rows and of the Shenzhen pair on all others.
struct HoldingAccounts {
    std::string szStockHolderSH;
    std::string szBindSeatSH;
    std::string szStockHolderSZ;
    std::string szBindSeatSZ;
};

// The ETF's parameters with the instance's fund and base combination. szInstanceId is a
// validated integer text; bHasType: the dictionary has tetfbasicinfo.c_type (else it is
// read as null and the type filter is left out).
std::string EtfParamsSql(const std::string& szReportCode, const std::string& szInstanceId, bool bHasType);
// The holdings the calculation reads: for a creation ("A") the constituents, for a
// redemption ("B") the ETF row and then the constituents; "" for any other type.
// bPurchaseBalance: the dictionary has the separate creation and redemption balances
// (else both are read from the total balance).
std::string HoldingsSql(const std::string& szBusinessType, const std::string& szReportCode,
                        const std::string& szInstanceId, const HoldingAccounts& accounts, bool bPurchaseBalance);

}  // namespace purchasing

#endif
