// The library keeps each open logger's image decoded between transfers. Whatever changes the
// file between two transfers of one open must still show at the next one.
#include "simulator/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

#include "device/settings_block.h"
#include "sim_test_support.h"

namespace {

using device::DeviceType;
using simtest::MakeLogger;

class KeptImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lib.api.bound()) << "cannot bind " << VISTREL_TEST_SCSI_DLL;
        Plug(MakeLogger(DeviceType::RepetitiveT, 300, "00000001"));
    }
    void Plug(const sim::Image& image) {
        std::string error;
        ASSERT_TRUE(sim::PlugImage(image, folder.path(), "a.img", error)) << error;
    }
    std::uint32_t Serial(device::DeviceHandle h) {
        device::SettingsBytes s{};
        if (!lib.api.sendHReadData(h, device::OP_READ_SETTINGS, s.data(), 30, 0)) return 0;
        const auto decoded = device::DecodeSettingsBlock(s);
        return decoded ? decoded->serialValue() : 0;
    }
    bool Page(device::DeviceHandle h, std::uint32_t address) {
        std::array<std::uint8_t, 200> page{};
        return lib.api.sendHReadData(h, device::OP_READ_MEMORY, page.data(), 200, address) == 1;
    }
    void Fault(std::vector<std::string> args) {
        args.insert(args.begin(), {"fault", folder / "a.img"});
        const auto r = simtest::RunTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    static std::vector<std::uint8_t> Bytes(const std::string& serial) {
        return sim::SerializeImage(MakeLogger(DeviceType::RepetitiveT, 300, serial));
    }
    // Lets the handle's kept image settle: once the file's last change lies clearly in the
    // past, a transfer reads it a last time, and from then on the library trusts the file's
    // status alone.
    void Settle(device::DeviceHandle h) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ASSERT_NE(Serial(h), 0u);
    }

    simtest::TempFolder folder;
    simtest::Library lib;
};

TEST_F(KeptImageTest, FaultsSetBetweenTwoTransfersOfOneOpenTakeEffectAtTheNext) {
    const device::DeviceHandle h = lib.api.Open();
    ASSERT_GT(h, 0);
    Settle(h);
    Fault({"--op", "read-memory", "--address", "200"});
    EXPECT_FALSE(Page(h, 200));
    EXPECT_TRUE(Page(h, 400));
    Fault({"--clear"});
    EXPECT_TRUE(Page(h, 200));
    // The count of the open goes on across changes of the file: four transfers so far.
    Fault({"--drop-after", "5"});
    EXPECT_TRUE(Page(h, 0));
    EXPECT_FALSE(Page(h, 200));
    platform::CloseHandle(h);
}

