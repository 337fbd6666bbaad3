#include "ops/messages.h"

#include <array>
#include <utility>

namespace ops {
namespace {

// The texts two operations share, written once.
constexpr std::string_view kOk = "OK!";
constexpr std::string_view kOpenFailed = "Failed to open vistrel device!";
constexpr std::string_view kSettingsReadFailed = "Failed to get setting information";
constexpr std::string_view kNoSettings = "No setting information";
constexpr std::string_view kMedia1ReadFailed = "Failed to read media 1";
constexpr std::string_view kMedia2ReadFailed = "Failed to read media 2";

constexpr std::pair<ReadStatus, std::string_view> kReadTexts[] = {
    {ReadStatus::Ok, kOk},
    {ReadStatus::OpenFailed, kOpenFailed},
    {ReadStatus::SettingsReadFailed, kSettingsReadFailed},
    {ReadStatus::NoMagic, kNoSettings},
    {ReadStatus::NoteReadFailed, kMedia2ReadFailed},
};

constexpr std::pair<SetStatus, std::string_view> kSetTexts[] = {
    {SetStatus::Ok, kOk},
    {SetStatus::NoLibrary, kSetNoLibraryText},
    {SetStatus::NoteTooLong, "备注不可超过20个中文字!"},
    {SetStatus::NoteConversionFailed, "配置异常退出，请重新启动软件!"},
    {SetStatus::OpenFailed, "打开设备失败!"},
    {SetStatus::SettingsReadFailed, "未成功读取设备信息！"},
    {SetStatus::Refused, ""},
    {SetStatus::SettingsWriteFailed, "Failed to write setting information"},
    {SetStatus::SettingsVerifyReadFailed, "Failed to verify setting information"},
    {SetStatus::SettingsMismatch, "Error Setting,Please Check"},
    {SetStatus::DirectoryReadFailed, kMedia1ReadFailed},
    {SetStatus::DirectoryWriteFailed, "Failed to write media 1"},
    {SetStatus::DirectoryVerifyReadFailed, kMedia1ReadFailed},
    {SetStatus::DirectoryMismatch, "Failed to write media 1(different)"},
    {SetStatus::NoteAreaReadFailed, kMedia2ReadFailed},
    {SetStatus::NoteAreaWriteFailed, "Failed to write media 2"},
    {SetStatus::NoteAreaVerifyReadFailed, kMedia2ReadFailed},
    {SetStatus::NoteAreaMismatch, "Failed to write media 2(different)"},
};

constexpr std::pair<ExportStatus, std::string_view> kExportTexts[] = {
    {ExportStatus::Ok, kExportSucceededText},
    {ExportStatus::NoLibrary, kExportNoLibraryText},
    {ExportStatus::OpenFailed, kOpenFailed},
    {ExportStatus::SettingsReadFailed, kSettingsReadFailed},
    {ExportStatus::NoSettings, kNoSettings},
    {ExportStatus::HeaderReadFailed, "Failed to read history header"},
    {ExportStatus::NoRecord, "设备没有可以导出的记录数据"},
    {ExportStatus::InvalidSampleCount, "Invalid number of samples in history header"},
    {ExportStatus::NoteReadFailed, kMedia2ReadFailed},
    {ExportStatus::OutOfMemory, kOutOfMemoryText},
    {ExportStatus::SampleReadFailed, "读取历史数据错误！中断..."},
    {ExportStatus::WorkbookFailed, "Failed to make Excel!"},
    {ExportStatus::WorkbookNotSaved, ""},
};

// Every status has its row, in the order of its enumeration.
template <typename Status, std::size_t N>
constexpr bool Complete(const std::pair<Status, std::string_view> (&table)[N], Status last) {
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<std::size_t>(table[i].first) != i) return false;
    }
    return static_cast<std::size_t>(last) + 1 == N;
}
static_assert(Complete(kReadTexts, ReadStatus::NoteReadFailed));
static_assert(Complete(kSetTexts, SetStatus::NoteAreaMismatch));
static_assert(Complete(kExportTexts, ExportStatus::WorkbookNotSaved));

template <typename Status, std::size_t N>
std::string_view Lookup(const std::pair<Status, std::string_view> (&table)[N], Status status) {
    const auto i = static_cast<std::size_t>(status);
    return i < N ? table[i].second : std::string_view{};
}

}  // namespace

std::string_view MessageOf(ReadStatus status) { return Lookup(kReadTexts, status); }
std::string_view MessageOf(SetStatus status) { return Lookup(kSetTexts, status); }
std::string_view MessageOf(ExportStatus status) { return Lookup(kExportTexts, status); }

}  // namespace ops
