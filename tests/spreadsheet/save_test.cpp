// Saving a workbook file: by a temporary file renamed into place, so that a failed save
// leaves no partial file and an earlier file of that name as it was.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "archive/file_digest.h"
#include "reader_support.h"
#include "sample_books.h"
#include "spreadsheet/biff8_writer.h"

namespace {

std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SaveXls, WritesTheFileAndReplacesAnEarlierOne) {
    reader_support::TempDir dir;
    const std::string path = dir.path + "/12345678.xls";
    reader_support::WriteFile(path, {'o', 'l', 'd'});
    const xls::Workbook book = samples::SmallMixed().Book();
    ASSERT_EQ(xls::SaveXls(book, path), 0);
    EXPECT_EQ(reader_support::ReadFile(path), xls::XlsBytes(book));
    EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"12345678.xls"});
}

TEST(SaveXls, NewFileTakesTheUsualPermissions) {
    reader_support::TempDir dir;
    const mode_t old = ::umask(022);
    const int rc = xls::SaveXls(xls::Workbook{}, dir.path + "/a.xls");
    ::umask(old);
    ASSERT_EQ(rc, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path + "/a.xls").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(SaveXls, RefusedPathsLeaveNothingBehind) {
    reader_support::TempDir dir;
    const xls::Workbook book = samples::SmallMixed().Book();
    EXPECT_EQ(xls::SaveXls(book, dir.path + "/missing/1234.xls"), ENOENT);
    EXPECT_EQ(xls::SaveXls(book, dir.path + "/"), EINVAL);
    EXPECT_EQ(xls::SaveXls(book, ""), EINVAL);
    ASSERT_EQ(::mkdir((dir.path + "/taken.xls").c_str(), 0755), 0);
    EXPECT_NE(xls::SaveXls(book, dir.path + "/taken.xls"), 0);
    EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"taken.xls"});
    EXPECT_TRUE(Listing(dir.path + "/taken.xls").empty());
}

// A write that fails half way (the file size limit stands in for a full disk).
TEST(SaveXls, FailedWriteKeepsTheEarlierFile) {
    reader_support::TempDir dir;
    const std::string path = dir.path + "/20230001.xls";
    const std::vector<std::uint8_t> earlier = xls::XlsBytes(samples::SmallMixed().Book());
    reader_support::WriteFile(path, earlier);
    const xls::Workbook big = samples::ExportLayout().Book();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(xls::SaveXls(big, path) == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not fail with EFBIG";
    EXPECT_EQ(reader_support::ReadFile(path), earlier);
    EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"20230001.xls"});
}

// A saved file's digest is taken as it is written (for the trail), and holds for that file only
// while nothing has changed it.
TEST(SaveXls, TheDigestOfTheBytesWrittenHoldsUntilTheFileChanges) {
    const auto digestOf = [](const std::vector<std::uint8_t>& bytes) {
        archive::Sha256Stream sha;
        sha.Add(bytes);
        return sha.Finish();
    };
    const auto setModified = [](const std::string& path, long seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    };
    const struct {
        const char* change;
        std::function<bool(const std::string& path, const std::string& dir)> make;
    } changes[] = {
        {"a byte appended",
         [](const std::string& path, const std::string&) {
             FILE* f = std::fopen(path.c_str(), "ab");
             return f != nullptr && std::fputc('x', f) == 'x' && std::fclose(f) == 0;
         }},
        {"the same size written over, at a later time",
         [&](const std::string& path, const std::string&) {
             FILE* f = std::fopen(path.c_str(), "r+b");
             const bool written = f != nullptr && std::fputc('x', f) == 'x' && std::fclose(f) == 0;
             return written && setModified(path, 2000000000);
         }},
        {"another file renamed over it",
         [](const std::string& path, const std::string& dir) {
             reader_support::WriteFile(dir + "/other", reader_support::ReadFile(path));
             return std::rename((dir + "/other").c_str(), path.c_str()) == 0;
         }},
    };
    archive::TakeDigestsOfWrittenFiles(true);
    // Larger than the writer's buffer: the file goes out in many pieces.
    const xls::Workbook book = samples::ExportLayout().Book();
    for (const auto& c : changes) {
        reader_support::TempDir dir;
        const std::string path = dir.path + "/20230001.xls";
        ASSERT_EQ(xls::SaveXls(book, path), 0);
        const std::vector<std::uint8_t> bytes = reader_support::ReadFile(path);
        const std::optional<archive::WrittenFile> saved = archive::RememberedWrittenFile(path);
        ASSERT_TRUE(saved.has_value()) << c.change;
        EXPECT_EQ(saved->sha256, digestOf(bytes)) << c.change;
        EXPECT_EQ(saved->size, bytes.size()) << c.change;

        ASSERT_TRUE(c.make(path, dir.path)) << c.change;
        EXPECT_FALSE(archive::RememberedWrittenFile(path).has_value()) << c.change;
    }
}

}  // namespace
