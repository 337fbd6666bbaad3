// The .xls workbook file: a BIFF8 Workbook stream (globals, then one worksheet of
// text cells through the shared string table, its columns as wide as their texts) inside a
// compound file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spreadsheet/output.h"
#include "spreadsheet/workbook.h"

namespace xls {

// BIFF8 record types the writer emits.
namespace record {
inline constexpr std::uint16_t kBof = 0x0809;
inline constexpr std::uint16_t kEof = 0x000A;
inline constexpr std::uint16_t kBoundSheet = 0x0085;
inline constexpr std::uint16_t kSst = 0x00FC;
inline constexpr std::uint16_t kContinue = 0x003C;
inline constexpr std::uint16_t kExtSst = 0x00FF;
inline constexpr std::uint16_t kDimensions = 0x0200;
inline constexpr std::uint16_t kRow = 0x0208;
inline constexpr std::uint16_t kLabelSst = 0x00FD;
inline constexpr std::uint16_t kWindow2 = 0x023E;
inline constexpr std::uint16_t kDefColWidth = 0x0055;
inline constexpr std::uint16_t kColInfo = 0x007D;
inline constexpr std::uint16_t kFont = 0x0031;
inline constexpr std::uint16_t kXf = 0x00E0;
inline constexpr std::uint16_t kStyle = 0x0293;
inline constexpr std::uint16_t kInterfaceHdr = 0x00E1;
inline constexpr std::uint16_t kMms = 0x00C1;
inline constexpr std::uint16_t kInterfaceEnd = 0x00E2;
inline constexpr std::uint16_t kWriteAccess = 0x005C;
inline constexpr std::uint16_t kCodePage = 0x0042;
inline constexpr std::uint16_t kDsf = 0x0161;
inline constexpr std::uint16_t kTabId = 0x013D;
inline constexpr std::uint16_t kFnGroupCount = 0x009C;
inline constexpr std::uint16_t kWindowProtect = 0x0019;
inline constexpr std::uint16_t kProtect = 0x0012;
inline constexpr std::uint16_t kPassword = 0x0013;
inline constexpr std::uint16_t kProt4Rev = 0x01AF;
inline constexpr std::uint16_t kProt4RevPass = 0x01BC;
inline constexpr std::uint16_t kWindow1 = 0x003D;
inline constexpr std::uint16_t kBackup = 0x0040;
inline constexpr std::uint16_t kHideObj = 0x008D;
inline constexpr std::uint16_t kDateMode = 0x0022;
inline constexpr std::uint16_t kPrecision = 0x000E;
inline constexpr std::uint16_t kRefreshAll = 0x01B7;
inline constexpr std::uint16_t kBookBool = 0x00DA;
inline constexpr std::uint16_t kUsesElfs = 0x0160;
inline constexpr std::uint16_t kDefaultRowHeight = 0x0225;
inline constexpr std::uint16_t kWsBool = 0x0081;
}  // namespace record

// Largest record body; longer data continues in CONTINUE records.
inline constexpr std::size_t kMaxRecordBody = 8224;
// Every cell uses this XF: the default cell format after the 15 style formats.
inline constexpr std::uint16_t kCellXf = 15;

// The Workbook stream on its own, as it goes into the compound file (before any padding).
std::vector<std::uint8_t> WorkbookStream(const Workbook& book);

// The whole file. Returns 0 or an errno value: EFBIG when the workbook is too large for the
// format, or what the sink reported.
int WriteXls(const Workbook& book, ByteSink& sink);

// The whole file in memory; empty on failure.
std::vector<std::uint8_t> XlsBytes(const Workbook& book);

// Saves the file at path (UTF-8) by the output rule of every writer (platform/replace_file.h):
// by way of a temporary file in the same directory, flushed to disk and renamed over path once
// complete; to a FIFO, a device or /dev/stdout as a stream. On failure the temporary file is
// removed and whatever was at path stays as it was. Returns 0 or an errno value.
int SaveXls(const Workbook& book, const std::string& path);

}  // namespace xls
