#include "app/tab_host.h"

#include <QWidget>

namespace app {

CibTabCtrl::CibTabCtrl(QWidget* parent) : CTabCtrl(parent) {}

CibTabCtrl::~CibTabCtrl() = default;

void CibTabCtrl::AddPage(const std::string& title, QWidget* page) {
    m_titles.push_back(title);
    m_pages.push_back(page);
    (void)InsertItem(TitleCount() - 1, title);
}

void CibTabCtrl::SelectFirstPage(bool) {
    if (m_pages.empty()) return;
    m_nCurrent = 0;
    SetCurSel(0);
    PlacePage(m_pages[0]);
    m_pages[0]->show();
}

void CibTabCtrl::OnMove(int, int) {
    if (m_nCurrent < 0 || m_nCurrent >= static_cast<int>(m_pages.size())) return;
    QWidget* page = m_pages[static_cast<std::size_t>(m_nCurrent)];
    PlacePage(page);
    page->setVisible(isVisible());
    page->repaint();
}

void CibTabCtrl::OnClick() {
    m_nCurrent = GetCurSel();
    for (QWidget* page : m_pages) page->hide();
    if (m_nCurrent >= 0 && m_nCurrent < static_cast<int>(m_pages.size())) {
        QWidget* page = m_pages[static_cast<std::size_t>(m_nCurrent)];
        PlacePage(page);
        page->show();
    }
}

void CibTabCtrl::PlacePage(QWidget* page) {
    // The host's outer rectangle in the coordinates the page is placed in.
    const QPoint global = mapToGlobal(QPoint(0, 0));
    const QPoint topLeft =
        page->parentWidget() ? page->parentWidget()->mapFromGlobal(global) : global;
    page->setGeometry(topLeft.x() + 3, topLeft.y() + 25, width() - 7, height() - 30);
    page->show();
    // The page lies over the host, which shares its parent window.
    page->raise();
}

}  // namespace app
