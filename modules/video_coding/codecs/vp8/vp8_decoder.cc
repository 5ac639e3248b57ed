/*
 * Decodes VP8 through libvpx and keeps track of which of the three reference buffers still hold
 * undamaged pictures. Decode checks the input, runs libvpx, updates that table, sends feedback and
 * passes the picture to the callback through ReturnFrame. InitDecode and a registered callback
 * must come first, and non-empty frames are turned away until a key frame has been decoded. Copy
 * builds a second decoder in the same state by replaying the last key frame and moving the
 * references across.
 */
#include "modules/video_coding/codecs/vp8/vp8_decoder.h"

#include <cstring>
#include <memory>

#include "modules/video_coding/codec_database.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"
#include "video_codecs/vp8/vp8_ref_image.h"

namespace TavixRTC {

namespace {
// libvpx's real-time deadline (the decoder ignores it).
constexpr long kDecodeDeadline = 1;

// libvpx's buffer bits, in the order of our intact table.
constexpr int kRefBits[3] = {VP8_LAST_FRAME, VP8_GOLD_FRAME, VP8_ALTR_FRAME};

// Ten bytes cover the 3-byte tag, the 3-byte start code and the two 16-bit sides. The length test
// comes first, so an empty buffer is never read.
bool IsKeyFrameTag(const uint8_t* data, size_t length) {
  // Frame tag bit 0 clear, then the start code of a key frame.
  return length >= 10 && (data[0] & 1) == 0 && data[3] == 0x9d && data[4] == 0x01 &&
         data[5] == 0x2a;
}

// Width and height of a key frame, scaling bits dropped.
uint32_t KeyFramePixels(const uint8_t* data) {
  // Low byte first: 80 02 gives 0x0280, or 640. Call only after IsKeyFrameTag has confirmed the
  // ten bytes. Two 14-bit sides multiply without overflowing 32 bits.
  const uint32_t w = (data[6] | (data[7] << 8)) & 0x3fff;
  const uint32_t h = (data[8] | (data[9] << 8)) & 0x3fff;
  return w * h;
}
}  // namespace

// The caller owns the decoder.
VideoDecoder* VP8DecoderImpl::Create() { return new VP8DecoderImpl(); }

VP8DecoderImpl::VP8DecoderImpl() {}

VP8DecoderImpl::~VP8DecoderImpl() { Release(); }

// May run repeatedly, since flags guard the libvpx context and the scratch image. A failed destroy
// is reported only after the rest has been released.
int32_t VP8DecoderImpl::Release() {
  last_key_buffer_.clear();
  last_key_frame_ = EncodedImage();
  int32_t result = 0;
  if (decoder_open_) {
    if (vpx_codec_destroy(&decoder_) != VPX_CODEC_OK) result = VIDEO_CODEC_CONVERSION_FAILED;
    decoder_open_ = false;
  }
  if (ref_image_alloc_) {
    vpx_img_free(&ref_image_);
    ref_image_alloc_ = false;
  }
  inited_ = false;
  return result;
}

// Shared by InitDecode and by the recovery after a failed key frame. The size is left at 0 because
// it comes from the stream, and a core count below 1 becomes 1.
int32_t VP8DecoderImpl::InitContext(int cores) {
  vpx_codec_dec_cfg_t cfg;
  cfg.threads = static_cast<unsigned int>(cores < 1 ? 1 : cores);
  cfg.w = 0;
  cfg.h = 0;
  // Frame threading is not VP8's; post-processing must be asked for at open.
  if (vpx_codec_dec_init(&decoder_, vpx_codec_vp8_dx(), &cfg, VPX_CODEC_USE_POSTPROC) !=
      VPX_CODEC_OK) {
    Trace::Add(kTraceError, kTraceVideoCoding, -1, "%s vpx_codec_dec_init failed cores %d",
               "InitDecode", cores);
    return VIDEO_CODEC_CONVERSION_FAILED;
  }
  decoder_open_ = true;
  vp8_postproc_cfg_t pp = {VP8_DEBLOCK | VP8_DEMACROBLOCK, 3, 0};
  vpx_codec_control(&decoder_, VP8_SET_POSTPROC, &pp);
  // A new context holds no pictures, so a key frame is required and no reference counts as intact.
  seen_key_ = false;
  for (bool& b : intact_) b = false;
  return 0;
}

int32_t VP8DecoderImpl::InitDecode(const VideoCodec* settings, int32_t cores) {
  if (settings == nullptr) return VIDEO_CODEC_ERR_PARAMETER;
  // Frees the context of an earlier init, which would otherwise leak when a new one is opened over
  // it.
  const int32_t released = Release();
  if (released < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, -1, "%s Release failed cores %d", "InitDecode",
               cores);
    return released;
  }
  if (settings->codecType == kVideoCodecVP8) {
    feedback_mode_ = settings->codecSpecific.VP8.feedbackModeOn;
  }
  own_mode_ = OwnVideoModeOn(settings->extra_options);
  cores_ = cores;
  const int32_t opened = InitContext(cores);
  if (opened != 0) return opened;
  // Kept so that Reset and Copy can initialise with the same settings.
  codec_ = *settings;
  // -1 means that no damage is being counted.
  propagation_cnt_ = -1;
  inited_ = true;
  return 0;
}

