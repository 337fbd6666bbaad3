#include "config/set_rules.h"

namespace config {
namespace {

// Written as "inside" tests so that a NaN entry is outside every range.
bool Within(double value, double low, double high) { return value >= low && value <= high; }
bool Within(std::int32_t value, std::int32_t low, std::int32_t high) {
    return value >= low && value <= high;
}

}  // namespace

const TemperatureRange* FindTemperatureRange(device::DeviceType type, std::int32_t unitIndex) {
    const bool celsius = unitIndex == 0;
    for (const TemperatureRange& row : kTemperatureRanges) {
        if (row.type == type && row.celsius == celsius) return &row;
    }
    return nullptr;
}

std::string LowLimitMessage(std::string_view highLimitMessage) {
    std::string text(highLimitMessage);
    if (const auto at = text.find("max"); at != std::string::npos) text.replace(at, 3, "min");
    return text;
}

std::optional<std::string> FirstRefusal(const device::SettingsEntries& e, device::DeviceType type) {
    if (!Within(e.delayMinutes, 0, 255)) return "延时启动只必须小于255";

    if (e.humHighPercent < e.humLowPercent) {
        return "The max of Humidity must be set bigger than the min";
    }
    if (!Within(e.humHighPercent, 0, 100)) {
        return "The max of Humidity must be set between 0% and 100%";
    }
    if (!Within(e.humLowPercent, 0, 100)) {
        return "The min of Humidity must be set between 0% and 100%";
    }
    if (e.tempLow > e.tempHigh) return "The max of temperature must be set bigger than the min";

    switch (type) {
        case device::DeviceType::Disposable:
            return "一次性使用设备不可配置！";
        case device::DeviceType::RepetitiveT:
            if (e.humHighPercent != 0 || e.humLowPercent != 0) {
                return "单温度设备不可配置湿度上下限，请设为0！";
            }
            break;
        case device::DeviceType::RepetitiveTI:
        case device::DeviceType::RepetitiveTH:
            break;
    }

    const TemperatureRange* range = FindTemperatureRange(type, e.unitIndex);
    if (range == nullptr) return "一次性使用设备不可配置！";  // no other type lacks a row
    if (!Within(e.tempHigh, range->low, range->high)) return std::string(range->highLimitMessage);
    if (!Within(e.tempLow, range->low, range->high)) {
        return LowLimitMessage(range->highLimitMessage);
    }

    if (!Within(e.hours, 0, 15)) return "时间间隔（小时）必须为小于等于15小时正整数！";
    if (!Within(e.minutes, 0, 59)) return "时间间隔（分钟）输入有误！";
    if (!Within(e.seconds, 0, 50) || e.seconds % 10 != 0) return "时间间隔（秒）必须10秒的倍数！";
    if (e.hours == 0 && e.minutes == 0 && e.seconds == 0) return "时间间隔不能为零！";

    return std::nullopt;
}

}  // namespace config
