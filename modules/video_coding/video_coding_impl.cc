#include "modules/video_coding/video_coding_impl.h"

#include <algorithm>

#include "modules/video_coding/codec_database.h"
#include "system_wrappers/interface/sleep.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
constexpr char kEncodeThreadName[] = "VideoEncodeThread";
constexpr int kEncodeThreadSleepMs = 5;
}  // namespace

// --- Statics ---

VideoCodingModule* VideoCodingModule::Create(const Config* config, int32_t id) {
  return new VideoCodingModuleImpl(config, id, Clock::GetRealTimeClock(), new EventFactoryImpl,
                                   true);
}

VideoCodingModule* VideoCodingModule::Create(const Config* config, int32_t id, Clock* clock,
                                             EventFactory* event_factory) {
  return new VideoCodingModuleImpl(config, id, clock, event_factory, false);
}

void VideoCodingModule::Destroy(VideoCodingModule* module) { delete module; }

int32_t VideoCodingModule::NumberOfCodecs() { return VCMCodecDataBase::NumberOfCodecs(); }
int32_t VideoCodingModule::NumberOfSizes() { return VCMCodecDataBase::NumberOfSizes(); }

int32_t VideoCodingModule::CodecSize(int index, uint16_t* width, uint16_t* height) {
  return VCMCodecDataBase::CodecSize(index, width, height) ? VCM_OK : VCM_GENERAL_ERROR;
}

int32_t VideoCodingModule::Codec(const Config* config, int index, VideoCodec* codec) {
  if (codec == nullptr) return VCM_PARAMETER_ERROR;
  return VCMCodecDataBase::Codec(config, index, codec) ? VCM_OK : VCM_GENERAL_ERROR;
}

int32_t VideoCodingModule::Codec(const Config* config, VideoCodecType type, VideoCodec* codec) {
  if (codec == nullptr) return VCM_PARAMETER_ERROR;
  return VCMCodecDataBase::Codec(config, type, codec) ? VCM_OK : VCM_GENERAL_ERROR;
}

// --- Module ---

VideoCodingModuleImpl::VideoCodingModuleImpl(const Config* config, int32_t id, Clock* clock,
                                             EventFactory* event_factory,
                                             bool owns_event_factory)
    : id_(id),
      sender_(new vcm::VideoSender(config, id, clock)),
      event_factory_(event_factory),
      receiver_(new vcm::VideoReceiver(config, id, clock, event_factory)),
      owns_event_factory_(owns_event_factory),
      queue_lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

VideoCodingModuleImpl::~VideoCodingModuleImpl() {
  StopEncodeThread();
  // A thread still inside the sender would outlive it: wait for each.
  for (ThreadWrapper* thread : unstopped_threads_) {
    while (!thread->Stop()) {
    }
    delete thread;
  }
  delete sender_;
  delete receiver_;
  if (owns_event_factory_) delete event_factory_;
  delete queue_lock_;
}

void VideoCodingModuleImpl::FrameToEncode::Free() {
  delete frame;
  delete content_metrics;
  delete codec_specific_info;
  frame = nullptr;
  content_metrics = nullptr;
  codec_specific_info = nullptr;
}

int32_t VideoCodingModuleImpl::TimeUntilNextProcess() {
  return static_cast<int32_t>(std::min<int64_t>(sender_->TimeUntilNextProcess(),
                                                receiver_->TimeUntilNextProcess()));
}

int32_t VideoCodingModuleImpl::Process() {
  const int32_t send_result = sender_->Process();
  const int32_t receive_result = receiver_->Process();
  return send_result != 0 ? send_result : receive_result;
}

