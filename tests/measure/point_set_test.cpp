// SPDX-License-Identifier: GPL-2.0-or-later
// Reading point files, box indices and box counts.
//   build/tests/measure_point_set_test
#include "exact_index.h"

#include <measure/line_fit.h>
#include <measure/point_set.h>
#include <measure/series_fit.h>
#include <measure/value_rule.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<double>>;
// What snappedFloor returns for a quotient without an int64_t index: NaN, an infinity, or a size
// beyond about 9.22e18. It is therefore not usable as an ordinary box index.
constexpr int64_t kNoIndex = std::numeric_limits<int64_t>::min();

// The stream dies on return, so the set has to hold its rows itself. The bytes keep their length,
// so embedded NULs reach the reader.
measure::PointSet readSet(const std::string& bytes) {
    std::istringstream in(bytes);
    return measure::PointSet(in);
}

// Copies each row out through its pointer, taking columnCount consecutive doubles, so that a whole
// set can be compared with a literal table.
Rows rowsOf(const measure::PointSet& set) {
    Rows rows;
    for (size_t i = 0; i < set.rows.size(); ++i) {
        const double* r = set.rows.row(i);
        rows.emplace_back(r, r + set.columnCount);
    }
    return rows;
}

// Used for failure messages only. The stream's default of six significant digits can make two
// slightly different values print alike.
std::string formatRows(const Rows& rows) {
    std::ostringstream out;
    for (const auto& row : rows) {
        out << "(";
        for (size_t i = 0; i < row.size(); ++i) {
            out << (i ? ", " : "") << row[i];
        }
        out << ") ";
    }
    return out.str();
}

struct ReadCase {
    const char* name;
    // A string rather than a char pointer, because one case contains a NUL that would cut a C
    // string short; that case passes its length of 6 explicitly.
    std::string bytes;
    // Must hold at least one row, since the test takes the expected column count from the first.
    Rows rows;
};

