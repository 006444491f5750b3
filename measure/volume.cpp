// SPDX-License-Identifier: GPL-2.0-or-later
#include <measure/volume.h>

#include <decoder/decoder.h>
#include <decoder/picture.h>
#include <platform/interruption.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <glob.h>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <dirent.h>

namespace measure {

std::optional<RawLayout> parseRawLayout(std::string_view text) {
    RawLayout layout;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    int32_t* sizes[] = {&layout.width, &layout.height, &layout.depth};
    for (size_t i = 0; i < 3; ++i) {
        if (p == end || *p < '0' || *p > '9') {
            return std::nullopt;
        }
        const auto [next, ec] = std::from_chars(p, end, *sizes[i]);
        if (ec != std::errc() || *sizes[i] < 1 || *sizes[i] > 16777216) {
            return std::nullopt;
        }
        p = next;
        const char separator = i < 2 ? 'x' : ':';
        if (p == end || *p != separator) {
            return std::nullopt;
        }
        ++p;
    }
    const std::string_view sample(p, static_cast<size_t>(end - p));
    if (sample == "u8") {
        layout.sampleBytes = 1;
    } else if (sample == "u16") {
        layout.sampleBytes = 2;
    } else {
        return std::nullopt;
    }
    return layout;
}

std::string VolumeSource::name() const {
    if (paths.empty()) {
        return {};
    }
    if (kind == Kind::Stack && paths.size() > 1) {
        return paths.front() + " .. " + paths.back();
    }
    return paths.front();
}

namespace {

bool hasWildcard(const std::string& path) {
    return path.find_first_of("*?[") != std::string::npos;
}

// The file name's last run of digits, as a number; nothing when it has none.
std::optional<uint64_t> sliceNumber(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t last = name.find_last_of("0123456789");
    if (last == std::string::npos) {
        return std::nullopt;
    }
    size_t first = last;
    while (first > 0 && name[first - 1] >= '0' && name[first - 1] <= '9') {
        --first;
    }
    uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(name.data() + first, name.data() + last + 1, value);
    if (ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

// The files a folder holds whose names say picture.
void folderPictures(const std::string& folder, std::vector<std::string>& into) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        throw VolumeError(folder + ": cannot be read: " + std::strerror(errno));
    }
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string path = prefix + entry->d_name;
        struct stat info {};
        if (entry->d_name[0] != '.' && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            decoder::hasPictureExtension(path)) {
            into.push_back(path);
        }
    }
}

} // namespace

std::vector<std::string> orderSlices(const std::vector<std::string>& paths) {
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) {
                folderPictures(path, files);
            } else {
                files.push_back(path);
            }
            continue;
        }
        if (!hasWildcard(path)) {
            throw VolumeError(path + ": no such file");
        }
        glob_t found{};
        const int status = ::glob(path.c_str(), GLOB_ERR, nullptr, &found);
        const std::unique_ptr<glob_t, void (*)(glob_t*)> release(&found, ::globfree);
        if (status == GLOB_NOMATCH) {
            throw VolumeError(path + ": no file matches");
        }
        if (status != 0) {
            throw VolumeError(path + ": cannot be searched");
        }
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            files.emplace_back(found.gl_pathv[i]);
        }
    }
    if (files.empty()) {
        throw VolumeError("no slice pictures given");
    }
    std::map<uint64_t, std::string> byNumber;
    for (const std::string& file : files) {
        const std::optional<uint64_t> number = sliceNumber(file);
        if (!number) {
            throw VolumeError(file + ": a slice's name must hold its number");
        }
        const auto [at, fresh] = byNumber.emplace(*number, file);
        if (!fresh) {
            throw VolumeError(at->second + " and " + file + " have the same slice number " +
                              std::to_string(*number));
        }
    }
    std::vector<std::string> ordered;
    uint64_t expected = byNumber.begin()->first;
    for (const auto& [number, file] : byNumber) {
        if (number != expected) {
            throw VolumeError("slice " + std::to_string(expected) + " is missing (between " + ordered.back() +
                              " and " + file + ")");
        }
        ordered.push_back(file);
        ++expected;
    }
    return ordered;
}

namespace {

// What the slices go to: one pass packs them into the mask, a first pass for Otsu's
// threshold counts their grey values. Every slice must have the first one's size. Slices
// may be packed on several threads at once, each its own.
class VolumeState {
  public:
    VolumeState(const PixelChoice& choice, bool histogram, uint64_t maxVoxels)
        : m_choice(choice), m_histogram(histogram), m_maxVoxels(maxVoxels) {}

