// Start-up: the Qt application, the real message boxes, the spreadsheet application,
// accessibility, the CJK font fallback; then the application object runs the main dialog.
#include <QAccessible>
#include <QApplication>

#include "app/vistrel_app.h"
#include "archive/file_digest.h"
#include "platform/dialog.h"
#include "platform/locations.h"
#include "platform/qt_message_box.h"
#include "platform/replace_file.h"
#include "platform/termination.h"
#include "res/icons.h"
#include "res/resource.h"
#include "spreadsheet/application.h"
#include "viewer/pdf_report.h"

int main(int argc, char** argv) {
    // A full disk or a file-size limit fails a save with a message instead of ending the
    // program; temporaries that a killed save left beside the settings file and the workbooks
    // (where the file system has no unnamed files) go.
    platform::IgnoreFileSizeSignal();
    // A logout while the window starts closes it once it is up, as its close button does.
    platform::CatchTerminationSignals();
    const platform::FileLocations locations = platform::CurrentLocations();
    (void)platform::RemoveStaleTemporaries(platform::FolderOfPath(locations.settingsFile));
    if (locations.outputDir != platform::FolderOfPath(locations.settingsFile))
        (void)platform::RemoveStaleTemporaries(locations.outputDir);

    // Screen readers and UI automation reach the window through the accessibility bridge even
    // when the desktop did not announce one.
    if (qEnvironmentVariableIsEmpty("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")) {
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }
    viewer::MakeReportsReproducible();
    QApplication application(argc, argv);
    QAccessible::setActive(true);
    QGuiApplication::setDesktopFileName(QStringLiteral(VISTREL_APP_ID));
    QApplication::setWindowIcon(res::LoadIcon(res::IDR_MAINFRAME));

    // The dialogs ask for a face this desktop lacks; its own fonts, a CJK one included, stand in.
    platform::InstallFontStandIns(QStringLiteral("Microsoft Sans Serif"));

    platform::InstallQtMessagePresenter();
    // The trail names each workbook saved: its writer hashes it as it goes.
    archive::TakeDigestsOfWrittenFiles(true);
    // The workbook export reaches its spreadsheet application by name.
    (void)spreadsheet::RegisterSpreadsheetApplication();

    app::theApp.InitInstance();
    return 0;
}
