// The command line's JSON written as a stream: the same text as the JSON library's own dump of
// the same values, for every value a record's numbers can take.
#include "cli/record_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "export/summary_texts.h"

namespace {

// Every temperature and humidity a record can hold, as the JSON gives it (Celsius tenths,
// Fahrenheit tenths as Celsius hundredths, humidity tenths): the library's text of the same
// value each time.
TEST(RecordJsonNumbers, AreWhatTheLibraryWritesForEveryValueARecordHolds) {
    std::string ours;
    for (int tenths = std::numeric_limits<std::int16_t>::min();
         tenths <= std::numeric_limits<std::int16_t>::max(); ++tenths) {
        const auto t = static_cast<std::int16_t>(tenths);
        for (const bool fahrenheit : {false, true}) {
            ours.clear();
            cli::AppendJsonCelsius(ours, t, fahrenheit);
            ASSERT_EQ(ours, cli::JsonText(cli::Json(cli::CelsiusValue(t, fahrenheit)), -1))
                << tenths << (fahrenheit ? " F" : " C");
        }
        ours.clear();
        history::AppendTenths(ours, t);
        ASSERT_EQ(ours, cli::JsonText(cli::Json(cli::TenthsValue(t)), -1)) << tenths;
    }
}

}  // namespace
