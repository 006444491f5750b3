// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target for small files that cost much memory: the decoder's byte entry points
// with the limits the real tools use (2^31 pixels, sides up to 2^24, and a memory budget of
// this machine's physical memory, as dotgrab takes it), run under a malloc limit far below
// that budget:
//
//   bash scripts/fuzz.sh fuzz_decoder_limits 300      (the script adds -malloc_limit_mb=512)
//
// Every input is decoded as each tool decodes a file (a PNG also with its CRCs made right; a
// WMF or EMF, which the tools know by its name, by its header): whole with a row listener (dotgrab,
// which budgets nothing beside the picture when it streams its points), and row by row into
// a sink (boxdim, the Python module's masks). An input of at most a few KiB can fill only a
// few MiB of pixels honestly, so any single allocation over the malloc limit is memory that
// the file's data did not pay for: a decoder that allocates for what the header declares
// before it looks at the data, or a library's own buffer sized from a header. Inputs it
// flags are kept in tests/data/crashers/fuzz_decoder_limits/ and replayed by the tests.
//
// Without libFuzzer (the replay build) the same malloc limit is kept by the process itself:
// operator new refuses more at once and the address space is capped (under AddressSanitizer:
// its largest allocation), and an input whose decode then runs out of memory is a finding
// too, so that a replayed crasher fails its test instead of taking gigabytes.
#include "png_crcs.h"

#include <decoder/decoder.h>
#include <platform/memory_size.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <vector>

#ifdef FUZZ_REPLAY
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

#ifdef FUZZ_REPLAY
// The malloc limit the script gives libFuzzer, which the replay build keeps itself.
constexpr uint64_t kMallocLimitBytes = uint64_t{512} << 20;
#endif

#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_UNDER_ASAN 1
#endif
#endif

class CountingSink final : public decoder::RowSink {
  public:
    void begin(int32_t width, int32_t height) override {
        m_width = width;
        m_height = height;
    }
    void rows(int32_t first, int32_t count, const uint8_t* pixels, size_t rowBytes) override {
        check(first == m_next && count > 0 && first + count <= m_height &&
              rowBytes >= static_cast<size_t>(m_width) * 4);
        // Read the band's first and last byte: a band must be as large as it says.
        m_sum += pixels[0] + pixels[static_cast<size_t>(count - 1) * rowBytes + rowBytes - 1];
        m_next = first + count;
    }
    void finish() const { check(m_next == m_height); }

  private:
    static void check(bool ok) {
        if (!ok) {
            __builtin_trap();
        }
    }

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_next = 0;
    unsigned m_sum = 0;
};

class QuietListener final : public decoder::RowListener {
  public:
    void started(const decoder::Picture&) noexcept override {}
    void rowsDone(int32_t) noexcept override {}
    void abandoned() noexcept override {}
};

decoder::Limits toolLimits() {
    decoder::Limits limits;
    limits.memoryBudget = platform::physicalMemoryBytes();
    return limits;
}

// A refusal for lack of memory can only come from the replay build's own cap (libFuzzer
// stops at the over-limit allocation itself): the decode wanted more than the limit.
void refused(const CTextException& e) {
#ifdef FUZZ_REPLAY
    if (e.code() == decoder::kErrorNoMemory) {
        std::fprintf(stderr, "fuzz_decoder_limits: the decode ran out of its %llu MiB: %s\n",
                     static_cast<unsigned long long>(kMallocLimitBytes >> 20), e.message().c_str());
        std::abort();
    }
#else
    (void)e;
#endif
}

#ifdef FUZZ_REPLAY
#ifndef FUZZ_UNDER_ASAN
// The address space in use now plus the malloc limit and room for threads' stacks.
void capAddressSpace() {
    unsigned long long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    const uint64_t inUse = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const rlimit cap{inUse + kMallocLimitBytes + (uint64_t{256} << 20), RLIM_INFINITY};
    rlimit old{};
    if (::getrlimit(RLIMIT_AS, &old) == 0 && (old.rlim_cur == RLIM_INFINITY || old.rlim_cur > cap.rlim_cur)) {
        rlimit set = old;
        set.rlim_cur = cap.rlim_cur;
        ::setrlimit(RLIMIT_AS, &set);
    }
}
#endif
#endif

} // namespace

#if defined(FUZZ_REPLAY) && !defined(FUZZ_UNDER_ASAN)
// The pictures' own memory comes through operator new: held to the limit exactly, where the
// address space cap above also leaves room for the program and its threads.
void* operator new(std::size_t size) {
    if (size > kMallocLimitBytes) {
        std::fprintf(stderr, "fuzz_decoder_limits: an allocation of %zu bytes, over the %llu MiB limit\n",
                     size, static_cast<unsigned long long>(kMallocLimitBytes >> 20));
        std::abort();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#endif

#if defined(FUZZ_REPLAY) && defined(FUZZ_UNDER_ASAN)
// AddressSanitizer reserves far more address space than any cap would allow: it refuses the
// large allocation itself, as a report that ends the process.
extern "C" const char* __asan_default_options() {
    return "max_allocation_size_mb=512:allocator_may_return_null=0";
}
#endif

namespace {

// Metafiles are known by their names alone; the tools play a file named .wmf or .emf. Here
// the bytes stand for the name: a placeable or plain WMF header, or an EMF header record.
decoder::Format metafileFormat(std::span<const uint8_t> b) {
    if (b.size() >= 4 && b[0] == 0xD7 && b[1] == 0xCD && b[2] == 0xC6 && b[3] == 0x9A) {
        return decoder::Format::Wmf;
    }
    if (b.size() >= 4 && (b[0] == 1 || b[0] == 2) && b[1] == 0 && b[2] == 9 && b[3] == 0) {
        return decoder::Format::Wmf;
    }
    if (b.size() >= 44 && b[0] == 1 && b[1] == 0 && b[2] == 0 && b[3] == 0 && b[40] == ' ' && b[41] == 'E' &&
        b[42] == 'M' && b[43] == 'F') {
        return decoder::Format::Emf;
    }
    return decoder::Format::Unknown;
}

void decodeAsTheToolsDo(std::span<const uint8_t> bytes) {
    static const decoder::Limits limits = toolLimits();
    if (decoder::sniff(bytes) == decoder::Format::Unknown) {
        const decoder::Format metafile = metafileFormat(bytes);
        if (metafile != decoder::Format::Unknown) {
            try {
                decoder::decodeBytes(bytes, metafile, limits);
            } catch (const CTextException& e) {
                refused(e);
            }
            return;
        }
    }
    try {
        QuietListener listener;
        const decoder::Picture picture = decoder::decodeBytes(bytes, limits, &listener);
        // A picture must be as large as it says: touch its last byte.
        volatile uint8_t last = picture.pixels.back();
        (void)last;
    } catch (const CTextException& e) {
        refused(e);
    }
    try {
        CountingSink sink;
        decoder::decodeBytesRows(bytes, limits, sink);
        sink.finish();
    } catch (const CTextException& e) {
        refused(e);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(FUZZ_REPLAY) && !defined(FUZZ_UNDER_ASAN)
    static const bool capped = (capAddressSpace(), true);
    (void)capped;
#endif
    decodeAsTheToolsDo(std::span<const uint8_t>(data, size));
    // A PNG also with its CRCs made right, so that a mutated header reaches the size checks.
    if (fuzzpng::isPng(data, size)) {
        const std::vector<uint8_t> fixed = fuzzpng::withGoodCrcs(data, size);
        decodeAsTheToolsDo(fixed);
    }
    return 0;
}
