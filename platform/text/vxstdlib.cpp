#include "platform/text/vxstdlib.h"

#include "platform/text/introsort.h"

#include <cstring>

namespace orvex {

namespace {

void SwapBytes(unsigned char* a, unsigned char* b, size_t size) {
  unsigned char tmp[64];
  while (size > 0) {
    size_t n = size < sizeof(tmp) ? size : sizeof(tmp);
    std::memcpy(tmp, a, n);
    std::memcpy(a, b, n);
    std::memcpy(b, tmp, n);
    a += n;
    b += n;
    size -= n;
  }
}

// Elements stored contiguously in memory.
template <class CmpFn>
struct ArrayAccess {
  unsigned char* base;
  size_t size;
  CmpFn cmp;
  const void* At(size_t i) const { return base + i * size; }
  int Compare(size_t a, size_t b) const { return cmp(At(a), At(b)); }
  void Swap(size_t a, size_t b) const { SwapBytes(base + a * size, base + b * size, size); }
};

template <class CmpFn>
void SortArray(void* base, size_t count, size_t size, CmpFn cmp) {
  if (base == nullptr || size == 0 || count < 2) return;
  ArrayAccess<CmpFn> acc{static_cast<unsigned char*>(base), size, cmp};
  IntroSort<ArrayAccess<CmpFn>>(acc).Sort(0, count);
}

struct PlainCmp {
  vxstdlib_CompareFunc f;
  int operator()(const void* a, const void* b) const { return f(a, b); }
};
struct UserCmp {
  vxstdlib_UserCompareFunc f;
  void* user;
  int operator()(const void* a, const void* b) const { return f(a, b, user); }
};

// Elements reached through the caller's callbacks.
struct IndirectAccess {
  void* container;
  vxstdlib_CompareFunc compare;
  vxstdlib_SwapFunc swap;
  vxstdlib_AddressFunc address;
  void* At(size_t i) const { return address(static_cast<uint32_t>(i), container); }
  int Compare(size_t a, size_t b) const { return compare(At(a), At(b)); }
  void Swap(size_t a, size_t b) const { swap(At(a), At(b)); }
};

}  // namespace

void vxstdlib_qsort(void* base, size_t count, size_t size, vxstdlib_CompareFunc cmp) {
  SortArray(base, count, size, PlainCmp{cmp});
}

void vxstdlib_pqsort(void* base, size_t count, size_t size, vxstdlib_UserCompareFunc cmp,
                     void* userData) {
  SortArray(base, count, size, UserCmp{cmp, userData});
}

void vxstdlib_udqsort(void* base, size_t count, size_t size, void* userData,
                      vxstdlib_UserCompareFunc cmp) {
  SortArray(base, count, size, UserCmp{cmp, userData});
}

void vxstdlib_iqsort(uint32_t first, uint32_t count, void* container, vxstdlib_CompareFunc compare,
                     vxstdlib_SwapFunc swap, vxstdlib_AddressFunc address) {
  if (count < 2) return;
  // Element indexes are 32-bit: a range running past the last index is cut there.
  if (count > UINT32_MAX - first) count = UINT32_MAX - first;
  IndirectAccess acc{container, compare, swap, address};
  IntroSort<IndirectAccess>(acc).Sort(first, static_cast<size_t>(first) + count);
}

void* vxstdlib_bsearch(const void* key, const void* base, size_t count, size_t size,
                       vxstdlib_CompareFunc cmp) {
  const unsigned char* b = static_cast<const unsigned char*>(base);
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    const unsigned char* e = b + mid * size;
    int c = cmp(key, e);
    if (c == 0) return const_cast<unsigned char*>(e);
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}

char* vxstdlib_strtok2(char* str, const char* delims, char** savePtr) {
  char* s = str != nullptr ? str : *savePtr;
  if (s == nullptr) return nullptr;
  s += std::strspn(s, delims);
  if (*s == '\0') {
    *savePtr = s;
    return nullptr;
  }
  char* end = s + std::strcspn(s, delims);
  if (*end != '\0') {
    *end = '\0';
    *savePtr = end + 1;
  } else {
    *savePtr = end;
  }
  return s;
}

void* cstdlib_memcpy(void* dst, const void* src, size_t n) { return n ? std::memcpy(dst, src, n) : dst; }
void* cstdlib_memmove(void* dst, const void* src, size_t n) { return n ? std::memmove(dst, src, n) : dst; }
void* cstdlib_memset(void* dst, int value, size_t n) { return n ? std::memset(dst, value, n) : dst; }
int cstdlib_memcmp(const void* a, const void* b, size_t n) { return n ? std::memcmp(a, b, n) : 0; }
size_t cstdlib_strlen(const char* s) { return std::strlen(s); }
int cstdlib_strcmp(const char* a, const char* b) { return std::strcmp(a, b); }
int cstdlib_strncmp(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n); }
char* cstdlib_strchr(const char* s, int c) { return const_cast<char*>(std::strchr(s, c)); }
char* cstdlib_strrchr(const char* s, int c) { return const_cast<char*>(std::strrchr(s, c)); }
char* cstdlib_strstr(const char* haystack, const char* needle) {
  return const_cast<char*>(std::strstr(haystack, needle));
}

}  // namespace orvex
