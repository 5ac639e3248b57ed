// The receive half of the audio coding module: owns the jitter buffer of one
// remote stream, the table of registered receive codecs, the bandwidth
// extension, the resampler to the wanted rate, the NACK list and the
// initial-delay machinery, and counts how each 10 ms block was made.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_coding/main/acm2/acm_bwe.h"
#include "modules/audio_coding/main/acm2/acm_codec_database.h"
#include "modules/audio_coding/main/acm2/acm_resampler.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "modules/audio_coding/main/acm2/initial_delay_manager.h"
#include "modules/audio_coding/main/acm2/nack.h"
#include "modules/audio_coding/netjitter/netjitter.h"

namespace TavixRTC {

class Clock;
class CriticalSectionWrapper;

namespace acm2 {

class CallStatistics {
 public:
  void DecodedByNetJitter(AudioFrame::SpeechType speech_type);
  void DecodedBySilenceGenerator() { ++stats_.calls_to_silence_generator; }
  const AudioDecodingCallStats& GetDecodingStatistics() const { return stats_; }

 private:
  AudioDecodingCallStats stats_;
};

class AcmReceiver {
 public:
  enum { kOutputBufferSamples = 3840, kDecoderTableSize = ACMCodecDB::kMaxNumCodecs };
  // Codec ids of the comfort-noise and RED rows.
  enum { kCnNb = 8, kCnWb = 9, kCnSwb = 10, kRed = 11 };

  // |jitter| is taken over; null makes one from |config| with NetJitter::Create.
  AcmReceiver(const NetJitter::Config& config, Clock* clock, NetJitter* jitter = nullptr);
  ~AcmReceiver();
  AcmReceiver(const AcmReceiver&) = delete;
  AcmReceiver& operator=(const AcmReceiver&) = delete;

  bool has_jitter_buffer() const { return jitter_ != nullptr; }
  NetJitter* jitter_buffer() { return jitter_.get(); }

  int InsertPacket(const TavixRtcRTPHeader& header, const uint8_t* payload, int length);
  int GetAudio(int desired_freq_hz, AudioFrame* frame);

  int AddCodec(int acm_codec_id, uint8_t payload_type, int channels, AudioDecoder* audio_decoder);
  int RemoveCodec(uint8_t payload_type);
  int RemoveAllCodecs();
  int PayloadType2CodecIndex(uint8_t payload_type) const;
  int RtpHeaderToCodecIndex(const RTPHeader& header, const uint8_t* payload, int length) const;
  int last_audio_codec_id() const;
  int last_audio_payload_type() const;
  int current_sample_rate_hz() const;
  void set_id(int id);
  int RedPayloadType() const;
  int LastAudioCodec(CodecInst* codec) const;
  int DecoderByPayloadType(uint8_t payload_type, CodecInst* codec) const;

  int SetMinimumDelay(int delay_ms);
  int SetMaximumDelay(int delay_ms);
  int SetInitialDelay(int delay_ms);
  void ResetInitialDelay();
  bool GetPlayoutTimestamp(uint32_t* timestamp);
  int LeastRequiredDelayMs() const;

  void EnableVad();
  void DisableVad();
  bool vad_enabled() const { return vad_enabled_; }
  void FlushBuffers();

  int EnableNack(size_t max_nack_list_size);
  void DisableNack();
  std::vector<uint16_t> GetNackList(int round_trip_time_ms) const;

  void EnableBwe(bool enable);
  bool bwe_enabled() const { return bwe_enabled_; }
  // The clock's milliseconds in units of |rate| Hz, modulo 2^32.
  uint32_t NowInTimestamp(int rate) const;

  void NetworkStatistics(ACMNetworkStatistics* statistics);
  void GetDecodingCallStatistics(AudioDecodingCallStats* stats) const;

  // True when the jitter buffer holds more than 90 % of its capacity.
  bool JitterBufferNearlyFull() const;

 private:
  struct Decoder {
    bool registered = false;
    uint8_t payload_type = 0;
    int channels = 1;
  };

  int GetSilence(int desired_freq_hz, AudioFrame* frame);
  void InsertStreamOfSyncPackets(InitialDelayManager::SyncStream* sync_stream);
  void SetAudioFrameActivityAndType(NetJitterOutputType type, AudioFrame* frame);

  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  int id_ = 0;
  int last_audio_decoder_ = -1;
  AudioFrame::VADActivity previous_audio_activity_ = AudioFrame::kVoicePassive;
  int current_sample_rate_hz_;
  ACMResampler resampler_;
  AcmBwe bwe_;
  bool bwe_enabled_ = false;
  int16_t audio_buffer_[kOutputBufferSamples];
  int16_t bwe_buffer_[kOutputBufferSamples];
  std::unique_ptr<Nack> nack_;
  bool nack_enabled_ = false;
  CallStatistics call_stats_;
  std::unique_ptr<NetJitter> jitter_;
  Decoder decoders_[kDecoderTableSize];
  bool vad_enabled_ = true;
  Clock* clock_;
  bool av_sync_ = false;
  std::unique_ptr<InitialDelayManager> initial_delay_manager_;
  std::unique_ptr<InitialDelayManager::SyncStream> missing_packets_sync_stream_;
  std::unique_ptr<InitialDelayManager::SyncStream> late_packets_sync_stream_;
};

}  // namespace acm2
}  // namespace TavixRTC
