// SHA-256 taken piece by piece as a file is written, and what this process remembers of the
// files it replaced whole: the digest of the bytes it wrote, filed under the file's identity, so
// that the trail's entry for a file takes the digest from its writer instead of reading the
// file back. Pure of the archive's store: the writers (spreadsheet/, cli/) link only this.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace archive {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 fed piece by piece, and the bytes counted: the digest of a file taken as it is
// written, instead of reading it back.
class Sha256Stream {
  public:
    Sha256Stream();
    void Add(std::span<const std::uint8_t> bytes);
    void Add(std::string_view text) {
        Add({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    std::uint64_t Size() const { return m_size; }
    Sha256Digest Finish();

  private:
    alignas(8) unsigned char m_state[128];  // the hash's own state (nettle's, in file_digest.cpp)
    std::uint64_t m_size = 0;
};

// What the writer of a file that it replaced whole knows of it.
struct WrittenFile {
    Sha256Digest sha256{};
    std::uint64_t size = 0;
};

// Whether writers hash each file they replace whole, for RememberWrittenFile: off until a
// program whose trail names the files it writes turns it on at start (the window and
// vistrel-cli do), so that a writer whose files no trail names does no hashing.
void TakeDigestsOfWrittenFiles(bool on);
bool DigestsOfWrittenFilesTaken();

// Files this process replaced whole: the writer gives the status of its own descriptor taken
// after the file took its name (fstat, never the name: another file may stand there by then),
// and the digest and size of every byte it wrote. Ignored unless the status is a regular file
// of that size. The last few files are kept.
void RememberWrittenFile(const struct stat& committed, const WrittenFile& file);

// What was remembered of the file now at path (links followed), when it is still that file as
// it was written: the same device and inode, size, and modification and change times. A later
// write, truncation or change of its status moves one of them, unless it keeps the size and
// falls in the same tick of the file system's clock as the save (a few milliseconds); the entry
// then still gives the digest of the bytes this process wrote. None otherwise, and then the
// file is to be read.
std::optional<WrittenFile> RememberedWrittenFile(const std::string& path);

}  // namespace archive
