// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Box counts spread over many processes: each share of the points gives its distinct boxes at
// every side of a series, keyed and split into buckets by a hash of the box; the pieces of one
// bucket from every share are counted together, and the buckets' counts add up to the count
// over all the points. The boxes are the counter's (PointCounter): a point's index along a
// coordinate is snappedFloor((value - origin) / side, 10).

#include <measure/point_counter.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace measure {

/// A share's points, a piece or a plan that do not fit each other.
class BoxKeyError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

/// How boxes are keyed and spread, the same for every share and bucket of one count.
struct BoxKeyPlan {
    /// The grid's box (0, ..., 0) starts here: one value per coordinate, at or below every
    /// point (the least values of all the shares, as the engine takes its origin).
    std::vector<double> origin;
    /// The sides, finite and positive but for a last infinite one.
    std::vector<double> sides;
    /// Per side, how many box indices each coordinate can take (its top point's index + 1)
    /// when their product is below 2^63: a box is then one key in mixed radix, the last
    /// coordinate fastest. Empty for a side whose boxes do not fit one key: a box is then
    /// its index per coordinate, every finite quotient's own (the counter's whole keys).
    std::vector<std::vector<uint64_t>> radices;
    /// How many buckets the boxes of every side are spread over, 1 to 65536.
    size_t buckets = 1;
};

/// The least and greatest value of every coordinate of a share (empty for no points), and
/// whether every value is finite (else the extremes mean nothing).
struct PointBounds {
    std::vector<double> least, greatest;
    bool finite = true;
};
PointBounds pointBounds(const PointTable& points);

/// A share's boxes for every bucket: one byte array per bucket holding the distinct boxes of
/// every side that hash to it (the same box hashes to the same bucket in every share). Each
/// point's quotients are divided out once; a coarser side whose ratio to the finer one is a
/// power of two takes the finer quotients times that power, which is the same double (the
/// boxes themselves cannot be merged: snapping at the coarser side can put the points of one
/// finer box into two coarser ones). Throws BoxKeyError for a plan that does not fit the
/// points or a point outside the plan's grid (below the origin or past a radix).
std::vector<std::vector<uint8_t>> bucketBoxKeys(const PointTable& points, const BoxKeyPlan& plan);

/// The distinct boxes per side over one bucket's pieces from every share (the count of that
/// bucket; buckets never share a box). columns: the points' coordinates. Throws BoxKeyError
/// for a piece that is not one of this plan's. Both this and bucketBoxKeys keep their
/// working memory on the calling thread for its next call (a worker counts share after share).
std::vector<int64_t> countBucketBoxes(std::span<const std::span<const uint8_t>> pieces,
                                      const BoxKeyPlan& plan, size_t columns);

} // namespace measure
