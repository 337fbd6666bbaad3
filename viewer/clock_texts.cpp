// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/clock_texts.h"

#include <cstdio>

#include "viewer/report_model.h"

namespace viewer {
namespace {

using analysis::ClockFlag;

bool English(device::Language language) { return language == device::Language::English; }

std::uint64_t Magnitude(std::int64_t seconds) {
    return seconds < 0 ? static_cast<std::uint64_t>(-(seconds + 1)) + 1
                       : static_cast<std::uint64_t>(seconds);
}

}  // namespace

std::string ClockDriftText(const analysis::ClockCheck& check, device::Language language) {
    const bool en = English(language);
    if (!check.compared) {
        return en ? "logger clock not compared with a PC's (archived before it was)"
                  : "记录仪时钟未与电脑时钟比对（存档早于此功能）";
    }
    if (!check.zoneKnown) {
        return en ? "logger clock drift unknown: the logger's time zone is not known"
                  : "记录仪时钟偏差未知：记录仪的时区未知";
    }
    if (!check.driftSeconds) {
        return en ? "logger clock drift unknown: the logger's clock is no date"
                  : "记录仪时钟偏差未知：记录仪时钟不是有效日期";
    }
    const std::int64_t drift = *check.driftSeconds;
    if (drift == 0) return en ? "logger clock in step with the PC" : "记录仪时钟与电脑一致";
    const std::string amount = DurationText(Magnitude(drift), language);
    if (en) return "logger clock " + amount + (drift < 0 ? " behind the PC" : " ahead of the PC");
    return std::string("记录仪时钟比电脑") + (drift < 0 ? "慢" : "快") + amount;
}

std::vector<std::string> ClockFlagTexts(const analysis::ClockCheck& check,
                                        device::Language language) {
    const bool en = English(language);
    const std::string offset = check.stopOffsetSeconds
                                   ? DurationText(Magnitude(*check.stopOffsetSeconds), language)
                                   : std::string();
    std::vector<std::string> texts;
    for (const ClockFlag flag : check.flags) {
        switch (flag) {
            case ClockFlag::Drift:
                texts.push_back(en ? "the logger's clock is more than 2 min off the PC's"
                                   : "记录仪时钟与电脑相差超过2分钟");
                break;
            case ClockFlag::StopInFuture:
                texts.push_back(en ? "the stop time lies in the future (after the PC's clock)"
                                   : "停止时间在未来（晚于电脑时钟）");
                break;
            case ClockFlag::StopBeforeStart:
                texts.push_back(en ? "the stop time lies before the start time"
                                   : "停止时间早于开始时间");
                break;
            case ClockFlag::ClockBehindStop:
                texts.push_back(en ? "the logger's clock reads earlier than the stop time: it was "
                                     "set back or reset after the recording"
                                   : "记录仪时钟早于停止时间：记录结束后时钟被调回或复位");
                break;
            case ClockFlag::ClockSetBack:
                texts.push_back(en ? "the stop time lies " + offset +
                                         " before the last sample's time: the clock was set "
                                         "back or reset during the recording"
                                   : "停止时间比最后一个样本的时间早" + offset +
                                         "：记录期间时钟被调回或复位");
                break;
            case ClockFlag::Gap:
                texts.push_back(en ? "the stop time lies " + offset +
                                         " after the last sample's time: the clock leapt ahead "
                                         "or the recording paused (a gap)"
                                   : "停止时间比最后一个样本的时间晚" + offset +
                                         "：记录期间时钟跳快或记录中断");
                break;
        }
    }
    return texts;
}

std::string ClockWarningText(const analysis::ClockCheck& check, device::Language language) {
    const std::vector<std::string> texts = ClockFlagTexts(check, language);
    if (texts.empty()) return {};
    const bool en = English(language);
    std::string line = en ? "Clock warning: " : "时钟警告：";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) line += en ? "; " : "；";
        line += texts[i];
    }
    return line;
}

std::string ClockZoneText(const std::optional<device::ClockReading>& reading,
                          device::Language language) {
    const bool en = English(language);
    if (!reading || !reading->zoneOffsetSeconds) {
        return en ? "times on the logger's clock; its time zone is not known"
                  : "时间为记录仪时钟；其时区未知";
    }
    const std::int32_t offset = *reading->zoneOffsetSeconds;
    const std::int32_t minutes = (offset < 0 ? -offset : offset) / 60;
    char text[16];
    std::snprintf(text, sizeof text, "UTC%c%02d:%02d", offset < 0 ? '-' : '+',
                  static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    return (en ? "times on the logger's clock, " : "时间为记录仪时钟，") + std::string(text);
}

const char* ClockHeading(device::Language language) { return English(language) ? "Clock" : "时钟"; }

}  // namespace viewer
