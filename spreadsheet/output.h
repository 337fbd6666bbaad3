// Where a file's bytes go while it is written, in order from the first: a sink (memory or an
// open file) behind one fixed buffer that records are laid into in place. Errors are errno
// values; the first one sticks and every later write is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/file_digest.h"

namespace xls {

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // 0 or an errno value.
    virtual int Append(std::span<const std::uint8_t> bytes) = 0;
};

class MemorySink final : public ByteSink {
  public:
    int Append(std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t>& Bytes() { return m_vecBytes; }

  private:
    std::vector<std::uint8_t> m_vecBytes;
};

// Writes to an open file descriptor from its current position on, which must be 0 (the
// descriptor's file offsets count from there). Does not own the descriptor. Every
// kWritebackStep bytes it starts the disk writing what came before, so that the flush that ends
// a large file finds most of it already written. With a digest, every byte written is hashed
// into it on the way, while it is still in the caches.
class FileSink final : public ByteSink {
  public:
    static constexpr std::uint64_t kWritebackStep = std::uint64_t{512} * 1024;

    explicit FileSink(int fd, archive::Sha256Stream* digest = nullptr)
        : m_nFd(fd), m_pDigest(digest) {}
    int Append(std::span<const std::uint8_t> bytes) override;

  private:
    int m_nFd;
    archive::Sha256Stream* m_pDigest;
    std::uint64_t m_nWritten = 0;
    std::uint64_t m_nWritingBack = 0;  // bytes handed to the disk so far
};

class OutputBuffer {
  public:
    static constexpr std::size_t kDefaultCapacity = std::size_t{64} * 1024;

    explicit OutputBuffer(ByteSink& sink, std::size_t capacity = kDefaultCapacity);
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    // Room for n bytes (n at most the capacity) at the current position, to be followed by
    // Commit of at most n. After an error the room is scratch space that goes nowhere.
    std::span<std::uint8_t> Reserve(std::size_t n);
    void Commit(std::size_t n);

    void Put(std::span<const std::uint8_t> bytes);
    void PutZeros(std::size_t n);

    // Bytes put so far.
    std::uint64_t Position() const { return m_nFlushed + m_nUsed; }

    // Passes everything buffered to the sink; returns the first error, or 0.
    int Finish();
    int Error() const { return m_nError; }

  private:
    void Flush();

    ByteSink& m_sink;
    std::vector<std::uint8_t> m_vecBuffer;
    std::size_t m_nUsed = 0;
    std::uint64_t m_nFlushed = 0;
    int m_nError = 0;
};

}  // namespace xls
