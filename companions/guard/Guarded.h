// The one rule at a companion library's C interface: nothing thrown leaves it. A C
// caller (the host, SQLite's own code calling back) has no way to take an exception, and
// one that crossed the boundary would end the process.
#ifndef MOREL_COMPANIONS_GUARDED_H
#define MOREL_COMPANIONS_GUARDED_H

#include <new>

namespace companion {

// Answers work(); when it throws, onMemory() for memory exhausted (std::bad_alloc) and
// onOther() for anything else. The handlers answer in the form of the function's own
// failures and must not throw themselves: they run where memory may just have run out
// (Guarded is noexcept, so one that threw would end the process here, not in the caller).
template <typename Work, typename OnMemory, typename OnOther>
auto Guarded(Work&& work, OnMemory&& onMemory, OnOther&& onOther) noexcept -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return onMemory();
    } catch (...) {
        return onOther();
    }
}

}  // namespace companion

#endif
