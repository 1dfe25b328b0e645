// The second-pass context builder of callback-matcher contexts: after a
// first matcher pass the N best word sequences of its FST half become a
// small grammar for a second FST pass, as in the grammar-FST builder's
// N-best mode, except where a sequence passes through a host slot that
// holds a guest: there the guest is injected as a group of an injecting
// view instead of spelled out. A callback-matcher guest gets the matcher
// FST it builds from the phone-loop half's result; any other guest lends
// its own search FST. The new builder context shares the first-pass
// context's HMM dictionary.
#ifndef ORVEX_SECONDPASS_MATCHER_DP_FST_DP_CTX_BUILDER_H
#define ORVEX_SECONDPASS_MATCHER_DP_FST_DP_CTX_BUILDER_H

#include <cstdint>

#include "context/fst/fst_ctx_host.h"
#include "secondpass/second_pass_builder.h"

namespace orvex {

class BuilderContext;
class FST;
class FSTBuild;
class ICtxCbMatcher;
class MatcherDp;
class PhoLoopDpResultBuilder;
struct FSTNBestResult;

// Parameters of a matcher guest: how many N-best paths (counted among all
// paths) and how many paths with a matcher guest it expands.
constexpr uint32_t kMatcherParamMaxPaths = 0x593A55C5u;
constexpr uint32_t kMatcherParamMaxMatcherPaths = 0x593A55CCu;
constexpr uint32_t kMatcherDefaultMaxPaths = 5;
constexpr uint32_t kMatcherDefaultMaxMatcherPaths = 1;
// The state cache over the built grammar, and the N of the phone-loop
// result handed to the matchers.
constexpr uint32_t kMatcherGrammarCacheStates = 3000;
constexpr uint32_t kMatcherPhoneLoopNBest = 5;

class MatcherDpFstDpCtxBuilder : public SecondPassCtxBuilder {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, MatcherDpFstDpCtxBuilder** out);
  explicit MatcherDpFstDpCtxBuilder(OOCAllocator* own) : SecondPassCtxBuilder(own) {}

  // decoder must be a finished matcher decoder; N is how many sequences
  // of its FST half the grammar takes.
  Error Build(IDynProg* decoder, uint32_t nbest) override;

  BuilderContext* BorrowBuilderContext() const;

  // One guest occurrence on one N-best path: the slot's information, the
  // grammar states where its group starts and ends, the path, the group
  // and the path's index among all paths and among the matcher paths.
  struct Injection {
    HostSlotInfo slot;
    uint32_t start;
    uint32_t end;
    const FSTNBestResult* path;
    uint32_t group;
    uint32_t pathIndex;
    uint32_t matcherIndex;
  };

 private:
  struct Work;
  Error CollectPaths(Work& w);
  Error AddPath(Work& w, uint32_t p, uint32_t matcherIndex);
  Error NewRecord(Work& w, const HostSlotInfo& slot, Injection** out);
  Error Inject(Work& w, MatcherDp* dp, FST** out);
  Error InjectMatchers(Work& w, MatcherDp* dp, FSTInject* inject, PhoLoopDpResultBuilder** loop, bool* fallBack);
};

}  // namespace orvex

#endif
