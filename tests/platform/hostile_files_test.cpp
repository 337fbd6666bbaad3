// Profile files, the device library's file and whole-file replacement in hostile surroundings:
// something other than a file at the name, folders and files the user may not write, links,
// UTF-16 files, file-size limits and writers killed half way. Whatever might crash or hang runs
// in a child process.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/library.h"
#include "platform/profile.h"
#include "platform/replace_file.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::GetPrivateProfileInt;
using platform::WritePrivateProfileString;

// nobody:nogroup, whom a root test run becomes to meet permissions the way a user does.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

struct ChildEnd {
    bool exited = false;
    int status = -1;  // exit status, or the signal that ended the child
};

// Runs body in a child (as nobody when asUser and we are root), its return as the exit status;
// alarm() turns a hang into SIGALRM.
ChildEnd InChild(const std::function<int()>& body, bool asUser = false) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (asUser && ::geteuid() == 0 && (::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0))
            ::_exit(100);
        ::alarm(10);
        ::_exit(body());
    }
    int status = 0;
    ChildEnd end;
    if (child > 0 && ::waitpid(child, &status, 0) == child) {
        end.exited = WIFEXITED(status);
        end.status = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    }
    return end;
}

struct stat Lstat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A folder that nobody (or, run as a user, the user) may enter but not change.
void MakeReadOnlyFolder(const TempDir& dir) {
    ::chmod(dir.Path().c_str(), ::geteuid() == 0 ? 0755 : 0555);
}

TEST(HostileSettingsFile, WhatIsNoRegularFileReadsAsMissingAndIsLeftAlone) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        mode_t type;
    };
    const Case cases[] = {
        {"a folder", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, S_IFDIR},
        {"a pipe", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, S_IFIFO},
        {"a link to /dev/zero",
         [](const std::string& p) { (void)::symlink("/dev/zero", p.c_str()); }, S_IFLNK},
        // Opens as a regular file, then fails to read with an I/O error.
        {"a link to /proc/self/mem",
         [](const std::string& p) { (void)::symlink("/proc/self/mem", p.c_str()); }, S_IFLNK},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string ini = dir.File("QuendalVistrel.ini");
        c.make(ini);
        const ChildEnd end = InChild([&] {
            if (GetPrivateProfileInt("Setting", "TimeZone", 1, ini) != 1) return 1;
            if (platform::GetPrivateProfileString("Setting", "HighT", "0", 64, ini) != "0")
                return 2;
            if (WritePrivateProfileString("Setting", "Delay", "5", ini)) return 3;
            return 0;
        });
        EXPECT_TRUE(end.exited) << c.what << ": ended by signal " << end.status;
        EXPECT_EQ(end.status, 0) << c.what;
        EXPECT_EQ(Lstat(ini).st_mode & S_IFMT, c.type) << c.what;
        EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"QuendalVistrel.ini"}) << c.what;
    }
}

TEST(HostileSettingsFile, WritableFileInAFolderOfOthersIsWrittenInPlace) {
    TempDir dir;
    const std::string ini = dir.File("QuendalVistrel.ini");
    WriteFile(ini, "[Setting]\nDelay=12345\nUnit=1\n");
    ::chmod(ini.c_str(), 0666);
    MakeReadOnlyFolder(dir);
    const ino_t inode = Lstat(ini).st_ino;

    const ChildEnd end = InChild(
        [&] { return WritePrivateProfileString("Setting", "Delay", "7", ini) ? 0 : 1; }, true);
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    // Shorter than before: nothing of the old text is left at the end.
    EXPECT_EQ(ReadFile(ini), "[Setting]\nDelay=7\nUnit=1\n");
    EXPECT_EQ(Lstat(ini).st_ino, inode);
    EXPECT_EQ(Lstat(ini).st_mode & 0777, 0666u);
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"QuendalVistrel.ini"});
}

