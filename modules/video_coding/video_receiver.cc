/*
 * Receives coded video and drives it to the decoder by one of two routes, chosen by
 * OwnVideoModeOn. In the buffered route IncomingPacket puts packets into jitter buffers, and
 * Decode or PumpFrame later waits for a frame and decodes it; in the own mode IncomingPacket gets
 * whole frames and decodes them in the same call. Both routes end in Decode(frame), which shares
 * the error clock, the picture state and the key frame requests with the parser check before it. A
 * dual receiver and decoder can run behind the main pair until they catch up. The receive lock is
 * taken before the process lock wherever both are held.
 */
#include "modules/video_coding/video_receiver.h"

#include <algorithm>
#include <vector>

#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/jtag.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {
namespace vcm {

namespace {
// Marks that no run of errors is open. It is negative so that a clock reading of 0 still counts as
// a real start time.
constexpr int64_t kNoDecodeError = -1;
// Both waits are compared with a strict greater-than, so an error run of exactly 300 ms does not
// yet ask for a key frame and one of 301 ms does.
constexpr int64_t kKeyRequestNoKeySeenMs = 300;
constexpr int64_t kKeyRequestOtherErrorMs = 2000;
constexpr int kMaxMmStringBytes = 1024;

// Gives null when there is no config or no context, so the mode queries below fall back to false
// and the receiver decodes and requests key frames as usual.
tavix::media::MediaEngineParameterCollection* Parameters(const Config* config) {
  if (config == nullptr || config->Context() == nullptr) return nullptr;
  return config->Context()->parameter_collection();
}
}  // namespace

// dual_timing_ is built on a pointer to timing_, and the receivers and frame callbacks on their
// timing object. C++ initialises members in the order the class declares them, whatever this list
// says, so the order of declaration matters when members are moved.
VideoReceiver::VideoReceiver(const Config* config, int32_t id, Clock* clock,
                             EventFactory* event_factory)
    : config_(config),
      id_(id),
      clock_(clock),
      process_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      receive_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      receiver_initialized_(false),
      timing_(clock, id, 1),
      dual_timing_(clock, id, 2, &timing_),
      receiver_(&timing_, clock, event_factory, id, 1, true),
      dual_receiver_(&dual_timing_, clock, event_factory, id, 2, false),
      decoded_frame_callback_(timing_, clock),
      dual_decoded_frame_callback_(dual_timing_, clock),
      frame_type_callback_(nullptr),
      receive_stats_callback_(nullptr),
      decoder_timing_callback_(nullptr),
      packet_request_callback_(nullptr),
      render_buffer_callback_(nullptr),
      decoder_(nullptr),
      dual_decoder_(nullptr),
      key_request_mode_(0),
      max_nack_list_size_(0),
      codec_data_base_(config, id),
      receive_stats_timer_(1000, clock),
      retransmission_timer_(10, clock),
      key_request_timer_(500, clock),
      listener_(nullptr),
      video_file_callback_(nullptr),
      first_decode_error_ms_(kNoDecodeError),
      bc_given_(false),
      bc_manager_(nullptr),
      parser_(new ParserH264()),
      reset_decoder_pending_(false) {}

// Gives back the copy made by CreateDecoderCopy. decoder_ is just the pointer GetDecoder last
// returned, and nothing here releases it.
VideoReceiver::~VideoReceiver() {
  if (dual_decoder_ != nullptr) codec_data_base_.ReleaseDecoder(dual_decoder_);
}

bool VideoReceiver::LiveBroadcasting() const {
  tavix::media::MediaEngineParameterCollection* p = Parameters(config_);
  return p != nullptr && p->engine_mode() == 1;
}

// Needs both a successful lookup and a true value; a parameter that was not set counts as not
// recording.
bool VideoReceiver::RecordingOnly() const {
  tavix::media::MediaEngineParameterCollection* p = Parameters(config_);
  bool recording = false;
  return p != nullptr && p->GetBool("che.video.recording", &recording) && recording;
}

int VideoReceiver::key_request_mode() const {
  CriticalSectionScoped cs(process_crit_sect_.get());
  return key_request_mode_;
}

// Puts the receiver back to its starting state, and must succeed before Decode or PumpFrame will
// do more than return VCM_UNINITIALIZED. It drops the receive, frame type, statistics, timing and
// packet request callbacks, so register those afterwards. The render buffer callback, the listener
// and the manager stay.
int32_t VideoReceiver::InitializeReceiver() {
  CriticalSectionScoped receive_cs(receive_crit_sect_.get());
  CriticalSectionScoped process_cs(process_crit_sect_.get());
  int32_t ret = receiver_.Initialize();
  if (ret < 0) return ret;
  ret = dual_receiver_.Initialize();
  if (ret < 0) return ret;
  codec_data_base_.ResetReceiver();
  timing_.Reset();
  decoder_ = nullptr;
  decoded_frame_callback_.SetUserReceiveCallback(nullptr);
  // Set after both receivers have initialised, so a failure on a first call leaves the object
  // unusable instead of half ready.
  receiver_initialized_ = true;
  key_request_mode_ = 0;
  // The manager itself is kept; clearing the flag makes the next decoded frame hand it to the
  // decoder again.
  bc_given_ = false;
  frame_type_callback_ = nullptr;
  receive_stats_callback_ = nullptr;
  decoder_timing_callback_ = nullptr;
  packet_request_callback_ = nullptr;
  return VCM_OK;
}

int32_t VideoReceiver::RegisterReceiveCodec(const VideoCodec* receive_codec,
                                            int32_t number_of_cores, bool require_key_frame) {
  CriticalSectionScoped cs(receive_crit_sect_.get());
  if (receive_codec == nullptr) return VCM_PARAMETER_ERROR;
  if (!codec_data_base_.RegisterReceiveCodec(receive_codec, number_of_cores, require_key_frame))
    return VCM_GENERAL_ERROR;
  return VCM_OK;
}

// A null decoder means removal for this payload type. Otherwise the decoder is registered with the
// code base, and Decode(frame) picks it up when a frame of that payload type arrives.
int32_t VideoReceiver::RegisterExternalDecoder(VideoDecoder* external_decoder,
                                               uint8_t payload_type,
                                               bool internal_render_timing) {
  CriticalSectionScoped cs(receive_crit_sect_.get());
  if (external_decoder == nullptr) {
    // Forgets the cached pointer so that ResetDecoder and FlushDecoderFrames cannot reach a
    // decoder that has been removed; the next decoded frame looks it up afresh.
    decoder_ = nullptr;
    return codec_data_base_.DeregisterExternalDecoder(payload_type) ? VCM_OK : VCM_GENERAL_ERROR;
  }
  return codec_data_base_.RegisterExternalDecoder(external_decoder, payload_type,
                                                  internal_render_timing)
             ? VCM_OK
             : VCM_GENERAL_ERROR;
}

int32_t VideoReceiver::RegisterReceiveCallback(VCMReceiveCallback* receive_callback) {
  CriticalSectionScoped cs(receive_crit_sect_.get());
  decoded_frame_callback_.SetUserReceiveCallback(receive_callback);
  return VCM_OK;
}

// Process calls this callback with the process lock held, so setting it under the same lock means
// the old object is no longer in use once this returns. Null switches the report off.
int32_t VideoReceiver::RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* callback) {
  CriticalSectionScoped cs(process_crit_sect_.get());
  receive_stats_callback_ = callback;
  return VCM_OK;
}

