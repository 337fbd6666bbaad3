#include "tests/support/recording_presenter.h"

#include <utility>

namespace testing_support {

RecordingPresenter::RecordingPresenter(std::function<bool()> probe, std::function<bool()> exporting)
    : m_recorder([this, probe = std::move(probe),
                  exporting = std::move(exporting)](const platform::MessageBoxRequest& request) {
          m_boxes.push_back({request.text, request.caption, probe ? probe() : false,
                             exporting ? exporting() : false});
      }) {}

std::vector<std::string> RecordingPresenter::texts() const {
    std::vector<std::string> out;
    for (const auto& box : m_boxes) out.push_back(box.text);
    return out;
}

}  // namespace testing_support