TEST(HostileSettingsFile, ReadOnlyFileIsLeftAsItIs) {
    TempDir dir;
    const std::string ini = dir.File("QuendalVistrel.ini");
    WriteFile(ini, "[Setting]\nDelay=3\n");
    ::chmod(ini.c_str(), 0444);
    const ino_t inode = Lstat(ini).st_ino;
    EXPECT_FALSE(WritePrivateProfileString("Setting", "Delay", "4", ini));
    EXPECT_EQ(ReadFile(ini), "[Setting]\nDelay=3\n");
    EXPECT_EQ(Lstat(ini).st_ino, inode);
    EXPECT_EQ(Lstat(ini).st_mode & 0777, 0444u);
}

TEST(HostileSettingsFile, SymbolicLinkIsWrittenThroughToItsTarget) {
    TempDir dir;
    TempDir elsewhere;
    const std::string target = elsewhere.File("shared.ini");
    WriteFile(target, "[Setting]\nDelay=1\n");
    const std::string ini = dir.File("QuendalVistrel.ini");
    ASSERT_EQ(::symlink(target.c_str(), ini.c_str()), 0);

    ASSERT_TRUE(WritePrivateProfileString("Setting", "Delay", "2", ini));
    EXPECT_TRUE(S_ISLNK(Lstat(ini).st_mode));
    EXPECT_EQ(ReadFile(target), "[Setting]\nDelay=2\n");
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"QuendalVistrel.ini"});
    EXPECT_EQ(Listing(elsewhere.Path()), std::vector<std::string>{"shared.ini"});
}

TEST(HostileSettingsFile, OwnerAndModeOfTheFileAreKept) {
    TempDir dir;
    const std::string ini = dir.File("QuendalVistrel.ini");
    WriteFile(ini, "[Setting]\nDelay=1\n");
    ::chmod(ini.c_str(), 0604);
    // Root may give the file away and must hand it back that way.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(ini.c_str(), kNobody, kNogroup), 0);
    }
    const struct stat before = Lstat(ini);

    ASSERT_TRUE(WritePrivateProfileString("Setting", "Delay", "2", ini));
    const struct stat after = Lstat(ini);
    EXPECT_EQ(ReadFile(ini), "[Setting]\nDelay=2\n");
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
}

std::string Utf16(std::u16string_view text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t u : text) {
        const auto hi = static_cast<char>(u >> 8);
        const auto lo = static_cast<char>(u & 0xFF);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

TEST(HostileSettingsFile, Utf16FileIsReadAndKeepsItsEncoding) {
    for (const bool bigEndian : {false, true}) {
        TempDir dir;
        const std::string ini = dir.File("QuendalVistrel.ini");
        WriteFile(ini, Utf16(u"; 设置\r\n[Setting]\r\nDelay=7\r\nTimeZone=0\r\n", bigEndian));
        EXPECT_EQ(GetPrivateProfileInt("Setting", "Delay", 0, ini), 7u) << bigEndian;
        EXPECT_EQ(GetPrivateProfileInt("Setting", "TimeZone", 1, ini), 0u) << bigEndian;

        ASSERT_TRUE(WritePrivateProfileString("Setting", "Delay", "9", ini));
        ASSERT_TRUE(WritePrivateProfileString("Setting", "Unit", "1", ini));
        EXPECT_EQ(ReadFile(ini),
                  Utf16(u"; 设置\r\n[Setting]\r\nDelay=9\r\nTimeZone=0\r\nUnit=1\r\n", bigEndian))
            << bigEndian;
    }
}

TEST(HostileSettingsFile, SeveralWritesReplaceTheFileOnce) {
    TempDir dir;
    const std::string ini = dir.File("QuendalVistrel.ini");
    WriteFile(ini, "[Setting]\nDelay=1\n");
    const platform::ProfileEntry entries[] = {
        {"Setting", "Delay", "2"},
        {"Setting", "TimeZone", "0"},
        {"Setting", "Unit", "1"},
        {"Setting", "Delay", "3"},  // a later write of a key wins, as it would one by one
    };
    const int renames = RenamesInto(dir.Path(), "QuendalVistrel.ini", [&] {
        EXPECT_TRUE(platform::WritePrivateProfileStrings(entries, ini));
    });
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(ReadFile(ini), "[Setting]\nDelay=3\nTimeZone=0\nUnit=1\n");
}

// A save killed half way (here by the file-size limit, whose signal ends the process) leaves
// the earlier file as it was and no temporary beside it.
TEST(Temporaries, ASaveKilledHalfWayLeavesNothingBehind) {
    TempDir dir;
    const std::string ini = dir.File("QuendalVistrel.ini");
    WriteFile(ini, "[Setting]\nDelay=1\n");
    const ChildEnd end = InChild([&] {
        const rlimit limit{40, 40};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string value(200, '7');
        (void)WritePrivateProfileString("Setting", "Note", value, ini);
        return 0;
    });
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.status, SIGXFSZ);
    EXPECT_EQ(ReadFile(ini), "[Setting]\nDelay=1\n");
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"QuendalVistrel.ini"});
}

