#include "tests/support/recording_presenter.h"

#include <utility>

#include "export/history_export.h"

namespace testing_support {

RecordingPresenter::RecordingPresenter(std::function<bool()> probe)
    : m_recorder([this, probe = std::move(probe)](const platform::MessageBoxRequest& request) {
          m_boxes.push_back({request.text, request.caption, probe ? probe() : false,
                             history::ExportInProgress()});
      }) {}

std::vector<std::string> RecordingPresenter::texts() const {
    std::vector<std::string> out;
    for (const auto& box : m_boxes) out.push_back(box.text);
    return out;
}

}  // namespace testing_support
