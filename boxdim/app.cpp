// SPDX-License-Identifier: GPL-2.0-or-later
#include <boxdim/app.h>

#include <boxdim/report.h>
#include <boxdim/svg_plot.h>
#include <measure/grey_measurement.h>
#include <measure/measurement.h>
#include <measure/options_check.h>
#include <measure/volume.h>
#include <minkowski/version.h>

#include <platform/atomic_file.h>

#include "writers.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace boxdim {

using measure::checkMeasureOptions;
using measure::kMaxOffsets;
using measure::kMaxThreshold;
using measure::kMinThreshold;
using measure::measureFile;
using measure::Measurement;
using measure::MeasureOptions;
using measure::Reading;
namespace {

using Clock = std::chrono::steady_clock;

std::string clockText(double seconds) {
    const long long s = std::llround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

// Every line boxdim writes on standard error but the progress line: the program's name,
// then what went wrong. Callers pass file names and the messages about inputs through
// printable() first.
void complain(std::ostream& err, const std::string& text) {
    err << "boxdim: " << text << '\n';
}

int usageError(std::ostream& err, const std::string& message) {
    complain(err, message);
    err << usage() << '\n';
    return 2;
}

int seriesFailed(std::ostream& err, const std::string& path, const platform::FileError& error) {
    complain(err, printable(path) + ": cannot write the series file: " + error.reason());
    return 1;
}

// A failed input (true) or a warning about one that was measured.
bool complainAbout(std::ostream& err, const Measurement& r) {
    if (!r.ok) {
        complain(err, printable(r.file) + ": " + printable(r.error));
        return true;
    }
    if (const std::string note = overflowNote(r); !note.empty()) {
        complain(err, printable(r.file) + ": warning: " + note);
    }
    return false;
}

// The reason a write to out failed: the errno its own buffer kept when it has one, else
// the one the failed call left.
std::string outputFailure(const std::ostream& out, int lastError) {
    if (const auto* output = dynamic_cast<const platform::DescriptorOutput*>(&out);
        output && output->error()) {
        return platform::errorText(output->error());
    }
    return lastError != 0 ? platform::errorText(lastError) : "write failed";
}

// Every write error on standard output ends the run, with its reason: a result that did
// not arrive is no success. The stream is checked after each flush; errno is taken at
// once, before anything else can change it.
bool outputBroken(std::ostream& out, std::ostream& err) {
    const int lastError = errno;
    if (out) {
        return false;
    }
    writeOutputError(err, outputFailure(out, lastError));
    return true;
}

// The series goes to a new file beside its target and is renamed into place only when
// complete (platform::AtomicFile), so a failed run never leaves a cut-off file or harms
// an older one, and two runs writing one series each leave a whole file. Each input's
// rows are made in memory and written as one block. Throws platform::FileError.
class SeriesFile {
  public:
    explicit SeriesFile(const std::string& path) : m_file(path), m_writer(makeSeriesWriter()) {
        std::ostringstream header;
        m_writer->begin(header);
        m_file.write(header.str());
    }

    void add(const Measurement& result) {
        std::ostringstream rows;
        m_writer->add(rows, result);
        m_file.write(rows.str());
    }
    void commit() {
        std::ostringstream tail;
        m_writer->end(tail);
        if (!tail.str().empty()) {
            m_file.write(tail.str());
        }
        m_file.commit();
    }

  private:
    platform::AtomicFile m_file;
    std::unique_ptr<ResultWriter> m_writer;
};

// The plots of --plot: one SVG per measured input in a folder that exists, each written
// through platform::AtomicFile. Inputs of one name (a/x.png, b/x.png) get x.png-loglog.svg,
// x.png-2-loglog.svg, ... so that no plot of the run replaces another, nor an input.
class PlotFolder {
  public:
    PlotFolder(std::string dir, const std::vector<std::string>& inputs)
        : m_dir(std::move(dir)), m_inputs(inputs) {}

    /// Writes result's plot; nothing for a failed input. Throws platform::FileError.
    void add(const Measurement& result) {
        if (!result.ok) {
            return;
        }
        std::string name = plotFileName(result.file);
        const std::string stem = name.substr(0, name.size() - std::string_view("-loglog.svg").size());
        const std::string folder = m_dir + (m_dir.back() == '/' ? "" : "/");
        for (int k = 2; !m_names.insert(name).second || isInput(folder + name); ++k) {
            name = stem + "-" + std::to_string(k) + "-loglog.svg";
        }
        m_current = folder + name;
        platform::AtomicFile file(m_current, platform::AtomicFile::InPlace::Refuse);
        file.write(plotSvg(result));
        file.commit();
    }
    const std::string& current() const { return m_current; }

  private:
    // A plot never takes the place of an input (the same file by any name, links followed).
    bool isInput(const std::string& path) const {
        return std::any_of(m_inputs.begin(), m_inputs.end(), [&](const std::string& input) {
            return platform::sameFile(path, input == "-" ? "/dev/stdin" : input);
        });
    }

    std::string m_dir;
    const std::vector<std::string>& m_inputs;
    std::string m_current;
    std::set<std::string> m_names;
};

struct Settings {
    MeasureOptions measure;
    const OutputForm* form = &kOutputForms[0];
    std::string seriesPath;
    std::optional<std::string> plotDir;
    unsigned jobs = 1;
    std::vector<std::string> files;
    /// --grey: every picture measured by differential box counting on its grey values.
    bool grey = false;

    // Volumes: every file one slice of a single volume (--stack), or each a raw volume (--raw).
    bool stack = false;
    std::optional<measure::RawLayout> raw;

    // The inputs measured: the files, or the one stack they make.
    size_t inputs() const { return stack ? 1 : files.size(); }
    const std::string& inputName(size_t k) const { return files[stack ? 0 : k]; }
};

// Input k measured as the settings say.
Measurement measureInput(const Settings& s, size_t k) {
    using measure::VolumeSource;
    if (s.grey) {
        return measure::measureGreyFile(s.files[k], s.measure);
    }
    if (s.stack) {
        VolumeSource source{VolumeSource::Kind::Stack, {}, {}};
        try {
            source.paths = measure::orderSlices(s.files);
        } catch (const measure::VolumeError& e) {
            Measurement failed;
            failed.file = s.files.front();
            failed.error = e.what();
            // The reason names the input it is about; the report names the first already.
            if (const std::string named = failed.file + ": "; failed.error.starts_with(named)) {
                failed.error.erase(0, named.size());
            }
            failed.failure = measure::FailureKind::Input;
            return failed;
        }
        return measure::measureVolume(source, s.measure);
    }
    if (s.raw) {
        return measure::measureVolume(VolumeSource{VolumeSource::Kind::Raw, {s.files[k]}, *s.raw}, s.measure);
    }
    return measureFile(s.files[k], s.measure);
}

// Measures every input on `jobs` threads; the caller takes the results in input order.
class Pool {
  public:
    Pool(const Settings& settings)
        : m_settings(settings), m_results(settings.inputs()), m_done(settings.inputs(), false) {
        const size_t workers = std::min<size_t>(settings.jobs, settings.inputs());
        for (size_t i = 0; i < workers; ++i) {
            m_threads.emplace_back([this] { work(); });
        }
    }
    ~Pool() {
        for (std::thread& t : m_threads) {
            t.join();
        }
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    /// Waits up to `wait` for input k; true once it is measured.
    bool waitFor(size_t k, std::chrono::milliseconds wait) {
        const auto deadline = Clock::now() + wait;
        std::unique_lock lock(m_mutex);
        m_waitingFor = k;
        while (!m_done[k] && Clock::now() < deadline) {
            m_changed.wait_for(lock, std::min<Clock::duration>(kBatch, deadline - Clock::now()));
        }
        m_waitingFor = kNobody;
        m_lastWake = Clock::now();
        return m_done[k];
    }
    /// True when input k is measured; never waits.
    bool ready(size_t k) {
        std::lock_guard lock(m_mutex);
        return m_done[k];
    }
    const Measurement& result(size_t k) const { return m_results[k]; }
    size_t finished() const { return m_finished.load(); }
    /// No input not yet begun is measured: the output has nowhere to go.
    void stop() { m_next.store(m_settings.inputs()); }

  private:
    void work() {
        for (;;) {
            const size_t k = m_next.fetch_add(1);
            if (k >= m_settings.inputs()) {
                return;
            }
            Measurement r;
            try {
                r = measureInput(m_settings, k);
            } catch (const std::exception& e) {
                r.file = m_settings.inputName(k);
                r.error = e.what();
            }
            bool wake = false;
            {
                std::lock_guard lock(m_mutex);
                m_results[k] = std::move(r);
                m_done[k] = true;
                // The reader is woken for the input it waits for, but at most once a batch
                // interval unless it is the last: with many small pictures a wake for every
                // one costs more than the work (it also looks again after kBatch itself).
                wake = m_waitingFor == k &&
                       (k + 1 == m_settings.inputs() || Clock::now() - m_lastWake >= kBatch);
            }
            m_finished.fetch_add(1);
            if (wake) {
                m_changed.notify_all();
            }
        }
    }

    using Clock = std::chrono::steady_clock;
    // The largest size_t, which no file index reaches.
    static constexpr size_t kNobody = static_cast<size_t>(-1);
    // Serves both as the reader's longest sleep and as the shortest gap between ordinary wakes, so
    // a skipped notification costs about 10 ms at most.
    static constexpr std::chrono::milliseconds kBatch{10};

    const Settings& m_settings;
    size_t m_waitingFor = kNobody; // guarded by m_mutex, as m_lastWake
    Clock::time_point m_lastWake{};
    std::vector<Measurement> m_results;
    // Neighbouring flags share a word in vector<bool>, so even different indices must be accessed
    // under m_mutex.
    std::vector<bool> m_done;
    std::atomic<size_t> m_next{0};
    std::atomic<size_t> m_finished{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Declared last so that the other members exist before the constructor starts a thread that
    // uses them.
    std::vector<std::thread> m_threads;
};

class ProgressLine {
  public:
    ProgressLine(std::ostream& err, bool enabled, size_t total)
        : m_err(err), m_enabled(enabled), m_total(total), m_start(Clock::now()) {}

    void show(size_t done, const std::string& current) {
        if (!m_enabled) {
            return;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - m_start).count();
        std::string line = "boxdim: " + std::to_string(done) + "/" + std::to_string(m_total) + " done, " +
                           printable(current) + ", " + clockText(elapsed) + " elapsed";
        if (done > 0) {
            line += ", " +
                    clockText(elapsed / static_cast<double>(done) * static_cast<double>(m_total - done)) +
                    " left";
        }
        m_err << "\r\x1b[K" << line << std::flush;
        m_shown = true;
    }
    void clear() {
        if (m_shown) {
            m_err << "\r\x1b[K" << std::flush;
            m_shown = false;
        }
    }

  private:
    std::ostream& m_err;
    bool m_enabled;
    size_t m_total;
    Clock::time_point m_start;
    bool m_shown = false;
};

// "0,1,2" or "-2,0.5,1": numbers separated by commas. An item that is not a number as a
// whole (empty, "1x") reads as NaN, which checkMeasureOptions refuses with the list.
std::vector<double> qList(const std::string& text) {
    std::vector<double> qs;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        const double q = std::strtod(item.c_str(), &end);
        qs.push_back(item.empty() || end != item.c_str() + item.size() ? std::nan("") : q);
        if (comma == std::string::npos) {
            return qs;
        }
        start = comma + 1;
    }
}

// The command line's options, bound to settings and to the values read after parsing.
struct CommandLine {
    CLI::App app{"Box-counting (Minkowski) dimension of pictures and point files.", "boxdim"};
    int threshold = 0;
    bool otsu = false;
    bool picture = false;
    bool points = false;
    std::string dqText;
    std::string rawText;
    CLI::Option* rawOption = nullptr;
    CLI::Option* thresholdOption = nullptr;
    CLI::Option* dqOption = nullptr;
    std::array<CLI::Option*, std::size(kOutputForms)> formOptions{};

    explicit CommandLine(Settings& s);
    // What the options read, into s.
    void settle(Settings& s) const;

  private:
    void addOutputForms();
};

CommandLine::CommandLine(Settings& s) {
    app.set_version_flag("--version", std::string("boxdim ") + minkowski::kVersion);
    thresholdOption = app.add_option("--threshold", threshold, "count pixels whose grey value is below T")
                          ->check(CLI::Range(kMinThreshold, kMaxThreshold));
    auto* otsuOption = app.add_flag("--otsu", otsu, "choose T by Otsu's method on the grey histogram");
    thresholdOption->excludes(otsuOption);
    app.add_flag("--invert", s.measure.pixels.invert, "count light pixels on a dark ground");
    app.add_option("--eps", s.measure.eps, "the first box side (default 1)");
    app.add_option("--factor", s.measure.factor, "each box side is the last times F (default 2)");
    auto* pictureOption = app.add_flag("--picture", picture, "read every FILE as a picture");
    auto* pointsOption = app.add_flag("--points", points, "read every FILE as a point file");
    pictureOption->excludes(pointsOption);
    // Volumes.
    auto* stackOption = app.add_flag(
        "--stack", s.stack, "every FILE (a file, a folder or a quoted glob) is a slice of one volume");
    rawOption =
        app.add_option("--raw", rawText, "every FILE is a raw volume of W x H x D samples of u8 or u16")
            ->type_name("WxHxD:u8|u16");
    stackOption->excludes(rawOption)->excludes(pictureOption)->excludes(pointsOption);
    rawOption->excludes(pictureOption)->excludes(pointsOption);
    addOutputForms();
    app.add_option("--offsets", s.measure.offsets,
                   "count each side over K grid origins, keep the smallest count (default 1)")
        ->check(CLI::Range(1u, kMaxOffsets));
    dqOption = app.add_option("--dq", dqText, "generalized dimensions D_q for the q in LIST (default 0,1,2)")
                   ->expected(0, 1);
    app.add_flag("--lacunarity", s.measure.lacunarity, "gliding-box lacunarity of pictures");
    app.add_option("--series", s.seriesPath, "write every file's passes to this CSV file");
    app.add_option("--plot", s.plotDir, "write every measured file's log-log plot as DIR/NAME-loglog.svg")
        ->type_name("DIR");
    s.jobs = std::max(1u, std::thread::hardware_concurrency());
    app.add_option("--jobs", s.jobs, "files measured at once (default: the number of cores)")
        ->check(CLI::Range(1u, 1024u));
    // Grey levels: differential box counting instead of a mask.
    app.add_flag("--grey", s.grey, "measure the grey levels of pictures by differential box counting")
        ->excludes(stackOption)
        ->excludes(rawOption);
    app.add_option("files", s.files, "pictures or point files; - reads standard input")->required();
}

// One flag for each form but the default; any two exclude each other.
void CommandLine::addOutputForms() {
    for (size_t i = 0; i < std::size(kOutputForms); ++i) {
        if (kOutputForms[i].flag == nullptr) {
            continue;
        }
        formOptions[i] = app.add_flag(kOutputForms[i].flag, kOutputForms[i].help);
        for (size_t j = 0; j < i; ++j) {
            if (formOptions[j] != nullptr) {
                formOptions[j]->excludes(formOptions[i]);
            }
        }
    }
}

void CommandLine::settle(Settings& s) const {
    if (dqOption->count() > 0) {
        s.measure.dq = qList(dqText.empty() ? "0,1,2" : dqText);
    }
    if (thresholdOption->count() > 0) {
        s.measure.pixels.rule = measure::PixelRule::Threshold;
        s.measure.pixels.threshold = threshold;
    } else if (otsu) {
        s.measure.pixels.rule = measure::PixelRule::Otsu;
    }
    s.measure.reading = picture ? Reading::Picture : points ? Reading::Points : Reading::Automatic;
    // Cores that no file would use count one picture's passes instead.
    s.measure.passThreads =
        std::max<unsigned>(1, s.jobs / static_cast<unsigned>(std::max<size_t>(1, s.inputs())));
    for (size_t i = 0; i < std::size(kOutputForms); ++i) {
        if (formOptions[i] != nullptr && formOptions[i]->count() > 0) {
            s.form = &kOutputForms[i];
        }
    }
}

// Reads args into s; an exit status when the run ends here (help, version, a usage error).
std::optional<int> parseArguments(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                                  Settings& s) {
    CommandLine line(s);
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        line.app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << line.app.help() << std::flush;
        return outputBroken(out, err) ? 1 : 0;
    } catch (const CLI::CallForVersion&) {
        out << "boxdim " << minkowski::kVersion << '\n' << std::flush;
        return outputBroken(out, err) ? 1 : 0;
    } catch (const CLI::ParseError& e) {
        // The message quotes the argument it refused, which may hold terminal controls.
        return usageError(err, printable(e.what()));
    }
    line.settle(s);
    if (line.rawOption->count() > 0) {
        s.raw = measure::parseRawLayout(line.rawText);
        if (!s.raw) {
            return usageError(err, "--raw takes WxHxD:u8 or WxHxD:u16, such as 512x512x100:u8");
        }
    }
    if ((s.stack || s.raw) && std::find(s.files.begin(), s.files.end(), "-") != s.files.end()) {
        return usageError(err, "a volume is read from files, not from standard input (-)");
    }
    if (const std::string problem = checkMeasureOptions(s.measure); !problem.empty()) {
        return usageError(err, problem);
    }
    if (const std::string problem = s.grey ? measure::checkGreyOptions(s.measure) : std::string();
        !problem.empty()) {
        return usageError(err, problem);
    }
    return std::nullopt;
}

// The series file, unless it would take the place of an input (the same file, links
// followed) and the picture or point file be lost; an exit status when it cannot be.
std::optional<int> openSeries(const Settings& s, std::ostream& err, std::optional<SeriesFile>& series) {
    if (s.seriesPath.empty()) {
        return std::nullopt;
    }
    for (const std::string& file : s.files) {
        if (platform::sameFile(s.seriesPath, file == "-" ? "/dev/stdin" : file)) {
            complain(err, printable(s.seriesPath) + ": the series file is the input " + printable(file) +
                              "; choose another name");
            return 1;
        }
    }
    try {
        series.emplace(s.seriesPath);
    } catch (const platform::FileError& error) {
        return seriesFailed(err, s.seriesPath, error);
    }
    return std::nullopt;
}

// Measures every input and writes each one's results as soon as it and those before it
// are measured; the exit status.
int measureAndWrite(const Settings& s, std::ostream& out, std::ostream& err, bool progress,
                    std::optional<SeriesFile>& series, std::optional<PlotFolder>& plots) {
    const std::unique_ptr<ResultWriter> writer = s.form->make();
    writer->begin(out);
    ProgressLine line(err, progress, s.inputs());
    bool anyFailed = false;
    {
        Pool pool(s);
        for (size_t k = 0; k < s.inputs(); ++k) {
            // The file shown is the one the output waits for: the earliest not yet reported.
            line.show(pool.finished(), s.inputName(k));
            while (!pool.waitFor(k, std::chrono::milliseconds(200))) {
                line.show(pool.finished(), s.inputName(k));
            }
            const Measurement& r = pool.result(k);
            line.clear();
            anyFailed = complainAbout(err, r) || anyFailed;
            writer->add(out, r);
            // Each line goes out as soon as the next is not ready yet: one write for a run
            // of files measured meanwhile, rather than one for every small picture.
            if (k + 1 == s.inputs() || !pool.ready(k + 1)) {
                out.flush();
                if (outputBroken(out, err)) {
                    pool.stop();
                    return 1;
                }
            }
            if (series) {
                try {
                    series->add(r);
                } catch (const platform::FileError& error) {
                    pool.stop();
                    return seriesFailed(err, s.seriesPath, error);
                }
            }
            if (plots) {
                try {
                    plots->add(r);
                } catch (const platform::FileError& error) {
                    pool.stop();
                    complain(err, printable(plots->current()) + ": cannot write the plot: " + error.reason());
                    return 1;
                }
            }
        }
    }
    line.clear();
    writer->end(out);
    out.flush();
    if (outputBroken(out, err)) {
        return 1;
    }
    if (series) {
        try {
            series->commit();
        } catch (const platform::FileError& error) {
            return seriesFailed(err, s.seriesPath, error);
        }
    }
    return anyFailed ? 1 : 0;
}

} // namespace

std::string usage() {
    std::string forms;
    for (const OutputForm& form : kOutputForms) {
        if (form.flag != nullptr) {
            forms += std::string(forms.empty() ? "[" : " | ") + form.flag;
        }
    }
    if (!forms.empty()) {
        forms += "] ";
    }
    return "usage: boxdim [--threshold T | --otsu] [--invert] [--eps E] [--factor F] [--picture | --points] "
           "[--stack | --raw WxHxD:u8|u16] [--offsets K] [--dq [LIST]] [--lacunarity] [--grey] " +
           forms + "[--series FILE] [--plot DIR] [--jobs N] FILE...";
}

void writeOutputError(std::ostream& err, const std::string& reason) {
    complain(err, "standard output: " + reason);
}

int runBoxdim(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool progress) {
    Settings s;
    if (const std::optional<int> status = parseArguments(args, out, err, s)) {
        return *status;
    }
    std::optional<SeriesFile> series;
    if (const std::optional<int> status = openSeries(s, err, series)) {
        return *status;
    }
    std::optional<PlotFolder> plots;
    if (s.plotDir) {
        // The folder is not made: a mistyped name fails here, before any file is measured.
        struct stat info {};
        errno = 0;
        const bool exists = ::stat(s.plotDir->c_str(), &info) == 0;
        if (!exists || !S_ISDIR(info.st_mode)) {
            const std::string reason = exists            ? "is not a folder"
                                       : errno == ENOENT ? "does not exist"
                                                         : platform::errorText(errno);
            complain(err, printable(*s.plotDir) + ": the plot folder " + reason);
            return 1;
        }
        plots.emplace(*s.plotDir, s.files);
    }
    return measureAndWrite(s, out, err, progress, series, plots);
}

} // namespace boxdim
