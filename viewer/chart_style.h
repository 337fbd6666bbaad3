// SPDX-License-Identifier: GPL-3.0-or-later
// The colours of the record's chart, one set for the window and the report: each series, its
// limits, and the shading of the excursions (over the plot's height for temperature, a band
// along the top for humidity).
#pragma once

#include <QColor>

namespace viewer::chart_style {

inline const QColor kTemperature(0xC0, 0x39, 0x2B);
inline const QColor kHumidity(0x1E, 0x84, 0x49);
inline const QColor kTempHigh(0xE6, 0x7E, 0x22);
inline const QColor kTempLow(0x29, 0x80, 0xB9);
inline const QColor kHumLimit(0x8E, 0x44, 0xAD);
inline const QColor kTempAboveShade(231, 76, 60, 55);
inline const QColor kTempBelowShade(52, 152, 219, 55);
inline const QColor kHumAboveShade(142, 68, 173, 130);
inline const QColor kHumBelowShade(183, 149, 11, 130);
// An alarm verdict's text (the graph window's banner, #a01010).
inline const QColor kVerdictAlarm(0xA0, 0x10, 0x10);
// The share of the plot's height the humidity band takes.
inline constexpr double kHumBand = 0.04;

}  // namespace viewer::chart_style
