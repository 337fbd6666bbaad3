// Shared by the window tests: a message presenter that records every box and answers at
// once (tests/support/box_recorder.h); the gtest main that runs a QApplication on the
// offscreen platform is qt_test_main.cpp.
#pragma once

#include "tests/support/box_recorder.h"

using MessageRecorder = testing_support::BoxRecorder;
