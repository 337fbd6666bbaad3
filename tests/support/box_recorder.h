// Every message box recorded instead of shown, answered at once, for as long as the recorder
// lives; the presenter that was installed before comes back when it goes.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/message_box.h"

namespace testing_support {

class BoxRecorder {
  public:
    using AtBox = std::function<void(const platform::MessageBoxRequest&)>;

    // atBox runs at each box, after it is recorded: what a test wants to know of the moment
    // the box shows (whether the logger is open, how many descriptors there are).
    explicit BoxRecorder(AtBox atBox = {}) : m_atBox(std::move(atBox)) {
        m_previous = platform::SetMessageBoxPresenter([this](const platform::MessageBoxRequest& r) {
            boxes.push_back(r);
            if (m_atBox) m_atBox(r);
            // Runs "while the box is open", as the box's own event loop would run timers.
            if (whileOpen) whileOpen();
        });
    }
    ~BoxRecorder() { platform::SetMessageBoxPresenter(std::move(m_previous)); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& b : boxes) texts.push_back(b.text);
        return texts;
    }

    std::vector<platform::MessageBoxRequest> boxes;
    std::function<void()> whileOpen;

  private:
    AtBox m_atBox;
    platform::MessageBoxPresenter m_previous;
};

}  // namespace testing_support
