// The parser's memory, kept for reuse across the parses of the result sets: documents
// with their inline pools, and the extra pool blocks of large datasets. Both live for
// the life of the process; any thread may lease a document.
#ifndef MOREL_DATA_PARSERPOOL_H
#define MOREL_DATA_PARSERPOOL_H

#include <rapidxml/rapidxml.hpp>

// One document for one parse, handed back (emptied) when the parse is done. A document
// kept for reuse holds a large inline pool, which a fresh allocation per parse would
// have the system fault in page by page, once per fee statement of a purchasing call;
// there are never more documents than parses running at once.
class DocumentLease {
public:
    DocumentLease();
    ~DocumentLease();
    DocumentLease(const DocumentLease&) = delete;
    DocumentLease& operator=(const DocumentLease&) = delete;
    rapidxml::xml_document<>* operator->() const { return m_pDoc; }
    rapidxml::xml_document<>* get() const { return m_pDoc; }

private:
    rapidxml::xml_document<>* m_pDoc = nullptr;
};

#endif
