// SPDX-License-Identifier: GPL-2.0-or-later
// measureFile on inputs that are not regular files (pipes, FIFOs, devices, standard input)
// and on pictures by name. Run by hand: build/tests/measure_measurement_test --gtest_filter='MeasureInput*'
#include <measure/measurement.h>
#include <testkit/bytes.h>
#include <testkit/lib_encoders.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// 200,000 points on a grid: about 2.3 MB of text, far more than the sniffer's 64 KiB and
// than a pipe holds at once.
std::string manyPoints() {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> coordinate(0, 99999);
    std::string text;
    for (int i = 0; i < 200000; ++i) {
        text += std::to_string(coordinate(random)) + '\t' + std::to_string(coordinate(random)) + '\n';
    }
    return text;
}

const std::string& pointText() {
    static const std::string text = manyPoints();
    return text;
}

std::string asText(const testkit::Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A 64 x 64 grey PNG of a Sierpinski pattern: 729 dark pixels.
testkit::Bytes sierpinskiPng() {
    testkit::PngFixture png;
    png.width = png.height = 64;
    png.colorType = 0;
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            png.samples.push_back((x & y) != 0 ? 255 : 0);
        }
    }
    return testkit::pngBytes(png);
}

// Writes text to fd from a thread of its own, then closes fd: the reader sees the whole
// text only if it reads the pipe once, from its start.
class PipeWriter {
  public:
    PipeWriter(int fd, std::string text, std::chrono::milliseconds delay = {})
        : m_thread([fd, text = std::move(text), delay] {
              std::this_thread::sleep_for(delay);
              size_t done = 0;
              while (done < text.size()) {
                  const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                  if (n <= 0) {
                      break; // the reader gave up: nothing more to hand over
                  }
                  done += static_cast<size_t>(n);
              }
              ::close(fd);
          }) {}
    ~PipeWriter() { m_thread.join(); }

  private:
    std::thread m_thread;
};

// Standard input from fd for as long as it lives.
class StandardInputFrom {
  public:
    explicit StandardInputFrom(int fd) : m_saved(::dup(STDIN_FILENO)) {
        ::dup2(fd, STDIN_FILENO);
        ::close(fd);
    }
    ~StandardInputFrom() {
        ::dup2(m_saved, STDIN_FILENO);
        ::close(m_saved);
    }

  private:
    int m_saved;
};

class MeasureInput : public ::testing::Test {
  protected:
    void SetUp() override {
        // A reader that stops early (at its limit) leaves the writer's pipe without a
        // reader: the write fails with EPIPE instead of ending the test.
        std::signal(SIGPIPE, SIG_IGN);
        m_folder =
            fs::temp_directory_path() / ("boxdim_measure_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    fs::path m_folder;
};

// How the bytes reach measureFile.
enum class Route { Pipe, StandardInput, FifoWriterLater };

// measureFile on a FIFO, bounded by a generous timeout: a reader that hangs in open() or
// read() fails the test and is let go by writers that come and leave until it returns.
measure::Measurement measureFifo(const fs::path& fifo, const measure::MeasureOptions& options) {
    auto running =
        std::async(std::launch::async, [&] { return measure::measureFile(fifo.string(), options); });
    if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "measureFile still waits on " << fifo << " after a minute";
        while (running.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    return running.get();
}

measure::Measurement measureThrough(Route route, const std::string& text, const fs::path& folder,
                                    const measure::MeasureOptions& options = {}) {
    if (route == Route::FifoWriterLater) {
        const fs::path fifo = folder / "points.fifo";
        if (::mkfifo(fifo.c_str(), 0600) != 0) {
            ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
            return {};
        }
        // The writer opens only after the reader has started and found no one there.
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            PipeWriter write(fd, text);
        });
        measure::Measurement result = measureFifo(fifo, options);
        writer.join();
        return result;
    }
    int ends[2];
    if (::pipe(ends) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    PipeWriter writer(ends[1], text);
    if (route == Route::StandardInput) {
        StandardInputFrom input(ends[0]);
        return measure::measureFile("-", options);
    }
    measure::Measurement result = measure::measureFile("/proc/self/fd/" + std::to_string(ends[0]), options);
    ::close(ends[0]);
    return result;
}

TEST_F(MeasureInput, StreamsAreReadWholeFromTheirStart) {
    const fs::path pointFile = m_folder / "points.txt";
    const fs::path pictureFile = m_folder / "sierpinski.png";
    ASSERT_TRUE(testkit::writeFile(pointFile.string(), {pointText().begin(), pointText().end()}));
    ASSERT_TRUE(testkit::writeFile(pictureFile.string(), sierpinskiPng()));
    const measure::Measurement fromPointFile = measure::measureFile(pointFile.string(), {});
    const measure::Measurement fromPictureFile = measure::measureFile(pictureFile.string(), {});
    ASSERT_TRUE(fromPointFile.ok) << fromPointFile.error;
    ASSERT_TRUE(fromPictureFile.ok) << fromPictureFile.error;
    ASSERT_EQ(fromPointFile.points, 200000);
    ASSERT_EQ(fromPictureFile.points, 729);

    const struct {
        const char* name;
        Route route;
        std::string text;
        const measure::Measurement& want;
    } cases[] = {
        {"points through a pipe", Route::Pipe, pointText(), fromPointFile},
        {"points on standard input", Route::StandardInput, pointText(), fromPointFile},
        {"points through a FIFO whose writer comes later", Route::FifoWriterLater, pointText(),
         fromPointFile},
        {"a picture through a pipe", Route::Pipe, asText(sierpinskiPng()), fromPictureFile},
        {"a picture on standard input", Route::StandardInput, asText(sierpinskiPng()), fromPictureFile},
        {"a picture through a FIFO", Route::FifoWriterLater, asText(sierpinskiPng()), fromPictureFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_folder / "points.fifo");
        const measure::Measurement have = measureThrough(c.route, c.text, m_folder);
        EXPECT_TRUE(have.ok) << have.error;
        EXPECT_EQ(have.picture, c.want.picture);
        EXPECT_EQ(have.points, c.want.points) << "have " << have.points << " points, want " << c.want.points;
        if (have.passes.size() != c.want.passes.size()) {
            ADD_FAILURE() << "have " << have.passes.size() << " passes, want " << c.want.passes.size();
            continue;
        }
        for (size_t i = 0; i < have.passes.size(); ++i) {
            EXPECT_EQ(have.passes[i].boxes, c.want.passes[i].boxes) << "pass " << i;
        }
    }
}

TEST_F(MeasureInput, FifoWithoutWriterFailsInsteadOfWaitingForEver) {
    const fs::path fifo = m_folder / "nobody.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    measure::MeasureOptions options;
    options.writerWait = std::chrono::milliseconds(200);
    const measure::Measurement result = measureFifo(fifo, options);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("no process writes to"), std::string::npos) << result.error;

    // A writer that opens and leaves without writing: an empty input, not a wait.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::close(::open(fifo.c_str(), O_WRONLY));
    });
    options.writerWait = std::chrono::seconds(30);
    const measure::Measurement empty = measureFifo(fifo, options);
    writer.join();
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, "holds no points");
}

