#include "platform/locations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

// A folder outside the system prefixes, where write access decides.
constexpr const char* kExe = "/srv/vistrel/";

LocationFacts Facts(bool dirWritable, bool fileExists, bool fileWritable) {
    LocationFacts f;
    f.moduleDir = kExe;
    f.moduleDirWritable = dirWritable;
    f.settingsBesideExists = fileExists;
    f.settingsBesideWritable = fileWritable;
    f.home = "/home/ann";
    return f;
}

TEST(Locations, ModeFollowsWhatCanBeWritten) {
    struct Case {
        bool dirWritable, fileExists, fileWritable;
        InstallMode mode;
    };
    const Case cases[] = {
        {true, false, false, InstallMode::Portable},   // a build folder or a folder of one's own
        {true, true, true, InstallMode::Portable},     //
        {true, true, false, InstallMode::Portable},    // the folder decides, not the file
        {false, true, true, InstallMode::Portable},    // a 0666 file in a root-owned folder
        {false, true, false, InstallMode::Installed},  // the system's defaults beside it
        {false, false, false, InstallMode::Installed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dirWritable << c.fileExists << c.fileWritable);
        const FileLocations l = ChooseLocations(Facts(c.dirWritable, c.fileExists, c.fileWritable));
        EXPECT_EQ(l.mode, c.mode);
        if (c.mode == InstallMode::Portable) {
            EXPECT_EQ(l.settingsFile, "/srv/vistrel/QuendalVistrel.ini");
            EXPECT_EQ(l.settingsDefaults, "");
            EXPECT_EQ(l.outputDir, kExe);
            EXPECT_EQ(l.dataDir, kExe);
        } else {
            EXPECT_EQ(l.settingsFile, "/home/ann/.config/vistrel/QuendalVistrel.ini");
            // The file beside the executable, when there is one, gives the defaults.
            EXPECT_EQ(l.settingsDefaults, c.fileExists ? "/srv/vistrel/QuendalVistrel.ini" : "");
            EXPECT_EQ(l.outputDir, "/home/ann/Documents/Vistrel/");
            EXPECT_EQ(l.dataDir, "/home/ann/.local/share/vistrel/");
        }
    }
}

// Under /usr, /opt and /snap the program runs installed whoever runs it (root can write there),
// unless a "portable" file stands beside it; the defaults beneath the user's file are the ones
// beside the executable, else the system's.
TEST(Locations, SystemPrefixRunsInstalledForEveryoneUnlessMarkedPortable) {
    struct Case {
        const char* dir;
        bool dirWritable, marker, besideSettings;
        const char* systemDefaults;
        InstallMode mode;
        const char* defaults;
        const char* loggers;
    };
    const char* kHomeLoggers = "/home/ann/.local/share/vistrel/loggers";
    const Case cases[] = {
        {"/usr/lib/vistrel/", true, false, false, "", InstallMode::Installed, "", kHomeLoggers},
        {"/usr/lib/vistrel/", true, false, false, "/etc/vistrel/QuendalVistrel.ini",
         InstallMode::Installed, "/etc/vistrel/QuendalVistrel.ini", kHomeLoggers},
        {"/usr/local/lib/vistrel/", true, false, true, "/etc/vistrel/QuendalVistrel.ini",
         InstallMode::Installed, "/usr/local/lib/vistrel/QuendalVistrel.ini", kHomeLoggers},
        {"/opt/vistrel/", false, false, false, "", InstallMode::Installed, "", kHomeLoggers},
        {"/snap/vistrel/12/usr/lib/", true, false, false, "", InstallMode::Installed, "",
         kHomeLoggers},
        {"/usr/lib/vistrel/", true, true, false, "/etc/vistrel/QuendalVistrel.ini",
         InstallMode::Portable, "", "/usr/lib/vistrel/loggers"},
        {"/opt/vistrel/", false, true, false, "", InstallMode::Portable, "", kHomeLoggers},
        // Only whole folder names count.
        {"/usrdata/vistrel/", true, false, false, "", InstallMode::Portable, "",
         "/usrdata/vistrel/loggers"},
        {"/optional/", false, false, false, "/etc/vistrel/QuendalVistrel.ini",
         InstallMode::Installed, "/etc/vistrel/QuendalVistrel.ini", kHomeLoggers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dir << c.dirWritable << c.marker);
        LocationFacts f = Facts(c.dirWritable, c.besideSettings, c.dirWritable);
        f.moduleDir = c.dir;
        f.portableMarkerExists = c.marker;
        f.loggersBesideExists = c.dirWritable;
        f.loggersBesideWritable = c.dirWritable;
        f.systemDefaults = c.systemDefaults;
        const FileLocations l = ChooseLocations(f);
        EXPECT_EQ(l.mode, c.mode);
        EXPECT_EQ(l.settingsDefaults, c.defaults);
        EXPECT_EQ(l.loggersDir, c.loggers);
        if (c.mode == InstallMode::Installed) {
            EXPECT_EQ(l.settingsFile, "/home/ann/.config/vistrel/QuendalVistrel.ini");
            EXPECT_EQ(l.outputDir, "/home/ann/Documents/Vistrel/");
        } else {
            EXPECT_EQ(l.settingsFile, std::string(c.dir) + "QuendalVistrel.ini");
            EXPECT_EQ(l.outputDir, c.dir);
        }
    }
}

