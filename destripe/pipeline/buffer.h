// Buffers that resize without zero-filling: frames are always
// overwritten before they are read, and zeroing megabytes per frame costs
// as much as reading them. Large buffers ask for transparent huge pages:
// first touching a frame buffer page by page costs thousands of page faults.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace destripe {

template <typename T>
struct NoInitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = NoInitAllocator<U>;
    };
    NoInitAllocator() = default;
    template <typename U>
    NoInitAllocator(const NoInitAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    T* allocate(size_t n) {
        constexpr size_t kHuge = size_t{2} << 20;
        const size_t bytes = n * sizeof(T);
        if (bytes < kHuge / 2) return std::allocator<T>::allocate(n);
        const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
        void* p = std::aligned_alloc(kHuge, rounded);
        if (!p) throw std::bad_alloc();
        ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) {
        if (n * sizeof(T) < (size_t{2} << 20) / 2)
            std::allocator<T>::deallocate(p, n);
        else
            std::free(p);
    }
};

using Bytes = std::vector<uint8_t, NoInitAllocator<uint8_t>>;

}  // namespace destripe
