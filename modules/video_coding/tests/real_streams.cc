/*
 * Produces H.264 test streams with libx264 and turns decoded pictures into hashes that can be
 * compared. The encoder draws a synthetic moving pattern and returns one Annex B byte vector for
 * each frame the library gives out. The decoder feeds such vectors to libavcodec in order and
 * records size and hash per picture, with the same I420 hash that callers can apply to pictures
 * from another decoder. A separate scanner locates the NAL units inside one vector. Nothing is
 * shared between calls.
 */
#include "modules/video_coding/tests/real_streams.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <x264.h>
}

namespace h264_test {

std::vector<std::vector<uint8_t>> EncodeWithX264(const EncoderSettings& s) {
  std::vector<std::vector<uint8_t>> units;
  x264_param_t param;
  if (x264_param_default_preset(&param, "ultrafast", nullptr) < 0) return units;
  param.i_width = s.width;
  param.i_height = s.height;
  param.i_csp = X264_CSP_I420;
  param.i_threads = 1;
  param.i_lookahead_threads = 1;
  param.b_sliced_threads = 0;
  param.i_frame_reference = s.references;
  param.i_bframe = s.bframes;
  // Key frames asked for by type stay I pictures only while libx264's own
  // interval is never reached.
  param.i_keyint_max = s.recovery_point_keys ? X264_KEYINT_MAX_INFINITE : s.keyint;
  param.i_keyint_min = s.recovery_point_keys ? X264_KEYINT_MAX_INFINITE / 2 : s.keyint;
  param.i_scenecut_threshold = 0;
  param.b_annexb = 1;
  param.b_repeat_headers = 1;
  param.i_log_level = X264_LOG_NONE;
  param.i_fps_num = 30;
  param.i_fps_den = 1;
  param.rc.i_rc_method = X264_RC_CQP;
  param.rc.i_qp_constant = 30;
  param.b_interlaced = s.interlaced ? 1 : 0;
  param.b_aud = s.aud ? 1 : 0;
  // The encoder signals the lowest profile its tools need: switch on the
  // tools that make a main or high stream.
  const std::string profile = s.profile;
  param.b_cabac = profile != "baseline";
  param.analyse.b_transform_8x8 = profile == "high";
  // Comes after the settings above because it limits or rejects what is already set: baseline, for
  // instance, forces B-frames to 0.
  if (x264_param_apply_profile(&param, s.profile) < 0) return units;
  x264_t* encoder = x264_encoder_open(&param);
  if (encoder == nullptr) return units;

  x264_picture_t picture;
  x264_picture_alloc(&picture, X264_CSP_I420, s.width, s.height);
  x264_picture_t out;
  x264_nal_t* nals = nullptr;
  int count = 0;
  std::vector<uint8_t> headers;
  if (s.recovery_point_keys) {
    x264_nal_t* header_nals = nullptr;
    int header_count = 0;
    if (x264_encoder_headers(encoder, &header_nals, &header_count) < 0) {
      x264_picture_clean(&picture);
      x264_encoder_close(encoder);
      return units;
    }
    for (int i = 0; i < header_count; ++i) {
      if (header_nals[i].i_type == NAL_SEI) continue;
      headers.insert(headers.end(), header_nals[i].p_payload,
                     header_nals[i].p_payload + header_nals[i].i_payload);
    }
    // SEI payload type 6, one byte: recovery_frame_cnt 0, no exact match,
    // no broken link, changing_slice_group_idc 0.
    const uint8_t recovery_point[] = {0, 0, 0, 1, 0x06, 0x06, 0x01, 0x84, 0x80};
    // The recovery point goes after the parameter sets, so the whole prefix lands in front of the
    // picture's slices.
    headers.insert(headers.end(), recovery_point, recovery_point + sizeof recovery_point);
  }
  // Copies the output at once, since the library reuses its buffers on the next encode call. The
  // payloads of one call lie back to back, so the first pointer plus the total size covers all NAL
  // units. A size of 0 (frame still held) or below (error) adds no unit, so a short result shows
  // that frames are missing.
  auto collect = [&](int size) {
    if (size <= 0) return;
    units.emplace_back();
    // libx264 may give a frame out a call after it went in: the type of the
    // frame given out says whether it is an asked-for I picture.
    if (s.recovery_point_keys && out.i_type == X264_TYPE_I) units.back() = headers;
    units.back().insert(units.back().end(), nals[0].p_payload, nals[0].p_payload + size);
  };
  for (int f = 0; f < s.frames; ++f) {
    // A moving pattern, so that predicted pictures are not trivial.
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < s.width; ++x) {
        // For x=16, y=1, f=2 this gives 64 ^ 39 = 103.
        picture.img.plane[0][y * picture.img.i_stride[0] + x] =
            static_cast<uint8_t>((x * 3 + y * 2 + f * 7) ^ ((x / 16 + f) * 13));
      }
    }
    for (int p = 1; p < 3; ++p) {
      for (int y = 0; y < s.height / 2; ++y) {
        memset(picture.img.plane[p] + y * picture.img.i_stride[p], 128 + p * 10 + f, s.width / 2);
      }
    }
    picture.i_pts = f;
    picture.i_type = X264_TYPE_AUTO;
    // Frame 0 is left out because the encoder opens with an IDR picture anyway. With keyint 4 and
    // 12 frames, frames 4 and 8 are asked for.
    if (s.recovery_point_keys && f > 0 && f % s.keyint == 0) picture.i_type = X264_TYPE_I;
    collect(x264_encoder_encode(encoder, &nals, &count, &picture, &out));
  }
  // A null picture drains the frames still held back, as happens with B-frames.
  while (x264_encoder_delayed_frames(encoder) > 0) {
    collect(x264_encoder_encode(encoder, &nals, &count, nullptr, &out));
  }
  x264_picture_clean(&picture);
  x264_encoder_close(encoder);
  return units;
}

