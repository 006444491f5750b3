// SPDX-License-Identifier: GPL-2.0-or-later
// The checks on the measure options that every front end shares, and the command line's
// refusals: each bad value in the same words, one line of reason and the usage line.
// Run by hand: build/tests/boxdim_options_check_test
#include <boxdim/app.h>
#include <measure/options_check.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

namespace {

using measure::MeasureOptions;

// Each row starts from default options, spoils or stretches them through its change, and states
// the one sentence expected back. Rows with a single fault fix the wording and the limits. The two
// rows with several faults fix the order of the checks: eps, then factor, then dq.
TEST(OptionsCheck, FirstFaultInTheWordsOfTheCommandLineOrAKeyword) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        std::function<void(MeasureOptions&)> change;
        std::string want; // the command line's words; "" for none
    } cases[] = {
        {"defaults", [](MeasureOptions&) {}, ""},
        {"every option chosen well",
         [](MeasureOptions& o) {
             // The smallest double above 0, so any positive eps passes, however tiny.
             o.eps = 5e-324;
             o.factor = 1.0000001;
             // Negative, zero and fractional q are all accepted; a q is refused only for not being
             // finite.
             o.dq = {-2, 0, 0.5};
             // 256 is the top of the range and still allowed; 257 below is the first value
             // refused.
             o.pixels = {measure::PixelRule::Threshold, 256, true};
             o.offsets = 4096;
         },
         ""},
        {"eps 0", [](MeasureOptions& o) { o.eps = 0; }, "--eps must be a finite number above 0"},
        {"eps below 0", [](MeasureOptions& o) { o.eps = -1; }, "--eps must be a finite number above 0"},
        {"eps NaN", [=](MeasureOptions& o) { o.eps = nan; }, "--eps must be a finite number above 0"},
        {"eps infinite", [=](MeasureOptions& o) { o.eps = inf; }, "--eps must be a finite number above 0"},
        {"factor 1", [](MeasureOptions& o) { o.factor = 1; }, "--factor must be a finite number above 1"},
        {"factor NaN", [=](MeasureOptions& o) { o.factor = nan; },
         "--factor must be a finite number above 1"},
        {"factor infinite", [=](MeasureOptions& o) { o.factor = inf; },
         "--factor must be a finite number above 1"},
        {"q NaN",
         [=](MeasureOptions& o) {
             // The good 0 comes first, so a check that looked only at the front of the list would
             // miss the fault.
             o.dq = {0, nan};
         },
         "--dq takes a list of numbers such as 0,1,2"},
        {"q infinite", [=](MeasureOptions& o) { o.dq = {-inf}; },
         "--dq takes a list of numbers such as 0,1,2"},
        {"threshold 0",
         [](MeasureOptions& o) {
             // The rule has to be Threshold for the number to count. A later row sets threshold to
             // 0 under the default rule and expects no fault.
             o.pixels = {measure::PixelRule::Threshold, 0, false};
         },
         "--threshold: Value 0 not in range 1 to 256"},
        {"threshold 257",
         [](MeasureOptions& o) {
             o.pixels = {measure::PixelRule::Threshold, 257, false};
         },
         "--threshold: Value 257 not in range 1 to 256"},
        {"a threshold the rule does not use", [](MeasureOptions& o) { o.pixels.threshold = 0; }, ""},
        {"offsets 0", [](MeasureOptions& o) { o.offsets = 0; }, "--offsets: Value 0 not in range 1 to 4096"},
        {"offsets 4097", [](MeasureOptions& o) { o.offsets = 4097; },
         "--offsets: Value 4097 not in range 1 to 4096"},
        {"eps before factor before dq",
         [=](MeasureOptions& o) {
             // All four values are bad, yet only the eps sentence may come back: the result is the
             // first fault, not a collection.
             o.eps = 0;
             o.factor = 0;
             o.dq = {nan};
             o.offsets = 0;
         },
         "--eps must be a finite number above 0"},
        {"factor before dq",
         [=](MeasureOptions& o) {
             o.factor = 0;
             o.dq = {nan};
         },
         "--factor must be a finite number above 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each row, so that one row's bad value cannot hide the fault of the next.
        MeasureOptions options;
        c.change(options);
        EXPECT_EQ(measure::checkMeasureOptions(options), c.want);
        // As keywords the names lose their dashes; a q list from Python holds numbers, so
        // its fault can only be one that is not finite.
        const std::string keyword = c.want.rfind("--dq", 0) == 0 ? "every q of dq must be finite"
                                    : c.want.empty()             ? ""
                                                                 : c.want.substr(2);
        // The same options, asked for in the other wording: "--factor must be..." becomes "factor
        // must be...". The empty case is kept apart above because substr(2) on an empty string
        // throws.
        EXPECT_EQ(measure::checkMeasureOptions(options, measure::OptionNames::Keywords), keyword);
    }
}

