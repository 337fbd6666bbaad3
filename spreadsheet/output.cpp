#include "spreadsheet/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/replace_file.h"

namespace xls {

int MemorySink::Append(std::span<const std::uint8_t> bytes) {
    m_vecBytes.insert(m_vecBytes.end(), bytes.begin(), bytes.end());
    return 0;
}

int FileSink::Append(std::span<const std::uint8_t> bytes) {
    const int error = platform::WriteAllBytes(m_nFd, bytes);
    if (error != 0) return error;
    if (m_pDigest != nullptr) m_pDigest->Add(bytes);
    m_nWritten += bytes.size();
    if (m_nWritten - m_nWritingBack >= kWritebackStep) {
        // Only a start: a file system without it still gets everything at the flush.
        (void)::sync_file_range(m_nFd, static_cast<off_t>(m_nWritingBack),
                                static_cast<off_t>(m_nWritten - m_nWritingBack),
                                SYNC_FILE_RANGE_WRITE);
        m_nWritingBack = m_nWritten;
    }
    return 0;
}

OutputBuffer::OutputBuffer(ByteSink& sink, std::size_t capacity)
    : m_sink(sink), m_vecBuffer(capacity) {}

void OutputBuffer::Flush() {
    if (m_nUsed > 0 && m_nError == 0) {
        m_nError = m_sink.Append(std::span(m_vecBuffer.data(), m_nUsed));
    }
    m_nFlushed += m_nUsed;
    m_nUsed = 0;
}

std::span<std::uint8_t> OutputBuffer::Reserve(std::size_t n) {
    if (m_vecBuffer.size() - m_nUsed < n) Flush();
    return std::span(m_vecBuffer.data() + m_nUsed, n);
}

void OutputBuffer::Commit(std::size_t n) { m_nUsed += n; }

void OutputBuffer::Put(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (m_nUsed == m_vecBuffer.size()) Flush();
        const std::size_t n = std::min(bytes.size(), m_vecBuffer.size() - m_nUsed);
        std::memcpy(m_vecBuffer.data() + m_nUsed, bytes.data(), n);
        m_nUsed += n;
        bytes = bytes.subspan(n);
    }
}

void OutputBuffer::PutZeros(std::size_t n) {
    while (n > 0) {
        if (m_nUsed == m_vecBuffer.size()) Flush();
        const std::size_t k = std::min(n, m_vecBuffer.size() - m_nUsed);
        std::memset(m_vecBuffer.data() + m_nUsed, 0, k);
        m_nUsed += k;
        n -= k;
    }
}

int OutputBuffer::Finish() {
    Flush();
    return m_nError;
}

}  // namespace xls
