/*
 * Builds a small synthetic acoustic model stream from the fields of a builder. Sections lays out
 * the blocks in a fixed order with little-endian fields, then applies the caller's drops,
 * replacements and version changes; Build serialises the result. The optional parts are left out
 * by flags while the header counts stay as set, so a model with a part absent can be made. The
 * free functions at the end supply a ready event section, an LDA section and a builder that
 * carries the latter.
 */
#include "modelkit/tiny_acmod.h"

#include <cstdio>
#include <cstdlib>

#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

struct Out {
  std::vector<uint8_t> b;
  Out& u8(uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  // The low byte goes first, and u8 drops the higher bits, so no mask is needed: 0x1234 gives 34
  // 12.
  Out& u16(uint32_t v) { return u8(v).u8(v >> 8); }
  Out& u32(uint32_t v) { return u16(v).u16(v >> 16); }
  Out& str(const std::string& s, size_t width) {
    // Longer text is cut at width without a terminator, and shorter text is filled with zeros.
    // cstr asks for one byte more than the text, which becomes its terminator.
    for (size_t i = 0; i < width; ++i) b.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    return *this;
  }
  Out& cstr(const std::string& s) { return str(s, s.size() + 1); }
};

}  // namespace

uint8_t TinyAcModBuilder::MeanOf(uint32_t k, uint32_t g, uint32_t d) const {
  auto it = means.find(k);
  // A state without its own means, or a dimension past the end of its vector, falls back to the
  // computed Mean.
  if (it == means.end() || d >= it->second.size()) return Mean(k, g, d);
  // Gaussians of a state lie 7 apart, and the sum wraps at 256: 250 with g = 1 gives 1.
  return static_cast<uint8_t>(it->second[d] + g * 7);
}

