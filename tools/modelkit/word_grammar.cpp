#include "modelkit/word_grammar.h"

#include <cstring>

#include "acmod/hmmdict.h"
#include "context/fst/fst_context.h"
#include "fst/fst_build.h"
#include "fst/formats/fst_factory.h"
#include "grammar/tools/fst_context_cpl.h"
#include "modelkit/block_bytes.h"
#include "orvex/vx_acmod.h"

namespace orvex {

namespace {

// Word-position flags of a triphone: inside, first, last, whole word.
constexpr uint16_t kPosInside = 0, kPosFirst = 1, kPosLast = 2, kPosWhole = 3;
// Speech-unit transcriptions carry their size in bytes in the low 17 bits.
constexpr uint32_t kUnitSizeMask = 0x1FFFFu;

// A word or rule that cannot be used: a data error naming it.
Error Bad(const std::string& what) { return err_GenerateErrorData(what.c_str()); }

template <class T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p != nullptr) p->DecRefCount();
  }
};

struct HeldCpl {
  FSTContextCpl* p = nullptr;
  ~HeldCpl() {
    if (p != nullptr) FSTContextCpl::Destroy(p);
  }
};

// The HMM labels of one pronunciation: its units through the model's
// phonetic converter, each unit's HMM entered into the dictionary with the
// word's boundary as the outer contexts (the model's tree asks nothing of
// them when it is context independent).
Error Pronunciation(IAcMod* acmod, hmmdict* dict, uint16_t boundary, const GrammarWord& w, size_t k,
                    std::vector<uint16_t>* labels) {
  const std::string& text = w.transcriptions[k];
  const VX_TRANSCRIPTION phonetic{VX_TRANSTYPE_PHONETIC, text.c_str(), static_cast<uint32_t>(text.size() + 1)};
  VX_TRANSCRIPTION* units = nullptr;
  uint32_t n = 0;
  VX_TRY(acmod->FetchSpeechUnits(&phonetic, &units, &n));
  Error e = kOk;
  if (n == 0 || units == nullptr) {
    e = Bad("'" + text + "' of '" + w.orthography + "' is not in the model's alphabet");
  } else {
    // One converted transcription is taken: the first.
    const uint16_t* u = static_cast<const uint16_t*>(units[0].data);
    const uint32_t count = (units[0].size & kUnitSizeMask) / 2;
    labels->clear();
    for (uint32_t i = 0; i < count && !e; ++i) {
      const uint16_t flags = count == 1 ? kPosWhole : i == 0 ? kPosFirst : i + 1 == count ? kPosLast : kPosInside;
      const Triphone tri{i == 0 ? boundary : u[i - 1], u[i], i + 1 < count ? u[i + 1] : boundary, flags};
      uint16_t id = 0;
      e = dict->InsertTriphone(tri, &id);
      labels->push_back(id);
    }
    if (!e && labels->empty())
      e = Bad("'" + text + "' of '" + w.orthography + "' has no unit");
  }
  err_KeepFirst(e, acmod->ReturnSpeechUnits(units));
  return e;
}

Error CheckGrammar(const std::vector<GrammarWord>& words, const std::vector<GrammarSequence>& sequences) {
  if (words.empty()) return Bad("the list holds no word");
  for (const GrammarWord& w : words) {
    if (w.orthography.empty()) return Bad("a word without orthography");
    if (w.transcriptions.empty())
      return Bad("'" + w.orthography + "' has no transcription");
  }
  for (const GrammarSequence& s : sequences) {
    if (s.min < 1 || s.min > s.max || s.max > kGrammarMaxSequence)
      return Bad("a sequence takes 1 <= min <= max <= 64 words");
    if (s.words.empty()) return Bad("a sequence of no word");
    for (uint32_t i : s.words)
      if (i >= words.size()) return Bad("a sequence names a word past the list");
  }
  return kOk;
}

// The word-level syntax, input and output labels word index + 1 (0 is the
// empty string of the context's strings): state 0 initial and final (an
// utterance of silence alone is a phrase of no word, so that the search can
// answer "nothing said" rather than the word nearest to the silence), state
// 1 the end of a one-word phrase; each sequence rule a chain of max states
// after 0, final from its min-th word on. Every state is tagged (a word
// boundary).
Error Syntax(OOCAllocator& a, const std::vector<GrammarWord>& words, const std::vector<GrammarSequence>& sequences,
             FSTBuild** out) {
  FSTBuild* g = nullptr;
  VX_TRY(FSTBuild::Create(a, a, nullptr, &g));
  Held<FSTBuild> held{g};
  g->SetType(FSTTypeTransducer);
  VX_TRY(g->InitializeState(0, FSTFlagStateIsTagged | FSTFlagStateIsFinal, 0, 1));
  VX_TRY(g->InitializeState(1, FSTFlagStateIsTagged | FSTFlagStateIsFinal, 0, 0));
  for (uint32_t w = 0; w < words.size(); ++w) {
    const int32_t label = static_cast<int32_t>(w + 1);
    VX_TRY(g->AddArc(0, label, label, 0, 1));
  }
  uint32_t next = 2;
  for (const GrammarSequence& s : sequences) {
    const uint32_t first = next;
    for (uint32_t k = 1; k <= s.max; ++k)
      VX_TRY(g->InitializeState(first + k - 1, FSTFlagStateIsTagged | (k >= s.min ? FSTFlagStateIsFinal : 0), 0, 0));
    for (uint32_t k = 0; k < s.max; ++k) {
      const uint32_t from = k == 0 ? 0 : first + k - 1;
      for (uint32_t w : s.words) {
        const int32_t label = static_cast<int32_t>(w + 1);
        VX_TRY(g->AddArc(from, label, label, 0, first + k));
      }
    }
    next += s.max;
  }
  held.p = nullptr;
  *out = g;
  return kOk;
}

}  // namespace

