// The audio coding module: the send side encodes captured 10 ms blocks with the
// registered codec and hands each frame to the packetization callback; the
// receive side feeds the jitter buffer and plays out 10 ms blocks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "modules/audio_coding/main/acm2/acm_common_defs.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/module.h"

namespace TavixRTC {

class AudioFrame;
class Clock;
class Config;

// Receives every encoded frame, on the capture thread; negative = not sent.
// Besides the RTP frame types it sees kAudioFrameZubeDtxNoData (8) and
// kAudioFrameZubeDtxSid (9).
class AudioPacketizationCallback {
 public:
  virtual ~AudioPacketizationCallback() {}
  // |payload_data| and |fragmentation| live on the stack of the Process() call that sends them, so
  // an implementation must copy what it keeps. |fragmentation| is set for RED and dual-stream
  // packets and null otherwise; without it, bit 0x80 of |payload_type| marks a redundant tail
  // split off an encoded frame.
  virtual int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                           const uint8_t* payload_data, uint16_t payload_len_bytes,
                           const RTPFragmentationHeader* fragmentation) = 0;
};

// Receives the encoding type of each sent frame.
class ACMVADCallback {
 public:
  virtual ~ACMVADCallback() {}
  // |frame_type| is the encoder's encoding type as a number, not one of the FrameType values
  // SendData() gets.
  virtual int32_t InFrameType(int16_t frame_type) = 0;
};

class ACMAudioFileCallback {
 public:
  virtual ~ACMAudioFileCallback() {}
  // The empty body lets an implementation define IncomingData() alone.
  virtual void PlayoutData(int /*user_id*/) {}
  // Called for captured blocks and for played ones, with |user_id| 0 in both cases. |bytes| is a
  // size in bytes: a played stereo block of 480 samples per channel gives 480 * 2 * 2 = 1920.
  virtual void IncomingData(uint32_t timestamp, int user_id, const int16_t* data, size_t bytes) = 0;
};

// The jitter buffer's figures as the receive side reports them.
struct ACMNetworkStatistics {
  uint16_t currentBufferSize = 0;    // ms
  uint16_t preferredBufferSize = 0;  // ms
  bool jitterPeaksFound = false;
  uint16_t currentPacketLossRate = 0;
  uint16_t currentInTimePercentage = 0;
  uint16_t currentRedundancyShortfall = 0;
  uint16_t currentExpandRate = 0;
  uint16_t currentAccelerateRate = 0;
  int32_t clockDriftPPM = 0;
  int32_t meanWaitingTimeMs = 0;
  int32_t medianWaitingTimeMs = 0;
  int32_t minWaitingTimeMs = 0;
  int32_t maxWaitingTimeMs = 0;
  int32_t addedSamples = 0;
  uint16_t concealedFrames = 0;
  uint16_t longestBurst = 0;
  uint16_t longBursts = 0;
  uint16_t longBurstDurationMs = 0;
  uint16_t receivedSequenceNumbers = 0;
  uint16_t acceptedFrames = 0;
  uint16_t lateFrames = 0;
  uint16_t decodedFrames = 0;
  uint16_t goodDecodedFrames = 0;
};

// How the 10 ms blocks of a receive side were produced.
struct AudioDecodingCallStats {
  int calls_to_silence_generator = 0;
  int calls_to_netjitter = 0;
  int decoded_normal = 0;
  int decoded_plc = 0;
  int decoded_cng = 0;
  int decoded_plc_cng = 0;
};
struct TavixRtcRTPHeaderAudio;
// The values index the tables that translate to and from the jitter buffer's modes, so a new or
// moved entry needs those tables changed with it.
enum AudioPlayoutMode { voice = 0, fax = 1, streaming = 2, off = 3 };

class AudioCodingModule : public Module {
 public:
  // Uses the real-time clock; the caller owns the returned module.
  static AudioCodingModule* Create(const Config* config, int id);
  // The module keeps |config| and |clock| as plain pointers and does not own them: both must
  // outlive it.
  static AudioCodingModule* Create(const Config* config, int id, Clock* clock);
  static int NumberOfCodecs();
  static int Codec(int list_id, CodecInst* codec);
  // Fills |codec| from the matching row but with the caller's |channels|. Without a match it
  // returns -1 and leaves an empty name and payload type -1 in |codec|.
  static int Codec(const char* payload_name, CodecInst* codec, int sampling_freq_hz, int channels,
                   int rate);
  // Returns the id of the matching codec, negative when none matches.
  static int Codec(const char* payload_name, int sampling_freq_hz, int channels, int rate);
  static bool IsCodecValid(const CodecInst& codec);

  ~AudioCodingModule() override {}

