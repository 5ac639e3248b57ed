// The voice engine's synchronisation view: playout delays and timestamps of
// each remote user, for lip sync. Virtual operations are in the order the
// media engine layer calls them by; do not reorder them.
#pragma once

#include "voice_engine/include/audio_engine.h"

namespace TavixRTC {

class ChEVideoSync {
 public:
  static ChEVideoSync* GetInterface(AudioEngine* engine);

  virtual int Release() = 0;
  virtual int GetPlayoutBufferSize(int& buffer_ms) = 0;
  virtual int SetMinimumPlayoutDelay(unsigned int uid, int delay_ms) = 0;
  virtual int SetInitialPlayoutDelay(unsigned int uid, int delay_ms) = 0;
  virtual int GetDelayEstimate(unsigned int uid, int* jitter_buffer_delay_ms, int* playout_buffer_delay_ms) = 0;
  virtual int GetLeastRequiredDelayMs(unsigned int uid) = 0;
  virtual int SetInitTimestamp(unsigned int uid, unsigned int timestamp) = 0;
  virtual int SetInitSequenceNumber(unsigned int uid, short sequence_number) = 0;
  virtual int GetPlayoutTimestamp(unsigned int uid, unsigned int& timestamp) = 0;
  virtual int GetNTP(unsigned int uid, unsigned int& ntp_high, unsigned int& ntp_low) = 0;
  virtual int GetLastReceivedTimestamp(unsigned int uid, unsigned int& timestamp) = 0;
  virtual int GetLastReceivedTimeMs(unsigned int uid, unsigned long long& time_ms) = 0;

 protected:
  virtual ~ChEVideoSync() {}
};

}  // namespace TavixRTC
