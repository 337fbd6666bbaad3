#include "app/vistrel_app.h"

#include "app/vistrel_dlg.h"

namespace app {

CVistrelApp theApp;

CVistrelApp::CVistrelApp() = default;

CVistrelApp::~CVistrelApp() = default;

bool CVistrelApp::InitInstance() {
    CVistrelDlg dlg;
    m_pMainWnd = &dlg;
    (void)dlg.DoModal();
    m_pMainWnd = nullptr;
    return false;
}

}  // namespace app
