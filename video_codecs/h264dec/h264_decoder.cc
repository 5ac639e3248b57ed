#include "video_codecs/h264dec/h264_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "modules/video_coding/h264/bitstream_h264.h"
#include "modules/video_coding/h264/parser_h264.h"

namespace {

// Which pictures are intact, judged per picture: a picture is intact when
// every reference its slices use is (the parser's model of the reference
// buffer, which follows reordering and inserts placeholders for lost
// frame numbers), so a picture that predicts from an older intact one past
// a loss is intact again without waiting for an intra picture. Pictures are
// known to the model by the decoder's own unit numbers.
struct ReferenceModel {
  // The judgement of the last unit the model read; units it cannot read
  // (field coding) inherit it.
  bool chain_ok = false;

  bool Judge(ParserH264& parser, const uint8_t* data, int size, uint32_t unit, bool* read) {
    *read = parser.ParseHead(data, size) == kH264Ok && parser.slice().valid;
    // A unit the model cannot read is judged at the output by libavcodec's
    // own view of it (an intact key picture restarts the chain).
    if (!*read) return chain_ok;
    chain_ok = parser.IsDecodable(data, size, unit);
    if (!chain_ok) KeepDamaged(parser, unit);
    return chain_ok;
  }

  // The model forgets a picture it cannot judge decodable, but libavcodec
  // decodes it and keeps it as a reference: a damaged reference picture is
  // stored as such, so the pictures after it (also a whole cycle of frame
  // numbers later, when the numbers line up again) predict from a damaged
  // one and not from the last intact picture before the loss.
  static void KeepDamaged(ParserH264& parser, uint32_t unit) {
    const SliceH264& slice = parser.slice();
    if (!slice.valid || slice.idr_pic_flag || slice.nal_ref_idc == 0 || !slice.active_sps) return;
    const SpsH264& sps = *slice.active_sps;
    if (sps.max_frame_num == 0 || parser.last_width != sps.width ||
        parser.last_height != sps.height)
      return;  // nothing to keep it beside: the model waits for an I picture
    DpbH264& dpb = parser.dpb();
    const int32_t frame_num = static_cast<int32_t>(slice.frame_num);
    for (int i = 0; i < dpb.Size(); ++i) {
      if (!dpb.At(i)->long_term && dpb.At(i)->frame_num == frame_num) {
        dpb.At(i)->decodable = false;
        dpb.At(i)->frame_id = unit;
        return;
      }
    }
    PicturePtr picture = dpb.PopUnused();
    picture->frame_num = frame_num;
    picture->pic_num = frame_num;
    picture->frame_id = unit;
    picture->decodable = false;
    dpb.InsertFrame(picture);
    dpb.UpdatePicNum();
    if (sps.pic_order_cnt_type == 2) {
      // The order count goes on from this picture as libavcodec's does.
      if (static_cast<uint32_t>(frame_num) < static_cast<uint32_t>(parser.prev_frame_num))
        parser.prev_frame_num_offset += static_cast<int32_t>(sps.max_frame_num);
      parser.prev_frame_num = frame_num;
    }
  }

  // libavcodec found the picture damaged: nothing predicting from it is
  // intact either.
  void MarkDamaged(ParserH264& parser, uint32_t unit) {
    DpbH264& dpb = parser.dpb();
    for (int i = 0; i < dpb.Size(); ++i) {
      if (dpb.At(i)->frame_id == unit) dpb.At(i)->decodable = false;
    }
    chain_ok = false;
  }
};

// The frame numbers of the slices of an access unit, set to |value|: the
// field is a fixed-length one, so only its bits change (emulation
// prevention is redone). Empty when a slice header cannot be read.
std::vector<uint8_t> WithFrameNum(const uint8_t* data, int size, int log2_max_frame_num,
                                  bool colour_plane, uint32_t value) {
  std::vector<size_t> starts;  // first byte after each start code
  for (int i = 0; i + 3 <= size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) starts.push_back(i + 3);
  std::vector<uint8_t> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t begin = starts[k];
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : static_cast<size_t>(size);
    while (end > begin && data[end - 1] == 0) --end;  // zeros ahead of the next start code
    static const uint8_t kStart[] = {0, 0, 0, 1};
    out.insert(out.end(), kStart, kStart + 4);
    int type = begin < end ? data[begin] & 0x1f : 0;
    if (type != 1 && type != 5) {
      out.insert(out.end(), data + begin, data + end);
      continue;
    }
    // The header's payload without emulation prevention.
    std::vector<uint8_t> rbsp;
    int zeros = 0;
    for (size_t i = begin + 1; i < end; ++i) {
      if (zeros >= 2 && data[i] == 3) {
        zeros = 0;
        continue;
      }
      rbsp.push_back(data[i]);
      zeros = data[i] == 0 ? zeros + 1 : 0;
    }
    size_t bit = 0;
    auto read_bit = [&](bool* ok) -> uint32_t {
      if (bit >= rbsp.size() * 8) {
        *ok = false;
        return 0;
      }
      uint32_t b = (rbsp[bit / 8] >> (7 - bit % 8)) & 1;
      ++bit;
      return b;
    };
    bool ok = true;
    for (int field = 0; field < 3 && ok; ++field) {  // first_mb, slice_type, pps_id
      int leading = 0;
      while (ok && read_bit(&ok) == 0 && leading < 32) ++leading;
      for (int z = 0; z < leading && ok; ++z) read_bit(&ok);
    }
    if (colour_plane) bit += 2;
    if (!ok || bit + static_cast<size_t>(log2_max_frame_num) > rbsp.size() * 8) return {};
    for (int b = log2_max_frame_num - 1; b >= 0; --b, ++bit) {
      uint8_t mask = static_cast<uint8_t>(1u << (7 - bit % 8));
      if ((value >> b) & 1)
        rbsp[bit / 8] |= mask;
      else
        rbsp[bit / 8] &= static_cast<uint8_t>(~mask);
    }
    out.push_back(data[begin]);
    int run = 0;
    for (uint8_t byte : rbsp) {
      if (run >= 2 && byte <= 3) {
        out.push_back(3);
        run = 0;
      }
      out.push_back(byte);
      run = byte == 0 ? run + 1 : 0;
    }
  }
  return out;
}

}  // namespace

