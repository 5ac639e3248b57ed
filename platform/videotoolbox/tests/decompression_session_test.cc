// Decompression sessions: a stream made by the compression session (with
// B-frames) decoded on the session's thread in decode order, bit-identical
// with libavcodec's direct decode; the settings that make sessions
// unavailable or fail; bad sample data.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/coremedia/coremedia.h"
#include "platform/corevideo/corevideo.h"
#include "platform/videotoolbox/compression_session.h"
#include "platform/videotoolbox/decompression_session.h"

namespace {

uint64_t Hash(uint64_t hash, const uint8_t* data, size_t stride, size_t width, size_t height,
              size_t step) {
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) hash = (hash ^ data[y * stride + x * step]) * 1099511628211ull;
  return hash;
}

struct Samples {
  std::mutex mutex;
  std::vector<CMSampleBufferRef> samples;
  static void Callback(void* self, void*, OSStatus status, VTEncodeInfoFlags,
                       CMSampleBufferRef sample) {
    auto* s = static_cast<Samples*>(self);
    if (status != 0 || sample == nullptr) return;
    std::lock_guard<std::mutex> lock(s->mutex);
    CFRetain(sample);
    s->samples.push_back(sample);
  }
  ~Samples() {
    for (CMSampleBufferRef s : samples) CFRelease(s);
  }
};

// 40 frames of a moving pattern at 320x180, B-frames allowed.
void Encode(Samples* out) {
  VTCompressionSessionRef session = nullptr;
  ASSERT_EQ(VTCompressionSessionCreate(nullptr, 320, 180, kCMVideoCodecType_H264, nullptr, nullptr,
                                       nullptr, &Samples::Callback, out, &session),
            noErr);
  VTSessionSetProperty(session, kVTCompressionPropertyKey_AllowFrameReordering, kCFBooleanTrue);
  VTSessionSetProperty(session, kVTCompressionPropertyKey_ProfileLevel,
                       kVTProfileLevel_H264_Main_AutoLevel);
  for (int i = 0; i < 40; ++i) {
    CVPixelBufferRef b = nullptr;
    ASSERT_EQ(CVPixelBufferPoolCreatePixelBuffer(
                  nullptr, VTCompressionSessionGetPixelBufferPool(session), &b),
              kCVReturnSuccess);
    CVPixelBufferLockBaseAddress(b, 0);
    auto* y = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(b, 0));
    auto* uv = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(b, 1));
    const size_t ys = CVPixelBufferGetBytesPerRowOfPlane(b, 0);
    const size_t uvs = CVPixelBufferGetBytesPerRowOfPlane(b, 1);
    for (size_t r = 0; r < 180; ++r)
      for (size_t c = 0; c < 320; ++c) y[r * ys + c] = uint8_t((r * 2 + c + 5 * i) ^ (c * r >> 5));
    for (size_t r = 0; r < 90; ++r)
      for (size_t c = 0; c < 320; ++c) uv[r * uvs + c] = uint8_t(128 + ((c + i) & 31));
    CVPixelBufferUnlockBaseAddress(b, 0);
    ASSERT_EQ(VTCompressionSessionEncodeFrame(session, b, CMTimeMake(i * 33, 1000), kCMTimeInvalid,
                                              nullptr, nullptr, nullptr),
              noErr);
    CVPixelBufferRelease(b);
  }
  ASSERT_EQ(VTCompressionSessionCompleteFrames(session, kCMTimePositiveInfinity), noErr);
  VTCompressionSessionInvalidate(session);
  CFRelease(session);
}

std::vector<uint8_t> AnnexB(CMSampleBufferRef sample, bool with_parameter_sets) {
  std::vector<uint8_t> out;
  const uint8_t code[4] = {0, 0, 0, 1};
  CMFormatDescriptionRef f = CMSampleBufferGetFormatDescription(sample);
  size_t count = 0;
  CMVideoFormatDescriptionGetH264ParameterSetAtIndex(f, 0, nullptr, nullptr, &count, nullptr);
  for (size_t i = 0; with_parameter_sets && i < count; ++i) {
    const uint8_t* p = nullptr;
    size_t n = 0;
    CMVideoFormatDescriptionGetH264ParameterSetAtIndex(f, i, &p, &n, nullptr, nullptr);
    out.insert(out.end(), code, code + 4);
    out.insert(out.end(), p, p + n);
  }
  CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample);
  std::vector<uint8_t> avcc(CMBlockBufferGetDataLength(block));
  CMBlockBufferCopyDataBytes(block, 0, avcc.size(), avcc.data());
  for (size_t p = 0; p + 4 <= avcc.size();) {
    const size_t n = size_t(avcc[p]) << 24 | size_t(avcc[p + 1]) << 16 | size_t(avcc[p + 2]) << 8 |
                     avcc[p + 3];
    p += 4;
    out.insert(out.end(), code, code + 4);
    out.insert(out.end(), avcc.begin() + p, avcc.begin() + p + n);
    p += n;
  }
  return out;
}