int32_t VideoReceiver::RegisterDecoderTimingCallback(VCMDecoderTimingCallback* callback) {
  CriticalSectionScoped cs(process_crit_sect_.get());
  decoder_timing_callback_ = callback;
  return VCM_OK;
}

// Serves RequestSliceLossIndication, which returns 1 while no callback is set.
int32_t VideoReceiver::RegisterFrameTypeCallback(VCMFrameTypeCallback* callback) {
  CriticalSectionScoped cs(process_crit_sect_.get());
  frame_type_callback_ = callback;
  return VCM_OK;
}

// Without this callback Process does not build a NACK list at all, and so also makes no key frame
// request through NackList.
int32_t VideoReceiver::RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) {
  CriticalSectionScoped cs(process_crit_sect_.get());
  packet_request_callback_ = callback;
  return VCM_OK;
}

int32_t VideoReceiver::RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback) {
  CriticalSectionScoped cs(process_crit_sect_.get());
  render_buffer_callback_ = callback;
  return VCM_OK;
}

// Stores the manager for two uses: RequestKeyFrame sends through it at once, while the decoder
// receives it with the next frame that reaches Decode(frame).
void VideoReceiver::RegisterBcManager(BcManager* bc) {
  CriticalSectionScoped cs(receive_crit_sect_.get());
  bc_manager_ = bc;
  bc_given_ = false;
}

void VideoReceiver::SetListener(VideoQualityListener* listener) { listener_ = listener; }

void VideoReceiver::RegisterVideoFileCallback(VCMVideoFileCallback* callback) {
  video_file_callback_ = callback;
}

// Fetches one frame from the main jitter buffer and decodes it, setting up the dual decoder if the
// dual receiver started receiving during the fetch. Returns VCM_NO_FRAME_DECODED when the wait
// ends without a frame.
int32_t VideoReceiver::Decode(uint16_t max_wait_time_ms) {
  {
    // The lock covers just these checks and is dropped before the wait, so calls that need it are
    // not held up for max_wait_time_ms.
    CriticalSectionScoped cs(receive_crit_sect_.get());
    if (!receiver_initialized_) return VCM_UNINITIALIZED;
    if (!codec_data_base_.DecoderRegistered()) return VCM_NO_CODEC_REGISTERED;
  }
  // Must be read before the fetch: FrameForDecoding is given the dual receiver and may move it to
  // kReceiving, and comparing the state before and after is how that change is noticed.
  const bool dual_receiver_enabled_not_receiving =
      dual_receiver_.State() != kReceiving && dual_receiver_.NackMode() == kNack;
  int64_t next_render_time_ms = 0;
  VCMEncodedFrame* frame = receiver_.FrameForDecoding(
      max_wait_time_ms, next_render_time_ms, codec_data_base_.SupportsRenderScheduling(),
      &dual_receiver_);
  // Handled before the null check on the frame, so the change of state is not missed when the wait
  // yields nothing.
  if (dual_receiver_enabled_not_receiving && dual_receiver_.State() == kReceiving) {
    CriticalSectionScoped cs(receive_crit_sect_.get());
    if (dual_decoder_ != nullptr) codec_data_base_.ReleaseDecoder(dual_decoder_);
    // The dual decoder starts as a copy of the current one, so both go on from the same state. If
    // no copy can be made the dual receiver is reset, as its frames would have no decoder.
    dual_decoder_ = codec_data_base_.CreateDecoderCopy();
    if (dual_decoder_ != nullptr) {
      dual_decoder_->RegisterDecodeCompleteCallback(&dual_decoded_frame_callback_);
    } else {
      dual_receiver_.Reset();
    }
  }
  if (frame == nullptr) return VCM_NO_FRAME_DECODED;
  CriticalSectionScoped cs(receive_crit_sect_.get());
  timing_.UpdateCurrentDelay(frame->RenderTimeMs(), clock_->TimeInMilliseconds());
  const int32_t ret = Decode(*frame);
  receiver_.ReleaseFrame(frame);
  return ret;
}

