/*
 * Buffers frames in a ring of reusable records, from m_head (oldest held) to m_tail (next to
 * write). InitContext has to run first, since it fixes the record size that every allocation uses.
 * AddFrameWithFeatures then fills the tail, AddWordToFrame sorts candidates into frames still
 * held, SetFirstFrameNotReady moves the ready limit, and GetNextFrame shows the head until
 * AdvanceFrame releases it. Frame numbers map to ring slots through m_firstFrame and m_head, so
 * these two move together.
 */
#include "slm/decoder/start_list.h"

#include <cstring>

#include "platform/param/param_db.h"

namespace orvex {

// The old ring is released before m_alloc changes, because it has to go back to the allocator it
// came from.
void StartList::ConstructInit(OOCAllocator* alloc) {
  Free();
  m_alloc = alloc;
  m_firstFrame = m_firstNotReady = 0;
  m_head = m_tail = m_held = m_capacity = m_notReadyPos = 0;
  m_featureBytes = m_k = m_maxCandidates = m_clearRun = m_setRun = m_recordBytes = 0;
  m_filter = m_filterDistance = 0;
}

Error StartList::InitContext(OOCAllocator* alloc, uint32_t featureBytes, uint32_t k, IContext* context) {
  Free();
  m_alloc = alloc;
  ParamDB* db = context->BorrowParamDB();
  uint32_t max = 0, filter = 0, distance = 0;
  VX_TRY(db->GetParam(VX_SLMPARAM_MAX_CANDIDATES, &max));
  VX_TRY(db->GetParam(VX_SLMPARAM_SILENCE_FILTER, &filter));
  VX_TRY(db->GetParam(VX_SLMPARAM_FILTER_DISTANCE, &distance));
  // The stored widths: 16 bits each.
  m_maxCandidates = max & 0xFFFF;
  m_filter = filter & 0xFFFF;
  m_filterDistance = distance & 0xFFFF;
  m_featureBytes = featureBytes;
  m_k = k;
  // A candidate takes 6 bytes, a 4-byte key and a 2-byte score. With 10 candidates, k = 4 and 20
  // feature bytes, 60 + 8 + 20 + 1 = 89 bytes follow the header.
  m_recordBytes = static_cast<uint32_t>(sizeof(StartListFrame) + 6 * m_maxCandidates + 2 * k + featureBytes + 1);
  m_clearRun = m_setRun = 0;
  return kOk;
}

// The ring array and its capacity are kept for the next utterance; only the records are released.
void StartList::InitNewUtterance() {
  FreeUtterance();
  m_firstFrame = 0;
  m_head = m_tail = m_held = 0;
  m_firstNotReady = 0;
  m_notReadyPos = 0;
  m_clearRun = m_setRun = 0;
}

// Leaves the head, tail and held count alone; InitNewUtterance and Free clear them right after.
void StartList::FreeUtterance() {
  for (uint32_t i = 0; i < m_capacity; ++i) {
    if (m_ring[i] != nullptr) m_alloc->Free(m_ring[i]);
    m_ring[i] = nullptr;
  }
}

void StartList::Free() {
  if (m_alloc == nullptr) return;
  FreeUtterance();
  m_alloc->Free(m_ring);
  m_ring = nullptr;
  m_capacity = 0;
  m_head = m_tail = m_held = 0;
}

void StartList::ConstructFrame(StartListFrame* f) {
  uint8_t* base = reinterpret_cast<uint8_t*>(f);
  f->count = f->clearRun = f->silenceBest = f->setRun = f->wordBest = 0;
  f->fetched = false;
  // The arrays lie in order of falling alignment: 4-byte keys, 2-byte scores and categories, then
  // bytes. With 10 candidates and k = 4 they start 0, 40, 60 and 68 bytes past the header.
  f->keys = reinterpret_cast<uint32_t*>(base + sizeof(StartListFrame));
  f->scores = reinterpret_cast<int16_t*>(base + sizeof(StartListFrame) + 4 * m_maxCandidates);
  f->categories = f->scores + m_maxCandidates;
  f->features = reinterpret_cast<uint8_t*>(f->categories + m_k);
  if (m_k != 0) f->categories[0] = kStartListUnfilled;
}

Error StartList::Grow() {
  const uint32_t cap = m_capacity == 0 ? kStartListFirstCapacity : m_capacity + kStartListGrowth;
  StartListFrame** ring = nullptr;
  VX_TRY(m_alloc->CallocArray(cap, &ring));
  // Unrolls the ring so that the head lands at index 0; spare records move along with the held
  // ones.
  for (uint32_t i = 0; i < m_capacity; ++i) ring[i] = m_ring[(m_head + i) % m_capacity];
  // Has to use the old head and capacity: with capacity 55, head 50 and position 5, the new
  // position is 10.
  if (m_capacity != 0) m_notReadyPos = (m_capacity + m_notReadyPos - m_head) % m_capacity;
  m_alloc->Free(m_ring);
  m_ring = ring;
  m_capacity = cap;
  m_head = 0;
  m_tail = m_held;
  return kOk;
}

Error StartList::AddFrameWithFeatures(const uint8_t* frame, uint8_t flag) {
  if (m_held >= kStartListMaxFrames) return err_GenerateErrorLimit("Start list holds too many frames");
  // One slot always stays free, so ReadyFrames, a remainder by the capacity, can tell all frames
  // ready from none.
  if (m_held + 1 >= m_capacity) VX_TRY(Grow());
  StartListFrame* f = m_ring[m_tail];
  if (f == nullptr) {
    void* block = nullptr;
    VX_TRY(m_alloc->Malloc(m_recordBytes, &block));
    f = static_cast<StartListFrame*>(block);
    ConstructFrame(f);
    m_ring[m_tail] = f;
  } else {
    // The array pointers of a reused record still hold, so only its counters and marks are reset.
    f->fetched = false;
    f->count = f->clearRun = f->silenceBest = f->setRun = f->wordBest = 0;
    if (m_k != 0) f->categories[0] = kStartListUnfilled;
  }
  ++m_held;
  if (m_featureBytes != 0) std::memcpy(f->features, frame, m_featureBytes);
  f->features[m_featureBytes] = flag;
  // Flags 0, 0, 1 give clear runs 1, 2, 0 and set runs 0, 0, 1.
  if (flag == 0) {
    m_setRun = 0;
    ++m_clearRun;
    f->clearRun = m_clearRun;
  } else {
    m_clearRun = 0;
    ++m_setRun;
    f->clearRun = 0;
  }
  f->setRun = m_setRun;
  m_tail = (m_tail + 1) % m_capacity;
  return kOk;
}

void StartList::AddWordToFrame(int32_t frame, uint16_t word, uint16_t pron, int16_t s) {
  // Frames already declared ready take no more candidates.
  if (frame < m_firstNotReady) return;
  // Only held frames have records.
  if (frame < m_firstFrame || static_cast<uint32_t>(frame - m_firstFrame) >= m_held) return;
  StartListFrame& f = *Slot(frame);
  if (m_maxCandidates == 0) return;
  const uint32_t key = StartListFrame::Key(word, pron);
  if (f.count == 0) {
    f.keys[0] = key;
    f.scores[0] = s;
    f.count = 1;
    return;
  }
  uint32_t at = f.count;
  // Keys are unique, so there is at most one match; at == f.count means the key is new.
  for (uint32_t i = 0; i < f.count; ++i)
    if (f.keys[i] == key) at = i;
  // Not better than the last entry: a new key is appended if there is room, a known key keeps its
  // score.
  if (s >= f.scores[f.count - 1]) {
    if (f.count == m_maxCandidates || at != f.count) return;
    f.keys[f.count] = key;
    f.scores[f.count++] = s;
    return;
  }
  if (at != f.count) {
    const int16_t v = f.scores[at];
    if (v < s) {
      // The better old score stays, but a post with clear flag bits clears the old one's too: 41
      // held and 44 posted leave 40.
      if ((s & kStartListFlagMask) != 0 || (v & kStartListFlagMask) == 0) return;
      f.scores[at] = static_cast<int16_t>(v & ~kStartListFlagMask);
    } else {
      // Clear flag bits also survive a better score: 48 held and 41 posted give 40.
      f.scores[at] = (v & kStartListFlagMask) == 0 ? static_cast<int16_t>(s & ~kStartListFlagMask) : s;
    }
  } else {
    // A full list gives up its last, worst entry.
    at = f.count == m_maxCandidates ? f.count - 1 : f.count++;
    f.keys[at] = key;
    f.scores[at] = s;
  }
  // Towards the front, past every worse entry.
  const uint32_t k = f.keys[at];
  const int16_t v = f.scores[at];
  // The strict comparison leaves equal scores in order of arrival.
  while (at > 0 && f.scores[at - 1] > v) {
    f.keys[at] = f.keys[at - 1];
    f.scores[at] = f.scores[at - 1];
    --at;
  }
  f.keys[at] = k;
  f.scores[at] = v;
}

StartListFrame* StartList::GetFrame(int32_t frame) const {
  if (frame < m_firstFrame || static_cast<uint32_t>(frame - m_firstFrame) >= m_held) return nullptr;
  return Slot(frame);
}

// With minReady 0 the head is returned even if it is not ready yet.
StartListFrame* StartList::GetNextFrame(uint32_t minReady) {
  if (m_held == 0 || ReadyFrames() < minReady) return nullptr;
  return FilteredFrame(0);
}

StartListFrame* StartList::FilteredFrame(uint32_t offset) {
  StartListFrame* f = m_ring[(m_head + offset) % m_capacity];
  // The filter runs once per record; later calls get the same result.
  if (f->fetched) return f;
  if (m_filter == 0) {
    f->fetched = true;
    return f;
  }
  const uint32_t ready = ReadyFrames();
  const uint32_t len = f->silenceBest;
  if (len > 1) {
    // A frame with the flag set looks twice as far ahead; the mask keeps the doubled distance
    // within 16 bits.
    const uint32_t d = f->clearRun != 0 ? m_filterDistance : 2 * (m_filterDistance & 0x7FFF);
    if (offset + d < ready) {
      const StartListFrame* later = m_ring[(m_head + offset + d) % m_capacity];
      // No word starts inside a silence that lasts at least d more frames.
      if (later != nullptr && later->silenceBest == d + len) f->count = 0;
    }
  }
  f->fetched = true;
  return f;
}

void StartList::AdvanceFrame() {
  if (m_held == 0) return;
  // An empty tail slot takes over the released record, which saves the next added frame an
  // allocation. Otherwise the record waits in its old slot until the tail comes round.
  if (m_ring[m_tail] == nullptr) {
    m_ring[m_tail] = m_ring[m_head];
    m_ring[m_head] = nullptr;
  }
  m_head = (m_head + 1) % m_capacity;
  ++m_firstFrame;
  --m_held;
}

void StartList::SetFirstFrameNotReady(int32_t frame) {
  m_firstNotReady = frame;
  const uint32_t diff = static_cast<uint32_t>(frame - m_firstFrame);
  // With first frame 100, head 53 and capacity 55, frame 103 gives position 1, and ReadyFrames
  // returns (55 + 1 - 53) % 55 = 3.
  m_notReadyPos = m_capacity == 0 ? diff : (diff + m_head) % m_capacity;
}

}  // namespace orvex
