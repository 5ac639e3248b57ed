// H.264 decoding on the platform's decompression session: NV12 pictures turned
// into I420 and put back into display order by their picture order count, and
// the thin decoder the codec database makes for the hardware path.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "modules/video_coding/video_codec_interface.h"
#include "platform/videotoolbox/decompression_session.h"

namespace TavixRTC {

// One pooled picture: without a buffer while its slot is free.
struct H264VideoToolboxFrame {
  I420VideoFrame frame;
  bool has_picture = false;
  uint32_t order_value = 0;
  bool restart = false;
};

// The pictures waiting for their turn in display order. The session hands
// pictures out in decode order; up to |depth| of them are held, and each one
// more delivers the earliest in display order (a restart ends the search:
// pictures before it come first). Every picture is delivered once.
class H264ReorderPool {
 public:
  static constexpr int kSlots = 5;
  typedef void (*Deliver)(void* context, I420VideoFrame& frame);

  // |picture| is taken over (swapped out).
  void Add(I420VideoFrame* picture, uint32_t order_value, bool restart, uint32_t depth,
           Deliver deliver, void* context);
  // Delivers everything held, by display order.
  void Flush(Deliver deliver, void* context);
  // Drops everything held.
  void Clear();
  int Held() const;

 private:
  void DeliverOne(Deliver deliver, void* context);

  H264VideoToolboxFrame slots_[kSlots];
  int count_ = 0;
};

class H264VideoToolboxDecoder : public VideoDecoder {
 public:
  H264VideoToolboxDecoder();
  ~H264VideoToolboxDecoder() override;

  int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Reset() override;
  void SetUid(unsigned int uid) override { uid_ = uid; }
  void RegisterBcManager(BcManager*) override {}
  void FlushRemainmingFrames() override;
  bool GetIsHardware() override { return true; }
  const char* ImplementationName() const { return "VideoToolbox"; }

  // For tests: sessions made since construction.
  int sessions_created() const { return sessions_created_; }

  // The session's output, on its thread.
  void OnPicture(void* params, OSStatus status, CVImageBufferRef image);

 private:
  int32_t ResetDecompressionSession();
  void DestroySession();
  static void DeliverTo(void* context, I420VideoFrame& frame);

  // Read on the session's thread while the decode thread may set them.
  std::atomic<unsigned int> uid_{0};
  std::atomic<DecodedImageCallback*> callback_{nullptr};
  CMVideoFormatDescriptionRef format_ = nullptr;
  VTDecompressionSessionRef session_ = nullptr;
  std::mutex pool_mutex_;
  H264ReorderPool pool_;
  std::atomic<uint32_t> reorder_depth_{0};
  int sessions_created_ = 0;
};

class H264HardwareDecoder : public VideoDecoder {
 public:
  static VideoDecoder* Create();
  static bool isH264HardwareSupported() { return true; }

  explicit H264HardwareDecoder(VideoDecoder* decoder) : decoder_(decoder) {}
  ~H264HardwareDecoder() override {}
  const char* ImplementationName() const { return "Hardware H264 Decoder"; }

  int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores) override {
    return decoder_->InitDecode(settings, number_of_cores);
  }
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) override {
    return decoder_->Decode(input_image, missing_frames, fragmentation, codec_specific_info,
                            render_time_ms);
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    return decoder_->RegisterDecodeCompleteCallback(callback);
  }
  int32_t Release() override { return decoder_->Release(); }
  int32_t Reset() override { return decoder_->Reset(); }
  void SetUid(unsigned int uid) override { decoder_->SetUid(uid); }
  void RegisterBcManager(BcManager* bc) override { decoder_->RegisterBcManager(bc); }
  void FlushRemainmingFrames() override { decoder_->FlushRemainmingFrames(); }
  bool GetIsHardware() override { return decoder_->GetIsHardware(); }

 private:
  std::unique_ptr<VideoDecoder> decoder_;
};

}  // namespace TavixRTC
