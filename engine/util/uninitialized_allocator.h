// UninitializedAllocator: LargeBlockAllocator for arrays that are written before they are read.
#pragma once

#include <new>
#include <utility>

#include "engine/util/large_block_allocator.h"

namespace ombrix {

// Leaves the elements a container makes without a value uninitialised: a buffer about to be
// filled by read() is not zeroed first, and the pages of a large array that is only partly used
// are never touched, so they cost no memory. Stateless; any thread.
template <typename T>
struct UninitializedAllocator : LargeBlockAllocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) {}

    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

}  // namespace ombrix
