// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/measurement.h>

#include "picture_input.h"

#include <decoder/decoder.h>
#include <measure/las_reader.h>
#include <measure/line_fit.h>
#include <measure/point_set.h>
#include <measure/scaling_estimate.h>
#include <measure/series_fit.h>
#include <measure/volume.h>
#include <platform/memory_size.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <span>
#include <streambuf>
#include <string_view>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

namespace measure {
namespace {

// Enough of a file's start for every signature the decoder's sniffer looks at.
constexpr size_t kSniffBytes = 64 * 1024;
// Reads from the descriptor after the first bytes.
constexpr size_t kReadBytes = size_t{1} << 20;

using Failure = InputFailure;

std::string systemMessage(int error) {
    return std::strerror(error);
}

// 10 for ten seconds, 0.25 for a quarter.
std::string secondsText(std::chrono::milliseconds wait) {
    char text[32];
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text, static_cast<double>(wait.count()) / 1000.0);
    return std::string(text, end);
}

// The picture formats by their usual extensions, those the converter's file dialog offers.
// A file named so is decoded as a picture, and when that fails the failure is the file's:
// a damaged picture is not measured as a point file.
bool namedAsPicture(const std::string& path) {
    return decoder::formatFromPath(path) != decoder::Format::Unknown || decoder::hasPictureExtension(path);
}

// One input read once, from its start, through one descriptor: its first bytes go to the
// sniffer and then, with the rest, to the point reader (as a stream buffer) or to the
// picture decoder. A pipe, a FIFO or a device cannot be read a second time, so nothing
// that the sniffer took may be lost. An input that is not a regular file has no size to
// trust and may never end (/dev/zero): past maxBytes it fails with overLimit.
class InputBuffer : public std::streambuf {
  public:
    InputBuffer(int fd, bool owned) : m_fd(fd), m_owned(owned) {}
    ~InputBuffer() override {
        if (m_owned) {
            ::close(m_fd);
        }
    }
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;

    // From now on the input holds at most maxBytes, else fails with overLimit.
    void limit(uint64_t maxBytes, std::string overLimit) {
        m_maxBytes = maxBytes;
        m_overLimit = std::move(overLimit);
        checkLimit();
    }

    // A FIFO opened without blocking: waits up to wait for a process to write to it.
    // Opening a FIFO for reading blocks until a writer opens it, for ever when none does;
    // without blocking the open returns at once, a read gives 0 while no writer is there
    // and EAGAIN while one is there with nothing written yet. A FIFO no process writes to
    // within wait fails. An unnamed pipe (a process substitution such as <(cat points))
    // whose writers are gone is simply at its end: no writer can come any more.
    void awaitWriter(std::chrono::milliseconds wait) {
        struct statfs fs {};
        const bool unnamed = ::fstatfs(m_fd, &fs) == 0 && fs.f_type == PIPEFS_MAGIC;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            m_head.resize(kSniffBytes);
            const ssize_t got = ::read(m_fd, m_head.data(), m_head.size());
            if (got > 0) {
                m_head.resize(static_cast<size_t>(got));
                m_total = static_cast<uint64_t>(got);
                return;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            m_head.clear();
            if (got < 0) {
                if (errno == EAGAIN) {
                    return; // a writer, with nothing written yet
                }
                throw Failure{"read error: " + systemMessage(errno)};
            }
            if (unnamed) {
                m_atEnd = true;
                return;
            }
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready > 0 && (p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0) {
                m_atEnd = true; // a writer came and left without writing
                return;
            }
            if (ready == 0) {
                // One last look: a writer that opened and has not written yet is waited for.
                const ssize_t last = ::read(m_fd, &m_extra, 1);
                if (last < 0 && errno == EAGAIN) {
                    return;
                }
                if (last == 1) {
                    m_head.assign(1, static_cast<uint8_t>(m_extra));
                    m_total = 1;
                    return;
                }
                throw Failure{"a FIFO that no process writes to (waited " + secondsText(wait) +
                              " s for one)"};
            }
        }
    }

    // The first bytes, up to kSniffBytes (fewer only when the input ends before).
    std::span<const uint8_t> head() {
        if (!m_headDone) {
            size_t filled = m_head.size();
            m_head.resize(kSniffBytes);
            filled += readFully(reinterpret_cast<char*>(m_head.data()) + filled, kSniffBytes - filled);
            m_head.resize(filled);
            m_headDone = true;
            char* begin = reinterpret_cast<char*>(m_head.data());
            setg(begin, begin, begin + m_head.size());
        }
        return m_head;
    }