TEST_F(MeasureInput, StreamsEndAtTheirLimit) {
    constexpr uint64_t kLimit = uint64_t{1} << 20;
    measure::MeasureOptions options;
    options.maxStreamBytes = kLimit;
    const std::string overLimit = "over the limit of 1048576 bytes";

    // A device that never ends.
    const measure::Measurement zero = measure::measureFile("/dev/zero", options);
    EXPECT_FALSE(zero.ok);
    EXPECT_NE(zero.error.find(overLimit), std::string::npos) << zero.error;

    // Points beyond the limit fail whole rather than being measured in part.
    const std::string beyond = pointText().substr(0, pointText().find('\n', kLimit) + 1);
    for (const Route route : {Route::Pipe, Route::StandardInput}) {
        SCOPED_TRACE(route == Route::Pipe ? "pipe" : "standard input");
        const measure::Measurement have = measureThrough(route, beyond, m_folder, options);
        EXPECT_FALSE(have.ok);
        EXPECT_NE(have.error.find(overLimit), std::string::npos) << have.error;
    }

    // Exactly the limit is taken.
    const std::string within = pointText().substr(0, pointText().rfind('\n', kLimit - 1) + 1);
    options.maxStreamBytes = within.size();
    const measure::Measurement exact = measureThrough(Route::Pipe, within, m_folder, options);
    ASSERT_TRUE(exact.ok) << exact.error;
    EXPECT_EQ(exact.points, static_cast<int64_t>(std::count(within.begin(), within.end(), '\n')));

    // A regular file has its own size: the stream limit is not its.
    const fs::path file = m_folder / "points.txt";
    ASSERT_TRUE(testkit::writeFile(file.string(), {beyond.begin(), beyond.end()}));
    const measure::Measurement regular = measure::measureFile(file.string(), options);
    EXPECT_TRUE(regular.ok) << regular.error;
}

TEST_F(MeasureInput, PictureByNameThatFailsToDecodeIsAnError) {
    testkit::Bytes damaged = sierpinskiPng();
    damaged[0] ^= 1; // the first byte of the PNG signature
    const fs::path png = m_folder / "damaged.png";
    const fs::path upper = m_folder / "DAMAGED.PNG";
    const fs::path dat = m_folder / "damaged.dat";
    for (const fs::path& p : {png, upper, dat}) {
        ASSERT_TRUE(testkit::writeFile(p.string(), damaged));
    }
    for (const fs::path& p : {png, upper}) {
        SCOPED_TRACE(p.filename().string());
        const measure::Measurement named = measure::measureFile(p.string(), {});
        EXPECT_FALSE(named.ok) << "measured as " << named.points << " points";
        EXPECT_EQ(named.error.rfind("cannot decode the picture: ", 0), 0u) << named.error;
        EXPECT_NE(named.error.find("--points"), std::string::npos) << named.error;
    }

    // --points reads what the name calls a picture as a point file, and a name that says
    // nothing leaves it to the bytes, as before.
    measure::MeasureOptions points;
    points.reading = measure::Reading::Points;
    const measure::Measurement forced = measure::measureFile(png.string(), points);
    const measure::Measurement unnamed = measure::measureFile(dat.string(), {});
    ASSERT_TRUE(forced.ok) << forced.error;
    ASSERT_TRUE(unnamed.ok) << unnamed.error;
    EXPECT_FALSE(forced.picture);
    EXPECT_EQ(forced.points, unnamed.points);
}

