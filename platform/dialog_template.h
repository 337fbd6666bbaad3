// Dialog templates as plain tables: the dialog's caption, size, font and style, and one row
// per control (id, kind, text, position and size in dialog units, style bits). The window
// layer builds its widgets from them; res/ holds the program's templates. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// Control id of a control the program never addresses.
inline constexpr int IDC_STATIC = -1;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Window and control style bits, with the values the templates were written in.
inline constexpr std::uint32_t WS_POPUP = 0x80000000;
inline constexpr std::uint32_t WS_CHILD = 0x40000000;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;
inline constexpr std::uint32_t WS_BORDER = 0x00800000;
inline constexpr std::uint32_t WS_VSCROLL = 0x00200000;
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000;
inline constexpr std::uint32_t WS_GROUP = 0x00020000;
inline constexpr std::uint32_t WS_TABSTOP = 0x00010000;
inline constexpr std::uint32_t DS_MODALFRAME = 0x00000080;
inline constexpr std::uint32_t DS_SETFONT = 0x00000040;
inline constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000;
inline constexpr std::uint32_t ES_AUTOHSCROLL = 0x0080;
inline constexpr std::uint32_t SS_NOPREFIX = 0x0080;
inline constexpr std::uint32_t CBS_DROPDOWN = 0x0002;
inline constexpr std::uint32_t DTS_SHORTDATEFORMAT = 0x0000;
inline constexpr std::uint32_t DTS_UPDOWN = 0x0001;
inline constexpr std::uint32_t DTS_TIMEFORMAT = 0x0009;  // includes DTS_UPDOWN
inline constexpr std::uint32_t DTS_RIGHTALIGN = 0x0020;

enum class ControlKind {
    Static,  // text label
    Icon,    // static picture of an icon resource (text holds the icon's number)
    PushButton,
    DefPushButton,  // the dialog's default button (Enter)
    AutoRadio,      // automatic radio button; WS_GROUP starts a group
    AutoCheckBox,
    Edit,
    ComboBox,
    TabControl,
    DateField,  // date/time picker showing the date (DTS_SHORTDATEFORMAT)
    TimeField,  // date/time picker showing the time with spin buttons (DTS_TIMEFORMAT)
};

struct ControlTemplate {
    int id = IDC_STATIC;
    ControlKind kind = ControlKind::Static;
    std::string_view text;
    int x = 0;  // dialog units
    int y = 0;
    int cx = 0;
    int cy = 0;
    std::uint32_t style = WS_VISIBLE;
};

// A field and the label the operator reads for it: the field's accessible name follows the
// label's current text.
struct LabelLink {
    int fieldId = 0;
    int labelId = 0;
};

struct DialogTemplate {
    int id = 0;
    std::string_view caption;  // empty for a page without a caption
    int cx = 0;                // client size in dialog units
    int cy = 0;
    std::string_view fontName;
    int pointSize = 0;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    std::span<const ControlTemplate> controls;  // template order, also the tab order
    std::span<const LabelLink> labels = {};

    const ControlTemplate* Find(int controlId) const {
        for (const ControlTemplate& c : controls) {
            if (c.id == controlId) return &c;
        }
        return nullptr;
    }
};

// Pixel sizes of a dialog unit: the font's average character width and height ("base
// units"). A horizontal coordinate of x units lies at x * baseX / 4 pixels, a vertical one at
// y * baseY / 8, rounded half away from zero; a rectangle maps its four edges, so its size
// is the distance of the mapped edges.
struct BaseUnits {
    int baseX = 0;
    int baseY = 0;
};

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

inline int MulDiv(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

inline PixelRect MapDialogRect(const BaseUnits& units, int x, int y, int cx, int cy) {
    const int left = MulDiv(x, units.baseX, 4);
    const int top = MulDiv(y, units.baseY, 8);
    return {left, top, MulDiv(x + cx, units.baseX, 4) - left, MulDiv(y + cy, units.baseY, 8) - top};
}

}  // namespace platform
