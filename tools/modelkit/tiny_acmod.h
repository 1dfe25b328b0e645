// Writer of small synthetic acoustic-model streams (for tests and for the
// generated default model). The default
// model has five speech units ("#" silence 0, "a" 1, "b" 2, "," 3 and the
// unknown unit "?" 4), a hand-built decision tree, ten tied states (ids 2 to
// 11 after two phonemes) with one or two Gaussians each, a rule " a a " ->
// " a ", SPA classes and info. Every field is public: a test changes what
// it needs, drops or replaces sections, and builds the stream bytes.
//
// The default tree (two states per unit row):
//   unit 0 "#": state 0 -> 2
//   unit 1 "a": state 0 asks "is the left neighbour 'a'?" yes -> 3, no -> 4;
//               state 1 -> 5
//   unit 2 "b": state 0 -> 6; state 1 asks the word-end question:
//               yes -> 7 (twice), no -> 8
//   unit 3 ",": -> 9        unit 4 "?": -> 10
#ifndef ORVEX_TOOLS_MODELKIT_TINY_ACMOD_H
#define ORVEX_TOOLS_MODELKIT_TINY_ACMOD_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "modelkit/block_bytes.h"

namespace orvex {

struct TinyTreeNode {
  int8_t kind;      // -128 leaf, else the relative position asked about
  uint16_t value;   // question column or tied-state id
  uint8_t no, yes;  // child distances (question), repeat count in no (leaf)
  static TinyTreeNode Leaf(uint16_t id, uint8_t repeat = 1) { return {-128, id, repeat, 0}; }
  static TinyTreeNode Ask(int8_t rel, uint16_t q, uint8_t no, uint8_t yes) { return {rel, q, no, yes}; }
};

struct TinyAcModBuilder {
  uint32_t blockType = 0x10180010u;
  uint32_t blockVersion = 0x10300u;
  std::string version = "tiny-model-1";
  std::vector<uint32_t> phonemeVersions = {0x010000u};
  std::vector<std::string> names = {"tiny"};
  uint32_t sampleFreq = 16000, frameShift = 160;
  uint32_t extraStreamFlags = 0;
  uint32_t frameSize = 0;  // bytes of a front-end frame; 0: the feature bytes and a closing byte

  // Language info.
  uint16_t flags = 0, scoreBias = 10, distScale = 2;
  uint32_t phonemes = 2;       // c
  uint32_t silencePhoneme = 0;
  int16_t wordTransitionPenalty = -40;
  uint16_t levelWord = 0;
  uint32_t dims = 24;          // D: feature bytes per frame
  // Garbage-model state ids at bytes 40 and 44 (the one at 32 is the
  // silence phoneme's word).
  uint32_t garbage1 = 0, garbage2 = 0;

  // SPA: classes[0] is the class count, classes[i] the class of state index i.
  std::vector<uint8_t> spaClasses = {2, 0, 1, 1, 1, 1, 1, 1, 1, 0};
  std::vector<uint8_t> spaInfo = {1, 0, 0, 0, 10, 0, 0, 0};
  bool writeSpaInfo = true;
  std::vector<uint16_t> uswUnits = {1, 2};
  std::vector<uint16_t> phoneLoopUnits;
  bool writePhoneLoop = false;

  // Decision tree.
  uint16_t cdUnits = 3, questions = 3, unknownUnit = 4, silenceUnit = 0;
  uint8_t statesPerUnit = 2;
  bool oldTreeHeader = false;  // 10-byte header of version 1.0.0
  std::vector<uint8_t> stateCounts = {1, 2, 2, 1, 1};
  std::vector<uint8_t> questionTable;  // rows of `questions` answers; default: column 0 = "is 'a'"
  std::vector<int16_t> roots = {0, 0, 1, 4, 5, 6, 9, 0, 10, 0};
  std::vector<TinyTreeNode> nodes = {
      TinyTreeNode::Leaf(2),         TinyTreeNode::Ask(-1, 0, 2, 1), TinyTreeNode::Leaf(3),
      TinyTreeNode::Leaf(4),         TinyTreeNode::Leaf(5),          TinyTreeNode::Leaf(6),
      TinyTreeNode::Ask(0, 2, 2, 1), TinyTreeNode::Leaf(7, 2),       TinyTreeNode::Leaf(8),
      TinyTreeNode::Leaf(9),         TinyTreeNode::Leaf(10)};
  bool writeTree = true;

  // Symbols and rules.
  std::vector<std::string> symbols = {"#", "a", "b", ",", "?"};
  uint16_t symbolWidth = 2;
  std::vector<std::pair<std::string, std::string>> rules = {{" a a ", " a "}};
  uint16_t ruleWidth = 8;
  bool writeSymbols = true;

  // Gaussians per tied state (single stream unless streamStarts is given).
  std::vector<uint8_t> gaussians = {1, 2, 1, 2, 1, 1, 2, 1, 1, 1};
  // Means a test gives a state index (dims bytes, Gaussian g adds 7 g);
  // the other states keep Mean.
  std::map<uint32_t, std::vector<uint8_t>> means;
  std::vector<uint8_t> streamStarts;  // writes the stream layout when non-empty
  bool diagonal = false;              // quantised index and distance tables instead of means
  bool writeGaussians = true;

  // Extra-event data: TinyEventSection, or with placeholderEvent a header
  // of words 100 + i whose event index lies outside its offsets (the model
  // loads, the extra-event decoder refuses it), with w7 units and w8 + 5
  // entries.
  bool placeholderEvent = false;
  uint32_t extraUnits = 0, extraEntries = 0;

  // Stored parameters (id, factory, current), written as a parameter section.
  std::vector<std::vector<uint32_t>> params;

  // Section edits applied last.
  std::set<uint32_t> drop;
  std::map<uint32_t, std::vector<uint8_t>> replace;
  std::map<uint32_t, uint32_t> versions;

  uint32_t StateCount() const { return static_cast<uint32_t>(gaussians.size()); }
  // The mean byte of dimension d of Gaussian g of state index k.
  static uint8_t Mean(uint32_t k, uint32_t g, uint32_t d) { return static_cast<uint8_t>(k * 16 + g * 7 + d * 3); }
  // The mean the stream holds: the test's, else Mean.
  uint8_t MeanOf(uint32_t k, uint32_t g, uint32_t d) const;
  static uint8_t Weight(uint32_t g) { return static_cast<uint8_t>(g * 2 + 1); }

  std::vector<BlockSection> Sections() const;
  // The stream bytes (a writer failure on the process heap aborts: it can
  // only be a fault of this writer).
  std::vector<uint8_t> Build() const;
};

// The default model's extra-event section: background state 10,
// one event of one segment, units "," "a" (states 9, 4, 5), entry penalty
// 7 and initial score 3.
std::vector<uint8_t> TinyEventSection();

// The bytes of a front-end LDA section of 24 rows and 40 columns (rows,
// columns, product and output shifts, then the matrix, u16 each): with it a
// model makes the back end compute 24 features per frame.
std::vector<uint8_t> TinyLdaSection();
// The default model that a recognizer's back end accepts: with the LDA
// section (section id ldaSection) and 12 ms frames.
TinyAcModBuilder RecognizerTinyAcMod(uint32_t ldaSection, const char* version = "tiny-model-1");

}  // namespace orvex

#endif