    // The whole input: the first bytes and the rest.
    std::vector<uint8_t> readAll() {
        head();
        std::vector<uint8_t> bytes(m_head.begin(), m_head.end());
        setg(nullptr, nullptr, nullptr);
        for (;;) {
            const size_t filled = bytes.size();
            bytes.resize(filled + kReadBytes);
            const size_t got = readFully(reinterpret_cast<char*>(bytes.data()) + filled, kReadBytes);
            bytes.resize(filled + got);
            if (got < kReadBytes) {
                return bytes;
            }
        }
    }

  protected:
    int_type underflow() override {
        head();
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        m_buffer.resize(kReadBytes);
        const size_t got = readFully(m_buffer.data(), m_buffer.size());
        setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + got);
        return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
    }

    // Large reads go straight into the reader's buffer.
    std::streamsize xsgetn(char* into, std::streamsize count) override {
        head();
        auto n = static_cast<size_t>(count);
        const size_t buffered = std::min(n, static_cast<size_t>(egptr() - gptr()));
        if (buffered > 0) {
            std::memcpy(into, gptr(), buffered);
            gbump(static_cast<int>(buffered));
        }
        return static_cast<std::streamsize>(buffered + readFully(into + buffered, n - buffered));
    }

  private:
    // Reads until n bytes or the end; 0 only at the end. A standard input left without
    // blocking by the process before us is waited on with poll.
    size_t readFully(char* into, size_t n) {
        size_t done = 0;
        while (done < n && !m_atEnd) {
            const uint64_t room = m_maxBytes - m_total;
            const size_t ask = static_cast<size_t>(std::min<uint64_t>(n - done, std::max<uint64_t>(room, 1)));
            const ssize_t got = ::read(m_fd, into + done, ask);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EAGAIN) {
                    pollfd p{m_fd, POLLIN, 0};
                    ::poll(&p, 1, -1);
                    continue;
                }
                throw Failure{"read error: " + systemMessage(errno)};
            }
            if (got == 0) {
                m_atEnd = true;
                break;
            }
            m_total += static_cast<uint64_t>(got);
            done += static_cast<size_t>(got);
            checkLimit();
        }
        return done;
    }

    // Past the limit the input fails; at the limit exactly, one byte more tells whether it
    // goes on, before a reader grows its buffer for more.
    void checkLimit() {
        if (m_total > m_maxBytes) {
            throw Failure{m_overLimit};
        }
        if (m_total == m_maxBytes && !m_atEnd) {
            for (;;) {
                const ssize_t got = ::read(m_fd, &m_extra, 1);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got < 0 && errno == EAGAIN) {
                    pollfd p{m_fd, POLLIN, 0};
                    ::poll(&p, 1, -1);
                    continue;
                }
                if (got != 0) {
                    throw got > 0 ? Failure{m_overLimit} : Failure{"read error: " + systemMessage(errno)};
                }
                m_atEnd = true;
                return;
            }
        }
    }

    int m_fd;
    bool m_owned;
    uint64_t m_maxBytes = std::numeric_limits<uint64_t>::max();
    std::string m_overLimit;
    uint64_t m_total = 0;
    bool m_atEnd = false;
    bool m_headDone = false;
    char m_extra = 0;
    std::vector<uint8_t> m_head;
    std::vector<char> m_buffer;
};

// Opens path once. What was opened decides, not what the path named a moment before.
// Reading starts without blocking, so that a FIFO with no writer does not stop the open;
// reads then block again. Sets regular for a regular file.
std::unique_ptr<InputBuffer> openInput(const std::string& path, const MeasureOptions& options,
                                       bool& regular) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw Failure{errno == ENOENT ? std::string("no such file") : systemMessage(errno)};
    }
    if (S_ISDIR(info.st_mode)) {
        throw Failure{"is a folder"};
    }
    if (S_ISSOCK(info.st_mode)) {
        throw Failure{"is a socket"};
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw Failure{"cannot be read: " + systemMessage(errno)};
    }
    auto input = std::make_unique<InputBuffer>(fd, true);
    if (::fstat(fd, &info) != 0) {
        throw Failure{"cannot be read: " + systemMessage(errno)};
    }
    if (S_ISDIR(info.st_mode)) {
        throw Failure{"is a folder"};
    }
    regular = S_ISREG(info.st_mode);
    if (S_ISFIFO(info.st_mode)) {
        input->awaitWriter(options.writerWait);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw Failure{"cannot be read: " + systemMessage(errno)};
    }
    return input;
}

} // namespace

