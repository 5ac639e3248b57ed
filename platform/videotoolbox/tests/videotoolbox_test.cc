#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/coremedia/coremedia.h"
#include "platform/corevideo/corevideo.h"
#include "platform/videotoolbox/compression_session.h"

namespace {

// --- CoreFoundation ---

TEST(CoreFoundation, ContainersRetainWhatTheyHoldAndCompareByValue) {
  int32_t seven = 7;
  int64_t seven64 = 7;
  CFNumberRef a = CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven);
  CFNumberRef b = CFNumberCreate(nullptr, kCFNumberSInt64Type, &seven64);
  EXPECT_TRUE(CFEqual(a, b));
  CFStringRef key = CFStringCreateWithCString(nullptr, "k", kCFStringEncodingUTF8);
  CFStringRef same_key = CFStringCreateWithCString(nullptr, "k", kCFStringEncodingUTF8);
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(d, key, a);
  EXPECT_EQ(CFGetRetainCount(a), 2);
  EXPECT_EQ(CFDictionaryGetValue(d, same_key), a);
  CFDictionarySetValue(d, same_key, b);  // replaces, releasing the old value
  EXPECT_EQ(CFGetRetainCount(a), 1);
  EXPECT_EQ(CFDictionaryGetCount(d), 1);
  const void* values[2] = {a, kCFBooleanTrue};
  CFArrayRef array = CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks);
  EXPECT_EQ(CFArrayGetCount(array), 2);
  EXPECT_EQ(CFArrayGetValueAtIndex(array, 2), nullptr);
  EXPECT_TRUE(CFBooleanGetValue(static_cast<CFBooleanRef>(CFArrayGetValueAtIndex(array, 1))));
  CFRelease(array);
  EXPECT_EQ(CFGetRetainCount(a), 1);
  CFRelease(d);
  EXPECT_EQ(CFGetRetainCount(b), 1);
  for (CFTypeRef o : {CFTypeRef(a), CFTypeRef(b), CFTypeRef(key), CFTypeRef(same_key)})
    CFRelease(o);
}

TEST(CoreFoundation, NumbersReportConversionsThatLoseTheValue) {
  int64_t big = int64_t(1) << 40;
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &big);
  int32_t small = 0;
  EXPECT_FALSE(CFNumberGetValue(n, kCFNumberSInt32Type, &small));
  int64_t back = 0;
  EXPECT_TRUE(CFNumberGetValue(n, kCFNumberSInt64Type, &back));
  EXPECT_EQ(back, big);
  CFRelease(n);
  double half = 2.5;
  CFNumberRef f = CFNumberCreate(nullptr, kCFNumberFloat64Type, &half);
  int whole = 0;
  EXPECT_FALSE(CFNumberGetValue(f, kCFNumberIntType, &whole));
  EXPECT_EQ(whole, 2);
  CFRelease(f);
  char text[2];
  CFStringRef s = CFStringCreateWithCString(nullptr, "abc", kCFStringEncodingUTF8);
  EXPECT_FALSE(CFStringGetCString(s, text, sizeof text, kCFStringEncodingUTF8));
  CFRelease(s);
}

// --- CoreVideo ---

TEST(CoreVideo, PixelBuffersPadRowsAndHideMemoryUntilLocked) {
  CVPixelBufferRef b = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(nullptr, 161, 91, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                nullptr, &b),
            kCVReturnSuccess);
  EXPECT_EQ(CVPixelBufferGetPlaneCount(b), 2u);
  EXPECT_EQ(CVPixelBufferGetWidthOfPlane(b, 1), 81u);
  EXPECT_EQ(CVPixelBufferGetHeightOfPlane(b, 1), 46u);
  EXPECT_GT(CVPixelBufferGetBytesPerRowOfPlane(b, 0), 161u);
  EXPECT_GE(CVPixelBufferGetBytesPerRowOfPlane(b, 1), 162u);
  EXPECT_EQ(CVPixelBufferGetBaseAddressOfPlane(b, 0), nullptr);
  ASSERT_EQ(CVPixelBufferLockBaseAddress(b, 0), kCVReturnSuccess);
  EXPECT_NE(CVPixelBufferGetBaseAddressOfPlane(b, 1), nullptr);
  EXPECT_EQ(CVPixelBufferGetBaseAddressOfPlane(b, 2), nullptr);
  EXPECT_EQ(CVPixelBufferUnlockBaseAddress(b, 0), kCVReturnSuccess);
  EXPECT_NE(CVPixelBufferUnlockBaseAddress(b, 0), kCVReturnSuccess);
  KvCVFailNextLocks(1);
  EXPECT_NE(CVPixelBufferLockBaseAddress(b, 0), kCVReturnSuccess);
  EXPECT_EQ(CVPixelBufferLockBaseAddress(b, 0), kCVReturnSuccess);
  CVPixelBufferRelease(b);
  EXPECT_NE(CVPixelBufferCreate(nullptr, 0, 10, kCVPixelFormatType_420YpCbCr8Planar, nullptr, &b),
            kCVReturnSuccess);
  EXPECT_EQ(b, nullptr);
}

