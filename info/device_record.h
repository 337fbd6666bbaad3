// What the device information page knows of the connected logger: the texts it shows, and
// what the history download leaves for the workbook. Plain data, shared by the page (which
// derives from it), the once-a-second refresh and the export. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/history_layout.h"

namespace info {

inline constexpr const char* kChinese = "中文";
inline constexpr const char* kEnglish = "English";

struct DeviceRecord {
    // Shown on the page; these are also the texts of the unconnected state.
    std::string m_strType = "未连接";
    std::int32_t m_nSerial = 0;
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

    // The unconnected state's texts; the export's members stay as they are.
    void ResetDisplayTexts() {
        const DeviceRecord fresh;
        m_strType = fresh.m_strType;
        m_nSerial = 0;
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