// Every failure says its kind beside its message, so that a caller (the Python module)
// can raise its own kind of error: a picture the decoder refuses is not a file with
// nothing to count, nor one that cannot be read.
TEST_F(MeasureInput, FailuresSayTheirKind) {
    testkit::Bytes damaged = sierpinskiPng();
    damaged[0] ^= 1;
    testkit::PngFixture white;
    white.width = white.height = 8;
    white.colorType = 0;
    white.samples.assign(64, 255);
    const fs::path folder = m_folder / "folder";
    fs::create_directory(folder);
    ASSERT_TRUE(testkit::writeFile((m_folder / "damaged.png").string(), damaged));
    ASSERT_TRUE(testkit::writeFile((m_folder / "white.png").string(), testkit::pngBytes(white)));
    ASSERT_TRUE(testkit::writeFile((m_folder / "empty.txt").string(), {}));
    ASSERT_TRUE(testkit::writeFile((m_folder / "sierpinski.png").string(), sierpinskiPng()));
    measure::MeasureOptions small;
    small.maxPixels = 100;

    struct Row {
        const char* name;
        fs::path path;
        measure::MeasureOptions options;
        measure::FailureKind kind;
    };
    const Row rows[] = {
        {"damaged picture", m_folder / "damaged.png", {}, measure::FailureKind::Picture},
        {"picture over the size limit", m_folder / "sierpinski.png", small, measure::FailureKind::Picture},
        {"no pixel by the rule", m_folder / "white.png", {}, measure::FailureKind::Empty},
        {"no points", m_folder / "empty.txt", {}, measure::FailureKind::Empty},
        {"missing", m_folder / "missing.txt", {}, measure::FailureKind::Input},
        {"folder", folder, {}, measure::FailureKind::Input},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const measure::Measurement have = measure::measureFile(row.path.string(), row.options);
        EXPECT_FALSE(have.ok);
        EXPECT_EQ(static_cast<int>(have.failure), static_cast<int>(row.kind)) << have.error;
    }
    const measure::Measurement measured = measure::measureFile((m_folder / "sierpinski.png").string(), {});
    ASSERT_TRUE(measured.ok) << measured.error;
    EXPECT_EQ(static_cast<int>(measured.failure), static_cast<int>(measure::FailureKind::None));
}

} // namespace

namespace {

// Which counts the grid-free estimate of a point file stands on: a picture's points (two
// whole-number coordinates in a box the mask may take) over 16 grid origins through their
// pixels' mask, as their picture, and a volume's (three) through their voxels' mask; any other
// points over the passes' own counts (one origin).
TEST(PointsAsPixels, GridOriginsOnlyWherePointsArePixels) {
    std::mt19937 random(5);
    const auto points = [&](const std::function<std::string(int, int)>& row) {
        std::string text;
        for (int i = 0; i < 3000; ++i) {
            text += row(static_cast<int>(random() % 900), static_cast<int>(random() % 700)) + "\n";
        }
        return text;
    };
    const struct {
        const char* name;
        std::string text;
        const char* origins;
    } cases[] = {
        {"pixels", points([](int x, int y) { return std::to_string(x) + "\t" + std::to_string(y); }),
         "16 origins"},
        {"pixels far from zero",
         points([](int x, int y) { return std::to_string(x - 5000000) + "\t" + std::to_string(y + 70000); }),
         "16 origins"},
        {"fractions", points([](int x, int y) { return std::to_string(x + 0.5) + "\t" + std::to_string(y); }),
         "1 origin"},
        {"voxels", points([](int x, int y) {
             return std::to_string(x) + "\t" + std::to_string(y) + "\t" + std::to_string((x + y) % 37);
         }),
         "16 origins"},
        {"four coordinates",
         points([](int x, int y) { return std::to_string(x) + "\t" + std::to_string(y) + "\t1\t2"; }),
         "1 origin"},
        // Whole numbers, but a box of 10^9 x 10^9 cells: no mask is made for them.
        {"too wide for a mask", points([](int x, int y) {
             return std::to_string(static_cast<long long>(x) * 1000000) + "\t" +
                    std::to_string(static_cast<long long>(y) * 1000000);
         }),
         "1 origin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = fs::temp_directory_path() / ("points-as-pixels-" + std::to_string(::getpid()));
        {
            std::ofstream out(file);
            out << c.text;
        }
        measure::MeasureOptions options;
        const measure::Measurement m = measure::measureFile(file.string(), options);
        fs::remove(file);
        ASSERT_TRUE(m.ok) << m.error;
        ASSERT_EQ(m.estimates.size(), 1u);
        EXPECT_NE(m.estimates[0].notes.find(c.origins), std::string::npos) << m.estimates[0].notes;
    }
}

} // namespace
