#include "platform/dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cassert>
#include <limits>

#include "platform/message_box.h"
#include "platform/number_text.h"
#include "platform/tab_ctrl.h"

namespace platform {
namespace {

// The templates ask for a face this desktop lacks. In its place: a Latin face that draws the
// degree signs (the CJK face has only blank glyphs for them), then the CJK face for the
// Chinese texts.
constexpr const char* kStandIns[] = {"DejaVu Sans", "WenQuanYi Micro Hei"};

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The subclass's own control object when one of the right kind was bound, else a new one.
template <typename T>
T* Take(QWidget* given) {
    if (auto* w = qobject_cast<T*>(given)) return w;
    return new T;
}

// The text a control shows, as its window text.
QString WindowText(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
    if (auto* field = qobject_cast<QDateTimeEdit*>(w)) return field->text();
    if (w) return w->windowTitle();
    return {};
}

// Labels and buttons show their whole text on one line. A label whose text is wider than the
// template made it (an English label, a limit in degrees) first takes the free room to its
// right, up to the next control of its row; what still does not fit is drawn in a smaller
// size of the dialog's font rather than cut.
constexpr const char* kTemplateWidth = "vistrelTemplateWidth";
constexpr const char* kRoomWidth = "vistrelRoomWidth";

void FitText(QWidget* w, const QString& text, int padding) {
    QFont font = w->parentWidget() ? w->parentWidget()->font() : w->font();
    constexpr double kSmallestPoints = 6.0;
    constexpr int kGap = 2;  // pixels kept free before the next control
    // Shaping the text is the costly part: once per size tried.
    int needed = QFontMetrics(font).horizontalAdvance(text) + padding + kGap;
    if (const QVariant templateWidth = w->property(kTemplateWidth); templateWidth.isValid()) {
        const int room = w->property(kRoomWidth).toInt();
        w->resize(std::clamp(needed, templateWidth.toInt(), std::max(room, templateWidth.toInt())),
                  w->height());
    }
    while (font.pointSizeF() > kSmallestPoints && needed > w->width()) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
        needed = QFontMetrics(font).horizontalAdvance(text) + padding + kGap;
    }
    w->setFont(font);
}

void FitLabel(QLabel* label) {
    if (label->pixmap().isNull()) FitText(label, label->text(), 0);
}

void FitButton(QPushButton* button) {
    // Room for the frame and margins the style draws around a button's text.
    constexpr int kButtonPadding = 8;
    FitText(button, button->text(), kButtonPadding);
}

// An unchanged text is left alone: a caret or selection inside it stays put, and a label is
// neither fitted nor repainted again (the window sets its texts once a second). True when the
// control took a new text.
bool SetWindowText(QWidget* w, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text() == text) return false;
        label->setText(text);
        FitLabel(label);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        if (edit->text() == text) return false;
        edit->setText(text);
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        if (button->text() == text) return false;
        button->setText(text);
        FitButton(button);
    } else if (auto* other = qobject_cast<QAbstractButton*>(w)) {
        other->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (!combo->isEditable()) return false;
        combo->setEditText(text);
    } else if (w) {
        w->setWindowTitle(text);
    }
    return w != nullptr;
}

// The buttons of the radio group that starts at first: the automatic radio buttons that
// follow it in template order up to the next control that starts a group.
std::vector<QRadioButton*> RadioGroup(const CDialogEx& dialog, int firstId) {
    std::vector<QRadioButton*> group;
    const auto& controls = dialog.Template().controls;
    bool inGroup = false;
    for (const ControlTemplate& c : controls) {
        if (!inGroup) {
            if (c.id != firstId) continue;
            inGroup = true;
        } else if ((c.style & WS_GROUP) || c.kind != ControlKind::AutoRadio) {
            break;
        }
        if (auto* radio = dialog.GetDlgItemAs<QRadioButton>(c.id)) group.push_back(radio);
    }
    return group;
}

