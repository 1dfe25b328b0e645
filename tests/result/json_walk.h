// Reading result documents in tests: the text made canonical by the oracle,
// and the positions of a cursor's walk as "kind name [index] ...".
#ifndef ORVEX_TESTS_RESULT_JSON_WALK_H
#define ORVEX_TESTS_RESULT_JSON_WALK_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/json_cursor.h"
#include "result/json/ijson_parser.h"
#include "support/json_oracle.h"

namespace orvex {

inline std::string JsonTextOf(IJSONParser* p) {
  const char* text = nullptr;
  EXPECT_FALSE(p->FetchString(&text));
  std::string s = text != nullptr ? text : "";
  EXPECT_FALSE(p->ReturnString(text));
  return JsonCanonical(s);
}

inline std::string JsonPosition(const BaseJSONCursor& c) {
  std::string s = std::to_string(c.GetType());
  const JSONQName& q = c.BorrowQName();
  for (uint32_t i = 0; i < q.GetNbrSegments(); ++i) {
    const JSONQNameSegment& g = q.BorrowSegment(i);
    s += g.name != nullptr ? std::string(" ") + g.name : " [" + std::to_string(g.index) + "]";
  }
  return s;
}

// Every position from where the cursor stands to the end.
inline std::vector<std::string> JsonWalk(BaseJSONCursor* c) {
  std::vector<std::string> out;
  while (c->HasNext()) {
    EXPECT_FALSE(c->Next());
    out.push_back(JsonPosition(*c));
  }
  return out;
}

}  // namespace orvex

#endif