    // The volume's size, from its first slice, named first.
    void size(int32_t width, int32_t height, int32_t depth, const std::string& first) {
        if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(depth) >
            m_maxVoxels) {
            throw VolumeError("volume over the size limit of " + std::to_string(m_maxVoxels) + " voxels");
        }
        m_width = width;
        m_height = height;
        m_depth = depth;
        m_first = first;
        if (!m_histogram) {
            m_mask = BitMask(width, height, depth);
        }
    }
    bool sized() const { return m_depth > 0; }

    // A slice named name is width x height: refused unless it is the volume's size.
    void check(int32_t width, int32_t height, const std::string& name) const {
        if (width != m_width || height != m_height) {
            throw VolumeError(name + " is " + std::to_string(width) + " x " + std::to_string(height) + ", " +
                              m_first + " " + std::to_string(m_width) + " x " + std::to_string(m_height) +
                              ": every slice of a volume must have one size");
        }
    }

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    bool histogram() const { return m_histogram; }
    const PixelChoice& choice() const { return m_choice; }
    BitMask& mask() { return m_mask; }
    BitMask take() { return std::move(m_mask); }

    // A slice's grey values added to the volume's.
    void add(const std::array<uint64_t, 256>& counts) {
        const std::lock_guard lock(m_mutex);
        for (size_t g = 0; g < 256; ++g) {
            m_counts[g] += counts[g];
        }
    }
    const std::array<uint64_t, 256>& counts() const { return m_counts; }

  private:
    const PixelChoice m_choice;
    const bool m_histogram;
    const uint64_t m_maxVoxels;
    int32_t m_width = 0, m_height = 0, m_depth = 0;
    std::string m_first;
    BitMask m_mask;
    std::mutex m_mutex;
    std::array<uint64_t, 256> m_counts{};
};

// The rows of slice z: packed into its slice of the mask, or counted by grey value.
class SliceSink final : public decoder::RowSink {
  public:
    SliceSink(VolumeState& state, int32_t z, std::string name)
        : m_state(state), m_z(z), m_name(std::move(name)) {}
    ~SliceSink() {
        if (m_state.histogram()) {
            m_state.add(m_counts);
        }
    }
    SliceSink(const SliceSink&) = delete;
    SliceSink& operator=(const SliceSink&) = delete;

    void begin(int32_t width, int32_t height) override {
        platform::interruptionPoint();
        m_state.check(width, height, m_name);
    }

    void rows(int32_t first, int32_t count, const uint8_t* pixels, size_t rowBytes) override {
        if (m_state.histogram()) {
            for (int32_t i = 0; i < count; ++i) {
                const uint8_t* p = pixels + static_cast<size_t>(i) * rowBytes;
                for (int32_t x = 0; x < m_state.width(); ++x, p += 4) {
                    ++m_counts[static_cast<size_t>(greyValue(p[2], p[1], p[0]))];
                }
            }
            return;
        }
        fillMaskBand(m_state.mask(), pixels, rowBytes, m_state.choice(), m_z * m_state.height() + first,
                     count);
    }

    void greyRows(int32_t first, int32_t count, const uint8_t* grey, size_t rowBytes) override {
        if (m_state.histogram()) {
            for (int32_t i = 0; i < count; ++i) {
                const uint8_t* g = grey + static_cast<size_t>(i) * rowBytes;
                for (int32_t x = 0; x < m_state.width(); ++x) {
                    ++m_counts[g[x]];
                }
            }
            return;
        }
        fillMaskGreyBand(m_state.mask(), grey, rowBytes, m_state.choice(), m_z * m_state.height() + first,
                         count);
    }

  private:
    VolumeState& m_state;
    const int32_t m_z;
    const std::string m_name;
    std::array<uint64_t, 256> m_counts{};
};

// The pages of one file, each a slice; the sinks of the pages being read.
class PagesToSlices final : public decoder::PageSink {
  public:
    explicit PagesToSlices(VolumeState& state) : m_state(state) {}

    void sizes(std::span<const decoder::PageSize> pages) override {
        if (pages.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
            throw VolumeError("too many pages");
        }
        m_state.size(pages[0].width, pages[0].height, static_cast<int32_t>(pages.size()), "page 1");
        for (size_t i = 1; i < pages.size(); ++i) {
            m_state.check(pages[i].width, pages[i].height, "page " + std::to_string(i + 1));
        }
        m_sinks.resize(pages.size());
    }

    decoder::RowSink& page(uint32_t index) override {
        if (!m_state.sized()) {
            throw VolumeError("a picture of one page is no volume");
        }
        // Each page's sink is made by the thread that reads it, and kept to the end, when
        // their histograms are given back.
        auto& sink = m_sinks[index];
        sink = std::make_unique<SliceSink>(m_state, static_cast<int32_t>(index),
                                           "page " + std::to_string(index + 1));
        return *sink;
    }