Error CompileWordGrammar(OOCAllocator& a, IAcMod* acmod, const std::vector<GrammarWord>& words,
                         const std::vector<GrammarSequence>& sequences, int32_t wordPenalty,
                         std::vector<uint8_t>* context) {
  context->clear();
  if (acmod == nullptr) return err_GenerateErrorArg("acmod");
  VX_TRY(CheckGrammar(words, sequences));
  const PhoneticTreeInfo* tree = acmod->BorrowPhoneticTreeInfo();
  if (tree == nullptr) return err_GenerateErrorData("The acoustic model has no phonetic tree");
  const uint16_t boundary = tree->unknownUnit;

  BuilderContext* ctx = nullptr;
  VX_TRY(BuilderContext::Create(a, a, acmod, &ctx));
  Held<BuilderContext> heldCtx{ctx};
  hmmdict* dict = nullptr;
  VX_TRY(hmmdict::Create(a, acmod, 0, 256, 256, &dict));
  ctx->SetHmmDict(dict, true);
  // HMM label 0 is silence: the compiler puts it on a self-loop of every
  // tagged state.
  uint16_t silence = 0;
  VX_TRY(dict->InsertTriphone(Triphone{boundary, tree->silenceUnit, boundary, kPosWhole}, &silence));
  if (silence != 0) return err_GenerateErrorInternal();

  FSTContextCpl* cpl = nullptr;
  VX_TRY(FSTContextCpl::Create(a, a, 0, 0, nullptr, nullptr, &cpl));
  HeldCpl heldCpl{cpl};
  // Transcription ids 1.. in word order, each word's pronunciations together.
  uint32_t pronunciations = 0;
  for (const GrammarWord& w : words) pronunciations += static_cast<uint32_t>(w.transcriptions.size());
  VX_TRY(cpl->CreateLexicon(pronunciations + 1));
  std::vector<FSTTranscriptionIdRange> map(words.size() + 1, FSTTranscriptionIdRange{0, 0});
  std::vector<uint16_t> labels;
  uint32_t id = 1;
  for (size_t w = 0; w < words.size(); ++w) {
    map[w + 1] = FSTTranscriptionIdRange{id, static_cast<uint32_t>(words[w].transcriptions.size())};
    for (size_t k = 0; k < words[w].transcriptions.size(); ++k, ++id) {
      VX_TRY(Pronunciation(acmod, dict, boundary, words[w], k, &labels));
      if (labels.size() > 0xFFFFu) return err_GenerateErrorLimit("A transcription of too many units");
      VX_TRY(cpl->SetTranscription(id, static_cast<uint16_t>(labels.size()), labels.data()));
    }
  }
  FSTBuild* syntax = nullptr;
  VX_TRY(Syntax(a, words, sequences, &syntax));
  Error e = cpl->SetSyntax(syntax);
  syntax->DecRefCount();
  VX_TRY(e);
  VX_TRY(cpl->SyntaxInsertTranscriptions(map.data(), static_cast<uint32_t>(map.size())));
  if (wordPenalty == kGrammarModelPenalty) {
    const LangInfo* lang = acmod->BorrowLangInfo();
    wordPenalty = lang != nullptr ? lang->wordTransitionPenalty : 0;
  }
  VX_TRY(cpl->CompileFst(wordPenalty, 0));
  uint8_t* packed = nullptr;
  uint32_t size = 0;
  VX_TRY(cpl->FetchBuffer(FSTContextCplFormatPacked3, &packed, &size));
  // The stored FST takes the buffer (from the same allocator) over.
  FST* stored = nullptr;
  e = FSTCreateFromBuffer(a, nullptr, size, packed, &a, &stored);
  if (e) {
    cpl->ReturnBuffer(packed);
    return e;
  }
  e = ctx->SetFst(stored);
  stored->DecRefCount();
  VX_TRY(e);
  VX_TRY(ctx->CreateStringPool(kContextFlatStrings));
  VX_TRY(ctx->BorrowFlatStrings()->AddWord(""));
  for (const GrammarWord& w : words) VX_TRY(ctx->BorrowFlatStrings()->AddWord(w.orthography.c_str()));
  return WriteBlockBytes(a, [&](BinBlockStreamWriter& wr) { return ctx->Archive(wr); }, context);
}

}  // namespace orvex
