// A video coding module that records what the packer asks of it; every other
// operation answers 0. Made from the module's interface by a script while the
// interface was stable; an added slot needs a line here.
#pragma once

#include <vector>

#include "modules/video_coding/video_coding.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace TavixRTC {
namespace test {

// Stands in for the video coding module in tests: a few calls leave a trace in public fields,
// while the rest do nothing and give a fixed answer. Data passes through those fields both ways.
// The code under test calls in and the test reads the vectors, the callback pointer and its count;
// the test sets muted, send_codec and send_codec_result, and the query methods hand them back. No
// method clears a record, so a test with several steps compares against an earlier size or clears
// the vectors itself. Nothing here locks, so calls and reads on different threads need ordering
// from outside.
class RecordingVideoCoding : public VideoCodingModule {
 public:
  int32_t TimeUntilNextProcess() override { return 1000; }
  int32_t Process() override { return 0; }
  // Keeps call order and duplicates: requests for streams 0, 2 and 0 leave {0, 2, 0}, so a test
  // can count repeated requests as well as see which streams were asked for.
  int32_t IntraFrameRequest(int stream_index) override {
    intra_requests.push_back(stream_index);
    return 0;
  }
  // The enable flag is dropped. Switching one method on and then off leaves two equal entries, so
  // the vector tells which methods were touched and in what order, not their final state.
  int32_t SetVideoProtection(VCMVideoProtection protection, bool enable) override {
    protections.push_back(static_cast<int>(protection));
    return 0;
  }
  // The last pointer wins, but each call counts, a null one included: registering a callback and
  // then null leaves protection_callback null and protection_registrations at 2. The pointer is
  // never called or freed here, so ownership stays with the caller.
  int32_t RegisterProtectionCallback(VCMProtectionCallback* callback) override {
    protection_callback = callback;
    ++protection_registrations;
    return 0;
  }
  // Stores the target bitrate alone; the loss rate and round-trip time leave no trace. Equal
  // bitrates in a row are each stored.
  int32_t SetChannelParameters(uint32_t target_bitrate, uint8_t loss_rate, int64_t rtt) override {
    channel_bitrates.push_back(target_bitrate);
    return 0;
  }
  bool VideoMuted() const override { return muted; }

