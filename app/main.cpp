// Start-up: the Qt application, the real message boxes, the spreadsheet application,
// accessibility, the CJK font fallback; then the application object runs the main dialog.
#include <QAccessible>
#include <QApplication>

#include "app/vistrel_app.h"
#include "platform/dialog.h"
#include "platform/qt_message_box.h"
#include "res/icons.h"
#include "res/resource.h"
#include "spreadsheet/application.h"

int main(int argc, char** argv) {
    // Screen readers and UI automation reach the window through the accessibility bridge even
    // when the desktop did not announce one.
    if (qEnvironmentVariableIsEmpty("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")) {
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }
    QApplication application(argc, argv);
    QAccessible::setActive(true);
    QGuiApplication::setDesktopFileName(QStringLiteral("vistrel"));
    QApplication::setWindowIcon(res::LoadIcon(res::IDR_MAINFRAME));

    // The dialogs ask for a face this desktop lacks; its own fonts, a CJK one included, stand in.
    platform::InstallFontStandIns(QStringLiteral("Microsoft Sans Serif"));

    platform::InstallQtMessagePresenter();
    // The workbook export reaches its spreadsheet application by name.
    (void)spreadsheet::RegisterSpreadsheetApplication();

    app::theApp.InitInstance();
    return 0;
}
