// SPDX-License-Identifier: GPL-3.0-or-later
// For the README's screenshots: the graph window on the display, downloading from the first
// simulated logger as its own button does, then saving its picture and, when asked, the report.
//   show_graph PICTURE.png [REPORT_FOLDER] [min]
// With "min" the window is shown at its minimum size. $VISTREL_SHOW_PROFILE names the alarm
// profile the window judges the record by (its default otherwise).
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/sim_logger.h"
#include "viewer/graph_window.h"
#include "viewer/report_model.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: show_graph PICTURE.png [REPORT_FOLDER] [min]\n");
        return 2;
    }
    testing_support::SimLibrary library(VISTREL_TEST_SCSI_DLL);
    if (!library.bound()) {
        std::fprintf(stderr, "the device library is not bound\n");
        return 1;
    }
    viewer::CGraphWindow window(library.api);
    window.resize(1280, 720);
    window.show();
    window.OnDownload();
    window.WaitForDownload();
    if (!window.Record()->record) {
        std::fprintf(stderr, "no record downloaded\n");
        return 1;
    }
    window.SetLanguage(viewer::RecordLanguage(*window.Record()->record));
    if (const char* profile = std::getenv("VISTREL_SHOW_PROFILE")) window.ChooseProfile(profile);
    if (argc > 2 && argv[2][0] != '\0') {
        window.m_strReportFolder = std::string(argv[2]) + "/";
        window.OnSaveReport();
    }
    if (argc > 3 && std::string(argv[3]) == "min") window.resize(window.minimumSizeHint());
    int status = 0;
    QTimer::singleShot(1500, &window, [&] {
        // A pointer over the plot, as a user hovering would see it.
        window.m_labelPointer->setText(window.m_pChartView->ValueTextAt(3 * 3600.0 * 24));
        QApplication::processEvents();
        status = window.grab().save(QString::fromUtf8(argv[1])) ? 0 : 1;
        QApplication::quit();
    });
    QApplication::exec();
    return status;
}