TEST_F(KeptImageTest, AnImageReplacedWithTheSameSizeAndTimesIsNoticed) {
    const device::DeviceHandle h = lib.api.Open();
    ASSERT_GT(h, 0);
    ASSERT_EQ(Serial(h), 1u);
    struct stat original {};
    ASSERT_EQ(::stat((folder / "a.img").c_str(), &original), 0);
    // Replaced by rename, back to back and after settling, each new file given the old one's
    // modification and access times: only the inode and the ctime tell the files apart.
    for (std::uint32_t serial = 2; serial <= 6; ++serial) {
        if (serial == 4) Settle(h);
        const std::string temp = folder / ".replacement";
        const auto bytes = Bytes("0000000" + std::to_string(serial));
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        const timespec times[2] = {original.st_atim, original.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
        ASSERT_EQ(::rename(temp.c_str(), (folder / "a.img").c_str()), 0);
        EXPECT_EQ(Serial(h), serial);
    }
    platform::CloseHandle(h);
}

TEST_F(KeptImageTest, AnImageChangedInPlaceIsNoticedAndDamageStillDetected) {
    const device::DeviceHandle h = lib.api.Open();
    ASSERT_GT(h, 0);
    ASSERT_EQ(Serial(h), 1u);
    const std::string path = folder / "a.img";
    struct stat original {};
    ASSERT_EQ(::stat(path.c_str(), &original), 0);
    // Same inode, same size, the modification time put back.
    const auto rewrite = [&](const std::vector<std::uint8_t>& bytes) {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        const timespec times[2] = {original.st_atim, original.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    };
    const auto sound = Bytes("00000007");
    auto damaged = sound;
    damaged[40000] ^= 0x10;  // a bit of high memory: only the checksum shows it

    for (const bool settled : {false, true}) {
        SCOPED_TRACE(settled ? "settled" : "at once");
        if (settled) Settle(h);
        rewrite(sound);
        EXPECT_EQ(Serial(h), 7u);
        if (settled) Settle(h);
        rewrite(damaged);
        EXPECT_EQ(Serial(h), 0u);
        EXPECT_FALSE(Page(h, 0));
        rewrite(sound);
        EXPECT_EQ(Serial(h), 7u);
        rewrite(Bytes("00000001"));
        EXPECT_EQ(Serial(h), 1u);
    }
    platform::CloseHandle(h);
}

TEST_F(KeptImageTest, OwnWritesAreSeenByEveryHandleAndKeepLaterChangesVisible) {
    const device::DeviceHandle writer = lib.api.Open();
    const device::DeviceHandle reader = lib.api.Open();
    ASSERT_GT(writer, 0);
    ASSERT_GT(reader, 0);
    std::array<std::uint8_t, 512> area{}, back{};
    ASSERT_EQ(lib.api.sendHReadData(reader, device::OP_READ_MEMORY, back.data(), 512,
                                    device::kNoteAreaAddress),
              1);
    Settle(writer);
    Settle(reader);
    area[0] = 'A';
    ASSERT_EQ(lib.api.sendHWriteData(writer, device::OP_WRITE_MEMORY, area.data(), 512,
                                     device::kNoteAreaAddress),
              1);
    for (const device::DeviceHandle h : {writer, reader}) {
        ASSERT_EQ(lib.api.sendHReadData(h, device::OP_READ_MEMORY, back.data(), 512,
                                        device::kNoteAreaAddress),
                  1);
        EXPECT_EQ(back[0], 'A');
    }
    // The tool changes the image right after our write: the writer sees it at once.
    Fault({"--no-magic"});
    EXPECT_EQ(Serial(writer), 0u);
    // Unplugged after our write: gone for both.
    std::string error;
    ASSERT_TRUE(sim::Unplug(folder.path(), "a.img", error)) << error;
    EXPECT_FALSE(Page(writer, 0));
    EXPECT_FALSE(Page(reader, 0));
    platform::CloseHandle(writer);
    platform::CloseHandle(reader);
}

TEST(StampSettled, OnlyAChangeClearlyInThePastVouchesForTheContent) {
    timespec res{};
    ASSERT_EQ(::clock_getres(CLOCK_REALTIME_COARSE, &res), 0);
    const std::int64_t tick = res.tv_sec * 1'000'000'000 + res.tv_nsec;
    const timespec at{1'700'000'100, 500'000'000};
    const auto changedAgo = [&](std::int64_t ns, bool wholeSeconds = false) {
        std::int64_t t = at.tv_sec * 1'000'000'000 + at.tv_nsec - ns;
        if (wholeSeconds) t -= t % 1'000'000'000;
        sim::FileStamp s;
        s.ctimeSeconds = s.mtimeSeconds = t / 1'000'000'000;
        s.ctimeNanoseconds = s.mtimeNanoseconds = t % 1'000'000'000;
        return s;
    };
    struct Case {
        const char* what;
        sim::FileStamp stamp;
        bool settled;
    };
    const Case cases[] = {
        {"changed just now", changedAgo(0), false},
        {"changed a tick ago", changedAgo(tick), false},
        {"changed three ticks ago", changedAgo(3 * tick), true},
        {"changed a minute ago", changedAgo(60'000'000'000), true},
        {"changed in the future", changedAgo(-1'000'000), false},
        {"whole seconds, one second ago", changedAgo(1'000'000'000, true), false},
        {"whole seconds, five seconds ago", changedAgo(5'000'000'000, true), true},
    };
    for (const Case& c : cases) EXPECT_EQ(sim::StampSettled(c.stamp, at), c.settled) << c.what;
}

}  // namespace
