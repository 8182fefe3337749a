// Buffer: a std::vector whose resize writes nothing, for work storage that
// the pool's threads fill.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace torvanel::ncut {

// An allocator that leaves elements made without a value uninitialised, so
// that a Buffer resized to n writes nothing: its pages come as its first
// writers touch them, on the pool's threads, instead of as one zero fill on
// the calling thread (the coarse matrices and work blocks of a megapixel
// hierarchy are hundreds of MB).
template <typename T>
struct Uninitialised : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = Uninitialised<U>;
    };
    Uninitialised() = default;
    template <typename U>
    Uninitialised(const Uninitialised<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <typename T>
using Buffer = std::vector<T, Uninitialised<T>>;

} // namespace torvanel::ncut
