#include "platform/large_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace platform {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} * 1024 * 1024;
constexpr std::size_t kPage = 4096;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif

bool Mapped(std::size_t bytes) { return kMapLargeBlocks && bytes >= kLargeBlockBytes; }

// The mapping of a block: whole huge pages, and a tail of at least kLargeBlockBytes rounded up to
// one more (one fault and 2 MiB zeroed cost less than a hundred small faults); a shorter tail in
// small pages.
std::size_t MappedLength(std::size_t bytes) {
    const std::size_t tail = bytes % kHugePage;
    if (tail >= kLargeBlockBytes) return bytes - tail + kHugePage;
    return (bytes + kPage - 1) / kPage * kPage;
}

}  // namespace

void* AllocateZeroed(std::size_t bytes) {
    if (!Mapped(bytes)) return std::calloc(1, bytes == 0 ? 1 : bytes);
    const std::size_t length = MappedLength(bytes);
    // Mapped with a huge page of slack, so that the block can start on a huge-page boundary;
    // the slack on either side is given back at once.
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t end = aligned + length;
    if (start + length + kHugePage > end) {
        ::munmap(reinterpret_cast<void*>(end), start + length + kHugePage - end);
    }
    void* block = reinterpret_cast<void*>(aligned);
    // Only a hint: where the kernel gives no huge pages the block works the same.
    (void)::madvise(block, length, MADV_HUGEPAGE);
    return block;
}

void FreeZeroed(void* memory, std::size_t bytes) {
    if (memory == nullptr) return;
    if (!Mapped(bytes)) {
        std::free(memory);
        return;
    }
    ::munmap(memory, MappedLength(bytes));
}

}  // namespace platform
