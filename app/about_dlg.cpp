#include "app/about_dlg.h"

#include "res/icons.h"
#include "res/resource.h"

namespace app {

CAboutDlg::CAboutDlg(QWidget* parent)
    : CDialogEx(res::FindDialogTemplate(res::IDD_ABOUTBOX), parent) {}

QPixmap CAboutDlg::LoadIconPixmap(int iconId) { return res::LoadIcon(iconId).pixmap(32, 32); }

}  // namespace app
