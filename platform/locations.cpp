#include "platform/locations.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/paths.h"

namespace platform {
namespace {

bool IsAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// base + '/' + name, with one slash between them however base ends.
std::string Join(std::string_view base, std::string_view name) {
    std::string out(base);
    while (!out.empty() && out.back() == '/') out.pop_back();
    out += '/';
    out += name;
    return out;
}

std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// An XDG base folder: the variable when it holds an absolute path (the rules say to ignore a
// relative one), else the fallback under the home folder.
std::string BaseDir(const std::string& variable, std::string_view home, std::string_view fallback) {
    return IsAbsolute(variable) ? variable : Join(home, fallback);
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string HomeDir() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir != nullptr)
        home = found->pw_dir;
    return home;
}

enum class Kind { Missing, File, Folder, Other };

Kind KindOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Kind::Missing;
    if (S_ISREG(st.st_mode)) return Kind::File;
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    return Kind::Other;
}

// Write access for the effective user; a folder also needs search access to create in it.
bool Writable(const std::string& path, bool folder) {
    const int mode = folder ? (W_OK | X_OK) : W_OK;
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// A small regular text file, "" when it is missing, not a regular file or unreadable. Opened
// without blocking, so that a FIFO in its place cannot hang the program.
std::string ReadSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    struct stat st {};
    constexpr std::size_t kLimit = 64 * 1024;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[4096];
        while (text.size() < kLimit) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return text;
}

void LoggersFacts(const std::string& besideDir, bool& exists, bool& writable) {
    const std::string loggers = Join(besideDir, kLoggersFolderName);
    const Kind kind = KindOf(loggers);
    exists = kind != Kind::Missing;
    writable = kind == Kind::Folder && Writable(loggers, true);
}

}  // namespace

std::string DocumentsDirFromUserDirs(std::string_view userDirsText, std::string_view home) {
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    std::string found;
    std::size_t start = 0;
    while (start < userDirsText.size()) {
        std::size_t end = userDirsText.find('\n', start);
        if (end == std::string_view::npos) end = userDirsText.size();
        std::string_view line = userDirsText.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.substr(0, kKey.size()) != kKey) continue;
        line.remove_prefix(kKey.size());
        // The value is a double-quoted shell word; a backslash takes the next character as is.
        if (line.empty() || line.front() != '"') continue;
        std::string value;
        bool closed = false;
        for (std::size_t i = 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (!closed) continue;
        // Only "$HOME" or "$HOME/..." and absolute paths are allowed; the last one counts.
        constexpr std::string_view kHome = "$HOME";
        if (std::string_view(value).substr(0, kHome.size()) == kHome &&
            (value.size() == kHome.size() || value[kHome.size()] == '/')) {
            found = std::string(home);
            const std::string rest = value.substr(kHome.size());
            if (rest.size() > 1) found = Join(home, rest.substr(1));
        } else if (IsAbsolute(value)) {
            found = value;
        }
    }
    return found;
}

bool IsSystemPrefixDir(std::string_view dir) {
    for (const std::string_view prefix : {"/usr", "/opt", "/snap"}) {
        if (dir.substr(0, prefix.size()) == prefix &&
            (dir.size() == prefix.size() || dir[prefix.size()] == '/'))
            return true;
    }
    return false;
}

std::string SystemSettingsFile() {
    return Join(Join(VISTREL_SYSCONFDIR, kUserFolderName), kSettingsFileName);
}

FileLocations ChooseLocations(const LocationFacts& facts) {
    FileLocations out;
    const std::string besideSettings = facts.moduleDir + kSettingsFileName;
    // Under a system prefix the user's write access says nothing (root can write anywhere).
    const bool besideAllowed = facts.portableMarkerExists || !IsSystemPrefixDir(facts.moduleDir);
    const bool portable =
        facts.portableMarkerExists ||
        (besideAllowed &&
         (facts.moduleDirWritable || (facts.settingsBesideExists && facts.settingsBesideWritable)));
    const std::string dataHome = BaseDir(facts.xdgDataHome, facts.home, ".local/share");
    if (portable) {
        out.mode = InstallMode::Portable;
        out.settingsFile = besideSettings;
        out.outputDir = WithSlash(facts.moduleDir);
        out.dataDir = WithSlash(facts.moduleDir);
    } else {
        out.mode = InstallMode::Installed;
        const std::string configHome = BaseDir(facts.xdgConfigHome, facts.home, ".config");
        out.settingsFile = Join(Join(configHome, kUserFolderName), kSettingsFileName);
        out.settingsDefaults = facts.settingsBesideExists ? besideSettings : facts.systemDefaults;
        const std::string documents =
            IsAbsolute(facts.documentsDir) ? facts.documentsDir : Join(facts.home, "Documents");
        out.outputDir = WithSlash(Join(documents, kDocumentsFolderName));
        out.dataDir = WithSlash(Join(dataHome, kUserFolderName));
    }
    out.loggersDir = ChooseLoggersDir(facts.moduleDir, besideAllowed && facts.moduleDirWritable,
                                      besideAllowed && facts.loggersBesideExists,
                                      facts.loggersBesideWritable, facts.xdgDataHome, facts.home);
    return out;
}

