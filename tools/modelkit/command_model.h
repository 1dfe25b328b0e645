// The trained command model's text intermediate (written by
// scripts/speech/train.py) and the acoustic-model stream it packs into: the
// scorer's simplest structure (Euclidean, one stream, level 0, 24 feature
// bytes), 16 kHz and 12 ms frames of 25 bytes with the trained LDA section
// (a non-zero LDA id, feature variant 1), a context-independent tree of one
// leaf per unit and state, and the units of the intermediate with the pause
// "," (silence's middle state) and the unknown unit "?" added. The garbage
// models that confidences are measured against: the trained speech mixture
// (any speech) as the reference of hypotheses and the unknown unit's state,
// the trained noise mixture (noise and non-speech) as the reference of
// words, silence's first state as the pause model. An intermediate without
// them gets one state, the mean of every state's first component, for both.
//
// The intermediate's lines:
//   orvex-command-model 1
//   dims 24
//   unit SYMBOL STATES        in order, "#" (silence) first; tied states are
//                             numbered by unit, then state
//   costs BIAS SCALE          optional (default 10 2): a state's cost is
//                             ((sum + BIAS) * 3670) >> (SCALE + 14) within
//                             0..1020, the trainer's choice
//   lda 24 40 PRODUCTSHIFT OUTPUTSHIFT
//   row V1 ... V40            24 lines, i16, the bias last
//   state INDEX COMPONENTS    0, 1, ... in order, 1 to 255 components
//   comp WEIGHT M1 ... M24    COMPONENTS lines after each state line
//   garbage speech|noise N    optional, once each: a garbage mixture of 1 to
//                             255 components, its N comp lines following
// and "#" comments. Whatever the scorer could not take is refused with the
// line at fault.
#ifndef ORVEX_TOOLS_MODELKIT_COMMAND_MODEL_H
#define ORVEX_TOOLS_MODELKIT_COMMAND_MODEL_H

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "modelkit/tiny_acmod.h"

namespace orvex {

struct GarbageMixture {
  size_t components = 0;  // as the garbage line says; 0: none
  std::vector<std::vector<uint8_t>> means;
  std::vector<uint8_t> weights;
};

struct CommandModel {
  uint32_t dims = 0;
  std::vector<std::string> units;
  std::vector<uint32_t> unitStates;
  uint16_t scoreBias = 10, distScale = 2;
  uint32_t ldaRows = 0, ldaCols = 0, productShift = 0, outputShift = 0;
  std::vector<int16_t> lda;
  std::vector<std::vector<std::vector<uint8_t>>> means;  // per state, per component
  std::vector<std::vector<uint8_t>> weights;
  std::vector<size_t> components;  // per state, as its state line says
  GarbageMixture speech, noise;
};

// The LDA id of packed models: any non-zero value (the back end tags its
// frames with it).
constexpr uint32_t kCommandModelLdaId = 0x43AD0001u;

// False with the line (0: the file as a whole) and what is wrong.
bool ParseCommandModel(std::istream& file, CommandModel* m, int* line, std::string* what);
// The stream's layout; Build() gives its bytes.
TinyAcModBuilder CommandModelLayout(const CommandModel& m);

}  // namespace orvex

#endif