// Hashes of the direct decode, by decode index; |display| gets the decode
// indices in the order libavcodec shows them.
std::map<int64_t, uint64_t> DirectDecode(const std::vector<CMSampleBufferRef>& samples,
                                         std::vector<int64_t>* display) {
  std::map<int64_t, uint64_t> hashes;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto receive = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      uint64_t h = 1469598103934665603ull;
      h = Hash(h, frame->data[0], frame->linesize[0], frame->width, frame->height, 1);
      h = Hash(h, frame->data[1], frame->linesize[1], frame->width / 2, frame->height / 2, 1);
      h = Hash(h, frame->data[2], frame->linesize[2], frame->width / 2, frame->height / 2, 1);
      hashes[frame->pts] = h;
      display->push_back(frame->pts);
      av_frame_unref(frame);
    }
  };
  for (size_t i = 0; i < samples.size(); ++i) {
    std::vector<uint8_t> data = AnnexB(samples[i], i == 0);
    const int size = static_cast<int>(data.size());
    data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    pkt->data = data.data();
    pkt->size = size;
    pkt->pts = static_cast<int64_t>(i);
    avcodec_send_packet(ctx, pkt);
    receive();
  }
  avcodec_send_packet(ctx, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return hashes;
}

struct Pictures {
  std::mutex mutex;
  std::vector<intptr_t> order;
  std::vector<uint64_t> hashes;
  std::vector<OSStatus> statuses;
  bool padded_rows = false;
  std::thread::id caller = std::this_thread::get_id();
  bool off_caller_thread = true;
  static void Callback(void* self, void* frame, OSStatus status, VTDecodeInfoFlags,
                       CVImageBufferRef image, CMTime, CMTime) {
    auto* p = static_cast<Pictures*>(self);
    uint64_t h = 0;
    bool padded = false;
    if (image != nullptr) {
      CVPixelBufferLockBaseAddress(image, kCVPixelBufferLock_ReadOnly);
      const size_t w = CVPixelBufferGetWidth(image);
      const size_t height = CVPixelBufferGetHeight(image);
      auto* y = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(image, 0));
      auto* uv = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(image, 1));
      const size_t ys = CVPixelBufferGetBytesPerRowOfPlane(image, 0);
      const size_t uvs = CVPixelBufferGetBytesPerRowOfPlane(image, 1);
      padded = ys > w;
      h = 1469598103934665603ull;
      h = Hash(h, y, ys, w, height, 1);
      h = Hash(h, uv, uvs, w / 2, height / 2, 2);
      h = Hash(h, uv + 1, uvs, w / 2, height / 2, 2);
      CVPixelBufferUnlockBaseAddress(image, kCVPixelBufferLock_ReadOnly);
    }
    std::lock_guard<std::mutex> lock(p->mutex);
    if (std::this_thread::get_id() == p->caller) p->off_caller_thread = false;
    p->order.push_back(reinterpret_cast<intptr_t>(frame));
    p->hashes.push_back(h);
    p->statuses.push_back(status);
    p->padded_rows = p->padded_rows || padded;
  }
};

class DecompressionSession : public ::testing::Test {
 protected:
  void TearDown() override { KvVTSetDecompressionBehaviour(KvVTBehaviour()); }
};

