// SPDX-License-Identifier: GPL-2.0-or-later
// Large-array memory: alignment, sizes, and the hints on odd ranges.
//   build/tests/platform_huge_pages_test
#include <platform/huge_pages.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TEST(AllocateLarge, HugeAlignedFromOneHugePageUp) {
    // The sizes sit on both sides of kHugePage by one byte, and zero is among them: even an empty
    // request must return a non-null block.
    for (const size_t bytes : {size_t{0}, size_t{1}, size_t{4096}, platform::kHugePage - 1,
                               platform::kHugePage, platform::kHugePage + 1, 3 * platform::kHugePage}) {
        SCOPED_TRACE(bytes);
        std::unique_ptr<char[], platform::FreeLarge> p(static_cast<char*>(platform::allocateLarge(bytes)));
        ASSERT_NE(p, nullptr);
        if (bytes >= platform::kHugePage) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p.get()) % platform::kHugePage, 0u);
        }
        // Touches the whole requested length, so a block shorter than asked for can show itself
        // here; for zero bytes it writes nothing.
        std::memset(p.get(), 0x5a, bytes);
    }
}

TEST(LargeBuffer, GrowsOnlyWhenAskedForMore) {
    platform::LargeBuffer<uint64_t> buffer;
    EXPECT_EQ(buffer.data(), nullptr);
    uint64_t* first = buffer.reserve(1000);
    first[999] = 7;
    EXPECT_EQ(buffer.reserve(10), first);
    // reserve() counts elements, not bytes: kHugePage values of uint64_t take 8 * kHugePage bytes.
    // The block may move, so first is not used after this.
    uint64_t* larger = buffer.reserve(platform::kHugePage);
    larger[platform::kHugePage - 1] = 1;
    EXPECT_EQ(buffer.data(), larger);
}

TEST(PageHints, AnyRangeIsSafe) {
    // Unaligned starts and ends, ranges of no whole page, and empty ranges.
    std::vector<char> memory(5 * platform::kHugePage + 123);
    for (const size_t offset : {size_t{0}, size_t{1}, size_t{4095}}) {
        // The furthest range ends at 4095 + 4 * kHugePage + 77, which the fifth huge page of the
        // vector leaves room for.
        for (const size_t bytes : {size_t{0}, size_t{100}, size_t{5000}, 4 * platform::kHugePage + 77}) {
            platform::adviseHugePages(memory.data() + offset, bytes);
            platform::prefaultForWriting(memory.data() + offset, bytes);
        }
    }
    memory.back() = 1;
    EXPECT_EQ(memory.back(), 1);
}

} // namespace
