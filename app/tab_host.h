// The tab page host: a tab control whose tabs each stand for a page dialog. The pages live
// inside the same window as the host (not as windows of their own) and are laid over the
// host's pane below the tab strip; the host does not own them.
#pragma once

#include <string>
#include <vector>

#include "platform/tab_ctrl.h"

class QWidget;

namespace app {

class CibTabCtrl : public platform::CTabCtrl {
  public:
    explicit CibTabCtrl(QWidget* parent = nullptr);
    ~CibTabCtrl() override;

    // Appends title and page (created and hidden) and inserts a tab item with the title.
    // Neither places nor shows the page.
    void AddPage(const std::string& title, QWidget* page);
    // Selects tab 0 and places and shows its page; nothing without pages. flag is ignored.
    void SelectFirstPage(bool flag);
    // The owner moved: re-places the current page, shown only while the host is visible.
    void OnMove(int x, int y);
    // Lays page over the host: 3 px in from the left, 25 px down for the tab strip, 4 px in
    // from the right and 5 px up from the bottom of the host's outer rectangle.
    void PlacePage(QWidget* page);

    int TitleCount() const { return static_cast<int>(m_titles.size()); }

    std::vector<std::string> m_titles;
    std::vector<QWidget*> m_pages;
    int m_nCurrent = -1;

  protected:
    void OnClick() override;
};

}  // namespace app
