// What the device information page knows of the connected logger: the texts it shows, and
// what the history download leaves for the workbook. Plain data, shared by the page (which
// derives from it), the once-a-second refresh and the export. Texts are UTF-8.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "device/history_layout.h"
#include "device/logger_session.h"
#include "device/settings_block.h"

namespace info {

inline constexpr const char* kChinese = "中文";
inline constexpr const char* kEnglish = "English";

struct DeviceRecord {
    // Shown on the page; these are also the texts of the unconnected state.
    std::string m_strType = "未连接";
    // The page's serial (the window's m_nSerial): the settings block's eight serial bytes, shown
    // and named after as device::SerialText gives them.
    device::SerialDigits m_serialDigits{};
    int m_nIntervalSec = 0;  // set by the export
    std::string m_strLanguage = kChinese;
    std::string m_strInterval = "0秒";
    std::string m_strDelay = "0分";
    std::string m_strUnit = "℃";
    std::string m_strDeviceTime = "年/月/日 时:分:秒";
    std::string m_strTempLimit = "--/--";
    std::string m_strHumiLimit = "--/--";
    std::string m_strDeviceNote;

    // Filled by the history download, read by the workbook builder.
    std::string m_strStartTime;
    std::string m_strStopTime;
    std::string m_strDataPoints;
    std::string m_strTotalTime;
    std::string m_strTempMax;
    std::string m_strTempMin;
    std::string m_strTempAvg;
    std::string m_strTempMkt;
    std::string m_strHumiMax;
    std::string m_strHumiMin;
    std::string m_strHumiAvg;
    device::LoggerTime m_timeCursor;
    std::vector<std::uint8_t> m_pTempSamples;  // sampleCount * 2 + 400 bytes
    std::vector<std::uint8_t> m_pHumiSamples;  // RepetitiveTH only

    // Exports under way on this record, counted from the start of an export until its last box
    // is dismissed (history::ExportHistory). The once-a-second refresh of the page that owns
    // the record leaves the logger alone meanwhile: a modal box runs the timer, and the export
    // may hold the logger open while its box shows.
    int m_nExportsRunning = 0;
    bool ExportInProgress() const { return m_nExportsRunning > 0; }

    // The sessions of the exports now running on this record, while they last. An export holds
    // its logger open from the open until the handle is closed, which is after the box of a
    // failed download; the once-a-second refresh (a modal box runs the timer) leaves the logger
    // and the page alone meanwhile, and refreshes as usual during the rest of the export, its
    // closing box included.
    std::vector<const device::LoggerSession*> m_exportSessions;
    bool ExportHoldsLogger() const {
        return std::any_of(m_exportSessions.begin(), m_exportSessions.end(),
                           [](const device::LoggerSession* session) { return session->IsOpen(); });
    }

    // What the page shows, as values to compare.
    auto DisplayTexts() const {
        return std::make_tuple(m_strType, m_serialDigits, m_strLanguage, m_strInterval, m_strDelay,
                               m_strUnit, m_strDeviceTime, m_strTempLimit, m_strHumiLimit,
                               m_strDeviceNote);
    }

    // The unconnected state's texts; the export's members stay as they are.
    void ResetDisplayTexts() {
        const DeviceRecord fresh;
        m_strType = fresh.m_strType;
        m_serialDigits = {};
        m_strLanguage = fresh.m_strLanguage;
        m_strInterval = fresh.m_strInterval;
        m_strDelay = fresh.m_strDelay;
        m_strUnit = fresh.m_strUnit;
        m_strDeviceTime = fresh.m_strDeviceTime;
        m_strTempLimit = fresh.m_strTempLimit;
        m_strHumiLimit = fresh.m_strHumiLimit;
        m_strDeviceNote.clear();
    }
};

}  // namespace info