// Logs the reference that the last IsDecodable call could not find, so it must run before the
// parser sees another frame. The id goes in the upper 16 bits of the trace id, for example 3
// becomes 0x30000; the shift is done unsigned because shifting a negative int is not well defined.
void VideoReceiver::TraceFailedReference(const VCMEncodedFrame& frame) {
  Trace::Add(kTraceDebug, kTraceVideoCoding, static_cast<int>(static_cast<uint32_t>(id_) << 16),
             "Failed to decode frame %u, ref %d not found, cur %d, uid (%u)", frame.TimeStamp(),
             static_cast<int>(parser_->GetRefIdxL0()),
             static_cast<int>(frame.CodecSpecific()->codecSpecific.H264.frameNumber),
             static_cast<unsigned>(id_));
}

// Does one full step of the buffered route: pending reset, fetch, H264 reference check, decode.
// Once a frame has been fetched it is released on each way out, including when the parser refuses
// it.
int32_t VideoReceiver::PumpFrame(uint16_t max_wait_time_ms) {
  // The receive lock is held for the whole pump, the wait included; the
  // reset below takes it again (it is recursive) instead of releasing it.
  CriticalSectionScoped cs(receive_crit_sect_.get());
  if (!receiver_initialized_) return VCM_UNINITIALIZED;
  if (!codec_data_base_.DecoderRegistered()) return VCM_NO_CODEC_REGISTERED;
  // IncomingPacket raises this flag when a jitter buffer was flushed. The exchange reads and
  // clears it in one step, so a flush reported right afterwards is kept for the next pump. The
  // reset comes before the fetch because it empties the buffer.
  if (reset_decoder_pending_.exchange(false)) ResetDecoder();
  int64_t render_time_ms = 0;
  VCMEncodedFrame* frame = receiver_.FrameForDecodingEx(max_wait_time_ms, &render_time_ms);
  if (frame == nullptr) return VCM_NO_FRAME_DECODED;
  if (listener_ != nullptr) listener_->onDecoderIn(id_);
  if (frame->CodecSpecific()->codecType == kVideoCodecH264) {
    const uint32_t frame_number = frame->CodecSpecific()->codecSpecific.H264.frameNumber;
    // Stops a frame whose reference is missing before it reaches the decoder. The call also fills
    // the parser fields read below, so it has to come first.
    if (!parser_->IsDecodable(frame->Buffer(), static_cast<int>(frame->Length()), frame_number)) {
      TraceFailedReference(*frame);
      receiver_.ReleaseFrame(frame);
      if (listener_ != nullptr) listener_->onParserStat(id_, true);
      return VCM_GENERAL_ERROR;
    }
    // Passes on what the parser just worked out, and must happen before Decode. In H.264 a memory
    // management operation 5 drops all reference pictures as an IDR picture does, so either one
    // sets the last argument.
    frame->SetE264Info(static_cast<uint32_t>(parser_->last_poc),
                       static_cast<uint32_t>(parser_->last_max_num_reorder_frames),
                       parser_->last_idr_flag != 0 || parser_->mmco5);
  }
  const int32_t ret = Decode(*frame);
  receiver_.ReleaseFrame(frame);
  return ret;
}

// Moves the dual decoder forward by one frame. Returns 1 when a frame was decoded, VCM_OK when
// there was nothing to do and VCM_CODEC_ERROR when decoding failed, so a caller can tell progress
// from idleness.
int32_t VideoReceiver::DecodeDualFrame(uint16_t max_wait_time_ms) {
  CriticalSectionScoped cs(receive_crit_sect_.get());
  if (dual_receiver_.State() != kReceiving || dual_receiver_.NackMode() != kNack) return VCM_OK;
  int64_t dummy_render_time = 0;
  int32_t ret = VCM_OK;
  // The dual side must stay free of errors, because its state replaces the main decoder's once it
  // has caught up.
  dual_receiver_.SetDecodeErrorMode(kNoErrors);
  VCMEncodedFrame* dual_frame =
      dual_receiver_.FrameForDecoding(max_wait_time_ms, dummy_render_time, true, nullptr);
  if (dual_frame != nullptr && dual_decoder_ != nullptr) {
    Trace::Add(kTraceStream, kTraceVideoCoding, static_cast<int>(static_cast<uint32_t>(id_) << 16), "Decoding frame %u with dual decoder",
               dual_frame->TimeStamp());
    ret = dual_decoder_->Decode(*dual_frame, clock_->TimeInMilliseconds());
    if (ret != VCM_OK) {
      Trace::Add(kTraceWarning, kTraceVideoCoding, static_cast<int>(static_cast<uint32_t>(id_) << 16),
                 "Failed to decode frame with dual decoder");
      dual_receiver_.ReleaseFrame(dual_frame);
      return VCM_CODEC_ERROR;
    }
    if (receiver_.DualDecoderCaughtUp(dual_frame, dual_receiver_)) {
      Trace::Add(kTraceStream, kTraceVideoCoding, static_cast<int>(static_cast<uint32_t>(id_) << 16), "Dual decoder caught up");
      // The repaired state has to be copied into the code base before the dual decoder is
      // released. Clearing the pointer then ends dual decoding until Decode makes a new copy.
      codec_data_base_.CopyDecoder(*dual_decoder_);
      codec_data_base_.ReleaseDecoder(dual_decoder_);
      dual_decoder_ = nullptr;
    }
    ret = 1;
  }
  dual_receiver_.ReleaseFrame(dual_frame);
  return ret;
}

