// Sorting, searching and tokenising helpers, and thin wrappers of the
// standard string and memory functions.
//
// The sorts work in place and allocate nothing: an introsort (median-of-three
// quicksort, heap sort once the recursion gets too deep, insertion sort on
// short ranges). They are NOT stable: the order that equal elements end in is
// unspecified, but for a given input it is always the same.
#ifndef ORVEX_PLATFORM_TEXT_VXSTDLIB_H
#define ORVEX_PLATFORM_TEXT_VXSTDLIB_H

#include <cstddef>
#include <cstdint>

namespace orvex {

typedef int (*vxstdlib_CompareFunc)(const void* a, const void* b);
typedef int (*vxstdlib_UserCompareFunc)(const void* a, const void* b, void* userData);
typedef void (*vxstdlib_SwapFunc)(void* a, void* b);
typedef void* (*vxstdlib_AddressFunc)(uint32_t index, void* container);

// Sorts count elements of size bytes at base into ascending order of cmp.
void vxstdlib_qsort(void* base, size_t count, size_t size, vxstdlib_CompareFunc cmp);
// The same with user data handed to every comparison.
void vxstdlib_pqsort(void* base, size_t count, size_t size, vxstdlib_UserCompareFunc cmp,
                     void* userData);
// The same as vxstdlib_pqsort with the user data before the comparison.
void vxstdlib_udqsort(void* base, size_t count, size_t size, void* userData,
                      vxstdlib_UserCompareFunc cmp);
// Sorts the elements first .. first+count-1 of a container the caller reaches
// only through callbacks: address(i, container) gives the address of element
// i, compare and swap work on two such addresses.
void vxstdlib_iqsort(uint32_t first, uint32_t count, void* container, vxstdlib_CompareFunc compare,
                     vxstdlib_SwapFunc swap, vxstdlib_AddressFunc address);

// Binary search of key in count elements sorted by cmp(key, element); gives
// one matching element or null.
void* vxstdlib_bsearch(const void* key, const void* base, size_t count, size_t size,
                       vxstdlib_CompareFunc cmp);

// Re-entrant tokeniser: splits str at any of the delimiter characters,
// skipping empty tokens. The first call passes the text, later ones null;
// *savePtr keeps the position. The text is modified (delimiters become 0).
char* vxstdlib_strtok2(char* str, const char* delims, char** savePtr);

// Wrappers of the standard functions of the same name.
void* cstdlib_memcpy(void* dst, const void* src, size_t n);
void* cstdlib_memmove(void* dst, const void* src, size_t n);
void* cstdlib_memset(void* dst, int value, size_t n);
int cstdlib_memcmp(const void* a, const void* b, size_t n);
size_t cstdlib_strlen(const char* s);
int cstdlib_strcmp(const char* a, const char* b);
int cstdlib_strncmp(const char* a, const char* b, size_t n);
char* cstdlib_strchr(const char* s, int c);
char* cstdlib_strrchr(const char* s, int c);
char* cstdlib_strstr(const char* haystack, const char* needle);

}  // namespace orvex

#endif
