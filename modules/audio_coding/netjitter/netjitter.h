// The receive-side jitter buffer of one remote audio stream: frames go in on
// the packet thread, 10 ms blocks come out on the render thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "modules/audio_coding/netjitter/audio_decoder.h"

namespace tavix {
namespace media {
class MediaEngineContext;
}  // namespace media
}  // namespace tavix

namespace TavixRTC {

class Clock;
class Config;
struct TavixRtcRTPHeader;

enum NetJitterPlayoutMode {
  kPlayoutOn = 0,
  kPlayoutOff = 1,
  kPlayoutFax = 2,
  kPlayoutStreaming = 3,
};

enum NetJitterOutputType {
  kOutputNormal = 0,
  kOutputPLC = 1,
  kOutputCNG = 2,
  kOutputPLCtoCNG = 3,
  kOutputVADPassive = 4,
};

enum DtxModes {
  kDtxOff = 0,
  kDtxOn = 2,
};

// One report interval's figures (rates in Q14, sizes in ms).
struct NetJitterNetworkStatistics {
  uint16_t current_buffer_size_ms = 0;
  uint16_t preferred_buffer_size_ms = 0;
  uint16_t jitter_peaks_found = 0;
  uint16_t packet_loss_rate = 0;
  uint16_t in_time_percentage = 0;
  uint16_t redundancy_shortfall = 0;
  uint16_t preemptive_rate = 0;
  uint16_t accelerate_rate = 0;
  int32_t clockdrift_ppm = 0;
  int32_t added_zero_samples = 0;
  uint16_t concealed_frames = 0;
  uint16_t longest_burst = 0;
  uint16_t long_bursts = 0;
  uint16_t long_burst_duration_ms = 0;
  uint16_t received_sequence_numbers = 0;
  uint16_t accepted_frames = 0;
  uint16_t late_frames = 0;
  uint16_t decoded_frames = 0;
  uint16_t good_decoded_frames = 0;
};

// Receiver-report figures over the jitter buffer's frame index.
struct RtcpStatistics {
  uint8_t fraction_lost = 0;       // 1/256
  uint32_t cumulative_lost = 0;    // at most 0xFFFFFF
  uint32_t extended_max_sequence_number = 0;
  uint32_t jitter = 0;             // timestamp units
};

class NetJitter {
 public:
  struct Config {
    const TavixRTC::Config* config = nullptr;
    int sample_rate_hz = 16000;  // 8000, 16000, 32000 or 48000
    bool unused_flag = false;
    int max_packets_in_buffer = 300;
    int max_delay_ms = 6000;
    int background_noise_mode = 2;
    int recap_max_packets = 250;
    int recap_seconds = 4;
    // Time source of the delay predictor and the jitter reports; null takes
    // the process's real-time clock.
    Clock* clock = nullptr;
    // The engine's parameters ("che.audienceMode" and the engine mode) for the
    // jitter reports; null reads them as off.
    const tavix::media::MediaEngineContext* media_context = nullptr;
  };

  enum ReturnCodes { kOK = 0, kFail = -1, kNotImplemented = -2 };

  // Kept as the last error of a failed insertion or output.
  enum ErrorCodes {
    kNoError = 0,
    kOtherError = 1,
    kInvalidRtpPayloadType = 2,
    kUnknownRtpPayloadType = 3,
    kCodecNotSupported = 4,
    kDecoderExists = 5,
    kDecoderNotFound = 6,
    kInvalidPointer = 8,
    kComfortNoiseErrorCode = 11,
    kDecoderErrorCode = 12,
    kOtherDecoderError = 13,
    kInvalidOperation = 14,
    kDtmfParsingError = 16,
    kDtmfInsertError = 17,
    kSampleUnderrun = 19,
    kDecodedTooMuch = 20,
    kFrameSplitError = 21,
    kRedundancySplitError = 22,
    kPacketBufferCorruption = 23,
    kSyncPacketNotAccepted = 24,
  };

  static constexpr int kMaxDelayMs = 9999;

