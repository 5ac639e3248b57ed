// The receive half of the video coding module, one per remote user: RTP
// payloads (or, in the system's own video mode, whole frames) in; decoded
// pictures, NACK lists, key-frame requests, statistics and timing out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "modules/video_coding/codec_database.h"
#include "modules/video_coding/generic_decoder.h"
#include "modules/video_coding/h264/parser_h264.h"
#include "modules/video_coding/receiver.h"
#include "modules/video_coding/timing.h"
#include "modules/video_coding/video_coding_defines.h"
#include "modules/video_coding/video_sender.h"

namespace TavixRTC {

// Only the key-frame request is mandatory for an implementer. The slice loss request has a default
// body returning -1, so an implementer that leaves it out reports failure to the caller instead of
// silently accepting the request.
class VCMFrameTypeCallback {
 public:
  virtual int32_t RequestKeyFrame(unsigned int uid) = 0;
  virtual int32_t SliceLossIndicationRequest(uint64_t /*picture_id*/) { return -1; }
  virtual ~VCMFrameTypeCallback() {}
};

class VCMReceiveStatisticsCallback {
 public:
  // Both figures are plain unsigned int, so the compiler won't notice them being swapped; the
  // bitrate comes first.
  virtual int32_t OnReceiveStatisticsUpdate(unsigned int bitrate, unsigned int frame_rate) = 0;
  virtual ~VCMReceiveStatisticsCallback() {}
};

class VCMDecoderTimingCallback {
 public:
  // Seven ints in a row with nothing to tell them apart by type: an override or a caller that
  // changes their order still compiles and reports the wrong figures.
  virtual void OnDecoderTiming(int decode_ms, int max_decode_ms, int current_delay_ms,
                               int target_delay_ms, int jitter_buffer_ms,
                               int min_playout_delay_ms, int render_delay_ms) = 0;
  virtual ~VCMDecoderTimingCallback() {}
};

class VCMPacketRequestCallback {
 public:
  // RTP sequence numbers are 16 bits and wrap, so 0 follows 65535. A list that spans the wrap,
  // such as 65534, 65535, 0, is in order although its last number is the smallest.
  virtual int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) = 0;
  virtual ~VCMPacketRequestCallback() {}
};

class VCMRenderBufferSizeCallback {
 public:
  virtual void RenderBufferSizeMs(int buffer_size_ms) = 0;
  virtual ~VCMRenderBufferSizeCallback() {}
};

// Results of the receive half besides the shared ones.
constexpr int32_t VCM_REQUEST_SLI = 2;
constexpr int32_t VCM_NO_FRAME_DECODED = 3;
// Positive like the two results above, so a caller that tests only for ret < 0 takes a flush for
// success; it has to be compared by value where it matters.
constexpr int32_t VCM_JITTER_BUFFER_FLUSHED = 4;
// From here on the results are negative and are caught by a plain ret < 0 test.
constexpr int32_t VCM_MEMORY = -3;
constexpr int32_t VCM_NO_CODEC_REGISTERED = -8;
constexpr int32_t VCM_JITTER_BUFFER_ERROR = -9;
constexpr int32_t VCM_ERROR_REQUEST_SLI = -12;
constexpr int32_t VCM_DECODER_NOT_INITIALIZED = -40;

// SetReceiverRobustnessMode takes a plain int, so the compiler doesn't tie its argument to these
// values; the numbers have to stay as they are for callers that pass them as integers.
enum ReceiverRobustness {
  kNone = 0,
  kHardNack = 1,
  kSoftNack = 2,
  kDualDecoder = 3,
  kReferenceSelection = 4,
};

namespace vcm {

// Holds two complete receive chains by value, each with its own timing, receiver and decoded-frame
// callback, so the dual chain can run without disturbing the state of the primary one. The codec
// database and the locks are shared by both.
class VideoReceiver {
 public:
  VideoReceiver(const Config* config, int32_t id, Clock* clock, EventFactory* event_factory);
  ~VideoReceiver();
  // Copying is ruled out: the locks and the parser have a single owner, and a copy would share the
  // raw decoder pointers.
  VideoReceiver(const VideoReceiver&) = delete;
  VideoReceiver& operator=(const VideoReceiver&) = delete;