// The first line fixes the column count and later lines of another width are dropped. In
// "\n1\t2\n3\n" the empty first line is a single field of value 0, so the set has one column,
// "1\t2" is dropped and 3 is kept.
TEST(Reader, ReadsLinesFieldsAndColumnCount) {
    const ReadCase cases[] = {
        {"two rows with final LF", "1\t2\n3\t4\n", {{1, 2}, {3, 4}}},
        {"two rows without final LF", "1\t2\n3\t4", {{1, 2}, {3, 4}}},
        {"final LF adds no phantom row", "5\n7\n", {{5}, {7}}},
        {"blank separates nothing", "1 2\n", {{1}}},
        {"empty field between tabs", "1\t\t2\n", {{1, 0, 2}}},
        {"rows of other widths dropped", "1\t2\t3\n4\t5\n6\t7\n", {{1, 2, 3}}},
        {"empty first line fixes one column", "\n1\t2\n3\n", {{0}, {3}}},
        {"a lone LF is one empty line", "\n", {{0}}},
        {"empty lines inside keep their meaning", "5\n\n7", {{5}, {0}, {7}}},
        {"CR LF line ends", "0\t0\r\n1\t0\r\n", {{0, 0}, {1, 0}}},
        {"NUL bytes end a number", std::string("1\0x\t2\n", 6), {{1, 2}}},
        {"tab at both ends", "\t1\t\n", {{0, 1, 0}}},
        {"decimal commas", "1,5\t2,25\n", {{1.5, 2.25}}},
        {"UTF-8 byte-order mark skipped",
         "\xEF\xBB\xBF"
         "7\t2\n3\t4\n",
         {{7, 2}, {3, 4}}},
        {"byte-order mark of a one-line file",
         "\xEF\xBB\xBF"
         "-5",
         {{-5}}},
        {"byte-order mark only at the very start",
         "1\n\xEF\xBB\xBF"
         "9\n",
         {{1}, {0}}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const measure::PointSet set = readSet(c.bytes);
        const Rows have = rowsOf(set);
        EXPECT_EQ(have, c.rows) << "have " << formatRows(have) << ", want " << formatRows(c.rows);
        EXPECT_EQ(set.columnCount, c.rows.front().size());
        EXPECT_EQ(set.minimum.size(), set.columnCount);
    }
}

TEST(Reader, FieldsFollowTheValueRule) {
    // The reader reads plain decimals in place; every field must still come out exactly
    // as the value rule gives it, sign of zero included.
    const char* texts[] = {"0",
                           "-0",
                           "7",
                           "-7",
                           "123456789012345",
                           "1234567890123456",
                           "0.1",
                           "-0.1",
                           "0,3",
                           "123.456",
                           "-499.999",
                           "12345678.9012345",
                           "1.23456789012345678",
                           "5.",
                           ".5",
                           "-.5",
                           ".",
                           "-",
                           "+3",
                           " 4",
                           "1e3",
                           "1.5e-3",
                           "2D3",
                           "1,000.5",
                           "9007199254740993",
                           "0.000000000000001",
                           "99999999999999.9",
                           "abc",
                           "1e999"};
    // The texts sit around the limits of exact decimal reading: 15 and 16 digit integers, and
    // 9007199254740993, which is 2^53 + 1 and has no double of its own, so it must round just as
    // the value rule rounds it.
    for (const char* text : texts) {
        const measure::PointSet set = readSet(std::string(text) + "\n");
        ASSERT_EQ(set.rows.size(), 1u) << text;
        const double have = set.rows.row(0)[0];
        const double want = measure::readValue(text);
        EXPECT_EQ(have, want) << "field '" << text << "'";
        // The comparison above takes -0 and 0 as equal, so the sign needs its own check.
        EXPECT_EQ(std::signbit(have), std::signbit(want)) << "field '" << text << "'";
    }
}

// A random field: sign, 0-20 whole digits, a decimal mark of either kind, 0-20 more
// digits, sometimes an exponent, now and then a stray byte.
std::string randomField(std::mt19937_64& random) {
    std::string field;
    const auto digits = [&](size_t count) {
        for (size_t i = 0; i < count; ++i) {
            field += static_cast<char>('0' + random() % 10);
        }
    };
    const char* const signs[] = {"", "", "-", "-", "+"};
    // Two draws in five give no sign, two a minus and one a plus. The pieces that follow may all
    // be empty, so a field can be just a sign or nothing at all.
    field += signs[random() % 5];
    // Short digit strings are the common case; long ones test the limits.
    const auto length = [&] { return random() % 4 == 0 ? random() % 21 : random() % 8; };
    digits(length());
    if (random() % 3 != 0) {
        field += random() % 2 ? '.' : ',';
        digits(length());
    }
    if (random() % 8 == 0) {
        field += "eEdD"[random() % 4];
        field += signs[random() % 5];
        // Zero to three exponent digits: this yields a bare "e" as well as exponents up to 999,
        // which can overflow to infinity or vanish to zero.
        digits(random() % 4);
    }
    if (random() % 16 == 0) {
        // The byte may land anywhere, the end included. Tab and LF are not among the choices,
        // because either would split the field and shift all later ones against the expected list.
        field.insert(random() % (field.size() + 1), 1, "x. ,\r"[random() % 5]);
    }
    return field;
}

TEST(Reader, InPlaceFieldsAgreeBitForBitWithTheValueRule) {
    // Over a megabyte of random fields, read from a stream and in place, so that both the
    // eight-byte reading and the byte-by-byte reading near a text's end and both threads see them.
    std::mt19937_64 random(4242);
    constexpr size_t kColumns = 4;
    std::vector<std::string> fields;
    std::string text;
    while (text.size() < (size_t{3} << 20)) {
        for (size_t c = 0; c < kColumns; ++c) {
            fields.push_back(randomField(random));
            text += fields.back();
            // Each line gets exactly four fields. A line of another width would be dropped by the
            // reader and break the index arithmetic below.
            text += c + 1 < kColumns ? '\t' : '\n';
        }
    }
    std::istringstream in(text);
    const measure::PointSet streamed(in);
    const measure::PointSet inPlace{std::string_view(text)};
    for (const measure::PointSet* set : {&streamed, &inPlace}) {
        // Fields are matched by position, so a lost or extra row would make the later comparisons
        // meaningless; the test stops here instead.
        ASSERT_EQ(set->rows.size() * kColumns, fields.size());
        size_t mismatches = 0;
        // Stops after ten mismatches, so that a broken reader does not flood the log with hundreds
        // of thousands of failures.
        for (size_t i = 0; i < fields.size() && mismatches < 10; ++i) {
            // Field i sits in row i / 4 and column i % 4: field 10 is row 2, column 2.
            const double have = set->rows.row(i / kColumns)[i % kColumns];
            const double want = measure::readValue(fields[i]);
            // Compares bytes rather than values: this tells -0 from 0 and accepts a NaN with the
            // same bits, neither of which == would do.
            if (std::memcmp(&have, &want, sizeof have) != 0) {
                ++mismatches;
                ADD_FAILURE() << "field '" << fields[i] << "': have " << have << ", want " << want;
            }
        }
    }
}

// No bytes means no rows, unlike a lone LF, which the first test reads as one row holding 0.
TEST(Reader, EmptyInputHoldsNoPoints) {
    const measure::PointSet set = readSet("");
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(set.rows.size(), 0u);
}

// Each column has its own minimum, and the two may come from different rows: here 1 from the
// second row and -1 from the first. 1e999 reads as infinity and leaves a finite minimum alone,
// while -1e999 becomes the minimum.
TEST(Reader, MinimumPerCoordinate) {
    const measure::PointSet set = readSet("3\t-1\n1\t5\n2\t1e999\n");
    EXPECT_EQ(set.minimum, (std::vector<double>{1, -1}));
    const measure::PointSet negative = readSet("0\n-1e999\n4\n");
    EXPECT_EQ(negative.minimum[0], -std::numeric_limits<double>::infinity());
}

TEST(Reader, LinesAcrossReadChunksAndLongLines) {
    // From a stream and in place: both read in chunks of a few megabytes.
    const std::function<measure::PointSet(const std::string&)> readers[] = {
        readSet, [](const std::string& bytes) { return measure::PointSet(std::string_view(bytes)); }};
    for (const auto& read : readers) {
        // Over 4 MiB of short lines crosses the reader's chunk boundary many times.
        std::string bytes;
        const int lineCount = 600000;
        for (int i = 0; i < lineCount; ++i) {
            // The second column is computed from the first, so a line joined or split wrongly at a
            // chunk boundary shows up as a wrong pair. i * 7 stays near 4.2 million, well inside
            // int.
            bytes += std::to_string(i) + "\t" + std::to_string((i * 7) % 1000) + "\n";
        }
        const measure::PointSet set = read(bytes);
        ASSERT_EQ(set.rows.size(), static_cast<size_t>(lineCount));
        for (int i : {0, 1, 4095, 300001, lineCount - 1}) {
            EXPECT_EQ(set.rows.row(static_cast<size_t>(i))[0], i);
            EXPECT_EQ(set.rows.row(static_cast<size_t>(i))[1], (i * 7) % 1000);
        }

        // One line of a million fields, longer than any read chunk, then shorter lines.
        std::string wide;
        // A million fields of six bytes and then "7" make a first line of 1000001 fields and about
        // 6 MB. It sets the column count, so the short line "1\t2" after it is dropped and one row
        // remains.
        for (int i = 0; i < 1000000; ++i) {
            wide += "12345\t";
        }
        wide += "7\n1\t2\n";
        const measure::PointSet wideSet = read(wide);
        ASSERT_EQ(wideSet.columnCount, 1000001u);
        ASSERT_EQ(wideSet.rows.size(), 1u);
        EXPECT_EQ(wideSet.rows.row(0)[999999], 12345);
        EXPECT_EQ(wideSet.rows.row(0)[1000000], 7);

        // A long last line without its LF.
        wide.resize(wide.size() - 5);
        EXPECT_EQ(read(wide).rows.size(), 1u);
        // Two lines of equal width, only the first of them closed by an LF; both must be kept.
        EXPECT_EQ(read(wide + "\n" + wide).rows.size(), 2u);
    }
}

// 2.9995 * 1024 is 3071.488, which rounds to 3071 and floors to 2. 2.99951171875 * 1024 is 3071.5,
// which rounds up to 3072 and gives 3. Below zero, -0.0004 rounds to 0 but -0.0005 rounds to
// -1/1024 and floors to -1. The snapping also repairs 0.3 / 0.1, which lands just under 3.
TEST(SnappedFloor, RoundsToTheNearest1024thThenFloors) {
    const struct {
        double x;
        int64_t expected;
    } cases[] = {
        {2.9995, 2},
        {2.99951171875, 3},
        {2.9996, 3},
        {0.0, 0},
        {-0.0, 0},
        {-0.0004, 0},
        {-0.0005, -1},
        {1023.99951171875, 1024},
        {0.3 / 0.1, 3},
        {3e9, 3000000000},
        {-3e9, -3000000000},
        {9.2e18, 9200000000000000000},
        {1e19, kNoIndex},
        {-1e19, kNoIndex},
        {std::numeric_limits<double>::infinity(), kNoIndex},
        {-std::numeric_limits<double>::infinity(), kNoIndex},
        {std::numeric_limits<double>::quiet_NaN(), kNoIndex},
        {1e300, kNoIndex},
    };
    for (const auto& c : cases) {
        // The second argument is the number of fraction bits kept: 10 bits give steps of 1/1024.
        EXPECT_EQ(measure::snappedFloor(c.x, 10), c.expected) << "x = " << c.x;
    }
}

// Takes a new scratch for each call, so table cases cannot influence one another.
int64_t countAt(const std::string& bytes, double eps) {
    const measure::PointSet set = readSet(bytes);
    measure::CountScratch scratch;
    return set.boxCountAt(eps, scratch);
}

// The engine's bookkeeping of a run over a set: each pass's count at epsilon, its two
// logarithms, and the slope over the passes so far.
struct EngineRun {
    explicit EngineRun(const measure::PointSet& points) : set(points) {}

    // A reference, not a copy: the set must outlive the run, which is why the tests name their
    // sets first instead of passing a temporary.
    const measure::PointSet& set;
    // The side for the next pass, not the last one counted. Tests set it before their first pass.
    double epsilon = 0.1;
    int64_t boxCount = 0;
    double logBoxCount = 0.0;
    std::vector<double> negLogEpsilonSeries;
    std::vector<double> logBoxCountSeries;

    // Counts at the present epsilon, logs both numbers, then doubles epsilon. The doubling must
    // come last, or the count would be paired with the logarithm of the wrong side. Both series
    // grow by one entry per pass and so stay the same length.
    void countPass() {
        measure::CountScratch scratch;
        boxCount = set.boxCountAt(epsilon, scratch);
        logBoxCount = measure::extendedLog(static_cast<double>(boxCount));
        negLogEpsilonSeries.push_back(-measure::extendedLog(epsilon));
        logBoxCountSeries.push_back(logBoxCount);
        epsilon += epsilon;
    }
    double dimension() const {
        // With -log(epsilon) as x and log(count) as y, a count that falls as epsilon grows gives a
        // positive slope, which is the dimension.
        return measure::fitLine(negLogEpsilonSeries, logBoxCountSeries, measure::FitSums::Plain).slope;
    }
};

// At epsilon 0 the quotients are 0/0 and x/0, none finite, and they share one box. At -1 they are
// 0, -1 and -2, so three boxes remain. At 1e200 the finite points 0 and 5 both fall into box 0,
// and the infinite one keeps its own.
TEST(CountBoxes, SmallSets) {
    const struct {
        const char* name;
        std::string bytes;
        double eps;
        int64_t expected;
    } cases[] = {
        {"0.3 apart at 0.1", "0\t0\n0.3\t0\n", 0.1, 2},
        {"duplicates count once", "1\t1\n1\t1\n2\t2\n", 1, 2},
        {"single point", "4\t5\n", 0.001, 1},
        {"zero epsilon", "0\n1\n2\n", 0, 1},
        {"negative epsilon", "0\n1\n2\n", -1, 3},
        {"infinite epsilon", "0\n1\n2\n", std::numeric_limits<double>::infinity(), 1},
        {"spread over 2^31 boxes", "0\n3\n6\n", 1e-9, 3},
        {"infinite beside finite", "0\n1e999\n5\n", 1e200, 2},
        {"infinite epsilon with infinite value", "0\n1e999\n", std::numeric_limits<double>::infinity(), 2},
        // 2e308 overflows to infinity, 1e308 does not: it keeps its own box.
        {"spread overflowing a double", "1e308\n-1e308\n0\n", 1, 3},
        {"quotients beyond 2^63", "0\n1e19\n2e19\n", 1, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(countAt(c.bytes, c.eps), c.expected) << c.name;
    }
}

TEST(CountBoxes, SeriesAndDimension) {
    const measure::PointSet lineSet = readSet("0\n0.1\n0.2\n0.3\n");
    EngineRun line{lineSet};
    std::vector<int64_t> counts;
    line.epsilon = 0.1;
    for (int pass = 0; pass < 3; ++pass) {
        line.countPass();
        counts.push_back(line.boxCount);
    }
    EXPECT_EQ(counts, (std::vector<int64_t>{4, 2, 1}));
    EXPECT_EQ(line.logBoxCount, 0.0);
    EXPECT_NEAR(line.dimension(), 1.0, 1e-12);

    const measure::PointSet squareSet = readSet("0\t0\n0\t0.1\n0.1\t0\n0.1\t0.1\n");
    EngineRun square{squareSet};
    square.epsilon = 0.1;
    for (int64_t want : {4, 1}) {
        square.countPass();
        EXPECT_EQ(square.boxCount, want);
    }
    EXPECT_NEAR(square.dimension(), 2.0, 1e-12);
}

// No pass gives no pair and one pass gives a single pair; neither determines a line, so the slope
// must be NaN rather than 0 or a division result.
TEST(CountBoxes, DimensionOfFewPairsIsNaN) {
    const measure::PointSet set = readSet("1\n");
    EngineRun run{set};
    EXPECT_TRUE(std::isnan(run.dimension()));
    run.epsilon = 1;
    run.countPass();
    EXPECT_TRUE(std::isnan(run.dimension()));
}

using test_index::exactIndex;

// The straightforward count: every row's key of exact indices, into a set.
int64_t referenceCount(const measure::PointSet& set, double eps) {
    std::set<std::vector<std::optional<double>>> keys;
    for (size_t i = 0; i < set.rows.size(); ++i) {
        std::vector<std::optional<double>> key;
        for (size_t c = 0; c < set.columnCount; ++c) {
            // Measures from the set's own minimum, the origin that boxCountAt has to match. An
            // infinite minimum makes quotients non-finite, and exactIndex then decides which of
            // them share a key.
            key.push_back(exactIndex((set.rows.row(i)[c] - set.minimum[c]) / eps));
        }
        keys.insert(key);
    }
    return static_cast<int64_t>(keys.size());
}

// At a tiny epsilon the quotients pass 2^63; each point must still keep its own box, and
// doubling epsilon can only merge boxes.
std::string gasket(int side) {
    std::string bytes;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Keeps the points whose coordinates share no set bit. Each bit position then allows
            // three of the four combinations, so a side of 2^k gives 3^k points: 3^8 = 6561 for
            // 256 and 3^5 = 243 for 32.
            if ((x & y) == 0) {
                bytes += std::to_string(x) + "\t" + std::to_string(y) + "\n";
            }
        }
    }
    return bytes;
}

