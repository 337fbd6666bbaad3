// SCSI.dll driven through the platform binding, as the program drives it.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include "device/bytes.h"
#include "device/directory_sector.h"
#include "device/history_layout.h"
#include "device/settings_block.h"
#include "platform/code_page.h"
#include "sim_test_support.h"
#include "simulator/serve.h"

namespace {

using device::DeviceType;
using simtest::MakeLogger;

class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lib.api.bound()) << "cannot bind " << VISTREL_TEST_SCSI_DLL;
    }

    void Plug(const sim::Image& image, const std::string& name) {
        std::string error;
        ASSERT_TRUE(sim::PlugImage(image, folder.path(), name, error)) << error;
    }
    sim::Image Load(const std::string& name) {
        std::string error;
        auto image = sim::LoadImage(folder / name, error);
        EXPECT_TRUE(image) << error;
        return image ? *image : sim::Image{};
    }
    std::int32_t Read(device::DeviceHandle h, std::int32_t op, std::span<std::uint8_t> buf,
                      std::uint32_t address) {
        return lib.api.sendHReadData(h, op, buf.data(), static_cast<std::int32_t>(buf.size()),
                                     address);
    }
    std::int32_t Write(device::DeviceHandle h, std::int32_t op, std::span<const std::uint8_t> buf,
                       std::uint32_t address) {
        return lib.api.sendHWriteData(h, op, buf.data(), static_cast<std::int32_t>(buf.size()),
                                      address);
    }
    // Downloads a series page by page, as the export does.
    bool Download(device::DeviceHandle h, device::Series series, int count, bool th,
                  std::vector<std::int16_t>& out) {
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(count) * 2 + 400);
        for (std::uint32_t off = 0; off < static_cast<std::uint32_t>(count) * 2; off += 200) {
            if (!Read(h, device::OP_READ_MEMORY, std::span(buf).subspan(off, 200),
                      device::HistoryAddress(series, off, th)))
                return false;
        }
        out.clear();
        for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k)
            out.push_back(device::ReadS16Le(buf, 2 * k));
        return true;
    }

    simtest::TempFolder folder;
    simtest::Library lib;
};

TEST_F(LibraryTest, ExportsTheThreeEntryPointsOnly) {
    EXPECT_EQ(platform::GetProcAddress(lib.module(), "SerializeImage"), nullptr);
    EXPECT_EQ(platform::GetProcAddress(lib.module(), "_ZN3sim14SerializeImageERKNS_5ImageE"),
              nullptr);
}

