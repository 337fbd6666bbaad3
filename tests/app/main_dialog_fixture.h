// Shared by the main dialog's tests: a settings file and a folder of simulated loggers of
// the test's own, a data folder of its own (the archive), the dialog run modally with a step inside
// its event loop, plugging and unplugging loggers, and every message box recorded.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTimer>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "app/vistrel_dlg.h"
#include "tests/support/descriptors.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/sim_logger.h"
#include "tests/support/temp_dir.h"

// The PC's time zone set to a POSIX TZ value (such as "CST-8") for as long as it lives.
class ScopedPcTimeZone {
  public:
    explicit ScopedPcTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedPcTimeZone() {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedPcTimeZone(const ScopedPcTimeZone&) = delete;
    ScopedPcTimeZone& operator=(const ScopedPcTimeZone&) = delete;

  private:
    std::optional<std::string> m_old;
};

class MainDialogFixture : public ::testing::Test {
  protected:
    static constexpr const char* kLibrary = VISTREL_TEST_SCSI_DLL;

    // The archive of every export goes to a data folder of the test's own.
    void SetUp() override {
        ::setenv("SCSI_SIM_DIR", loggers.Path().c_str(), 1);
        if (const char* before = std::getenv("XDG_DATA_HOME")) m_dataBefore = before;
        ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("SCSI_SIM_DIR");
        if (m_dataBefore) {
            ::setenv("XDG_DATA_HOME", m_dataBefore->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    std::string Ini() const { return settings.File("QuendalVistrel.ini"); }

    // Runs the dialog modally; whileShown runs inside its event loop, then the dialog is
    // closed with Esc unless whileShown closed it.
    int Run(app::CVistrelDlg& dlg, const std::function<void()>& whileShown) {
        QTimer::singleShot(0, &dlg, [&] {
            whileShown();
            if (dlg.isVisible()) dlg.reject();
        });
        return dlg.DoModal();
    }

    // Plugs in a logger made from options (with faults) under name.
    void PlugLogger(const sim::LoggerOptions& options, const sim::Faults& faults = {},
                    const std::string& name = "logger") {
        std::string error;
        ASSERT_TRUE(
            testing_support::PlugLogger(loggers.Path().string(), options, faults, error, name))
            << error;
    }

    void Unplug(const std::string& name = "logger") {
        std::string error;
        ASSERT_TRUE(sim::Unplug(loggers.Path().string(), name, error)) << error;
    }

    MessageRecorder recorder;
    TempDir settings;
    TempDir loggers;
    TempDir data;

  private:
    std::optional<std::string> m_dataBefore;
};

inline QString Text(const platform::CDialogEx& dlg, int id) {
    return QString::fromStdString(dlg.GetDlgItemText(id));
}