Measurement measureGuarded(const std::string& name, const std::function<void(Measurement&)>& body) {
    Measurement result;
    result.file = name;
    try {
        body(result);
        result.ok = true;
    } catch (const Failure& f) {
        result.error = f.message;
        result.failure = f.kind;
    } catch (const std::bad_alloc&) {
        result.error = "out of memory";
        result.failure = FailureKind::Memory;
    } catch (const std::exception& e) {
        result.error = e.what();
        result.failure = FailureKind::Other;
    }
    if (!result.ok) {
        result.passes.clear();
        result.range.reset();
        result.selfSimilar.reset();
    }
    return result;
}

std::vector<uint8_t> readPictureStream(const std::string& path, const MeasureOptions& options,
                                       uint64_t maxBytes, bool& regular) {
    std::unique_ptr<InputBuffer> input;
    if (path == "-") {
        regular = false;
        input = std::make_unique<InputBuffer>(STDIN_FILENO, false);
    } else {
        input = openInput(path, options, regular);
        if (regular) {
            return {};
        }
    }
    input->limit(maxBytes,
                 "cannot decode the picture: over the limit of " + std::to_string(maxBytes) + " bytes");
    return input->readAll();
}

namespace {

// The passes of a mask, on options.passThreads threads.
std::vector<PassCount> countMaskSeries(const MeasureOptions& options, const MaskCounter& counter) {
    return measure::countSeries(options.eps, options.factor, options.passThreads,
                                [&](double side) { return counter.count(side); });
}

// A picture read from a stream: its bytes are read whole, as a picture file's are, under
// the same limit. Bytes that no signature matches are not read further: the decoder
// refuses them from their start. A metafile, which only its name tells, is decoded as
// its name says.
BitMask decodeStream(InputBuffer& input, decoder::Format byName, const decoder::Limits& limits,
                     PixelChoice& choice, unsigned threads) {
    std::vector<uint8_t> bytes;
    if (byName == decoder::Format::Unknown && decoder::sniff(input.head()) == decoder::Format::Unknown) {
        const std::span<const uint8_t> head = input.head();
        bytes.assign(head.begin(), head.end());
    } else {
        input.limit(limits.maxInputBytes, "cannot decode the picture: over the limit of " +
                                              std::to_string(limits.maxInputBytes) + " bytes");
        bytes = input.readAll();
    }
    if (byName == decoder::Format::Unknown) {
        return measure::decodeMaskBytes(bytes, limits, choice, threads);
    }
    const decoder::Picture picture = decoder::decodeBytes(bytes, byName, limits);
    PixelChoice rule = choice;
    if (rule.rule == PixelRule::Otsu) {
        choice.threshold = rule.threshold = measure::otsuThreshold(measure::greyHistogram(picture));
        rule.rule = PixelRule::Threshold;
    }
    BitMask mask(picture.width, picture.height);
    measure::fillMask(mask, picture, rule, 0, picture.height);
    return mask;
}

std::string tooLargeMessage(const MeasureOptions& options) {
    return "picture over the size limit (at most " + std::to_string(options.maxPixels) +
           " pixels, width and height at most 16777216)";
}

// A picture given by its name: a failure to decode it says how to read it otherwise.
constexpr const char* kNamedHint = " (its name says picture; --points reads it as a point file)";

// decode(limits, choice) gives the picture's mask; named: the file's name says picture.
template <typename Decode>
void measurePicture(Decode decode, bool named, const MeasureOptions& options, Measurement& result) {
    // One budget for the whole process: the files measured at once (--jobs) draw their
    // whole pictures from the machine's memory together, never each from all of it.
    static decoder::SharedBudget machine(platform::physicalMemoryBytes());
    decoder::Limits limits;
    limits.maxPixels = options.maxPixels;
    limits.sharedBudget = &machine;
    PixelChoice choice = options.pixels;
    BitMask mask;
    try {
        mask = decode(limits, choice);
    } catch (const CTextException& e) {
        if (e.code() == decoder::kErrorTooLarge) {
            throw Failure{tooLargeMessage(options) + ": " + e.message(), FailureKind::Picture};
        }
        throw Failure{"cannot decode the picture: " + e.message() + (named ? kNamedHint : ""),
                      FailureKind::Picture};
    }
    result.picture = true;
    result.width = mask.width();
    result.height = mask.height();
    result.depth = mask.volume() ? mask.depth() : 0;
    result.rule = measure::describeRule(choice);
    result.threshold = choice.rule == PixelRule::NotWhite ? 0 : choice.threshold;
    result.columns = mask.volume() ? 3 : 2;
    const MaskCounter counter(mask, options.passThreads);
    result.points = counter.points();
    if (result.points == 0) {
        throw Failure{(mask.volume() ? "no voxel counts by the rule " : "no pixel counts by the rule ") +
                          result.rule,
                      FailureKind::Empty};
    }
    measureMask(counter, options, result);
}

void measurePointFile(std::istream& in, const MeasureOptions& options, Measurement& result) {
    const measure::PointSet set(in);
    if (in.bad()) {
        throw Failure{"read error"};
    }
    if (set.empty()) {
        throw Failure{"holds no points", FailureKind::Empty};
    }
    measurePoints(measure::PointTable(set.rows), set.counter(), options, result);
}

// A LAS file's points, three coordinates each, with its header's scale and offset.
void measureLasFile(const std::string& path, const MeasureOptions& options, Measurement& result) {
    std::vector<double> values;
    try {
        values = readLasPoints(path);
    } catch (const LasError& e) {
        throw Failure{e.what()};
    }
    if (values.empty()) {
        throw Failure{"holds no points", FailureKind::Empty};
    }
    const measure::PointTable table(values.data(), values.size() / 3, 3);
    measurePoints(table, measure::PointCounter(table), options, result);
}

template <typename Body> Measurement guarded(const std::string& name, Body body) {
    return measureGuarded(name, [&](Measurement& result) {
        body(result);
        fitPasses(result);
    });
}

// The least and greatest value of each coordinate, when every value is a whole number (points
// that are pixels); nothing for points elsewhere.
struct WholeBounds {
    std::vector<double> least, greatest;
};

std::optional<WholeBounds> wholeNumberBounds(const measure::PointTable& points) {
    WholeBounds b{std::vector<double>(points.columns(), std::numeric_limits<double>::infinity()),
                  std::vector<double>(points.columns(), -std::numeric_limits<double>::infinity())};
    for (const measure::PointTable::Block& block : points.blocks()) {
        const double* v = block.values;
        for (size_t i = 0; i < block.rows; ++i) {
            for (size_t c = 0; c < points.columns(); ++c, ++v) {
                if (!std::isfinite(*v) || *v != std::floor(*v)) {
                    return std::nullopt;
                }
                b.least[c] = std::min(b.least[c], *v);
                b.greatest[c] = std::max(b.greatest[c], *v);
            }
        }
    }
    return b;
}

// The mask of points that are pixels or voxels: two or three coordinates, every one a whole
// number, within a bounding box of at most kMostPointMaskCells; the least point at (0, 0) or
// (0, 0, 0). Nothing for any other points.

std::optional<BitMask> pixelMask(const measure::PointTable& points) {
    const size_t columns = points.columns();
    if ((columns != 2 && columns != 3) || points.rows() == 0) {
        return std::nullopt;
    }
    const std::optional<WholeBounds> b = wholeNumberBounds(points);
    if (!b) {
        return std::nullopt;
    }
    double bits = 1;
    std::array<int32_t, 3> extent{1, 1, 1};
    for (size_t c = 0; c < columns; ++c) {
        const double along = b->greatest[c] - b->least[c] + 1;
        bits *= along;
        if (!(along <= 16777216 && bits <= static_cast<double>(kMostPointMaskCells))) {
            return std::nullopt;
        }
        extent[c] = static_cast<int32_t>(along);
    }
    BitMask mask = columns == 2 ? BitMask(extent[0], extent[1]) : BitMask(extent[0], extent[1], extent[2]);
    const auto at = [&](const double* v, size_t c) { return static_cast<int32_t>(v[c] - b->least[c]); };
    for (const measure::PointTable::Block& block : points.blocks()) {
        for (size_t i = 0; i < block.rows; ++i) {
            const double* v = block.values + columns * i;
            if (columns == 2) {
                mask.set(at(v, 0), at(v, 1));
            } else {
                mask.set(at(v, 0), at(v, 1), at(v, 2));
            }
        }
    }
    return mask;
}

// A volume's mask measured; its own failures are the measurement's.
void measureVolumeMask(const VolumeSource& source, const MeasureOptions& options, Measurement& result) {
    try {
        measurePicture(
            [&](const decoder::Limits& limits, PixelChoice& choice) {
                return measure::decodeVolume(source, limits, choice, options.maxVoxels, options.passThreads);
            },
            false, options, result);
    } catch (const VolumeError& e) {
        throw Failure{e.what(), FailureKind::Other};
    }
}

} // namespace

