// The graph window's line about the shared archive: how many records wait for the server and
// the last upload error, read from the background upload twice a second on the window's own
// thread (the upload never calls into the window), after the warning about the server's address
// where there is one (as the command line prints it). Empty while nothing waits, nothing failed
// and nothing is to be warned of.
#pragma once

#include <QLabel>
#include <functional>

#include "archive/pg/uploader.h"
#include "device/settings_block.h"

class QTimer;

namespace viewer {

class CServerStatusLine : public QLabel {
  public:
    // uploader must outlive the line; language gives the window's language at each refresh.
    CServerStatusLine(const archive::pg::BackgroundUploader& uploader,
                      std::function<device::Language()> language, QWidget* parent = nullptr);

    void Refresh();

  private:
    const archive::pg::BackgroundUploader& m_uploader;
    std::function<device::Language()> m_language;
    QTimer* m_pTimer = nullptr;
};

}  // namespace viewer
