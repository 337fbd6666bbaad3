// The About box (dialog 100): the program's name, its version and build date, and OK.
#pragma once

#include "platform/dialog.h"

namespace app {

class CAboutDlg : public platform::CDialogEx {
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);

  protected:
    QPixmap LoadIconPixmap(int iconId) override;
};

}  // namespace app