struct AvcDecHandle {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::vector<uint8_t> padded;
  ParserH264 parser;
  ReferenceModel model;
  AvcDecHandle() { parser.check_reference_ids = false; }
  int64_t next_pts = 0;
  // The model's judgement of each unit still inside the decoder, by pts.
  std::map<int64_t, bool> judged;
  std::set<int64_t> unread;  // units the model could not read
  int64_t last_picture_unit = -1;
  // The frame number of the last reference picture handed to libavcodec,
  // -1 none: a lost stretch that wraps past frame number 0 is bridged.
  int64_t last_ref_frame_num = -1;
  // Units in a row that gave no picture.
  int no_picture_run = 0;
};

namespace {

AVCodecContext* OpenContext() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) return nullptr;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (context == nullptr) return nullptr;
  context->thread_count = 1;
  if (avcodec_open2(context, codec, nullptr) < 0) avcodec_free_context(&context);
  return context;
}

}  // namespace

extern "C" AvcDecHandle* initAvcDecoder(void) {
  auto* h = new (std::nothrow) AvcDecHandle;
  if (h == nullptr) return nullptr;
  h->context = OpenContext();
  h->frame = av_frame_alloc();
  h->packet = av_packet_alloc();
  if (h->context == nullptr || h->frame == nullptr || h->packet == nullptr) {
    releaseAvcDecoder(h);
    return nullptr;
  }
  return h;
}

extern "C" int64_t avc_dec_picture_unit(const AvcDecHandle* h) {
  return h == nullptr ? -1 : h->last_picture_unit;
}

extern "C" int32_t releaseAvcDecoder(AvcDecHandle* h) {
  if (h == nullptr) return 0;
  avcodec_free_context(&h->context);
  av_frame_free(&h->frame);
  av_packet_free(&h->packet);
  delete h;
  return 0;
}

namespace {

void Fill(AvcDecHandle* h, bool judged_ok, Image* out) {
  AVFrame* f = h->frame;
  for (int p = 0; p < 3; ++p) {
    out->plane[p] = f->data[p];
    out->i_stride[p] = f->linesize[p];
  }
  out->i_image_width = f->width;
  out->i_image_height = f->height;
  out->i_pict_type = static_cast<int32_t>(f->pict_type);
  out->i_coded_number = static_cast<int32_t>(f->coded_picture_number);
  bool clean = (f->flags & AV_FRAME_FLAG_CORRUPT) == 0 && f->decode_error_flags == 0;
  out->b_intact = clean && judged_ok ? 1 : 0;
}

}  // namespace

