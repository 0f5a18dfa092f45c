// The request controller: turns each business function's in_param into calls of the
// business classes and assembles the reply text.
#ifndef MOREL_CONTROL_DATACTRL_H
#define MOREL_CONTROL_DATACTRL_H

#include <string>

#include "util/NoDestructor.h"

class CDataCtrl {
public:
    // The controller; the first call creates it, which opens the database connection.
    static CDataCtrl* GetInstance();

    // Each starts with a clean error record and reports in its reply every failure met
    // while the reply is built.
    static std::string GetInstanceDetail(const std::string& szInParam);
    static std::string GetPCFInfo(const std::string& szReportCode, const std::string& szOperator);
    static std::string GetPurchasingInfo(const std::string& szInParam);

private:
    template <typename>
    friend class util::NoDestructor;
    CDataCtrl();
};

#endif
