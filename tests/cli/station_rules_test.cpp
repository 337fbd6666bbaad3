// SPDX-License-Identifier: GPL-3.0-or-later
// The station's path templates, its bookkeeping of the trips on the bus, and its journal lines.
#include "cli/station_rules.h"

#include <gtest/gtest.h>

namespace station {
namespace {

TripFields Fields() {
    TripFields f;
    f.serial = "20230001";
    f.start = {43, 5, 7, 8, 30, 5};
    f.stop = {43, 5, 17, 8, 20, 0};
    f.type = "TH";
    f.verdict = "alarm";
    f.ext = "pdf";
    return f;
}

TEST(StationTemplate, ExpandsEachField) {
    struct Case {
        const char* pathTemplate;
        const char* path;
    } cases[] = {
        {"{serial}/{start:%Y-%m-%d_%H%M}.{ext}", "20230001/2023-05-07_0830.pdf"},
        {"/t/{start}-{stop}.{ext}", "/t/2023-05-07_083005-2023-05-17_082000.pdf"},
        {"{type}_{verdict}_{stop:%d.%m.%Y %H:%M:%S %%}.{ext}",
         "TH_alarm_17.05.2023 08:20:00 %.pdf"},
        {"~/trips/{serial}.{ext}", "/home/u/trips/20230001.pdf"},
        {"a~/{{literal}}/{serial}.{ext}", "a~/{literal}/20230001.pdf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckTemplate(c.pathTemplate), std::nullopt) << c.pathTemplate;
        EXPECT_EQ(ExpandTemplate(c.pathTemplate, Fields(), "/home/u"), c.path) << c.pathTemplate;
    }
}

TEST(StationTemplate, AValueFromALoggerNeverAddsAFolder) {
    TripFields f = Fields();
    f.serial = "../../etc";
    EXPECT_EQ(ExpandTemplate("out/{serial}/x.{ext}", f, "/h"), "out/.._.._etc/x.pdf");
    f.serial = "..";
    EXPECT_EQ(ExpandTemplate("out/{serial}/x.{ext}", f, "/h"), "out/_/x.pdf");
    f.serial = "";
    EXPECT_EQ(ExpandTemplate("out/{serial}/x.{ext}", f, "/h"), "out/_/x.pdf");
}

TEST(StationTemplate, RefusesWhatCannotWork) {
    const char* refused[] = {
        "",                   // nothing
        "{serial}.pdf",       // the formats would overwrite each other
        "{serial",            // unclosed
        "a}b{ext}",           // lone }
        "{seria}.{ext}",      // unknown field
        "{serial:%Y}.{ext}",  // a format where none is taken
        "{start:%Q}.{ext}",   // unknown time format
        "{start:%}.{ext}",    // lone %
        "{serial}.{ext}/",    // a folder
    };
    for (const char* t : refused) EXPECT_NE(CheckTemplate(t), std::nullopt) << t;
}

TEST(StationTemplate, AFolderTakesTheDefaultNames) {
    EXPECT_EQ(PathTemplateOf("/srv/trips"), "/srv/trips/{serial}/{start:%Y-%m-%d_%H%M}.{ext}");
    EXPECT_EQ(PathTemplateOf("/srv/trips/"), "/srv/trips/{serial}/{start:%Y-%m-%d_%H%M}.{ext}");
    EXPECT_EQ(PathTemplateOf("/srv/{serial}.{ext}"), "/srv/{serial}.{ext}");
}

Sighting Seen(std::int32_t index, const std::string& serial, std::uint8_t startDay,
              std::int32_t samples = 10) {
    Sighting s;
    s.index = index;
    s.serial = serial;
    s.hasRecord = true;
    s.start = {43, 5, startDay, 8, 30, 0};
    s.samples = samples;
    return s;
}

TEST(StationBus, ATripIsNewOncePerPlug) {
    BusWatch bus;
    auto change = bus.Poll({Seen(0, "1", 7), Seen(1, "2", 7)});
    ASSERT_EQ(change.fresh.size(), 2u);
    EXPECT_TRUE(change.gone.empty());
    // The same trips, at other indexes and with samples added: nothing new.
    change = bus.Poll({Seen(0, "2", 7, 11), Seen(1, "1", 7, 12)});
    EXPECT_TRUE(change.fresh.empty());
    EXPECT_TRUE(change.gone.empty());
    // One pulled out, then back: new again; a new trip of the other is new.
    change = bus.Poll({Seen(0, "1", 7)});
    ASSERT_EQ(change.gone.size(), 1u);
    EXPECT_EQ(change.gone[0].serial, "2");
    change = bus.Poll({Seen(0, "1", 8), Seen(1, "2", 7)});
    ASSERT_EQ(change.fresh.size(), 2u);
    EXPECT_EQ(change.fresh[0].serial, "1");
    EXPECT_EQ(change.gone.size(), 1u);  // the old trip of 1
}

TEST(StationBus, MarkedAndForgottenTrips) {
    BusWatch bus;
    bus.Poll({Seen(0, "1", 7)});
    // A re-armed logger's new trip is the station's own doing.
    bus.MarkSeen(Seen(0, "1", 9));
    EXPECT_TRUE(bus.Poll({Seen(0, "1", 9)}).fresh.empty());
    bus.Forget(Seen(0, "1", 9));
    EXPECT_EQ(bus.Poll({Seen(0, "1", 9)}).fresh.size(), 1u);
}

TEST(StationJournal, PrioritiesOnlyOnTheJournalsStream) {
    EXPECT_EQ(JournalLine("x: failed", Priority::Error, true), "<3>x: failed");
    EXPECT_EQ(JournalLine("x: done", Priority::Info, false), "x: done");
    EXPECT_TRUE(IsJournalStream("8:12345", 8, 12345));
    for (const char* other : {"8:1234", "9:12345", "8:", ":12345", "812345", "8:12345x", ""})
        EXPECT_FALSE(IsJournalStream(other, 8, 12345)) << other;
}

}  // namespace
}  // namespace station