TEST(Locations, InstalledModeFollowsTheXdgVariables) {
    struct Case {
        const char* configHome;
        const char* dataHome;
        const char* documents;
        const char* settings;
        const char* output;
        const char* data;
    };
    const Case cases[] = {
        {"", "", "", "/home/ann/.config/vistrel/QuendalVistrel.ini", "/home/ann/Documents/Vistrel/",
         "/home/ann/.local/share/vistrel/"},
        {"/cfg", "/data/", "/home/ann/文档", "/cfg/vistrel/QuendalVistrel.ini",
         "/home/ann/文档/Vistrel/", "/data/vistrel/"},
        // Relative values are ignored, as the XDG rules ask.
        {"cfg", "data", "Docs", "/home/ann/.config/vistrel/QuendalVistrel.ini",
         "/home/ann/Documents/Vistrel/", "/home/ann/.local/share/vistrel/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configHome);
        LocationFacts f = Facts(false, false, false);
        f.xdgConfigHome = c.configHome;
        f.xdgDataHome = c.dataHome;
        f.documentsDir = c.documents;
        const FileLocations l = ChooseLocations(f);
        EXPECT_EQ(l.settingsFile, c.settings);
        EXPECT_EQ(l.outputDir, c.output);
        EXPECT_EQ(l.dataDir, c.data);
    }
    // Portable mode ignores them.
    LocationFacts f = Facts(true, false, false);
    f.xdgConfigHome = "/cfg";
    f.documentsDir = "/docs";
    EXPECT_EQ(ChooseLocations(f).settingsFile, "/srv/vistrel/QuendalVistrel.ini");
    EXPECT_EQ(ChooseLocations(f).outputDir, kExe);
}

TEST(Locations, LoggersFolderBesideTheLibraryOnlyWhenItCanBeWritten) {
    struct Case {
        bool dirWritable, loggersExist, loggersWritable;
        const char* xdgDataHome;
        const char* expected;
    };
    const Case cases[] = {
        {true, false, false, "", "/srv/vistrel/loggers"},  // made there on first plug
        {true, true, true, "", "/srv/vistrel/loggers"},
        {false, true, true, "", "/srv/vistrel/loggers"},  // a shared writable folder
        {true, true, false, "", "/home/ann/.local/share/vistrel/loggers"},
        {false, false, false, "", "/home/ann/.local/share/vistrel/loggers"},
        {false, false, false, "/xdg/data", "/xdg/data/vistrel/loggers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dirWritable << c.loggersExist << c.loggersWritable);
        LocationFacts f = Facts(c.dirWritable, false, false);
        f.loggersBesideExists = c.loggersExist;
        f.loggersBesideWritable = c.loggersWritable;
        f.xdgDataHome = c.xdgDataHome;
        EXPECT_EQ(ChooseLocations(f).loggersDir, c.expected);
    }
}

TEST(Locations, DocumentsFolderFromUserDirs) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/ann/Documents"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR=\"$HOME/文档\"",
         "/home/ann/文档"},
        {"XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/home/ann"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "/home/ann/My \"Docs\""},
        {"XDG_DOCUMENTS_DIR=\"a\"\nXDG_DOCUMENTS_DIR=\"$HOME/Later\"\n", "/home/ann/Later"},
        {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", ""},  // not allowed by the format
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK\"\n", ""},
        {"XDG_DOCUMENTS_DIR=\"$HOME/unclosed\n", ""},
        {"#XDG_DOCUMENTS_DIR=\"$HOME/Off\"\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DocumentsDirFromUserDirs(c.text, "/home/ann"), c.expected);
    }
}

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "loc-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};

