// The device library has one owner in the window's process: the graph window's download runs
// on a thread of its own, and the tick, Set and the export, on the window's thread, never call
// the library while it runs. The library here counts the calls made while another is inside.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <string>

#include "app/vistrel_dlg.h"
#include "main_dialog_fixture.h"
#include "platform/paths.h"
#include "res/resource.h"
#include "spreadsheet/application.h"
#include "viewer/graph_window.h"

namespace {

using app::CVistrelDlg;

class OneOwner : public MainDialogFixture {
  protected:
    static constexpr const char* kProbe = VISTREL_TEST_SCSI_OVERLAP_PROBE;
    const std::filesystem::path workbook = platform::GetModuleDirPath("77031.xls");
    void TearDown() override {
        std::filesystem::remove(workbook);
        MainDialogFixture::TearDown();
    }
    // Loaded before the window and kept after it, with its counts.
    void* const probe = ::dlopen(kProbe, RTLD_NOW | RTLD_LOCAL);
    ~OneOwner() override {
        if (probe) ::dlclose(probe);
    }
    template <typename Fn>
    Fn Probe(const char* name) const {
        return probe ? reinterpret_cast<Fn>(::dlsym(probe, name)) : nullptr;
    }
};

TEST_F(OneOwner, DownloadTickSetAndExportNeverCallTheLibraryAtOnce) {
    sim::LoggerOptions logger;
    logger.type = sim::LoggerType::RepetitiveT;
    logger.serial = "00077031";
    logger.samples = 32767;
    PlugLogger(logger);
    ASSERT_TRUE(platform::SUCCEEDED(spreadsheet::RegisterSpreadsheetApplication()));

    WriteFile(Ini(), "[Setting]\nMinutes=10\nHighT=300\nLowT=-100\n");
    CVistrelDlg dlg(kProbe, Ini());
    int ticksWhileDownloading = 0;
    bool pageKept = true;
    std::size_t samples = 0;
    Run(dlg, [&] {
        dlg.OnTimer(0);
        ASSERT_EQ(Text(*dlg.m_pDeviceInfoPage, res::info_page::kSerial), "77031");
        dlg.OnShowGraph();
        ASSERT_TRUE(dlg.m_pGraphWindow);
        dlg.m_pGraphWindow->OnDownload();
        // Ticks while the download runs: each leaves the logger and the page alone.
        for (int i = 0; i < 20 && dlg.m_pGraphWindow->Downloading(); ++i) {
            dlg.OnTimer(0);
            ++ticksWhileDownloading;
            pageKept = pageKept && Text(*dlg.m_pDeviceInfoPage, res::info_page::kSerial) == "77031";
        }
        // Set and the export wait for it.
        dlg.OnSet();
        dlg.m_pDeviceInfoPage->OnExportExcel();
        dlg.m_pGraphWindow->WaitForDownload();
        const auto shown = dlg.m_pGraphWindow->Record();
        samples = shown && shown->record ? shown->record->sampleCount() : 0;
        dlg.OnTimer(0);
    });

    const auto overlaps = Probe<int (*)()>("ProbeOverlaps");
    const auto threads = Probe<int (*)()>("ProbeThreads");
    ASSERT_TRUE(overlaps && threads);
    EXPECT_EQ(overlaps(), 0);
    EXPECT_EQ(threads(), 2);  // the window's and the download's
    EXPECT_GT(ticksWhileDownloading, 0);
    EXPECT_TRUE(pageKept);
    EXPECT_EQ(samples, 32767U);
    // Set, then the export, each ran to its end.
    ASSERT_EQ(recorder.Texts().size(), 2U) << ::testing::PrintToString(recorder.Texts());
    EXPECT_EQ(recorder.Texts()[0], "OK!");
    EXPECT_TRUE(std::filesystem::exists(workbook));
}

}  // namespace
