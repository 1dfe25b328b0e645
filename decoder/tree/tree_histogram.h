// Histogram pruning of the tree decoders: from the best scores of the
// theories or nodes produced so far in a frame, a threshold that keeps about
// a target number of them. Scores are counted in buckets of 32 score units
// from the best score B; a bucket that holds more than a fifth of the target
// is split once into 100 sub-buckets. Positions are in twentieths of a score
// unit (bucket k spans 640k to 640k + 640; sub-bucket j of bucket k ends at
// 640k + 6(j + 1)), and the threshold interpolates inside the bucket where
// the running count reaches the target.
#ifndef ORVEX_DECODER_TREE_TREE_HISTOGRAM_H
#define ORVEX_DECODER_TREE_TREE_HISTOGRAM_H

#include <cstdint>

#include "platform/allocator.h"

namespace orvex {

constexpr uint32_t kHistBucketWidth = 32;
constexpr uint32_t kHistSubBuckets = 100;

// The target count: N x maximum x 19 / projection / 20, computed wide
// (N x maximum x 19 leaves 32 bits at high accuracies); when N / 2 exceeds
// it, max(1, N / 2) and *halving is set.
uint32_t HistogramTarget(uint32_t produced, uint32_t maximum, uint32_t projection, bool* halving);

// The new threshold for n scores (all at least best), bucketCount buckets
// in buckets (counted here; the caller sizes the array).
int16_t HistogramThreshold(const int16_t* scores, uint32_t n, int16_t best, int16_t threshold, uint32_t target,
                           uint32_t* buckets, uint32_t bucketCount);

// The number of 32-unit buckets of a beam width (with the beam extra), at
// most maxBuckets; the beam range is 32 x buckets - 1.
uint32_t HistogramBucketsForBeam(int32_t width, int16_t extra, uint32_t maxBuckets);

// A new beam width: the bucket array grows to its bucket count (kept on
// failure) and *range becomes 32 x buckets - 1.
Error HistogramChangeBeam(OOCAllocator& alloc, int32_t width, int16_t extra, uint32_t maxBuckets, uint32_t** buckets,
                          uint32_t* capacity, int16_t* range);

}  // namespace orvex

#endif
