#include "platform/qt_message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {

void ShowQtMessageBox(const MessageBoxRequest& request) {
    const QMessageBox::Icon icon =
        (request.style & MB_ICONERROR) ? QMessageBox::Critical : QMessageBox::NoIcon;
    QMessageBox box(icon, QString::fromStdString(request.caption),
                    QString::fromStdString(request.text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

MessageBoxPresenter InstallQtMessagePresenter() {
    return SetMessageBoxPresenter(&ShowQtMessageBox);
}

}  // namespace platform
