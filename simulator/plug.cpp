#include "simulator/plug.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/locations.h"
#include "simulator/image_file.h"

namespace sim {
namespace {

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The folder and any missing parents (the fallback under the user's data folder may not exist
// yet).
bool MakeDir(const std::string& dir, std::string& error) {
    if (platform::MakeDirectories(dir, platform::kPrivateFolderMode)) return true;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        error = dir + " is not a folder";
    else
        error = "cannot create the folder " + dir + ": " + ErrnoText();
    return false;
}

// A plug name is a plain file name; ".img" is added when missing.
bool PlugName(const std::string& name, std::string& out, std::string& error) {
    if (name.empty() || name.find('/') != std::string::npos || name.front() == '.') {
        error = "'" + name + "' is not a plain file name";
        return false;
    }
    out = EndsWith(name, ".img") ? name : name + ".img";
    return true;
}

}  // namespace

std::string SimulatorDir() {
    const char* env = std::getenv("SCSI_SIM_DIR");
    if (env && *env) return env;
    return platform::CurrentLocations().loggersDir;
}

std::vector<std::string> ImageNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // Temporary files of an atomic write start with a dot and never end in ".img".
        if (name.empty() || name.front() == '.' || !EndsWith(name, ".img")) continue;
        // The entry's own type where the file system gives one; a link is followed.
        if (e->d_type != DT_REG) {
            struct stat st {};
            if (::stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        }
        names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

const std::vector<std::string>& ImageListing::Names(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        m_trusted = false;
        m_names.clear();
        return m_names;
    }
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (m_trusted && dir == m_dir && st.st_dev == m_dev && st.st_ino == m_ino &&
        same(st.st_mtim, m_mtime) && same(st.st_ctim, m_ctime)) {
        return m_names;
    }
    // The clock is read before the listing: a change after it has a later time stamp.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    constexpr std::time_t kCoarsestStampSeconds = 2;
    m_names = ImageNames(dir);
    m_dir = dir;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_mtime = st.st_mtim;
    m_ctime = st.st_ctim;
    m_trusted = now.tv_sec - std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) > kCoarsestStampSeconds;
    return m_names;
}

bool PlugImage(const Image& image, const std::string& dir, const std::string& name,
               std::string& error) {
    std::string fileName;
    if (!PlugName(name, fileName, error) || !MakeDir(dir, error)) return false;
    FolderLock lock(dir);
    if (!lock.locked()) {
        error = "cannot lock the folder " + dir + ": " + ErrnoText();
        return false;
    }
    return SaveImage(dir + "/" + fileName, image, error);
}

bool PlugFile(const std::string& file, const std::string& dir, std::string& pluggedName,
              std::string& error) {
    auto image = LoadImage(file, error);
    if (!image) return false;
    std::string fileName;
    if (!PlugName(FileNameOf(file), fileName, error)) return false;
    if (!PlugImage(*image, dir, fileName, error)) return false;
    pluggedName = fileName;
    return true;
}

bool Unplug(const std::string& dir, const std::string& name, std::string& error) {
    std::string fileName;
    if (!PlugName(name, fileName, error)) return false;
    const std::string path = dir + "/" + fileName;
    // Under the lock, so that a write in flight cannot bring the image back.
    FolderLock lock(dir);
    if (::unlink(path.c_str()) != 0) {
        error = errno == ENOENT ? "no logger " + fileName + " is plugged in (" + dir + ")"
                                : "cannot remove " + path + ": " + ErrnoText();
        return false;
    }
    return true;
}

}  // namespace sim
