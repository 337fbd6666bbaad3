#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>
#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "platform/dialog.h"
#include "platform/number_text.h"
#include "platform/paths.h"
#include "platform/qt_message_box.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace platform;

enum : int {
    kInt = 100,
    kDouble = 101,
    kText = 102,
    kLong = 103,
    kCheck = 104,
    kDate = 105,
    kTime = 106,
    kRadioA = 107,
    kRadioB = 108,
    kRadioC = 109,  // starts a group of its own
    kIntLabel = 110,
};

constexpr std::uint32_t kField = WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;

constexpr std::array kControls{
    ControlTemplate{kIntLabel, ControlKind::Static, "数量：", 10, 8, 24, 8, WS_VISIBLE},
    ControlTemplate{kInt, ControlKind::Edit, "", 40, 6, 40, 12, kField},
    ControlTemplate{kDouble, ControlKind::Edit, "", 40, 20, 40, 12, kField},
    ControlTemplate{kText, ControlKind::Edit, "", 40, 34, 80, 12, kField},
    ControlTemplate{kLong, ControlKind::Edit, "", 40, 48, 40, 12, kField},
    ControlTemplate{kCheck, ControlKind::AutoCheckBox, "更新", 90, 6, 31, 10, WS_TABSTOP},
    ControlTemplate{kDate, ControlKind::DateField, "", 90, 20, 61, 13, WS_VISIBLE | WS_TABSTOP},
    ControlTemplate{kTime, ControlKind::TimeField, "", 90, 34, 52, 13,
                    WS_VISIBLE | WS_TABSTOP | DTS_TIMEFORMAT},
    ControlTemplate{kRadioA, ControlKind::AutoRadio, "A", 160, 6, 20, 10,
                    WS_VISIBLE | WS_TABSTOP | WS_GROUP},
    ControlTemplate{kRadioB, ControlKind::AutoRadio, "B", 160, 20, 20, 10, WS_VISIBLE},
    ControlTemplate{kRadioC, ControlKind::AutoRadio, "C", 160, 34, 20, 10,
                    WS_VISIBLE | WS_TABSTOP | WS_GROUP},
};
constexpr std::array kLabels{LabelLink{kInt, kIntLabel}};
constexpr DialogTemplate kTemplate{900, "Test",   200, 70,        "Microsoft Sans Serif",
                                   10,  WS_POPUP, 0,   kControls, kLabels};

// The time value a clock field holds: its reading in the PC's local time.
std::int64_t HeldTime(const QDateTimeEdit* field) {
    return QDateTime(field->date(), field->time(), Qt::LocalTime).toSecsSinceEpoch();
}

class TestDialog : public CDialogEx {
  public:
    TestDialog() : CDialogEx(&kTemplate) {}

    int m_nInt = 1;
    double m_dDouble = 2.5;
    std::string m_strText = "first";
    long m_lLong = 4;
    int m_bCheck = 1;
    CTime m_date{86400 * 365};
    CTime m_time{86400 * 365 + 3600};
    int m_nRadio = 1;

    QLineEdit* Edit(int id) const { return GetDlgItemAs<QLineEdit>(id); }

  protected:
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Text(pDX, kInt, m_nInt);
        DDX_Text(pDX, kDouble, m_dDouble);
        DDX_Text(pDX, kText, m_strText);
        DDX_Text(pDX, kLong, m_lLong);
        DDX_Check(pDX, kCheck, m_bCheck);
        DDX_DateTimeCtrl(pDX, kDate, m_date);
        DDX_DateTimeCtrl(pDX, kTime, m_time);
        DDX_Radio(pDX, kRadioA, m_nRadio);
    }
};

class Exchange : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dialog.Create(nullptr)); }
    MessageRecorder recorder;
    TestDialog dialog;
};

