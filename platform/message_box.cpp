#include "platform/message_box.h"

#include <cstdio>
#include <utility>

#include "platform/paths.h"

namespace platform {
namespace {

MessageBoxPresenter& Presenter() {
    static MessageBoxPresenter presenter;
    return presenter;
}

}  // namespace

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    return std::exchange(Presenter(), std::move(presenter));
}

int MessageBox(const std::string& text, const std::string& caption, std::uint32_t style) {
    const MessageBoxRequest request{text, caption, style};
    if (Presenter()) {
        Presenter()(request);
    } else {
        std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    }
    return 1;  // IDOK
}

void ShowMessage(const std::string& text) { MessageBox(text, ApplicationTitle(), MB_OK); }

}  // namespace platform