// --- CoreMedia ---

TEST(CoreMedia, BlockBuffersOfSeveralPiecesBecomeContiguous) {
  uint8_t first[3] = {1, 2, 3}, second[2] = {4, 5};
  CMBlockBufferRef b = nullptr;
  ASSERT_EQ(CMBlockBufferCreateEmpty(nullptr, 2, 0, &b), noErr);
  ASSERT_EQ(CMBlockBufferAppendMemoryBlock(b, first, 3, kCFAllocatorNull, nullptr, 0, 3, 0), noErr);
  ASSERT_EQ(CMBlockBufferAppendMemoryBlock(b, second, 2, kCFAllocatorNull, nullptr, 0, 2, 0),
            noErr);
  EXPECT_EQ(CMBlockBufferGetDataLength(b), 5u);
  EXPECT_FALSE(CMBlockBufferIsRangeContiguous(b, 0, 0));
  EXPECT_TRUE(CMBlockBufferIsRangeContiguous(b, 3, 2));
  size_t at = 0, total = 0;
  char* data = nullptr;
  ASSERT_EQ(CMBlockBufferGetDataPointer(b, 1, &at, &total, &data), noErr);
  EXPECT_EQ(at, 2u);
  EXPECT_EQ(total, 5u);
  CMBlockBufferRef flat = nullptr;
  ASSERT_EQ(CMBlockBufferCreateContiguous(nullptr, b, nullptr, nullptr, 0, 0, 0, &flat), noErr);
  ASSERT_EQ(CMBlockBufferGetDataPointer(flat, 0, &at, &total, &data), noErr);
  EXPECT_EQ(at, 5u);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_NE(CMBlockBufferGetDataPointer(flat, 5, &at, &total, &data), noErr);
  CMBlockBufferRef bad = nullptr;
  EXPECT_NE(CMBlockBufferCreateWithMemoryBlock(nullptr, first, 3, nullptr, nullptr, 2, 2, 0, &bad),
            noErr);
  EXPECT_EQ(bad, nullptr);
  CFRelease(flat);
  CFRelease(b);
}

TEST(CoreMedia, TimesCompareAcrossScalesAndInfinity) {
  EXPECT_EQ(CMTimeCompare(CMTimeMake(1, 1000), CMTimeMake(1, 1001)), 1);
  EXPECT_EQ(CMTimeCompare(CMTimeMake(2, 4), CMTimeMake(1, 2)), 0);
  EXPECT_EQ(CMTimeCompare(CMTimeMake(int64_t(1) << 62, 1), kCMTimePositiveInfinity), -1);
  EXPECT_EQ(CMTimeCompare(kCMTimeInvalid, CMTimeMake(0, 1)), -1);
  EXPECT_DOUBLE_EQ(CMTimeGetSeconds(CMTimeMake(1500, 1000)), 1.5);
}

// --- Compression sessions ---

struct Output {
  OSStatus status;
  VTEncodeInfoFlags flags;
  intptr_t frame;
  bool sync;
  std::vector<uint8_t> avcc;
  CMVideoDimensions dimensions;
  std::vector<std::vector<uint8_t>> parameter_sets;
};

struct Collector {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Output> outputs;
  std::atomic<bool> off_caller_thread{true};
  std::thread::id caller = std::this_thread::get_id();

