// LargeBlockAllocator: a standard allocator that backs large blocks with transparent huge pages.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace ombrix {

// Blocks of 2 MiB (one huge page) and more are mapped privately and advised to use transparent
// huge pages, so a match set of tens of millions of lines costs a few hundred page faults instead
// of tens of thousands (each fault of a 4 KiB page is what dominates filling such a set); smaller
// blocks come from malloc. Stateless; any thread.
template <typename T>
struct LargeBlockAllocator {
    using value_type = T;
    static constexpr size_t kLargeBlock = 2 << 20;
    static constexpr size_t kHugePage = 2 << 20;

    LargeBlockAllocator() = default;
    template <typename U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) {}

    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        const size_t bytes = n * sizeof(T);
        if (bytes < kLargeBlock) {
            void* p = std::malloc(bytes);
            if (!p) throw std::bad_alloc();
            return static_cast<T*>(p);
        }
        void* p = mmap(nullptr, roundUp(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        madvise(p, roundUp(bytes), MADV_HUGEPAGE);
        return static_cast<T*>(p);
    }

    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (bytes < kLargeBlock) {
            std::free(p);
        } else {
            munmap(p, roundUp(bytes));
        }
    }

    template <typename U>
    bool operator==(const LargeBlockAllocator<U>&) const {
        return true;
    }

  private:
    static size_t roundUp(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
};

}  // namespace ombrix