int32_t VideoCodingModuleImpl::EnqueueFrame(const I420VideoFrame& frame,
                                            const VideoContentMetrics* metrics,
                                            const CodecSpecificInfo* info) {
  FrameToEncode entry;
  entry.frame = new I420VideoFrame;
  if (entry.frame->CopyFrame(frame) < 0) {
    entry.Free();
    return VCM_GENERAL_ERROR;
  }
  if (metrics != nullptr) entry.content_metrics = new VideoContentMetrics(*metrics);
  if (info != nullptr) entry.codec_specific_info = new CodecSpecificInfo(*info);
  CriticalSectionScoped cs(queue_lock_);
  queue_.push_back(entry);
  if (queue_.size() > kMaxQueuedFrames) {
    queue_.front().Free();
    queue_.pop_front();
  }
  return VCM_OK;
}

bool VideoCodingModuleImpl::DequeueFrame(FrameToEncode* out) {
  CriticalSectionScoped cs(queue_lock_);
  if (queue_.empty()) return false;
  *out = queue_.front();
  queue_.pop_front();
  return true;
}

void VideoCodingModuleImpl::RemoveAllFrames() {
  CriticalSectionScoped cs(queue_lock_);
  while (!queue_.empty()) {
    queue_.front().Free();
    queue_.pop_front();
  }
}

size_t VideoCodingModuleImpl::QueuedFrames() {
  CriticalSectionScoped cs(queue_lock_);
  return queue_.size();
}

bool VideoCodingModuleImpl::EncodeThreadFun(void* obj) {
  return static_cast<VideoCodingModuleImpl*>(obj)->DeliverFrameProcess();
}

bool VideoCodingModuleImpl::DeliverFrameProcess() {
  if (encode_thread_.load() == nullptr) return false;
  FrameToEncode entry;
  if (DequeueFrame(&entry)) {
    sender_->AddVideoFrame(*entry.frame, entry.content_metrics, entry.codec_specific_info);
    entry.Free();
  }
  SleepMs(kEncodeThreadSleepMs);
  return true;
}

int32_t VideoCodingModuleImpl::StartEncodeThread() {
  StopEncodeThread();
  ThreadWrapper* thread =
      ThreadWrapper::CreateThread(EncodeThreadFun, this, kHighPriority, kEncodeThreadName);
  if (thread == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "%s: No thread", "StartEncodeThread");
    return VCM_GENERAL_ERROR;
  }
  encode_thread_.store(thread);
  unsigned int thread_id = 0;
  if (!thread->Start(thread_id)) {
    encode_thread_.store(nullptr);
    delete thread;
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "%s: Could not start send thread",
               "StartEncodeThread");
    return VCM_GENERAL_ERROR;
  }
  return VCM_OK;
}

int32_t VideoCodingModuleImpl::StopEncodeThread() {
  RemoveAllFrames();
  ThreadWrapper* thread = encode_thread_.exchange(nullptr);
  if (thread == nullptr) return VCM_OK;
  thread->SetNotAlive();
  if (thread->Stop()) {
    delete thread;
  } else {
    Trace::Add(kTraceWarning, kTraceVideoCoding, id_, "%s: Not able to stop thread, leaking",
               "StopEncodeThread");
    unstopped_threads_.push_back(thread);
  }
  return VCM_OK;
}

// --- Send half ---

int32_t VideoCodingModuleImpl::InitializeSender() { return sender_->InitializeSender(); }

int32_t VideoCodingModuleImpl::RegisterSendCodec(const VideoCodec* send_codec,
                                                 uint32_t number_of_cores,
                                                 uint32_t max_payload_size) {
  StartEncodeThread();
  return sender_->RegisterSendCodec(send_codec, number_of_cores, max_payload_size);
}

int32_t VideoCodingModuleImpl::SendCodec(VideoCodec* codec) const { return sender_->SendCodec(codec); }
VideoCodecType VideoCodingModuleImpl::SendCodec() const { return sender_->SendCodec(); }

int32_t VideoCodingModuleImpl::RegisterExternalEncoder(VideoEncoder* encoder,
                                                       uint8_t payload_type,
                                                       bool internal_source) {
  return sender_->RegisterExternalEncoder(encoder, payload_type, internal_source);
}

