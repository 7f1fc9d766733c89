// The command line: what each accepted form sets, and the one-line complaint
// for each bad one.
#include <gtest/gtest.h>

#include "tools/scan/options.h"

namespace {

using scan::ScanOptions;

struct Accepted {
    std::vector<std::string> args;
    ScanOptions expected;
};

void PrintTo(const Accepted& c, std::ostream* os) {
    for (const auto& a : c.args) *os << "'" << a << "' ";
}

class AcceptedOptions : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedOptions, SetTheRun) {
    const auto parsed = scan::ParseOptions(GetParam().args);
    const auto* got = std::get_if<ScanOptions>(&parsed);
    ASSERT_TRUE(got);
    const ScanOptions& want = GetParam().expected;
    EXPECT_EQ(got->Item, want.Item);
    EXPECT_EQ(got->Auto, want.Auto);
    EXPECT_EQ(got->Sensitivity, want.Sensitivity);
    EXPECT_EQ(got->Responses, want.Responses);
    EXPECT_EQ(got->File, want.File);
    EXPECT_EQ(got->Jobs, want.Jobs);
    EXPECT_EQ(got->Time, want.Time);
    EXPECT_EQ(got->Cents, want.Cents);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AcceptedOptions,
    ::testing::Values(
        Accepted{{"a.wav"}, {0, false, 7, false, "a.wav"}},
        Accepted{{"--string", "3", "a.wav"}, {3, false, 7, false, "a.wav"}},
        Accepted{{"--string=E4", "a.wav"}, {5, false, 7, false, "a.wav"}},
        Accepted{{"--string", "b3", "a.wav"}, {4, false, 7, false, "a.wav"}},
        Accepted{{"--string", "E2", "a.wav"}, {0, false, 7, false, "a.wav"}},
        Accepted{{"--string", "A2", "--string", "D3", "a.wav"}, {2, false, 7, false, "a.wav"}},
        Accepted{{"a.wav", "--auto", "--sensitivity", "20"}, {0, true, 20, false, "a.wav"}},
        Accepted{{"--sensitivity=1", "--responses", "a.wav"}, {0, false, 1, true, "a.wav"}},
        Accepted{{"--", "--auto"}, {0, false, 7, false, "--auto"}},
        Accepted{{"--string", "G3", "--auto", "--sensitivity", "12", "--responses", "x y.flac"},
                 {3, true, 12, true, "x y.flac"}},
        Accepted{{"--jobs", "1", "a.wav"}, {0, false, 7, false, "a.wav", 1}},
        Accepted{{"a.wav", "--jobs=256"}, {0, false, 7, false, "a.wav", 256}},
        Accepted{{"--time", "a.wav"}, {0, false, 7, false, "a.wav", 0, true}},
        Accepted{{"-"}, {0, false, 7, false, "-"}},
        Accepted{{"--time", "--auto", "-"}, {0, true, 7, false, "-", 0, true}},
        Accepted{{"--", "-"}, {0, false, 7, false, "-"}},
        Accepted{{"--cents", "a.wav"}, {0, false, 7, false, "a.wav", 0, false, true}},
        Accepted{{"a.wav", "--auto", "--cents", "--jobs=3"}, {0, true, 7, false, "a.wav", 3, false, true}},
        Accepted{{"--time", "--cents", "--responses", "--string", "B3", "-"}, {4, false, 7, true, "-", 0, true, true}},
        Accepted{{"--", "--cents"}, {0, false, 7, false, "--cents"}}));

struct Refused {
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const Refused& c, std::ostream* os) {
    for (const auto& a : c.args) *os << "'" << a << "' ";
}

class RefusedOptions : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedOptions, NameTheOptionAndTheProblem) {
    const auto parsed = scan::ParseOptions(GetParam().args);
    const auto* error = std::get_if<scan::OptionError>(&parsed);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message, GetParam().message);
}