template <typename T>
void ExchangeWhole(CDataExchange* pDX, int id, T& value) {
    if (!pDX->Active()) return;
    QWidget* w = pDX->m_pDlgWnd->GetDlgItem(id);
    if (!w) return;
    if (pDX->m_bSaveAndValidate) {
        const auto parsed = ParseInt64(WindowText(w).toStdString());
        if (!parsed || *parsed < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            *parsed > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
            pDX->Fail(id, kPromptInteger);
            return;
        }
        value = static_cast<T>(*parsed);
    } else {
        SetWindowText(w, Q(FormatInt(value)));
    }
}

}  // namespace

bool CDialogEx::ExchangePromptOpen() const { return WindowDialog()->m_nOpenPrompts > 0; }

CDialogEx* CDialogEx::WindowDialog() {
    CDialogEx* outermost = this;
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* dialog = dynamic_cast<CDialogEx*>(w)) outermost = dialog;
    }
    return outermost;
}

const CDialogEx* CDialogEx::WindowDialog() const {
    return const_cast<CDialogEx*>(this)->WindowDialog();
}

void InstallFontStandIns(const QString& family) {
    if (!QFont::substitutes(family).isEmpty()) return;
    QStringList standIns;
    for (const char* name : kStandIns) standIns << QString::fromLatin1(name);
    QFont::insertSubstitutions(family, standIns);
}

void CDataExchange::Fail(int controlId, const char* prompt) {
    m_bFailed = true;
    CDialogEx* window = m_pDlgWnd->WindowDialog();
    if (window->m_nOpenPrompts == 0) {
        ++window->m_nOpenPrompts;
        ShowMessage(prompt);
        --window->m_nOpenPrompts;
    }
    QWidget* w = m_pDlgWnd->GetDlgItem(controlId);
    if (!w) return;
    w->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->selectAll();
    if (auto* field = qobject_cast<QDateTimeEdit*>(w)) field->selectAll();
}

void DDX_Text(CDataExchange* pDX, int id, int& value) { ExchangeWhole(pDX, id, value); }

void DDX_Text(CDataExchange* pDX, int id, long& value) { ExchangeWhole(pDX, id, value); }

void DDX_Text(CDataExchange* pDX, int id, double& value) {
    if (!pDX->Active()) return;
    QWidget* w = pDX->m_pDlgWnd->GetDlgItem(id);
    if (!w) return;
    if (pDX->m_bSaveAndValidate) {
        const auto parsed = ParseDouble(WindowText(w).toStdString());
        if (!parsed) {
            pDX->Fail(id, kPromptNumber);
            return;
        }
        value = *parsed;
    } else {
        SetWindowText(w, Q(FormatDouble(value)));
    }
}

void DDX_Text(CDataExchange* pDX, int id, std::string& value) {
    if (!pDX->Active()) return;
    QWidget* w = pDX->m_pDlgWnd->GetDlgItem(id);
    if (!w) return;
    if (pDX->m_bSaveAndValidate) {
        value = WindowText(w).toStdString();
    } else {
        SetWindowText(w, Q(value));
    }
}

void DDX_Radio(CDataExchange* pDX, int firstId, int& value) {
    if (!pDX->Active()) return;
    const std::vector<QRadioButton*> group = RadioGroup(*pDX->m_pDlgWnd, firstId);
    if (pDX->m_bSaveAndValidate) {
        value = -1;
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (group[i]->isChecked()) {
                value = static_cast<int>(i);
                break;
            }
        }
        return;
    }
    // Automatic radio buttons never let the last checked one go; to show "none selected" the
    // exclusivity is lifted while the states are set.
    for (QRadioButton* radio : group) radio->setAutoExclusive(false);
    for (std::size_t i = 0; i < group.size(); ++i) {
        group[i]->setChecked(static_cast<int>(i) == value);
    }
    for (QRadioButton* radio : group) radio->setAutoExclusive(true);
}

void DDX_Check(CDataExchange* pDX, int id, int& value) {
    if (!pDX->Active()) return;
    auto* box = pDX->m_pDlgWnd->GetDlgItemAs<QCheckBox>(id);
    if (!box) return;
    if (pDX->m_bSaveAndValidate) {
        switch (box->checkState()) {
            case Qt::Unchecked:
                value = 0;
                break;
            case Qt::Checked:
                value = 1;
                break;
            case Qt::PartiallyChecked:
                value = 2;
                break;
        }
    } else {
        if (value == 2) box->setTristate(true);
        box->setCheckState(value == 1   ? Qt::Checked
                           : value == 2 ? Qt::PartiallyChecked
                                        : Qt::Unchecked);
    }
}

