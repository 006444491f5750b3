// SPDX-License-Identifier: GPL-2.0-or-later
// An estimator registered from here, as a new one is listed in measure/estimators.cpp: the
// measurement runs it over pictures and point files, and boxdim's table, CSV and JSON show
// what it gave without knowing it. With no estimator listed, nothing new is written.
// Run by hand: build/tests/boxdim_estimator_output_test
#include <boxdim/app.h>
#include <boxdim/report.h>
#include <measure/estimator.h>
#include <measure/measurement.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using measure::Estimate;
using measure::EstimatorInput;

// Uses every part of its input: the passes' counts and mean counts, the options and a count
// asked for. Its notes hold a comma and a quote, which CSV must quote.
std::optional<Estimate> passStatistics(const EstimatorInput& in) {
    Estimate e;
    e.value = static_cast<double>(in.result.passes.size());
    e.low = in.result.passes.front().meanBoxes;
    e.high = static_cast<double>(in.countAt(in.result.passes.front().eps * 3));
    e.notes = "offsets " + std::to_string(in.options.offsets) + ", \"tested\"";
    return e;
}

class RegisteredEstimator : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = measure::estimators();
        // The test's own list in place of the product's.
        measure::estimators() = {{"test_stats", passStatistics}};
        // One that never has anything to say: left out of the results, empty in the CSV.
        measure::estimators().push_back({"test_none", [](const EstimatorInput&) { return std::nullopt; }});
        dir = fs::temp_directory_path() / ("boxdim-estimator-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        points = (dir / "square.txt").string();
        std::ofstream(points) << "0 0\n1 0\n0 1\n1 1\n5 5\n6 7\n7 7\n";
        picture = (dir / "block.pgm").string();
        std::string pgm = "P5\n8 8\n255\n";
        for (int i = 0; i < 64; ++i) {
            pgm += static_cast<char>(i % 3 == 0 ? 0 : 255);
        }
        std::ofstream(picture, std::ios::binary) << pgm;
    }
    void TearDown() override {
        measure::estimators() = saved;
        fs::remove_all(dir);
    }
    std::string run(std::vector<std::string> args) {
        std::ostringstream out, err;
        runBoxdimResult = boxdim::runBoxdim(args, out, err, false);
        return out.str();
    }

    std::vector<measure::Estimator> saved;
    fs::path dir;
    std::string points, picture;
    int runBoxdimResult = -1;
};

// What the estimator gave for a file measured as boxdim measures it, as the writers print it.
struct Expected {
    Estimate e;
    std::string tableLine, csvCells;
};

Expected expectedFor(const std::string& path, unsigned offsets) {
    measure::MeasureOptions options;
    options.offsets = offsets;
    const measure::Measurement m = measure::measureFile(path, options);
    EXPECT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.estimates.size(), 1u); // test_none gave nothing
    Expected x;
    x.e = m.estimates.at(0);
    EXPECT_EQ(x.e.name, "test_stats");
    EXPECT_EQ(x.e.value, static_cast<double>(m.passes.size()));
    EXPECT_EQ(x.e.low, m.passes.front().meanBoxes);
    const std::string v = boxdim::shortestNumber(x.e.value), lo = boxdim::shortestNumber(x.e.low),
                      hi = boxdim::shortestNumber(x.e.high);
    x.tableLine = "  test_stats: " + v + " (" + lo + "-" + hi + ") " + x.e.notes + "\n";
    x.csvCells = "," + v + "," + lo + "," + hi + ",\"offsets " + std::to_string(offsets) +
                 ", \"\"tested\"\"\",false,,,,,";
    return x;
}