  // Send side.
  virtual int InitializeSender() = 0;
  virtual int ResetEncoder() = 0;
  // A codec named RED or CN only sets the payload type that later packets of that kind carry; any
  // other name selects the encoder.
  virtual int RegisterSendCodec(const CodecInst& send_codec) = 0;
  // Needs a registered send codec with the same sample rate, and turns VAD and DTX off.
  virtual int RegisterSecondarySendCodec(const CodecInst& send_codec) = 0;
  virtual void UnregisterSecondarySendCodec() = 0;
  virtual int SendCodec(CodecInst* current_send_codec) const = 0;
  virtual int SecondarySendCodec(CodecInst* secondary_codec) const = 0;
  virtual int SendFrequency() const = 0;
  virtual int SendBitrate() const = 0;
  virtual int SetReceivedEstimatedBandwidth(int bw) = 0;
  virtual int RegisterTransportCallback(AudioPacketizationCallback* transport) = 0;
  // Takes exactly 10 ms, so |length_per_channel_| must be the sample rate divided by 100: 480 at
  // 48000 Hz, the highest rate accepted. One or two channels are allowed.
  virtual int Add10MsData(const AudioFrame& audio_frame) = 0;
  virtual int SetREDStatus(bool enable_red) = 0;
  virtual bool REDStatus() const = 0;
  // Refused with -1 while RED is on, as RED is while this is on.
  virtual int SetCodecFEC(bool enable_codec_fec) = 0;
  virtual bool CodecFEC() const = 0;
  virtual int SetPacketLossRate(int packet_loss_rate) = 0;
  // Turning either on is refused for stereo sending and while a secondary codec is registered.
  virtual int SetVAD(bool enable_dtx, bool enable_vad, ACMVADMode vad_mode) = 0;
  virtual int VAD(bool* dtx_enabled, bool* vad_enabled, ACMVADMode* vad_mode) const = 0;
  virtual int ReplaceInternalDTXWithTavixRtc(bool use_tavixrtc_dtx) = 0;
  virtual int IsInternalDTXReplacedWithTavixRtc(bool* uses_tavixrtc_dtx) = 0;
  virtual int RegisterVADCallback(ACMVADCallback* vad_callback) = 0;

  // Receive side: answered by the receiver (-1 until it is there).
  virtual int InitializeReceiver() = 0;
  virtual int ResetDecoder() = 0;
  // The rate of the last received audio codec, or the current output rate before there is one.
  virtual int ReceiveFrequency() const = 0;
  virtual int PlayoutFrequency() const = 0;
  virtual int RegisterReceiveCodec(const CodecInst& receive_codec) = 0;
  virtual int UnregisterReceiveCodec(uint8_t payload_type) = 0;
  virtual int ReceiveCodec(CodecInst* current_receive_codec) const = 0;
  virtual int IncomingPacket(const uint8_t* incoming_payload, int32_t payload_len_bytes,
                             const TavixRtcRTPHeader& rtp_info) = 0;
  virtual int IncomingPayload(const uint8_t* incoming_payload, int32_t payload_len_byte,
                              uint8_t payload_type, uint32_t timestamp, uint16_t seq) = 0;
  // Takes 0 to 10000 ms, as the maximum does.
  virtual int SetMinimumPlayoutDelay(int time_ms) = 0;
  virtual int SetMaximumPlayoutDelay(int time_ms) = 0;
  virtual int SetAudioRouting(int routing) = 0;
  virtual int SetExternalJitterInfo(int jitter, bool enable) = 0;
  virtual int LeastRequiredDelayMs() const = 0;
  virtual int SetDtmfPlayoutStatus(bool enable) = 0;
  virtual bool DtmfPlayoutStatus() const = 0;
  virtual int PlayoutTimestamp(uint32_t* timestamp) = 0;
  // Empties the jitter buffer: its next frame is played as a stream's first
  // (a sender that started its timeline again, which the buffer would drop
  // as late until it caught up with the old one).
  virtual void FlushReceiveBuffers() = 0;
  virtual int DecoderEstimatedBandwidth() const = 0;
  virtual int SetPlayoutMode(AudioPlayoutMode mode) = 0;
  virtual AudioPlayoutMode PlayoutMode() const = 0;
  virtual int PlayoutData10Ms(int desired_freq_hz, AudioFrame* audio_frame) = 0;

  virtual int SetISACMaxRate(int max_rate_bps) = 0;
  virtual int SetISACMaxPayloadSize(int max_payload_len_bytes) = 0;
  virtual int ConfigISACBandwidthEstimator(int init_frame_size_ms, int init_rate_bps,
                                           bool enforce_frame_size) = 0;
  virtual int SetOpusMaxBandwidth(int bandwidth_hz) = 0;
  // Accepts 0 for no override, or 8000 to 40000.
  virtual int SetZubeBitRate(int rate) = 0;

  virtual int NetworkStatistics(ACMNetworkStatistics* network_statistics) = 0;
  virtual int SetInitialPlayoutDelay(int delay_ms) = 0;
  virtual int EnableNack(size_t max_nack_list_size) = 0;
  virtual void DisableNack() = 0;
  virtual std::vector<uint16_t> GetNackList(int round_trip_time_ms) const = 0;
  virtual void GetDecodingCallStatistics(AudioDecodingCallStats* call_stats) const = 0;
  virtual int StartRecapPlaying() = 0;
  virtual int StopRecapPlaying() = 0;
  virtual int SetBweEnable(bool enable) = 0;
  virtual int PullRecapArray(uint8_t* recap) = 0;
  virtual int SetRecapFunctionEnable(bool enable) = 0;
  virtual int SetOriginalPackSize(int a, int b, int c) = 0;
  // The mode matters only while DTX is on.
  virtual int SetDtxMode(DtxModes mode) = 0;
  virtual int RegisterAudioFileCallback(ACMAudioFileCallback* callback) = 0;
  virtual void ClearCodecInternalBuffer() = 0;
  virtual int PacketInJitter(uint32_t* packets) = 0;
  virtual int SupperJitterBufferCMD(uint16_t* cmd) = 0;
  // Gives the same value as PlayoutTimestamp().
  virtual int LostTimestamp(uint32_t* timestamp) = 0;
  virtual int MaxMinTSInJitter(uint32_t* max_ts, uint32_t* min_ts) = 0;
  virtual int MaxMinSeqNumber(uint32_t* max_seq, uint32_t* min_seq) = 0;
  virtual int MaxDelayInJitter(uint32_t* delay) = 0;
};

}  // namespace TavixRTC
