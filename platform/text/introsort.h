// The introsort behind the vxstdlib sorts, as a template over an accessor,
// so that a caller with a fixed element type and comparison can have both
// inlined while keeping the very same sequence of comparisons and swaps (and
// so the very same order of equal elements) as the vxstdlib functions.
//
// An accessor gives int Compare(size_t a, size_t b) const (negative, zero or
// positive, as qsort's) and void Swap(size_t a, size_t b) const over element
// indexes.
#ifndef ORVEX_PLATFORM_TEXT_INTROSORT_H
#define ORVEX_PLATFORM_TEXT_INTROSORT_H

#include <cstddef>

namespace orvex {

// Insertion sort is faster below this many elements.
constexpr size_t kIntroSortSmallRange = 16;

// Introsort over an accessor giving Less-style comparison and swap of two
// element indexes. The pivot is kept at the first index of the range during
// partitioning, so no element is ever copied out of the array.
template <class Acc>
class IntroSort {
 public:
  explicit IntroSort(const Acc& acc) : m_acc(acc) {}

  void Sort(size_t lo, size_t hi) {
    if (hi - lo < 2) return;
    size_t depth = 0;
    for (size_t n = hi - lo; n > 1; n >>= 1) depth += 2;
    Loop(lo, hi, depth);
  }

 private:
  int Cmp(size_t a, size_t b) const { return m_acc.Compare(a, b); }
  void Swap(size_t a, size_t b) const {
    if (a != b) m_acc.Swap(a, b);
  }

  void Loop(size_t lo, size_t hi, size_t depth) {
    while (hi - lo > kIntroSortSmallRange) {
      if (depth == 0) {
        HeapSort(lo, hi);
        return;
      }
      --depth;
      size_t p = Partition(lo, hi);
      // Recurse into the smaller side, iterate over the larger one: the stack
      // depth stays logarithmic.
      if (p - lo < hi - (p + 1)) {
        Loop(lo, p, depth);
        lo = p + 1;
      } else {
        Loop(p + 1, hi, depth);
        hi = p;
      }
    }
    Insertion(lo, hi);
  }

  // Moves the median of three samples to lo, partitions [lo+1, hi) around it
  // and puts it at its final place, which is returned.
  size_t Partition(size_t lo, size_t hi) {
    size_t a = lo + 1, m = lo + (hi - lo) / 2, b = hi - 1;
    if (Cmp(m, a) < 0) Swap(m, a);
    if (Cmp(b, m) < 0) {
      Swap(b, m);
      if (Cmp(m, a) < 0) Swap(m, a);
    }
    Swap(lo, m);
    size_t i = lo + 1, j = hi - 1;
    for (;;) {
      while (i <= j && Cmp(i, lo) < 0) ++i;
      while (i <= j && Cmp(j, lo) > 0) --j;
      if (i >= j) break;
      Swap(i, j);
      ++i;
      --j;
    }
    Swap(lo, j);
    return j;
  }

  void Insertion(size_t lo, size_t hi) {
    for (size_t i = lo + 1; i < hi; ++i)
      for (size_t j = i; j > lo && Cmp(j - 1, j) > 0; --j) Swap(j - 1, j);
  }

  void SiftDown(size_t lo, size_t root, size_t n) {
    for (;;) {
      size_t child = 2 * root + 1;
      if (child >= n) return;
      if (child + 1 < n && Cmp(lo + child, lo + child + 1) < 0) ++child;
      if (Cmp(lo + root, lo + child) >= 0) return;
      Swap(lo + root, lo + child);
      root = child;
    }
  }

  void HeapSort(size_t lo, size_t hi) {
    size_t n = hi - lo;
    for (size_t i = n / 2; i-- > 0;) SiftDown(lo, i, n);
    for (size_t end = n - 1; end > 0; --end) {
      Swap(lo, lo + end);
      SiftDown(lo, 0, end);
    }
  }

  const Acc& m_acc;
};

// Sorts the indexes [lo, hi) of an accessor.
template <class Acc>
void IntroSortRange(const Acc& acc, size_t lo, size_t hi) {
  IntroSort<Acc>(acc).Sort(lo, hi);
}

}  // namespace orvex

#endif
