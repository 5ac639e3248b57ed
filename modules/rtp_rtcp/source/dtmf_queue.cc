/*
 * Keeps events in three parallel arrays whose first next_empty_index_ slots are in use, oldest at
 * slot 0. Adding writes behind the last event, taking shifts the rest down, and each method holds
 * the lock so that the arrays and the index change together.
 */
#include "modules/rtp_rtcp/source/dtmf_queue.h"

#include <cstring>

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

DTMFqueue::DTMFqueue()
    : dtmf_crit_(CriticalSectionWrapper::CreateCriticalSection()),
      next_empty_index_(0),
      dtmf_key_(),
      dtmf_length_(),
      dtmf_level_() {}

DTMFqueue::~DTMFqueue() {}

int32_t DTMFqueue::AddDTMF(uint8_t key, uint16_t len_ms, uint8_t level) {
  CriticalSectionScoped lock(dtmf_crit_.get());
  if (next_empty_index_ >= kDtmfOutbandMax) return -1;
  dtmf_key_[next_empty_index_] = key;
  dtmf_length_[next_empty_index_] = len_ms;
  dtmf_level_[next_empty_index_] = level;
  ++next_empty_index_;
  return 0;
}

int8_t DTMFqueue::NextDTMF(uint8_t* dtmf_key, uint16_t* len_ms, uint8_t* level) {
  CriticalSectionScoped lock(dtmf_crit_.get());
  if (next_empty_index_ == 0) return -1;
  *dtmf_key = dtmf_key_[0];
  *len_ms = dtmf_length_[0];
  *level = dtmf_level_[0];
  // The empty check above keeps this from wrapping. With three events queued, slots 1 and 2 move
  // to 0 and 1; with one, nothing moves.
  const size_t rest = next_empty_index_ - 1u;
  std::memmove(&dtmf_key_[0], &dtmf_key_[1], rest * sizeof(uint8_t));
  std::memmove(&dtmf_length_[0], &dtmf_length_[1], rest * sizeof(uint16_t));
  std::memmove(&dtmf_level_[0], &dtmf_level_[1], rest * sizeof(uint8_t));
  --next_empty_index_;
  return 0;
}

bool DTMFqueue::PendingDTMF() {
  CriticalSectionScoped lock(dtmf_crit_.get());
  return next_empty_index_ > 0;
}

void DTMFqueue::ResetDTMF() {
  CriticalSectionScoped lock(dtmf_crit_.get());
  // The old values stay in the arrays and are overwritten by later adds.
  next_empty_index_ = 0;
}

}  // namespace TavixRTC