TEST(LibraryRelease, FreeLibraryUnloadsIt) {
    {
        simtest::Library lib;
        ASSERT_TRUE(lib.api.bound());
        void* loaded = ::dlopen(VISTREL_TEST_SCSI_DLL, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(loaded, nullptr);
        ::dlclose(loaded);
    }
    EXPECT_EQ(::dlopen(VISTREL_TEST_SCSI_DLL, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(LibraryTest, FindDeviceMatchesVendorAndProduct) {
    EXPECT_EQ(lib.api.Open(), 0);  // nothing plugged in
    Plug(MakeLogger(DeviceType::RepetitiveT, std::nullopt), "a.img");
    EXPECT_EQ(lib.api.findDevice(u"Zuvrak", u"Other", 0), 0);
    EXPECT_EQ(lib.api.findDevice(u"Other", u"Zovurerozi", 0), 0);
    EXPECT_EQ(lib.api.findDevice(nullptr, device::kProduct, 0), 0);
    EXPECT_EQ(lib.api.findDevice(device::kVendor, device::kProduct, -1), 0);
    const device::DeviceHandle h = lib.api.Open();
    EXPECT_GT(h, 0);
    EXPECT_TRUE(platform::CloseHandle(h));
}

TEST_F(LibraryTest, SettingsWriteKeepsBytes0To28AndTheTimeZoneApart) {
    sim::Image image = MakeLogger(DeviceType::RepetitiveTH, std::nullopt);
    Plug(image, "a.img");
    const device::DeviceHandle h = lib.api.Open();
    ASSERT_GT(h, 0);

    device::SettingsBytes before{};
    ASSERT_EQ(Read(h, device::OP_READ_SETTINGS, before, 0), 1);
    EXPECT_EQ(before[29], 0xE0);  // Chinese, RepetitiveTH
    const auto decoded = device::DecodeSettingsBlock(before);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->serialValue(), 20230001u);

    device::SettingsEntries e;
    e.unitIndex = 1;
    e.tempHigh = 77.5;
    e.tempLow = 32;
    e.humHighPercent = 90;
    e.humLowPercent = 10;
    e.minutes = 5;
    e.delayMinutes = 3;
    e.clock = device::ClockEntry{2024, 2, 29, 13, 45, 10};
    e.timeZone = 1;
    const device::SettingsBytes sent = device::BuildSettingsBlock(e, before);
    ASSERT_EQ(Write(h, device::OP_WRITE_SETTINGS, sent, 0), 1);

    device::SettingsBytes back{};
    ASSERT_EQ(Read(h, device::OP_READ_SETTINGS, back, 0), 1);
    EXPECT_TRUE(device::SettingsMatch(sent, back));
    EXPECT_EQ(back[29], 0xE0);  // the flags again, not the time zone sent
    EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 29, back.begin()));
    EXPECT_EQ(Load("a.img").lastTimeZone, std::optional<std::uint8_t>(1));
    EXPECT_EQ(Load("a.img").deviceFlags, 0xE0);
    platform::CloseHandle(h);
}

TEST_F(LibraryTest, DirectoryAndNoteAreasReadAndWrittenBack) {
    Plug(MakeLogger(DeviceType::RepetitiveT, std::nullopt, "12345678"), "a.img");
    const device::DeviceHandle h = lib.api.Open();
    ASSERT_GT(h, 0);

    std::array<std::uint8_t, 512> sector{}, sectorBack{};
    ASSERT_EQ(Read(h, device::OP_READ_MEMORY, sector, device::kDirectorySectorAddress), 1);
    const auto original = sector;
    device::ApplySerialNames(sector, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(Write(h, device::OP_WRITE_MEMORY, sector, device::kDirectorySectorAddress), 1);
    ASSERT_EQ(Read(h, device::OP_READ_MEMORY, sectorBack, device::kDirectorySectorAddress), 1);
    EXPECT_EQ(sectorBack, sector);
    EXPECT_NE(sectorBack, original);
    EXPECT_EQ(sectorBack[45], 0xDD);  // checksum of 12345678PDF

    std::array<std::uint8_t, 512> area{}, areaBack{};
    ASSERT_EQ(Read(h, device::OP_READ_MEMORY, area, device::kNoteAreaAddress), 1);
    const auto note = platform::WideToAnsi(u"温度记录仪冷链运输中国北京时间全球时间好");
    ASSERT_TRUE(device::ApplyNote(area, note));
    ASSERT_EQ(Write(h, device::OP_WRITE_MEMORY, area, device::kNoteAreaAddress), 1);
    ASSERT_EQ(Read(h, device::OP_READ_MEMORY, areaBack, device::kNoteAreaAddress), 1);
    EXPECT_EQ(areaBack, area);
    // The readers' 40-byte read: a 40-byte note has no terminator.
    std::array<std::uint8_t, 256> work{};
    ASSERT_EQ(Read(h, device::OP_READ_MEMORY, std::span(work).first(40), device::kNoteAreaAddress),
              1);
    EXPECT_EQ(device::NoteBytes(work), note);
    platform::CloseHandle(h);

    // Durable, whole, and no temporary file left behind.
    EXPECT_EQ(Load("a.img").directory, sector);
    EXPECT_EQ(sim::ImageNames(folder.path()), std::vector<std::string>{"a.img"});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(LibraryTest, ReadersNeverSeeAHalfWrittenImage) {
    Plug(MakeLogger(DeviceType::RepetitiveT, 7000), "a.img");
    std::atomic<bool> done = false;
    std::atomic<int> damaged = 0, loads = 0;
    std::thread reader([&] {
        while (!done || loads == 0) {
            std::string error;
            if (!sim::LoadImage(folder / "a.img", error)) ++damaged;
            ++loads;
        }
    });
    const device::DeviceHandle h = lib.api.Open();
    std::array<std::uint8_t, 512> area{};
    for (int i = 0; i < 40; ++i) {
        area[0] = static_cast<std::uint8_t>('A' + i % 26);
        EXPECT_EQ(Write(h, device::OP_WRITE_MEMORY, area, device::kNoteAreaAddress), 1);
    }
    done = true;
    reader.join();
    platform::CloseHandle(h);
    EXPECT_EQ(damaged, 0) << "of " << loads << " loads";
    EXPECT_EQ(Load("a.img").note[0], 'A' + 39 % 26);
}

// Integer statistics the way a reader would check them, independently of the simulator.
struct Expected {
    int max, min, avg, mkt;
};
Expected StatsOf(const std::vector<std::int16_t>& v) {
    Expected e{v[0], v[0], 0, 0};
    double sum = 0, mk = 0;
    for (int x : v) {
        e.max = std::max(e.max, x);
        e.min = std::min(e.min, x);
        sum += x;
        mk += std::exp(-83144.0 / 8.314 / (x / 10.0 + 273.15));
    }
    e.avg = static_cast<int>(std::lround(sum / static_cast<double>(v.size())));
    e.mkt = static_cast<int>(std::lround(
        (-83144.0 / 8.314 / std::log(mk / static_cast<double>(v.size())) - 273.15) * 10));
    return e;
}

TEST_F(LibraryTest, HistoryDownloadOfATemperatureLoggerAcrossTheSplit) {
    Plug(MakeLogger(DeviceType::RepetitiveT, 7201), "a.img");
    const device::DeviceHandle h = lib.api.Open();
    ASSERT_GT(h, 0);
    std::array<std::uint8_t, 256> work{};
    ASSERT_EQ(
        Read(h, device::OP_READ_MEMORY, std::span(work).first(243), device::kHistoryHeaderAddress),
        1);
    const auto header = device::DecodeHistoryHeader(work);
    ASSERT_TRUE(header->HasRecord());
    ASSERT_EQ(header->sampleCount, 7201);

    std::vector<std::int16_t> temp;
    ASSERT_TRUE(Download(h, device::Series::Temperature, 7201, false, temp));
    EXPECT_EQ(temp, sim::ReadSeries(Load("a.img"), sim::Series::Temperature));
    const Expected s = StatsOf(temp);
    EXPECT_EQ(header->tempMaxTenths, s.max);
    EXPECT_EQ(header->tempMinTenths, s.min);
    EXPECT_EQ(header->tempAvgTenths, s.avg);
    EXPECT_EQ(header->tempMktTenths, s.mkt);
    // A cold-chain logger's curve: plausible and not flat.
    EXPECT_GT(s.min, -50);
    EXPECT_LT(s.max, 150);
    EXPECT_GT(s.max - s.min, 10);
    platform::CloseHandle(h);
}

TEST_F(LibraryTest, FullRecordsOfBothLayoutsDownloadWhole) {
    struct Case {
        DeviceType type;
        int samples;
    };
    for (const Case c :
         {Case{DeviceType::RepetitiveTH, 3601}, Case{DeviceType::RepetitiveTH, sim::kMaxSamplesTH},
          Case{DeviceType::RepetitiveTI, sim::kMaxSamples}}) {
        const bool th = c.type == DeviceType::RepetitiveTH;
        Plug(MakeLogger(c.type, c.samples), "a.img");
        const sim::Image image = Load("a.img");
        const device::DeviceHandle h = lib.api.Open();
        ASSERT_GT(h, 0);
        std::vector<std::int16_t> temp, hum;
        ASSERT_TRUE(Download(h, device::Series::Temperature, c.samples, th, temp)) << c.samples;
        EXPECT_EQ(temp, sim::ReadSeries(image, sim::Series::Temperature));
        if (th) {
            ASSERT_TRUE(Download(h, device::Series::Humidity, c.samples, th, hum)) << c.samples;
            EXPECT_EQ(hum, sim::ReadSeries(image, sim::Series::Humidity));
            std::array<std::uint8_t, 243> raw{};
            ASSERT_EQ(Read(h, device::OP_READ_MEMORY, raw, device::kHistoryHeaderAddress), 1);
            const auto header = device::DecodeHistoryHeader(raw);
            const Expected s = StatsOf(hum);
            EXPECT_EQ(header->humMaxTenths, s.max);
            EXPECT_EQ(header->humMinTenths, s.min);
            EXPECT_EQ(header->humAvgTenths, s.avg);
            EXPECT_GE(s.min, 0);
            EXPECT_LE(s.max, 1000);
        }
        platform::CloseHandle(h);
    }
}

TEST_F(LibraryTest, TransfersOutsideTheMappedAreasFail) {
    Plug(MakeLogger(DeviceType::RepetitiveTH, 100), "th.img");
    Plug(MakeLogger(DeviceType::RepetitiveT, 100), "z.img");
    const device::DeviceHandle th = lib.api.findDevice(device::kVendor, device::kProduct, 0);
    const device::DeviceHandle t = lib.api.findDevice(device::kVendor, device::kProduct, 1);
    ASSERT_GT(th, 0);
    ASSERT_GT(t, 0);
    const sim::Image before = Load("th.img");

    using R = sim::Direction;
    struct Case {
        const char* what;
        device::DeviceHandle handle;
        R dir;
        std::int32_t op;
        std::int32_t length;
        std::uint32_t address;
        bool ok;
    };
    const Case cases[] = {
        {"settings", th, R::Read, 254, 30, 0, true},
        {"settings, short", th, R::Read, 254, 29, 0, false},
        {"settings at an address", th, R::Read, 254, 30, 1, false},
        {"settings opcode on write", th, R::Write, 254, 30, 0, false},
        {"write opcode on read", th, R::Read, 239, 30, 0, false},
        {"unknown opcode", th, R::Read, 0, 30, 0, false},
        {"directory", th, R::Read, 253, 512, 0x1002000, true},
        {"directory, 40 bytes", th, R::Read, 253, 40, 0x1002000, false},
        {"directory, off by one", th, R::Read, 253, 512, 0x1002001, false},
        {"note, 40", th, R::Read, 253, 40, 0x1003000, true},
        {"note, 200", th, R::Read, 253, 200, 0x1003000, false},
        {"header", th, R::Read, 253, 243, 16140, true},
        {"header, 200 bytes", th, R::Read, 253, 200, 16140, false},
        {"header address + 1", th, R::Read, 253, 243, 16141, false},
        {"TH temperature, last low page", th, R::Read, 253, 200, 7000, true},
        {"TH gap below humidity", th, R::Read, 253, 200, 7200, false},
        {"TH humidity, first page", th, R::Read, 253, 200, 7424, true},
        {"TH humidity, last low page", th, R::Read, 253, 200, 14424, true},
        {"TH beyond humidity", th, R::Read, 253, 200, 14624, false},
        {"TH humidity continuation, last page", th, R::Read, 253, 200, 0x21F9200 + 16800, true},
        {"TH beyond its continuations", th, R::Read, 253, 200, 0x21F9200 + 16900, false},
        {"T last low page", t, R::Read, 253, 200, 14200, true},
        {"T page straddling the split", t, R::Read, 253, 200, 14300, false},
        {"T continuation, last page", t, R::Read, 253, 200, 0x21F5000 + 51000, true},
        {"T beyond the continuation", t, R::Read, 253, 200, 0x21F5000 + 51200, false},
        {"bit 24 without an area", t, R::Read, 253, 200, 0x1000000, false},
        {"page of another length", t, R::Read, 253, 100, 0, false},
        {"write to the header", th, R::Write, 223, 512, 16140, false},
        {"write to a sample page", th, R::Write, 223, 200, 0, false},
        {"write of 40 to the note", th, R::Write, 223, 40, 0x1003000, false},
        {"read opcode on write", th, R::Write, 253, 512, 0x1003000, false},
        {"negative length", th, R::Read, 253, -1, 16140, false},
        {"huge length", th, R::Read, 253, 1 << 30, 16140, false},
    };
    std::vector<std::uint8_t> buf(512, 0xEE);
    for (const Case& c : cases) {
        const std::int32_t rc =
            c.dir == R::Read
                ? lib.api.sendHReadData(c.handle, c.op, buf.data(), c.length, c.address)
                : lib.api.sendHWriteData(c.handle, c.op, buf.data(), c.length, c.address);
        EXPECT_EQ(rc != 0, c.ok) << c.what;
    }
    // Null buffers and unknown handles.
    EXPECT_EQ(lib.api.sendHReadData(th, 254, nullptr, 30, 0), 0);
    EXPECT_EQ(lib.api.sendHWriteData(th, 223, nullptr, 512, 0x1003000), 0);
    EXPECT_EQ(lib.api.sendHReadData(0, 254, buf.data(), 30, 0), 0);
    EXPECT_EQ(lib.api.sendHReadData(987654, 254, buf.data(), 30, 0), 0);
    // No refused write changed anything.
    EXPECT_EQ(Load("th.img"), before);
    platform::CloseHandle(th);
    platform::CloseHandle(t);
}

TEST_F(LibraryTest, TwoLoggersInNameOrderAndASecondOpen) {
    Plug(MakeLogger(DeviceType::RepetitiveT, std::nullopt, "00000002"), "b.img");
    Plug(MakeLogger(DeviceType::RepetitiveTH, std::nullopt, "00000001"), "a.img");
    const auto serialOf = [&](device::DeviceHandle h) {
        device::SettingsBytes s{};
        if (!Read(h, device::OP_READ_SETTINGS, s, 0)) return 0u;
        return device::DecodeSettingsBlock(s)->serialValue();
    };
    const device::DeviceHandle first = lib.api.Open();
    const device::DeviceHandle second = lib.api.findDevice(device::kVendor, device::kProduct, 1);
    EXPECT_EQ(lib.api.findDevice(device::kVendor, device::kProduct, 2), 0);
    EXPECT_EQ(serialOf(first), 1u);
    EXPECT_EQ(serialOf(second), 2u);

    // The once-a-second refresh opens the logger while another operation holds it.
    const device::DeviceHandle refresh = lib.api.Open();
    ASSERT_GT(refresh, 0);
    EXPECT_NE(refresh, first);
    EXPECT_EQ(serialOf(refresh), 1u);
    platform::CloseHandle(refresh);
    EXPECT_EQ(serialOf(first), 1u);
    platform::CloseHandle(first);
    platform::CloseHandle(second);
}

TEST_F(LibraryTest, UnpluggedOrClosedHandlesFailCleanly) {
    Plug(MakeLogger(DeviceType::RepetitiveT, std::nullopt), "a.img");
    device::SettingsBytes s{};
    const device::DeviceHandle h = lib.api.Open();
    ASSERT_EQ(Read(h, device::OP_READ_SETTINGS, s, 0), 1);

    std::string error;
    ASSERT_TRUE(sim::Unplug(folder.path(), "a.img", error)) << error;
    EXPECT_EQ(Read(h, device::OP_READ_SETTINGS, s, 0), 0);
    std::array<std::uint8_t, 512> area{};
    EXPECT_EQ(Write(h, device::OP_WRITE_MEMORY, area, device::kNoteAreaAddress), 0);
    EXPECT_TRUE(sim::ImageNames(folder.path()).empty());  // the failed write brought nothing back
    EXPECT_EQ(lib.api.Open(), 0);
    platform::CloseHandle(h);

    // Plugged in again: found again. A closed handle stays dead, also when its number is
    // taken by another file.
    Plug(MakeLogger(DeviceType::RepetitiveT, std::nullopt), "a.img");
    const device::DeviceHandle h2 = lib.api.Open();
    ASSERT_GT(h2, 0);
    ASSERT_TRUE(platform::CloseHandle(h2));
    EXPECT_EQ(Read(h2, device::OP_READ_SETTINGS, s, 0), 0);
    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(other, h2);  // the lowest free number comes back
    EXPECT_EQ(Read(other, device::OP_READ_SETTINGS, s, 0), 0);
    ::close(other);
}

// Each transfer serves what the image's name holds at that moment, also once the image has
// been served long enough for its file's status alone to vouch for it: whatever moves, links
// or replaces the file between two transfers of one open shows at the next.
TEST_F(LibraryTest, AnImageMovedOrReplacedWhileOpenShowsAtTheNextTransfer) {
    const auto serialOf = [&](device::DeviceHandle h) {
        device::SettingsBytes s{};
        if (!Read(h, device::OP_READ_SETTINGS, s, 0)) return 0u;
        return device::DecodeSettingsBlock(s)->serialValue();
    };
    const std::filesystem::path image = folder / "a.img";
    const std::filesystem::path away = folder / "away";
    std::filesystem::create_directory(away);
    const struct {
        const char* change;
        std::function<void()> make;
        std::uint32_t serial;  // what the next transfer answers; 0: no logger
    } cases[] = {
        {"moved out of the folder", [&] { std::filesystem::rename(image, away / "a.img"); }, 0},
        {"renamed in the folder", [&] { std::filesystem::rename(image, folder / "b.img"); }, 0},
        {"linked elsewhere, then removed",
         [&] {
             std::filesystem::create_hard_link(image, away / "a.img");
             std::filesystem::remove(image);
         },
         0},
        {"replaced by another logger",
         [&] { Plug(MakeLogger(DeviceType::RepetitiveT, std::nullopt, "00000007"), "a.img"); }, 7},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(away);
        std::filesystem::remove(folder / "b.img");
        std::filesystem::create_directory(away);
        Plug(MakeLogger(DeviceType::RepetitiveT, std::nullopt, "00000003"), "a.img");
        // Long after the file's last change, so that its status vouches for what was read.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        const device::DeviceHandle h = lib.api.Open();
        ASSERT_GT(h, 0) << c.change;
        ASSERT_EQ(serialOf(h), 3u) << c.change;
        ASSERT_EQ(serialOf(h), 3u) << c.change;
        c.make();
        EXPECT_EQ(serialOf(h), c.serial) << c.change;
        platform::CloseHandle(h);
    }
}

TEST_F(LibraryTest, DamagedImagesAreNoLoggers) {
    const sim::Image good = MakeLogger(DeviceType::RepetitiveT, std::nullopt, "00000009");
    std::vector<std::uint8_t> bytes = sim::SerializeImage(good);
    bytes[5000] ^= 0x01;  // one flipped bit
    std::ofstream(folder / "a.img", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::ofstream(folder / "b.img", std::ios::binary) << "short";
    EXPECT_EQ(lib.api.Open(), 0);

    // Passed over: the next sound image takes index 0.
    Plug(good, "c.img");
    const device::DeviceHandle h = lib.api.Open();
    ASSERT_GT(h, 0);
    device::SettingsBytes s{};
    ASSERT_EQ(Read(h, device::OP_READ_SETTINGS, s, 0), 1);
    EXPECT_EQ(device::DecodeSettingsBlock(s)->serialValue(), 9u);

    // Damaged while open: transfers fail, nothing crashes.
    std::filesystem::resize_file(folder / "c.img", 100);
    EXPECT_EQ(Read(h, device::OP_READ_SETTINGS, s, 0), 0);
    std::array<std::uint8_t, 512> area{};
    EXPECT_EQ(Write(h, device::OP_WRITE_MEMORY, area, device::kNoteAreaAddress), 0);
    EXPECT_EQ(std::filesystem::file_size(folder / "c.img"), 100u);
    platform::CloseHandle(h);
}

// Faults set with the tool, seen through the library.
class FaultTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        Plug(MakeLogger(DeviceType::RepetitiveT, 300), "a.img");
    }
    void Fault(std::vector<std::string> args) {
        args.insert(args.begin(), {"fault", folder / "a.img"});
        const auto r = simtest::RunTool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // Runs the export's reads in one open: settings, header, note, three pages. Returns which
    // succeeded.
    std::string Sequence() {
        const device::DeviceHandle h = lib.api.Open();
        if (!h) return "no open";
        std::array<std::uint8_t, 512> buf{};
        std::string result;
        result += Read(h, 254, std::span(buf).first(30), 0) ? 'S' : '-';
        result += Read(h, 253, std::span(buf).first(243), 16140) ? 'H' : '-';
        result += Read(h, 253, std::span(buf).first(40), 0x1003000) ? 'N' : '-';
        for (std::uint32_t off = 0; off < 600; off += 200)
            result += Read(h, 253, std::span(buf).first(200), off) ? 'P' : '-';
        platform::CloseHandle(h);
        return result;
    }
};

TEST_F(FaultTest, EachKindOfFault) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {{"--clear"}, "SHNPPP"},
        {{"--op", "read-settings"}, "-HNPPP"},
        {{"--op", "253"}, "S-----"},
        {{"--address", "note"}, "SH-PPP"},
        {{"--address", "200"}, "SHNP-P"},
        {{"--nth", "3"}, "SH-PPP"},
        {{"--op", "read-memory", "--nth", "4"}, "SHNP-P"},
        {{"--address", "0", "--nth", "2"}, "SHN-PP"},  // settings at 0 first, then page 0
        {{"--drop-after", "4"}, "SHNP--"},
        {{"--drop-after", "0"}, "------"},
    };
    for (const Case& c : cases) {
        Fault({"--clear"});
        Fault(c.args);
        EXPECT_EQ(Sequence(), c.expected) << c.args[0];
        // Counting starts afresh with every open.
        EXPECT_EQ(Sequence(), c.expected) << c.args[0];
    }
}

TEST_F(FaultTest, SettingsWithoutMagicBytes) {
    const device::DeviceHandle h = lib.api.Open();
    device::SettingsBytes plain{}, faulty{};
    ASSERT_EQ(Read(h, 254, plain, 0), 1);
    Fault({"--no-magic"});
    ASSERT_EQ(Read(h, 254, faulty, 0), 1);  // takes effect at once, in the same open
    EXPECT_FALSE(device::DecodeSettingsBlock(faulty));
    EXPECT_EQ(faulty[0], 0);
    EXPECT_EQ(faulty[1], 0);
    EXPECT_TRUE(std::equal(plain.begin() + 2, plain.end(), faulty.begin() + 2));
    Fault({"--clear"});
    ASSERT_EQ(Read(h, 254, faulty, 0), 1);
    EXPECT_EQ(faulty, plain);
    platform::CloseHandle(h);
}

TEST_F(FaultTest, AFailedWriteChangesNothing) {
    // The directory write fails; the read before and the read-back succeed.
    Fault({"--op", "write-memory", "--address", "directory"});
    const sim::Image before = Load("a.img");
    const device::DeviceHandle h = lib.api.Open();
    std::array<std::uint8_t, 512> sector{};
    ASSERT_EQ(Read(h, 253, sector, device::kDirectorySectorAddress), 1);
    device::ApplySerialNames(sector, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(Write(h, 223, sector, device::kDirectorySectorAddress), 0);
    EXPECT_EQ(Write(h, 223, sector, device::kNoteAreaAddress), 1);
    platform::CloseHandle(h);
    const sim::Image after = Load("a.img");
    EXPECT_EQ(after.directory, before.directory);
    EXPECT_EQ(after.faults, before.faults);  // a write keeps the faults
}

}  // namespace
