// The JSON view of an N-best result, one hypothesis at a time.
//
// NBest2JSON walks a result hypothesis by hypothesis and drives a
// MemNBestJSONBuilder, which turns each hypothesis into a JSONHypothesis
// whose items (JSONTerminal, JSONTag) hang from it as first item, children
// and siblings. Only the hypothesis converted last is held; the items point
// at the result's texts and id arrays, and the converter keeps the result
// alive while they exist.
//
// Keys beginning with two underscores are hidden keys, written only when
// the builder's hidden-keys flag is set. A terminal made with hidden keys
// carries its state ids as its child and its speech-unit ids as the child's
// sibling; the cursor names them "__states" and "__units" by position.
#ifndef ORVEX_RESULT_JSON_NBEST_JSON_H
#define ORVEX_RESULT_JSON_NBEST_JSON_H

#include <cstdint>

#include "interfaces/iresult.h"
#include "platform/containers/ptr_containers.h"
#include "platform/json/json_item.h"

namespace orvex {

// Texts of the status codes as the document writes them; "" for any other.
const char* NBestJSON_IsSpeechText(uint32_t code);
const char* NBestJSON_IsInGrammarText(uint32_t code);

class JSONHypothesis : public JSONObject {
 public:
  JSONHypothesis(OOCAllocator* mem, OOCAllocator* own) : JSONObject(mem, own) {}
  ~JSONHypothesis() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& own, const NBestHypothesis& hyp, uint32_t hiddenKeys,
                      JSONHypothesis** out);

  bool HasFirstItem() const { return m_first != nullptr; }
  // A new reference, null without items.
  JSONItem* GetFirstItem();
  void SetFirstItem(JSONItem* item);

 private:
  JSONItem* m_first = nullptr;
};

class JSONTerminal : public JSONObject {
 public:
  JSONTerminal(OOCAllocator* mem, OOCAllocator* own) : JSONObject(mem, own) {}
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const NBestWord& word, uint32_t hiddenKeys,
                      JSONTerminal** out);
};

class JSONTag : public JSONObject {
 public:
  JSONTag(OOCAllocator* mem, OOCAllocator* own) : JSONObject(mem, own) {}
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const NBestWord& opening, JSONTag** out);
  // Replaces the "_endTimeMs" given at construction.
  Error SetEndTime(uint32_t endMs) { return AddNumberValue("_endTimeMs", endMs); }
};

class MemNBestJSONBuilder : public RefCounted {
 public:
  MemNBestJSONBuilder(OOCAllocator* mem, OOCAllocator* own) : RefCounted(mem), m_own(own) {}
  ~MemNBestJSONBuilder() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& own, MemNBestJSONBuilder** out);

  Error OpenNBest(uint32_t isSpeech, uint32_t isInGrammar);
  Error OpenHypotheses() { return kOk; }
  Error OpenHypothesis(const NBestHypothesis& hyp);
  Error AddTerminal(const NBestWord& word);
  Error OpenTag(const NBestWord& opening);
  Error CloseTag(uint32_t endMs, const NBestWord& closing);
  Error CloseHypothesis();
  Error CloseHypotheses() { return kOk; }
  Error CloseNBest() { return kOk; }
  void SetHiddenKeys(uint32_t flag) { m_hiddenKeys = flag; }

  // The hypothesis closed last, lent (no reference); null before the first.
  JSONHypothesis* BorrowHypothesis() const { return m_lastClosed; }
  // The root object ("_resultType", "_isSpeech", "_isInGrammar").
  JSONObject* CastToIJSONObject() const { return m_root; }

 private:
  Error Init();
  // Links a new item after the current one and makes it current (the
  // builder takes over the caller's reference).
  void Link(JSONItem* item);

  OOCAllocator* m_own;
  uint32_t m_hiddenKeys = 0;
  JSONItem* m_current = nullptr;
  uint32_t m_child = 0;  // 1 while the next item goes inside an open tag
  PtrStack* m_tags = nullptr;
  JSONHypothesis* m_open = nullptr;
  JSONHypothesis* m_lastClosed = nullptr;
  JSONObject* m_root = nullptr;
};

class NBest2JSON : public RefCounted {
 public:
  // Keeps a reference on the builder and, with holdResult, on the result. A
  // converter that the result itself keeps (behind its JSON text) holds
  // none: the reference would keep the result alive for ever.
  NBest2JSON(OOCAllocator* mem, OOCAllocator* own, INBestResult* result, MemNBestJSONBuilder* builder,
             bool holdResult);
  ~NBest2JSON() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& own, INBestResult* result, MemNBestJSONBuilder* builder,
                      NBest2JSON** out, bool holdResult = true);

  Error Start();
  // Converts the hypothesis at the next index; on an error the index stays,
  // so the next call converts the same hypothesis again.
  Error ConvertNextHypothesis();
  Error Stop();
  uint32_t GetNbrHypotheses() const { return m_count; }

 private:
  Error Init();
  Error Convert(const NBestHypothesis& hyp);

  OOCAllocator* m_own;
  INBestResult* m_result;
  MemNBestJSONBuilder* m_builder;
  bool m_holdResult;
  PtrStack* m_tags = nullptr;  // opening markers of the tags still open
  uint32_t m_next = 0;
  uint32_t m_count = 0;
};

}  // namespace orvex

#endif
