#include "viewer/server_status_line.h"

#include <QTimer>

namespace viewer {

CServerStatusLine::CServerStatusLine(const archive::pg::BackgroundUploader& uploader,
                                     std::function<device::Language()> language, QWidget* parent)
    : QLabel(parent), m_uploader(uploader), m_language(std::move(language)) {
    setWordWrap(true);
    // The server's own message is part of the line: never read as markup.
    setTextFormat(Qt::PlainText);
    setObjectName("serverStatus");
    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(500);
    QObject::connect(m_pTimer, &QTimer::timeout, this, [this] { Refresh(); });
    m_pTimer->start();
    Refresh();
}

void CServerStatusLine::Refresh() {
    const bool chinese = !m_language || m_language() == device::Language::Chinese;
    const std::string text =
        archive::pg::UploadStatusText(m_uploader.Current(), chinese, m_uploader.Address().warning);
    setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    setVisible(!text.empty());
}

}  // namespace viewer