namespace {

// libavcodec fills a gap in frame numbers with pictures of its own but does
// not carry the frame-number offset over a wrap inside the gap: with order
// count types 1 and 2 every picture after such a loss got an order count
// below the last one shown and was decoded but never output, until the
// counts caught up (about a whole frame-number cycle of frozen pictures).
// A copy of the unit numbered 0 goes in first, so libavcodec meets the wrap
// on a picture it decodes; the copy's picture is discarded, and the model
// (which never sees it) keeps judging what follows by the lost frames.
void BridgeWrappedGap(AvcDecHandle* h, int size) {
  const auto& slice = h->parser.slice();
  if (slice.active_sps == nullptr) return;
  const SpsH264& sps = *slice.active_sps;
  if (slice.idr_pic_flag) {
    h->last_ref_frame_num = -1;
  } else if (h->last_ref_frame_num >= 0 && sps.pic_order_cnt_type != 0 && slice.frame_num != 0 &&
             static_cast<int64_t>(slice.frame_num) < h->last_ref_frame_num) {
    std::vector<uint8_t> copy =
        WithFrameNum(h->padded.data(), size, static_cast<int>(sps.log2_max_frame_num_minus4 + 4),
                     sps.separate_colour_plane_flag != 0, 0);
    if (!copy.empty()) {
      copy.resize(copy.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      h->packet->data = copy.data();
      h->packet->size = static_cast<int>(copy.size() - AV_INPUT_BUFFER_PADDING_SIZE);
      h->packet->pts = -1;
      if (avcodec_send_packet(h->context, h->packet) == 0) {
        while (avcodec_receive_frame(h->context, h->frame) == 0) {
        }
      }
    }
  }
  if (slice.nal_ref_idc != 0) h->last_ref_frame_num = slice.frame_num;
}

// libavcodec grows the pictures it holds back for reordering when the order
// counts it meets run backwards, and never shrinks them again. Units stamped
// with a member's uid by someone else, copies of its own with their headers
// broken, grew them in a stream that allows no reordering (order count type
// 2): every honest picture after them was held back, key pictures too, and
// the receiver showed nothing more for the rest of the call, or each picture
// came out eleven units after its own, too late for the render queue, which
// dropped two in three. An IDR picture that brings its own parameter sets
// needs nothing from before it, and neither does an I picture that brings
// them with a recovery point of no frames (the form of the key frames a
// running call's encoder sends, so the only fresh start such a call has); a
// decoder holding back more than the stream's own sequence parameter set
// allows starts afresh at either.
void RestartWhereHeldBackBeyondTheStream(AvcDecHandle* h) {
  const auto& slice = h->parser.slice();
  const bool fresh_start = slice.idr_pic_flag || (slice.slice_type == kSliceI &&
                                                  h->parser.sei().recovery_frame_cnt == 0);
  if (!fresh_start || slice.active_sps == nullptr) return;
  const SpsH264& sps = *slice.active_sps;
  const int allowed = sps.pic_order_cnt_type == 2 ? 0
                      : sps.vui.bitstream_restriction_flag
                          ? static_cast<int>(sps.vui.max_num_reorder_frames)
                          : 16;
  if (h->context->has_b_frames <= allowed && h->no_picture_run <= allowed) return;
  // The unit's own sequence and picture parameter sets, from the parser's
  // list of the unit's NAL types.
  const std::vector<uint8_t>& types = h->parser.nal_type;
  if (std::find(types.begin(), types.end(), 7) == types.end() ||
      std::find(types.begin(), types.end(), 8) == types.end())
    return;
  AVCodecContext* fresh = OpenContext();
  if (fresh == nullptr) return;  // the old one goes on as it is
  avcodec_free_context(&h->context);
  h->context = fresh;
  h->judged.clear();
  h->unread.clear();
  h->no_picture_run = 0;
}

}  // namespace

extern "C" int32_t decodeOneAvcFrame(AvcDecHandle* h, const uint8_t* data, int32_t size,
                                     Image* out) {
  if (h == nullptr || out == nullptr || data == nullptr || size <= 0 ||
      size > AVC_DEC_MAX_UNIT_BYTES)
    return -1;
  // libavcodec reads past the end of its input: a zero-padded copy.
  h->padded.assign(data, data + size);
  h->padded.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  bool read = false;
  int64_t pts = h->next_pts++;
  bool judged_ok =
      h->model.Judge(h->parser, h->padded.data(), size, static_cast<uint32_t>(pts), &read);
  if (read) {
    RestartWhereHeldBackBeyondTheStream(h);
    BridgeWrappedGap(h, size);
  }
  h->packet->data = h->padded.data();
  h->packet->size = size;
  h->packet->pts = pts;
  int sent = avcodec_send_packet(h->context, h->packet);
  if (sent == AVERROR(EAGAIN)) {
    // A picture is waiting: it goes out first, the unit is sent next time.
    // Cannot happen with one picture out per unit in; treated as a failure.
    return -1;
  }
  if (sent < 0) {
    // The picture is lost: what predicts from it is not intact.
    h->model.MarkDamaged(h->parser, static_cast<uint32_t>(pts));
    return -1;
  }
  h->judged[pts] = read ? judged_ok : h->model.chain_ok;
  if (!read) h->unread.insert(pts);
  int got = avcodec_receive_frame(h->context, h->frame);
  if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
    ++h->no_picture_run;
    return 0;
  }
  h->no_picture_run = 0;
  if (got < 0) {
    h->model.MarkDamaged(h->parser, static_cast<uint32_t>(pts));
    return -1;
  }
  bool ok = true;
  auto it = h->judged.find(h->frame->pts);
  if (it != h->judged.end()) ok = it->second;
  if (it != h->judged.end()) h->judged.erase(it);
  // Reordering keeps a few units inside; far older ones never come out.
  while (!h->judged.empty() && h->judged.begin()->first < pts - 64)
    h->judged.erase(h->judged.begin());
  h->last_picture_unit = h->frame->pts;
  bool clean = (h->frame->flags & AV_FRAME_FLAG_CORRUPT) == 0 && h->frame->decode_error_flags == 0;
  if (h->unread.erase(h->frame->pts) != 0 && clean && h->frame->key_frame) {
    h->model.chain_ok = true;
    ok = true;
  }
  while (!h->unread.empty() && *h->unread.begin() < pts - 64) h->unread.erase(h->unread.begin());
  if (!clean) h->model.MarkDamaged(h->parser, static_cast<uint32_t>(h->frame->pts));
  Fill(h, ok, out);
  return 1;
}