std::string ChooseLoggersDir(const std::string& besideDir, bool besideDirWritable,
                             bool loggersExist, bool loggersWritable,
                             const std::string& xdgDataHome, const std::string& home) {
    const bool beside = loggersExist ? loggersWritable : besideDirWritable;
    if (beside) return Join(besideDir, kLoggersFolderName);
    return Join(Join(BaseDir(xdgDataHome, home, ".local/share"), kUserFolderName),
                kLoggersFolderName);
}

namespace {

LocationFacts GatherNow() {
    LocationFacts facts;
    facts.moduleDir = GetModuleDirPath("");
    facts.moduleDirWritable = Writable(facts.moduleDir, true);
    facts.portableMarkerExists = KindOf(facts.moduleDir + kPortableMarkerName) != Kind::Missing;
    if (KindOf(SystemSettingsFile()) == Kind::File) facts.systemDefaults = SystemSettingsFile();
    const std::string settings = facts.moduleDir + kSettingsFileName;
    facts.settingsBesideExists = KindOf(settings) == Kind::File;
    facts.settingsBesideWritable = facts.settingsBesideExists && Writable(settings, false);
    LoggersFacts(facts.moduleDir, facts.loggersBesideExists, facts.loggersBesideWritable);
    facts.home = HomeDir();
    facts.xdgConfigHome = Env("XDG_CONFIG_HOME");
    facts.xdgDataHome = Env("XDG_DATA_HOME");
    // As xdg-user-dir finds it: the user-dirs.dirs file, else the variable itself.
    const std::string userDirs =
        Join(BaseDir(facts.xdgConfigHome, facts.home, ".config"), "user-dirs.dirs");
    facts.documentsDir = DocumentsDirFromUserDirs(ReadSmallFile(userDirs), facts.home);
    if (facts.documentsDir.empty()) {
        const std::string variable = Env("XDG_DOCUMENTS_DIR");
        if (IsAbsolute(variable)) facts.documentsDir = variable;
    }
    return facts;
}

struct KeptFacts {
    std::mutex mutex;
    bool keep = false;
    std::optional<LocationFacts> facts;
};

KeptFacts& Kept() {
    static KeptFacts kept;
    return kept;
}

}  // namespace

void KeepLocationFacts(bool keep) {
    KeptFacts& kept = Kept();
    const std::lock_guard lock(kept.mutex);
    kept.keep = keep;
    kept.facts.reset();
}

LocationFacts GatherLocationFacts() {
    KeptFacts& kept = Kept();
    std::unique_lock lock(kept.mutex);
    if (!kept.keep) {
        lock.unlock();
        return GatherNow();
    }
    if (!kept.facts) kept.facts = GatherNow();
    return *kept.facts;
}

std::string LoggersFolderBeside(const std::string& besideDir) {
    bool exists = false;
    bool writable = false;
    LoggersFacts(besideDir, exists, writable);
    const bool besideAllowed = KindOf(Join(besideDir, kPortableMarkerName)) != Kind::Missing ||
                               !IsSystemPrefixDir(besideDir);
    return ChooseLoggersDir(besideDir, besideAllowed && Writable(besideDir, true),
                            besideAllowed && exists, writable, Env("XDG_DATA_HOME"), HomeDir());
}

FileLocations CurrentLocations() { return ChooseLocations(GatherLocationFacts()); }

std::string OutputFolder() {
    const FileLocations where = CurrentLocations();
    // A failure shows when the workbook is saved there, with its own message.
    if (where.mode == InstallMode::Installed) (void)MakeDirectories(where.outputDir, 0755);
    return where.outputDir;
}

bool MakeDirectories(const std::string& dir, unsigned mode) {
    if (dir.empty()) return false;
    // Each prefix ending before a '/', then the whole path.
    for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? dir : dir.substr(0, slash);
        if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), mode) != 0 &&
            errno != EEXIST)
            return false;
        if (slash == std::string::npos) break;
    }
    return KindOf(dir) == Kind::Folder;
}

}  // namespace platform
