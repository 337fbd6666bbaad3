// The simulated logger as loggersim creates it, and its image file.
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "device/bytes.h"
#include "device/directory_sector.h"
#include "platform/code_page.h"
#include "sim_test_support.h"

namespace {

using device::DeviceType;
using simtest::MakeLogger;

device::HistoryHeader HeaderOf(const sim::Image& image) {
    std::array<std::uint8_t, 243> raw{};
    image.ReadMemory(device::kHistoryHeaderAddress, raw);
    return *device::DecodeHistoryHeader(raw);
}

TEST(NewLogger, DirectorySectorAsANewLoggerHasIt) {
    const sim::Image image = MakeLogger(DeviceType::RepetitiveT, std::nullopt, "12345678");
    const auto& d = image.directory;
    EXPECT_EQ(d[11], 0x08);  // volume label
    EXPECT_EQ(d[32], 0x41);  // long name: one part, the last
    EXPECT_EQ(d[32 + 11], 0x0F);
    EXPECT_EQ(std::string(d.begin() + 72, d.begin() + 75), "PDF");
    std::array<std::uint8_t, 11> shortName{};
    std::copy_n(d.begin() + 64, 11, shortName.begin());
    EXPECT_EQ(d[45], device::ShortNameChecksum(shortName));
    // Twelve characters, then the terminator in the thirteenth.
    EXPECT_EQ(device::ReadU16Le(d, 60), u'F');
    EXPECT_EQ(device::ReadU16Le(d, 62), 0);
    // Not yet named after the serial.
    EXPECT_NE(std::string(d.begin(), d.begin() + 8), "12345678");

    // The serial names of a Set land on these entries: label, long name and short name agree.
    auto named = d;
    device::ApplySerialNames(named, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(std::string(named.begin(), named.begin() + 11), "12345678   ");
    std::copy_n(named.begin() + 64, 11, shortName.begin());
    EXPECT_EQ(std::string(shortName.begin(), shortName.end()), "12345678PDF");
    EXPECT_EQ(named[45], device::ShortNameChecksum(shortName));
    std::string longName;
    for (std::size_t at : {33u, 35u, 37u, 39u, 41u, 46u, 48u, 50u, 52u, 54u, 56u, 60u})
        longName += static_cast<char>(device::ReadU16Le(named, at));
    EXPECT_EQ(longName, "12345678.PDF");
}

TEST(NewLogger, SettingsFromTheOptions) {
    sim::LoggerOptions o;
    o.type = sim::LoggerType::RepetitiveTH;
    o.language = sim::Language::English;
    o.serial = "00012345";
    o.unit = 1;
    o.intervalSeconds = 57590;
    o.startDelayMinutes = 255;
    std::string error;
    const auto image = sim::CreateLogger(o, error);
    ASSERT_TRUE(image) << error;
    const auto s = device::DecodeSettingsBlock(image->SettingsAnswer());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->deviceType(), DeviceType::RepetitiveTH);
    EXPECT_EQ(s->language(), device::Language::English);
    EXPECT_EQ(s->serialValue(), 12345u);
    EXPECT_EQ(s->unit, 1);
    EXPECT_EQ(s->tempHighTenths, 860);  // 30 C in F
    EXPECT_EQ(s->tempLowTenths, 500);
    EXPECT_EQ(s->humHighTenths, 800);
    EXPECT_EQ(s->humLowTenths, 200);
    EXPECT_EQ(s->intervalSeconds, 57590);
    EXPECT_EQ(s->startDelayMinutes, 255);
    EXPECT_EQ(s->clock, (device::LoggerTime{43, 5, 7, 8, 30, 0}));
    EXPECT_FALSE(image->lastTimeZone);
    EXPECT_FALSE(HeaderOf(*image).HasRecord());  // no --samples: no record

    // A temperature-only logger has no humidity limits; the flags can be given directly.
    o.type = sim::LoggerType::RepetitiveT;
    o.unit = 0;
    o.deviceFlags = 0x1F;
    const auto other = sim::CreateLogger(o, error);
    ASSERT_TRUE(other) << error;
    const auto s2 = device::DecodeSettingsBlock(other->SettingsAnswer());
    EXPECT_EQ(s2->deviceFlags, 0x1F);
    EXPECT_EQ(s2->deviceType(), DeviceType::Disposable);
    EXPECT_EQ(s2->tempHighTenths, 80);
    EXPECT_EQ(s2->humHighTenths, 0);
    EXPECT_EQ(s2->humLowTenths, 0);
}

TEST(NewLogger, HeaderTimesFollowTheRecording) {
    struct Case {
        const char* what;
        device::LoggerTime start;
        std::uint16_t interval;
        int samples;
        device::LoggerTime stop;
        std::array<std::uint8_t, 6> total;
    };
    const Case cases[] = {
        {"empty record", {43, 5, 7, 8, 30, 0}, 600, 0, {43, 5, 7, 8, 30, 0}, {0, 0, 0, 0, 0, 0}},
        {"one sample", {43, 5, 7, 8, 30, 0}, 600, 1, {43, 5, 7, 8, 30, 0}, {0, 0, 0, 0, 0, 0}},
        {"one day", {43, 5, 7, 8, 30, 0}, 600, 145, {43, 5, 8, 8, 30, 0}, {0, 0, 1, 0, 0, 0}},
        {"into a leap day",
         {44, 2, 28, 23, 59, 30},
         60,
         2,
         {44, 2, 29, 0, 0, 30},
         {0, 0, 0, 0, 1, 0}},
        {"over a short February",
         {43, 1, 31, 12, 0, 0},
         3600,
         696,
         {43, 3, 1, 11, 0, 0},
         {0, 0, 28, 23, 0, 0}},
        {"years", {43, 5, 7, 8, 30, 0}, 3600, 32767, {47, 1, 31, 14, 30, 0}, {3, 8, 24, 6, 0, 0}},
    };
    for (const Case& c : cases) {
        sim::LoggerOptions o;
        o.start = testing_support::SimTime(c.start);
        o.intervalSeconds = c.interval;
        o.samples = c.samples;
        std::string error;
        const auto image = sim::CreateLogger(o, error);
        ASSERT_TRUE(image) << c.what << ": " << error;
        const device::HistoryHeader h = HeaderOf(*image);
        EXPECT_TRUE(h.HasRecord()) << c.what;
        EXPECT_EQ(h.sampleCount, c.samples) << c.what;
        EXPECT_EQ(h.startTime, c.start) << c.what;
        EXPECT_EQ(h.stopTime, c.stop) << c.what << ": " << device::FormatLoggerTime(h.stopTime);
        EXPECT_EQ(h.totalTime, c.total) << c.what;
    }
}

// A running clock reads the PC's clock in its zone plus its drift at every read, keeps running
// through the image file, and runs on from a time a settings write sends; a jump during the
// recording moves the stop time and the clock off the samples' own times.
TEST(NewLogger, RunningClockDriftAndJump) {
    sim::LoggerOptions o;
    o.samples = 10;
    o.clockDriftSeconds = -192;
    o.zone = 0;
    o.clockJumpSeconds = -3600;
    std::string error;
    auto image = sim::CreateLogger(o, error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->lastTimeZone, std::uint8_t{0});
    const auto clockNow = [](const sim::Image& i) {
        return *sim::SecondsOf(sim::GetTime(i.SettingsAnswer(), sim::settings_at::kClock));
    };
    // Within a second: the two clocks are read one after the other.
    const auto near = [](std::int64_t a, std::int64_t b) { return a - b <= 1 && b - a <= 1; };
    EXPECT_TRUE(near(clockNow(*image) - std::time(nullptr), 8 * 3600 - 192));
    image = sim::ParseImage(sim::SerializeImage(*image), error);
    ASSERT_TRUE(image) << error;
    EXPECT_TRUE(near(clockNow(*image) - std::time(nullptr), 8 * 3600 - 192));
    // 10 samples at 600 s from 2023-05-07 08:30: the last at 10:00, the stop an hour before.
    EXPECT_EQ(HeaderOf(*image).stopTime, (device::LoggerTime{43, 5, 7, 9, 0, 0}));

    sim::SettingsBlock sent = image->SettingsAnswer();
    sim::PutTime(sent, sim::settings_at::kClock, sim::Time{40, 1, 1, 0, 0, 0});
    image->WriteSettings(sent);
    EXPECT_TRUE(near(clockNow(*image), *sim::SecondsOf(sim::Time{40, 1, 1, 0, 0, 0})));
    // No real time sent: the clock stops at the bytes written.
    sim::PutTime(sent, sim::settings_at::kClock, sim::Time{});
    image->WriteSettings(sent);
    EXPECT_FALSE(image->clockOffsetSeconds);
    EXPECT_EQ(sim::GetTime(image->SettingsAnswer(), sim::settings_at::kClock), sim::Time{});
}

TEST(NewLogger, MeanKineticTemperature) {
    struct Case {
        std::vector<std::int16_t> tenths;
        std::int16_t mkt;
    };
    const Case cases[] = {
        {{}, 0},
        {{250}, 250},
        {{200, 300}, 263},  // 26.26: above the average, as warm spells weigh more
        {{-200, 0, 400}, 297},
        {{20, 80, 45, 123}, 76},
    };
    for (const Case& c : cases) EXPECT_EQ(sim::MeanKineticTenths(c.tenths), c.mkt);
}

TEST(NewLogger, NoteIsStoredInGbkAndMayNotExceedFortyBytes) {
    sim::LoggerOptions o;
    o.note = "冷库 3 号";
    std::string error;
    auto image = sim::CreateLogger(o, error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(device::NoteBytes(image->note),
              (std::vector<std::uint8_t>{0xC0, 0xE4, 0xBF, 0xE2, 0x20, 0x33, 0x20, 0xBA, 0xC5}));

    o.note = "温度记录仪冷链运输中国北京时间全球时间好";  // exactly 40 bytes
    image = sim::CreateLogger(o, error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(device::NoteBytes(image->note).size(), 40u);

    o.note += "a";
    EXPECT_FALSE(sim::CreateLogger(o, error));
    EXPECT_NE(error.find("41 bytes"), std::string::npos) << error;
}

TEST(NewLogger, RefusesWhatNoLoggerCanHold) {
    struct Case {
        DeviceType type;
        std::string serial;
        int samples;
        const char* mention;
    };
    const Case cases[] = {
        {DeviceType::RepetitiveTH, "20230001", sim::kMaxSamplesTH + 1, "12048"},
        {DeviceType::RepetitiveT, "20230001", sim::kMaxSamples + 1, "32767"},
        {DeviceType::Disposable, "20230001", -1, "32767"},
        {DeviceType::RepetitiveT, "2023001", 0, "8 decimal digits"},
        {DeviceType::RepetitiveT, "2023000x", 0, "8 decimal digits"},
    };
    for (const Case& c : cases) {
        sim::LoggerOptions o;
        o.type = testing_support::SimType(c.type);
        o.serial = c.serial;
        o.samples = c.samples;
        std::string error;
        EXPECT_FALSE(sim::CreateLogger(o, error)) << c.samples;
        EXPECT_NE(error.find(c.mention), std::string::npos) << error;
    }
    sim::LoggerOptions o;
    o.start = sim::Time{43, 2, 29, 0, 0, 0};  // 2023 has no 29 February
    std::string error;
    EXPECT_FALSE(sim::CreateLogger(o, error));
}

TEST(ImageFile, RoundTripAndDamage) {
    sim::Image image = MakeLogger(DeviceType::RepetitiveTH, 500);
    image.lastTimeZone = 0xFF;
    image.faults.noMagic = true;
    image.faults.dropAfter = 7;
    image.faults.unplugAfter = 9;
    image.faults.rules.push_back({device::OP_WRITE_MEMORY, device::kNoteAreaAddress, 0});
    image.faults.rules.push_back({std::nullopt, std::nullopt, 3});
    const std::vector<std::uint8_t> bytes = sim::SerializeImage(image);
    ASSERT_EQ(bytes.size(), sim::kImageFileSize);
    std::string error;
    const auto back = sim::ParseImage(bytes, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, image);

    struct Case {
        std::size_t at;  // byte changed, or the size cut to
        bool cut;
        const char* mention;
    };
    for (const Case c : {Case{0, false, "VSIMLOG1"}, Case{30000, false, "checksum"},
                         Case{bytes.size() - 1, false, "checksum"}, Case{100, true, "bytes"},
                         Case{0, true, "bytes"}}) {
        std::vector<std::uint8_t> damaged = bytes;
        if (c.cut)
            damaged.resize(c.at);
        else
            damaged[c.at] ^= 0x40;
        EXPECT_FALSE(sim::ParseImage(damaged, error));
        EXPECT_NE(error.find(c.mention), std::string::npos) << error;
    }
}

TEST(ImageFile, PokeWritesRawBytesWhereTestsNeedThem) {
    sim::Image image = MakeLogger(DeviceType::RepetitiveT, std::nullopt);
    std::string error;
    const std::vector<std::uint8_t> zeros(6, 0), serial = {0, 0, 0, 1, 2, 3, 4, 5};
    ASSERT_TRUE(sim::PokeArea(image, "settings", 15, zeros, error)) << error;
    ASSERT_TRUE(sim::PokeArea(image, "settings", 21, serial, error)) << error;
    const std::vector<std::uint8_t> unitAndFlags = {0xFF};
    ASSERT_TRUE(sim::PokeArea(image, "settings", 3, unitAndFlags, error)) << error;
    ASSERT_TRUE(sim::PokeArea(image, "settings", 29, std::vector<std::uint8_t>{0x60}, error));
    const auto s = device::DecodeSettingsBlock(image.SettingsAnswer());
    EXPECT_EQ(s->clock, device::LoggerTime{});
    EXPECT_EQ(s->serialValue(), 12345u);
    EXPECT_EQ(s->unit, 0xFF);
    EXPECT_EQ(s->deviceType(), DeviceType::RepetitiveTH);

    ASSERT_TRUE(
        sim::PokeArea(image, "memory", 0x21F5000 + 51199, std::vector<std::uint8_t>{7}, error));
    EXPECT_EQ(image.high.back(), 7);
    ASSERT_TRUE(sim::PokeArea(image, "header", 50, std::vector<std::uint8_t>{0x55}, error));
    EXPECT_TRUE(HeaderOf(image).HasRecord());

    const sim::Image before = image;
    EXPECT_FALSE(sim::PokeArea(image, "settings", 29, std::vector<std::uint8_t>{1, 2}, error));
    EXPECT_FALSE(sim::PokeArea(image, "note", 511, std::vector<std::uint8_t>{1, 2}, error));
    EXPECT_FALSE(sim::PokeArea(image, "header", 243, std::vector<std::uint8_t>{1}, error));
    EXPECT_FALSE(sim::PokeArea(image, "memory", 0x4000, std::vector<std::uint8_t>{1}, error));
    EXPECT_FALSE(
        sim::PokeArea(image, "memory", 0xFFFFFFFF, std::vector<std::uint8_t>{1, 2}, error));
    EXPECT_FALSE(sim::PokeArea(image, "flash", 0, std::vector<std::uint8_t>{1}, error));
    EXPECT_EQ(image, before);
}

TEST(ImageFile, PlugAndUnplugThroughTheApi) {
    simtest::TempFolder folder;
    const std::string dir = folder / "loggers";  // created on first plug
    std::string error;
    ASSERT_TRUE(sim::PlugImage(MakeLogger(DeviceType::RepetitiveT, 10), dir, "b", error)) << error;
    ASSERT_TRUE(sim::PlugImage(MakeLogger(DeviceType::RepetitiveT, 10), dir, "a.img", error));
    EXPECT_EQ(sim::ImageNames(dir), (std::vector<std::string>{"a.img", "b.img"}));
    EXPECT_FALSE(sim::PlugImage(sim::Image{}, dir, "../x.img", error));
    EXPECT_FALSE(sim::PlugImage(sim::Image{}, dir, ".hidden.img", error));
    ASSERT_TRUE(sim::Unplug(dir, "b", error)) << error;
    EXPECT_FALSE(sim::Unplug(dir, "b.img", error));
    EXPECT_NE(error.find("no logger b.img"), std::string::npos) << error;
    EXPECT_EQ(sim::ImageNames(dir), std::vector<std::string>{"a.img"});
}

// The library lists the loggers' folder again only when its status changed, and not while the
// change is too recent for the status to tell: whatever is plugged in or out shows at the next
// look, also right after a look that kept the listing.
TEST(ImageFile, AKeptListingOfTheFolderNeverMissesAPlugOrUnplug) {
    simtest::TempFolder folder;
    const std::string dir = folder / "loggers";
    std::string error;
    const auto plug = [&](const char* name) {
        ASSERT_TRUE(sim::PlugImage(MakeLogger(DeviceType::RepetitiveT, 10), dir, name, error))
            << error;
    };
    sim::ImageListing listing;
    EXPECT_TRUE(listing.Names(dir).empty());  // no folder yet
    plug("a");
    EXPECT_EQ(listing.Names(dir), std::vector<std::string>{"a.img"});
    plug("b");
    ASSERT_TRUE(sim::Unplug(dir, "a", error)) << error;
    EXPECT_EQ(listing.Names(dir), std::vector<std::string>{"b.img"});

    // Once the folder has rested, a listing is kept; each change after it still shows at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    EXPECT_EQ(listing.Names(dir), std::vector<std::string>{"b.img"});
    EXPECT_EQ(listing.Names(dir), std::vector<std::string>{"b.img"});
    plug("c");
    EXPECT_EQ(listing.Names(dir), (std::vector<std::string>{"b.img", "c.img"}));
    ASSERT_TRUE(sim::Unplug(dir, "b", error)) << error;
    EXPECT_EQ(listing.Names(dir), std::vector<std::string>{"c.img"});

    // Another folder, and the same folder moved away with another put in its place.
    const std::string other = folder / "other";
    ASSERT_TRUE(sim::PlugImage(MakeLogger(DeviceType::RepetitiveT, 10), other, "d", error));
    EXPECT_EQ(listing.Names(other), std::vector<std::string>{"d.img"});
    ASSERT_EQ(std::rename(dir.c_str(), (folder / "old").c_str()), 0);
    ASSERT_EQ(std::rename(other.c_str(), dir.c_str()), 0);
    EXPECT_EQ(listing.Names(dir), std::vector<std::string>{"d.img"});
}

}  // namespace