std::vector<BlockSection> TinyAcModBuilder::Sections() const {
  const uint32_t V = 0x10000;
  const uint32_t T = StateCount();
  const uint32_t S = streamStarts.empty() ? 1 : static_cast<uint32_t>(streamStarts.size());
  std::vector<BlockSection> out;
  auto add = [&](uint32_t id, uint32_t version, std::vector<uint8_t> bytes) {
    out.push_back({id, version, std::move(bytes)});
  };
  add(0x10180001, V, Out().cstr(version).b);
  Out pv;
  for (uint32_t w : phonemeVersions) pv.u32(w);
  add(0x10180110, V, pv.b);
  Out nm;
  for (const std::string& n : names) nm.cstr(n);
  add(0x10180100, V, nm.b);
  add(0x10180410, 0x10100,
      Out().u32(sampleFreq).u32(frameShift).u32(frameSize != 0 ? frameSize : dims + 1).u32(0).u32(extraStreamFlags).u32(0).u32(1).b);
  if (writeSpaInfo) add(0x10180502, V, spaInfo);
  add(0x10180503, V, spaClasses);
  Out usw;
  usw.u16(static_cast<uint32_t>(uswUnits.size()));
  for (uint16_t u : uswUnits) usw.u16(u);
  add(0x10180600, V, usw.b);
  if (writePhoneLoop) {
    Out pl;
    pl.u16(static_cast<uint32_t>(phoneLoopUnits.size()));
    for (uint16_t u : phoneLoopUnits) pl.u16(u);
    add(0x3e074ead, V, pl.b);
  }
  // Classes: class 0 holds the first state, class 1 the others; phoneme 0
  // is class 0, phoneme 1 class 1.
  const uint32_t a = 2, b = T, c = phonemes, d = phonemes;
  Out li;
  li.u16(flags).u16(0).u16(scoreBias).u16(distScale).u32(0).u32(T).u32(a).u32(b).u32(c).u32(d);
  li.u32(silencePhoneme).u32(0).u32(garbage1).u32(garbage2).u32(0).u32(0);
  li.u16(static_cast<uint16_t>(wordTransitionPenalty)).u16(0).u16(0).u16(levelWord).u32(0).u32(dims);
  add(0x10180701, V, li.b);
  if (writeGaussians) {
    Out t;
    // Two tables follow one another, each with offsets counted in entries from its own start. For
    // T = 3 and two phonemes the first is 3 4 6 | 2 3 4: class 0 covers entry 3 and class 1
    // entries 4 and 5. The second is 3 4 5 | 0 1, one class per phoneme, and the shifted phoneme
    // numbers 0 4 end the section.
    t.u16(a + 1).u16(a + 2).u16(a + 1 + b);
    for (uint32_t k = 0; k < T; ++k) t.u16(c + k);
    t.u16(c + 1);
    for (uint32_t p = 1; p < c; ++p) t.u16(c + 2 + (p - 1));
    t.u16(c + 1 + d);
    for (uint32_t p = 0; p < c; ++p) t.u16(p == 0 ? 0 : 1);
    for (uint32_t p = 0; p < d; ++p) t.u16(p << 2);
    add(0x10180702, V, t.b);
    // Means stream by stream, one vector per Gaussian.
    Out offs, woffs, counts, means, weights, quant;
    const uint32_t lead = levelWord > 255 ? 1 : 0;
    for (uint32_t k = 0; k < T; ++k) {
      // Diagonal offsets count 16-bit entries and the others count bytes. The offset is taken
      // before the lead byte, so it points at that byte where there is one.
      offs.u32(diagonal ? static_cast<uint32_t>(quant.b.size() / 2) : static_cast<uint32_t>(means.b.size()));
      woffs.u32(static_cast<uint32_t>(weights.b.size()));
      if (lead) means.u8(0xEE);
      uint32_t g0 = 0;
      for (uint32_t s = 0; s < S; ++s) {
        uint32_t from = streamStarts.empty() ? 0 : streamStarts[s];
        // A stream ends where the next begins and the last ends at dims: starts 0 and 3 with dims
        // 5 give 0..2 and 3..4.
        uint32_t to = s + 1 < S ? streamStarts[s + 1] : dims;
        counts.u8(gaussians[k]);
        for (uint32_t g = 0; g < gaussians[k]; ++g) {
          weights.u8(Weight(g0 + g));
          for (uint32_t dd = from; dd < to; ++dd) {
            if (diagonal) quant.u16(256u - MeanOf(k, g0 + g, dd));  // index 256 - m into the mirrored table
            else means.u8(MeanOf(k, g0 + g, dd));
          }
        }
        // Gaussian numbers run on across the streams of a state, so with two per stream the second
        // stream uses 2 and 3 for its means and weights.
        g0 += gaussians[k];
      }
    }
    add(0x10180703, V, offs.b);
    add(0x10180704, V, woffs.b);
    add(0x10180705, V, counts.b);
    if (!diagonal) add(0x10180707, V, means.b);
    if (diagonal) add(0x51a7f472, V, quant.b);
    add(0x10180706, V, weights.b);
    if (!streamStarts.empty()) {
      Out sl;
      sl.u8(S);
      for (uint8_t st : streamStarts) sl.u8(st);
      for (uint32_t s = 0; s < S; ++s) sl.u8(2);
      for (uint32_t s = 0; s < S; ++s) sl.u8(s + 1);
      for (uint32_t s = 0; s < S; ++s) sl.u8(1);
      add(0x1018070b, V, sl.b);
    }
    if (diagonal) {
      Out dt;
      for (uint32_t j = 0; j < 256; ++j) dt.u16(j * 3);
      add(0x1018070a, V, dt.b);
    }
  }
  Out th;
  th.u16(cdUnits).u16(0).u16(questions).u8(statesPerUnit).u8(0);
  // The old header stores both units in one byte each and is 10 bytes long, the newer one 12; the
  // section version must change with it.
  if (oldTreeHeader) th.u8(unknownUnit).u8(silenceUnit);
  else th.u16(unknownUnit).u16(silenceUnit);
  add(0x10180801, oldTreeHeader ? 0x10000 : 0x10100, th.b);
  if (writeTree) {
    add(0x10180802, V, stateCounts);
    std::vector<uint8_t> q = questionTable;
    if (q.empty()) {
      // One row per unit up to unknownUnit and one column per question. The default answer set
      // below needs unknownUnit and questions to be at least 1 to lie within the table.
      q.assign(static_cast<size_t>(unknownUnit + 1) * questions, 0);
      q[1 * questions + 0] = 1;  // unit "a" answers question 0
    }
    add(0x10180803, V, q);
    Out r;
    for (int16_t x : roots) r.u16(static_cast<uint16_t>(x));
    add(0x10180804, V, r.b);
    Out n;
    for (const TinyTreeNode& x : nodes) n.u8(static_cast<uint8_t>(x.kind)).u8(0).u16(x.value).u8(x.no).u8(x.yes);
    add(0x10180805, V, n.b);
  }
  add(0x10180901, V,
      Out().u16(static_cast<uint32_t>(symbols.size())).u16(static_cast<uint32_t>(rules.size())).u16(symbolWidth)
          .u16(ruleWidth)
          .b);
  if (writeSymbols) {
    Out ru;
    for (const auto& r : rules) ru.str(r.first, ruleWidth).str(r.second, ruleWidth);
    add(0x10180902, V, ru.b);
    Out sy;
    for (const std::string& s : symbols) sy.str(s, symbolWidth);
    add(0x10180903, V, sy.b);
  }
  if (placeholderEvent) {
    Out ee;
    for (uint32_t i = 0; i < 12; ++i) ee.u32(i == 7 ? extraUnits : i == 8 ? extraEntries : 100 + i);
    // An odd number of units gets one more, so the 32-bit entries after them stay on a 4-byte
    // boundary: 3 units take 8 bytes.
    for (uint32_t i = 0; i < extraUnits + (extraUnits & 1); ++i) ee.u16(i);
    for (uint32_t i = 0; i < extraEntries + 5; ++i) ee.u32(1000 + i);
    add(0x10180a00, V, ee.b);
  } else {
    add(0x10180a00, V, TinyEventSection());
  }
  if (!params.empty()) {
    Out p;
    p.u32(static_cast<uint32_t>(params.size()));
    for (const auto& x : params) p.u32(x[0]).u32(1).u32(x[1]).u32(x[2]);
    add(0x5857c7ff, V, p.b);
  }
  std::vector<BlockSection> edited;
  for (BlockSection& s : out) {
    // Dropping comes before replacing, so an id in both sets is removed here and appended at the
    // end by the loop below.
    if (drop.count(s.id)) continue;
    auto r = replace.find(s.id);
    if (r != replace.end()) s.bytes = r->second;
    auto v = versions.find(s.id);
    if (v != versions.end()) s.version = v->second;
    edited.push_back(std::move(s));
  }
  // Replacements for ids not built above become new sections, in id order if the container is
  // sorted; a version entry alone creates none.
  for (const auto& r : replace) {
    bool present = false;
    for (const BlockSection& s : edited) present = present || s.id == r.first;
    if (!present) edited.push_back({r.first, versions.count(r.first) ? versions.at(r.first) : V, r.second});
  }
  return edited;
}