TEST_F(Exchange, WritesMembersOutInTheirForms) {
    EXPECT_EQ(dialog.Edit(kInt)->text(), "1");
    EXPECT_EQ(dialog.Edit(kDouble)->text(), "2.5");
    EXPECT_EQ(dialog.Edit(kText)->text(), "first");
    EXPECT_EQ(dialog.Edit(kLong)->text(), "4");
    EXPECT_TRUE(dialog.GetDlgItemAs<QCheckBox>(kCheck)->isChecked());
    EXPECT_FALSE(dialog.GetDlgItemAs<QRadioButton>(kRadioA)->isChecked());
    EXPECT_TRUE(dialog.GetDlgItemAs<QRadioButton>(kRadioB)->isChecked());
    EXPECT_EQ(HeldTime(dialog.GetDlgItemAs<QDateTimeEdit>(kDate)), 86400 * 365);
    EXPECT_TRUE(recorder.boxes.empty());
}

TEST_F(Exchange, ReadsEveryKindBack) {
    dialog.Edit(kInt)->setText(" -42 ");
    dialog.Edit(kDouble)->setText("\t1e3");
    dialog.Edit(kText)->setText("备注 & <b>x</b>");
    dialog.Edit(kLong)->setText("+7");
    dialog.GetDlgItemAs<QCheckBox>(kCheck)->setChecked(false);
    const QDateTime typed = QDateTime::fromSecsSinceEpoch(1000000);
    dialog.GetDlgItemAs<QDateTimeEdit>(kTime)->setDate(typed.date());
    dialog.GetDlgItemAs<QDateTimeEdit>(kTime)->setTime(typed.time());
    dialog.GetDlgItemAs<QRadioButton>(kRadioA)->setChecked(true);
    ASSERT_TRUE(dialog.UpdateData(true));
    EXPECT_EQ(dialog.m_nInt, -42);
    EXPECT_EQ(dialog.m_dDouble, 1000.0);
    EXPECT_EQ(dialog.m_strText, "备注 & <b>x</b>");
    EXPECT_EQ(dialog.m_lLong, 7);
    EXPECT_EQ(dialog.m_bCheck, 0);
    EXPECT_EQ(dialog.m_time.GetTime(), 1000000);
    EXPECT_EQ(dialog.m_nRadio, 0);
    EXPECT_TRUE(recorder.boxes.empty());
}

TEST_F(Exchange, FailureShowsPromptSelectsFieldAndStops) {
    dialog.Edit(kInt)->setText("12");
    dialog.Edit(kDouble)->setText("25.5abc");
    dialog.Edit(kText)->setText("changed");
    dialog.Edit(kLong)->setText("9");
    EXPECT_FALSE(dialog.UpdateData(true));
    EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"Enter a number."});
    // The fields before the failing one were taken; it and the rest keep their members.
    EXPECT_EQ(dialog.m_nInt, 12);
    EXPECT_EQ(dialog.m_dDouble, 2.5);
    EXPECT_EQ(dialog.m_strText, "first");
    EXPECT_EQ(dialog.m_lLong, 4);
    EXPECT_EQ(dialog.focusWidget(), dialog.Edit(kDouble));
    EXPECT_EQ(dialog.Edit(kDouble)->selectedText(), "25.5abc");
    // The box carries the application title and no icon.
    EXPECT_EQ(recorder.boxes[0].caption, ApplicationTitle());
    EXPECT_EQ(recorder.boxes[0].style, MB_OK);
}

TEST_F(Exchange, WholeNumberFieldsRefuseAnythingButAWholeNumber) {
    for (const char* text : {"", "  ", "1.5", "12a", "0x10", "- 5", "++5", "2147483648", "1,5"}) {
        recorder.boxes.clear();
        dialog.Edit(kInt)->setText(QString::fromUtf8(text));
        EXPECT_FALSE(dialog.UpdateData(true)) << text;
        EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"Enter an integer."}) << text;
        EXPECT_EQ(dialog.m_nInt, 1) << text;
    }
    for (const auto& [text, value] : {std::pair{"2147483647", 2147483647}, std::pair{"-0", 0},
                                      std::pair{" +5\t", 5}, std::pair{"007", 7}}) {
        dialog.Edit(kInt)->setText(QString::fromUtf8(text));
        EXPECT_TRUE(dialog.UpdateData(true)) << text;
        EXPECT_EQ(dialog.m_nInt, value) << text;
    }
}

