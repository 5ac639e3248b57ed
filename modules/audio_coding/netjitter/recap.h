// Replays the last seconds of one remote stream: every received audio frame
// is also kept here for a window; on request the kept frames are decoded
// with Recap's own decoders, played 1.25 times as fast without a change of
// pitch, with a short beep at the start, in place of the live output until
// the replay has caught up. The live jitter buffer keeps running underneath.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "modules/audio_coding/netjitter/audio_decoder.h"

namespace TavixRTC {

class Config;
class CriticalSectionWrapper;
class DecoderDatabase;
class PacketBuffer;
class TimeScaleModification;
struct Packet;
struct TavixRtcRTPHeader;

class Recap {
 public:
  static constexpr int kBeepLength = 6398;  // samples at 32 kHz
  static constexpr int kBeepRateHz = 32000;
  static constexpr float kSpeedRatio = 0.8f;
  // Room for one decoded frame: 120 ms of 48 kHz on each of two channels.
  static constexpr size_t kDecodeBufferSamples = AudioDecoder::kDecodedBufferSamplesPerChannel * 2;

  Recap(const Config* config, int fs_hz, int max_packets, int seconds,
        DecoderDatabase* netjitter_decoders);
  virtual ~Recap();
  Recap(const Recap&) = delete;
  Recap& operator=(const Recap&) = delete;

  void SetSampleRateAndChannels(int fs_hz, int channels);
  void SetDecoderFrameLength(int samples);
  // The live output's playout timestamp, in the packets' own (RTP) units.
  void SetNetJitterPlayTimeStamp(uint32_t timestamp);
  int InsertPacket(const TavixRtcRTPHeader& header, const uint8_t* payload, int length,
                   uint32_t receive_timestamp);
  int StartRecap();
  int StopRecap(bool flush);
  // One byte per slot (1 = a kept frame); returns the slot count. The array
  // must hold seconds x 100 bytes. Safe against a concurrent InsertPacket.
  int FullRecapArray(uint8_t* array);
  int RegisterPayloadType(NetJitterDecoder codec, uint8_t rtp_payload_type);
  int RemovePayloadType(uint8_t rtp_payload_type);
  // Replaces |output| with the replay while one plays; 0, or -1 when
  // decoding failed or one block does not fit |max_length| (the output is
  // then left as it was).
  int GetAudio(size_t max_length, int16_t* output, int* samples_per_channel, int* num_channels);

  bool playing() const { return playing_; }
  int slot_count() const { return slot_count_; }
  int frame_length() const { return frame_length_; }
  int sample_rate_hz() const { return fs_hz_; }
  int channels() const { return channels_; }
  int NumPacketsKept() const;

  // The 32 kHz beep.
  static const int16_t* BeepTable();

 private:
  int Decode(Packet* packet, int16_t* output);
  void StopLocked();
  void ConfigureModifier();
  bool InsideWindow(uint32_t timestamp) const;

  int fs_hz_;
  int channels_ = 1;
  const int max_packets_;
  const int seconds_;
  std::unique_ptr<DecoderDatabase> decoders_;
  std::unique_ptr<PacketBuffer> packets_;
  std::unique_ptr<TimeScaleModification> modifier_;
  bool playing_ = false;
  bool any_kept_ = false;
  uint32_t highest_timestamp_ = 0;
  uint32_t threshold_timestamp_ = 0;
  int frame_length_;
  uint32_t netjitter_playout_timestamp_ = 0;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  std::vector<int16_t> decoded_;
  std::vector<int16_t> hop_;
  std::vector<int16_t> store_;
  size_t store_fill_ = 0;
  std::vector<uint32_t> slots_;
  std::vector<uint8_t> slot_filled_;
  int slot_count_;
  // Q16 position in the 32 kHz beep, so that every rate steps through it.
  uint32_t beep_position_q16_ = 0;
};

}  // namespace TavixRTC