  static void Callback(void* self, void* frame, OSStatus status, VTEncodeInfoFlags flags,
                       CMSampleBufferRef sample) {
    auto* c = static_cast<Collector*>(self);
    Output o{status, flags, reinterpret_cast<intptr_t>(frame), false, {}, {0, 0}, {}};
    if (std::this_thread::get_id() == c->caller) c->off_caller_thread = false;
    if (sample != nullptr) {
      // Every sample carries its attachments (a key frame too).
      CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample, false);
      auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(attachments, 0));
      o.sync = d != nullptr && !CFDictionaryContainsKey(d, kCMSampleAttachmentKey_NotSync);
      CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample);
      o.avcc.resize(CMBlockBufferGetDataLength(block));
      CMBlockBufferCopyDataBytes(block, 0, o.avcc.size(), o.avcc.data());
      CMFormatDescriptionRef f = CMSampleBufferGetFormatDescription(sample);
      o.dimensions = CMVideoFormatDescriptionGetDimensions(f);
      size_t count = 0;
      CMVideoFormatDescriptionGetH264ParameterSetAtIndex(f, 0, nullptr, nullptr, &count, nullptr);
      for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = nullptr;
        size_t n = 0;
        CMVideoFormatDescriptionGetH264ParameterSetAtIndex(f, i, &p, &n, nullptr, nullptr);
        o.parameter_sets.emplace_back(p, p + n);
      }
    }
    std::lock_guard<std::mutex> lock(c->mutex);
    c->outputs.push_back(std::move(o));
    c->changed.notify_all();
  }
};

// A moving diagonal pattern with a little texture, written into the buffer's
// padded planes.
void FillFrame(CVPixelBufferRef b, int index) {
  ASSERT_EQ(CVPixelBufferLockBaseAddress(b, 0), kCVReturnSuccess);
  auto* y = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(b, 0));
  auto* uv = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(b, 1));
  size_t ys = CVPixelBufferGetBytesPerRowOfPlane(b, 0), uvs = CVPixelBufferGetBytesPerRowOfPlane(b, 1);
  size_t w = CVPixelBufferGetWidth(b), h = CVPixelBufferGetHeight(b);
  for (size_t r = 0; r < h; ++r)
    for (size_t c = 0; c < w; ++c)
      y[r * ys + c] = static_cast<uint8_t>((r + c + 2 * index) * 3 + ((r * 7 + c * 13) % 11) * 4);
  for (size_t r = 0; r < h / 2; ++r)
    for (size_t c = 0; c < w / 2; ++c) {
      uv[r * uvs + 2 * c] = static_cast<uint8_t>(128 + (c + index) % 32);
      uv[r * uvs + 2 * c + 1] = static_cast<uint8_t>(100 + r % 40);
    }
  CVPixelBufferUnlockBaseAddress(b, 0);
}

void SetNumber(VTCompressionSessionRef s, CFStringRef key, double value) {
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberDoubleType, &value);
  EXPECT_EQ(VTSessionSetProperty(s, key, n), noErr);
  CFRelease(n);
}

class CompressionSession : public ::testing::Test {
 protected:
  void TearDown() override {
    if (session_ != nullptr) {
      VTCompressionSessionInvalidate(session_);
      CFRelease(session_);
    }
    KvVTSetCompressionBehaviour(KvVTBehaviour());
  }
  OSStatus Create(int w, int h) {
    return VTCompressionSessionCreate(nullptr, w, h, kCMVideoCodecType_H264, nullptr, nullptr,
                                      nullptr, &Collector::Callback, &collector_, &session_);
  }
  OSStatus EncodeAt(int index, int64_t pts_ms, bool force_key = false) {
    CVPixelBufferRef b = nullptr;
    EXPECT_EQ(CVPixelBufferPoolCreatePixelBuffer(
                  nullptr, VTCompressionSessionGetPixelBufferPool(session_), &b),
              kCVReturnSuccess);
    FillFrame(b, index);
    CFDictionaryRef props = nullptr;
    if (force_key) {
      const void* k[1] = {kVTEncodeFrameOptionKey_ForceKeyFrame};
      const void* v[1] = {kCFBooleanTrue};
      props = CFDictionaryCreate(nullptr, k, v, 1, &kCFTypeDictionaryKeyCallBacks,
                                 &kCFTypeDictionaryValueCallBacks);
    }
    OSStatus s = VTCompressionSessionEncodeFrame(session_, b, CMTimeMake(pts_ms, 1000),
                                                 kCMTimeInvalid, props,
                                                 reinterpret_cast<void*>(intptr_t(index)), nullptr);
    CFRelease(props);
    CVPixelBufferRelease(b);
    return s;
  }
  Collector collector_;
  VTCompressionSessionRef session_ = nullptr;
};

