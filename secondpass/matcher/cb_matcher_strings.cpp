// The strings of a callback-matcher context: the stream's own words below
// the first matcher id, the terminals of the current utterance from it on.
// A host or merge that holds the matcher as a guest asks here with the
// guest's own ids.
#include <cstring>

#include "platform/allocator.h"
#include "secondpass/matcher/cb_matcher_context.h"

namespace orvex {

Error CbMatcherContext::FetchString(uint32_t id, const char** text) {
  *text = nullptr;
  if (!HasStrings()) return kOk;
  const bool own = id < m_firstMatcherId;
  const char* source = nullptr;
  if (own) {
    VX_TRY(BaseFstContext::FetchString(id, &source));
  } else if (id - m_firstMatcherId < m_entryCount) {
    // An id past the terminals has no string.
    source = m_entries[id - m_firstMatcherId].orthography;
  }
  if (source == nullptr) return kOk;
  const size_t n = std::strlen(source) + 1;
  char* copy = nullptr;
  Error e = Own().MallocArray(n, &copy);
  if (!e) std::memcpy(copy, source, n);
  if (own) err_KeepFirst(e, BaseFstContext::ReturnString(source));
  if (e) {
    Own().Free(copy);
    return e;
  }
  *text = copy;
  return kOk;
}

Error CbMatcherContext::ReturnString(const char* text) {
  Own().Free(const_cast<char*>(text));
  return kOk;
}

}  // namespace orvex
