// A record's verdict under an alarm profile as the graph window and the report show it: the
// banner, a row per rule (what it allows, what it counted, its status, its first alarm) and a
// row per excursion it counts, in the logger's language. Pure: no Qt.
#pragma once

#include <string>
#include <vector>

#include "analysis/alarm_profile.h"
#include "device/download.h"
#include "device/settings_block.h"

namespace viewer {

struct VerdictTexts {
    const char* heading;      // "Verdict"
    const char* pass;         // the banner's word for a pass
    const char* alarm;        // and for an alarm
    const char* profile;      // "Profile"
    const char* profileList;  // the window's list of profiles
    const char* example;      // after an example profile's title
    const char* firstAlarm;   // "First alarm"
    const char* rule;
    const char* zone;
    const char* allowed;
    const char* counted;
    const char* status;
    const char* statusPass;
    const char* statusAlarm;
    const char* statusNotApplicable;
    const char* excursionsHeading;  // the excursions the profile's rules count
    const char* direction;
    const char* above;
    const char* below;
    const char* start;
    const char* end;
    const char* duration;
    const char* noExcursions;
    const char* refused;  // before a refused profile's file, line and reason
};

const VerdictTexts& VerdictTextsFor(device::Language language);

struct VerdictRuleRow {
    std::string rule;
    std::string zone;
    std::string allowed;
    std::string counted;  // the time, or the highest MKT
    std::string status;
    std::string firstAlarm;  // empty without an alarm
    bool alarm = false;
};

struct VerdictExcursionRow {
    std::string rule;
    std::string direction;
    std::string start;
    std::string end;
    std::string duration;
};

struct VerdictModel {
    bool alarm = false;
    std::string banner;      // "ALARM · Vaccine fridge 2-8 °C"
    std::string profile;     // "Vaccine fridge 2-8 °C (vaccine-fridge-2-8)"
    std::string firstAlarm;  // the time, or empty
    std::vector<VerdictRuleRow> rules;
    std::vector<VerdictExcursionRow> excursions;  // every rule's, in the order of the rules
};

VerdictModel MakeVerdictModel(const analysis::AlarmProfile& profile,
                              const analysis::Verdict& verdict,
                              const device::DownloadedRecord& record, device::Language language);

}  // namespace viewer
