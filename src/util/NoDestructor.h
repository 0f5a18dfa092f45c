// A process-wide object that is built once, at its first use, and never destroyed:
// a host thread may still call in while the process exits, after the static
// destructors of the library have run. Used as a function-local static,
//     static util::NoDestructor<std::mutex> s_lock;  return *s_lock;
// so the language makes its construction thread-safe (one thread builds it, the
// others wait); the object lives in the static's own storage, never on the heap.
// util/ is the floor below every folder: it includes the standard library only.
#ifndef MOREL_UTIL_NODESTRUCTOR_H
#define MOREL_UTIL_NODESTRUCTOR_H

#include <new>
#include <utility>

namespace util {

template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        new (m_storage) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T* get() { return std::launder(reinterpret_cast<T*>(m_storage)); }
    T& operator*() { return *get(); }
    T* operator->() { return get(); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace util

#endif