// Length-prefixed units to start-code form, for libavcodec.
std::vector<uint8_t> ToAnnexB(const Output& o) {
  std::vector<uint8_t> out;
  const uint8_t code[4] = {0, 0, 0, 1};
  if (o.sync)
    for (const auto& set : o.parameter_sets) {
      out.insert(out.end(), code, code + 4);
      out.insert(out.end(), set.begin(), set.end());
    }
  size_t p = 0;
  while (p + 4 <= o.avcc.size()) {
    size_t n = size_t(o.avcc[p]) << 24 | size_t(o.avcc[p + 1]) << 16 | size_t(o.avcc[p + 2]) << 8 |
               o.avcc[p + 3];
    p += 4;
    if (n > o.avcc.size() - p) break;
    out.insert(out.end(), code, code + 4);
    out.insert(out.end(), o.avcc.begin() + p, o.avcc.begin() + p + n);
    p += n;
  }
  return out;
}

std::vector<int> UnitTypes(const Output& o) {
  std::vector<int> types;
  size_t p = 0;
  while (p + 5 <= o.avcc.size()) {
    size_t n = size_t(o.avcc[p]) << 24 | size_t(o.avcc[p + 1]) << 16 | size_t(o.avcc[p + 2]) << 8 |
               o.avcc[p + 3];
    types.push_back(o.avcc[p + 4] & 0x1f);
    p += 4 + n;
  }
  return types;
}

TEST_F(CompressionSession, EncodesOnItsOwnThreadAndMarksKeyFramesAndDecodes) {
  ASSERT_EQ(Create(160, 90), noErr);
  VTSessionSetProperty(session_, kVTCompressionPropertyKey_AllowFrameReordering, kCFBooleanFalse);
  VTSessionSetProperty(session_, kVTCompressionPropertyKey_ProfileLevel,
                       kVTProfileLevel_H264_High_AutoLevel);
  SetNumber(session_, kVTCompressionPropertyKey_MaxKeyFrameIntervalDuration, 2);
  SetNumber(session_, kVTCompressionPropertyKey_AverageBitRate, 200000);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(EncodeAt(i, i * 100, i == 7), noErr);
  ASSERT_EQ(VTCompressionSessionCompleteFrames(session_, kCMTimePositiveInfinity), noErr);
  const auto& out = collector_.outputs;
  ASSERT_EQ(out.size(), 30u);
  EXPECT_TRUE(collector_.off_caller_thread);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int decoded = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i].status, noErr);
    EXPECT_EQ(out[i].frame, static_cast<intptr_t>(i));
    // Frame 0, the forced one, and every 2 s (pts 2000, 2700 after the forced IDR at 700).
    bool expect_sync = i == 0 || i == 7 || i == 27;
    EXPECT_EQ(out[i].sync, expect_sync);
    EXPECT_EQ(out[i].dimensions.width, 160);
    EXPECT_EQ(out[i].dimensions.height, 90);
    for (int t : UnitTypes(out[i])) EXPECT_TRUE(t == 1 || t == 5) << t;
    std::vector<uint8_t> annexb = ToAnnexB(out[i]);
    annexb.resize(annexb.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    pkt->data = annexb.data();
    pkt->size = static_cast<int>(annexb.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
    while (avcodec_receive_frame(ctx, frame) == 0) {
      EXPECT_EQ(frame->width, 160);
      EXPECT_EQ(frame->height, 90);
      EXPECT_EQ(frame->decode_error_flags, 0);
      ++decoded;
    }
  }
  EXPECT_EQ(decoded, 30);
  ASSERT_EQ(out[0].parameter_sets.size(), 2u);
  EXPECT_EQ(out[0].parameter_sets[0][0] & 0x1f, 7);
  EXPECT_EQ(out[0].parameter_sets[0][1], 100);  // high profile
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}

TEST_F(CompressionSession, AverageBitRateHoldsOverTenSeconds) {
  ASSERT_EQ(Create(320, 180), noErr);
  VTSessionSetProperty(session_, kVTCompressionPropertyKey_AllowFrameReordering, kCFBooleanFalse);
  SetNumber(session_, kVTCompressionPropertyKey_AverageBitRate, 150000);
  for (int i = 0; i < 150; ++i) ASSERT_EQ(EncodeAt(i, i * 1000 / 15), noErr);
  ASSERT_EQ(VTCompressionSessionCompleteFrames(session_, kCMTimePositiveInfinity), noErr);
  size_t bytes = 0;
  for (const auto& o : collector_.outputs) bytes += o.avcc.size();
  double kbps = bytes * 8.0 / 10.0 / 1000.0;
  EXPECT_NEAR(kbps, 150, 150 * 0.2);
}