// Common end of both routes. It picks the decoder by payload type, decodes, reports to the
// listener, keeps the error clock and turns lasting errors into key frame requests. The value
// returned may be the result of such a request instead of the decoder's own code.
int32_t VideoReceiver::Decode(const VCMEncodedFrame& frame) {
  jtagDecoderInputOneFrame(static_cast<unsigned>(id_));
  // GetDecoder may switch to another decoder, so the setting is read on both sides of the call. If
  // it changed, the decode times measured so far belong to the old decoder and are cleared.
  const bool render_scheduling_before = codec_data_base_.SupportsRenderScheduling();
  decoder_ = codec_data_base_.GetDecoder(frame.PayloadType(), &decoded_frame_callback_);
  if (render_scheduling_before != codec_data_base_.SupportsRenderScheduling())
    timing_.ResetDecodeTime();
  if (decoder_ == nullptr) return VCM_NO_CODEC_REGISTERED;
  decoder_->SetUid(static_cast<unsigned>(id_));

  const bool h264 = frame.CodecSpecific()->codecType == kVideoCodecH264;
  if (video_file_callback_ != nullptr && h264) {
    char text[kMaxMmStringBytes];
    // The text comes from the parser, which the caller has already run on this frame in PumpFrame
    // and in the own mode. It is delivered ahead of the frame it belongs to.
    const int text_length = parser_->GetMmString(text, sizeof(text));
    if (text_length > 0) video_file_callback_->OnSeiText(text, text_length);
    video_file_callback_->OnReceivedFrame(frame.Buffer(), frame.Length());
  }
  // Done after GetDecoder, when there is a decoder to receive the manager, and then skipped until
  // the flag is cleared again.
  if (bc_manager_ != nullptr && !bc_given_) {
    decoder_->RegisterBcManager(bc_manager_);
    bc_given_ = true;
  }

  int32_t ret = VCM_OK;
  // While recording only, nothing is decoded and ret stays VCM_OK, so the listener sees a success
  // and the error clock is cleared.
  if (!RecordingOnly()) ret = decoder_->Decode(frame, clock_->TimeInMilliseconds());
  if (listener_ != nullptr) {
    // The listener counts just 0 as success, whereas a positive code is still no error for the
    // clock below.
    listener_->onDecoderStat(id_, ret == 0, static_cast<unsigned>(decoder_->GetDecodeTimeMs()),
                             parser_->slice_qp, decoder_->GetIsHardware());
  }
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (ret < 0 && ret != VCM_ERROR_REQUEST_SLI) {
    // Keeps the time of the first error in a run; later errors must not move it, or the waits
    // would never run out while frames keep failing.
    if (first_decode_error_ms_ == kNoDecodeError) first_decode_error_ms_ = now_ms;
  } else {
    first_decode_error_ms_ = kNoDecodeError;
    // Arms BrokenPictureAsksAtOnce again: after a good picture the next refusal may ask without
    // waiting.
    if (ret >= 0) picture_intact_ = true;
  }

  if (ret == VCM_ERROR_REQUEST_SLI) {
    // Asks from the picture after the last one received, so with 41 received last the request
    // names 42. This returns early and skips the key request handling below.
    return RequestSliceLossIndication(decoded_frame_callback_.LastReceivedPictureID() + 1);
  }
  if (ret < 0) {
    // While live broadcasting, decode errors are returned as they are and no key frame is
    // requested.
    if (!LiveBroadcasting() && first_decode_error_ms_ != kNoDecodeError) {
      Trace::Add(kTraceWarning, kTraceVideoCoding, static_cast<int>(static_cast<uint32_t>(id_) << 16),
                 "Failed to decode frame %u, return error code is %d uid (%u)", frame.TimeStamp(),
                 ret, static_cast<unsigned>(id_));
      const int64_t erroring_ms = now_ms - first_decode_error_ms_;
      bool request = BrokenPictureAsksAtOnce();
      if (request) {
        // asked at once
      } else if (ret == VCM_DECODER_NOT_INITIALIZED && erroring_ms > kKeyRequestNoKeySeenMs) {
        Trace::Add(kTraceInfo, kTraceVideoCoding, static_cast<int>(static_cast<uint32_t>(id_) << 16),
                   "For bcm uninit err, Intra Request for uid (%u)", static_cast<unsigned>(id_));
        request = true;
      } else if (erroring_ms > kKeyRequestOtherErrorMs) {
        Trace::Add(kTraceInfo, kTraceVideoCoding, static_cast<int>(static_cast<uint32_t>(id_) << 16),
                   "For other decode err, Intra Request for uid (%u)", static_cast<unsigned>(id_));
        request = true;
      }
      if (request) {
        // The request's result replaces the decode error, so a failed frame returns VCM_OK once
        // the request went out. The clock restarts on success, which spaces repeated requests; if
        // sending failed it keeps running and the next failure tries again.
        ret = RequestKeyFrame();
        if (ret == VCM_OK) first_decode_error_ms_ = kNoDecodeError;
      }
    }
  } else if (ret == VCM_REQUEST_SLI) {
    ret = RequestSliceLossIndication(decoded_frame_callback_.LastReceivedPictureID() + 1);
  }
  if (!frame.Complete() || frame.MissingFrame()) {
    CriticalSectionScoped cs(process_crit_sect_.get());
    const bool key = VCMEncodedFrame::ConvertFrameType(frame.FrameType()) == kVideoFrameKey;
    // Mode 2 reports any incomplete frame as VCM_OK, mode 1 just incomplete key frames, and mode 0
    // leaves the result alone. This overrides decode errors and failed requests alike.
    if (key_request_mode_ == 2 || (key_request_mode_ == 1 && key)) ret = VCM_OK;
  }
  return ret;
}