    // The sinks' histograms given back.
    void finish() { m_sinks.clear(); }

  private:
    VolumeState& m_state;
    std::vector<std::unique_ptr<SliceSink>> m_sinks;
};

// A raw file opened and checked: its size is the layout's exactly.
struct RawFile {
    int fd = -1;
    RawFile(const std::string& path, const RawLayout& layout) {
        // Not blocking: a FIFO given by mistake opens at once and is refused below.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            throw VolumeError(errno == ENOENT ? std::string("no such file") : std::strerror(errno));
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            throw VolumeError("a raw volume must be a regular file");
        }
        const uint64_t want = static_cast<uint64_t>(layout.width) * static_cast<uint64_t>(layout.height) *
                              static_cast<uint64_t>(layout.depth) * static_cast<uint64_t>(layout.sampleBytes);
        if (static_cast<uint64_t>(info.st_size) != want) {
            ::close(fd);
            throw VolumeError(std::to_string(info.st_size) + " bytes, but " + std::to_string(layout.width) +
                              "x" + std::to_string(layout.height) + "x" + std::to_string(layout.depth) +
                              (layout.sampleBytes == 2 ? ":u16" : ":u8") + " takes " + std::to_string(want));
        }
    }
    ~RawFile() { ::close(fd); }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    void read(uint8_t* into, size_t bytes, uint64_t at) const {
        size_t done = 0;
        while (done < bytes) {
            const ssize_t got = ::pread(fd, into + done, bytes - done, static_cast<off_t>(at + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                throw VolumeError("read error" + (got < 0 ? std::string(": ") + std::strerror(errno) : ""));
            }
            done += static_cast<size_t>(got);
        }
    }
};

// A 16-bit sample by the rule: "not white" is below 65535, "not black" above 0, and a
// threshold T of the 8-bit grey scale is 257 T on the 16-bit one.
bool countsSample16(uint16_t v, const PixelChoice& choice) {
    if (choice.rule == PixelRule::NotWhite) {
        return choice.invert ? v > 0 : v < 65535;
    }
    return (v < 257 * choice.threshold) != choice.invert;
}

// Reads a raw volume slice by slice into the state's mask or histogram.
void readRaw(const std::string& path, const RawLayout& layout, VolumeState& state) {
    const RawFile file(path, layout);
    state.size(layout.width, layout.height, layout.depth, path);
    const PixelChoice& choice = state.choice();
    const bool histogram = state.histogram();
    const size_t samples = static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height);
    const size_t bytes = samples * static_cast<size_t>(layout.sampleBytes);
    std::vector<uint8_t> slice(bytes);
    std::vector<uint8_t> grey;
    for (int32_t z = 0; z < layout.depth; ++z) {
        SliceSink sink(state, z, path);
        file.read(slice.data(), bytes, static_cast<uint64_t>(z) * bytes);
        if (layout.sampleBytes == 1) {
            sink.greyRows(0, layout.height, slice.data(), static_cast<size_t>(layout.width));
            continue;
        }
        if (histogram) {
            // The grey value of a 16-bit sample: v / 257, so that T below it is v below 257 T.
            grey.resize(samples);
            for (size_t i = 0; i < samples; ++i) {
                grey[i] = static_cast<uint8_t>((slice[2 * i] | (slice[2 * i + 1] << 8)) / 257);
            }
            sink.greyRows(0, layout.height, grey.data(), static_cast<size_t>(layout.width));
            continue;
        }
        for (int32_t y = 0; y < layout.height; ++y) {
            const uint8_t* in = slice.data() + static_cast<size_t>(y) * static_cast<size_t>(layout.width) * 2;
            uint64_t* out = state.mask().row(y, z);
            for (int32_t x0 = 0; x0 < layout.width; x0 += 64) {
                const int32_t n = std::min(64, layout.width - x0);
                uint64_t word = 0;
                for (int32_t i = 0; i < n; ++i) {
                    const size_t k = 2 * static_cast<size_t>(x0 + i);
                    const auto v = static_cast<uint16_t>(in[k] | (in[k + 1] << 8));
                    word |= static_cast<uint64_t>(countsSample16(v, choice)) << i;
                }
                out[x0 >> 6] = word;
            }
        }
    }
}

