// One statement on one session, re-linked and tried once more when the session was
// lost. No lock is taken here: the caller holds the session for the statement.
#ifndef MOREL_DATA_DBFETCH_H
#define MOREL_DATA_DBFETCH_H

#include <cstdint>
#include <string>

#include "data/DbSession.h"

// 0: szResult holds the dataset text. -1: szResult holds the library's error text when
// it gave one, else a text naming its error number (or, for a success without a
// dataset, saying so); also -1 at once, szResult unchanged, while the database library
// is not loaded.
int32_t FetchOnSession(CDbSession& session, const char* szSql, std::string& szResult);
// 0 when the session's connection was re-established after one of the broken-connection
// codes (the handle stays), -1 for any other code or when the re-link failed.
int32_t ReLinkSession(CDbSession& session, int32_t iErrorCode);

#endif
