/*
 * Passes raw frames to the current encoder and holds the settings that decide how they are
 * encoded. A codec must be registered first: that fetches the encoder from the codec database, and
 * until then the calls that need one return VCM_UNINITIALIZED or do nothing. A frame then goes
 * through the pause check and the frame dropper before it is encoded with the pending frame types,
 * which intra requests set and a successful encode clears. The send lock covers the encoder
 * pointer and is held for a whole encode, so setters wait for the frame in progress.
 */
#include "modules/video_coding/video_sender.h"

#include "system_wrappers/interface/jtag.h"
#include "system_wrappers/interface/trace.h"
#include "common_video/video_frame_utils.h"

namespace TavixRTC {
namespace vcm {

namespace {
// Puts the id in the upper 16 bits, so id 3 gives 0x30000. The shift is done on an unsigned value
// because shifting a negative id, or shifting into the sign bit, is not well defined for signed
// integers in older C++ standards.
int VcmId(int32_t id) { return static_cast<int>(static_cast<uint32_t>(id) << 16); }
}  // namespace

int64_t VCMProcessTimer::TimeUntilProcess() const {
  // With a period of 1000 and a last run at 5000, a clock of 5300 leaves 700. At 6200 the result
  // is -200, which is reported as 0, so an overdue timer reads as due now.
  const int64_t remaining = period_ms_ - (clock_->TimeInMilliseconds() - latest_ms_);
  return remaining < 0 ? 0 : remaining;
}

// Starts with one delta entry in the frame types, so entry 0 exists even before a codec is
// registered. The statistics timer counts from here and is first due 1000 ms later.
VideoSender::VideoSender(const Config* config, int32_t id, Clock* clock)
    : config_(config),
      id_(id),
      clock_(clock),
      process_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      send_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      next_frame_types_(1, kVideoFrameDelta),
      media_opt_(clock),
      codec_data_base_(config, id),
      send_stats_timer_(1000, clock) {}

// Takes no lock, so no other call may still be running. The remaining members are destroyed after
// this body, when both locks are gone; nothing they do on the way out may call back into a locking
// method.
VideoSender::~VideoSender() {
  delete send_crit_sect_;
  if (encoder_input_file_ != nullptr) fclose(encoder_input_file_);
  delete process_crit_sect_;
}

// Returns the sender to the state without a codec. The transport callback is cleared too and has
// to be registered again, while the stored maximum bitrate and FEC level stay and are applied at
// the next codec registration.
int32_t VideoSender::InitializeSender() {
  CriticalSectionScoped cs(send_crit_sect_);
  codec_data_base_.ResetSender();
  // The pointer was borrowed from the database that has just been reset, so it must not be used
  // any longer.
  encoder_ = nullptr;
  encoded_frame_callback_.SetTransportCallback(nullptr);
  media_opt_.SetEncodingData(0, 0, 0, 0, 0, 0, 0);
  media_opt_.Reset();
  return VCM_OK;
}

// Makes a codec current, then brings the new encoder, the rate control and the frame types in line
// with it. Settings made while there was no encoder are applied here.
int32_t VideoSender::RegisterSendCodec(const VideoCodec* send_codec, uint32_t number_of_cores,
                                       uint32_t max_payload_size) {
  CriticalSectionScoped cs(send_crit_sect_);
  if (send_codec == nullptr) return VCM_PARAMETER_ERROR;
  // RegisterVideoFileCallback only stores its pointer; this is where it is passed on, so one
  // registered later waits for the next codec registration.
  encoded_frame_callback_.SetVideoFileCallback(video_file_callback_);
  const bool ok = codec_data_base_.SetSendCodec(send_codec, number_of_cores, max_payload_size,
                                                &encoded_frame_callback_);
  // Read back before the result is checked: a failed switch may already have replaced or dropped
  // the old encoder, and encoder_ must match the database either way.
  encoder_ = codec_data_base_.GetEncoder();
  if (!ok) {
    Trace::Add(kTraceError, kTraceVideoCoding, VcmId(id_), "Failed to initialize encoder");
    return VCM_CODEC_ERROR;
  }
  encoder_->SetGlobalBcManager(global_bc_manager_);
  // Zero stands for no maximum set, so the encoder then keeps its own. The FEC level below uses -1
  // for that, because 0 is a level that can be asked for.
  if (max_video_bitrate_ > 0) encoder_->SetMaxVideoBitrate(max_video_bitrate_);
  if (send_fec_level_ >= 0) encoder_->SetSendFecLevel(send_fec_level_);

  // Temporal layers are read from the VP8 settings only when the codec is VP8; every other codec
  // counts as one layer.
  int num_layers = 1;
  if (send_codec->codecType == kVideoCodecVP8)
    num_layers = send_codec->codecSpecific.VP8.numberOfTemporalLayers;
  // The frame dropper stays off until asked for again.
  frame_dropper_enabled_ = false;
  media_opt_.EnableFrameDropper(false);
  // A stream count of 0 or 1 both give one entry, so the frame type list is never empty and
  // AddVideoFrame can read entry 0 unchecked. The assign also discards key-frame requests still
  // pending for the previous codec.
  const int streams = send_codec->numberOfSimulcastStreams > 1
                          ? send_codec->numberOfSimulcastStreams
                          : 1;
  next_frame_types_.assign(streams, kVideoFrameDelta);
  // The codec's bitrates are in kilobits per second and the rate control takes bits, so a start
  // bitrate of 300 is passed as 300000.
  media_opt_.SetEncodingData(send_codec->maxBitrate * 1000, send_codec->startBitrate * 1000,
                             send_codec->width, send_codec->height, send_codec->maxFramerate,
                             num_layers, max_payload_size);
  encoder_->SetMediaOpt(&media_opt_);
  ProtectionBitrateCalculator* calculator = media_opt_.GetProBrCalculator();
  if (calculator != nullptr)
    calculator->SetEncodingData(send_codec->width, send_codec->height, num_layers,
                                max_payload_size);
  return VCM_OK;
}

int32_t VideoSender::SendCodec(VideoCodec* current_send_codec) const {
  CriticalSectionScoped cs(send_crit_sect_);
  if (current_send_codec == nullptr) return VCM_PARAMETER_ERROR;
  return codec_data_base_.SendCodec(current_send_codec) ? VCM_OK : VCM_GENERAL_ERROR;
}

VideoCodecType VideoSender::SendCodec() const {
  CriticalSectionScoped cs(send_crit_sect_);
  return codec_data_base_.SendCodec();
}

int32_t VideoSender::RegisterExternalEncoder(VideoEncoder* external_encoder,
                                             uint8_t payload_type, bool internal_source) {
  CriticalSectionScoped cs(send_crit_sect_);
  // A null encoder means removal of the one registered for this payload type, and fails if there
  // is none.
  if (external_encoder == nullptr) {
    bool was_send_codec = false;
    if (!codec_data_base_.DeregisterExternalEncoder(payload_type, &was_send_codec))
      return VCM_GENERAL_ERROR;
    // When the removed encoder was the one in use, the pointer goes with it. Later frames then
    // return VCM_UNINITIALIZED until a codec is registered again.
    if (was_send_codec) encoder_ = nullptr;
    return VCM_OK;
  }
  // Only makes the encoder known to the database; encoder_ changes when RegisterSendCodec next
  // runs.
  codec_data_base_.RegisterExternalEncoder(external_encoder, payload_type, internal_source);
  return VCM_OK;
}

int32_t VideoSender::CodecConfigParameters(uint8_t* buffer, int32_t size) {
  CriticalSectionScoped cs(send_crit_sect_);
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  return encoder_->CodecConfigParameters(buffer, size);
}

int32_t VideoSender::SetRates(uint32_t bitrate_bps, uint32_t frame_rate) {
  CriticalSectionScoped cs(send_crit_sect_);
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  // The rates are not stored, so a call made before a codec is registered has no later effect.
  return encoder_->SetRates(bitrate_bps, frame_rate);
}

int32_t VideoSender::SetFrameRateToEncoder(uint32_t frame_rate) {
  CriticalSectionScoped cs(send_crit_sect_);
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  return encoder_->SetFrameRateToEncoder(frame_rate);
}

int32_t VideoSender::SetMaxVideoBitrate(uint32_t bitrate_bps) {
  CriticalSectionScoped cs(send_crit_sect_);
  // Stored before the encoder check: a call that returns VCM_UNINITIALIZED still takes effect once
  // a codec is registered.
  max_video_bitrate_ = bitrate_bps;
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  return encoder_->SetMaxVideoBitrate(bitrate_bps);
}

int32_t VideoSender::SetSendFecLevel(int level) {
  CriticalSectionScoped cs(send_crit_sect_);
  // Kept for the next registration as well, where a negative level is skipped.
  send_fec_level_ = level;
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  return encoder_->SetSendFecLevel(level);
}

int32_t VideoSender::SetFecMode(int mode, int value) {
  CriticalSectionScoped cs(send_crit_sect_);
  fec_mode_ = mode;
  fec_mode_value_ = value;
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  return encoder_->SetFecMode(mode, value);
}

int32_t VideoSender::SetCodecApplicationMode(int mode) {
  CriticalSectionScoped cs(send_crit_sect_);
  codec_application_mode_ = mode;
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  return encoder_->SetCodecApplicationMode(mode);
}

int32_t VideoSender::SetCodecSEIInformation(const char* data, int length) {
  CriticalSectionScoped cs(send_crit_sect_);
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  return encoder_->SetCodecSEIInformation(data, length);
}

int32_t VideoSender::Set264spspps(const uint8_t* data, int length) {
  CriticalSectionScoped cs(send_crit_sect_);
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  return encoder_->Set264spspps(data, length);
}

int32_t VideoSender::Bitrate(unsigned int* bitrate) const {
  CriticalSectionScoped cs(send_crit_sect_);
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  // A null pointer is tolerated, and the call then only tells whether there is an encoder.
  if (bitrate != nullptr) *bitrate = encoder_->BitRate();
  return VCM_OK;
}

int32_t VideoSender::FrameRate(unsigned int* frame_rate) const {
  CriticalSectionScoped cs(send_crit_sect_);
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  if (frame_rate != nullptr) *frame_rate = encoder_->FrameRate();
  return VCM_OK;
}

int32_t VideoSender::SetChannelParameters(uint32_t /*target_bitrate*/, uint8_t loss_rate,
                                          int64_t rtt) {
  CriticalSectionScoped cs(send_crit_sect_);
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  // Loss and round trip go in first, and a failure there leaves the rates untouched. The frame
  // rate that follows comes from the rate control, not from the caller. Positive results count as
  // success and are returned as VCM_OK.
  int32_t ret = encoder_->SetChannelParameters(loss_rate, static_cast<int>(rtt));
  if (ret < 0) return ret;
  ret = encoder_->SetRates(0, media_opt_.InputFrameRate());
  return ret < 0 ? ret : VCM_OK;
}

int32_t VideoSender::RegisterTransportCallback(VCMPacketizationCallback* transport) {
  CriticalSectionScoped cs(send_crit_sect_);
  // The rate control is attached before the transport, so the frame callback already has it when
  // it gets somewhere to deliver to.
  encoded_frame_callback_.SetMediaOpt(&media_opt_);
  encoded_frame_callback_.SetTransportCallback(transport);
  return VCM_OK;
}

int32_t VideoSender::RegisterSendStatisticsCallback(VCMSendStatisticsCallback* callback) {
  // Uses the process lock, so registering doesn't wait for an encode that holds the send lock.
  CriticalSectionScoped cs(process_crit_sect_);
  send_stats_callback_ = callback;
  return VCM_OK;
}

int32_t VideoSender::RegisterVideoQMCallback(VCMQMSettingsCallback*) { return VCM_OK; }

int32_t VideoSender::RegisterProtectionCallback(VCMProtectionCallback* callback) {
  CriticalSectionScoped cs(send_crit_sect_);
  media_opt_.GetProBrCalculator()->RegisterProtectionCallback(callback);
  return VCM_OK;
}

int32_t VideoSender::SetVideoProtection(VCMVideoProtection protection, bool enable) {
  CriticalSectionScoped cs(send_crit_sect_);
  switch (protection) {
    case kProtectionFEC:
      media_opt_.GetProBrCalculator()->SetProtectionMethod(true, false);
      return VCM_OK;
    case kProtectionNackFEC:
      media_opt_.GetProBrCalculator()->SetProtectionMethod(true, true);
      return VCM_OK;
    case kProtectionPeriodicKeyFrames:
      return codec_data_base_.SetPeriodicKeyFrames(enable) ? VCM_OK : VCM_GENERAL_ERROR;
    // Other kinds of protection are accepted without changing anything, so VCM_OK doesn't prove
    // that a mode was switched on.
    default:
      return VCM_OK;
  }
}

int32_t VideoSender::AddVideoFrame(const I420VideoFrame& frame,
                                   const VideoContentMetrics* /*content_metrics*/,
                                   const CodecSpecificInfo* codec_specific_info) {
  CriticalSectionScoped cs(send_crit_sect_);
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  // Only the first stream's entry is looked at: an empty type there holds back the frame for all
  // streams, and the caller still gets VCM_OK.
  if (next_frame_types_[0] == kEmptyFrame) return VCM_OK;
  // A dropped frame leaves the frame types alone, so a pending key-frame request passes to the
  // next frame that is let through.
  if (media_opt_.DropFrame()) {
    Trace::Add(kTraceStream, kTraceVideoCoding, VcmId(id_), "Drop frame due to bitrate");
    return VCM_OK;
  }
  jtagLockedIncreaseCounter(kJtagEncInFrames);
  int32_t ret = encoder_->Encode(frame, codec_specific_info, next_frame_types_);
  if (ret != 0) ++encode_failures_;
  if (encoder_input_file_ != nullptr && PrintI420VideoFrame(frame, encoder_input_file_) < 0) {
    // A recording that cannot be written is closed; the encode's result stands.
    fclose(encoder_input_file_);
    encoder_input_file_ = nullptr;
  }
  if (ret < 0) {
    // A skip is no error for the caller. Returning here also keeps the frame types, so a requested
    // key frame is asked for again with the next frame.
    if (ret == VCM_ENCODER_SKIP) return VCM_OK;
    Trace::Add(kTraceError, kTraceVideoCoding, VcmId(id_), "Encode error: %d", ret);
    return ret;
  }
  // Reached only when the encoder took the frame, so each request is used once. With two streams
  // and a request for stream 1, the encoder gets delta and key, and the next frame gets delta for
  // both.
  for (FrameType& type : next_frame_types_) type = kVideoFrameDelta;
  return VCM_OK;
}

int32_t VideoSender::IntraFrameRequest(int stream_index) {
  CriticalSectionScoped cs(send_crit_sect_);
  // Valid indexes run from 0 to one less than the number of streams, so with a single stream only
  // 0 is accepted.
  if (stream_index < 0 || static_cast<size_t>(stream_index) >= next_frame_types_.size())
    return VCM_GENERAL_ERROR;
  next_frame_types_[stream_index] = kVideoFrameKey;
  // An encoder with its own source doesn't wait for AddVideoFrame, so it is asked directly. If it
  // accepts, the mark is taken back, or a second key frame would follow; if it refuses, the mark
  // stays for the next encode.
  if (encoder_ != nullptr && encoder_->InternalSource()) {
    if (encoder_->RequestFrame(next_frame_types_) == 0)
      next_frame_types_[stream_index] = kVideoFrameDelta;
  }
  return VCM_OK;
}

int32_t VideoSender::EnableFrameDropper(bool enable) {
  CriticalSectionScoped cs(send_crit_sect_);
  // In this mode the request is reported as done but ignored, which leaves the dropper off after a
  // codec registration.
  if (OwnVideoModeOn(config_)) return VCM_OK;
  frame_dropper_enabled_ = enable;
  media_opt_.EnableFrameDropper(enable);
  return VCM_OK;
}

int32_t VideoSender::SentFrameCount(unsigned int&) const { return VCM_OK; }

int VideoSender::SetSenderNackMode(int mode) {
  CriticalSectionScoped cs(send_crit_sect_);
  // Mode 2 alone is refused. Any other value is accepted, and nothing is stored.
  return mode == 2 ? VCM_NOT_IMPLEMENTED : VCM_OK;
}

int VideoSender::SetSenderReferenceSelection(bool) { return VCM_NOT_IMPLEMENTED; }
int VideoSender::SetSenderFEC(bool) { return VCM_OK; }
int VideoSender::SetSenderKeyFramePeriod(int) { return VCM_NOT_IMPLEMENTED; }

int VideoSender::StartDebugRecording(const char* file_name_utf8) {
  CriticalSectionScoped cs(send_crit_sect_);
  if (file_name_utf8 == nullptr) return VCM_GENERAL_ERROR;
  // Ends a running recording before opening the next, so its handle isn't leaked. If the new file
  // can't be opened the pointer becomes null, and no recording is left running.
  if (encoder_input_file_ != nullptr) fclose(encoder_input_file_);
  encoder_input_file_ = fopen(file_name_utf8, "wb");
  return encoder_input_file_ == nullptr ? VCM_GENERAL_ERROR : VCM_OK;
}

int VideoSender::StopDebugRecording() {
  CriticalSectionScoped cs(send_crit_sect_);
  if (encoder_input_file_ != nullptr) {
    fclose(encoder_input_file_);
    encoder_input_file_ = nullptr;
  }
  return VCM_OK;
}

void VideoSender::EnableAutoMuting() {
  CriticalSectionScoped cs(send_crit_sect_);
  VideoCodec current;
  codec_data_base_.SendCodec(&current);
}

void VideoSender::DisableAutoMuting() {}
bool VideoSender::VideoMuted() const { return false; }

void VideoSender::SetListener(VideoQualityListener* listener) {
  CriticalSectionScoped cs(send_crit_sect_);
  // Not stored: without an encoder the call does nothing, and an encoder created later doesn't get
  // this listener. Call it after RegisterSendCodec.
  if (encoder_ != nullptr) encoder_->SetListener(listener);
}

void VideoSender::RegisterVideoFileCallback(VCMVideoFileCallback* callback) {
  CriticalSectionScoped cs(send_crit_sect_);
  video_file_callback_ = callback;
}

void VideoSender::StartVideoFile(const char* file_name) {
  CriticalSectionScoped cs(send_crit_sect_);
  if (encoder_ != nullptr) encoder_->StartVideoFile(file_name);
}

void VideoSender::StopVideoFile() {
  CriticalSectionScoped cs(send_crit_sect_);
  if (encoder_ != nullptr) encoder_->StopVideoFile();
}

void VideoSender::RegisterBcManager(unsigned int uid, BcManager* bc) {
  CriticalSectionScoped cs(send_crit_sect_);
  // Reaches the current encoder only, unlike SetGlobalBcManager, whose pointer is kept and handed
  // on at each registration.
  if (encoder_ != nullptr) encoder_->RegisterBcManager(uid, bc);
}

void VideoSender::DeRegisterBcManager() {
  CriticalSectionScoped cs(send_crit_sect_);
  if (encoder_ != nullptr) encoder_->DeRegisterBcManager();
}

void VideoSender::DeRegisterBcManager(unsigned int uid) {
  CriticalSectionScoped cs(send_crit_sect_);
  if (encoder_ != nullptr) encoder_->DeRegisterBcManager(uid);
}

void VideoSender::ForceQuickEncKeyFrame(bool enable) {
  CriticalSectionScoped cs(send_crit_sect_);
  if (encoder_ != nullptr) encoder_->ForceQuickEncKeyFrame(enable);
}

int32_t VideoSender::GetEncoderStatistics(EncoderStats* stats) {
  CriticalSectionScoped cs(send_crit_sect_);
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  // Checked before the counter is cleared, so a call with a null pointer doesn't lose the count.
  if (stats == nullptr) return VCM_GENERAL_ERROR;
  stats->encode_failures = encode_failures_;
  // Reading clears the count, so each call reports the failures since the previous one: after
  // three failures the first call gives 3 and the next 0.
  encode_failures_ = 0;
  return encoder_->GetEncoderStatistics(stats);
}

void VideoSender::SetGlobalBcManager(BcManager* bc) {
  // Stored under the send lock: the encode thread reads it at registration.
  CriticalSectionScoped cs(send_crit_sect_);
  global_bc_manager_ = bc;
  if (encoder_ != nullptr) encoder_->SetGlobalBcManager(bc);
}

int64_t VideoSender::TimeUntilNextProcess() { return send_stats_timer_.TimeUntilProcess(); }

int32_t VideoSender::Process() {
  // Only restarts the period; the registered statistics callback is not called from here.
  if (send_stats_timer_.TimeUntilProcess() == 0) send_stats_timer_.Processed();
  return VCM_OK;
}

}  // namespace vcm
}  // namespace TavixRTC
