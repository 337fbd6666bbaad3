// A tab control: a strip of titled tabs over a framed pane. What the pane shows is left to
// the owner (the tab page host places its pages over it).
#pragma once

#include <QWidget>
#include <string>

class QTabBar;

namespace platform {

class CTabCtrl : public QWidget {
  public:
    explicit CTabCtrl(QWidget* parent = nullptr);
    ~CTabCtrl() override;

    // TCM_INSERTITEMW with the text only; returns the index of the new item.
    int InsertItem(int index, const std::string& text);
    // TCM_SETITEMW with the text only.
    bool SetItemText(int index, const std::string& text);
    std::string GetItemText(int index) const;
    int GetItemCount() const;
    // TCM_GETCURSEL / TCM_SETCURSEL; -1 when no tab is selected.
    int GetCurSel() const;
    int SetCurSel(int index);

  protected:
    // NM_CLICK on the tab strip, after the selection has moved to the clicked tab.
    virtual void OnClick() {}

    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QTabBar* m_pBar;
};

}  // namespace platform
