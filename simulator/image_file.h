// Image files: loading, saving and changing them under the folder's lock, and an image file
// kept decoded between uses.
//
// An image file kept decoded between uses. Each transfer of the library needs the image as the
// file holds it at that moment, since the tool may set a fault, replace the image or unplug it
// between two transfers of one open. Reading and checking the whole file every time costs far
// more than the transfer itself, so the decoded image is kept and only the file's status is
// looked at again: the file is read anew only when its status shows a change, or when the
// status cannot yet vouch for the content (a change in the same clock tick as the last one).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "simulator/image.h"

namespace sim {

std::optional<Image> LoadImage(const std::string& path, std::string& error);
// Replaces the file atomically (temporary file, fsync, rename, fsync of the folder).
bool SaveImage(const std::string& path, const Image& image, std::string& error);
// Loads, changes and saves under the folder's lock, so that the library and the tool never
// lose each other's changes. change returns false (with a message) to leave the file alone.
bool ModifyImage(const std::string& path, const std::function<bool(Image&, std::string&)>& change,
                 std::string& error);

// An exclusive lock on a folder, held for one read-modify-write of an image in it.
class FolderLock {
  public:
    explicit FolderLock(const std::string& dir);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool locked() const { return m_fd >= 0; }

  private:
    int m_fd;
};
// The folder a file lies in ("." for a bare name), and its name without the folder.
std::string FolderOf(const std::string& path);
std::string FileNameOf(const std::string& path);
// Writes a whole file through a temporary one in the same folder: readers see the old file
// or the new one, never a part.
bool ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error);
// Opens a regular file for reading and tells its status; false with a message otherwise.
bool OpenImageFile(const std::string& path, int& fd, struct stat& st, std::string& error);
// Reads an open image file from where it stands: kImageFileSize bytes for an image of the
// right size, fewer for a shorter file, one more for a longer one.
bool ReadImageBytes(int fd, const std::string& path, std::vector<std::uint8_t>& out,
                    std::string& error);
// The message of errno.
std::string ErrnoText();

// What stat tells about a file, enough to notice that it was replaced (another inode, as by
// an atomic rename), changed in place (size, mtime, and the ctime nobody can set back) or
// removed.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
    std::int64_t ctimeSeconds = 0;
    std::int64_t ctimeNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const struct stat& st);

// Whether a stamp taken at `at` vouches for the content read with it: a file's timestamps
// come from a clock that advances in ticks (and on some filesystems in whole seconds), so a
// change soon after the last one may carry the very same stamp. Only a last change clearly
// before `at` makes every later change show in the stamp.
bool StampSettled(const FileStamp& stamp, const timespec& at);

class ImageFile {
  public:
    explicit ImageFile(std::string path) : m_path(std::move(path)) {}

    const std::string& path() const { return m_path; }

    // The image as the file holds it now; nullptr, with a message, when the file is gone or
    // is no sound image. The pointer stays valid until the next call on this object. A damaged
    // file is remembered by its status as a sound one is: it is not read again until its status
    // shows a change.
    const Image* Current(std::string& error);
    // Current, vouched for by the status of a descriptor open on the file instead of a new look
    // at the path: while that file is still linked and its stamp is the one kept (and settled),
    // the path still leads to it unchanged, since removing, replacing, renaming or linking it
    // drops its link count or moves its ctime. Otherwise as Current.
    const Image* CurrentThrough(const struct stat& opened, std::string& error);

    // Changes the image under the folder's lock and replaces the file atomically; the kept
    // image is then the one written. change returns false (with a message) to leave the file
    // alone.
    bool Modify(const std::function<bool(Image&, std::string&)>& change, std::string& error);

  private:
    const Image* Reload(std::string& error);
    void Forget();

    std::string m_path;
    std::optional<Image> m_image;       // absent: nothing kept
    std::vector<std::uint8_t> m_bytes;  // the file's bytes m_image was decoded from
    std::vector<std::uint8_t> m_scratch;
    FileStamp m_stamp;
    bool m_settled = false;   // m_stamp alone tells whether the file still holds m_bytes
    bool m_bDamaged = false;  // m_stamp is that of a damaged file, which m_damage tells of
    std::string m_damage;
};

}  // namespace sim