TEST_F(DecompressionSession, DecodesInDecodeOrderBitIdenticalWithTheDirectDecode) {
  Samples samples;
  Encode(&samples);
  ASSERT_EQ(40u, samples.samples.size());
  std::vector<int64_t> display;
  const std::map<int64_t, uint64_t> direct = DirectDecode(samples.samples, &display);
  ASSERT_EQ(40u, direct.size());
  // The stream has B-frames: display order is not decode order.
  EXPECT_FALSE(std::is_sorted(display.begin(), display.end()));
  Pictures pictures;
  VTDecompressionOutputCallbackRecord record = {&Pictures::Callback, &pictures};
  VTDecompressionSessionRef session = nullptr;
  ASSERT_EQ(noErr, VTDecompressionSessionCreate(
                       nullptr, CMSampleBufferGetFormatDescription(samples.samples[0]), nullptr,
                       nullptr, &record, &session));
  for (size_t i = 0; i < samples.samples.size(); ++i) {
    ASSERT_EQ(noErr, VTDecompressionSessionDecodeFrame(
                         session, samples.samples[i], kVTDecodeFrame_EnableAsynchronousDecompression,
                         reinterpret_cast<void*>(static_cast<intptr_t>(i)), nullptr));
  }
  ASSERT_EQ(noErr, VTDecompressionSessionWaitForAsynchronousFrames(session));
  VTDecompressionSessionInvalidate(session);
  CFRelease(session);
  ASSERT_EQ(40u, pictures.order.size());
  EXPECT_TRUE(pictures.off_caller_thread);
  EXPECT_TRUE(pictures.padded_rows);
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(static_cast<intptr_t>(i), pictures.order[i]);
    EXPECT_EQ(noErr, pictures.statuses[i]);
    EXPECT_EQ(direct.at(static_cast<int64_t>(i)), pictures.hashes[i]) << i;
  }
}

TEST_F(DecompressionSession, SettingMakesSessionsUnavailableOrFail) {
  Samples samples;
  Encode(&samples);
  ASSERT_FALSE(samples.samples.empty());
  CMFormatDescriptionRef format = CMSampleBufferGetFormatDescription(samples.samples[0]);
  Pictures pictures;
  VTDecompressionOutputCallbackRecord record = {&Pictures::Callback, &pictures};
  VTDecompressionSessionRef session = nullptr;
  KvVTBehaviour unavailable;
  unavailable.mode = KvVTBehaviour::kUnavailable;
  KvVTSetDecompressionBehaviour(unavailable);
  EXPECT_EQ(kVTCouldNotFindVideoDecoderErr,
            VTDecompressionSessionCreate(nullptr, format, nullptr, nullptr, &record, &session));
  EXPECT_EQ(nullptr, session);

  KvVTBehaviour fail;
  fail.mode = KvVTBehaviour::kFailAfter;
  fail.frames = 30;
  KvVTSetDecompressionBehaviour(fail);
  ASSERT_EQ(noErr,
            VTDecompressionSessionCreate(nullptr, format, nullptr, nullptr, &record, &session));
  for (size_t i = 0; i < samples.samples.size(); ++i) {
    const OSStatus status =
        VTDecompressionSessionDecodeFrame(session, samples.samples[i], 0, nullptr, nullptr);
    const OSStatus expected = i < 30 ? OSStatus{noErr} : OSStatus{kVTVideoDecoderMalfunctionErr};
    EXPECT_EQ(expected, status) << i;
  }
  VTDecompressionSessionWaitForAsynchronousFrames(session);
  VTDecompressionSessionInvalidate(session);
  CFRelease(session);
  EXPECT_EQ(30u, pictures.order.size());
}

TEST_F(DecompressionSession, SampleWithAUnitLengthPastItsEndIsBadData) {
  Samples samples;
  Encode(&samples);
  ASSERT_FALSE(samples.samples.empty());
  CMFormatDescriptionRef format = CMSampleBufferGetFormatDescription(samples.samples[0]);
  uint8_t bytes[8] = {0, 0, 0, 40, 0x65, 1, 2, 3};
  CMBlockBufferRef block = nullptr;
  ASSERT_EQ(noErr, CMBlockBufferCreateWithMemoryBlock(nullptr, bytes, sizeof(bytes), kCFAllocatorNull,
                                                      nullptr, 0, sizeof(bytes), 0, &block));
  CMSampleBufferRef sample = nullptr;
  const size_t size = sizeof(bytes);
  ASSERT_EQ(noErr, CMSampleBufferCreate(nullptr, block, true, nullptr, nullptr, format, 1, 0,
                                        nullptr, 1, &size, &sample));
  Pictures pictures;
  VTDecompressionOutputCallbackRecord record = {&Pictures::Callback, &pictures};
  VTDecompressionSessionRef session = nullptr;
  ASSERT_EQ(noErr,
            VTDecompressionSessionCreate(nullptr, format, nullptr, nullptr, &record, &session));
  EXPECT_EQ(kVTVideoDecoderBadDataErr,
            VTDecompressionSessionDecodeFrame(session, sample, 0, nullptr, nullptr));
  VTDecompressionSessionWaitForAsynchronousFrames(session);
  EXPECT_TRUE(pictures.order.empty());
  VTDecompressionSessionInvalidate(session);
  CFRelease(session);
  CFRelease(sample);
  CFRelease(block);
}

}  // namespace