TEST_F(Exchange, RealNumberFieldsRefuseAnythingButADecimalNumber) {
    for (const char* text : {"", "25,5", "inf", "nan", "1e999", "0x1p3", "1..2", "--1", "1 2"}) {
        recorder.boxes.clear();
        dialog.Edit(kDouble)->setText(QString::fromUtf8(text));
        EXPECT_FALSE(dialog.UpdateData(true)) << text;
        EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"Enter a number."}) << text;
        EXPECT_EQ(dialog.m_dDouble, 2.5) << text;
    }
    for (const auto& [text, value] :
         {std::pair{" -10 ", -10.0}, std::pair{".5", 0.5}, std::pair{"+3", 3.0},
          std::pair{"25.55", 25.55}, std::pair{"1E-2", 0.01}}) {
        dialog.Edit(kDouble)->setText(QString::fromUtf8(text));
        EXPECT_TRUE(dialog.UpdateData(true)) << text;
        EXPECT_EQ(dialog.m_dDouble, value) << text;
    }
}

TEST(NumberText, DoublesInTheShortestFormWithFifteenDigits) {
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : {Case{25.5, "25.5"}, Case{-10, "-10"}, Case{0, "0"}, Case{0.1, "0.1"},
                          Case{-12.3, "-12.3"}, Case{1.0 / 3, "0.333333333333333"},
                          Case{1e20, "1e+20"}, Case{123456789012345678.0, "1.23456789012346e+17"},
                          Case{0.0001, "0.0001"}, Case{0.00001, "1e-05"}}) {
        EXPECT_EQ(FormatDouble(c.value), c.text);
    }
}

TEST_F(Exchange, RadioGroupShowsNoneForAnotherIndex) {
    auto* a = dialog.GetDlgItemAs<QRadioButton>(kRadioA);
    auto* b = dialog.GetDlgItemAs<QRadioButton>(kRadioB);
    auto* c = dialog.GetDlgItemAs<QRadioButton>(kRadioC);
    dialog.m_nRadio = 2;  // a third button exists, but it starts a group of its own
    dialog.UpdateData(false);
    EXPECT_FALSE(a->isChecked());
    EXPECT_FALSE(b->isChecked());
    EXPECT_FALSE(c->isChecked());
    ASSERT_TRUE(dialog.UpdateData(true));
    EXPECT_EQ(dialog.m_nRadio, -1);
    // The buttons stay exclusive once the operator picks one.
    a->click();
    b->click();
    EXPECT_FALSE(a->isChecked());
    ASSERT_TRUE(dialog.UpdateData(true));
    EXPECT_EQ(dialog.m_nRadio, 1);
}

TEST_F(Exchange, APromptIsShownOnceWhileItIsOpen) {
    dialog.Edit(kInt)->setText("");
    int nested = 0;
    recorder.whileOpen = [&] {
        // Further exchanges run while the box is open, as timer ticks would.
        for (int i = 0; i < 3; ++i) {
            ++nested;
            EXPECT_TRUE(dialog.ExchangePromptOpen());
            EXPECT_FALSE(dialog.UpdateData(true));
        }
    };
    EXPECT_FALSE(dialog.UpdateData(true));
    EXPECT_EQ(nested, 3);
    EXPECT_EQ(recorder.boxes.size(), 1u);
    EXPECT_FALSE(dialog.ExchangePromptOpen());
    // Once closed, the next failure prompts again.
    recorder.whileOpen = nullptr;
    EXPECT_FALSE(dialog.UpdateData(true));
    EXPECT_EQ(recorder.boxes.size(), 2u);
}

TEST_F(Exchange, WritingAnUnchangedTextKeepsTheCaret) {
    dialog.Edit(kText)->setCursorPosition(2);
    dialog.UpdateData(false);
    EXPECT_EQ(dialog.Edit(kText)->cursorPosition(), 2);
}