  int32_t InitializeReceiver();
  int32_t RegisterReceiveCodec(const VideoCodec* receive_codec, int32_t number_of_cores,
                               bool require_key_frame);
  int32_t RegisterExternalDecoder(VideoDecoder* external_decoder, uint8_t payload_type,
                                  bool internal_render_timing);
  int32_t RegisterReceiveCallback(VCMReceiveCallback* receive_callback);
  int32_t RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* callback);
  int32_t RegisterDecoderTimingCallback(VCMDecoderTimingCallback* callback);
  int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback* callback);
  int32_t RegisterPacketRequestCallback(VCMPacketRequestCallback* callback);
  int32_t RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback);
  void RegisterBcManager(BcManager* bc);
  void SetListener(VideoQualityListener* listener);
  void RegisterVideoFileCallback(VCMVideoFileCallback* callback);

  int32_t Decode(uint16_t max_wait_time_ms);
  int32_t PumpFrame(uint16_t max_wait_time_ms);
  int32_t DecodeDualFrame(uint16_t max_wait_time_ms);
  int32_t ResetDecoder();
  int32_t FlushDecoderFrames();

  int32_t ReceiveCodec(VideoCodec* current_receive_codec) const;
  // Gives just the codec type; the overload above fills in the whole codec description and uses
  // its return value for the status.
  VideoCodecType ReceiveCodec() const;
  int32_t IncomingPacket(const uint8_t* incoming_payload, uint32_t payload_length,
                         const TavixRtcRTPHeader& rtp_info, int uid);
  int32_t SetMinimumPlayoutDelay(uint32_t min_playout_delay_ms);
  int32_t SetMaximumPlayoutDelay(uint32_t max_playout_delay_ms);
  int32_t SetRenderDelay(uint32_t time_ms);
  int32_t Delay() const;
  int32_t ReceivedFrameCount(VCMFrameCount* frame_count) const;
  uint32_t DiscardedPackets() const;
  int32_t SetReceiveChannelParameters(uint32_t rtt);

  int SetReceiverRobustnessMode(int robustness_mode, VCMDecodeErrorMode decode_error_mode);
  int32_t SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode);
  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                       int max_incomplete_time_ms);
  int SetMinReceiverDelay(int desired_delay_ms);
  int32_t SetVideoProtection(VCMVideoProtection video_protection, bool enable);

  int32_t RequestKeyFrame();
  // Whether this refusal asks for a key frame at once (own mode, after a shown picture).
  bool BrokenPictureAsksAtOnce();
  int32_t RequestSliceLossIndication(uint64_t picture_id) const;
  int32_t NackList(uint16_t* nack_list, uint16_t* size);

  int32_t TimeUntilNextProcess();
  int32_t Process();

  // Decodes one frame at once (the own-mode path, and the pulled frames).
  int32_t Decode(const VCMEncodedFrame& frame);

  // For tests.
  VCMReceiver* primary_receiver() { return &receiver_; }
  // Like primary_receiver, hands out the address of a member, valid only as long as this object
  // lives.
  VCMReceiver* dual_receiver() { return &dual_receiver_; }
  int key_request_mode() const;
  int64_t first_decode_error_ms() const { return first_decode_error_ms_; }

 private:
  bool LiveBroadcasting() const;
  bool RecordingOnly() const;
  int32_t DecodeH264Checked(VCMEncodedFrame* frame, bool request_key_frames);
  void TraceFailedReference(const VCMEncodedFrame& frame);

  const Config* config_;
  int32_t id_;
  Clock* clock_;
  // Declared ahead of the timings, receivers and codec database, so the locks are destroyed after
  // them and still exist while those members are torn down.
  std::unique_ptr<CriticalSectionWrapper> process_crit_sect_;
  std::unique_ptr<CriticalSectionWrapper> receive_crit_sect_;
  bool receiver_initialized_;
  // The timings come before the receivers because members are built in this order and destroyed in
  // reverse: a receiver given the address of its timing never outlives it.
  VCMTiming timing_;
  VCMTiming dual_timing_;
  VCMReceiver receiver_;
  VCMReceiver dual_receiver_;
  VCMDecodedFrameCallback decoded_frame_callback_;
  VCMDecodedFrameCallback dual_decoded_frame_callback_;
  // These callback pointers own nothing. A registered object has to stay alive for as long as it
  // can still be called through here.
  VCMFrameTypeCallback* frame_type_callback_;
  VCMReceiveStatisticsCallback* receive_stats_callback_;
  VCMDecoderTimingCallback* decoder_timing_callback_;
  VCMPacketRequestCallback* packet_request_callback_;
  VCMRenderBufferSizeCallback* render_buffer_callback_;
  // Raw pointers, so destroying the members frees neither decoder by itself.
  VCMGenericDecoder* decoder_;
  VCMGenericDecoder* dual_decoder_;
  int key_request_mode_;
  uint16_t max_nack_list_size_;
  VCMCodecDataBase codec_data_base_;
  // The timer type comes from video_sender.h. It has no default constructor, so the constructor
  // must give each of the three a period and a clock.
  VCMProcessTimer receive_stats_timer_;
  VCMProcessTimer retransmission_timer_;
  VCMProcessTimer key_request_timer_;
  VideoQualityListener* listener_;
  VCMVideoFileCallback* video_file_callback_;
  // -1 is the only "no error pending" value: a clock at 0 is a time.
  int64_t first_decode_error_ms_;
  // A picture was shown since the last key-frame request (own mode).
  bool picture_intact_ = false;
  // Has no default here, unlike picture_intact_, so the constructor has to set it before anything
  // reads it.
  bool bc_given_;
  BcManager* bc_manager_;
  std::unique_ptr<ParserH264> parser_;
  // Atomic, so one thread can raise it and another can take it without either lock.
  std::atomic<bool> reset_decoder_pending_;
};

}  // namespace vcm
}  // namespace TavixRTC
