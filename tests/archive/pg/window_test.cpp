// The window with a shared archive named in its settings file: with the server down the export
// shows and saves exactly what it does without one, the record waits in the local archive and
// the graph window says so; at the next start with the server up it is uploaded whole.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <string>
#include <vector>

#include "app/vistrel_dlg.h"
#include "archive/pg/server_store.h"
#include "archive/pg/uploader.h"
#include "archive/sqlite_store.h"
#include "platform/paths.h"
#include "res/resource.h"
#include "spreadsheet/application.h"
#include "tests/app/main_dialog_fixture.h"
#include "tests/support/fake_pg.h"
#include "tests/support/pg_fixture.h"
#include "tests/support/trip_records.h"
#include "viewer/graph_window.h"
#include "viewer/server_status_line.h"

namespace {

using app::CVistrelDlg;
using testing_support::TestServer;

class SharedArchiveFromWindow : public MainDialogFixture {
  protected:
    void TearDown() override {
        std::filesystem::remove(workbook);
        MainDialogFixture::TearDown();
    }

    std::string ArchivePath() const {
        return (data.Path() / "vistrel" / "archive.sqlite3").string();
    }

    const std::filesystem::path workbook = platform::GetModuleDirPath("77101.xls");
    const std::vector<std::string> kSucceeded{"导出成功！EXCEL文件位置为本软件的文件目录下！"};
};

TEST_F(SharedArchiveFromWindow, ExportUnchangedWithTheServerDownAndUploadedAtTheNextStart) {
    ASSERT_TRUE(platform::SUCCEEDED(spreadsheet::RegisterSpreadsheetApplication()));
    const std::string uri = testing_support::FreshDatabase();
    WriteFile(Ini(), "[Archive]\nUrl=" + uri + "\n");
    sim::LoggerOptions logger;
    logger.type = sim::LoggerType::RepetitiveTH;
    logger.language = sim::Language::English;
    logger.serial = "00077101";
    logger.samples = 300;
    PlugLogger(logger);

    ASSERT_TRUE(TestServer().Stop()) << TestServer().Error();
    std::string statusLine;
    std::size_t graphRuns = 0;
    archive::pg::BackgroundUploader::State offline;
    {
        CVistrelDlg dlg(kLibrary, Ini());
        Run(dlg, [&] {
            ASSERT_TRUE(dlg.m_pUploader);
            dlg.m_pDeviceInfoPage->GetDlgItemAs<QPushButton>(res::info_page::kExportExcel)->click();
            ASSERT_TRUE(dlg.m_pUploader->WaitIdle(std::chrono::seconds(20)));
            offline = dlg.m_pUploader->Current();
            dlg.OnShowGraph();
            // No meta-object of its own: found by its name.
            auto* line = dynamic_cast<viewer::CServerStatusLine*>(
                dlg.m_pGraphWindow->findChild<QLabel*>("serverStatus"));
            ASSERT_NE(line, nullptr);
            line->Refresh();
            statusLine = line->text().toStdString();
            // The graph window's own download goes the same way: archived, then uploaded.
            const std::size_t runs = dlg.m_pUploader->Current().runs;
            dlg.m_pGraphWindow->OnDownload();
            dlg.m_pGraphWindow->WaitForDownload();
            ASSERT_TRUE(dlg.m_pUploader->WaitIdle(std::chrono::seconds(20)));
            graphRuns = dlg.m_pUploader->Current().runs - runs;
        });
    }
    EXPECT_EQ(recorder.Texts(), kSucceeded);
    EXPECT_TRUE(std::filesystem::exists(workbook));
    EXPECT_EQ(offline.pending, 1u);
    EXPECT_NE(offline.lastError.find("the archive cannot be opened"), std::string::npos)
        << offline.lastError;
    EXPECT_EQ(statusLine, "1 record waiting for the server; last error: " + offline.lastError);
    EXPECT_EQ(graphRuns, 1u);
    auto local = archive::OpenSqliteStore(ArchivePath());
    ASSERT_TRUE(local.error.ok()) << local.error.Message();
    const auto archived = local.store->List({});
    ASSERT_EQ(archived.records.size(), 1u);

    // The next start, the server up again: the pending record goes by itself.
    ASSERT_TRUE(TestServer().Start()) << TestServer().Error();
    recorder.boxes.clear();
    archive::pg::BackgroundUploader::State online;
    {
        CVistrelDlg dlg(kLibrary, Ini());
        Run(dlg, [&] {
            ASSERT_TRUE(dlg.m_pUploader);
            ASSERT_TRUE(dlg.m_pUploader->WaitIdle(std::chrono::seconds(20)));
            online = dlg.m_pUploader->Current();
        });
    }
    EXPECT_TRUE(recorder.Texts().empty());
    EXPECT_EQ(online.pending, 0u);
    EXPECT_EQ(online.uploaded, 1u);
    EXPECT_EQ(online.lastError, "");

    archive::pg::ServerAddress address;
    std::string error;
    ASSERT_TRUE(archive::pg::ParseServerAddress(uri, address, error)) << error;
    archive::Error opened;
    auto server = archive::pg::ServerStore::Open(address, archive::pg::OpenMode::Read, opened);
    ASSERT_TRUE(server) << opened.Message();
    const auto list = server->List({});
    ASSERT_EQ(list.records.size(), 1u);
    const auto onServer = server->Get(list.records[0].id);
    ASSERT_TRUE(onServer.error.ok()) << onServer.error.Message();
    const auto here = local.store->Get(archived.records[0].id);
    EXPECT_EQ(onServer.record.temperatureBytes, here.record.temperatureBytes);
    EXPECT_EQ(onServer.record.humidityBytes, here.record.humidityBytes);
    EXPECT_EQ(onServer.record.headerBytes, here.record.headerBytes);
    EXPECT_EQ(onServer.record.host, here.record.host);
    EXPECT_EQ(onServer.record.summary.firstDownloaded, here.record.summary.firstDownloaded);
}

TEST_F(SharedArchiveFromWindow, AUrlWithAPasswordIsRefusedAndTheWindowWorksAsBefore) {
    WriteFile(Ini(), "[Archive]\nUrl=postgresql://qa:S3cret@archive.example/loggers\n");
    CVistrelDlg dlg(kLibrary, Ini());
    Run(dlg, [&] { EXPECT_FALSE(dlg.m_pUploader); });
    EXPECT_TRUE(recorder.Texts().empty());
}

// A server that answers with markup: the graph window's line shows its message as text, and
// says which record was not uploaded.
TEST_F(SharedArchiveFromWindow, TheServerLineShowsTheServersMessageAsText) {
    auto local = archive::OpenSqliteStore(ArchivePath());
    ASSERT_TRUE(local.error.ok()) << local.error.Message();
    ASSERT_TRUE(local.store->Put(testing_support::TripRecord(20230001, 7, 20)).error.ok());
    testing_support::FakePg server("html-error", 1, data.Path().string());
    ASSERT_TRUE(server.Ok());
    WriteFile(Ini(), "[Archive]\nUrl=" + server.Uri() + "\n");
    std::string text;
    Qt::TextFormat format = Qt::AutoText;
    {
        CVistrelDlg dlg(kLibrary, Ini());
        Run(dlg, [&] {
            ASSERT_TRUE(dlg.m_pUploader);
            ASSERT_TRUE(dlg.m_pUploader->WaitIdle(std::chrono::seconds(20)));
            dlg.OnShowGraph();
            auto* line = dynamic_cast<viewer::CServerStatusLine*>(
                dlg.m_pGraphWindow->findChild<QLabel*>("serverStatus"));
            ASSERT_NE(line, nullptr);
            line->Refresh();
            text = line->text().toStdString();
            format = line->textFormat();
        });
    }
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_NE(text.find("<b style=\"color:green;font-size:40px\">UPLOAD OK"), std::string::npos)
        << text;
}

// An address that asks for less than verified TLS with a server on the network: the graph
// window's line warns of it as the command line does, in plain text, before anything is sent.
TEST_F(SharedArchiveFromWindow, TheServerLineWarnsOfAnUnverifiedNetworkServer) {
    // 192.0.2.1 is a documentation address: nothing answers there, so nothing is sent.
    WriteFile(Ini(), "[Archive]\nUrl=postgresql://qa@192.0.2.1/loggers?sslmode=prefer\n");
    std::string warning;
    std::string text;
    bool visible = false;
    Qt::TextFormat format = Qt::AutoText;
    {
        CVistrelDlg dlg(kLibrary, Ini());
        Run(dlg, [&] {
            ASSERT_TRUE(dlg.m_pUploader);
            warning = dlg.m_pUploader->Address().warning;
            dlg.OnShowGraph();
            auto* line = dynamic_cast<viewer::CServerStatusLine*>(
                dlg.m_pGraphWindow->findChild<QLabel*>("serverStatus"));
            ASSERT_NE(line, nullptr);
            line->Refresh();
            text = line->text().toStdString();
            visible = !line->isHidden();
            format = line->textFormat();
        });
    }
    ASSERT_NE(warning.find("unencrypted"), std::string::npos) << warning;
    // The window's language is Chinese until a logger says otherwise; the warning itself is the
    // command line's.
    EXPECT_EQ(text, "警告：" + warning) << text;
    EXPECT_TRUE(visible);
    EXPECT_EQ(format, Qt::PlainText);
}

}  // namespace