TEST_F(RegisteredEstimator, ShowsInTableCsvAndJsonForPicturesAndPoints) {
    for (const std::string& file : {points, picture}) {
        for (const unsigned offsets : {1u, 4u}) {
            SCOPED_TRACE(file + " offsets " + std::to_string(offsets));
            const Expected x = expectedFor(file, offsets);
            EXPECT_EQ(x.e.notes, "offsets " + std::to_string(offsets) + ", \"tested\"");
            const std::string o = std::to_string(offsets);

            const std::string table = run({file, "--offsets", o});
            EXPECT_EQ(runBoxdimResult, 0);
            // Its line is the last of the input's block, before the blank line.
            EXPECT_NE(table.find(x.tableLine + "\n"), std::string::npos) << table;
            EXPECT_EQ(table.find("test_none"), std::string::npos);

            const std::string csv = run({file, "--offsets", o, "--csv"});
            const std::string header =
                std::string(boxdim::kCsvHeader) +
                ",test_stats,test_stats_low,test_stats_high,test_stats_notes,test_stats_drift,"
                "test_none,test_none_low,test_none_high,test_none_notes,test_none_drift\n";
            ASSERT_EQ(csv.substr(0, header.size()), header);
            const std::string row = csv.substr(header.size());
            EXPECT_EQ(row.substr(row.size() - x.csvCells.size() - 1), x.csvCells + "\n") << row;

            const nlohmann::ordered_json doc =
                nlohmann::ordered_json::parse(run({file, "--offsets", o, "--json"}));
            const auto& entry = doc["files"][0];
            // The last member, by the estimator's name, and only those that gave something.
            std::string last;
            for (const auto& [key, value] : entry.items()) {
                last = key;
            }
            EXPECT_EQ(last, "estimates");
            const auto& estimates = entry["estimates"];
            ASSERT_EQ(estimates.size(), 1u);
            EXPECT_EQ(estimates["test_stats"]["value"].get<double>(), x.e.value);
            EXPECT_EQ(estimates["test_stats"]["low"].get<double>(), x.e.low);
            EXPECT_EQ(estimates["test_stats"]["high"].get<double>(), x.e.high);
            EXPECT_EQ(estimates["test_stats"]["notes"].get<std::string>(), x.e.notes);
            EXPECT_FALSE(estimates["test_stats"]["drift"].get<bool>());
        }
    }
}

TEST_F(RegisteredEstimator, FailedInputHasNoEstimatesAndFullCsvRow) {
    const std::string missing = (dir / "missing.txt").string();
    EXPECT_TRUE(measure::measureFile(missing, {}).estimates.empty());
    const std::string csv = run({missing, "--csv"});
    EXPECT_EQ(runBoxdimResult, 1);
    const size_t lineEnd = csv.find('\n');
    const std::string header = csv.substr(0, lineEnd), row = csv.substr(lineEnd + 1);
    // As many fields as the header, the estimators' all empty.
    const auto fields = [](const std::string& line) { return std::count(line.begin(), line.end(), ','); };
    EXPECT_EQ(fields(header), fields(row));
    EXPECT_EQ(row.substr(row.size() - 11), ",,,,,,,,,,\n");
    const auto doc = nlohmann::json::parse(run({missing, "--json"}));
    EXPECT_FALSE(doc["files"][0].contains("estimates"));
}

// With no estimator listed, boxdim writes what it wrote before the list existed: no column,
// member or line of the list's.
TEST(ProductEstimators, EmptyListWritesNothingNew) {
    const std::vector<measure::Estimator> saved = measure::estimators();
    measure::estimators().clear();
    EXPECT_EQ(boxdim::csvHeader(), boxdim::kCsvHeader);
    const fs::path file = fs::temp_directory_path() / ("boxdim-estimator-none-" + std::to_string(::getpid()));
    std::ofstream(file) << "0 0\n3 1\n2 7\n";
    measure::MeasureOptions options;
    const measure::Measurement m = measure::measureFile(file.string(), options);
    ASSERT_TRUE(m.ok);
    EXPECT_TRUE(m.estimates.empty());
    std::ostringstream out, err;
    ASSERT_EQ(boxdim::runBoxdim({file.string(), "--json"}, out, err, false), 0);
    EXPECT_EQ(out.str().find("estimates"), std::string::npos);
    fs::remove(file);
    measure::estimators() = saved;
}

} // namespace
