// The business call wrapper: carries one call between the host's records and a handler.
#ifndef MOREL_PLUGIN_CALLWRAPPER_H
#define MOREL_PLUGIN_CALLWRAPPER_H

#include <cstdint>
#include <string>

#include "host/HostInterfaces.h"

// A handler reads the request parameter and fills the output text.
typedef int32_t (*BusinessHandler)(const std::string& szInput, std::string& szOutput);

// Runs one call: reads in_param / corporationId / departmentId, logs, runs the handler,
// writes the reply field out_param. Always 0. An exception raised while handling the
// call is caught here and answered with the reply envelope carrying code -1.
int32_t CallBusinessFunction(const char* szName, BusinessHandler pfnHandler, IRequestRecord* pRequest,
                             IReplyRecord* pReply);

int32_t HandleInstanceDetail(const std::string& szInput, std::string& szOutput);
int32_t HandlePcfInfo(const std::string& szInput, std::string& szOutput);
int32_t HandlePurchasingInfo(const std::string& szInput, std::string& szOutput);

// The ids of the call in progress on this thread (0 outside a call).
int32_t CurrentCorporationId();
int32_t CurrentDepartmentId();

#endif
