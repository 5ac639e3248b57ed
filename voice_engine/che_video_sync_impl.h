// The synchronisation view: per-user playout delays and timestamps.
#pragma once

#include "voice_engine/include/che_video_sync.h"
#include "voice_engine/shared_data.h"

namespace TavixRTC {

class ChEVideoSyncImpl : public ChEVideoSync {
 public:
  int GetPlayoutBufferSize(int& buffer_ms) override;
  int SetMinimumPlayoutDelay(unsigned int uid, int delay_ms) override;
  int SetInitialPlayoutDelay(unsigned int uid, int delay_ms) override;
  int GetDelayEstimate(unsigned int uid, int* jitter_buffer_delay_ms, int* playout_buffer_delay_ms) override;
  int GetLeastRequiredDelayMs(unsigned int uid) override;
  int SetInitTimestamp(unsigned int uid, unsigned int timestamp) override;
  int SetInitSequenceNumber(unsigned int uid, short sequence_number) override;
  int GetPlayoutTimestamp(unsigned int uid, unsigned int& timestamp) override;
  int GetNTP(unsigned int uid, unsigned int& ntp_high, unsigned int& ntp_low) override;
  int GetLastReceivedTimestamp(unsigned int uid, unsigned int& timestamp) override;
  int GetLastReceivedTimeMs(unsigned int uid, unsigned long long& time_ms) override;

 protected:
  explicit ChEVideoSyncImpl(SharedData* shared);
  ~ChEVideoSyncImpl() override;

 private:
  // A device playout delay from this is suspicious, from the next one not
  // believed (the fallback is reported instead).
  static constexpr uint16_t kSuspiciousPlayoutDelayMs = 600;
  static constexpr uint16_t kImplausiblePlayoutDelayMs = 2000;
  static constexpr uint16_t kFallbackPlayoutDelayMs = 200;

  bool CheckInitialized(const char* name);
  // The engine's mixer once initialised; null (recorded) otherwise.
  PlayoutMixerFace* Mixer(const char* name);

  SharedData* const shared_;
};

}  // namespace TavixRTC