TEST(Locations, MakeDirectoriesMakesMissingParents) {
    TempFolder tmp;
    ASSERT_FALSE(tmp.Path().empty());
    const std::string deep = tmp.Path() + "/a//b/c/";
    EXPECT_TRUE(MakeDirectories(deep, 0700));
    EXPECT_TRUE(std::filesystem::is_directory(tmp.Path() + "/a/b/c"));
    EXPECT_TRUE(MakeDirectories(deep, 0700));  // already there
    std::ofstream(tmp.Path() + "/file") << "x";
    EXPECT_FALSE(MakeDirectories(tmp.Path() + "/file", 0700));
    EXPECT_FALSE(MakeDirectories(tmp.Path() + "/file/below", 0700));
}

// The facts of this process: the test runs from a writable build folder, so portable.
TEST(Locations, ThisProcessRunsPortableFromItsBuildFolder) {
    const FileLocations l = CurrentLocations();
    EXPECT_EQ(l.mode, InstallMode::Portable);
    EXPECT_EQ(l.outputDir, GatherLocationFacts().moduleDir);
}

// A short command keeps the facts of its first look; a change after that (here the data folder's
// variable) shows once they are no longer kept.
TEST(Locations, KeptFactsAreThoseOfTheFirstLook) {
    const char* before = std::getenv("XDG_DATA_HOME");
    const std::string saved = before != nullptr ? before : "";
    ::setenv("XDG_DATA_HOME", "/srv/first", 1);
    KeepLocationFacts();
    EXPECT_EQ(CurrentLocations().mode, InstallMode::Portable);
    ::setenv("XDG_DATA_HOME", "/srv/second", 1);
    EXPECT_EQ(GatherLocationFacts().xdgDataHome, "/srv/first");
    KeepLocationFacts(false);
    EXPECT_EQ(GatherLocationFacts().xdgDataHome, "/srv/second");
    if (before != nullptr) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// The device library applies the loggers rule to its own folder.
TEST(Locations, LoggersRuleForAnyFolder) {
    EXPECT_EQ(ChooseLoggersDir("/opt/lib", true, false, false, "", "/home/ann"),
              "/opt/lib/loggers");
    EXPECT_EQ(ChooseLoggersDir("/opt/lib/", false, false, false, "", "/home/ann"),
              "/home/ann/.local/share/vistrel/loggers");
    EXPECT_EQ(ChooseLoggersDir("/opt/lib", false, true, true, "/d", "/home/ann"),
              "/opt/lib/loggers");
    EXPECT_EQ(ChooseLoggersDir("/opt/lib", true, true, false, "/d", "/home/ann"),
              "/d/vistrel/loggers");
}

}  // namespace
}  // namespace platform
