// For the README's screenshots: the graph window's list of archived records on the display.
//   show_archive PICTURE.png zh|en [--fill]
// --fill first archives a few trips of simulated loggers (plugged into $SCSI_SIM_DIR one after
// the other and downloaded as the graph window does); the archive is the one $XDG_DATA_HOME
// names.
#include <QApplication>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QTableView>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/sqlite_store.h"
#include "simulator/create.h"
#include "simulator/plug.h"
#include "tests/support/sim_logger.h"
#include "viewer/archive_window.h"
#include "viewer/graph_window.h"

namespace {

bool Fill(const testing_support::SimLibrary& library) {
    const char* folder = std::getenv("SCSI_SIM_DIR");
    if (folder == nullptr) return false;
    struct Trip {
        sim::LoggerType type;
        const char* serial;
        sim::Time start;
        int samples;
        std::int16_t high;
        std::int16_t low;
    };
    const Trip trips[] = {
        {sim::LoggerType::RepetitiveT, "20230002", {44, 3, 2, 7, 0, 0}, 2016, 80, 20},
        {sim::LoggerType::RepetitiveTH, "20230001", {44, 2, 26, 9, 15, 0}, 1440, 250, 210},
        {sim::LoggerType::RepetitiveTI, "20230005", {44, 2, 20, 14, 0, 0}, 720, -600, -800},
        {sim::LoggerType::RepetitiveT, "20230002", {44, 2, 12, 6, 30, 0}, 2880, 80, 20},
        {sim::LoggerType::Disposable, "20230009", {44, 1, 30, 11, 0, 0}, 4032, 80, 20},
    };
    for (const Trip& t : trips) {
        sim::LoggerOptions o;
        o.type = t.type;
        o.serial = t.serial;
        o.start = t.start;
        o.samples = t.samples;
        o.intervalSeconds = 300;
        o.tempHighTenths = t.high;
        o.tempLowTenths = t.low;
        std::string error;
        if (!testing_support::PlugLogger(folder, o, {}, error, "archive-shot")) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        device::LoggerSession session(library.api);
        device::DownloadedRecord record;
        if (device::DownloadRecord(session, record) != device::DownloadStatus::Ok) return false;
        session.Close();
        const auto put = archive::ArchiveDownload(record);
        if (!put.error.ok()) {
            std::fprintf(stderr, "%s\n", put.error.Message().c_str());
            return false;
        }
    }
    std::string error;
    return sim::Unplug(folder, "archive-shot", error);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: show_archive PICTURE.png zh|en [--fill]\n");
        return 2;
    }
    testing_support::SimLibrary library(VISTREL_TEST_SCSI_DLL);
    if (!library.bound()) {
        std::fprintf(stderr, "the device library is not bound\n");
        return 1;
    }
    if (argc > 3 && std::string(argv[3]) == "--fill" && !Fill(library)) return 1;
    viewer::CGraphWindow window(library.api);
    window.SetLanguage(std::string(argv[2]) == "en" ? device::Language::English
                                                    : device::Language::Chinese);
    window.OnShowArchive();
    viewer::CArchiveWindow& list = *window.m_pArchiveWindow;
    list.resize(900, 300);
    list.m_table->selectRow(0);
    int status = 0;
    QTimer::singleShot(1000, &list, [&] {
        QApplication::processEvents();
        status = list.grab().save(QString::fromUtf8(argv[1])) ? 0 : 1;
        QApplication::quit();
    });
    QApplication::exec();
    return status;
}
