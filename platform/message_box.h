// Modal message boxes. The code that shows them stays free of any window toolkit: the
// program installs a presenter that opens a real box, tests install one that records and
// answers at once. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

inline constexpr std::uint32_t MB_OK = 0x0;
inline constexpr std::uint32_t MB_ICONERROR = 0x10;
inline constexpr std::uint32_t MB_SETFOREGROUND = 0x10000;

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    std::uint32_t style = MB_OK;
};

using MessageBoxPresenter = std::function<void(const MessageBoxRequest&)>;

// Replaces the presenter; returns the previous one. Without one, boxes go to stderr.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

// Shows a box and returns once it is dismissed (IDOK).
int MessageBox(const std::string& text, const std::string& caption, std::uint32_t style);

// The system's usual box: OK button, no icon, captioned with the application title.
void ShowMessage(const std::string& text);

}  // namespace platform
