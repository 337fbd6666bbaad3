// The Excel button from the window: the once-a-second refresh leaves the logger and the page
// alone while the export holds the logger open (here: while the box of a failed download is
// open), and the wait cursor is gone once the export is over. Each export is archived; an
// archive that cannot be used changes nothing the export shows or saves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/vistrel_dlg.h"
#include "archive/sqlite.h"
#include "archive/sqlite_store.h"
#include "main_dialog_fixture.h"
#include "platform/paths.h"
#include "res/resource.h"
#include "spreadsheet/application.h"
#include "tests/support/sim_logger.h"

namespace {

using app::CVistrelDlg;

class ExportFromWindow : public MainDialogFixture {
  protected:
    // The workbook lands beside the test executable, named after the serial.
    const std::filesystem::path workbook = platform::GetModuleDirPath("77001.xls");
    void TearDown() override {
        std::filesystem::remove(workbook);
        MainDialogFixture::TearDown();
    }
};

// Each test its own serial, so that tests running at once never share a workbook.
class ArchiveFromWindow : public MainDialogFixture {
  protected:
    void TearDown() override {
        if (!workbook.empty()) std::filesystem::remove(workbook);
        MainDialogFixture::TearDown();
    }

    void PlugTripLogger(const char* serial, int samples) {
        sim::LoggerOptions logger;
        logger.type = sim::LoggerType::RepetitiveT;
        logger.language = sim::Language::English;
        logger.serial = serial;
        logger.samples = samples;
        PlugLogger(logger);
        workbook = platform::GetModuleDirPath(std::to_string(std::stoi(serial)) + ".xls");
    }

    // Presses the Excel button once; the boxes it showed.
    std::vector<std::string> Export() {
        recorder.boxes.clear();
        std::filesystem::remove(workbook);
        CVistrelDlg dlg(kLibrary, Ini());
        Run(dlg, [&] {
            dlg.m_pDeviceInfoPage->GetDlgItemAs<QPushButton>(res::info_page::kExportExcel)->click();
        });
        return recorder.Texts();
    }

    std::string ArchivePath() const {
        return (data.Path() / "vistrel" / "archive.sqlite3").string();
    }

    std::filesystem::path workbook;
    const std::vector<std::string> kSucceeded{"导出成功！EXCEL文件位置为本软件的文件目录下！"};
};

TEST_F(ExportFromWindow, TicksWhileTheExportHoldsTheLoggerLeaveThePageAndTheLoggerAlone) {
    sim::LoggerOptions logger;
    logger.type = sim::LoggerType::RepetitiveTH;
    logger.language = sim::Language::Chinese;
    logger.serial = "00077001";
    logger.samples = 120;
    sim::Faults faults;
    faults.dropAfter = 6;  // the sample series fail to read: the box shows with the logger open
    PlugLogger(logger, faults);
    ASSERT_TRUE(platform::SUCCEEDED(spreadsheet::RegisterSpreadsheetApplication()));

    CVistrelDlg dlg(kLibrary, Ini());
    std::string serialDuringBox;
    bool busyDuringBox = true;
    Run(dlg, [&] {
        ASSERT_TRUE(dlg.IsBound());
        dlg.OnTimer(0);  // the page shows the logger
        recorder.whileOpen = [&] {
            // Unplugged while the failure's box is open, then a tick: a refresh would reset
            // the page to "0"; the export still holds the logger, so nothing happens.
            Unplug();
            dlg.OnTimer(0);
            serialDuringBox = dlg.m_pDeviceInfoPage->GetDlgItemText(1039);
            busyDuringBox = QApplication::overrideCursor() != nullptr;
        };
        dlg.m_pDeviceInfoPage->GetDlgItemAs<QPushButton>(res::info_page::kExportExcel)->click();
        recorder.whileOpen = nullptr;

        // Once the export is over the tick refreshes again and finds no logger.
        dlg.OnTimer(0);
        EXPECT_EQ(dlg.m_pDeviceInfoPage->GetDlgItemText(1039), "0");
    });

    ASSERT_EQ(recorder.Texts(), std::vector<std::string>{"读取历史数据错误！中断..."});
    EXPECT_EQ(serialDuringBox, "77001");
    EXPECT_FALSE(busyDuringBox) << "the closing box is the operator's, without a wait cursor";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(workbook));
}

