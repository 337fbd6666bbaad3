// Records every message box instead of showing it, with what was true while it showed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/box_recorder.h"

namespace testing_support {

struct Box {
    std::string text;
    std::string caption;
    bool loggerOpen = false;  // as the probe said while the box showed
    bool exportRunning = false;
};

class RecordingPresenter {
  public:
    // probe tells whether the logger's handle is open at the moment a box shows, exporting
    // whether an export is under way (on the record the test exports).
    explicit RecordingPresenter(std::function<bool()> probe = {},
                                std::function<bool()> exporting = {});
    RecordingPresenter(const RecordingPresenter&) = delete;
    RecordingPresenter& operator=(const RecordingPresenter&) = delete;

    const std::vector<Box>& boxes() const { return m_boxes; }
    std::vector<std::string> texts() const;

  private:
    std::vector<Box> m_boxes;
    BoxRecorder m_recorder;
};

}  // namespace testing_support
