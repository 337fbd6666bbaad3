// The bash completion the package installs for vistrel-cli, run by bash against the built
// program: commands, flags and the values a flag allows, each read from the program's --help.
#include <filesystem>

#include "cli_test_support.h"

namespace {

class Completion : public clitest::CliTest {};

TEST_F(Completion, CompletesCommandsFlagsAndValuesFromTheHelp) {
    struct Case {
        std::string words;  // the command line so far, the word completed last ("" for a new one)
        std::string offered;
    };
    const Case cases[] = {
        {"vistrel-cli ex", "export"},
        {"vistrel-cli archive s", "show sync serve-check"},
        {"vistrel-cli export --fo", "--format"},
        {"vistrel-cli export --all --format ''", "xls csv json pdf"},
        {"vistrel-cli archive export 1 --format p", "pdf"},
        {"vistrel-cli set --unit ''", "C F c f"},
        {"vistrel-cli set --time-zone ''", "cct ut"},
        {"vistrel-cli set --clock ''", "keep now"},
        {"vistrel-cli set --index ''", ""},
        {"vistrel-cli set --all --qu", "--quiet"},
        {"vistrel-cli info --se", "--serial"},
    };
    const std::string folder = std::filesystem::path(VISTREL_TEST_CLI).parent_path().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const std::string script = "PATH='" + folder + "':$PATH\nsource '" +
                                   VISTREL_TEST_COMPLETION + "'\nCOMP_WORDS=(" + c.words +
                                   ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n_vistrel_cli\n"
                                   "echo \"${COMPREPLY[*]}\"";
        const auto r = testing_support::RunProgram("/bin/bash", {"-c", script});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.offered + "\n") << r.err;
    }
}

}  // namespace