void DDX_DateTimeCtrl(CDataExchange* pDX, int id, CTime& value) {
    if (!pDX->Active()) return;
    auto* field = pDX->m_pDlgWnd->GetDlgItemAs<QDateTimeEdit>(id);
    if (!field) return;
    // The field holds the reading it shows (see MakeControl); the value is that reading in the
    // PC's local time.
    if (pDX->m_bSaveAndValidate) {
        value = CTime(QDateTime(field->date(), field->time(), Qt::LocalTime).toSecsSinceEpoch());
    } else {
        const LocalTime local = value.GetLocalTm();
        const QDateTime shown(QDate(local.year, local.month, local.day),
                              QTime(local.hour, local.minute, local.second), Qt::UTC);
        if (!shown.isValid()) return;
        // A field whose text would not change keeps the value it holds: setting it parses its
        // text anew and repaints it, and the clock's date field is set every second while its
        // text changes once a day. What it holds differs then only in what it does not show.
        const QDateTime held = field->dateTime();
        if (held == shown ||
            field->text() == field->locale().toString(shown, field->displayFormat())) {
            return;
        }
        // A new time of the same day (the clock's time field each second) keeps the field's
        // range: a time field's is its day, and setting a whole date and time sets it anew.
        if (held.date() == shown.date()) {
            field->setTime(shown.time());
        } else {
            field->setDateTime(shown);
        }
    }
}

CDialogEx::CDialogEx(const DialogTemplate* dialogTemplate, QWidget* parent)
    : QDialog(parent), m_pTemplate(dialogTemplate) {
    assert(m_pTemplate && "dialog template missing");
}

CDialogEx::~CDialogEx() = default;

QFont CDialogEx::DialogFont(const DialogTemplate& dialogTemplate) {
    const QString family = QString::fromUtf8(
        dialogTemplate.fontName.data(), static_cast<qsizetype>(dialogTemplate.fontName.size()));
    InstallFontStandIns(family);
    QFont font(family);
    font.setPointSize(dialogTemplate.pointSize > 0 ? dialogTemplate.pointSize : 10);
    return font;
}

BaseUnits CDialogEx::BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average width of the 52 Latin letters, rounded as the dialog manager rounds it.
    const int alphabet = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(alphabet / 26 + 1) / 2, metrics.height()};
}

PixelRect CDialogEx::MapDialogRect(int x, int y, int cx, int cy) const {
    return platform::MapDialogRect(m_baseUnits, x, y, cx, cy);
}

void CDialogEx::BindControl(int id, QWidget* widget) { m_bound[id] = widget; }