int32_t VideoCodingModuleImpl::CodecConfigParameters(uint8_t* buffer, int32_t size) {
  return sender_->CodecConfigParameters(buffer, size);
}
int32_t VideoCodingModuleImpl::SetRates(uint32_t bitrate_bps, uint32_t frame_rate) {
  return sender_->SetRates(bitrate_bps, frame_rate);
}
int32_t VideoCodingModuleImpl::SetFrameRateToEncoder(uint32_t frame_rate) {
  return sender_->SetFrameRateToEncoder(frame_rate);
}
int32_t VideoCodingModuleImpl::SetMaxVideoBitrate(uint32_t bitrate_bps) {
  return sender_->SetMaxVideoBitrate(bitrate_bps);
}
int32_t VideoCodingModuleImpl::SetSendFecLevel(int level) { return sender_->SetSendFecLevel(level); }
int32_t VideoCodingModuleImpl::SetFecMode(int mode, int value) {
  return sender_->SetFecMode(mode, value);
}
int32_t VideoCodingModuleImpl::SetCodecApplicationMode(int mode) {
  return sender_->SetCodecApplicationMode(mode);
}
int32_t VideoCodingModuleImpl::SetCodecSEIInformation(const char* data, int length) {
  return sender_->SetCodecSEIInformation(data, length);
}
int32_t VideoCodingModuleImpl::Bitrate(unsigned int* bitrate) const {
  return sender_->Bitrate(bitrate);
}
int32_t VideoCodingModuleImpl::FrameRate(unsigned int* frame_rate) const {
  return sender_->FrameRate(frame_rate);
}
int32_t VideoCodingModuleImpl::SetChannelParameters(uint32_t target_bitrate, uint8_t loss_rate,
                                                    int64_t rtt) {
  return sender_->SetChannelParameters(target_bitrate, loss_rate, rtt);
}
int32_t VideoCodingModuleImpl::SetReceiveChannelParameters(int64_t rtt) {
  return receiver_->SetReceiveChannelParameters(static_cast<uint32_t>(rtt < 0 ? 0 : rtt));
}
int32_t VideoCodingModuleImpl::RegisterTransportCallback(VCMPacketizationCallback* transport) {
  return sender_->RegisterTransportCallback(transport);
}
int32_t VideoCodingModuleImpl::RegisterSendStatisticsCallback(VCMSendStatisticsCallback* cb) {
  return sender_->RegisterSendStatisticsCallback(cb);
}
int32_t VideoCodingModuleImpl::RegisterVideoQMCallback(VCMQMSettingsCallback* cb) {
  return sender_->RegisterVideoQMCallback(cb);
}
int32_t VideoCodingModuleImpl::RegisterProtectionCallback(VCMProtectionCallback* cb) {
  return sender_->RegisterProtectionCallback(cb);
}
int32_t VideoCodingModuleImpl::SetVideoProtection(VCMVideoProtection protection, bool enable) {
  const int32_t send_result = sender_->SetVideoProtection(protection, enable);
  const int32_t receive_result = receiver_->SetVideoProtection(protection, enable);
  return send_result != 0 ? send_result : receive_result;
}
int32_t VideoCodingModuleImpl::AddVideoFrame(const I420VideoFrame& frame,
                                             const VideoContentMetrics* content_metrics,
                                             const CodecSpecificInfo* codec_specific_info) {
  return EnqueueFrame(frame, content_metrics, codec_specific_info);
}
int32_t VideoCodingModuleImpl::IntraFrameRequest(int stream_index) {
  return sender_->IntraFrameRequest(stream_index);
}
int32_t VideoCodingModuleImpl::EnableFrameDropper(bool enable) {
  return sender_->EnableFrameDropper(enable);
}
int32_t VideoCodingModuleImpl::SentFrameCount(unsigned int& frame_count) const {
  return sender_->SentFrameCount(frame_count);
}
int VideoCodingModuleImpl::SetSenderNackMode(int mode) { return sender_->SetSenderNackMode(mode); }
int VideoCodingModuleImpl::SetSenderReferenceSelection(bool enable) {
  return sender_->SetSenderReferenceSelection(enable);
}
int VideoCodingModuleImpl::SetSenderFEC(bool enable) { return sender_->SetSenderFEC(enable); }
int VideoCodingModuleImpl::SetSenderKeyFramePeriod(int period_ms) {
  return sender_->SetSenderKeyFramePeriod(period_ms);
}
int VideoCodingModuleImpl::StartDebugRecording(const char* file_name_utf8) {
  return sender_->StartDebugRecording(file_name_utf8);
}
int VideoCodingModuleImpl::StopDebugRecording() { return sender_->StopDebugRecording(); }
void VideoCodingModuleImpl::EnableAutoMuting() { sender_->EnableAutoMuting(); }
void VideoCodingModuleImpl::DisableAutoMuting() { sender_->DisableAutoMuting(); }
bool VideoCodingModuleImpl::VideoMuted() const { return sender_->VideoMuted(); }
void VideoCodingModuleImpl::SetListener(VideoQualityListener* listener) {
  sender_->SetListener(listener);
  receiver_->SetListener(listener);
}
void VideoCodingModuleImpl::RegisterVideoFileCallback(VCMVideoFileCallback* callback) {
  sender_->RegisterVideoFileCallback(callback);
  receiver_->RegisterVideoFileCallback(callback);
}
void VideoCodingModuleImpl::StartVideoFile(const char* file_name) {
  sender_->StartVideoFile(file_name);
}
void VideoCodingModuleImpl::StopVideoFile() { sender_->StopVideoFile(); }
void VideoCodingModuleImpl::RegisterEncoderBcManager(unsigned int uid, BcManager* bc) {
  sender_->RegisterBcManager(uid, bc);
}
void VideoCodingModuleImpl::DeRegisterEncoderBcManager() { sender_->DeRegisterBcManager(); }
void VideoCodingModuleImpl::DeRegisterEncoderBcManager(unsigned int uid) {
  sender_->DeRegisterBcManager(uid);
}
void VideoCodingModuleImpl::ForceQuickEncKeyFrame(bool enable) {
  sender_->ForceQuickEncKeyFrame(enable);
}
int32_t VideoCodingModuleImpl::GetEncoderStatistics(EncoderStats* stats) {
  if (stats == nullptr) return VCM_GENERAL_ERROR;
  return sender_->GetEncoderStatistics(stats);
}
void VideoCodingModuleImpl::SetGlobalBcManager(BcManager* bc) { sender_->SetGlobalBcManager(bc); }
int32_t VideoCodingModuleImpl::Set264spspps(const uint8_t* data, int length) {
  return sender_->Set264spspps(data, length);
}


