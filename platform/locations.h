// Where the program's files go. Beside the executable when the user can write there (portable:
// an unpacked build or a folder of the user's own) or a file named "portable" stands beside it,
// else in the user's folders as the XDG base directory rules give them (installed: under a
// system prefix, /usr, /opt or /snap, for every user, root included). The device library is
// always the one beside the real executable; only the files the program writes move.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class InstallMode { Portable, Installed };

inline constexpr const char* kSettingsFileName = "QuendalVistrel.ini";
// The folder of the program's own under the user's configuration, data and documents folders.
inline constexpr const char* kUserFolderName = "vistrel";
// The subfolder of the documents folder that receives workbooks and reports.
inline constexpr const char* kDocumentsFolderName = "Vistrel";
inline constexpr const char* kLoggersFolderName = "loggers";
// A file (of any content) of this name beside the executable makes the program portable
// wherever it stands.
inline constexpr const char* kPortableMarkerName = "portable";

// What the choice depends on, as the file system and the environment tell it.
struct LocationFacts {
    std::string moduleDir;  // the real executable's folder, with a trailing '/'
    bool moduleDirWritable = false;
    bool portableMarkerExists = false;  // moduleDir + kPortableMarkerName
    bool settingsBesideExists = false;  // moduleDir + kSettingsFileName
    bool settingsBesideWritable = false;
    bool loggersBesideExists = false;  // moduleDir + kLoggersFolderName
    bool loggersBesideWritable = false;
    std::string home;           // $HOME, else the password database's entry
    std::string xdgConfigHome;  // as set, "" when unset; a relative one is ignored
    std::string xdgDataHome;
    std::string documentsDir;    // the user's documents folder when configured, else ""
    std::string systemDefaults;  // SystemSettingsFile() when it is a file, else ""
};

struct FileLocations {
    InstallMode mode = InstallMode::Portable;
    std::string settingsFile;  // read and written
    // Read beneath settingsFile: a key the user's file lacks comes from here. Only in installed
    // mode: a settings file beside the executable when there is one, else the system's
    // (SystemSettingsFile()) when there is one; else "".
    std::string settingsDefaults;
    std::string outputDir;   // workbooks and reports, with a trailing '/'
    std::string dataDir;     // the program's own data (the archive), with a trailing '/'
    std::string loggersDir;  // the simulated library's loggers, without a trailing '/'
};

// The rule, without touching anything:
// - portable when a "portable" file stands beside the executable, or, outside a system prefix
//   (IsSystemPrefixDir), when the executable's folder is writable or a settings file beside it
//   exists and is writable: every file beside the executable;
// - installed otherwise: the settings file in $XDG_CONFIG_HOME/vistrel/ (~/.config), workbooks
//   and reports in the documents folder (~/Documents) under Vistrel/, data in
//   $XDG_DATA_HOME/vistrel/ (~/.local/share).
// The loggers folder is the one beside the executable when it can be written there (it exists
// and is writable, or it is missing and the folder is writable) and the folder is not under a
// system prefix without a "portable" file; else $XDG_DATA_HOME/vistrel/loggers, whichever the
// mode.
FileLocations ChooseLocations(const LocationFacts& facts);

// True for a folder under /usr, /opt or /snap: a program there is installed for every user,
// root included, whether or not the user can write the folder.
bool IsSystemPrefixDir(std::string_view dir);

// The system's settings defaults, beneath every user's settings file:
// <sysconfdir>/vistrel/QuendalVistrel.ini (/etc for a program installed under /usr).
std::string SystemSettingsFile();

// The loggers part of the rule on its own, for a folder other than the executable's (the
// device library finds its loggers beside itself): besideDir + "loggers" when it can be written
// there, else the user's data folder's vistrel/loggers.
std::string ChooseLoggersDir(const std::string& besideDir, bool besideDirWritable,
                             bool loggersExist, bool loggersWritable,
                             const std::string& xdgDataHome, const std::string& home);

// ChooseLoggersDir with the facts of besideDir and of this process's environment.
std::string LoggersFolderBeside(const std::string& besideDir);

// The documents folder that a user-dirs.dirs text names (XDG_DOCUMENTS_DIR="$HOME/..." or an
// absolute path), "" when it names none.
std::string DocumentsDirFromUserDirs(std::string_view userDirsText, std::string_view home);

// The facts of this process: /proc/self/exe, the environment, write access for the effective
// user. Gathered anew at every call, unless KeepLocationFacts asked for them to be kept.
LocationFacts GatherLocationFacts();

// For a program that runs one short command (the command line): from the next call on, the facts
// are gathered once and kept for the rest of the process, so that a command finds its folders
// with one look at the file system instead of one per path it builds. A program that runs for
// long (the window, a watch) never asks: a folder made writable meanwhile counts from then on.
// false gathers anew again at every call.
void KeepLocationFacts(bool keep = true);

// ChooseLocations(GatherLocationFacts()), found anew on every call (unless the facts are kept): a
// folder made writable while the program runs counts from then on, as the window builds each path
// anew.
FileLocations CurrentLocations();

// CurrentLocations().outputDir, made (with its parents) when it is missing: the folder the
// workbooks and the reports are saved in.
std::string OutputFolder();

// The mode of the program's own folders (settings, data, loggers), whichever program makes
// them first, as the XDG rules ask: the archive holds records of the user's shipments. A
// folder that exists already keeps the mode its owner gave it.
inline constexpr unsigned kPrivateFolderMode = 0700;

// Makes the folder and its missing parents with the given mode (less the umask):
// kPrivateFolderMode for the configuration and data folders, 0755 for the documents. True when
// it is a folder afterwards.
bool MakeDirectories(const std::string& dir, unsigned mode);

}  // namespace platform