// Answers true once per break: it clears picture_intact_, and a later successful decode in
// Decode(frame) has to set it again. Outside the own mode the flag is left as it was.
bool VideoReceiver::BrokenPictureAsksAtOnce() {
  // In the own mode every frame after a refused one is refused too until a
  // key frame comes (the decoders show no picture predicted from a damaged
  // one, and nothing repairs a frame): waiting seconds of refusals before
  // asking froze the picture that long. A stream that was showing pictures
  // asks on its first refusal; while the refusals go on, the usual waits
  // (300 ms while no key frame was seen, else 2 s of errors) pace the
  // requests that follow.
  if (!picture_intact_ || !OwnVideoModeOn(config_)) return false;
  // Cleared before the request is sent, so a failed send is not repeated on the next frame but
  // waits for the error clock.
  picture_intact_ = false;
  Trace::Add(kTraceInfo, kTraceVideoCoding, static_cast<int>(static_cast<uint32_t>(id_) << 16),
             "Picture broken, Intra Request for uid (%u)", static_cast<unsigned>(id_));
  return true;
}

// Without a manager this returns VCM_OK, and callers then treat the request as sent and restart
// their clock. It takes neither lock here, which lets NackList call it while Process holds the
// process lock.
int32_t VideoReceiver::RequestKeyFrame() {
  if (bc_manager_ != nullptr) return bc_manager_->SendBcIntraMessage(static_cast<unsigned>(id_));
  return VCM_OK;
}

// Takes the process lock, which is allowed while the receive lock is held. The lock stays held
// during the callback, so the callback must not call anything here that needs the receive lock.
int32_t VideoReceiver::RequestSliceLossIndication(uint64_t picture_id) const {
  CriticalSectionScoped cs(process_crit_sect_.get());
  if (frame_type_callback_ == nullptr) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, static_cast<int>(static_cast<uint32_t>(id_) << 16),
               "No frame type request callback registered");
    return 1;
  }
  const int32_t ret = frame_type_callback_->SliceLossIndicationRequest(picture_id);
  if (ret < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, static_cast<int>(static_cast<uint32_t>(id_) << 16), "Failed to request key frame");
    return ret;
  }
  return VCM_OK;
}

// Clears the jitter buffer, timing, decoder and parser together. If just one of them were reset,
// the parser would judge references against pictures the decoder no longer has. With no decoder
// yet, the main side is left alone.
int32_t VideoReceiver::ResetDecoder() {
  CriticalSectionScoped cs(receive_crit_sect_.get());
  if (decoder_ != nullptr) {
    receiver_.Initialize();
    timing_.Reset();
    decoder_->Reset();
    parser_->ReinitParser();
  }
  // A passive dual receiver is not in use and needs no restart; the dual decoder goes in any case,
  // since its state no longer matches the main one.
  if (dual_receiver_.State() != kPassive) dual_receiver_.Initialize();
  if (dual_decoder_ != nullptr) {
    codec_data_base_.ReleaseDecoder(dual_decoder_);
    dual_decoder_ = nullptr;
  }
  return VCM_OK;
}

int32_t VideoReceiver::FlushDecoderFrames() {
  if (decoder_ != nullptr) decoder_->FlushRemainmingFrames();
  return VCM_OK;
}

int32_t VideoReceiver::ReceiveCodec(VideoCodec* current_receive_codec) const {
  CriticalSectionScoped cs(receive_crit_sect_.get());
  if (current_receive_codec == nullptr) return VCM_PARAMETER_ERROR;
  return codec_data_base_.ReceiveCodec(current_receive_codec) ? VCM_OK : VCM_GENERAL_ERROR;
}

VideoCodecType VideoReceiver::ReceiveCodec() const {
  CriticalSectionScoped cs(receive_crit_sect_.get());
  return codec_data_base_.ReceiveCodec();
}