QWidget* CDialogEx::GetDlgItem(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CDialogEx::SetDlgItemText(int id, const std::string& text) {
    QWidget* w = GetDlgItem(id);
    if (!w) return;
    // The fields a label names take its new text as their accessible name.
    if (!SetWindowText(w, Q(text))) return;
    for (const LabelLink& link : m_pTemplate->labels) {
        if (link.labelId == id) SetAccessibleNameFromLabel(link.fieldId);
    }
}

std::string CDialogEx::GetDlgItemText(int id) const {
    return WindowText(GetDlgItem(id)).toStdString();
}

std::vector<QWidget*> CDialogEx::TabOrder() const {
    std::vector<QWidget*> order;
    for (const auto& [control, widget] : m_ordered) {
        // Every button of a radio group is reachable with Tab as well as with the arrows.
        const bool stop = (control->style & WS_TABSTOP) || control->kind == ControlKind::AutoRadio;
        if (stop && (control->style & WS_VISIBLE)) order.push_back(widget);
    }
    return order;
}

QPixmap CDialogEx::LoadIconPixmap(int) { return {}; }

QWidget* CDialogEx::MakeControl(const ControlTemplate& c) {
    const auto bound = m_bound.find(c.id);
    QWidget* given = (c.id != IDC_STATIC && bound != m_bound.end()) ? bound->second : nullptr;
    const QString text = QString::fromUtf8(c.text.data(), static_cast<qsizetype>(c.text.size()));

    switch (c.kind) {
        case ControlKind::Static: {
            auto* label = Take<QLabel>(given);
            // Plain text always: a note or a type name is never read as markup.
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            label->setText(text);
            return label;
        }
        case ControlKind::Icon: {
            auto* label = Take<QLabel>(given);
            label->setPixmap(LoadIconPixmap(text.toInt())
                                 .scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            return label;
        }
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            auto* button = Take<QPushButton>(given);
            button->setText(text);
            button->setAutoDefault(true);
            if (c.kind == ControlKind::DefPushButton) button->setDefault(true);
            const int id = c.id;
            QObject::connect(button, &QPushButton::clicked, this,
                             [this, id] { OnCommand(id, BN_CLICKED); });
            return button;
        }
        case ControlKind::AutoRadio: {
            auto* radio = Take<QRadioButton>(given);
            radio->setText(text);
            radio->setAutoExclusive(true);
            return radio;
        }
        case ControlKind::AutoCheckBox: {
            auto* box = Take<QCheckBox>(given);
            box->setText(text);
            return box;
        }
        case ControlKind::Edit: {
            auto* edit = Take<QLineEdit>(given);
            edit->setFrame((c.style & WS_BORDER) != 0);
            edit->setText(text);
            return edit;
        }
        case ControlKind::ComboBox: {
            auto* combo = Take<QComboBox>(given);
            combo->setEditable((c.style & 0x3) == CBS_DROPDOWN);
            // Typing in the edit part never adds entries to the list.
            combo->setInsertPolicy(QComboBox::NoInsert);
            const int id = c.id;
            QObject::connect(combo, &QComboBox::activated, this,
                             [this, id](int) { OnCommand(id, CBN_SELCHANGE); });
            return combo;
        }
        case ControlKind::TabControl:
            return given ? given : new CTabCtrl;
        case ControlKind::DateField:
        case ControlKind::TimeField: {
            auto* field = Take<QDateTimeEdit>(given);
            // The field holds a date and a time of day as it shows them, with no zone, as the
            // control it stands for does; the exchange converts them from and to a time value
            // in the PC's local time. So the field's own parsing and drawing never convert a
            // local time (each conversion looks at the zone file again, several a second for
            // the window's running clock).
            field->setTimeSpec(Qt::UTC);
            // Both ends given anew: the field's own latest one was converted from local time.
            field->setDateTimeRange(
                QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC),
                QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));
            if (c.kind == ControlKind::DateField) {
                field->setDisplayFormat(QStringLiteral("yyyy/M/d"));
                field->setCalendarPopup(true);
            } else {
                field->setDisplayFormat(QStringLiteral("H:mm:ss"));
            }
            return field;
        }
    }
    return new QWidget;
}

int CDialogEx::RoomToTheRight(const ControlTemplate& control) const {
    // The nearest left edge of a visible control that shares part of the row, else the
    // dialog's edge.
    int right = m_pTemplate->cx;
    for (const ControlTemplate& other : m_pTemplate->controls) {
        if (&other == &control || !(other.style & WS_VISIBLE)) continue;
        const bool sharesRow = other.y < control.y + control.cy && control.y < other.y + other.cy;
        if (sharesRow && other.x >= control.x + 1 && other.x < right) right = other.x;
    }
    const PixelRect r = MapDialogRect(control.x, control.y, right - control.x, control.cy);
    return r.width;
}

void CDialogEx::SetAccessibleNameFromLabel(int fieldId) {
    QWidget* field = GetDlgItem(fieldId);
    if (!field) return;
    for (const LabelLink& link : m_pTemplate->labels) {
        if (link.fieldId != fieldId) continue;
        QString name = WindowText(GetDlgItem(link.labelId)).trimmed();
        // The label's trailing colon is punctuation, not part of the name.
        while (name.endsWith(QChar(u'：')) || name.endsWith(QChar(u':'))) name.chop(1);
        field->setAccessibleName(name);
        return;
    }
}

