// The command line's JSON written as a stream: the same text as the JSON library's own dump of
// the same values, for every value a record's numbers can take.
#include "cli/record_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

// Every temperature and humidity a record can hold, as the JSON gives it (Celsius tenths,
// Fahrenheit tenths as Celsius hundredths, humidity tenths): the library's text each time.
TEST(RecordJsonNumbers, AreWhatTheLibraryWritesForEveryValueARecordHolds) {
    std::string ours;
    for (int tenths = std::numeric_limits<std::int16_t>::min();
         tenths <= std::numeric_limits<std::int16_t>::max(); ++tenths) {
        const auto t = static_cast<std::int16_t>(tenths);
        for (const double value : {cli::TenthsValue(t), cli::CelsiusValue(t, true)}) {
            ours.clear();
            cli::AppendJsonNumber(ours, value);
            ASSERT_EQ(ours, cli::JsonText(cli::Json(value), -1)) << tenths;
        }
    }
}

TEST(RecordJsonNumbers, OthersAreTooAndNonFiniteValuesAreNull) {
    for (const double value :
         {0.0, -0.0, 1e-7, 123456789012345678.0, 1e300, 0.1 + 0.2,
          std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        std::string ours;
        cli::AppendJsonNumber(ours, value);
        EXPECT_EQ(ours, cli::JsonText(cli::Json(value), -1)) << value;
    }
}

}  // namespace