namespace {

// Steps by stride but reads just width bytes per row, so row padding never affects the hash.
uint64_t HashPlane(uint64_t hash, const uint8_t* data, int stride, int width, int height) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = data + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
  }
  return hash;
}

// One packet may yield no picture or several, hence the loop. Pictures come in output order, which
// differs from packet order when there are B-frames.
void Receive(AVCodecContext* context, AVFrame* frame, std::vector<DecodedFrame>* frames) {
  while (avcodec_receive_frame(context, frame) == 0) {
    DecodedFrame decoded;
    decoded.width = frame->width;
    decoded.height = frame->height;
    const uint8_t* const planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
    decoded.hash = HashI420(planes, frame->linesize, frame->width, frame->height);
    frames->push_back(decoded);
    av_frame_unref(frame);
  }
}

}  // namespace

uint64_t HashI420(const uint8_t* const planes[3], const int strides[3], int width, int height) {
  uint64_t hash = 1469598103934665603ull;
  hash = HashPlane(hash, planes[0], strides[0], width, height);
  // Chroma sizes round up: a 5x3 picture has 3x2 chroma planes.
  hash = HashPlane(hash, planes[1], strides[1], (width + 1) / 2, (height + 1) / 2);
  hash = HashPlane(hash, planes[2], strides[2], (width + 1) / 2, (height + 1) / 2);
  return hash;
}

// For 0 0 0 1 A B 0 0 0 1 C, with A, B and C nonzero, the result is (4, 2) and (10, 1). Each
// offset points at the NAL header byte. Without a start code the list is empty.
std::vector<std::pair<size_t, size_t>> SplitNalUnits(const std::vector<uint8_t>& au) {
  std::vector<std::pair<size_t, size_t>> units;
  size_t start = std::string::npos;
  for (size_t i = 0; i + 3 <= au.size();) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      if (start != std::string::npos) {
        size_t end = i;
        while (end > start && au[end - 1] == 0) --end;
        units.emplace_back(start, end - start);
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != std::string::npos) units.emplace_back(start, au.size() - start);
  return units;
}

bool DecodeWithAvcodec(const std::vector<std::vector<uint8_t>>& units,
                       std::vector<DecodedFrame>* frames) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) return false;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->thread_count = 1;
  bool ok = avcodec_open2(context, codec, nullptr) == 0;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (size_t i = 0; ok && i < units.size(); ++i) {
    std::vector<uint8_t> padded(units[i]);
    // The decoder may read past the end of the data, so zeroed padding follows it; the packet size
    // leaves the padding out.
    padded.resize(units[i].size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet->data = padded.data();
    packet->size = static_cast<int>(units[i].size());
    ok = avcodec_send_packet(context, packet) == 0;
    Receive(context, frame, frames);
  }
  if (ok) {
    // A null packet starts draining, which releases pictures held for reordering.
    avcodec_send_packet(context, nullptr);
    Receive(context, frame, frames);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return ok;
}

}  // namespace h264_test