// A clock field follows every change it shows and is left alone by one it does not show: the
// date field keeps its value through a new time of the same day, and takes the next day.
TEST_F(Exchange, ClockFieldsAreSetWhenTheirTextChanges) {
    const std::int64_t noon =
        QDateTime(QDate(2024, 3, 5), QTime(12, 0), Qt::LocalTime).toSecsSinceEpoch();
    auto* date = dialog.GetDlgItemAs<QDateTimeEdit>(kDate);
    auto* time = dialog.GetDlgItemAs<QDateTimeEdit>(kTime);
    struct Case {
        std::int64_t value;
        std::int64_t dateHolds;
        const char* dateText;
        const char* timeText;
    };
    for (const Case& c :
         {Case{noon, noon, "2024/3/5", "12:00:00"}, Case{noon + 61, noon, "2024/3/5", "12:01:01"},
          Case{noon + 86400, noon + 86400, "2024/3/6", "12:00:00"}}) {
        dialog.m_date = dialog.m_time = CTime(c.value);
        dialog.UpdateData(false);
        EXPECT_EQ(HeldTime(date), c.dateHolds) << c.value - noon;
        EXPECT_EQ(date->text(), c.dateText);
        EXPECT_EQ(HeldTime(time), c.value);
        EXPECT_EQ(time->text(), c.timeText);
    }
}