Measurement measureVolume(const VolumeSource& source, const MeasureOptions& options) {
    return guarded(source.name(), [&](Measurement& result) { measureVolumeMask(source, options, result); });
}

Measurement measurePointStream(std::istream& in, const std::string& name, const MeasureOptions& options) {
    return guarded(name, [&](Measurement& result) { measurePointFile(in, options, result); });
}

std::vector<PassCount> countPointSeries(const MeasureOptions& options, const measure::PointCounter& counter) {
    if (options.offsets > 1) {
        return measure::countOffsetSeries(options.eps, options.factor, options.offsets, counter);
    }
    measure::CountScratch scratch;
    return measure::countSeries(options.eps, options.factor, [&](double side) {
        return counter.count(side, counter.minimum(), scratch).boxes;
    });
}

void measurePoints(const measure::PointTable& points, const measure::PointCounter& counter,
                   const MeasureOptions& options, Measurement& result) {
    result.points = static_cast<int64_t>(points.rows());
    result.columns = points.columns();
    result.offsets = options.offsets;
    result.passes = countPointSeries(options, counter);
    result.overflowPasses = overflowingPasses(result.passes, pointSpan(points));
    measure::CountScratch scratch;
    const auto countAt = [&](double side) { return counter.count(side, counter.minimum(), scratch).boxes; };
    settlePointSelfSimilarity(result, points, countAt);
    measureDimensions(result, options, [&](double side) {
        return counter.count(side, counter.minimum(), scratch, measure::CountOptions{{}, true}).masses;
    });
    // A picture's points (two whole-number coordinates) are its pixels, a volume's (three) its
    // voxels: on their mask the estimators' grid offsets cost what they cost on the picture or
    // the volume, and count what they count there, so that a point file from dotgrab gives its
    // picture's estimates and the voxels written out as points their volume's.
    const std::optional<BitMask> pixels = pixelMask(points);
    const std::optional<MaskCounter> pixelCounter =
        pixels ? std::optional<MaskCounter>(std::in_place, *pixels) : std::nullopt;
    std::function<std::vector<PassCount>(unsigned)> offsetSeries;
    if (pixelCounter) {
        offsetSeries = [&](unsigned k) {
            return measure::countOffsetSeries(options.eps, 2.0, k, *pixelCounter);
        };
    }
    runEstimators(result, options, countAt, offsetSeries);
}