TEST(Temporaries, StaleOnesOfOurNamingGoAtStart) {
    TempDir dir;
    const auto make = [&](const std::string& name, bool old) {
        const std::string path = dir.File(name);
        WriteFile(path, "x");
        if (old) {
            const timespec times[2] = {{std::time(nullptr) - 3600, 0},
                                       {std::time(nullptr) - 3600, 0}};
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
        return path;
    };
    make(".QuendalVistrel.ini.k3j9x0qa.tmp", true);  // left by a killed writer
    make(".20230001.xls.0123abcd.tmp", true);        // the same for a workbook
    make(".20230002.xls.zzzzzzzz.tmp", false);       // may still be written
    make("notes.tmp", true);                         // not ours
    make(".20230003.xls.UPPERCAS.tmp", true);        // not of our naming
    const std::string held = make(".20230004.xls.aaaaaaaa.tmp", true);
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);  // a writer at work
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    EXPECT_EQ(platform::RemoveStaleTemporaries(dir.Path().string() + "/"), 2);
    ::close(holder);
    EXPECT_EQ(Listing(dir.Path()),
              (std::vector<std::string>{".20230002.xls.zzzzzzzz.tmp", ".20230003.xls.UPPERCAS.tmp",
                                        ".20230004.xls.aaaaaaaa.tmp", "notes.tmp"}));
}

TEST(LibraryFile, OnlyARegularFileIsLoaded) {
    TempDir dir;
    const std::string pipe = dir.File("SCSI.dll");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const ChildEnd end = InChild([&] {
        platform::LoadError error = platform::LoadError::None;
        return platform::LoadLibrary(pipe, &error) == nullptr &&
                       error == platform::LoadError::NotALibrary
                   ? 0
                   : 1;
    });
    EXPECT_TRUE(end.exited) << "ended by signal " << end.status;
    EXPECT_EQ(end.status, 0);
    platform::LoadError error = platform::LoadError::None;
    EXPECT_EQ(platform::LoadLibrary(dir.Path().string(), &error), nullptr);
    EXPECT_EQ(error, platform::LoadError::NotALibrary);
}

TEST(PathBytes, KeepEveryByteThroughUtf16) {
    const std::string names[] = {"/opt/caf\xE9/20230001.xls", "/opt/café/20230001.xls",
                                 "/opt/\xFF\xFE\x80/a", "/opt/\xE6\xB8/a", "/opt/😀/a"};
    for (const std::string& name : names) {
        EXPECT_EQ(platform::Utf16ToPath(platform::PathToUtf16(name)), name);
    }
    // Valid UTF-8 converts as any text does.
    EXPECT_EQ(platform::PathToUtf16("/opt/café"), platform::Utf8ToUtf16("/opt/café"));
}

}  // namespace