TEST_F(CompressionSession, SettingMakesSessionsUnavailableFailOrDrop) {
  KvVTBehaviour unavailable;
  unavailable.mode = KvVTBehaviour::kUnavailable;
  KvVTSetCompressionBehaviour(unavailable);
  EXPECT_EQ(Create(160, 90), kVTCouldNotFindVideoEncoderErr);
  EXPECT_EQ(session_, nullptr);

  KvVTBehaviour fail;
  fail.mode = KvVTBehaviour::kFailAfter;
  fail.frames = 3;
  KvVTSetCompressionBehaviour(fail);
  ASSERT_EQ(Create(160, 90), noErr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(EncodeAt(i, i * 66), noErr);
  EXPECT_NE(EncodeAt(3, 200), noErr);
  VTCompressionSessionCompleteFrames(session_, kCMTimePositiveInfinity);
  EXPECT_EQ(collector_.outputs.size(), 3u);
  VTCompressionSessionInvalidate(session_);
  CFRelease(session_);
  session_ = nullptr;
  collector_.outputs.clear();

  KvVTBehaviour drop;
  drop.mode = KvVTBehaviour::kDropAfter;
  drop.frames = 2;
  KvVTSetCompressionBehaviour(drop);
  ASSERT_EQ(Create(160, 90), noErr);
  VTSessionSetProperty(session_, kVTCompressionPropertyKey_AllowFrameReordering, kCFBooleanFalse);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(EncodeAt(i, i * 66), noErr);
  VTCompressionSessionCompleteFrames(session_, kCMTimePositiveInfinity);
  ASSERT_EQ(collector_.outputs.size(), 4u);
  EXPECT_TRUE(collector_.outputs[1].avcc.size() > 0);
  EXPECT_EQ(collector_.outputs[2].flags, kVTEncodeInfo_FrameDropped);
  EXPECT_TRUE(collector_.outputs[3].avcc.empty());
}

TEST_F(CompressionSession, InvalidatingHandsEveryQueuedFrameBack) {
  ASSERT_EQ(Create(320, 180), noErr);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(EncodeAt(i, i * 66), noErr);
  VTCompressionSessionInvalidate(session_);
  ASSERT_EQ(collector_.outputs.size(), 20u);
  // Reordering is allowed here, so only each frame's single return is fixed.
  std::vector<int> seen(20, 0);
  for (const auto& o : collector_.outputs) ++seen.at(o.frame);
  EXPECT_EQ(seen, std::vector<int>(20, 1));
  EXPECT_EQ(VTCompressionSessionGetPixelBufferPool(session_), nullptr);
  CVPixelBufferRef b = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(nullptr, 320, 180, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                nullptr, &b),
            kCVReturnSuccess);
  EXPECT_EQ(VTCompressionSessionEncodeFrame(session_, b, CMTimeMake(0, 1000), kCMTimeInvalid,
                                            nullptr, nullptr, nullptr),
            kVTInvalidSessionErr);
  CVPixelBufferRelease(b);
}

TEST_F(CompressionSession, RefusesBuffersOfAnotherSizeAndBadProperties) {
  ASSERT_EQ(Create(160, 90), noErr);
  CVPixelBufferRef other = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(nullptr, 162, 90, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                nullptr, &other),
            kCVReturnSuccess);
  EXPECT_EQ(VTCompressionSessionEncodeFrame(session_, other, CMTimeMake(0, 1000), kCMTimeInvalid,
                                            nullptr, nullptr, nullptr),
            kVTParameterErr);
  CVPixelBufferRelease(other);
  int32_t bytes = 1000;
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &bytes);
  const void* one[1] = {n};
  CFArrayRef single = CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks);
  EXPECT_EQ(VTSessionSetProperty(session_, kVTCompressionPropertyKey_DataRateLimits, single),
            kVTParameterErr);
  CFStringRef unknown = CFStringCreateWithCString(nullptr, "Unknown", kCFStringEncodingUTF8);
  EXPECT_EQ(VTSessionSetProperty(session_, unknown, n), kVTPropertyNotSupportedErr);
  CFRelease(unknown);
  CFRelease(single);
  CFRelease(n);
}

}  // namespace