  // The caller owns the result; null for an unusable configuration.
  static NetJitter* Create(const Config& config);

  virtual ~NetJitter() {}

  // 0 accepted in time, 1 accepted but late, -1 failure (see LastError).
  virtual int InsertPacket(const TavixRtcRTPHeader& header, const uint8_t* payload,
                           int length_bytes, uint32_t receive_timestamp) = 0;
  virtual int InsertSyncPacket(const TavixRtcRTPHeader& header, uint32_t receive_timestamp) = 0;
  // One 10 ms block, interleaved; 0 or -1.
  virtual int GetAudio(size_t max_length, int16_t* output, int* samples_per_channel,
                       int* num_channels, NetJitterOutputType* type) = 0;
  virtual int RegisterPayloadType(NetJitterDecoder codec, uint8_t rtp_payload_type) = 0;
  // The decoder stays the caller's.
  virtual int RegisterExternalDecoder(AudioDecoder* decoder, NetJitterDecoder kind,
                                      uint8_t rtp_payload_type) = 0;
  virtual int RemovePayloadType(uint8_t rtp_payload_type) = 0;
  // Both refuse values outside 0..kMaxDelayMs.
  virtual bool SetMinimumDelay(int delay_ms) = 0;
  virtual bool SetMaximumDelay(int delay_ms) = 0;
  virtual bool SetAudioRouting(int routing) = 0;
  // The caller's jitter report; raises the delay manager's derived minimum.
  virtual bool SetExternalJitterInfo(int delay_ms, bool flag) = 0;
  virtual int LeastRequiredDelayMs() const = 0;
  virtual int SetTargetDelay() = 0;  // -2
  virtual int TargetDelay() = 0;     // -2
  virtual int CurrentDelay() = 0;    // -2
  // A mode outside 0..3 is ignored.
  virtual void SetPlayoutMode(NetJitterPlayoutMode mode) = 0;
  virtual NetJitterPlayoutMode PlayoutMode() const = 0;
  // Ends a report interval.
  virtual int NetworkStatistics(NetJitterNetworkStatistics* stats) = 0;
  virtual void WaitingTimes(std::vector<int>* waiting_times) = 0;
  virtual void GetRtcpStatistics(RtcpStatistics* stats) = 0;
  virtual void GetRtcpStatisticsNoReset(RtcpStatistics* stats) = 0;
  virtual void EnableVad() = 0;
  virtual void DisableVad() = 0;
  virtual bool GetPlayoutTimestamp(uint32_t* timestamp) = 0;
  virtual int SetTargetNumberOfChannels() = 0;  // -2
  virtual int SetTargetSampleRate() = 0;        // -2
  virtual int LastError() = 0;
  virtual int LastDecoderError() = 0;
  virtual void FlushBuffers() = 0;
  virtual void PacketBufferStatistics(int* current_num_packets, int* max_num_packets) const = 0;
  virtual int DecodedRtpInfo(int* sequence_number, uint32_t* timestamp) const = 0;
  virtual int EnableRecap() = 0;
  virtual int DisableRecap() = 0;
  virtual int StartRecap() = 0;
  virtual int StopRecap() = 0;
  virtual int PullRecapArray(uint8_t* array) = 0;
  virtual int GetNetJitterSimpleStatus(int* num_packets, int* max_num_packets, int* frame_length,
                                       int* last_operation) = 0;
  virtual int MaxMinTSInNetJitter(uint32_t* highest, uint32_t* lowest) = 0;
  virtual int GetMaxMinSeqNumber(uint32_t* highest, uint32_t* lowest) = 0;
  virtual int GetMaxDelayInJitter(uint32_t* delay) = 0;
  virtual bool SetOriginalPackSize(int pack_size_samples, int pack_frame_count,
                                   int pack_option) = 0;
  virtual int SetDtxMode(DtxModes mode) = 0;

 protected:
  NetJitter() {}

 private:
  NetJitter(const NetJitter&) = delete;
  NetJitter& operator=(const NetJitter&) = delete;
};

}  // namespace TavixRTC
