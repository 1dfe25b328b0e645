#include "decoder/tree/tree_histogram.h"

namespace orvex {

namespace {

constexpr int64_t kTwentieths = 20;
constexpr int64_t kBucketSpan = kHistBucketWidth * kTwentieths;  // 640
constexpr int64_t kSubSpan = kBucketSpan / kHistSubBuckets;      // 6
constexpr int64_t kSplitWidthAbove = 20;

uint32_t BucketOf(int16_t s, int16_t best, uint32_t count) {
  const int32_t d = int32_t{s} - best;
  if (d <= 0) return 0;
  const uint32_t k = static_cast<uint32_t>(d) / kHistBucketWidth;
  return k < count ? k : count - 1;
}

}  // namespace

uint32_t HistogramTarget(uint32_t produced, uint32_t maximum, uint32_t projection, bool* halving) {
  const uint64_t p = projection == 0 ? 1 : projection;
  uint64_t t = uint64_t{produced} * maximum * 19 / p / 20;
  *halving = false;
  if (produced / 2 > t) {
    t = produced / 2 > 1 ? produced / 2 : 1;
    *halving = true;
  }
  return t > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(t);
}

int16_t HistogramThreshold(const int16_t* scores, uint32_t n, int16_t best, int16_t threshold, uint32_t target,
                           uint32_t* buckets, uint32_t bucketCount) {
  const int32_t span = int32_t{threshold} - best;
  uint32_t nb = span <= 0 ? 1 : static_cast<uint32_t>(span) / kHistBucketWidth + 1;
  if (nb > bucketCount) nb = bucketCount;
  if (nb == 0) return best;
  for (uint32_t k = 0; k < nb; ++k) buckets[k] = 0;
  for (uint32_t i = 0; i < n; ++i) ++buckets[BucketOf(scores[i], best, nb)];
  uint64_t running = 0, before = 0;
  uint32_t k = 0;
  for (; k < nb; ++k) {
    before = running;
    running += buckets[k];
    if (running >= target) break;
  }
  if (k == nb) k = nb - 1;
  uint64_t c = buckets[k];
  int64_t end = kBucketSpan * (int64_t{k} + 1);
  int64_t width = kBucketSpan;
  if (5 * c > target && width > kSplitWidthAbove) {
    uint32_t sub[kHistSubBuckets] = {};
    for (uint32_t i = 0; i < n; ++i) {
      if (BucketOf(scores[i], best, nb) != k) continue;
      int64_t j = (100 * (int64_t{scores[i]} - best) - 3200 * int64_t{k}) / 32;
      if (j < 0) j = 0;
      if (j >= static_cast<int64_t>(kHistSubBuckets)) j = kHistSubBuckets - 1;
      ++sub[j];
    }
    running = before;
    uint32_t j = 0;
    for (; j < kHistSubBuckets; ++j) {
      running += sub[j];
      if (running >= target) break;
    }
    if (j == kHistSubBuckets) j = kHistSubBuckets - 1;
    c = sub[j];
    end = kBucketSpan * k + kSubSpan * (int64_t{j} + 1);
    width = kSubSpan;
  }
  if (c == 0) return best;
  const int64_t over = static_cast<int64_t>(running) - static_cast<int64_t>(target);
  const int64_t t = best + (end - width * over / static_cast<int64_t>(c)) / kTwentieths;
  if (t < best) return static_cast<int16_t>(best + 1);
  return t > INT16_MAX ? INT16_MAX : static_cast<int16_t>(t);
}

uint32_t HistogramBucketsForBeam(int32_t width, int16_t extra, uint32_t maxBuckets) {
  const int16_t w = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(width) + static_cast<uint16_t>(extra)));
  int32_t b = w / 32 + 1;
  if (b < 1) b = 1;
  return static_cast<uint32_t>(b) < maxBuckets ? static_cast<uint32_t>(b) : maxBuckets;
}

Error HistogramChangeBeam(OOCAllocator& alloc, int32_t width, int16_t extra, uint32_t maxBuckets, uint32_t** buckets,
                          uint32_t* capacity, int16_t* range) {
  const uint32_t n = HistogramBucketsForBeam(width, extra, maxBuckets);
  if (n > *capacity) {
    uint32_t* b = nullptr;
    VX_TRY(alloc.CallocArray(n, &b));
    alloc.Free(*buckets);
    *buckets = b;
    *capacity = n;
  }
  const int32_t r = static_cast<int32_t>(32 * n) - 1;
  *range = r > INT16_MAX ? INT16_MAX : static_cast<int16_t>(r);
  return kOk;
}

}  // namespace orvex
