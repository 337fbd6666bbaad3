// Shared by the window tests: a message presenter that records every box and answers at
// once, and a gtest main that runs a QApplication on the offscreen platform.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/message_box.h"

class MessageRecorder {
  public:
    MessageRecorder() {
        m_previous = platform::SetMessageBoxPresenter([this](const platform::MessageBoxRequest& r) {
            boxes.push_back(r);
            // Runs "while the box is open", as the box's own event loop would run timers.
            if (whileOpen) whileOpen();
        });
    }
    ~MessageRecorder() { platform::SetMessageBoxPresenter(std::move(m_previous)); }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& b : boxes) texts.push_back(b.text);
        return texts;
    }

    std::vector<platform::MessageBoxRequest> boxes;
    std::function<void()> whileOpen;

  private:
    platform::MessageBoxPresenter m_previous;
};
