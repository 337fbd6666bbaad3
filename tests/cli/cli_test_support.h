// Shared by the command-line tests: a folder of simulated loggers set as $SCSI_SIM_DIR for the
// program, plugging loggers in, and running vistrel-cli.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "simulator/image.h"
#include "tests/support/run_program.h"
#include "tests/support/sim_logger.h"
#include "tests/support/temp_dir.h"

namespace clitest {

using testing_support::ProgramResult;

inline ProgramResult Cli(const std::vector<std::string>& args,
                         std::optional<unsigned> user = std::nullopt) {
    return testing_support::RunProgram(VISTREL_TEST_CLI, args, user);
}

// A logger of the type and language with a serial; samples absent: no record.
inline sim::LoggerOptions Logger(sim::LoggerType type, const std::string& serial,
                                 std::optional<int> samples = 24,
                                 sim::Language language = sim::Language::Chinese) {
    sim::LoggerOptions o;
    o.type = type;
    o.serial = serial;
    o.samples = samples;
    o.language = language;
    o.note = "冷库 3 号";
    return o;
}

// Faults of one rule: the transfers of an opcode (at an address, when given) fail, every one or
// only the nth of an open.
inline sim::Faults FailTransfers(std::int32_t opcode, std::optional<std::uint32_t> address,
                                 std::uint32_t nth = 0) {
    sim::Faults faults;
    faults.rules.push_back({opcode, address, nth});
    return faults;
}

// JSON of a command's output; discarded (null) when it does not parse.
inline nlohmann::json ParseJson(const std::string& text) {
    return nlohmann::json::parse(text, nullptr, false);
}

class CliTest : public ::testing::Test {
  protected:
    // The archive each export writes goes to a data folder of the test's own.
    void SetUp() override {
        ASSERT_TRUE(m_folder.ok());
        ::setenv("XDG_DATA_HOME", m_data.Path().c_str(), 1);
    }

    // Plugs a logger in under name ("logger" by default; index order is name order).
    sim::Image Plug(const sim::LoggerOptions& options, const std::string& name = "logger",
                    const sim::Faults& faults = {}) {
        std::string error;
        const auto image =
            testing_support::PlugLogger(m_folder.path(), options, faults, error, name);
        EXPECT_TRUE(image) << error;
        return image ? *image : sim::Image{};
    }

    // The image as the logger holds it now.
    sim::Image Stored(const std::string& name = "logger") {
        std::string error;
        const auto image = sim::LoadImage(m_folder / (name + ".img"), error);
        EXPECT_TRUE(image) << error;
        return image ? *image : sim::Image{};
    }

    testing_support::SimFolder m_folder{"clitest"};
    TempDir m_data;
};

}  // namespace clitest
