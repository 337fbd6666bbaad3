// The loggers' folder in hostile surroundings. Many damaged images: the library passes over them
// on each open, and looks at each again only by its status until its file changes, as it does
// for a sound one (what the process reads, /proc/self/io, shows whether a file was read again).
// A write of an image killed half way leaves no temporary behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "simulator/create.h"
#include "simulator/image.h"
#include "simulator/image_file.h"
#include "tests/support/sim_logger.h"

namespace {

// Bytes this process has read so far, from files and pipes alike.
std::uint64_t BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

TEST(DamagedImages, AreNotReadAgainUntilTheyChange) {
    testing_support::SimFolder folder("damaged");
    testing_support::SimLibrary library(VISTREL_TEST_SCSI_DLL);
    ASSERT_TRUE(library.bound());
    std::string error;
    sim::LoggerOptions options;
    options.samples = 3;
    const auto image = sim::CreateLogger(options, error);
    ASSERT_TRUE(image) << error;
    std::vector<std::uint8_t> damaged = sim::SerializeImage(*image);
    damaged[100] ^= 0xFF;  // the checksum no longer holds
    constexpr int kDamaged = 40;
    for (int i = 0; i < kDamaged; ++i) {
        // Built by appending: GCC 12 at -O3 reports a false -Wrestrict for "a" + text.
        std::string name(1, 'a');
        name.append(std::to_string(100 + i)).append(".img");
        WriteBytes(folder / name, damaged);
    }
    ASSERT_TRUE(sim::PlugImage(*image, folder.path(), "z", error)) << error;
    // A file changed a moment ago is read again whatever its status says (its change may share
    // the status of the one before): wait until the last one written is past that moment.
    for (int i = 0; i < 500; ++i) {
        struct stat st {};
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (::stat((folder / "z.img").c_str(), &st) == 0 &&
            sim::StampSettled(sim::StampOf(st), now))
            break;
        ::usleep(10000);
    }

    const auto openAndClose = [&] {
        const device::DeviceHandle handle = library.api.Open();
        EXPECT_GT(handle, 0);
        if (handle > 0) ::close(handle);
    };
    openAndClose();  // the first open reads every image once
    const std::uint64_t before = BytesRead();
    openAndClose();
    const std::uint64_t again = BytesRead() - before;
    // The sound image is read for its handle; the damaged ones are not read at all.
    EXPECT_LT(again, 3 * sim::kImageFileSize) << "read " << again << " bytes";

    // A damaged image that is mended takes its place as the first logger.
    ASSERT_TRUE(sim::PlugImage(*image, folder.path(), "a100", error)) << error;
    const device::DeviceHandle handle = library.api.Open();
    ASSERT_GT(handle, 0);
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
    char target[4096] = {};
    ASSERT_GT(::readlink(link, target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), folder / "a100.img");
    ::close(handle);
}

TEST(ImageWrite, KilledHalfWayLeavesNoTemporary) {
    testing_support::SimFolder folder("killed");
    std::string error;
    sim::LoggerOptions options;
    const auto image = sim::CreateLogger(options, error);
    ASSERT_TRUE(image) << error;
    ASSERT_TRUE(sim::PlugImage(*image, folder.path(), "a", error)) << error;
    const std::vector<std::uint8_t> before = [&] {
        std::ifstream in(folder / "a.img", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file-size limit's signal ends the writer in the middle of the image.
        const rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string why;
        (void)sim::ReplaceFile(folder / "a.img", sim::SerializeImage(*image), why);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);

    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.path().c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    EXPECT_EQ(names, std::vector<std::string>{"a.img"});
    std::ifstream in(folder / "a.img", std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), before);
}

}  // namespace