  // int32_t() is a value-initialised integer, hence 0. The two initialise calls reset none of the
  // recorded fields.
  int32_t InitializeSender() override { return int32_t(); }
  int32_t RegisterSendCodec(const VideoCodec* send_codec, uint32_t number_of_cores, uint32_t max_payload_size) override { return int32_t(); }
  // Copies the test's codec out even when send_codec_result is set to an error, so a failing
  // result still overwrites the caller's struct. The pointer is dereferenced unchecked and must
  // not be null.
  int32_t SendCodec(VideoCodec* current_send_codec) const override {
    *current_send_codec = send_codec;
    return send_codec_result;
  }
  // This overload is fixed and does not look at send_codec: a test that sets another codec type
  // there sees it through the pointer overload, while this one still answers VP8.
  VideoCodecType SendCodec() const override { return kVideoCodecVP8; }
  int32_t RegisterExternalEncoder(VideoEncoder* external_encoder, uint8_t payload_type, bool internal_source) override { return int32_t(); }
  int32_t CodecConfigParameters(uint8_t* buffer, int32_t size) override { return int32_t(); }
  int32_t SetRates(uint32_t bitrate_bps, uint32_t frame_rate) override { return int32_t(); }
  int32_t SetFrameRateToEncoder(uint32_t frame_rate) override { return int32_t(); }
  int32_t SetMaxVideoBitrate(uint32_t bitrate_bps) override { return int32_t(); }
  int32_t SetSendFecLevel(int level) override { return int32_t(); }
  int32_t SetFecMode(int mode, int value) override { return int32_t(); }
  int32_t SetCodecApplicationMode(int mode) override { return int32_t(); }
  int32_t SetCodecSEIInformation(const char* data, int length) override { return int32_t(); }
  // Answers 0 without writing to the output, as do the other getters below that take a pointer or
  // reference. A caller reads back whatever its variable held before the call, so it has to be
  // initialised first.
  int32_t Bitrate(unsigned int* bitrate) const override { return int32_t(); }
  int32_t FrameRate(unsigned int* frame_rate) const override { return int32_t(); }
  int32_t SetReceiveChannelParameters(int64_t rtt) override { return int32_t(); }
  // The pointer is not kept, here or in the other callback registrations below, so no callback
  // handed to this class is ever invoked by it.
  int32_t RegisterTransportCallback(VCMPacketizationCallback* transport) override { return int32_t(); }
  int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback* callback) override { return int32_t(); }
  int32_t RegisterVideoQMCallback(VCMQMSettingsCallback* callback) override { return int32_t(); }
  // Default arguments come from the static type of the object expression, not from the override. A
  // call through VideoCodingModule uses the defaults declared there; these two apply when the call
  // is made on this class directly.
  int32_t AddVideoFrame(const I420VideoFrame& frame, const VideoContentMetrics* content_metrics = nullptr, const CodecSpecificInfo* codec_specific_info = nullptr) override { return int32_t(); }
  int32_t EnableFrameDropper(bool enable) override { return int32_t(); }
  int32_t SentFrameCount(unsigned int& frame_count) const override { return int32_t(); }
  int32_t InitializeReceiver() override { return int32_t(); }
  int32_t RegisterReceiveCodec(const VideoCodec* receive_codec, int32_t number_of_cores, bool require_key_frame) override { return int32_t(); }
  int32_t RegisterExternalDecoder(VideoDecoder* external_decoder, uint8_t payload_type, bool internal_render_timing) override { return int32_t(); }
  int32_t RegisterReceiveCallback(VCMReceiveCallback* receive_callback) override { return int32_t(); }
  int32_t RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* callback) override { return int32_t(); }
  int32_t RegisterDecoderTimingCallback(VCMDecoderTimingCallback* callback) override { return int32_t(); }
  int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* callback) override { return int32_t(); }
  int32_t RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) override { return int32_t(); }
  int32_t Decode(uint16_t max_wait_time_ms) override { return int32_t(); }
  int32_t RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback) override { return int32_t(); }
  int32_t DecodeDualFrame(uint16_t max_wait_time_ms) override { return int32_t(); }
  int32_t ResetDecoder() override { return int32_t(); }
  int32_t ReceiveCodec(VideoCodec* current_receive_codec) const override { return int32_t(); }
  VideoCodecType ReceiveCodec() const override { return kVideoCodecVP8; }
  int32_t IncomingPacket(const uint8_t* incoming_payload, uint32_t payload_length, const TavixRtcRTPHeader& rtp_info, int uid) override { return int32_t(); }
  int32_t SetMinimumPlayoutDelay(uint32_t min_playout_delay_ms) override { return int32_t(); }
  int32_t SetMaximumPlayoutDelay(uint32_t max_playout_delay_ms) override { return int32_t(); }
  int32_t SetRenderDelay(uint32_t time_ms) override { return int32_t(); }
  int32_t Delay() const override { return int32_t(); }
  int32_t ReceivedFrameCount(unsigned int& frame_count) const override { return int32_t(); }
  uint32_t DiscardedPackets() const override { return uint32_t(); }
  int SetSenderNackMode(int mode) override { return int(); }
  int SetSenderReferenceSelection(bool enable) override { return int(); }
  int SetSenderFEC(bool enable) override { return int(); }
  int SetSenderKeyFramePeriod(int period_ms) override { return int(); }
  int SetReceiverRobustnessMode(int robustness_mode, VCMDecodeErrorMode decode_error_mode) override { return int(); }
  int32_t SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode) override { return int32_t(); }
  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack, int max_incomplete_time_ms) override { }
  int SetMinReceiverDelay(int desired_delay_ms) override { return int(); }
  int StartDebugRecording(const char* file_name_utf8) override { return int(); }
  int StopDebugRecording() override { return int(); }
  // Leaves muted alone, as does the disabling call, so VideoMuted changes its answer only when the
  // test writes the field.
  void EnableAutoMuting() override { }
  void DisableAutoMuting() override { }
  void SetListener(VideoQualityListener* listener) override { }
  void RegisterVideoFileCallback(VCMVideoFileCallback* callback) override { }
  void StartVideoFile(const char* file_name) override { }
  void StopVideoFile() override { }
  void RegisterEncoderBcManager(unsigned int uid, BcManager* bc) override { }
  void RegisterDecoderBcManager(BcManager* bc) override { }
  void DeRegisterEncoderBcManager() override { }
  void DeRegisterEncoderBcManager(unsigned int uid) override { }
  void ForceQuickEncKeyFrame(bool enable) override { }
  int32_t GetEncoderStatistics(EncoderStats* stats) override { return int32_t(); }
  void SetGlobalBcManager(BcManager* bc) override { }
  int32_t PumpFrame(uint16_t max_wait_time_ms) override { return int32_t(); }
  int32_t FlushDecoderFrames() override { return int32_t(); }
  int32_t Set264spspps(const uint8_t* data, int length) override { return int32_t(); }

  std::vector<int> intra_requests;
  std::vector<int> protections;
  std::vector<uint32_t> channel_bitrates;
  VCMProtectionCallback* protection_callback = nullptr;
  int protection_registrations = 0;
  // Returned by VideoMuted at each call, so a test can flip it midway and the next query sees the
  // new value.
  bool muted = false;
  VideoCodec send_codec;
  // Independent of send_codec: the test can pair any codec contents with any result.
  int32_t send_codec_result = 0;
};

}  // namespace test
}  // namespace TavixRTC

#pragma GCC diagnostic pop