// The fields show the PC's local reading of a time value and give that value back, in a zone
// with summer time too; the repeated hour of the autumn shows as it reads.
TEST_F(Exchange, ClockFieldsShowAndGiveBackTheLocalReading) {
    const std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
    const bool hadZone = std::getenv("TZ") != nullptr;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    // Made in the zone, as the window is.
    TestDialog zoned;
    ASSERT_TRUE(zoned.Create(nullptr));
    auto* date = zoned.GetDlgItemAs<QDateTimeEdit>(kDate);
    auto* time = zoned.GetDlgItemAs<QDateTimeEdit>(kTime);
    struct Case {
        std::int64_t value;
        const char* dateText;
        const char* timeText;
        bool givenBack;  // false: one of the two times that read so
    };
    for (const Case& c : {Case{1709636400, "2024/3/5", "12:00:00", true},       // 11:00 UTC
                          Case{1719828000, "2024/7/1", "12:00:00", true},       // 10:00 UTC
                          Case{1709677800, "2024/3/5", "23:30:00", true},       // 22:30 UTC
                          Case{1709683200, "2024/3/6", "1:00:00", true},        // 00:00 UTC
                          Case{1729989000, "2024/10/27", "2:30:00", false},     // 00:30 UTC
                          Case{1729992600, "2024/10/27", "2:30:00", false}}) {  // 01:30
        zoned.m_date = zoned.m_time = CTime(c.value);
        zoned.UpdateData(false);
        EXPECT_EQ(date->text(), c.dateText) << c.value;
        EXPECT_EQ(time->text(), c.timeText) << c.value;
        zoned.m_date = zoned.m_time = CTime(0);
        ASSERT_TRUE(zoned.UpdateData(true));
        // The date as the date field reads, the time of day as the time field reads (each may
        // hold more than it shows), taken together as the Set command takes them.
        const LocalTime d = zoned.m_date.GetLocalTm();
        const LocalTime t = zoned.m_time.GetLocalTm();
        const QDateTime read(QDate(d.year, d.month, d.day), QTime(t.hour, t.minute, t.second),
                             Qt::LocalTime);
        EXPECT_EQ(read.toString("yyyy/M/d H:mm:ss"), QString("%1 %2").arg(c.dateText, c.timeText));
        if (c.givenBack) {
            EXPECT_EQ(read.toSecsSinceEpoch(), c.value);
        }
    }
    if (hadZone) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST_F(Exchange, FieldsAreNamedAfterTheirLabel) {
    EXPECT_EQ(dialog.Edit(kInt)->accessibleName(), "数量");
    dialog.SetDlgItemText(kIntLabel, "Count:");
    EXPECT_EQ(dialog.GetDlgItemText(kIntLabel), "Count:");
    EXPECT_EQ(dialog.Edit(kInt)->accessibleName(), "Count");
}

TEST_F(Exchange, ControlsSitWhereTheTemplateSaysInDialogUnits) {
    const BaseUnits units = dialog.DialogBaseUnits();
    EXPECT_GT(units.baseX, 3);
    EXPECT_GT(units.baseY, 10);
    EXPECT_EQ(units.baseY, QFontMetrics(CDialogEx::DialogFont(kTemplate)).height());
    const QWidget* edit = dialog.GetDlgItem(kText);
    EXPECT_EQ(edit->x(), MulDiv(40, units.baseX, 4));
    EXPECT_EQ(edit->y(), MulDiv(34, units.baseY, 8));
    EXPECT_EQ(edit->width(), MulDiv(120, units.baseX, 4) - MulDiv(40, units.baseX, 4));
    EXPECT_EQ(dialog.width(), MulDiv(200, units.baseX, 4));
    // Hidden controls stay hidden; labels never read markup.
    EXPECT_TRUE(dialog.GetDlgItem(kCheck)->isHidden());
    EXPECT_EQ(dialog.GetDlgItemAs<QLabel>(kIntLabel)->textFormat(), Qt::PlainText);
}

TEST(DialogUnits, MapDialogRectRoundsEachEdge) {
    const BaseUnits units{7, 16};
    EXPECT_EQ(MapDialogRect(units, 7, 7, 280, 103), (PixelRect{12, 14, 490, 206}));
    EXPECT_EQ(MapDialogRect(units, 1, 1, 1, 1), (PixelRect{2, 2, 2, 2}));
    EXPECT_EQ(MulDiv(-3, 7, 4), -5);
}

// Makes the C library's de_DE.UTF-8 available: installed, or compiled into dir.
bool HaveGermanCLocale(const TempDir& dir) {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8")) return true;
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + dir.File("de_DE.UTF-8") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    ::setenv("LOCPATH", dir.Path().c_str(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

// A German desktop: Qt's default locale and the C library's both use a decimal comma.
TEST(LocaleIndependence, NumbersKeepTheirPointUnderADecimalCommaLocale) {
    TempDir localeDir;
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const std::string oldC = std::setlocale(LC_ALL, nullptr);
    const bool haveGerman = HaveGermanCLocale(localeDir);
    if (haveGerman) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 25.5);
        EXPECT_STREQ(buf, "25,5");  // the C library really prints a comma now
    }
    {
        MessageRecorder recorder;
        TestDialog dialog;
        ASSERT_TRUE(dialog.Create(nullptr));
        dialog.m_dDouble = 25.5;
        dialog.m_nInt = 1234567;
        dialog.UpdateData(false);
        EXPECT_EQ(dialog.Edit(kDouble)->text(), "25.5");
        EXPECT_EQ(dialog.Edit(kInt)->text(), "1234567");
        dialog.Edit(kDouble)->setText("-12.3");
        EXPECT_TRUE(dialog.UpdateData(true));
        EXPECT_EQ(dialog.m_dDouble, -12.3);
        dialog.Edit(kDouble)->setText("25,5");
        EXPECT_FALSE(dialog.UpdateData(true));
        EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"Enter a number."});
    }
    std::setlocale(LC_ALL, oldC.c_str());
    ::unsetenv("LOCPATH");
    QLocale::setDefault(previous);
    if (!haveGerman)
        GTEST_SKIP() << "no de_DE.UTF-8 for the C library: only Qt's locale was German";
}

TEST(QtMessageBox, ShowsOkOnlyWithoutIconAndWithTheCaption) {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::Warning;
    int buttons = 0;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = static_cast<int>(box->buttons().size());
        box->accept();
    });
    ShowQtMessageBox({"OK!", "vistrel", MB_OK});
    EXPECT_EQ(title, "vistrel");
    EXPECT_EQ(text, "OK!");
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(buttons, 1);
}

}  // namespace
