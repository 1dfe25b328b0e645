// CbMatcherContext: the FST-kind context of two-pass matching driven by
// the application. It loads from a callback-matcher context stream (block
// type 0x3B9E822A: the FST context sections, optional grammar information
// without slots, optional phone-loop units) and archives to one; the
// matcher decoder reads the speech units of its phone loop through
// ICtxCbMatcher. Terminal ids from the matcher's utterance FST start at
// the first matcher id.
#ifndef ORVEX_SECONDPASS_MATCHER_CB_MATCHER_CONTEXT_H
#define ORVEX_SECONDPASS_MATCHER_CB_MATCHER_CONTEXT_H

#include <cstdint>

#include "component/audio_type_archive.h"
#include "context/fst/base_fst_context.h"
#include "context/ictx_cb_matcher.h"
#include "orvex/vx_context.h"

namespace orvex {

class ExtInfo;

constexpr uint32_t kCbMatcherContextVersion = 0x20000u;
constexpr uint32_t kCbMatcherContextSections = 9;
constexpr uint32_t BINBLOCKCBMATCHERCONTEXT_SECTIONID_PHONELOOP = 0x3E074EADu;
constexpr uint32_t kCbMatcherIdCount = 10000;
// States.
constexpr uint32_t kCbMatcherStateIdle = 0x3BB88F09u;
constexpr uint32_t kCbMatcherStateLoaded = 0x3BB88FE9u;
constexpr uint32_t kCbMatcherStateConnected = 0x3BB88FA5u;
// Parameters of the matcher decoder, declared by the context.
constexpr uint32_t kCbMatcherParamA = 0x593A55C5u;
constexpr uint32_t kCbMatcherParamB = 0x593A55CCu;
constexpr uint32_t kCbMatcherParamPhoneLoopResult = 0x3C1724B0u;
constexpr uint32_t kCbMatcherParamC = 0x3BFB3664u;

constexpr uint32_t VX_IID_ICBMATCHERCTX = 0x3CA26182u;

// The matcher's callbacks, each called with the installed instance first;
// a non-zero return is a failure of that callback. giveResults answers the
// error itself.
struct CbMatcherCallbacks {
  Error (*giveResults)(void* inst, IResult* firstPass, const FSTNBestResult* sequence, IContext* transformArg);
  int (*borrowMatcherResult)(void* inst, const VX_CBMATCHER_ITEM** items, uint32_t* count);
  int (*advance)(void* inst, uint32_t* advance, uint32_t hasNext);
  int (*finished)(void* inst);
  int (*hasNextResult)(void* inst, uint32_t* hasNext);
  int (*nextResult)(void* inst);
};

class ICbMatcherCtx {
 public:
  // Copies the table and keeps the instance; an instance with an owner is
  // freed there when replaced and when the context goes.
  virtual Error SetCallbacks(const CbMatcherCallbacks& table, void* instance, OOCAllocator* instanceOwner) = 0;

 protected:
  ~ICbMatcherCtx() = default;
};

class CbMatcherContext : public BaseFstContext, public ICtxCbMatcher, public ICbMatcherCtx, public IArchivable {
 public:
  CbMatcherContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod);
  ~CbMatcherContext() override;

