// Memory for the few large arrays a big export fills once and frees together (a sheet's value
// array, its strings, the workbook's string table and cells). Blocks of at least
// kLargeBlockBytes are mapped straight from the system in 2 MiB-aligned regions that the kernel
// may back with huge pages: filling one costs a fault per 2 MiB instead of one per 4 KiB page,
// and malloc would map blocks this large afresh anyway. Smaller blocks come from malloc. Under
// the address sanitizer every block comes from malloc, so that it sees each one.
#pragma once

#include <cstddef>
#include <new>

namespace platform {

inline constexpr std::size_t kLargeBlockBytes = std::size_t{512} * 1024;

// Zeroed memory for bytes bytes, aligned for any type; nullptr when there is none.
void* AllocateZeroed(std::size_t bytes);
// Frees what AllocateZeroed returned for the same byte count.
void FreeZeroed(void* memory, std::size_t bytes);

// For std::vector: blocks from AllocateZeroed, and elements added by resize() left as they are
// (they are written next) instead of being zeroed again.
template <class T>
class LargeAllocator {
  public:
    using value_type = T;

    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        void* memory = AllocateZeroed(n * sizeof(T));
        if (memory == nullptr) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* p, std::size_t n) noexcept { FreeZeroed(p, n * sizeof(T)); }

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
    }

    template <class U>
    friend bool operator==(const LargeAllocator&, const LargeAllocator<U>&) noexcept {
        return true;
    }
};

}  // namespace platform
