// A workbook that cannot be saved where it should go: checked before the spreadsheet
// application starts, and a save that fails on the disk, are each told in one box that names
// the file and the reason, and the export returns (the window stays open). The gate's own
// message is cut at a character boundary. Each case runs in a child process, since the way it
// used to end was the process's end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "export/auto_wrap.h"
#include "export/excel_exporter.h"
#include "export/history_export.h"
#include "export/workbook_target.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/replace_file.h"
#include "tests/support/sim_logger.h"
#include "tests/support/spreadsheet_registration.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// What a child reported: its boxes, one per line, and how it ended.
struct ChildRun {
    bool exited = false;
    int status = -1;  // the exit status, or the signal that ended it
    std::vector<std::string> boxes;
};

// The child's own exit status when body came back to it.
constexpr int kReturned = 42;

// Runs body in a child whose boxes are recorded (as nobody when asUser and we are root).
ChildRun InChild(const std::function<bool()>& body, bool asUser = false) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (asUser && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        const int out = fds[1];
        platform::SetMessageBoxPresenter([out](const platform::MessageBoxRequest& r) {
            const std::string line = r.text + "\n";
            [[maybe_unused]] const ssize_t n = ::write(out, line.data(), line.size());
        });
        ::alarm(30);
        ::_exit(body() ? kReturned : kReturned + 1);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ChildRun run;
    int status = 0;
    if (::waitpid(child, &status, 0) == child) {
        run.exited = WIFEXITED(status);
        run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    }
    for (std::size_t start = 0; start < report.size();) {
        const std::size_t end = report.find('\n', start);
        run.boxes.push_back(report.substr(start, end - start));
        start = end == std::string::npos ? report.size() : end + 1;
    }
    return run;
}

info::DeviceRecord SmallRecord() {
    info::DeviceRecord record;
    record.m_serialDigits = {2, 0, 2, 3, 0, 0, 0, 1};
    return record;
}

bool BuildsNotSaved(const std::string& path) {
    testing_support::RegisterSpreadsheet();
    info::DeviceRecord record = SmallRecord();
    history::ExcelExporter exporter;
    return exporter.BuildWorkbook(&record, path) == history::kWorkbookNotSaved;
}

TEST(WorkbookTarget, RefusedBeforeTheSpreadsheetApplicationStarts) {
    struct Case {
        const char* what;
        std::function<std::string(const TempDir&)> make;  // the workbook's path
        const char* reason;
        bool asUser;
    };
    const Case cases[] = {
        {"a folder the user may not write",
         [](const TempDir& d) {
             ::chmod(d.Path().c_str(), ::geteuid() == 0 ? 0755 : 0555);
             return d.File("20230001.xls");
         },
         "permission denied", true},
        {"a folder at the workbook's name",
         [](const TempDir& d) {
             ::mkdir(d.File("20230001.xls").c_str(), 0755);
             return d.File("20230001.xls");
         },
         "is a directory", false},
        {"a read-only workbook",
         [](const TempDir& d) {
             WriteFile(d.File("20230001.xls"), "earlier");
             ::chmod(d.File("20230001.xls").c_str(), 0444);
             return d.File("20230001.xls");
         },
         "permission denied", false},
        {"a folder that is not there", [](const TempDir& d) { return d.File("gone/20230001.xls"); },
         "no such file or directory", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = c.make(dir);
        const ChildRun run = InChild([&] { return BuildsNotSaved(path); }, c.asUser);
        EXPECT_TRUE(run.exited) << c.what;
        EXPECT_EQ(run.status, kReturned) << c.what;
        EXPECT_EQ(run.boxes, std::vector<std::string>{"Cannot write " + path + ": " + c.reason})
            << c.what;
        ::chmod(dir.Path().c_str(), 0700);
        if (std::string(c.what) == "a read-only workbook") {
            EXPECT_EQ(ReadFile(path), "earlier");
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0444u);
        }
    }
}

