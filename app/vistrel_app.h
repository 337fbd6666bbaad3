// The application object: shows the main dialog modally; the program ends when it closes.
#pragma once

namespace app {

class CVistrelDlg;

class CVistrelApp {
  public:
    CVistrelApp();
    virtual ~CVistrelApp();

    // Runs the main dialog to its end; returns false, so no message loop follows.
    virtual bool InitInstance();

    CVistrelDlg* m_pMainWnd = nullptr;
};

// The program's one application object.
extern CVistrelApp theApp;

}  // namespace app
