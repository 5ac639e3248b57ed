// Telephone events waiting to be sent, first in first out, at most 20.
#pragma once

#include <cstdint>
#include <memory>

namespace TavixRTC {

class CriticalSectionWrapper;

class DTMFqueue {
 public:
  static constexpr int kDtmfOutbandMax = 20;

  DTMFqueue();
  virtual ~DTMFqueue();

  // -1 when the queue is full.
  int32_t AddDTMF(uint8_t key, uint16_t len_ms, uint8_t level);
  // Takes the first event; -1 when none is queued.
  int8_t NextDTMF(uint8_t* dtmf_key, uint16_t* len_ms, uint8_t* level);
  bool PendingDTMF();
  void ResetDTMF();

 private:
  std::unique_ptr<CriticalSectionWrapper> dtmf_crit_;
  uint8_t next_empty_index_;
  uint8_t dtmf_key_[kDtmfOutbandMax];
  uint16_t dtmf_length_[kDtmfOutbandMax];
  uint8_t dtmf_level_[kDtmfOutbandMax];
};

}  // namespace TavixRTC