std::vector<uint8_t> TinyAcModBuilder::Build() const {
  std::vector<uint8_t> bytes;
  // A nonzero result is a failure. The process then aborts, so a caller never receives a partial
  // stream.
  if (WriteBlockBytes(ToolAllocator(), blockType, blockVersion, Sections(), &bytes)) {
    std::fprintf(stderr, "TinyAcModBuilder: the model stream could not be written\n");
    std::abort();
  }
  return bytes;
}

std::vector<uint8_t> TinyEventSection() {
  Out b;
  // Same layout as the placeholder event section: word 7 counts the two units and word 8 the
  // entries, here 0, which leaves the five closing words. In all 48 + 4 + 20 = 72 bytes.
  for (uint32_t w : {0u, 0u, 0u, 0u, 7u, 3u, 10u, 2u, 0u, 0u, 0u, 3u}) b.u32(w);
  for (uint32_t u : {3u, 1u}) b.u16(u);
  for (uint32_t o : {0u, 2u, 0u, 0u, 1u}) b.u32(o);
  return b.b;
}

TinyAcModBuilder RecognizerTinyAcMod(uint32_t ldaSection, const char* version) {
  TinyAcModBuilder b;
  b.frameShift = 192;
  // Goes through the replacement step of Sections, which appends the section if the builder makes
  // none with that id.
  b.replace[ldaSection] = TinyLdaSection();
  b.version = version;
  return b;
}

std::vector<uint8_t> TinyLdaSection() {
  std::vector<uint8_t> lda(8 + 2 * 24 * 40, 0);
  vx_PutU16LE(&lda[0], 24);
  vx_PutU16LE(&lda[2], 40);
  vx_PutU16LE(&lda[4], 8);
  vx_PutU16LE(&lda[6], 2);
  // Only the low byte of a coefficient is set, so the values are 0 to 6 and none is negative. As
  // 40 is no multiple of 7, neighbouring rows differ: row 1 starts at 5.
  for (int i = 0; i < 24 * 40; ++i) lda[8 + 2 * i] = static_cast<uint8_t>(i % 7);
  return lda;
}

}  // namespace orvex
