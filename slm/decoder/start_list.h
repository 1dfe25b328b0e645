// The start list: the buffer between the two passes of the SLM decoder.
// Every frame the decoder receives is stored here with its flag byte; the
// prefilter, running on the newest frame, posts word-start candidates (a
// word and pronunciation with a score) into the records of earlier frames
// and declares frames ready once no candidate can reach them any more; the
// detailed match consumes ready frames in order. Records live in a ring and
// are reused once their frame has been consumed.
//
// Candidates of a frame are kept sorted by score, best (lowest) first, at
// most one per key (word id << 16 | pronunciation index). The two low bits
// of a score say how it was made: 0 posted at the word's own start frame,
// 1 copied to a neighbouring frame, 3 extended to a later frame.
//
// Counts, positions and runs are 32-bit, and the list refuses to hold more
// than kStartListMaxFrames frames, so long utterances cannot wrap them.
#ifndef ORVEX_SLM_DECODER_START_LIST_H
#define ORVEX_SLM_DECODER_START_LIST_H

#include <cstdint>

#include "interfaces/icontext.h"
#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

constexpr uint32_t VX_SLMPARAM_MAX_CANDIDATES = 0x1000001u;
constexpr uint32_t VX_SLMPARAM_SILENCE_FILTER = 0x1000002u;
constexpr uint32_t VX_SLMPARAM_FILTER_DISTANCE = 0x1000003u;
constexpr uint32_t kStartListFirstCapacity = 55;
constexpr uint32_t kStartListGrowth = 20;
// Frames held at once (the detailed match lags behind the prefilter by far
// less in practice).
constexpr uint32_t kStartListMaxFrames = 65535;
constexpr int16_t kStartListUnfilled = 0x7FFF;  // category entry 0 of an unfilled array
constexpr int16_t kStartListFlagMask = 3;

struct StartListFrame {
  uint32_t count;          // candidates
  uint32_t clearRun;       // clear-flag run when added (0 with the flag set)
  uint32_t silenceBest;    // prefilter: frames ending here whose best was a word end then silence
  uint32_t setRun;         // set-flag run when added (0 with the flag clear)
  uint32_t wordBest;       // prefilter: frames ending here whose best was inside a word
  bool fetched;            // handed to the detailed match
  uint8_t* features;       // feature bytes, then the flag byte
  int16_t* categories;     // K entries
  int16_t* scores;         // maximum-candidates entries
  uint32_t* keys;          // maximum-candidates entries

  static uint32_t Key(uint32_t word, uint32_t pron) { return (word << 16) | (pron & 0xFFFF); }
};

class StartList {
 public:
  StartList() = default;
  ~StartList() { Free(); }
  StartList(const StartList&) = delete;
  StartList& operator=(const StartList&) = delete;

  void ConstructInit(OOCAllocator* alloc);
  // Reads the three parameters from the context and sizes the records;
  // empties the ring.
  Error InitContext(OOCAllocator* alloc, uint32_t featureBytes, uint32_t k, IContext* context);
  void InitNewUtterance();
  Error AddFrameWithFeatures(const uint8_t* frame, uint8_t flag);
  void AddWordToFrame(int32_t frame, uint16_t word, uint16_t pron, int16_t score);
  StartListFrame* GetFrame(int32_t frame) const;
  // The head record (after the silence filter) once at least minReady
  // frames are ready; else null.
  StartListFrame* GetNextFrame(uint32_t minReady);
  void AdvanceFrame();
  void SetFirstFrameNotReady(int32_t frame);
  void FreeUtterance();
  void Free();

  int32_t FirstFrame() const { return m_firstFrame; }
  int32_t FirstFrameNotReady() const { return m_firstNotReady; }
  uint32_t FramesHeld() const { return m_held; }
  uint32_t Capacity() const { return m_capacity; }
  uint32_t ReadyFrames() const { return m_capacity == 0 ? 0 : (m_capacity + m_notReadyPos - m_head) % m_capacity; }
  uint32_t MaxCandidates() const { return m_maxCandidates; }
  uint32_t K() const { return m_k; }
  uint32_t FeatureBytes() const { return m_featureBytes; }
  uint32_t RecordBytes() const { return m_recordBytes; }

 private:
  Error Grow();
  void ConstructFrame(StartListFrame* f);
  StartListFrame* FilteredFrame(uint32_t offset);
  StartListFrame* Slot(int32_t frame) const {
    return m_ring[(static_cast<uint32_t>(frame - m_firstFrame) + m_head) % m_capacity];
  }

  OOCAllocator* m_alloc = nullptr;
  int32_t m_firstFrame = 0;
  uint32_t m_head = 0, m_tail = 0, m_held = 0, m_capacity = 0;
  int32_t m_firstNotReady = 0;
  uint32_t m_notReadyPos = 0;
  uint32_t m_featureBytes = 0, m_k = 0, m_maxCandidates = 0;
  uint32_t m_clearRun = 0, m_setRun = 0;
  uint32_t m_recordBytes = 0;
  uint32_t m_filter = 0, m_filterDistance = 0;
  StartListFrame** m_ring = nullptr;
};

}  // namespace orvex

#endif