// The first slice of a stack: its size is the volume's, and the slices after it are checked
// against it.
struct FirstSliceSink final : decoder::RowSink {
    VolumeState& state;
    int32_t depth;
    const std::string& name;
    std::optional<SliceSink> slice;
    FirstSliceSink(VolumeState& s, int32_t d, const std::string& n) : state(s), depth(d), name(n) {}
    void begin(int32_t width, int32_t height) override {
        state.size(width, height, depth, name);
        slice.emplace(state, 0, name);
    }
    void rows(int32_t first, int32_t count, const uint8_t* pixels, size_t rowBytes) override {
        slice->rows(first, count, pixels, rowBytes);
    }
    void greyRows(int32_t first, int32_t count, const uint8_t* grey, size_t rowBytes) override {
        slice->greyRows(first, count, grey, rowBytes);
    }
};

// Decodes slice z (of depth) of a stack from its picture at path into state.
void decodeStackSlice(const std::string& path, const decoder::Limits& limits, int32_t z, int32_t depth,
                      VolumeState& state) {
    try {
        if (z == 0) {
            FirstSliceSink first(state, depth, path);
            decoder::decodeFileRows(path, limits, first);
        } else {
            SliceSink sink(state, z, path);
            decoder::decodeFileRows(path, limits, sink);
        }
    } catch (const CTextException& e) {
        throw VolumeError(path + ": cannot decode the slice: " + e.message());
    }
}

// The threads that decode a stack's slices after the first: up to threads, and as many as
// 64 MiB of slices at most, since a slice decoded whole is held at 4 bytes a pixel while it
// is packed.
unsigned stackWorkers(const VolumeState& state, unsigned threads) {
    const uint64_t sliceBytes = uint64_t{4} * static_cast<uint64_t>(state.width()) *
                                static_cast<uint64_t>(std::max(state.height(), 1));
    return static_cast<unsigned>(std::clamp<uint64_t>(
        (uint64_t{64} << 20) / std::max<uint64_t>(sliceBytes, 1), 1, std::max(1u, threads)));
}

// Reads a stack of slice pictures into state: the first slice alone (it gives the volume's
// size), the rest on up to threads threads, each slice by one. The first slice that fails is
// the one that comes out.
void readStack(const VolumeSource& source, const decoder::Limits& limits, unsigned threads,
               VolumeState& state) {
    if (source.paths.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw VolumeError("too many slices");
    }
    const auto depth = static_cast<int32_t>(source.paths.size());
    const auto decodeSlice = [&](int32_t z) {
        decodeStackSlice(source.paths[static_cast<size_t>(z)], limits, z, depth, state);
    };
    decodeSlice(0);
    const unsigned workers = stackWorkers(state, threads);
    std::atomic<int32_t> next{1};
    std::mutex failed;
    int32_t failedSlice = depth;
    std::exception_ptr failure;
    const auto work = [&] {
        for (int32_t z = next++; z < depth; z = next++) {
            try {
                decodeSlice(z);
            } catch (...) {
                const std::lock_guard lock(failed);
                if (z < failedSlice) {
                    failedSlice = z;
                    failure = std::current_exception();
                }
                next = depth;
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (unsigned t = 1; t < workers && static_cast<int32_t>(t) < depth - 1; ++t) {
            helpers.emplace_back(work);
        }
        work();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// One pass over the volume's slices into state, on up to threads threads.
void readSlices(const VolumeSource& source, const decoder::Limits& limits, unsigned threads,
                VolumeState& state) {
    switch (source.kind) {
    case VolumeSource::Kind::Pages: {
        PagesToSlices pages(state);
        decoder::decodeFilePages(source.paths.front(), limits, pages, threads);
        pages.finish();
        return;
    }
    case VolumeSource::Kind::Stack:
        readStack(source, limits, threads, state);
        return;
    case VolumeSource::Kind::Raw:
        readRaw(source.paths.front(), source.raw, state);
        return;
    }
}

} // namespace

BitMask decodeVolume(const VolumeSource& source, const decoder::Limits& limits, PixelChoice& choice,
                     uint64_t maxVoxels, unsigned threads) {
    if (source.paths.empty()) {
        throw VolumeError("no slices given");
    }
    PixelChoice rule = choice;
    if (choice.rule == PixelRule::Otsu) {
        // Otsu's threshold over every voxel: a first pass for the histogram alone.
        VolumeState counts(rule, true, maxVoxels);
        readSlices(source, limits, threads, counts);
        choice.threshold = rule.threshold = otsuThreshold(counts.counts());
        rule.rule = PixelRule::Threshold;
    }
    VolumeState state(rule, false, maxVoxels);
    readSlices(source, limits, threads, state);
    return state.take();
}

bool isPagedPicture(const std::string& path) {
    try {
        return decoder::countFilePages(path) > 1;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace measure
