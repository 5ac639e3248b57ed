// The hardware H.264 decoder over the platform's decompression session: the
// reorder pool's rules, the session's format handling, the layer's failure
// settings, and a real B-frame stream shown in display order bit-identical
// with libavcodec's direct decode.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "modules/video_coding/codecs/h264/h264_hardware_decoder.h"
#include "modules/video_coding/h264/parser_h264.h"
#include "modules/video_coding/tests/real_streams.h"

namespace TavixRTC {
namespace {

// Stands in for the pool's consumer: Deliver matches the pool's callback form, so the object
// arrives as an untyped pointer and is cast back. Both vectors grow together, so entry i of each
// belongs to the same delivery.
struct Delivered {
  std::vector<uint32_t> timestamps;
  std::vector<int> tags;  // the picture's width, standing for which picture it is
  static void Deliver(void* self, I420VideoFrame& frame) {
    auto* d = static_cast<Delivered*>(self);
    d->timestamps.push_back(frame.timestamp());
    d->tags.push_back(frame.width());
  }
};

// Makes a two-row picture whose width is the tag, so the tag survives whatever the pool does to
// the time stamp. Chroma strides round up: tag 21 gets 11. The picture is local and gone on
// return, so what the pool holds must not depend on it.
void AddPicture(H264ReorderPool* pool, Delivered* out, int tag, uint32_t ts, uint32_t order,
                bool restart, uint32_t depth) {
  I420VideoFrame picture;
  picture.CreateEmptyFrame(tag, 2, tag, (tag + 1) / 2, (tag + 1) / 2);
  picture.set_timestamp(ts);
  pool->Add(&picture, order, restart, depth, &Delivered::Deliver, out);
}

TEST(H264ReorderPool, DepthZeroDeliversEachPictureAtOnce) {
  H264ReorderPool pool;
  Delivered out;
  for (int i = 0; i < 4; ++i) AddPicture(&pool, &out, 10 + i, 3000u * i, 2u * i, i == 0, 0);
  EXPECT_EQ((std::vector<int>{10, 11, 12, 13}), out.tags);
  EXPECT_EQ(0, pool.Held());
}

TEST(H264ReorderPool, DepthTwoHoldsTwoAndDeliversByDisplayOrderOnce) {
  // Decode order I0 P6 B2 B4 P12 B8 B10 (order values), time stamps rising.
  H264ReorderPool pool;
  Delivered out;
  const uint32_t orders[] = {0, 6, 2, 4, 12, 8, 10};
  // With depth 2 the third picture is the first to push one out: holding 0, 6 and 2 releases 0,
  // then B4 releases 2, P12 releases 4, B8 releases 6 and B10 releases 8.
  for (int i = 0; i < 7; ++i) {
    AddPicture(&pool, &out, 20 + i, 3000u * (i + 1), orders[i], i == 0, 2);
    if (i < 2) {
      EXPECT_TRUE(out.tags.empty()) << i;  // nothing while two or fewer are held
    }
  }
  // B10 and P12 are still held here and leave only through the flush. Stamps do not stay with
  // their pictures: tag 21 went in with 6000 and comes out fourth, with 12000.
  pool.Flush(&Delivered::Deliver, &out);
  // Display order: I0 B2 B4 P6 B8 B10 P12, each once.
  EXPECT_EQ((std::vector<int>{20, 22, 23, 21, 25, 26, 24}), out.tags);
  // Time stamps leave in order, the smallest in hand each time.
  EXPECT_EQ((std::vector<uint32_t>{3000, 6000, 9000, 12000, 15000, 18000, 21000}),
            out.timestamps);
}

TEST(H264ReorderPool, RestartEndsTheSearch) {
  H264ReorderPool pool;
  Delivered out;
  // Order values 8 and 10 belong to the sequence before the restart. Compared across it, the later
  // 0 and 2 would wrongly come out first.
  AddPicture(&pool, &out, 30, 3000, 8, false, 2);
  AddPicture(&pool, &out, 31, 6000, 10, false, 2);
  AddPicture(&pool, &out, 32, 9000, 0, true, 2);  // a new IDR: order values start again
  AddPicture(&pool, &out, 33, 12000, 2, false, 2);
  pool.Flush(&Delivered::Deliver, &out);
  EXPECT_EQ((std::vector<int>{30, 31, 32, 33}), out.tags);
}

TEST(H264ReorderPool, TimeStampsCompareInRtpOrder) {
  H264ReorderPool pool;
  Delivered out;
  // 0xFFFFF000 lies 0x1100 ticks before 0x00000100 once the 32-bit wrap is counted. A plain
  // numeric comparison would hand out 0x00000100 first, while the pictures themselves still leave
  // by order value, 2 before 4.
  AddPicture(&pool, &out, 40, 0xFFFFF000u, 4, false, 1);
  AddPicture(&pool, &out, 41, 0x00000100u, 2, false, 1);  // after the wrap
  pool.Flush(&Delivered::Deliver, &out);
  EXPECT_EQ((std::vector<int>{41, 40}), out.tags);
  EXPECT_EQ((std::vector<uint32_t>{0xFFFFF000u, 0x00000100u}), out.timestamps);
}

// Keeps a hash of each shown picture instead of its pixels. The lock covers both vectors, so a
// hash and its time stamp stay at the same index; the tests read them without the lock, after a
// flush or Release.
class Pictures : public DecodedImageCallback {
 public:
  int32_t Decoded(unsigned int, I420VideoFrame& frame) override {
    const uint8_t* const planes[3] = {frame.buffer(kYPlane), frame.buffer(kUPlane),
                                      frame.buffer(kVPlane)};
    const int strides[3] = {frame.stride(kYPlane), frame.stride(kUPlane), frame.stride(kVPlane)};
    const uint64_t hash = h264_test::HashI420(planes, strides, frame.width(), frame.height());
    std::lock_guard<std::mutex> lock(mutex);
    hashes.push_back(hash);
    timestamps.push_back(frame.timestamp());
    return 0;
  }
  std::mutex mutex;
  std::vector<uint64_t> hashes;
  std::vector<uint32_t> timestamps;
};

// Borrows the unit's bytes without copying, so the vector must outlive the image. The const_cast
// is there only because _buffer is a pointer to mutable bytes.
EncodedImage Image(const std::vector<uint8_t>& unit, uint32_t ts) {
  EncodedImage image;
  image._buffer = const_cast<uint8_t*>(unit.data());
  image._length = static_cast<uint32_t>(unit.size());
  image._size = image._length;
  image._timeStamp = ts;
  return image;
}

// Baseline profile has no B slices, so B-frames call for main. A keyint of 30 puts a second key
// frame at index 30 at the latest, which the tests with 35 and 40 frames rely on.
std::vector<std::vector<uint8_t>> Stream(int bframes, int frames) {
  h264_test::EncoderSettings settings;
  settings.profile = bframes ? "main" : "baseline";
  settings.width = 320;
  settings.height = 240;
  settings.bframes = bframes;
  settings.keyint = 30;
  settings.frames = frames;
  return h264_test::EncodeWithX264(settings);
}

class HardwareDecoderTest : public ::testing::Test {
 protected:
  // The behaviour is set through a free function, not on a decoder, so it outlasts each test's
  // objects. Putting the default back here also covers a test that an ASSERT ended early.
  void TearDown() override { KvVTSetDecompressionBehaviour(KvVTBehaviour()); }
};

TEST_F(HardwareDecoderTest, ShowsABFrameStreamInDisplayOrderBitIdentical) {
  const auto units = Stream(2, 60);
  std::vector<h264_test::DecodedFrame> direct;
  ASSERT_TRUE(h264_test::DecodeWithAvcodec(units, &direct));
  std::unique_ptr<VideoDecoder> decoder(H264HardwareDecoder::Create());
  Pictures pictures;
  decoder->RegisterDecodeCompleteCallback(&pictures);
  ASSERT_EQ(0, decoder->InitDecode(nullptr, 1));
  ParserH264 parser;
  for (size_t i = 0; i < units.size(); ++i) {
    // The parser must see each unit in decode order before it is decoded, because the last_ fields
    // read below describe the unit just parsed.
    ASSERT_TRUE(parser.IsDecodable(units[i].data(), static_cast<int>(units[i].size()), 0)) << i;
    CodecSpecificInfo info;
    memset(&info, 0, sizeof(info));
    info.codecType = kVideoCodecH264;
    info.codecSpecific.H264.orderValue = static_cast<uint32_t>(parser.last_poc);
    info.codecSpecific.H264.reorderDepth =
        static_cast<uint32_t>(parser.last_max_num_reorder_frames);
    // Picture order count starts again at an IDR and also after memory management operation 5, so
    // either one has to end the comparison with earlier pictures.
    info.codecSpecific.H264.restart = parser.last_idr_flag != 0 || parser.mmco5;
    ASSERT_EQ(0, decoder->Decode(Image(units[i], 3000u * (i + 1)), false, nullptr, &info, 0)) << i;
  }
  // Pictures held back for reordering come out only now; without this call the count below would
  // fall short of the direct decode.
  decoder->FlushRemainmingFrames();
  ASSERT_EQ(direct.size(), pictures.hashes.size());
  for (size_t i = 0; i < direct.size(); ++i) {
    EXPECT_EQ(direct[i].hash, pictures.hashes[i]) << i;
    EXPECT_EQ(3000u * (i + 1), pictures.timestamps[i]) << i;
  }
  EXPECT_TRUE(decoder->GetIsHardware());
  decoder->Release();
}

TEST_F(HardwareDecoderTest, NeedsParameterSetsAndKeepsTheSessionWhileTheyStay) {
  const auto units = Stream(0, 35);
  H264VideoToolboxDecoder decoder;
  Pictures pictures;
  decoder.RegisterDecodeCompleteCallback(&pictures);
  // This has to come before any key frame: unit 1 is a delta picture without parameter sets, so
  // there is nothing yet to build a session from.
  EXPECT_EQ(-1, decoder.Decode(Image(units[1], 6000), false, nullptr, nullptr, 0));
  EXPECT_EQ(0, decoder.sessions_created());
  for (size_t i = 0; i < units.size(); ++i)
    EXPECT_EQ(0, decoder.Decode(Image(units[i], 3000u * (i + 1)), false, nullptr, nullptr, 0));
  // Two key frames with the same parameter sets: one session.
  EXPECT_EQ(1, decoder.sessions_created());
  // Main profile with B-frames gives a different SPS from the baseline stream, and the first unit
  // alone carries it, so one decode is enough to force a second session.
  const auto other = Stream(2, 3);  // other parameter sets
  EXPECT_EQ(0, decoder.Decode(Image(other[0], 200000), false, nullptr, nullptr, 0));
  EXPECT_EQ(2, decoder.sessions_created());
  decoder.Release();
}

TEST_F(HardwareDecoderTest, LayerFailingAfterThirtyFramesOrUnavailable) {
  const auto units = Stream(0, 40);
  KvVTBehaviour fail;
  fail.mode = KvVTBehaviour::kFailAfter;
  fail.frames = 30;
  KvVTSetDecompressionBehaviour(fail);
  {
    H264VideoToolboxDecoder decoder;
    Pictures pictures;
    decoder.RegisterDecodeCompleteCallback(&pictures);
    // Units 0 to 29 succeed and 30 to 39 each fail. The key frame due by index 30 does not bring
    // the layer back, and the failed calls deliver no picture.
    for (size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(i < 30 ? 0 : -1,
                decoder.Decode(Image(units[i], 3000u * (i + 1)), false, nullptr, nullptr, 0))
          << i;
    }
    decoder.Release();
    EXPECT_EQ(30u, pictures.hashes.size());
  }
  KvVTBehaviour unavailable;
  unavailable.mode = KvVTBehaviour::kUnavailable;
  KvVTSetDecompressionBehaviour(unavailable);
  H264VideoToolboxDecoder decoder;
  EXPECT_EQ(-1, decoder.Decode(Image(units[0], 3000), false, nullptr, nullptr, 0));
}

}  // namespace
}  // namespace TavixRTC
