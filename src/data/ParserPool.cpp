// The parser's documents and pool blocks kept for reuse.
#include "data/ParserPool.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "util/NoDestructor.h"


namespace {

// The parser's extra pool blocks (64 KiB each, as a rule; a dataset of 2,000 rows takes
// some thirty) are kept for the next parse instead of being given back: returned to the
// heap, they would have the system fault the same pages in again on every call. At most
// kMaxCachedBlocks are kept, for the life of the process.
const size_t kMaxCachedBlocks = 64;
const size_t kBlockHeader = 16;  // the block's size, keeping the parser's alignment

struct BlockCache {
    BlockCache() { blocks.reserve(kMaxCachedBlocks); }  // so that a block is kept without allocating
    std::mutex lock;
    std::vector<char*> blocks;  // each starts with its header
};

BlockCache& TheBlockCache() {
    static util::NoDestructor<BlockCache> p;
    return *p;
}

// Throws std::bad_alloc like the parser's own allocation (which it replaces).
void* AllocPoolBlock(std::size_t size) {
    BlockCache& cache = TheBlockCache();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        for (size_t i = cache.blocks.size(); i-- > 0;) {
            char* block = cache.blocks[i];
            size_t have = 0;
            std::memcpy(&have, block, sizeof have);
            if (have != size) continue;
            cache.blocks[i] = cache.blocks.back();
            cache.blocks.pop_back();
            return block + kBlockHeader;
        }
    }
    char* block = static_cast<char*>(::operator new(size + kBlockHeader));
    std::memcpy(block, &size, sizeof size);
    return block + kBlockHeader;
}

void FreePoolBlock(void* pMemory) {
    char* block = static_cast<char*>(pMemory) - kBlockHeader;
    BlockCache& cache = TheBlockCache();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        if (cache.blocks.size() < kMaxCachedBlocks) {
            cache.blocks.push_back(block);
            return;
        }
    }
    ::operator delete(block);
}

// The documents not leased at present.
struct DocumentCache {
    std::mutex lock;
    std::vector<rapidxml::xml_document<>*> free;
};

DocumentCache& TheDocumentCache() {
    static util::NoDestructor<DocumentCache> p;
    return *p;
}

}  // namespace

DocumentLease::DocumentLease() {
    DocumentCache& cache = TheDocumentCache();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        if (!cache.free.empty()) {
            m_pDoc = cache.free.back();
            cache.free.pop_back();
        }
    }
    if (!m_pDoc) {
        m_pDoc = new rapidxml::xml_document<>;
        m_pDoc->set_allocator(&AllocPoolBlock, &FreePoolBlock);
    }
}

DocumentLease::~DocumentLease() {
    m_pDoc->clear();  // gives back the pool's extra blocks
    DocumentCache& cache = TheDocumentCache();
    try {
        std::lock_guard<std::mutex> guard(cache.lock);
        cache.free.push_back(m_pDoc);
        return;
    } catch (...) {
    }
    delete m_pDoc;
}