const std::string BadString = " is not a string item 0 to 5 or E2, A2, D3, G3, B3, E4";
const std::string BadSensitivity = " is not a whole number from 1 to 20";
const std::string BadJobs = " is not a whole number from 1 to 256";

INSTANTIATE_TEST_SUITE_P(
    Forms, RefusedOptions,
    ::testing::Values(Refused{{}, "no FILE given"}, Refused{{"--auto"}, "no FILE given"},
                      Refused{{"a.wav", "b.wav"}, "'b.wav': only one FILE is scanned"},
                      Refused{{"--string", "6", "a.wav"}, "--string: '6'" + BadString},
                      Refused{{"--string", "-1", "a.wav"}, "--string: '-1'" + BadString},
                      Refused{{"--string", "E3", "a.wav"}, "--string: 'E3'" + BadString},
                      Refused{{"--string=", "a.wav"}, "--string: ''" + BadString},
                      Refused{{"a.wav", "--string"}, "--string: missing value"},
                      Refused{{"--sensitivity", "0", "a.wav"}, "--sensitivity: '0'" + BadSensitivity},
                      Refused{{"--sensitivity", "21", "a.wav"}, "--sensitivity: '21'" + BadSensitivity},
                      Refused{{"--sensitivity", "7.5", "a.wav"}, "--sensitivity: '7.5'" + BadSensitivity},
                      Refused{{"--sensitivity", "+7", "a.wav"}, "--sensitivity: '+7'" + BadSensitivity},
                      Refused{{"--sensitivity", "seven", "a.wav"}, "--sensitivity: 'seven'" + BadSensitivity},
                      Refused{{"--sensitivity", "99999999999", "a.wav"},
                              "--sensitivity: '99999999999'" + BadSensitivity},
                      Refused{{"--sensitivity"}, "--sensitivity: missing value"},
                      Refused{{"--jobs", "0", "a.wav"}, "--jobs: '0'" + BadJobs},
                      Refused{{"--jobs", "257", "a.wav"}, "--jobs: '257'" + BadJobs},
                      Refused{{"--jobs=-2", "a.wav"}, "--jobs: '-2'" + BadJobs},
                      Refused{{"--jobs", "all", "a.wav"}, "--jobs: 'all'" + BadJobs},
                      Refused{{"a.wav", "--jobs"}, "--jobs: missing value"},
                      Refused{{"--auto=yes", "a.wav"}, "--auto: takes no value"},
                      Refused{{"--time=1", "a.wav"}, "--time: takes no value"},
                      Refused{{"--cents=2", "a.wav"}, "--cents: takes no value"},
                      Refused{{"--cent", "a.wav"}, "--cent: unknown option"}, Refused{{"--cents"}, "no FILE given"},
                      Refused{{"-", "a.wav"}, "'a.wav': only one FILE is scanned"},
                      Refused{{"--bogus", "a.wav"}, "--bogus: unknown option"},
                      Refused{{"-a", "a.wav"}, "-a: unknown option"}));

TEST(HelpOption, AsksForTheUsageWhateverFollows) {
    EXPECT_TRUE(std::holds_alternative<scan::ShowHelp>(scan::ParseOptions({"--help"})));
    EXPECT_TRUE(std::holds_alternative<scan::ShowHelp>(scan::ParseOptions({"-h", "--bogus"})));
    const std::string usage = scan::UsageText();
    for (const char* option :
         {"--string", "--auto", "--sensitivity", "--responses", "--time", "--jobs", "--help", "--version"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(VersionOption, AsksForTheVersionWhateverFollows) {
    EXPECT_TRUE(std::holds_alternative<scan::ShowVersion>(scan::ParseOptions({"--version"})));
    EXPECT_TRUE(std::holds_alternative<scan::ShowVersion>(scan::ParseOptions({"a.wav", "--version", "--bogus"})));
    EXPECT_TRUE(std::holds_alternative<scan::OptionError>(scan::ParseOptions({"--version=2"})));
}

}  // namespace