// --- Receive half ---

int32_t VideoCodingModuleImpl::InitializeReceiver() { return receiver_->InitializeReceiver(); }
int32_t VideoCodingModuleImpl::RegisterReceiveCodec(const VideoCodec* receive_codec,
                                                    int32_t number_of_cores,
                                                    bool require_key_frame) {
  return receiver_->RegisterReceiveCodec(receive_codec, number_of_cores, require_key_frame);
}
int32_t VideoCodingModuleImpl::RegisterExternalDecoder(VideoDecoder* external_decoder,
                                                       uint8_t payload_type,
                                                       bool internal_render_timing) {
  return receiver_->RegisterExternalDecoder(external_decoder, payload_type,
                                            internal_render_timing);
}
int32_t VideoCodingModuleImpl::RegisterReceiveCallback(VCMReceiveCallback* receive_callback) {
  return receiver_->RegisterReceiveCallback(receive_callback);
}
int32_t VideoCodingModuleImpl::RegisterReceiveStatisticsCallback(
    VCMReceiveStatisticsCallback* callback) {
  return receiver_->RegisterReceiveStatisticsCallback(callback);
}
int32_t VideoCodingModuleImpl::RegisterDecoderTimingCallback(VCMDecoderTimingCallback* callback) {
  return receiver_->RegisterDecoderTimingCallback(callback);
}
int32_t VideoCodingModuleImpl::RegisterFrameTypeCallback(VCMFrameTypeCallback* callback) {
  return receiver_->RegisterFrameTypeCallback(callback);
}
int32_t VideoCodingModuleImpl::RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) {
  return receiver_->RegisterPacketRequestCallback(callback);
}
int32_t VideoCodingModuleImpl::Decode(uint16_t max_wait_time_ms) {
  return receiver_->Decode(max_wait_time_ms);
}
int32_t VideoCodingModuleImpl::RegisterRenderBufferSizeCallback(
    VCMRenderBufferSizeCallback* callback) {
  return receiver_->RegisterRenderBufferSizeCallback(callback);
}
int32_t VideoCodingModuleImpl::DecodeDualFrame(uint16_t max_wait_time_ms) {
  return receiver_->DecodeDualFrame(max_wait_time_ms);
}
int32_t VideoCodingModuleImpl::ResetDecoder() { return receiver_->ResetDecoder(); }
int32_t VideoCodingModuleImpl::ReceiveCodec(VideoCodec* current_receive_codec) const {
  return receiver_->ReceiveCodec(current_receive_codec);
}
VideoCodecType VideoCodingModuleImpl::ReceiveCodec() const { return receiver_->ReceiveCodec(); }
int32_t VideoCodingModuleImpl::IncomingPacket(const uint8_t* incoming_payload,
                                              uint32_t payload_length,
                                              const TavixRtcRTPHeader& rtp_info, int uid) {
  return receiver_->IncomingPacket(incoming_payload, payload_length, rtp_info, uid);
}
int32_t VideoCodingModuleImpl::SetMinimumPlayoutDelay(uint32_t min_playout_delay_ms) {
  return receiver_->SetMinimumPlayoutDelay(min_playout_delay_ms);
}
int32_t VideoCodingModuleImpl::SetMaximumPlayoutDelay(uint32_t max_playout_delay_ms) {
  return receiver_->SetMaximumPlayoutDelay(max_playout_delay_ms);
}
int32_t VideoCodingModuleImpl::SetRenderDelay(uint32_t time_ms) {
  return receiver_->SetRenderDelay(time_ms);
}
int32_t VideoCodingModuleImpl::Delay() const { return receiver_->Delay(); }
int32_t VideoCodingModuleImpl::ReceivedFrameCount(unsigned int& frame_count) const {
  VCMFrameCount count;
  receiver_->ReceivedFrameCount(&count);
  frame_count = count.numKeyFrames + count.numDeltaFrames;
  return VCM_OK;
}
uint32_t VideoCodingModuleImpl::DiscardedPackets() const { return receiver_->DiscardedPackets(); }
int VideoCodingModuleImpl::SetReceiverRobustnessMode(int robustness_mode,
                                                     VCMDecodeErrorMode decode_error_mode) {
  return receiver_->SetReceiverRobustnessMode(robustness_mode, decode_error_mode);
}
int32_t VideoCodingModuleImpl::SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode) {
  return receiver_->SetDecodeErrorMode(decode_error_mode);
}
void VideoCodingModuleImpl::SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                                            int max_incomplete_time_ms) {
  receiver_->SetNackSettings(max_nack_list_size, max_packet_age_to_nack, max_incomplete_time_ms);
}
int VideoCodingModuleImpl::SetMinReceiverDelay(int desired_delay_ms) {
  return receiver_->SetMinReceiverDelay(desired_delay_ms);
}
void VideoCodingModuleImpl::RegisterDecoderBcManager(BcManager* bc) {
  receiver_->RegisterBcManager(bc);
}
int32_t VideoCodingModuleImpl::PumpFrame(uint16_t max_wait_time_ms) {
  return receiver_->PumpFrame(max_wait_time_ms);
}
int32_t VideoCodingModuleImpl::FlushDecoderFrames() { return receiver_->FlushDecoderFrames(); }

}  // namespace TavixRTC