// Buffered route: inserts the packet and returns, leaving the decoding to a later call. Own mode:
// the payload is one whole frame, which is checked and decoded here, so the result describes the
// frame itself.
int32_t VideoReceiver::IncomingPacket(const uint8_t* incoming_payload, uint32_t payload_length,
                                      const TavixRtcRTPHeader& rtp_info, int /*uid*/) {
  // Keeps a null pointer from travelling on with a length other than zero.
  if (incoming_payload == nullptr) payload_length = 0;
  if (!OwnVideoModeOn(config_)) {
    const VCMPacket packet(incoming_payload, payload_length, rtp_info);
    int32_t ret;
    // While active, the dual buffer gets the packet first. An error there other than a flush
    // returns at once, and the main buffer does not see the packet.
    if (dual_receiver_.State() != kPassive) {
      ret = dual_receiver_.InsertPacket(packet, rtp_info.video.width, rtp_info.video.height);
      if (ret == VCMReceiver::kFlushed) {
        RequestKeyFrame();
        // The reset is left to PumpFrame, because ResetDecoder needs the receive lock and
        // PumpFrame holds that through its whole wait.
        reset_decoder_pending_ = true;
      } else if (ret < 0) {
        return ret;
      }
    }
    ret = receiver_.InsertPacket(packet, rtp_info.video.width, rtp_info.video.height);
    if (ret == VCMReceiver::kFlushed) {
      RequestKeyFrame();
      reset_decoder_pending_ = true;
    } else if (ret < 0) {
      return ret;
    }
    return VCM_OK;
  }

  // The system's own video mode: one whole frame, decoded at once.
  EncodedImage image;
  image._encodedWidth = rtp_info.video.width;
  image._encodedHeight = rtp_info.video.height;
  image._timeStamp = rtp_info.header.timestamp;
  // Each frame goes in as a delta frame, whatever it holds; for H264 the parser's IDR finding is
  // added through SetE264Info further down.
  image._frameType = kDeltaFrame;
  // The image points at the caller's bytes, so they must stay valid until this call returns. The
  // cast is there because the field is not const.
  image._buffer = const_cast<uint8_t*>(incoming_payload);
  image._length = payload_length;
  image._size = payload_length;
  image._completeFrame = true;
  // Turns quarter turns into degrees: 1 gives 90 and 3 gives 270.
  image.rotation_ = rtp_info.header.extension.videoRotation * 90;
  VCMEncodedFrame frame(image);
  // Due now, since this route has no jitter buffer to plan a later render time.
  frame.SetRenderTime(clock_->TimeInMilliseconds());
  frame.SetPayloadType(rtp_info.header.payloadType);
  if (rtp_info.video.codec == kRtpVideoH264) frame.SetE264FrameNum(&rtp_info.video);
  if (listener_ != nullptr) listener_->onDecoderIn(id_);
  if (rtp_info.video.codec != kRtpVideoH264) {
    // The VP8 decoder judges the pictures it predicts from by what was lost.
    frame.SetMissingFrame(rtp_info.video.predecessorLost);
    return Decode(frame);
  }

  const uint32_t frame_number = rtp_info.video.h264.frameNumber;
  // Fills the parser fields that SetE264Info and Decode(frame) read, so it must stay ahead of
  // both.
  if (parser_->IsDecodable(frame.Buffer(), static_cast<int>(frame.Length()), frame_number)) {
    frame.SetE264Info(static_cast<uint32_t>(parser_->last_poc),
                      static_cast<uint32_t>(parser_->last_max_num_reorder_frames),
                      parser_->last_idr_flag != 0 || parser_->mmco5);
    return Decode(frame);
  }
  Trace::Add(kTraceDebug, kTraceVideoCoding, static_cast<int>(static_cast<uint32_t>(id_) << 16),
             "Failed to decode frame %u, ref %d not found, cur %d, uid (%u)", frame.TimeStamp(),
             static_cast<int>(parser_->GetRefIdxL0()), static_cast<int>(frame_number),
             static_cast<unsigned>(id_));
  if (listener_ != nullptr) listener_->onParserStat(id_, true);
  if (bc_manager_ != nullptr) bc_manager_->OnDecodingResult(static_cast<unsigned>(id_), false, -1);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  // A refused frame does not reach Decode(frame), so the clock is started here. It is the same
  // clock, so refusals by the parser and errors from the decoder count as one run.
  if (first_decode_error_ms_ == kNoDecodeError) first_decode_error_ms_ = now_ms;
  if (!LiveBroadcasting()) {
    // Example: pictures were showing and a frame is refused at 1000 ms, which asks at once and
    // clears the clock. The next refusal at 1033 restarts it, and with a key frame already seen
    // the next request waits for a refusal later than 3033.
    bool request = BrokenPictureAsksAtOnce();
    if (request) {
      // asked at once
    } else if (!parser_->key_frame_seen && now_ms - first_decode_error_ms_ > kKeyRequestNoKeySeenMs) {
      Trace::Add(kTraceInfo, kTraceVideoCoding, static_cast<int>(static_cast<uint32_t>(id_) << 16),
                 "Do not received I frame yet, Intra Request for uid (%u)",
                 static_cast<unsigned>(id_));
      request = true;
    } else if (now_ms - first_decode_error_ms_ > kKeyRequestOtherErrorMs) {
      Trace::Add(kTraceInfo, kTraceVideoCoding, static_cast<int>(static_cast<uint32_t>(id_) << 16),
                 "For other decode err, Intra Request for uid (%u)", static_cast<unsigned>(id_));
      request = true;
    }
    // Unlike in Decode(frame), a request that went out does not change the result: the refused
    // frame still returns VCM_GENERAL_ERROR.
    if (request && RequestKeyFrame() == VCM_OK) first_decode_error_ms_ = kNoDecodeError;
  }
  return VCM_GENERAL_ERROR;
}

