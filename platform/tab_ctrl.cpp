#include "platform/tab_ctrl.h"

#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>

namespace platform {

CTabCtrl::CTabCtrl(QWidget* parent) : QWidget(parent), m_pBar(new QTabBar(this)) {
    m_pBar->setDrawBase(false);
    m_pBar->setExpanding(false);
    m_pBar->setFocusPolicy(Qt::NoFocus);
    QObject::connect(m_pBar, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0) m_pBar->setCurrentIndex(index);
        OnClick();
    });
}

CTabCtrl::~CTabCtrl() = default;

int CTabCtrl::InsertItem(int index, const std::string& text) {
    return m_pBar->insertTab(index, QString::fromStdString(text));
}

bool CTabCtrl::SetItemText(int index, const std::string& text) {
    if (index < 0 || index >= m_pBar->count()) return false;
    // The bar lays itself out and repaints on every new text, even an unchanged one.
    const QString title = QString::fromStdString(text);
    if (m_pBar->tabText(index) != title) m_pBar->setTabText(index, title);
    return true;
}

std::string CTabCtrl::GetItemText(int index) const { return m_pBar->tabText(index).toStdString(); }

int CTabCtrl::GetItemCount() const { return m_pBar->count(); }

int CTabCtrl::GetCurSel() const { return m_pBar->currentIndex(); }

int CTabCtrl::SetCurSel(int index) {
    const int previous = m_pBar->currentIndex();
    if (index < 0 || index >= m_pBar->count()) return -1;
    m_pBar->setCurrentIndex(index);
    return previous;
}

void CTabCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_pBar->setGeometry(0, 0, width(), m_pBar->sizeHint().height());
}

void CTabCtrl::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    const int barHeight = m_pBar->sizeHint().height();
    frame.rect = QRect(0, barHeight - 1, width(), height() - barHeight + 1);
    frame.tabBarSize = m_pBar->sizeHint();
    frame.shape = QTabBar::RoundedNorth;
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
}

}  // namespace platform
