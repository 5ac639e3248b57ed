#include "video_codecs/h264dec/h264_decoder.h"

#include <cstring>
#include <map>
#include <set>
#include <new>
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
    return chain_ok;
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
};

extern "C" AvcDecHandle* initAvcDecoder(void) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) return nullptr;
  auto* h = new (std::nothrow) AvcDecHandle;
  if (h == nullptr) return nullptr;
  h->context = avcodec_alloc_context3(codec);
  h->frame = av_frame_alloc();
  h->packet = av_packet_alloc();
  if (h->context != nullptr) h->context->thread_count = 1;
  if (h->context == nullptr || h->frame == nullptr || h->packet == nullptr ||
      avcodec_open2(h->context, codec, nullptr) < 0) {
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
  bool judged_ok = h->model.Judge(h->parser, h->padded.data(), size, static_cast<uint32_t>(pts), &read);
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
  if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
  if (got < 0) {
    h->model.MarkDamaged(h->parser, static_cast<uint32_t>(pts));
    return -1;
  }
  bool ok = true;
  auto it = h->judged.find(h->frame->pts);
  if (it != h->judged.end()) ok = it->second;
  if (it != h->judged.end()) h->judged.erase(it);
  // Reordering keeps a few units inside; far older ones never come out.
  while (!h->judged.empty() && h->judged.begin()->first < pts - 64) h->judged.erase(h->judged.begin());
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
