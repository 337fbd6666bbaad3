// What the commands of vistrel-cli share: the exit statuses, the device library bound on first
// use, the enumeration of the loggers present, message boxes turned into lines, and the
// download's progress bar. Each command lives in a file of its own and adds itself to the
// shared command-line parser (cli/commands.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/contract.h"
#include "device/settings_block.h"
#include "platform/library.h"
#include "platform/message_box.h"

namespace cli {

// The exit statuses of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // an operation refused or failed; its message printed
inline constexpr int kExitUsage = 2;   // a bad flag or value
inline constexpr int kExitNoLogger = 3;

// The window's message when the device library is missing or lacks an entry point.
inline constexpr const char* kLibraryMissingMessage = "Failed to load SCSI.dll";

// Shared by the commands for one run of the program.
class Context {
  public:
    Context() = default;
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The device library beside the executable, bound at the first call, as the window binds
    // it; nullptr (its message printed) when it cannot be loaded or lacks an entry point.
    const device::DeviceApi* Api();

    // The command the parser chose; returns its exit status.
    std::function<int()> run;

  private:
    platform::HMODULE m_hDeviceLibrary = nullptr;
    bool m_bTried = false;
    device::DeviceApi m_api;
};

// Text from a logger, an archive or a server as a terminal may show it: control characters (C0,
// DEL and, in UTF-8, C1) and bytes that are no valid UTF-8 become '?', so that a note, a host
// name or a server's message cannot move the cursor or change the terminal's state.
std::string Printable(std::string text);

// One line of text and a newline, on standard output or standard error; a line on standard
// error is a message and always goes through Printable.
void PrintOut(std::string_view line);
void PrintError(std::string_view line);

// The lines PrintError would print, kept instead for as long as the object lives (the station
// reports a writer's reason on its own line). Not nested.
class ErrorLines {
  public:
    ErrorLines();
    ~ErrorLines();
    ErrorLines(const ErrorLines&) = delete;
    ErrorLines& operator=(const ErrorLines&) = delete;

    // The lines kept so far joined by "; ", then forgets them.
    std::string Take();

  private:
    std::vector<std::string> m_lines;
};

// Message boxes of the core printed as lines for as long as the object lives; the presenter
// installed before comes back when it goes. Immediate prints every box at once on a stream
// (what a box before a process end needs); Collect keeps the texts for the caller to print
// once it knows the outcome, with a prefix (the logger's serial under `set --all`).
class BoxLines {
  public:
    enum class Mode { Immediate, Collect };
    explicit BoxLines(Mode mode, std::FILE* stream = stderr);
    ~BoxLines();
    BoxLines(const BoxLines&) = delete;
    BoxLines& operator=(const BoxLines&) = delete;

    // The texts collected so far, then forgets them.
    std::vector<std::string> Take();

  private:
    platform::MessageBoxPresenter m_previous;
    std::vector<std::string> m_texts;
};

// A logger found by the enumeration: its index, and its settings block when it answered one
// (the failure's message otherwise).
struct FoundLogger {
    std::int32_t index = 0;
    std::optional<device::SettingsBlock> settings;
    std::string failure;
};

// Asks the device library for index 0, 1, 2, ... until it answers no logger, reading each
// one's settings block in its own session.
std::vector<FoundLogger> FindLoggers(const device::DeviceApi& api);

// The serial's text (device::SerialText), or "#<index>" without a settings block.
std::string LoggerName(const FoundLogger& logger);

// Which logger a command works on: --index N, or --serial S (the serial as `list` shows it;
// leading zeros may be given).
struct LoggerChoice {
    std::int32_t index = 0;
    std::string serial;  // empty: by index
};

// The index of the logger chosen. By serial the loggers present are asked; nullopt, its message
// printed and status set, when none has that serial (3) or more than one has (1).
std::optional<std::int32_t> ChosenIndex(const device::DeviceApi& api, const LoggerChoice& choice,
                                        int& status);

// Draws a bar on standard error while a download runs, when standard error is a terminal;
// draws nothing otherwise. Clears its line when it goes.
class ProgressBar {
  public:
    explicit ProgressBar(std::string label);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Update(std::size_t done, std::size_t total);

  private:
    std::string m_label;
    bool m_bShown;
    bool m_bDrawn = false;
    int m_nLastPercent = -1;
};

// Writes bytes to path by the output rule of every writer (platform/replace_file.h: a file
// replaced whole or not at all, a FIFO, a device or /dev/stdout written as a stream, a planted
// link refused); "-" is standard output. False with error ("Cannot write <path>: <reason>") set
// otherwise.
bool WriteOutput(const std::string& path, std::string_view bytes, std::string& error);

// WriteOutput with the bytes made in pieces as they are written (platform::WriteOutputPieces):
// produce hands each piece to the writer it is given. replaced, when given, tells whether a
// file was replaced whole by exactly the pieces (not a stream).
bool WriteOutputPieces(
    const std::string& path,
    const std::function<int(const std::function<int(std::string_view)>&)>& produce,
    std::string& error, bool* replaced = nullptr);

// The path an --output names for the writers: "-" is /dev/stdout.
std::string OutputPath(const std::string& path);

}  // namespace cli