int32_t VP8DecoderImpl::Reset() {
  if (!inited_) return VIDEO_CODEC_UNINITIALIZED;
  const VideoCodec settings = codec_;
  InitDecode(&settings, 1);
  propagation_cnt_ = -1;
  mfqe_on_ = false;
  return 0;
}

// |which| is a libvpx reference bit. ref.img copies only the descriptor, so the pixels land in the
// planes |img| already points to, which must be allocated at the reference's size.
bool VP8DecoderImpl::CopyReference(int which, vpx_image_t* img) {
  if (!decoder_open_) return false;
  vpx_ref_frame_t ref;
  ref.frame_type = static_cast<vpx_ref_frame_type_t>(which);
  ref.img = *img;
  return vpx_codec_control(&decoder_, VP8_COPY_REFERENCE, &ref) == VPX_CODEC_OK;
}

int32_t VP8DecoderImpl::Decode(const EncodedImage& input, bool missing_frames,
                               const RTPFragmentationHeader* /*fragmentation*/,
                               const CodecSpecificInfo* info, int64_t /*render_time_ms*/) {
  if (!inited_ || callback_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCoding, -1, "Decoder: uninited");
    return VIDEO_CODEC_UNINITIALIZED;
  }
  // A null buffer with length 0 gets past this check; it goes to libvpx as a missing frame.
  if ((input._buffer == nullptr && input._length > 0) || input._length > input._size ||
      input._length > kMaxFrameBytes) {
    ResetPositiveCounter();
    Trace::Add(kTraceError, kTraceVideoCoding, -1, "Decoder: null buffer");
    return VIDEO_CODEC_ERR_PARAMETER;
  }
  // The first frame above the base layer adds VP8_MFQE to the post-processing; mfqe_on_ prevents
  // repeating the control call for each later frame.
  if (info != nullptr && info->codecType == kVideoCodecVP8 &&
      info->codecSpecific.VP8.temporalIdx != 0 && !mfqe_on_) {
    vp8_postproc_cfg_t pp = {VP8_DEBLOCK | VP8_DEMACROBLOCK | VP8_MFQE, 3, 0};
    vpx_codec_control(&decoder_, VP8_SET_POSTPROC, &pp);
    mfqe_on_ = true;
  }
  const bool key = input._frameType == kKeyFrame;
  // The first damaged frame sets the counter to 1, and each later frame adds 1, damaged or not,
  // until a complete key frame puts it back to -1.
  if (!feedback_mode_) {
    if (key && input._completeFrame) {
      propagation_cnt_ = -1;
    } else if ((key && !input._completeFrame) ||
               (!key && (!input._completeFrame || missing_frames))) {
      propagation_cnt_ = propagation_cnt_ == -1 ? 1 : propagation_cnt_ + 1;
    } else if (propagation_cnt_ >= 0) {
      ++propagation_cnt_;
    }
  }
  if (missing_frames) {
    // A lost frame would have refreshed LAST: what LAST holds is stale.
    intact_[0] = false;
    Trace::Add(kTraceError, kTraceVideoCoding, -1, "Decoder: frame missing, do not render");
  }
  // libvpx rejects a non-null pointer with size 0, so an empty input must be passed as null.
  const uint8_t* data = input._length > 0 ? input._buffer : nullptr;
  const bool key_bits = data != nullptr && IsKeyFrameTag(data, input._length);
  // Decided by the bitstream, not by the frame's label: a delta frame has nothing to predict from
  // before the first key frame.
  if (data != nullptr && !key_bits && !seen_key_) {
    ResetPositiveCounter();
    Trace::Add(kTraceError, kTraceVideoCoding, -1,
               "Decoder: failed to decode one frame, decoder uninitialized");
    return kUninitializedStream;
  }
  // Must precede the decode call, where libvpx would allocate buffers for the announced size.
  if (key_bits && KeyFramePixels(data) > kMaxPixels) {
    ResetPositiveCounter();
    Trace::Add(kTraceError, kTraceVideoCoding, -1, "Decoder: key frame of %u pixels refused",
               KeyFramePixels(data));
    return VIDEO_CODEC_ERR_PARAMETER;
  }
  const int64_t start = Clock::GetRealTimeClock()->TimeInMilliseconds();
  const vpx_codec_err_t err =
      vpx_codec_decode(&decoder_, data, input._length, nullptr, kDecodeDeadline);
  if (err != VPX_CODEC_OK) {
    ResetPositiveCounter();
    // libvpx may have refreshed buffers before failing.
    for (bool& b : intact_) b = false;
    if (key_bits) {
      // A key frame that fails part-way may have resized libvpx's buffers
      // without finishing them, and copying its references out afterwards
      // reads through broken indices. Start afresh: the stream waits for the
      // next key frame, as it would have to anyway.
      vpx_codec_destroy(&decoder_);
      // InitContext sets this again on success. If it fails, the cleared flag keeps Release from
      // destroying the context twice, and the cleared inited_ makes later calls return
      // VIDEO_CODEC_UNINITIALIZED.
      decoder_open_ = false;
      last_key_buffer_.clear();
      last_key_frame_ = EncodedImage();
      if (InitContext(cores_) != 0) inited_ = false;
    }
    Trace::Add(kTraceError, kTraceVideoCoding, -1, "Decoder: failed to decode one frame, code %d",
               static_cast<int>(err));
    return VIDEO_CODEC_ERROR;
  }
  decode_time_ms_ += Clock::GetRealTimeClock()->TimeInMilliseconds() - start;
  if (key_bits) seen_key_ = true;
  // The copy replays the last key frame libvpx took, whatever the frame was
  // labelled: its size is the size of every reference buffer now.
  if (key_bits) {
    // Copied because the input's bytes belong to the caller. The image copied next still points at
    // those bytes, so its pointer and size are redirected to this buffer.
    last_key_buffer_.assign(data, data + input._length);
    last_key_frame_ = input;
    last_key_frame_._buffer = last_key_buffer_.data();
    last_key_frame_._size = static_cast<uint32_t>(last_key_buffer_.size());
  }
  vpx_codec_iter_t iter = nullptr;
  // The image stays the property of libvpx, and is null when there is nothing to show.
  const vpx_image_t* img = vpx_codec_get_frame(&decoder_, &iter);

  int corrupted = 0, used = 0, updates = 0;
  // For an empty input the three values stay 0, so no entry of intact_ changes further down.
  if (data != nullptr) {
    if (vpx_codec_control(&decoder_, VP8D_GET_FRAME_CORRUPTED, &corrupted) != VPX_CODEC_OK ||
        vpx_codec_control(&decoder_, VP8D_GET_LAST_REF_USED, &used) != VPX_CODEC_OK ||
        vpx_codec_control(&decoder_, VP8D_GET_LAST_REF_UPDATES, &updates) != VPX_CODEC_OK) {
      ResetPositiveCounter();
      return VIDEO_CODEC_ERROR;
    }
  }
  bool clean = corrupted == 0;
  if (key_bits) {
    // A key frame replaces all three buffers and predicts from none, so the earlier state of the
    // references does not matter.
    updates = VP8_LAST_FRAME | VP8_GOLD_FRAME | VP8_ALTR_FRAME;
  } else {
    for (int i = 0; i < 3; ++i) {
      // Damage spreads through prediction: a frame that libvpx decoded without complaint is still
      // not clean if it used a damaged buffer.
      if ((used & kRefBits[i]) && !intact_[i]) clean = false;
    }
  }
  for (int i = 0; i < 3; ++i) {
    // Buffers can recover without a key frame: if LAST was lost and a delta frame predicts only
    // from an intact golden, the LAST it writes is intact again.
    if (updates & kRefBits[i]) intact_[i] = clean;
  }
  if (own_mode_ && !clean) {
    // The own mode's references are acknowledged pictures: a frame predicted
    // from a damaged one is refused, neither shown nor reported as decoded,
    // so that the sender never takes it for a good picture to predict from.
    ResetPositiveCounter();
    Trace::Add(kTraceError, kTraceVideoCoding, -1,
               "Decoder: failed to decode one frame, reference lost");
    return VIDEO_CODEC_ERROR;
  }

  if (feedback_mode_) {
    if (key && !input._completeFrame) return VIDEO_CODEC_ERROR;
    if (info != nullptr && info->codecType == kVideoCodecVP8 &&
        info->codecSpecific.VP8.pictureId >= 0) {
      const uint64_t id = static_cast<uint64_t>(info->codecSpecific.VP8.pictureId);
      // Only a clean picture that was stored in golden or alt-ref is reported as a reference. Key
      // frames qualify because all three update bits were set above.
      if (clean && (updates & (VP8_GOLD_FRAME | VP8_ALTR_FRAME))) {
        callback_->ReceivedDecodedReferenceFrame(id);
      }
      // Also reported for a picture that is not clean; the return below then keeps that picture
      // from being shown.
      callback_->ReceivedDecodedFrame(id);
    }
    if (!clean) return kCorruptedFrame;
  }
  // If nothing resets the count, a damaged frame sets 1 and the thirtieth frame after it reaches
  // 31. That frame is answered with an error instead of a picture, and counting restarts from 0.
  if (propagation_cnt_ >= 31) {
    propagation_cnt_ = 0;
    return VIDEO_CODEC_ERROR;
  }
  if (own_mode_ && bc_ != nullptr) bc_->OnDecodingResult(uid_, clean, 0);
  if (missing_frames && !clean) return 0;  // a concealed picture is not shown
  // The mark travels with the picture: 1 for clean, 2 for one shown despite damage.
  const int32_t ret = ReturnFrame(img, input._timeStamp, clean ? 1 : 2, input.rotation_);
  if (ret < 0) ResetPositiveCounter();
  return ret;
}