int32_t VideoReceiver::SetMinimumPlayoutDelay(uint32_t min_playout_delay_ms) {
  timing_.set_min_playout_delay(min_playout_delay_ms);
  return VCM_OK;
}

int32_t VideoReceiver::SetMaximumPlayoutDelay(uint32_t max_playout_delay_ms) {
  timing_.set_max_playout_delay(max_playout_delay_ms);
  return VCM_OK;
}

int32_t VideoReceiver::SetRenderDelay(uint32_t time_ms) {
  timing_.set_render_delay(time_ms);
  return VCM_OK;
}

int32_t VideoReceiver::Delay() const { return static_cast<int32_t>(timing_.TargetVideoDelay()); }

int32_t VideoReceiver::ReceivedFrameCount(VCMFrameCount* frame_count) const {
  receiver_.ReceivedFrameCount(frame_count);
  return VCM_OK;
}

uint32_t VideoReceiver::DiscardedPackets() const { return receiver_.DiscardedPackets(); }

int32_t VideoReceiver::SetReceiveChannelParameters(uint32_t rtt) {
  CriticalSectionScoped cs(receive_crit_sect_.get());
  receiver_.UpdateRtt(rtt);
  return VCM_OK;
}

// Sets the NACK modes, key request mode and error modes as one set under both locks. The modes
// that are refused return before anything has changed.
int VideoReceiver::SetReceiverRobustnessMode(int robustness_mode,
                                             VCMDecodeErrorMode decode_error_mode) {
  CriticalSectionScoped cs(receive_crit_sect_.get());
  CriticalSectionScoped process_cs(process_crit_sect_.get());
  switch (robustness_mode) {
    case kNone:
      receiver_.SetNackMode(kNoNack, -1, -1);
      dual_receiver_.SetNackMode(kNoNack, -1, -1);
      // With no NACK and no errors tolerated, a loss can be mended by a key frame alone, hence
      // mode 2.
      key_request_mode_ = decode_error_mode == kNoErrors ? 2 : 0;
      break;
    case kHardNack:
      receiver_.SetNackMode(kNack, -1, -1);
      dual_receiver_.SetNackMode(kNoNack, -1, -1);
      key_request_mode_ = 0;
      break;
    case kSoftNack:
    case kReferenceSelection:
      return VCM_NOT_IMPLEMENTED;
    case kDualDecoder:
      // In this mode the main receiver plays on through losses while the dual one repairs them,
      // which makes no sense if the main one may not decode with errors.
      if (decode_error_mode == kNoErrors) return VCM_PARAMETER_ERROR;
      receiver_.SetNackMode(kNack, 0, 0);
      dual_receiver_.SetNackMode(kNack, -1, -1);
      key_request_mode_ = 0;
      break;
    default:
      break;
  }
  receiver_.SetDecodeErrorMode(decode_error_mode);
  dual_receiver_.SetDecodeErrorMode(kNoErrors);
  return VCM_OK;
}

int32_t VideoReceiver::SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode) {
  CriticalSectionScoped cs(receive_crit_sect_.get());
  receiver_.SetDecodeErrorMode(decode_error_mode);
  return VCM_OK;
}

void VideoReceiver::SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                                    int max_incomplete_time_ms) {
  // Zero leaves the stored size as it was, though the receivers are still given the zero.
  if (max_nack_list_size != 0) {
    CriticalSectionScoped receive_cs(receive_crit_sect_.get());
    CriticalSectionScoped process_cs(process_crit_sect_.get());
    // The size is kept in 16 bits, so it is capped first; a plain cast would turn 70000 into 4464.
    max_nack_list_size_ = static_cast<uint16_t>(std::min<size_t>(max_nack_list_size, 0xFFFF));
  }
  receiver_.SetNackSettings(max_nack_list_size, max_packet_age_to_nack, max_incomplete_time_ms);
  dual_receiver_.SetNackSettings(max_nack_list_size, max_packet_age_to_nack,
                                 max_incomplete_time_ms);
}

int VideoReceiver::SetMinReceiverDelay(int desired_delay_ms) {
  return receiver_.SetMinReceiverDelay(desired_delay_ms);
}

// Both receivers first go back to tolerating no errors, and the cases that need errors then switch
// that on for the main one. Moving the reset below the switch would undo those settings.
int32_t VideoReceiver::SetVideoProtection(VCMVideoProtection video_protection, bool enable) {
  receiver_.SetDecodeErrorMode(kNoErrors);
  dual_receiver_.SetDecodeErrorMode(kNoErrors);
  CriticalSectionScoped cs(receive_crit_sect_.get());
  switch (video_protection) {
    case kProtectionNack:
    case kProtectionNackReceiver:
      receiver_.SetNackMode(enable ? kNack : kNoNack, -1, -1);
      break;
    case kProtectionDualDecoder:
      if (enable) {
        receiver_.SetNackMode(kNack, 0, 0);
        dual_receiver_.SetNackMode(kNack, -1, -1);
        receiver_.SetDecodeErrorMode(kWithErrors);
      } else {
        dual_receiver_.SetNackMode(kNoNack, -1, -1);
      }
      break;
    case kProtectionNackFEC:
      if (enable) {
        receiver_.SetNackMode(kNack, 20, -1);
        receiver_.SetDecodeErrorMode(kNoErrors);
      } else {
        receiver_.SetNackMode(kNoNack, -1, -1);
      }
      break;
    case kProtectionKeyOnLoss: {
      CriticalSectionScoped process_cs(process_crit_sect_.get());
      if (enable) {
        key_request_mode_ = 2;
        receiver_.SetDecodeErrorMode(kWithErrors);
      } else if (key_request_mode_ == 2) {
        key_request_mode_ = 0;
      } else {
        return VCM_PARAMETER_ERROR;
      }
      break;
    }
    case kProtectionKeyOnKeyLoss: {
      CriticalSectionScoped process_cs(process_crit_sect_.get());
      if (enable) {
        key_request_mode_ = 1;
      } else if (key_request_mode_ == 1) {
        key_request_mode_ = 0;
      } else {
        return VCM_PARAMETER_ERROR;
      }
      break;
    }
    default:
      break;
  }
  return VCM_OK;
}