TEST(CountBoxes, TinyEpsilonsCountEveryPointExactly) {
    const double tiny[] = {1e-18, 1e-20, 3e-17, 1e-100, 1e-300, std::ldexp(1.0, -70)};
    measure::CountScratch scratch;
    // The sample's gasket: 6561 points, each in its own box at the first pass.
    const measure::PointSet sample = readSet(gasket(256));
    ASSERT_EQ(sample.rows.size(), 6561u);
    // At 1e-18 the farthest coordinate, 255, has quotient 2.55e20, well past 2^63. Even at 1e-300
    // it is 2.55e302, still finite, so no two points are merged by overflow.
    for (const double eps : tiny) {
        EXPECT_EQ(sample.boxCountAt(eps, scratch), 6561) << "eps " << eps;
    }
    // A smaller gasket through every pass to one box, against the straightforward count.
    const measure::PointSet set = readSet(gasket(32));
    const auto points = static_cast<int64_t>(set.rows.size());
    for (const double first : tiny) {
        int64_t previous = points;
        // Doubles until a single box holds everything. From 1e-300 up to a side beyond the
        // gasket's width of 31 that takes about a thousand passes, crossing from quotients beyond
        // 2^63 to ordinary ones.
        for (double eps = first; previous > 1; eps += eps) {
            const int64_t boxes = set.boxCountAt(eps, scratch);
            // Asserts rather than expects, so a fault ends the test at the first bad epsilon
            // instead of repeating through the remaining passes.
            ASSERT_EQ(boxes, referenceCount(set, eps)) << "eps " << eps;
            ASSERT_LE(boxes, previous) << "eps " << eps;
            previous = boxes;
        }
    }
    // Two points 2^70 apart at side 1, and two far beyond 2^63 boxes that differ by one.
    EXPECT_EQ(readSet("0\n1180591620717411303424\n").boxCountAt(1, scratch), 2);
    EXPECT_EQ(readSet("0\n1e300\n1.0000000000000002e300\n").boxCountAt(1, scratch), 3);
}

