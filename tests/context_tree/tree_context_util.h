// Helpers of the tree-context tests: term sequences written as nested
// lists, the paths of a context's tree, their brute-force unrolling from
// the engine transcriptions of the sequences, the lexicon read back as
// words, and stream rewriting for broken-stream cases.
#ifndef ORVEX_TESTS_CONTEXT_TREE_TREE_CONTEXT_UTIL_H
#define ORVEX_TESTS_CONTEXT_TREE_TREE_CONTEXT_UTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "acmod/engine_trans.h"
#include "context/tree/tree_context.h"
#include "frontend/fx_config.h"
#include "support/block_bytes.h"

namespace orvex {

// Nested-list sequences are turned into the engine's terminal structs, added to a tree context,
// and read back in forms that compare with ==. Terms owns the storage the structs point into, and
// AddAll feeds it to the context. TreePaths reads the resulting tree, while Unrolled works out the
// same set of paths from the engine transcriptions and the HMM dictionary, so a test can compare
// the two. Unrolled expects its HMMs in the dictionary already, so the sequences must be added
// before it runs. LoadTree and Rewrite work on archived streams instead.
constexpr uint32_t kTermNone = 0xFFFFFFFFu;

// A transcription: units (speech units, type 8, or HMM states, type 2) or
// a text (phonetic, type 1, or another type).
struct Tr {
  Tr(uint32_t t, std::vector<uint16_t> u) : type(t), units(std::move(u)) {}
  Tr(uint32_t t, const char* s) : type(t), text(s) {}
  uint32_t type;
  std::vector<uint16_t> units;
  std::string text;
};
using Term = std::vector<Tr>;
using Seq = std::vector<Term>;
using Seqs = std::vector<Seq>;

// The terminals of a sequence, with their storage.
struct Terms {
  // The structs point into the member seq, not into s, so a temporary sequence may be passed.
  // Orthography strings are not copied and must outlive the object. Terminals past the end of orth
  // or ids get a null orthography or the id 0. A copied Terms would still point at the source's
  // storage.
  explicit Terms(const Seq& s, std::vector<const char*> orth = {}, std::vector<uint32_t> ids = {}) : seq(s) {
    // Sized once before the loop, and trans[i] is filled before its data() is taken: growth after
    // that would leave the terminals with dangling pointers.
    trans.resize(seq.size());
    for (size_t i = 0; i < seq.size(); ++i) {
      for (const Tr& t : seq[i]) {
        // Sizes are in bytes: the text "ab" gives 3 with its closing zero, the units {1, 2} give
        // 4.
        if (t.units.empty()) trans[i].push_back({t.type, t.text.c_str(), uint32_t(t.text.size() + 1)});
        else trans[i].push_back({t.type, t.units.data(), uint32_t(t.units.size() * 2)});
      }
      VX_TERMINAL term{};
      term.orthography = i < orth.size() ? orth[i] : nullptr;
      term.reserved = i < ids.size() ? ids[i] : 0;
      term.transcriptions = trans[i].empty() ? nullptr : trans[i].data();
      term.nbrTranscriptions = uint32_t(trans[i].size());
      terms.push_back(term);
    }
  }
  uint32_t Count() const { return uint32_t(terms.size()); }
  Seq seq;
  std::vector<std::vector<VX_TRANSCRIPTION>> trans;
  std::vector<VX_TERMINAL> terms;
};

struct Pron {
  uint16_t type;
  std::vector<uint16_t> units;
  bool operator==(const Pron& o) const { return type == o.type && units == o.units; }
};

inline std::vector<std::vector<Pron>> Words(const TreeLexicon& lex) {
  std::vector<std::vector<Pron>> r;
  for (uint32_t w = 0; w < lex.Info().wordCount; ++w) {
    uint32_t first = 0, end = 0;
    lex.WordProns(w, &first, &end);
    r.emplace_back();
    for (uint32_t p = first; p < end; ++p) {
      uint16_t type = 0;
      const void* units = nullptr;
      uint32_t n = 0;
      bool bytes = false;
      lex.Pron(p, &type, &units, &n, &bytes);
      Pron pr{type, {}};
      // Units are stored as 8-bit or 16-bit values, told by bytes; both are widened to 16 bits, so
      // Pron compares values and not storage.
      for (uint32_t i = 0; i < n; ++i)
        pr.units.push_back(bytes ? static_cast<const uint8_t*>(units)[i] : static_cast<const uint16_t*>(units)[i]);
      r.back().push_back(pr);
    }
  }
  return r;
}
inline std::vector<std::vector<Pron>> LexWords(TreeContext& c) { return Words(c.Lexicon()); }

inline std::vector<uint8_t> Stored(const TreeLexicon& lex) {
  uint32_t size = 0;
  EXPECT_FALSE(lex.Write(nullptr, &size));
  std::vector<uint8_t> b(size);
  EXPECT_FALSE(lex.Write(b.data(), &size));
  return b;
}
inline std::vector<uint8_t> LexBytes(TreeContext& c) { return Stored(c.Lexicon()); }

// Root-to-leaf paths: the HMM ids passed and the leaf's value.
using Path = std::pair<std::vector<uint16_t>, int32_t>;
// Depth-first walk in which prefix holds the ids from below the root down to n; the push and pop
// around the recursion restore it on return. A child without children that is not an open HMM node
// is a leaf: it gives its value, and its own hmmId stays out. An open HMM node without children
// gives no path.
inline void CollectPaths(const tdnode& n, std::vector<uint16_t>& prefix, std::multiset<Path>& out) {
  for (uint32_t i = 0; i < n.ChildCount(); ++i) {
    const tdnode& c = n.children[i];
    if (c.ChildCount() == 0 && !c.IsOpenHmmNode()) {
      out.insert({prefix, c.value});
      continue;
    }
    prefix.push_back(c.hmmId);
    CollectPaths(c, prefix, out);
    prefix.pop_back();
  }
}
inline std::multiset<Path> TreePaths(TreeContext& c) {
  std::multiset<Path> r;
  std::vector<uint16_t> prefix;
  CollectPaths(*c.BorrowTdTree()->Root(), prefix, r);
  return r;
}
// The same with each HMM given by its states (ids differ between merged
// and directly built dictionaries).
inline std::multiset<std::pair<std::vector<std::vector<uint16_t>>, int32_t>> StatePaths(TreeContext& c) {
  std::multiset<std::pair<std::vector<std::vector<uint16_t>>, int32_t>> r;
  for (const Path& p : TreePaths(c)) {
    std::vector<std::vector<uint16_t>> s;
    for (uint16_t id : p.first) {
      const HmmEntry* e = c.BorrowHmmDict()->Entry(id);
      s.emplace_back(e->states, e->states + e->stateCount);
    }
    r.insert({s, p.second});
  }
  return r;
}

// The HMM ids of one engine transcription, looked up in the dictionary:
// speech units as triphones between silences, states two by two.
inline std::vector<uint16_t> HmmIds(TreeContext& c, const VX_TRANSCRIPTION& t) {
  const hmmdict& d = *c.BorrowHmmDict();
  const uint16_t sil = c.BorrowTdTree()->boundaryUnit;
  const uint16_t* u = static_cast<const uint16_t*>(t.data);
  const uint32_t n = t.size / 2;
  std::vector<uint16_t> ids;
  // The states {5, 6, 7} split into the HMMs (5, 6) and (7): an odd last state stands alone with k
  // = 1.
  if (t.type == kTreeTransTypeStates) {
    for (uint32_t i = 0; i < n; i += 2) {
      const uint32_t k = n - i >= 2 ? 2 : 1;
      uint16_t found = 0xFFFF;
      // A linear search over the plain entries. The state count is compared before memcmp, so only
      // k states are read. Without a match 0xFFFF stays and the expectation below fails, but the
      // loop goes on.
      for (uint32_t id = 0; id < d.Count(); ++id) {
        const HmmEntry* e = d.Entry(uint16_t(id));
        if (e->unit == kHmmDictPlainUnit && e->stateCount == k && std::memcmp(e->states, u + i, 2 * k) == 0)
          found = uint16_t(id);
      }
      EXPECT_NE(found, 0xFFFF);
      ids.push_back(found);
    }
    return ids;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // The units {4, 5, 6} give (sil, 4, 5) with code 1, (4, 5, 6) with 0 and (5, 6, sil) with 2; a
    // lone unit has silence on both sides and code 3.
    Triphone tp{i == 0 ? sil : u[i - 1], u[i], i + 1 == n ? sil : u[i + 1],
                uint16_t(n == 1 ? 3 : i == 0 ? 1 : i + 1 == n ? 2 : 0)};
    uint16_t id = 0;
    // Checked besides the error, because id starts at 0 and could pass for a real entry when the
    // triphone is missing.
    uint32_t found = 0;
    EXPECT_FALSE(const_cast<hmmdict&>(d).GetExistingTriphone(tp, &id, &found));
    EXPECT_EQ(found, 1u);
    ids.push_back(id);
  }
  return ids;
}

// Every combination of one engine transcription per terminal, for each
// sequence in the order added, ending in the sequence's first word.
inline std::multiset<Path> Unrolled(TreeContext& c, const Seqs& seqs) {
  std::multiset<Path> r;
  OOCAllocator& a = *c.BorrowAllocator();
  int32_t word = 0;
  for (const Seq& s : seqs) {
    Terms t(s);
    EngineTransStatus st;
    EngineTransLookUp* look = nullptr;
    EXPECT_FALSE(EngineTransLookUp::Create(a, a, t.terms.data(), t.Count(), &st, c.BorrowIAcMod(), &look));
    std::vector<std::vector<std::vector<uint16_t>>> per(s.size());
    size_t term = 0;
    // The look-up returns one flat array in which a null entry closes a terminal's run, so term
    // counts the nulls passed and indexes per.
    for (uint32_t i = 0; i < look->EngineTransCount(); ++i) {
      const VX_TRANSCRIPTION* e = look->BorrowEngineTrans()[i];
      if (e == nullptr) ++term;
      else per[term].push_back(HmmIds(c, *e));
    }
    OOC_DeleteRaw(a, look);
    // At depth k this tries every transcription of terminal k on its own copy of the prefix. Two
    // choices for the first terminal and one for the second give 2 paths; a terminal with none
    // leaves the whole sequence without a path.
    std::function<void(size_t, std::vector<uint16_t>)> walk = [&](size_t k, std::vector<uint16_t> prefix) {
      if (k == per.size()) {
        r.insert({prefix, word});
        return;
      }
      for (const auto& ids : per[k]) {
        std::vector<uint16_t> p = prefix;
        p.insert(p.end(), ids.begin(), ids.end());
        walk(k + 1, p);
      }
    };
    walk(0, {});
    word += int32_t(s.size());
  }
  return r;
}

inline void AddAll(TreeContext& c, const Seqs& seqs, const std::vector<std::vector<const char*>>& orth,
                   const std::vector<std::vector<uint32_t>>& ids) {
  for (size_t i = 0; i < seqs.size(); ++i) {
    Terms t(seqs[i], i < orth.size() ? orth[i] : std::vector<const char*>{},
            i < ids.size() ? ids[i] : std::vector<uint32_t>{});
    uint32_t status[3] = {0, 0, 0};
    ASSERT_FALSE(c.AddTermSeq(t.terms.data(), t.Count(), status)) << err_LastInfo().text;
    ASSERT_EQ(status[0], 1u);
  }
}

// With string keys present, the word index must first be mapped to a key; without them it serves
// as the string id itself. A fetched string is copied and then handed back, and a null one shows
// as "(null)".
inline std::vector<std::string> Strings(TreeContext& c) {
  std::vector<std::string> r;
  for (uint32_t w = 0; w < c.BorrowInfo()->wordCount; ++w) {
    uint32_t id = w;
    if (c.BorrowStringKeys() != nullptr) id = c.BorrowStringKeys()->MapID(w);
    const char* s = nullptr;
    EXPECT_FALSE(c.FetchString(id, &s));
    r.push_back(s != nullptr ? s : "(null)");
    if (s != nullptr) {
      EXPECT_FALSE(c.ReturnString(s));
    }
  }
  return r;
}

inline std::vector<uint32_t> UserIds(TreeContext& c) {
  std::vector<uint32_t> r;
  for (uint32_t w = 0; w < c.BorrowInfo()->wordCount; ++w) {
    uint32_t hi = 0, lo = 0;
    EXPECT_FALSE(c.GetUserID(w, &hi, &lo));
    r.push_back(lo);
  }
  return r;
}

inline TreeContext* LoadTree(OOCAllocator& a, IAcMod* acmod, const std::vector<uint8_t>& bytes) {
  BinBlockStreamReader* r = nullptr;
  EXPECT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
  if (r == nullptr) return nullptr;
  TreeContext* c = nullptr;
  Error e = TreeContext::Create(a, a, acmod, *r, nullptr, nullptr, nullptr, &c);
  EXPECT_FALSE(e) << err_LastInfo().text;
  r->DecRefCount();
  return c;
}

// A copy of a stream without section `skip`, with section `changed` (the
// PRONS section unless said) changed by `change`, another block type or
// version when given, and one more dependency when `depType` is not 0
// (beside the model's, the only one kept then).
inline std::vector<uint8_t> Rewrite(OOCAllocator& a, const std::vector<uint8_t>& bytes, uint32_t skip,
                                    const std::function<void(std::vector<uint8_t>&)>& change = nullptr,
                                    uint32_t blockType = 0, uint32_t version = 0,
                                    uint32_t changed = BINBLOCKTREECONTEXT_SECTIONID_PRONS, uint32_t depType = 0,
                                    const char* depText = nullptr) {
  BinBlockStreamReader* r = nullptr;
  EXPECT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
  std::vector<uint8_t> out = BlockBytes(a, [&](BinBlockStreamWriter& w) {
    // Zero keeps the source's type or version. The declared section count is the source's too,
    // also when `skip` leaves a section out.
    EXPECT_FALSE(w.SetBlockType(blockType != 0 ? blockType : r->GetBlockType(),
                                version != 0 ? version : r->GetVersion(), r->GetDeclaredSectionCount()));
    if (depType == 0) {
      EXPECT_FALSE(r->CopyDependenciesTo(w));
    } else {
      char* model = nullptr;
      // The fetched text must stay alive until AddDependencies has used it, and then goes back to
      // the same allocator.
      EXPECT_FALSE(r->FetchDependency(a, kAcModBlockType, &model));
      const uint32_t types[2] = {kAcModBlockType, depType};
      const char* texts[2] = {model, depText};
      EXPECT_FALSE(w.AddDependencies(types, texts, 2));
      BinBlockStreamReader::ReturnDependency(a, model);
    }
    for (uint32_t i = 0; i < r->GetNbrSections(); ++i) {
      BinBlockSection s;
      EXPECT_FALSE(r->BorrowSectionAt(i, &s));
      if (s.id == skip) continue;
      std::vector<uint8_t> data(s.data, s.data + s.size);
      // The change works on the copy and may resize it, because the size is taken afterwards; the
      // caller's bytes stay as they are.
      if (s.id == changed && change) change(data);
      EXPECT_FALSE(w.OpenSection(s.id, s.version));
      EXPECT_FALSE(w.WriteSection(data.data(), uint32_t(data.size())));
      EXPECT_FALSE(w.CloseSection());
    }
  });
  // The lambda reads through r, so the reader is released only after BlockBytes has run it.
  r->DecRefCount();
  return out;
}

}  // namespace orvex

#endif
