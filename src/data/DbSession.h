// One database session: the handle that the database library gave for one connection
// (its context index). A session is used by one call at a time: whoever holds it runs
// its statements one after the other (CQrySQL's lock for the process's one session),
// and a re-link keeps its handle.
#ifndef MOREL_DATA_DBSESSION_H
#define MOREL_DATA_DBSESSION_H

#include <cstdint>

struct CDbSession {
    int32_t m_iContext = -1;  // -1 while no connection was opened
};

#endif
