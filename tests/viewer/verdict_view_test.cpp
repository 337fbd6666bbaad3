// The verdict where a record is shown: the report's page 1 and the pages after the samples read
// back with pdftotext, and the graph window's banner, rules and profile list, chosen from the
// keyboard, with a refused profile file listed but not choosable.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QTextBrowser>
#include <filesystem>
#include <fstream>
#include <string>

#include "analysis/profile_file.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/run_program.h"
#include "tests/support/sim_logger.h"
#include "tests/support/sim_record.h"
#include "tests/support/temp_dir.h"
#include "viewer/graph_window.h"
#include "viewer/pdf_report.h"
#include "viewer/verdict_model.h"

namespace {

using device::Language;

std::shared_ptr<const device::DownloadedRecord> Simulated(Language language, int samples) {
    sim::LoggerOptions o;
    o.type = sim::LoggerType::RepetitiveTH;
    o.language = testing_support::SimLanguage(language);
    o.samples = samples;
    o.serial = "20230077";
    o.intervalSeconds = 300;
    auto record = std::make_shared<device::DownloadedRecord>();
    std::string error;
    EXPECT_TRUE(testing_support::DownloadSimulated(VISTREL_TEST_SCSI_DLL, o, *record, error))
        << error;
    return record;
}

// The afternoons of the simulated temperature/humidity logger rise above 24 °C.
constexpr const char* kWarmAfternoons =
    "title = \"Warm afternoons\"\n"
    "[[rule]]\nname = \"above 24 °C for 20 min\"\nkind = \"single\"\nabove = 24\n"
    "allowed = \"20min\"\n"
    "[[rule]]\nname = \"below 0 °C\"\nkind = \"instant\"\nbelow = 0\n";

std::shared_ptr<const analysis::AlarmProfile> Profile(const char* text) {
    auto parsed = analysis::ParseProfile(text, "warm", "warm.toml");
    EXPECT_TRUE(parsed.profile) << parsed.error->Message();
    return std::make_shared<const analysis::AlarmProfile>(*parsed.profile);
}

// The pages' text as laid out, with the fonts' ligatures ("ﬁ") split again.
std::string PdfText(const std::string& pdf, int first, int last) {
    const std::string text =
        testing_support::RunProgram("/usr/bin/pdftotext", {"-layout", "-f", std::to_string(first),
                                                           "-l", std::to_string(last), pdf, "-"})
            .out;
    return QString::fromStdString(text).normalized(QString::NormalizationForm_KC).toStdString();
}

TEST(VerdictReport, PageOneAndEveryExcursionReadBack) {
    TempDir dir;
    for (const Language language : {Language::English, Language::Chinese}) {
        SCOPED_TRACE(language == Language::English ? "English" : "Chinese");
        const auto chart =
            viewer::MakeChartRecord(Simulated(language, 3000), Profile(kWarmAfternoons));
        ASSERT_TRUE(chart->verdict && chart->verdict->alarm);
        const viewer::VerdictModel v =
            viewer::MakeVerdictModel(*chart->profile, *chart->verdict, *chart->record, language);
        ASSERT_GT(v.excursions.size(), 3u);  // more than page 1 lists
        const viewer::VerdictTexts& x = viewer::VerdictTextsFor(language);
        const std::string pdf = dir.File("report.pdf");
        const viewer::ReportOutcome out = viewer::WriteReport(*chart, pdf);
        ASSERT_TRUE(out.ok) << out.reason;

        const std::string page1 = PdfText(pdf, 1, 1);
        EXPECT_NE(page1.find(std::string(x.alarm) + " · Warm afternoons"), std::string::npos)
            << page1;
        EXPECT_NE(page1.find(std::string(x.firstAlarm) + " " + v.firstAlarm), std::string::npos);
        EXPECT_NE(page1.find("above 24 °C for 20 min"), std::string::npos);
        EXPECT_NE(page1.find("below 0 °C"), std::string::npos);
        EXPECT_NE(page1.find(x.statusPass), std::string::npos);
        // Every excursion with its start, end and duration: the first few on page 1, the rest on
        // the last pages, once each.
        std::string all;
        int listed = 0;
        for (int page = 1; page <= out.pages; ++page) {
            const std::string text = PdfText(pdf, page, page);
            if (text.find(x.excursionsHeading) == std::string::npos) continue;
            all += text;
            ++listed;
        }
        EXPECT_GE(listed, 2);  // page 1 and a page after the samples
        for (const viewer::VerdictExcursionRow& e : v.excursions) {
            SCOPED_TRACE(e.start);
            const std::size_t at = all.find(e.start);
            ASSERT_NE(at, std::string::npos);
            const std::string line = all.substr(at, all.find('\n', at) - at);
            EXPECT_NE(line.find(e.end), std::string::npos) << line;
            EXPECT_NE(line.find(e.duration), std::string::npos) << line;
        }
        EXPECT_NE(page1.find(v.excursions[2].start), std::string::npos);
        EXPECT_EQ(page1.find(v.excursions[3].start), std::string::npos);

        // The same record under a profile it passes.
        const auto passing = viewer::MakeChartRecord(
            chart->record, Profile("[[rule]]\nname = \"r\"\nkind = \"instant\"\nabove = 90\n"));
        ASSERT_TRUE(viewer::WriteReport(*passing, pdf).ok);
        EXPECT_NE(PdfText(pdf, 1, 1).find(std::string(x.pass) + " · warm"), std::string::npos);
    }
}

TEST(VerdictModel, ZonesAndAllowancesInBothLanguages) {
    const auto record = Simulated(Language::Chinese, 10);
    for (const char* name : {"vaccine-fridge-2-8", "controlled-room-temperature"}) {
        const auto profile = analysis::FindProfile(name, {}).profile;
        ASSERT_TRUE(profile);
        const analysis::Verdict v = analysis::Judge(*profile, *record);
        const auto zh = viewer::MakeVerdictModel(*profile, v, *record, Language::Chinese);
        const auto en = viewer::MakeVerdictModel(*profile, v, *record, Language::English);
        if (std::string(name) == "vaccine-fridge-2-8") {
            EXPECT_EQ(zh.rules[0].zone, "> 8 °C 或 < 2 °C");
            EXPECT_EQ(zh.rules[0].allowed, "任意 48小时 内 1小时");
            EXPECT_EQ(zh.rules[1].zone, "≤ 0.5 °C");
            EXPECT_EQ(zh.rules[1].allowed, "不允许");
            EXPECT_EQ(en.rules[0].zone, "above 8 °C or below 2 °C");
            EXPECT_EQ(en.rules[0].allowed, "1 h in any 48 h");
            // 10 samples of 5 min above 8 °C: 50 min, within the hour allowed.
            EXPECT_EQ(zh.banner, "合格 · Vaccine fridge 2-8 °C");
        } else {
            EXPECT_EQ(zh.rules[0].allowed, "MKT ≤ 25 °C（任意 30天）");
            EXPECT_EQ(zh.rules[2].allowed, "单次 24小时");
            EXPECT_EQ(en.rules[0].allowed, "MKT ≤ 25 °C over any 30 d");
            EXPECT_EQ(zh.banner, "合格 · Controlled room temperature (20-25 °C)");
        }
    }
}

TEST(VerdictWindow, BannerRulesAndTheProfileList) {
    TempDir config;
    const std::filesystem::path folder = config.Path() / "vistrel" / "profiles";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "aaa-broken.toml") << "[[rule]]\nname = 1\n";
    std::ofstream(folder / "warm.toml") << kWarmAfternoons;
    ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);

    device::DeviceApi none{};
    viewer::CGraphWindow window(none);
    window.SetLanguage(Language::English);
    window.show();
    window.ShowRecord(Simulated(Language::English, 600));
    // The default profile first: the logger's own limits, which this record keeps.
    EXPECT_EQ(window.m_comboProfile->currentIndex(), 0);
    EXPECT_TRUE(window.m_labelVerdict->text().startsWith("PASS · Logger's own limits"))
        << window.m_labelVerdict->text().toStdString();
    // The refused file is listed with its line and reason, and cannot be chosen.
    const int broken = window.m_comboProfile->findText("aaa-broken", Qt::MatchStartsWith);
    ASSERT_GE(broken, 0);
    EXPECT_TRUE(window.m_comboProfile->itemText(broken).contains("aaa-broken.toml:2: "));
    const int warm = window.m_comboProfile->findText("Warm afternoons (warm)");
    ASSERT_GE(warm, 0);
    EXPECT_GT(warm, broken);

    // Down arrows from the keyboard to the user's profile: the refused one is stepped over.
    window.m_comboProfile->setFocus();
    while (window.m_comboProfile->currentIndex() < warm) {
        const int before = window.m_comboProfile->currentIndex();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(window.m_comboProfile, &press);
        ASSERT_NE(window.m_comboProfile->currentIndex(), before);
        EXPECT_NE(window.m_comboProfile->currentIndex(), broken);
    }
    const QString banner = window.m_labelVerdict->text();
    EXPECT_TRUE(banner.startsWith("ALARM · Warm afternoons")) << banner.toStdString();
    EXPECT_TRUE(banner.contains("First alarm")) << banner.toStdString();
    ASSERT_TRUE(window.Record()->verdict && window.Record()->verdict->firstAlarmIndex);
    const QString panel = window.m_pAnalysis->toPlainText();
    EXPECT_TRUE(panel.contains("above 24 °C for 20 min"));
    EXPECT_TRUE(panel.contains("Excursions the profile counts"));
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