int32_t VP8DecoderImpl::ReturnFrame(const vpx_image_t* img, uint32_t timestamp, int mark,
                                    int rotation) {
  // libvpx had no picture to show; the positive result tells this apart from an error.
  if (img == nullptr) return 1;
  const int h = static_cast<int>(img->d_h);
  // Chroma rows are rounded up, so 5 luma rows have 3. Plane sizes are computed from the strides
  // because libvpx's rows can be wider than the picture.
  const int ch = (h + 1) / 2;
  const int r = decoded_image_.CreateFrame(
      img->stride[VPX_PLANE_Y] * h, img->planes[VPX_PLANE_Y], img->stride[VPX_PLANE_U] * ch,
      img->planes[VPX_PLANE_U], img->stride[VPX_PLANE_V] * ch, img->planes[VPX_PLANE_V],
      static_cast<int>(img->d_w), h, img->stride[VPX_PLANE_Y], img->stride[VPX_PLANE_U],
      img->stride[VPX_PLANE_V]);
  if (r != 0) return VIDEO_CODEC_ERROR;
  decoded_image_.set_timestamp(timestamp);
  decoded_image_.set_rotation(rotation);
  decoded_image_.texture_aux = mark;
  const int32_t ret = callback_->Decoded(uid_, decoded_image_);
  if (ret != 0) return ret;
  // Recorded only once the callback has accepted a picture; Copy refuses to work before that.
  image_format_ = static_cast<int>(img->fmt);
  return 0;
}

