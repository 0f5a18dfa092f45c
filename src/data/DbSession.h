// One database session: the handle that the database library gave for one connection
// (its context index). A session is used by one statement at a time: whoever holds it
// (a lease of data/DbSessions.h) runs its statement, and a re-link keeps its handle.
#ifndef MOREL_DATA_DBSESSION_H
#define MOREL_DATA_DBSESSION_H

#include <cstdint>

struct CDbSession {
    int32_t m_iContext = -1;  // -1 while no connection was opened
};

#endif
