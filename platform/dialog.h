// The dialog base of the window layer: a window built from a template of res/ (controls
// placed in dialog units, converted with the font's base units), controls found by id,
// commands routed to a virtual handler, and the data exchange between controls and members
// (UpdateData calling DoDataExchange, with the DDX_ helpers below).
#pragma once

#include <QDialog>
#include <QFont>
#include <QPixmap>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/dialog_template.h"
#include "platform/time_value.h"

class QWidget;

namespace platform {

class CDialogEx;

// Notification codes passed to OnCommand.
inline constexpr int BN_CLICKED = 0;
inline constexpr int CBN_SELCHANGE = 1;

// One run of the data exchange. Towards the members (m_bSaveAndValidate) the first field that
// does not hold what its member needs shows its prompt, takes the focus with its text
// selected, and every later exchange of the run is skipped, so that field's member and those
// after it keep their values.
class CDataExchange {
  public:
    CDataExchange(CDialogEx* dialog, bool saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

    const bool m_bSaveAndValidate;
    CDialogEx* const m_pDlgWnd;

    bool Failed() const { return m_bFailed; }
    // True while the exchange goes on; false once a field has failed.
    bool Active() const { return !m_bFailed; }

    // Shows prompt (unless another exchange prompt of the window is open), then puts the focus
    // on the field with its text selected, and stops the exchange.
    void Fail(int controlId, const char* prompt);

  private:
    bool m_bFailed = false;
};

// The prompts of the exchange.
inline constexpr const char* kPromptInteger = "Enter an integer.";
inline constexpr const char* kPromptNumber = "Enter a number.";

// Puts the fonts of this desktop in place of a face the templates ask for that it lacks (once;
// a substitution the user configured stays).
void InstallFontStandIns(const QString& family);

void DDX_Text(CDataExchange* pDX, int id, int& value);
void DDX_Text(CDataExchange* pDX, int id, long& value);
void DDX_Text(CDataExchange* pDX, int id, double& value);
void DDX_Text(CDataExchange* pDX, int id, std::string& value);
// The radio group that starts at firstId: the index of the checked button, -1 for none.
void DDX_Radio(CDataExchange* pDX, int firstId, int& value);
// Check state: 0 clear, 1 checked, 2 indeterminate.
void DDX_Check(CDataExchange* pDX, int id, int& value);
// A date or time field and a time value (shown in local time). Writing out leaves a field
// alone whose text would stay the same, so it may hold a value that differs from the member in
// what it does not show (the time of day of a date field).
void DDX_DateTimeCtrl(CDataExchange* pDX, int id, CTime& value);

class CDialogEx : public QDialog {
  public:
    explicit CDialogEx(const DialogTemplate* dialogTemplate, QWidget* parent = nullptr);
    ~CDialogEx() override;

    // Creates the window modeless: a page that lives inside parent, hidden until shown.
    bool Create(QWidget* parent);
    // Creates the window as a top-level modal dialog and runs it; returns the result given
    // to EndDialog (IDOK or IDCANCEL).
    int DoModal();
    void EndDialog(int result);
    // Esc and the close box: OnCancel for a top-level dialog; nothing for a page.
    void reject() override;
    // Ends the window's life: OnDestroy runs once. Pages are destroyed with their object.
    void DestroyWindow();

    // Controls to members (true) or members to controls (false). False when a field failed.
    bool UpdateData(bool saveAndValidate = true);

    // While one exchange prompt is open, its box's event loop keeps running timers; a further
    // exchange of the same window (this dialog or a page inside it) that fails then skips its
    // box (and still stops at its field), so a prompt is shown once and boxes never pile up.
    // True while such a prompt of this dialog's window is open.
    bool ExchangePromptOpen() const;

    QWidget* GetDlgItem(int id) const;
    template <typename T>
    T* GetDlgItemAs(int id) const {
        return qobject_cast<T*>(GetDlgItem(id));
    }
    // Window text of a label, button, edit, list or date field; also renames the accessible
    // name of every field whose label this is.
    void SetDlgItemText(int id, const std::string& text);
    std::string GetDlgItemText(int id) const;

    const DialogTemplate& Template() const { return *m_pTemplate; }
    BaseUnits DialogBaseUnits() const { return m_baseUnits; }
    PixelRect MapDialogRect(int x, int y, int cx, int cy) const;

    // Template order of the controls that take the keyboard focus with Tab.
    std::vector<QWidget*> TabOrder() const;

    // The font a template asks for, with the program's CJK fallback.
    static QFont DialogFont(const DialogTemplate& dialogTemplate);
    static BaseUnits BaseUnitsOf(const QFont& font);

  protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    // Runs once the controls exist; the base writes the members out.
    virtual bool OnInitDialog();
    // Commands from the controls: button clicks and list selection changes.
    virtual void OnCommand(int id, int code);
    virtual void OnOK();
    virtual void OnCancel();
    // The window is going away (the end of a modal run, or DestroyWindow).
    virtual void OnDestroy();
    // The picture of an icon control of the template.
    virtual QPixmap LoadIconPixmap(int iconId);

    // A control object of the subclass takes the place of the template's control id when the
    // window is built. Call before Create or DoModal.
    void BindControl(int id, QWidget* widget);

    // White background with black text for the window and its controls.
    void UseWhitePageColours();

    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Build(QWidget* parent, bool asPage);
    QWidget* MakeControl(const ControlTemplate& control);
    void SetAccessibleNameFromLabel(int fieldId);
    // Pixels from the control's left edge to the next visible control of its row.
    int RoomToTheRight(const ControlTemplate& control) const;

    // The outermost dialog of this one's window (itself for a top-level dialog): the owner of
    // the window's open-prompt count.
    CDialogEx* WindowDialog();
    const CDialogEx* WindowDialog() const;

    friend class CDataExchange;

    const DialogTemplate* m_pTemplate;
    BaseUnits m_baseUnits;
    std::map<int, QWidget*> m_bound;
    std::map<int, QWidget*> m_controls;
    std::vector<std::pair<const ControlTemplate*, QWidget*>> m_ordered;
    bool m_bCreated = false;
    bool m_bDestroyed = false;
    bool m_bIsPage = false;
    int m_nOpenPrompts = 0;  // exchange prompts open in this window (on its outermost dialog)
};

}  // namespace platform