// The command line says what its parser or checkMeasureOptions says, after "boxdim: ",
// then the usage line, and exits with 2 without measuring anything.
TEST(OptionsCheck, CommandLineRefusesInTheSameWords) {
    // The pieces join into one line with no newline at its end; the comparison in the loop adds
    // it.
    const std::string usage =
        "usage: boxdim [--threshold T | --otsu] [--invert] [--eps E] [--factor F] [--picture | --points] "
        "[--stack | --raw WxHxD:u8|u16] [--offsets K] [--dq [LIST]] [--lacunarity] [--grey] [--csv | --json] "
        "[--series FILE] [--plot DIR] [--jobs N] "
        "FILE...";
    EXPECT_EQ(boxdim::usage(), usage);
    // The arguments come without a program name. Several rows hold two faults to fix which is
    // reported: "--eps 0 --dq abc" gives the eps reason although the list is unreadable, and
    // "--offsets 0" without a file gives the range, not the missing file. --csv and --json give
    // one text in either order.
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"--eps", "0", "--dq", "abc", "x"}, "--eps must be a finite number above 0"},
        {{"--eps", "nan", "x"}, "--eps must be a finite number above 0"},
        {{"--factor", "1", "--dq", "1,,2", "x"}, "--factor must be a finite number above 1"},
        {{"--dq", "1,,2", "x"}, "--dq takes a list of numbers such as 0,1,2"},
        {{"--dq", "1,inf", "x"}, "--dq takes a list of numbers such as 0,1,2"},
        {{"--dq=1x", "x"}, "--dq takes a list of numbers such as 0,1,2"},
        {{"--dq=,", "x"}, "--dq takes a list of numbers such as 0,1,2"},
        {{"--threshold", "0", "x"}, "--threshold: Value 0 not in range 1 to 256"},
        {{"--offsets", "4097", "x"}, "--offsets: Value 4097 not in range 1 to 4096"},
        {{"--offsets", "0"}, "--offsets: Value 0 not in range 1 to 4096"},
        {{"--jobs", "0", "x"}, "--jobs: Value 0 not in range 1 to 1024"},
        {{"--csv", "--json", "x"}, "--csv excludes --json"},
        {{"--json", "--csv", "x"}, "--csv excludes --json"},
        {{"--picture", "--points", "x"}, "--picture excludes --points"},
        {{"--eps", "abc", "x"}, "Could not convert: --eps = abc"},
        {{}, "files is required"},
    };
    for (const auto& c : cases) {
        // The rows have no names, so the arguments themselves identify a failing one.
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::ostringstream out, err;
        // Status 2 marks a refused command line; a file that cannot be found ends with 1 instead,
        // as the report tests show. The file x need not exist, since the refusal comes first.
        EXPECT_EQ(boxdim::runBoxdim(c.args, out, err, false), 2);
        // The whole text is compared, so a second reason or a complaint about x would fail the
        // row.
        EXPECT_EQ(err.str(), "boxdim: " + c.reason + "\n" + usage + "\n");
        EXPECT_EQ(out.str(), "");
    }
}

} // namespace