TEST(CountBoxes, AgreesWithTheStraightforwardCount) {
    // Random sets that drive every counting strategy: bitmaps, sorted packed keys,
    // and whole-key comparison for spreads or dimensions that do not pack.
    std::mt19937_64 random(20261215);
    const double inf = std::numeric_limits<double>::infinity();
    const double sides[] = {1, 0.1, 0.3, 7.5, 1.0 / 1048576, 1e-300, 1e300, -1, -0.7, inf, -inf, 4096};
    for (int trial = 0; trial < 60; ++trial) {
        // One to five columns, with six more in each seventh trial: trial 7 has 1 + 2 + 6 = 9. The
        // kind cycles with period 4 and the base width with period 5, so 60 trials pair each kind
        // with each base width.
        const int columns = 1 + trial % 5 + (trial % 7 == 0 ? 6 : 0);
        const int count = 1 + static_cast<int>(random() % 3000);
        const int kind = trial % 4;
        std::string bytes;
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < columns; ++c) {
                double v = 0;
                switch (kind) {
                case 0:
                    v = static_cast<double>(random() % 64);
                    break;
                case 1:
                    v = static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000) / 1000.0;
                    break;
                case 2:
                    // The nonzero values range from 2^-40 to 999 * 2^39, a spread wide enough that
                    // small sides produce very large indices.
                    v = std::ldexp(static_cast<double>(random() % 1000),
                                   static_cast<int>(random() % 80) - 40);
                    break;
                default:
                    v = (random() % 50 == 0) ? (random() % 2 ? inf : -inf)
                                             : static_cast<double>(random() % 100);
                }
                char text[40];
                if (std::isinf(v)) {
                    // Infinity has to be spelled as a decimal that overflows, since the points go
                    // through the text reader; the Reader tests rely on the same spelling.
                    std::snprintf(text, sizeof text, "%s", v > 0 ? "1e999" : "-1e999");
                } else {
                    // Seventeen significant digits bring a double back unchanged, so the set holds
                    // the drawn value. The longest such text is about 24 characters and fits the
                    // buffer.
                    std::snprintf(text, sizeof text, "%.17g", v);
                }
                bytes += text;
                // Every row gets the same number of fields, so the reader drops none and the set
                // holds all the drawn points.
                bytes += c + 1 < columns ? "\t" : "\n";
            }
        }
        const measure::PointSet set = readSet(bytes);
        // Shared by all sides of a trial, so each count follows one at a very different side and
        // must not depend on what that one left in the scratch.
        measure::CountScratch scratch;
        for (double eps : sides) {
            EXPECT_EQ(set.boxCountAt(eps, scratch), referenceCount(set, eps))
                << "trial " << trial << ", kind " << kind << ", columns " << columns << ", eps " << eps;
        }
    }
}

} // namespace