TEST_F(ArchiveFromWindow, EachExportIsArchivedAndTheSameTripAgainUpdatesIt) {
    ASSERT_TRUE(platform::SUCCEEDED(spreadsheet::RegisterSpreadsheetApplication()));
    PlugTripLogger("00077002", 60);
    ASSERT_EQ(Export(), kSucceeded);
    PlugTripLogger("00077002", 90);
    ASSERT_EQ(Export(), kSucceeded);

    auto opened = archive::OpenSqliteStore(ArchivePath());
    ASSERT_TRUE(opened.error.ok()) << opened.error.Message();
    const auto list = opened.store->List({});
    ASSERT_EQ(list.records.size(), 1u);
    EXPECT_EQ(list.records[0].serial, 77002u);
    EXPECT_EQ(list.records[0].sampleCount, 90u);
    EXPECT_TRUE(opened.store->Check().clean());
}

TEST_F(ArchiveFromWindow, AnArchiveThatCannotBeUsedChangesNothingTheExportShows) {
    ASSERT_TRUE(platform::SUCCEEDED(spreadsheet::RegisterSpreadsheetApplication()));
    PlugTripLogger("00077003", 60);
    const std::string folder = (data.Path() / "vistrel").string();
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"a file where the archive's folder goes", [&] { WriteFile(folder, "not a folder"); }},
        {"a damaged archive file",
         [&] {
             std::filesystem::create_directories(folder);
             WriteFile(ArchivePath(), std::string(8192, '\x5a'));
         }},
        {"an archive of a newer version",
         [&] {
             auto opened = archive::OpenSqliteStore(ArchivePath());
             ASSERT_TRUE(opened.error.ok());
             opened.store.reset();
             archive::sqlite::Database db;
             ASSERT_TRUE(db.Open(ArchivePath(), false).ok());
             ASSERT_TRUE(db.Exec("PRAGMA user_version = 999").ok());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        c.spoil();
        const std::string before =
            ReadFile(std::filesystem::is_directory(folder) ? ArchivePath() : folder);
        EXPECT_EQ(Export(), kSucceeded);
        EXPECT_TRUE(std::filesystem::exists(workbook));
        // What stood there is left as it was; a damaged archive is kept under a new name,
        // byte for byte, and a new one takes the record.
        const auto setAside = archive::SetAsideArchives(ArchivePath());
        const std::string kept = !setAside.empty()                       ? setAside.front()
                                 : std::filesystem::is_directory(folder) ? ArchivePath()
                                                                         : folder;
        EXPECT_EQ(ReadFile(kept), before);
    }
}

}  // namespace

// An erased logger (serial bytes 0xFF): the page shows the bytes in hex and the workbook is
// named after the same text, never after the negative number the bytes make as a long.
TEST_F(MainDialogFixture, AnErasedSerialIsShownAndNamedInHex) {
    sim::LoggerOptions logger;
    logger.type = sim::LoggerType::RepetitiveT;
    logger.language = sim::Language::English;
    logger.samples = 12;
    PlugLogger(logger);
    const std::string image = (loggers.Path() / "logger.img").string();
    std::string error;
    auto loaded = sim::LoadImage(image, error);
    ASSERT_TRUE(loaded) << error;
    const std::vector<std::uint8_t> erased(8, 0xFF);
    ASSERT_TRUE(sim::PokeArea(*loaded, "settings", 21, erased, error)) << error;
    ASSERT_TRUE(sim::SaveImage(image, *loaded, error)) << error;
    ASSERT_TRUE(platform::SUCCEEDED(spreadsheet::RegisterSpreadsheetApplication()));
    const std::filesystem::path workbook = platform::GetModuleDirPath("FFFFFFFFFFFFFFFF.xls");
    const std::filesystem::path negative = platform::GetModuleDirPath("-1461633991.xls");
    std::filesystem::remove(workbook);

    CVistrelDlg dlg(kLibrary, Ini());
    std::string shown;
    Run(dlg, [&] {
        dlg.OnTimer(0);
        shown = dlg.m_pDeviceInfoPage->GetDlgItemText(res::info_page::kSerial);
        dlg.m_pDeviceInfoPage->GetDlgItemAs<QPushButton>(res::info_page::kExportExcel)->click();
    });
    EXPECT_EQ(shown, "FFFFFFFFFFFFFFFF");
    EXPECT_TRUE(std::filesystem::exists(workbook));
    EXPECT_FALSE(std::filesystem::exists(negative));
    std::filesystem::remove(workbook);
    std::filesystem::remove(negative);
}
