#include "app/vistrel_app.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include "app/vistrel_dlg.h"
#include "platform/termination.h"
#include "res/resource.h"

namespace app {
namespace {

// A request from outside to end (a signal, the session manager's quit) closes the window as its
// close button does, so the entries are kept as on every close. A box open over the window goes
// first, as its own button would take it away.
void CloseAsTheCloseButtonDoes(CVistrelDlg& dlg) {
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != &dlg) {
        if (auto* box = qobject_cast<QDialog*>(modal))
            box->reject();
        else
            modal->close();
        QTimer::singleShot(0, &dlg, [&dlg] { CloseAsTheCloseButtonDoes(dlg); });
        return;
    }
    if (auto* button = dlg.GetDlgItemAs<QAbstractButton>(res::main_dlg::kClose)) button->click();
}

}  // namespace

CVistrelApp theApp;

CVistrelApp::CVistrelApp() = default;

CVistrelApp::~CVistrelApp() = default;

bool CVistrelApp::InitInstance() {
    CVistrelDlg dlg;
    m_pMainWnd = &dlg;
    platform::OnTerminationRequest([&dlg] { CloseAsTheCloseButtonDoes(dlg); });
    const QMetaObject::Connection sessionQuit =
        QObject::connect(qApp, &QGuiApplication::commitDataRequest, &dlg,
                         [&dlg] { CloseAsTheCloseButtonDoes(dlg); });
    (void)dlg.DoModal();
    QObject::disconnect(sessionQuit);
    platform::OnTerminationRequest({});
    m_pMainWnd = nullptr;
    return false;
}

}  // namespace app