TEST(WorkbookTarget, WritableWorkbookIsReplacedWithItsModeKept) {
    TempDir dir;
    const std::string path = dir.File("20230001.xls");
    WriteFile(path, "earlier");
    ::chmod(path.c_str(), 0600);
    testing_support::RegisterSpreadsheet();
    info::DeviceRecord record = SmallRecord();
    history::ExcelExporter exporter;
    ASSERT_EQ(exporter.BuildWorkbook(&record, path), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(ReadFile(path), "earlier");
}

TEST(WorkbookSave, FolderNameInLatinOneKeepsItsBytes) {
    TempDir dir;
    const std::string folder = dir.File("caf\xE9");  // "café" in Latin-1: no valid UTF-8
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/20230001.xls";
    const ChildRun run = InChild([&] {
        testing_support::RegisterSpreadsheet();
        info::DeviceRecord record = SmallRecord();
        history::ExcelExporter exporter;
        return exporter.BuildWorkbook(&record, path) == 0;
    });
    EXPECT_EQ(run.status, kReturned);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
    EXPECT_TRUE(fs::is_regular_file(path));
}

class ExportThatCannotSave : public ::testing::Test {
  protected:
    // Each test its own serial, so that tests run side by side name different workbooks.
    explicit ExportThatCannotSave(std::string serial)
        : m_serial(std::move(serial)),
          m_workbook(platform::GetModuleDirPath(m_serial.substr(3) + ".xls")) {}

    void SetUp() override {
        ASSERT_TRUE(m_folder.ok());
        ASSERT_TRUE(m_library.bound());
        sim::LoggerOptions options;
        options.serial = m_serial;
        options.samples = 3000;
        std::string error;
        ASSERT_TRUE(testing_support::PlugLogger(m_folder.path(), options, {}, error)) << error;
        fs::remove_all(m_workbook);
    }
    void TearDown() override { fs::remove_all(m_workbook); }

    // The export as the window runs it, and what it ended with.
    bool ExportEndsWith(history::ExportStatus expected) {
        testing_support::RegisterSpreadsheet();
        info::DeviceRecord record;
        return history::ExportHistory(record, m_library.api, [] {}) == expected;
    }

    std::vector<std::string> BinTemporaries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(platform::GetModuleDirPath(""))) {
            const std::string name = e.path().filename().string();
            if (name.find(m_serial.substr(3)) != std::string::npos && name != m_serial.substr(3))
                names.push_back(name);
        }
        return names;
    }

    const std::string m_serial;
    const std::string m_workbook;
    testing_support::SimFolder m_folder{"save_failure"};
    testing_support::SimLibrary m_library{VISTREL_TEST_SCSI_DLL};
};

class FolderAtTheName : public ExportThatCannotSave {
  protected:
    FolderAtTheName() : ExportThatCannotSave("00077301") {}
};

class FileSizeLimit : public ExportThatCannotSave {
  protected:
    FileSizeLimit() : ExportThatCannotSave("00077302") {}
};

TEST_F(FolderAtTheName, IsToldOnceAndTheExportReturns) {
    ASSERT_TRUE(fs::create_directory(m_workbook));
    const ChildRun run =
        InChild([&] { return ExportEndsWith(history::ExportStatus::WorkbookNotSaved); });
    EXPECT_EQ(run.status, kReturned);
    EXPECT_EQ(run.boxes,
              std::vector<std::string>{"Cannot write " + m_workbook + ": is a directory"});
    EXPECT_TRUE(fs::is_directory(m_workbook));
}

// The file-size limit stands in for a full disk: the save fails half way.
TEST_F(FileSizeLimit, IsReportedAndTheExportReturns) {
    const ChildRun run = InChild([&] {
        platform::IgnoreFileSizeSignal();  // as the program does at start
        const rlimit limit{20000, 20000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return ExportEndsWith(history::ExportStatus::WorkbookNotSaved);
    });
    EXPECT_TRUE(run.exited) << "ended by signal " << run.status;
    EXPECT_EQ(run.status, kReturned);
    EXPECT_EQ(run.boxes,
              std::vector<std::string>{"Cannot write " + m_workbook + ": file too large"});
    EXPECT_FALSE(fs::exists(m_workbook));
    EXPECT_TRUE(BinTemporaries().empty()) << BinTemporaries().front();
}

// Records a GetIDsOfNames that passes and an Invoke that fails.
class FailingObject final : public platform::DispatchObject {
  public:
    platform::HRESULT GetIDsOfNames(const platform::IID&, const platform::OLECHAR* const*,
                                    platform::UINT, platform::LCID,
                                    platform::DISPID* ids) override {
        ids[0] = 7;
        return platform::S_OK;
    }
    platform::HRESULT Invoke(platform::DISPID, const platform::IID&, platform::LCID, platform::WORD,
                             platform::DISPPARAMS*, platform::VARIANT*, platform::EXCEPINFO*,
                             platform::UINT*) override {
        return platform::E_FAIL;
    }
};

TEST(GateMessage, LongChineseNameIsCutBetweenCharacters) {
    // 'A' puts the name's double-byte characters on odd offsets of the message, so that the
    // 199th byte is the first half of one.
    const std::u16string name = u"A" + std::u16string(100, u'温');
    const ChildRun run = InChild([&] {
        history::AutoWrap(platform::DISPATCH_METHOD, nullptr, new FailingObject, name.c_str(), 0);
        return true;
    });
    EXPECT_EQ(run.status, 0);  // the gate's end
    ASSERT_EQ(run.boxes.size(), 1u);
    const std::string& text = run.boxes.front();
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "a character was split: " << text;
    EXPECT_EQ(text.rfind("温"), text.size() - std::string("温").size()) << text;
    // 20 bytes of "IDispatch::Invoke(\"A" and 89 characters of two bytes each.
    EXPECT_EQ(
        text, "IDispatch::Invoke(\"A" + [] {
            std::string s;
            for (int i = 0; i < 89; ++i) s += "温";
            return s;
        }());
}

}  // namespace
