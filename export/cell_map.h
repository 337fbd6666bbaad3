// The workbook's cells as a function of the device information page's record: the summary
// block in rows 1 to 14 and one row per sample from row 15 on, columns 1 to 4. The cells go
// to a sink as they are made, so the builder can store them straight into its value array.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "info/device_record.h"

namespace history {

// Receives a cell's text (UTF-16, as the value array holds it) for a sheet row and column, both
// counted from 1. It refers to the caller's callable, which outlives the call it is passed to;
// a call through it costs one indirect call, and nothing is allocated.
class CellSink {
  public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, CellSink> &&
             std::is_invocable_v<F&, std::u16string_view, int, int>)
        CellSink(F&& put)  // implicit: a lambda passes as it is
        : m_object(static_cast<void*>(std::addressof(put))),
          m_call([](void* object, std::u16string_view text, int row, int column) {
              (*static_cast<std::remove_reference_t<F>*>(object))(text, row, column);
          }) {}

    void operator()(std::u16string_view text, int row, int column) const {
        m_call(m_object, text, row, column);
    }

  private:
    void* m_object;
    void (*m_call)(void*, std::u16string_view, int, int);
};

// Rows above the sample list, and the empty row below it: n samples take n + 15 rows.
inline constexpr int kSummaryRows = 14;
inline constexpr int kColumns = 4;
constexpr int SheetRowCount(int sampleCount) { return sampleCount + kSummaryRows + 1; }

// "A1:D<n + 15>", the range that receives the whole value array.
std::string RangeAddress(int sampleCount);

// The page's type text names a temperature/humidity logger (in either language).
bool IsRepetitiveTHName(std::string_view typeText);
bool IsDisposableName(std::string_view typeText);

// Cell (2, 4): the serial's text (device::SerialText: decimal for a serial of digits) behind a
// prefix chosen by the type text ("TH ", "TI ", "T ", none for any other text).
std::string SerialCellText(std::string_view typeText, const device::SerialDigits& serial);

// directory (ending in '/') + the serial's text + ".xls"; the type prefix is not part of it.
std::string WorkbookFileName(std::string_view directory, const device::SerialDigits& serial);

// The number of sample rows: the number in m_strDataPoints, as the download left it. Bounded
// by the samples the page's buffers hold, so that a record that does not come from a complete
// download never makes the list read past its buffers; anything unreadable counts 0.
int SampleRowCount(const info::DeviceRecord& page);

// Produces every cell of the sheet for sampleCount samples (SampleRowCount of the page), each
// cell once. Advances page.m_timeCursor by m_nIntervalSec once per sample row, so that
// afterwards it holds the time of the sample after the last one.
void ProduceCells(info::DeviceRecord& page, int sampleCount, CellSink put);

}  // namespace history
