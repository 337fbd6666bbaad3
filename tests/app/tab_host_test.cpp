#include "app/tab_host.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace {

using app::CibTabCtrl;

struct ClickableHost : CibTabCtrl {
    using CibTabCtrl::OnClick;
};

class TabHost : public ::testing::Test {
  protected:
    void SetUp() override {
        window.resize(400, 300);
        host.setParent(&window);
        host.setGeometry(10, 20, 280, 50);
        page.setParent(&window);
        page.hide();
        window.show();
    }
    QWidget window;
    ClickableHost host;
    QWidget page;
};

TEST_F(TabHost, PlacesItsPageInsideTheMargins) {
    host.AddPage("设备信息", &page);
    EXPECT_EQ(host.m_nCurrent, -1);  // adding neither places nor shows
    EXPECT_FALSE(page.isVisible());
    EXPECT_EQ(host.GetItemCount(), 1);

    host.SelectFirstPage(false);
    EXPECT_EQ(host.m_nCurrent, 0);
    EXPECT_EQ(host.GetCurSel(), 0);
    EXPECT_EQ(page.geometry(), QRect(13, 45, 273, 20));
    EXPECT_TRUE(page.isVisible());
}

TEST_F(TabHost, FollowsTheHostAndItsVisibility) {
    host.AddPage("单位设定", &page);
    host.SelectFirstPage(true);
    host.move(50, 60);
    host.OnMove(0, 0);
    EXPECT_EQ(page.pos(), QPoint(53, 85));
    host.hide();
    host.OnMove(0, 0);
    EXPECT_FALSE(page.isVisible());
    host.show();
    host.OnMove(0, 0);
    EXPECT_TRUE(page.isVisible());
}

TEST_F(TabHost, ClickShowsTheSelectedPageAgainAtTheSamePlace) {
    host.AddPage("报警设定", &page);
    host.SelectFirstPage(true);
    const QRect placed = page.geometry();
    host.OnClick();
    EXPECT_EQ(host.m_nCurrent, 0);
    EXPECT_TRUE(page.isVisible());
    EXPECT_EQ(page.geometry(), placed);
}

TEST_F(TabHost, WithoutPagesNothingHappens) {
    host.SelectFirstPage(true);
    host.OnClick();
    host.OnMove(0, 0);
    EXPECT_EQ(host.m_nCurrent, -1);
    EXPECT_EQ(host.GetItemCount(), 0);
}

TEST_F(TabHost, RetitlingKeepsTheGivenTitle) {
    host.AddPage("记录间隔设定", &page);
    host.SetItemText(host.TitleCount() - 1, "Interval Set");
    EXPECT_EQ(host.GetItemText(0), "Interval Set");
    EXPECT_EQ(host.m_titles, std::vector<std::string>{"记录间隔设定"});
}

}  // namespace