// On entry size is the room in nack_list, on return the number of entries written. The main
// receiver is asked first; the dual one is asked when that gave no entries, and its status is then
// the one acted on.
int32_t VideoReceiver::NackList(uint16_t* nack_list, uint16_t* size) {
  VCMNackStatus nack_status = kNackOk;
  uint16_t nack_list_length = 0;
  if (receiver_.NackMode() == kNack)
    nack_status = receiver_.NackList(nack_list, *size, &nack_list_length);
  if (nack_list_length == 0 && dual_receiver_.State() != kPassive)
    nack_status = dual_receiver_.NackList(nack_list, *size, &nack_list_length);
  *size = nack_list_length;
  switch (nack_status) {
    case kNackNeedMoreMemory:
      Trace::Add(kTraceError, kTraceVideoCoding, static_cast<int>(static_cast<uint32_t>(id_) << 16), "Out of memory");
      return VCM_MEMORY;
    case kNackKeyFrameRequest:
      // No receive lock here: Process asks under the process lock, and the
      // receive lock must come first wherever both are taken.
      Trace::Add(kTraceWarning, kTraceVideoCoding, static_cast<int>(static_cast<uint32_t>(id_) << 16),
                 "Failed to get NACK list, requesting key frame");
      return RequestKeyFrame();
    default:
      break;
  }
  return VCM_OK;
}

// Gives the time to the nearest due timer, counting the retransmission timer just while NACK or
// the dual receiver is active. With 400 ms left for statistics, 120 for key requests and 7 for
// retransmission it returns 7, or 120 when neither is active.
int32_t VideoReceiver::TimeUntilNextProcess() {
  int64_t time_until_next_process = receive_stats_timer_.TimeUntilProcess();
  if (receiver_.NackMode() != kNoNack || dual_receiver_.State() != kPassive) {
    time_until_next_process =
        std::min(time_until_next_process, retransmission_timer_.TimeUntilProcess());
  }
  time_until_next_process = std::min(time_until_next_process, key_request_timer_.TimeUntilProcess());
  return static_cast<int32_t>(time_until_next_process);
}

// Runs whatever is due, each timer on its own. Callbacks are made with the process lock held, so
// they must not call methods here that take the receive lock, such as ReceiveCodec: that would
// reverse the lock order and could deadlock.
int32_t VideoReceiver::Process() {
  int32_t return_value = VCM_OK;
  if (receive_stats_timer_.TimeUntilProcess() == 0) {
    receive_stats_timer_.Processed();
    CriticalSectionScoped cs(process_crit_sect_.get());
    if (receive_stats_callback_ != nullptr) {
      uint32_t bitrate = 0;
      uint32_t frame_rate = 0;
      receiver_.ReceiveStatistics(&bitrate, &frame_rate);
      receive_stats_callback_->OnReceiveStatisticsUpdate(bitrate, frame_rate);
    }
    if (decoder_timing_callback_ != nullptr) {
      int decode_ms, max_decode_ms, current_delay_ms, target_delay_ms, jitter_buffer_ms,
          min_playout_delay_ms, render_delay_ms;
      timing_.GetTimings(&decode_ms, &max_decode_ms, &current_delay_ms, &target_delay_ms,
                         &jitter_buffer_ms, &min_playout_delay_ms, &render_delay_ms);
      decoder_timing_callback_->OnDecoderTiming(decode_ms, max_decode_ms, current_delay_ms,
                                                target_delay_ms, jitter_buffer_ms,
                                                min_playout_delay_ms, render_delay_ms);
    }
    if (render_buffer_callback_ != nullptr)
      render_buffer_callback_->RenderBufferSizeMs(receiver_.RenderBufferSizeMs());
  }
  // Restarting the timer keeps TimeUntilNextProcess from returning 0 again and again after it has
  // run out.
  if (key_request_timer_.TimeUntilProcess() == 0) key_request_timer_.Processed();
  if (retransmission_timer_.TimeUntilProcess() == 0) {
    retransmission_timer_.Processed();
    CriticalSectionScoped cs(process_crit_sect_.get());
    if (packet_request_callback_ != nullptr) {
      // Serves as capacity going into NackList and as count coming out, so the vector must be
      // sized from it before the call. With no entries the callback is not made.
      uint16_t length = max_nack_list_size_;
      std::vector<uint16_t> nack_list(length);
      const int32_t ret = NackList(nack_list.data(), &length);
      if (ret != VCM_OK && return_value == VCM_OK) return_value = ret;
      if (length > 0) packet_request_callback_->ResendPackets(nack_list.data(), length);
    }
  }
  return return_value;
}

}  // namespace vcm
}  // namespace TavixRTC