Measurement measureFile(const std::string& path, const MeasureOptions& options) {
    return guarded(path, [&](Measurement& result) {
        // Standard input is read as it is, whatever it is; any other path is opened once.
        const bool standardInput = path == "-";
        bool regular = false;
        std::unique_ptr<InputBuffer> input;
        if (standardInput) {
            struct stat info {};
            regular = ::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode);
            input = std::make_unique<InputBuffer>(STDIN_FILENO, false);
        } else {
            input = openInput(path, options, regular);
        }
        if (!standardInput && options.reading != Reading::Picture && namedAsLas(path)) {
            measureLasFile(path, options, result);
            return;
        }
        const bool named = !standardInput && namedAsPicture(path);
        const bool picture = options.reading == Reading::Picture ||
                             (options.reading == Reading::Automatic &&
                              (named || decoder::sniff(input->head()) != decoder::Format::Unknown));
        if (picture && regular && !standardInput && decoder::sniff(input->head()) == decoder::Format::Tiff &&
            isPagedPicture(path)) {
            measureVolumeMask(VolumeSource{VolumeSource::Kind::Pages, {path}, {}}, options, result);
            return;
        }
        if (picture && regular && !standardInput) {
            measurePicture(
                [&](const decoder::Limits& limits, PixelChoice& choice) {
                    return measure::decodeMaskFile(path, limits, choice, options.passThreads);
                },
                named, options, result);
            return;
        }
        if (picture) {
            measurePicture(
                [&](const decoder::Limits& limits, PixelChoice& choice) {
                    return decodeStream(
                        *input, standardInput ? decoder::Format::Unknown : decoder::formatFromPath(path),
                        limits, choice, options.passThreads);
                },
                named, options, result);
            return;
        }
        if (!regular) {
            input->limit(options.maxStreamBytes, "over the limit of " +
                                                     std::to_string(options.maxStreamBytes) +
                                                     " bytes for a point file from a pipe or device"
                                                     " (measure a larger one from a regular file)");
        }
        std::istream in(input.get());
        // A read error or the limit ends the reading at once, as the stream buffer's Failure.
        in.exceptions(std::ios::badbit);
        measurePointFile(in, options, result);
    });
}

