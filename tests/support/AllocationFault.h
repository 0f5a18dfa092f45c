// An operator new that fails on cue, for the tests of what a library does when memory
// runs out. While an AllocationFault lives, every allocation through the global operator
// new or new[] of more than its size throws std::bad_alloc (the nothrow forms answer
// null), in the test program and in every shared library it loads: they bind operator
// new to the program's own definition, which comes first in the dynamic symbol lookup.
// Otherwise allocations are plain malloc and free.
//
// The header defines the program's replacement of the global allocation functions:
// include it in one source file of a test program, never in a library.
//
// Under AddressSanitizer the replacement takes the place of the sanitizer's operator new
// as well; every form of new and delete is replaced here, so that memory a new of this
// file gave is never released through a delete of the sanitizer's (which it would report
// as a mismatch), and the sanitizer still sees every block through malloc and free.
#ifndef MOREL_TESTS_SUPPORT_ALLOCATIONFAULT_H
#define MOREL_TESTS_SUPPORT_ALLOCATIONFAULT_H

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

namespace allocfault {

inline std::atomic<std::size_t> g_failAbove{std::numeric_limits<std::size_t>::max()};
inline std::atomic<long> g_failures{0};

// true when an allocation of size bytes is to fail now (and counts it).
inline bool Refuses(std::size_t size) {
    if (size <= g_failAbove.load(std::memory_order_relaxed)) return false;
    g_failures.fetch_add(1, std::memory_order_relaxed);
    return true;
}

inline void* Allocate(std::size_t size) noexcept {
    if (Refuses(size)) return nullptr;
    return std::malloc(size ? size : 1);
}

}  // namespace allocfault

// Fails every allocation of more than failAbove bytes while it lives (0: all of them),
// on every thread. One at a time.
class AllocationFault {
public:
    explicit AllocationFault(std::size_t failAbove) : m_failuresBefore(allocfault::g_failures.load()) {
        allocfault::g_failAbove.store(failAbove);
    }
    ~AllocationFault() { allocfault::g_failAbove.store(std::numeric_limits<std::size_t>::max()); }
    AllocationFault(const AllocationFault&) = delete;
    AllocationFault& operator=(const AllocationFault&) = delete;

    // How many allocations were refused since this one was armed.
    long Failures() const { return allocfault::g_failures.load() - m_failuresBefore; }

private:
    long m_failuresBefore;
};

void* operator new(std::size_t size) {
    if (void* p = allocfault::Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocfault::Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocfault::Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

#endif
