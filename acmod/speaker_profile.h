// Speaker profile: per adaptation class and feature dimension, statistics of
// well-recognised frames against their best Gaussian means, and the scaling
// factors (Q14, 0x4000 = 1.0) that the scorers apply to the features.
#ifndef ORVEX_ACMOD_SPEAKER_PROFILE_H
#define ORVEX_ACMOD_SPEAKER_PROFILE_H

#include <cstdint>

#include "interfaces/iacmod.h"
#include "platform/object.h"
#include "platform/stream/stream_info.h"

namespace orvex {

constexpr uint32_t kSpeakerProfileBlockType = 0x17AC3470u;
constexpr uint32_t kSpeakerProfileVersion = 0x10000u;
constexpr uint32_t kSpeakerProfileSections = 5;
constexpr uint32_t kSpkSecAccMeanSq = 0x17AC73C0u;
constexpr uint32_t kSpkSecAccCross = 0x17EE695Bu;
constexpr uint32_t kSpkSecFactors = 0x17AC7A74u;
constexpr uint32_t kSpkSecAccFrames = 0x17AC7AD5u;
constexpr uint32_t kSpeakerFactorOne = 0x4000u;

// The frames of one utterance: each D feature bytes and one flag byte.
struct SpeakerFrames {
  // With D feature bytes and one flag byte per frame, the array below holds count * (D + 1) bytes:
  // 100 frames of 24 features take 2500.
  uint32_t count;
  uint32_t reserved;
  // Borrowed: the struct has no destructor, so whoever made the frames also releases them.
  const uint8_t* frames;
};

class ISpeakerProfile {
 public:
  virtual void Reset() = 0;
  virtual Error Update(ITagResult* result, const SpeakerFrames* frames, uint32_t test) = 0;
  virtual const uint32_t* BorrowScalingFactors() = 0;
  virtual uint32_t GetAccumulatedAdaptationTime() = 0;
  virtual Error Archive(const StreamOut& stream, uint32_t options) = 0;

 protected:
  // Protected and not virtual, so a profile cannot be deleted through an interface pointer;
  // destruction goes through the concrete class or Object, whose destructor is virtual.
  ~ISpeakerProfile() = default;
};

class SpeakerProfile : public Object, public ISpeakerProfile {
 public:
  // Stores the two pointers and nothing else: the sizes stay 0 and the arrays null, so a freshly
  // constructed object is not ready for calls that read the arrays.
  SpeakerProfile(OOCAllocator* own, IAcMod* acmod) : m_pAlloc(own), m_acmod(acmod) {}
  ~SpeakerProfile() override;

  // An empty profile, or one read from the stream when stream is non-null.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const StreamIn* stream,
                      uint32_t options, SpeakerProfile** out);

  void Reset() override;
  Error Update(ITagResult* result, const SpeakerFrames* frames, uint32_t test) override;
  // Lends the internal array: the caller must not free it or use it after the profile is gone.
  const uint32_t* BorrowScalingFactors() override { return m_factors; }
  // Reads element 0 without a null check, so m_accFrames has to be allocated before this is
  // called.
  uint32_t GetAccumulatedAdaptationTime() override { return m_accFrames[0]; }
  Error Archive(const StreamOut& stream, uint32_t options) override;

  uint32_t Dims() const { return m_dims; }
  uint32_t Classes() const { return m_classes; }
  const uint32_t* AccMeanSq() const { return m_accMeanSq; }
  const uint32_t* AccCross() const { return m_accCross; }
  const uint32_t* AccFrames() const { return m_accFrames; }
  uint32_t Tested() const { return m_tested; }
  int32_t Balance() const { return m_balance; }

 private:
  struct StoredPart {
    uint32_t id;
    uint32_t* array;
    size_t count;
  };
  // Equals the number of kSpkSec ids above. kSpeakerProfileSections is one higher, so the two
  // constants cannot stand in for each other.
  static constexpr uint32_t kStoredParts = 4;
  // Takes no length, so the caller has to provide room for kStoredParts entries. The entries carry
  // plain pointers, so the arrays stay writable through them although the method is const.
  void StoredParts(StoredPart* parts) const;
  Error Init(const StreamIn* stream, uint32_t options);
  Error Load(const StreamIn& stream, uint32_t options);
  void Accumulate();
  void ComputeFactors();

  OOCAllocator* m_pAlloc;
  IAcMod* m_acmod;
  uint32_t m_dims = 0;
  uint32_t m_classes = 0;
  uint32_t* m_updMeanSq = nullptr;
  uint32_t* m_updCross = nullptr;
  uint32_t* m_accMeanSq = nullptr;
  uint32_t* m_accCross = nullptr;
  uint32_t* m_factors = nullptr;
  uint32_t* m_accFrames = nullptr;
  uint32_t* m_updFrames = nullptr;
  uint32_t m_tested = 0;
  int32_t m_balance = 0;
};

// Describes a stored profile: accepts version 1.0.0, five sections.
class SpeakerProfileStreamInfo : public StreamInfo {
 public:
  SpeakerProfileStreamInfo(OOCAllocator* mem, OOCAllocator* own, BinBlockStreamReader* reader)
      : StreamInfo(mem, own, reader) {}
  static Error Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, StreamInfo** out);
  Error GetVersion(uint32_t* version, uint32_t* incompatible) override;
  Error _GetNbrSections(uint16_t* count) override;
};

}  // namespace orvex

#endif
