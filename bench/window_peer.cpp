// The peer of the window's start and idle figures: the main window's dialog alone (the same
// template, built by the same dialog class, on the same start-up steps), linked to the same
// libraries as the program, without the device library, its pages and its tick.
#include <QAccessible>
#include <QApplication>

#include "platform/dialog.h"
#include "res/resource.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")) {
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }
    QApplication application(argc, argv);
    QAccessible::setActive(true);
    platform::InstallFontStandIns(QStringLiteral("Microsoft Sans Serif"));
    platform::CDialogEx dialog(res::FindDialogTemplate(res::IDD_VISTREL_DIALOG));
    dialog.DoModal();
    return 0;
}