  // From a callback-matcher context stream; an interrupted stream is the
  // data error "Stream can not be interrupted". With pool the stream's
  // strings are keys of the application's string pool.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const BinBlockStreamReader& reader,
                      CbMatcherContext** out, const VX_STRINGPOOL_INTERFACE* pool = nullptr,
                      void* poolInstance = nullptr);

  Error QueryInterface(uint32_t iid, void** out) override;
  // The decoder-side interface stays the FST context's (the matcher
  // decoder's FST half searches this context); ICtxCbMatcher is answered
  // by QueryInterface.
  uint32_t GetDpId() override { return VX_DPID_CBMATCHER; }
  bool IsLoaded() override { return GetState() == kCbMatcherStateLoaded; }
  Error NotifyLoaded(IRecognizer* rec) override;
  Error NotifyUnloaded(IRecognizer* rec) override;
  // All ones, except for a terminal of the matcher with a user id (and
  // user ids in the context): that id as the low word.
  Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) override;
  // Below the first matcher id the stream's own strings, from it on the
  // terminals' orthographies (none past the terminals); copies from the
  // context's allocator, given back with ReturnString.
  Error FetchString(uint32_t id, const char** text) override;
  Error ReturnString(const char* text) override;

  // ---- ICtxFst, IGuestCtx
  IEINameInfo* BorrowEINameInfo() override;
  IExtInfo* BorrowIExtInfo() override;
  Error NotifyConnected() override;
  Error NotifyDisconnected() override;
  uint32_t GetNbrIDs() override { return kCbMatcherIdCount; }
  uint32_t GetNbrStringsOfGuest() override { return kCbMatcherIdCount; }

  // ---- ICtxCbMatcher
  uint32_t GetNbrPhenPhoLoop() override { return m_nbrLoopUnits; }
  const uint16_t* BorrowpPhenPhoLoop() override { return m_loopUnits; }

  // ---- IArchivable
  Error Archive(BinBlockStreamWriter& writer) override;
  bool IsReadyToArchive() override { return true; }

  // Ids from here on are the matcher's terminals.
  uint32_t GetFirstMatcherId() const { return m_firstMatcherId; }

  // ---- terminal ids of one utterance
  // Forgets the terminals: ids start again at the first matcher id.
  Error InitBuildMatcherFst() override;
  // The utterance FST from the matcher results of the callbacks: state 0
  // initial, state 1 final, one path per matcher result. Null without
  // callbacks, first-pass hypotheses or words, and when the application
  // gave up (advance flag 0).
  Error BuildMatcherFst(IResult* firstPass, const FSTNBestResult* sequence, IContext* transformArg, hmmdict* dict,
                        const FSTLabelMap* labels, FST** out) override;
  // The id of a terminal (orthography or null, user id, content hash):
  // the same terminal keeps its id until InitBuildMatcherFst, a new one
  // gets the next. Ids stay below the advertised id count: one more is a
  // limit error.
  Error GetTerminalId(const char* orthography, uint32_t userId, uint32_t contentHash, uint32_t* id);
  uint32_t GetNbrTerminals() const { return m_entryCount; }

  // ---- ICbMatcherCtx
  Error SetCallbacks(const CbMatcherCallbacks& table, void* instance, OOCAllocator* instanceOwner) override;

 protected:
  Error InternalCleanup() override;
  // The matcher's decoder chooses its result by the result type.
  bool DeliversResultType(uint32_t) override { return true; }

 private:
  Error Load(const BinBlockStreamReader& reader);
  Error LoadPhoneLoop(const BinBlockStreamReader& reader);

  struct TerminalEntry {
    int32_t link;  // next entry of the bucket's chain, -1 at the end
    char* orthography;
    uint32_t userId;
    uint32_t contentHash;
  };
  static uint32_t KeyHash(const char* orthography, uint32_t userId);
  Error RehashTerminals(uint32_t buckets);
  void DropCallbacks();

  struct Build;
  Error RunMatcher(Build& b, bool* gaveUp);
  Error AddResult(Build& b, const VX_CBMATCHER_ITEM* items, uint32_t count);
  Error AddTerminal(Build& b, const VX_CBMATCHER_ITEM& item, uint32_t* cur, uint32_t* target, uint16_t left,
                    uint16_t right);
  Error ContentHash(const VX_CBMATCHER_ITEM* items, uint32_t end, uint32_t* hash);
  Error Finish(Build& b, FST** out);
  // A timing event on the context's logger, if it has one.
  void Timing(uint32_t event);

  CbMatcherCallbacks m_callbacks{};
  bool m_hasCallbacks = false;
  void* m_cbInstance = nullptr;
  OOCAllocator* m_cbInstanceOwner = nullptr;

  ExtInfo* m_extInfo = nullptr;
  int32_t* m_buckets = nullptr;
  uint32_t m_bucketCount = 0;
  TerminalEntry* m_entries = nullptr;
  uint32_t m_entryCount = 0;
  uint32_t m_entryCapacity = 0;
  uint16_t* m_loopUnits = nullptr;
  uint16_t m_nbrLoopUnits = 0;
  uint32_t m_firstMatcherId = 0;
};

}  // namespace orvex

#endif