// Returns null if a step fails, with the unique_ptr freeing the half-built decoder; on success the
// caller owns the result. The callback is not among the fields carried over.
VideoDecoder* VP8DecoderImpl::Copy() {
  if (!inited_ || !seen_key_ || image_format_ < 0 ||
      !IsKeyFrameTag(last_key_buffer_.data(), last_key_buffer_.size())) {
    return nullptr;
  }
  std::unique_ptr<VP8DecoderImpl> copy(new VP8DecoderImpl());
  if (copy->InitDecode(&codec_, 1) != 0) return nullptr;
  // Replaying the key frame makes libvpx allocate the copy's buffers; their content is then
  // replaced by this decoder's references.
  if (vpx_codec_decode(&copy->decoder_, last_key_buffer_.data(),
                       static_cast<unsigned int>(last_key_buffer_.size()), nullptr,
                       kDecodeDeadline) != VPX_CODEC_OK) {
    return nullptr;
  }
  // The references move across only between buffers of one size, which
  // libvpx does not check for us: the copy's are the size of the key frame
  // it just decoded, the last one this decoder took, and so are ours.
  vpx_codec_iter_t iter = nullptr;
  const vpx_image_t* shown = vpx_codec_get_frame(&copy->decoder_, &iter);
  if (shown == nullptr) return nullptr;
  // Read before the iterator is used again, as the image belongs to the copy's decoder.
  const unsigned int w = shown->d_w, h = shown->d_h;
  while (vpx_codec_get_frame(&copy->decoder_, &iter) != nullptr) {
  }
  // Reference buffers cover whole 16-pixel macroblocks: a height of 1080 becomes 1088, while 640
  // stays as it is.
  const unsigned int aw = (w + 15) & ~15u, ah = (h + 15) & ~15u;
  // The scratch image is kept between calls and reallocated only when the size or format changes.
  if (!ref_image_alloc_ || ref_image_.d_w != aw || ref_image_.d_h != ah ||
      static_cast<int>(ref_image_.fmt) != image_format_) {
    if (ref_image_alloc_) vpx_img_free(&ref_image_);
    if (kolvane::vp8::AllocReferenceImage(&ref_image_, w, h) == nullptr) {
      // The old image has already been freed, so the flag must be cleared or Release would free it
      // again.
      ref_image_alloc_ = false;
      return nullptr;
    }
    ref_image_alloc_ = true;
  }
  for (int which : kRefBits) {
    vpx_ref_frame_t ref;
    ref.frame_type = static_cast<vpx_ref_frame_type_t>(which);
    // The descriptor shares ref_image_'s planes, so one scratch image carries the three references
    // across in turn, read from this decoder and written into the copy.
    ref.img = ref_image_;
    if (vpx_codec_control(&decoder_, VP8_COPY_REFERENCE, &ref) != VPX_CODEC_OK) return nullptr;
    if (vpx_codec_control(&copy->decoder_, VP8_SET_REFERENCE, &ref) != VPX_CODEC_OK)
      return nullptr;
  }
  copy->feedback_mode_ = feedback_mode_;
  copy->image_format_ = image_format_;
  copy->last_key_buffer_ = last_key_buffer_;
  copy->last_key_frame_ = last_key_frame_;
  // The struct copy still points into this decoder's buffer; it has to point at the copy's own
  // bytes to outlive this decoder.
  copy->last_key_frame_._buffer = copy->last_key_buffer_.data();
  copy->seen_key_ = seen_key_;
  // The references came across as they are, so their damage state must go with them.
  for (int i = 0; i < 3; ++i) copy->intact_[i] = intact_[i];
  copy->propagation_cnt_ = propagation_cnt_;
  return copy.release();
}

}  // namespace TavixRTC