namespace {

// The range and its estimate over a series of at least two passes.
RangeFit rangeFit(std::span<const measure::SideCount> series) {
    const std::optional<measure::ScalingEstimate> e = measure::estimateScaling(series);
    if (!e) {
        // Fewer than two passes with N > 1: the line through every pass, as before.
        const measure::LineFit fit = measure::fitAll(series);
        return RangeFit{0,         series.size() - 1, false, fit.slope, fit.r2, fit.slopeLow, fit.slopeHigh,
                        fit.slope, fit.slope};
    }
    return RangeFit{e->range.first, e->range.last, !e->fallback, e->fit.slope, e->fit.r2,
                    e->low,         e->high,       e->fit.slope, e->slope};
}

} // namespace

void fitPasses(Measurement& result) {
    // The engine's estimate stays its own: the counts at its origin. The range stands on the
    // sides as main's report prints them, where the plot window reads them back, so that it
    // gives the plot window's numbers to the last digit.
    std::vector<measure::SideCount> engineCounts;
    std::vector<measure::SideCount> reported;
    for (const PassCount& p : result.passes) {
        engineCounts.push_back({p.eps, result.offsets > 1 ? p.engineBoxes : p.boxes});
        reported.push_back({measure::reportedSide(p.eps), p.boxes});
    }
    result.engineSlope = measure::engineSlope(engineCounts);
    result.range.reset();
    if (reported.size() < 2) {
        return;
    }
    result.range = rangeFit(reported);
    if (result.selfSimilar) {
        RangeFit& f = *result.range;
        f.slope = f.slopeLow = f.slopeHigh = result.selfSimilar->dimension;
    }
}

void settleSelfSimilarity(Measurement& result, double extent, const std::function<int64_t(double)>& countAt) {
    result.selfSimilar.reset();
    fitPasses(result);
    if (!result.range || result.passes.empty()) {
        return;
    }
    result.selfSimilar =
        measure::findSelfSimilarity(extent, result.passes.front().eps, result.passes[result.range->first].eps,
                                    result.passes[result.range->last].eps, countAt);
    if (result.selfSimilar) {
        fitPasses(result);
    }
}

void settlePointSelfSimilarity(Measurement& result, const measure::PointTable& points,
                               const std::function<int64_t(double)>& countAt) {
    // Points on whole numbers are read as pixels, each the corner of a unit cell: from the
    // least to the greatest value they span max - min + 1 cells.
    const std::optional<WholeBounds> b = wholeNumberBounds(points);
    if (!b) {
        result.selfSimilar.reset();
        fitPasses(result);
        return;
    }
    double extent = 0;
    for (size_t c = 0; c < points.columns(); ++c) {
        extent = std::max(extent, b->greatest[c] - b->least[c] + 1.0);
    }
    settleSelfSimilarity(result, extent, countAt);
}

void measureMask(const MaskCounter& counter, const MeasureOptions& options, Measurement& result) {
    result.offsets = options.offsets;
    result.passes = options.offsets > 1
                        ? measure::countOffsetSeries(options.eps, options.factor, options.offsets, counter)
                        : countMaskSeries(options, counter);
    // Pixels are cells: a set from column a to column b spans b - a + 1 of them.
    const double extent =
        static_cast<double>(std::max({counter.maxX() - counter.minX(), counter.maxY() - counter.minY(),
                                      counter.maxZ() - counter.minZ()})) +
        1.0;
    result.overflowPasses = overflowingPasses(result.passes, extent - 1.0);
    settleSelfSimilarity(result, extent, [&](double side) { return counter.count(side); });
    measureDimensions(result, options, [&](double side) { return counter.masses(side); });
    if (options.lacunarity) {
        result.lacunarity = measure::lacunarity(counter.mask(), options.passThreads);
    }
    runEstimators(
        result, options, [&](double side) { return counter.count(side); },
        [&](unsigned k) { return measure::countOffsetSeries(options.eps, 2.0, k, counter); });
}

} // namespace measure