void CDialogEx::Build(QWidget* parent, bool asPage) {
    m_bIsPage = asPage;
    if (asPage) {
        setParent(parent, Qt::Widget);
    } else {
        setParent(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    }
    const QFont font = DialogFont(*m_pTemplate);
    setFont(font);
    m_baseUnits = BaseUnitsOf(font);
    const PixelRect client = MapDialogRect(0, 0, m_pTemplate->cx, m_pTemplate->cy);
    if (asPage) {
        resize(client.width, client.height);
    } else {
        setFixedSize(client.width, client.height);
        setWindowTitle(QString::fromUtf8(m_pTemplate->caption.data(),
                                         static_cast<qsizetype>(m_pTemplate->caption.size())));
    }
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);

    for (const ControlTemplate& c : m_pTemplate->controls) {
        QWidget* w = MakeControl(c);
        w->setParent(this);
        w->setFont(font);
        const PixelRect r = MapDialogRect(c.x, c.y, c.cx, c.cy);
        int height = r.height;
        // A drop-down list's template height includes its open list; closed, it is as high
        // as its edit part.
        if (c.kind == ControlKind::ComboBox) height = w->sizeHint().height();
        w->setGeometry(r.x, r.y, r.width, height);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            label->setProperty(kTemplateWidth, r.width);
            label->setProperty(kRoomWidth, RoomToTheRight(c));
            FitLabel(label);
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            FitButton(button);
        }
        if (c.id != IDC_STATIC) {
            w->setObjectName(QString::number(c.id));
            m_controls[c.id] = w;
        }
        const bool takesFocus = (c.style & WS_TABSTOP) != 0 || c.kind == ControlKind::AutoRadio ||
                                c.kind == ControlKind::Edit;
        if (c.kind != ControlKind::Static && c.kind != ControlKind::Icon &&
            c.kind != ControlKind::TabControl) {
            w->setFocusPolicy(takesFocus ? Qt::StrongFocus : Qt::NoFocus);
        }
        w->setVisible((c.style & WS_VISIBLE) != 0);
        m_ordered.emplace_back(&c, w);
    }
    for (const LabelLink& link : m_pTemplate->labels) {
        if (auto* label = GetDlgItemAs<QLabel>(link.labelId)) {
            if (QWidget* field = GetDlgItem(link.fieldId)) label->setBuddy(field);
        }
        SetAccessibleNameFromLabel(link.fieldId);
    }
    // The keyboard follows the template order.
    const std::vector<QWidget*> order = TabOrder();
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    m_bCreated = true;
}

bool CDialogEx::Create(QWidget* parent) {
    if (m_bCreated) return false;
    Build(parent, true);
    hide();
    OnInitDialog();
    return true;
}

int CDialogEx::DoModal() {
    if (!m_bCreated) Build(parentWidget(), false);
    setModal(true);
    OnInitDialog();
    const int result = exec();
    DestroyWindow();
    return result;
}

void CDialogEx::EndDialog(int result) { done(result); }

void CDialogEx::DestroyWindow() {
    if (!m_bCreated || m_bDestroyed) return;
    m_bDestroyed = true;
    OnDestroy();
    hide();
}

bool CDialogEx::UpdateData(bool saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return !dx.Failed();
}

void CDialogEx::DoDataExchange(CDataExchange*) {}

bool CDialogEx::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialogEx::OnCommand(int id, int code) {
    if (code != BN_CLICKED) return;
    if (id == IDOK) OnOK();
    if (id == IDCANCEL) OnCancel();
}

void CDialogEx::OnOK() {
    if (UpdateData(true)) EndDialog(IDOK);
}

void CDialogEx::OnCancel() { EndDialog(IDCANCEL); }

void CDialogEx::OnDestroy() {}

void CDialogEx::UseWhitePageColours() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);
}

void CDialogEx::reject() {
    // Esc and the close box of a top-level dialog; a page has neither.
    if (!m_bIsPage) OnCancel();
}

void CDialogEx::keyPressEvent(QKeyEvent* event) {
    if (!m_bIsPage) {
        QDialog::keyPressEvent(event);
        return;
    }
    // A page is part of its owner's window: Enter in a page field does nothing (a focused
    // button takes Enter itself), and Esc goes on to the owner.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    event->ignore();
}

}  // namespace platform
