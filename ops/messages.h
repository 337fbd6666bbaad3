// The outcomes of the logger operations (reading the logger, the Set command, the history
// export) and the message text each one is told with: one table for every front end. The
// window shows these texts in its message boxes; the command line prints the same texts.
// Texts are fixed, some Chinese and some English, and do not follow the display language.
//
// What is not here: the texts of the Set command's entry checks (config/set_rules.cpp, one
// table with the rules they belong to) and of the workbook builder's own failures
// (export/excel_exporter.cpp), which that builder shows itself before it reports a failure.
#pragma once

#include <string_view>

namespace ops {

// Reading the logger into the device information page (the page's button and the timer).
enum class ReadStatus { Ok, OpenFailed, SettingsReadFailed, NoMagic, NoteReadFailed };

// The Set command, from the library check to the last verified area.
enum class SetStatus {
    Ok,
    NoLibrary,
    NoteTooLong,
    NoteConversionFailed,
    OpenFailed,
    SettingsReadFailed,
    Refused,  // one of the entry checks: the text is the check's own (config/set_rules.h)
    SettingsWriteFailed,
    SettingsVerifyReadFailed,
    SettingsMismatch,
    DirectoryReadFailed,
    DirectoryWriteFailed,
    DirectoryVerifyReadFailed,
    DirectoryMismatch,
    NoteAreaReadFailed,
    NoteAreaWriteFailed,
    NoteAreaVerifyReadFailed,
    NoteAreaMismatch,
};

// The history export, from the library check to the saved workbook.
enum class ExportStatus {
    Ok,
    NoLibrary,  // the page holds no entry points to reach a logger with
    OpenFailed,
    SettingsReadFailed,
    NoSettings,  // the settings block lacks its magic bytes
    HeaderReadFailed,
    NoRecord,            // recordMarker is not 0x55
    InvalidSampleCount,  // 32768 or more samples (negative as stored)
    NoteReadFailed,
    OutOfMemory,
    SampleReadFailed,
    WorkbookFailed,    // the workbook builder returned nonzero
    WorkbookNotSaved,  // it could not be saved there; its own box named the file and the reason
};

// The text an operation ends with for a status. SetStatus::Refused and
// ExportStatus::WorkbookNotSaved have none here (empty): the check's own text, and the box that
// names the file (export/workbook_target.h), tell them.
std::string_view MessageOf(ReadStatus status);
std::string_view MessageOf(SetStatus status);
std::string_view MessageOf(ExportStatus status);

// Texts that more than one place shows.
inline constexpr std::string_view kSetNoLibraryText =
    "SCSI.dll is not loaded: the logger cannot be set";
inline constexpr std::string_view kExportNoLibraryText =
    "SCSI.dll is not loaded: the history cannot be exported";
inline constexpr std::string_view kOutOfMemoryText = "内存不够，数据无法正常导出！！";
inline constexpr std::string_view kExportSucceededText =
    "导出成功！EXCEL文件位置为本软件的文件目录下！";

}  // namespace ops
