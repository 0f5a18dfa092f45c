// The error record of a business call and the ErrorMsg element it renders into.
// The record is held per thread, so calls on two host threads never report each
// other's errors; the controller resets it when a call starts, so a call never
// reports what an earlier one left.
#ifndef MOREL_ERROR_ERRORINFO_H
#define MOREL_ERROR_ERRORINFO_H

#include <cstdint>
#include <string>

// Sets code -1 and a copy of the message; a later call overwrites an earlier one.
void SetErrorMsg(const std::string& szMsg);
// Renders <ErrorMsg code="C" msg="M"/> and resets the record to 0 / "正常".
// XML-reserved characters of the message are escaped; other texts render as stored.
std::string MakeErrorMsgXml();
// Resets the record without rendering it.
void ResetErrorInfo();
// The current code and message (for tests and diagnostics).
int32_t GetErrorCode();
std::string GetErrorMessage();

#endif
