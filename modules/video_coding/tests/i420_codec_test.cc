/*
 * Checks the raw I420 codec, whose payload is a 4-byte header, width then height in big-endian
 * order, followed by the Y, U and V rows without padding. Encoded output is caught by one callback
 * and decoded pictures by another, so a test can inspect the bytes, pass them on or damage them in
 * between. Both directions need their init call and a registered callback first, and answer -7
 * until then. Otherwise -4 stands for unusable arguments and -1 for a payload too short for its
 * header or its picture.
 */
#include "modules/video_coding/codecs/i420.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common_video/tests/test_frames.h"
#include "common_video/video_frame_utils.h"

namespace TavixRTC {
namespace {

// Copies the payload, so a test can use the bytes after the callback has returned. The copied
// image in last may still point at the encoder's own buffer.
class KeepEncoded : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                  const RTPFragmentationHeader* fragmentation, unsigned int index,
                  int stream) override {
    bytes.assign(image._buffer, image._buffer + image._length);
    last = image;
    had_info = info != nullptr;
    had_fragmentation = fragmentation != nullptr;
    unique_index = index;
    stream_index = stream;
    return 0;
  }
  int32_t EncodeSEI(char**, int*) override { return 0; }
  std::vector<uint8_t> bytes;
  EncodedImage last;
  // The starting values are the opposite of what the test expects, so its checks cannot pass
  // unless the callback really ran.
  bool had_info = true;
  bool had_fragmentation = true;
  unsigned int unique_index = 0;
  int stream_index = -1;
};

class KeepDecoded : public DecodedImageCallback {
 public:
  int32_t Decoded(unsigned int, I420VideoFrame& image) override {
    ++count;
    frame.CopyFrame(image);
    return 0;
  }
  int count = 0;
  I420VideoFrame frame;
};

VideoCodec Settings(uint16_t w, uint16_t h) {
  VideoCodec codec{};
  codec.width = w;
  codec.height = h;
  return codec;
}

TEST(I420CodecTest, HeaderAndPlanesOnTheWire) {
  I420Encoder encoder;
  KeepEncoded out;
  I420VideoFrame frame;
  test::MakeNoiseFrame(&frame, 3, 3, 4);
  // Encoding is refused twice, first without InitEncode and then without a callback, so both steps
  // are shown to be needed.
  EXPECT_EQ(-7, encoder.Encode(frame, nullptr, nullptr));
  VideoCodec codec = Settings(3, 3);
  ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  EXPECT_EQ(-7, encoder.Encode(frame, nullptr, nullptr));
  encoder.RegisterEncodeCompleteCallback(&out);
  frame.set_timestamp(0x01020304);
  ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
  // A 3 x 3 picture has 9 luma bytes and two chroma planes of 2 x 2, since odd sizes round up: 9 +
  // 4 + 4 = 17.
  ASSERT_EQ(4u + 17u, out.bytes.size());
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x03, 0x00, 0x03}),
            std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + 4));
  // Rows without their stride padding: Y row 1 starts at byte 4 + 3.
  EXPECT_EQ(frame.buffer(kYPlane)[frame.stride(kYPlane)], out.bytes[4 + 3]);
  // U begins after the 9 luma bytes and V 4 bytes later, at 13. Row 1, column 1 of a plane two
  // bytes wide is its byte 3.
  EXPECT_EQ(frame.buffer(kUPlane)[frame.stride(kUPlane) + 1], out.bytes[4 + 9 + 3]);
  EXPECT_EQ(frame.buffer(kVPlane)[frame.stride(kVPlane) + 1], out.bytes[4 + 13 + 3]);
  EXPECT_EQ(kKeyFrame, out.last._frameType);
  EXPECT_EQ(0x01020304u, out.last._timeStamp);
  EXPECT_FALSE(out.had_info);
  EXPECT_FALSE(out.had_fragmentation);
  EXPECT_EQ(0xFFFFFFFFu, out.unique_index);
  EXPECT_EQ(0, out.stream_index);

  // A 640 x 360 picture starts 02 80 01 68; a size change regrows the buffer.
  test::MakeNoiseFrame(&frame, 640, 360, 5);
  // The encoder was set up for 3 x 3 and still takes this picture: the header and the length
  // follow the frame, not the settings.
  ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
  ASSERT_EQ(4u + 640u * 360u * 3u / 2u, out.bytes.size());
  EXPECT_EQ((std::vector<uint8_t>{0x02, 0x80, 0x01, 0x68}),
            std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + 4));
  EXPECT_EQ(-4, encoder.InitEncode(nullptr, 1, 1200));
  codec = Settings(0, 10);
  EXPECT_EQ(-4, encoder.InitEncode(&codec, 1, 1200));
}

TEST(I420CodecTest, RoundTripAtOddSizes) {
  for (int w : {1, 61, 63, 640}) {
    for (int h : {1, 33, 480}) {
      I420Encoder encoder;
      I420Decoder decoder;
      KeepEncoded out;
      KeepDecoded back;
      VideoCodec codec = Settings(w, h);
      ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
      ASSERT_EQ(0, decoder.InitDecode(&codec, 1));
      encoder.RegisterEncodeCompleteCallback(&out);
      decoder.RegisterDecodeCompleteCallback(&back);
      I420VideoFrame frame;
      test::MakeNoiseFrame(&frame, w, h, w * h);
      frame.set_timestamp(777);
      ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
      EncodedImage image = out.last;
      // The image is pointed at the test's own copy of the bytes, so decoding does not depend on
      // what the encoder does with its buffer.
      image._buffer = out.bytes.data();
      ASSERT_EQ(0, decoder.Decode(image, false, nullptr, nullptr, 0));
      ASSERT_EQ(1, back.count);
      EXPECT_TRUE(test::SamePixels(frame, back.frame)) << w << "x" << h;
      // The wire header has no room for a time stamp, so 777 can only have travelled in the
      // EncodedImage fields.
      EXPECT_EQ(777u, back.frame.timestamp());
      // Identical pictures would have an infinite PSNR; I420PSNR reports 48.0 for them.
      EXPECT_EQ(48.0, I420PSNR(&frame, &back.frame));
    }
  }
}

TEST(I420CodecTest, DecoderRefusesWhatItCannotRead) {
  I420Decoder decoder;
  KeepDecoded back;
  std::vector<uint8_t> payload = {0x00, 0x02, 0x00, 0x02, 1, 2, 3, 4, 5};  // 2 x 2 needs 6
  EncodedImage image;
  image._buffer = payload.data();
  image._length = payload.size();
  image._completeFrame = true;
  // The payload is already one byte short here, yet the answer is -7 until init and callback are
  // both in place, so the set-up checks come before the length check.
  EXPECT_EQ(-7, decoder.Decode(image, false, nullptr, nullptr, 0));
  VideoCodec codec = Settings(2, 2);
  ASSERT_EQ(0, decoder.InitDecode(&codec, 1));
  EXPECT_EQ(-7, decoder.Decode(image, false, nullptr, nullptr, 0));
  decoder.RegisterDecodeCompleteCallback(&back);
  EXPECT_EQ(-1, decoder.Decode(image, false, nullptr, nullptr, 0));
  payload.push_back(6);
  // push_back may have moved the vector's storage, so the pointer has to be taken again along with
  // the length.
  image._buffer = payload.data();
  image._length = payload.size();
  EXPECT_EQ(0, decoder.Decode(image, false, nullptr, nullptr, 0));
  image._length = 3;
  EXPECT_EQ(-1, decoder.Decode(image, false, nullptr, nullptr, 0));
  image._completeFrame = false;
  // The length is still 3, which gave -1 a moment ago; the answer -4 shows that completeness is
  // checked before the length.
  EXPECT_EQ(-4, decoder.Decode(image, false, nullptr, nullptr, 0));
  image._completeFrame = true;
  image._buffer = nullptr;
  EXPECT_EQ(-4, decoder.Decode(image, false, nullptr, nullptr, 0));
  // The largest header announces more than 32 bits can count.
  std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0xFF, 0};
  // 65535 x 65535 needs 4294836225 luma bytes and twice 1073741824 for chroma, 6442319873 in all,
  // so the size has to be worked out in 64 bits.
  image._buffer = huge.data();
  image._length = huge.size();
  EXPECT_EQ(-1, decoder.Decode(image, false, nullptr, nullptr, 0));
  EXPECT_EQ(1, back.count);
  EXPECT_EQ(-4, decoder.InitDecode(nullptr, 1));
}

// Random and mutated payloads: every answer is 0 or an error, never a crash,
// and a picture is delivered only when the bytes hold it.
TEST(I420CodecTest, SeededMutations) {
  // The fixed seed makes every run try the same payloads, so a failure can be repeated.
  std::mt19937 rng(20261226);
  I420Decoder decoder;
  KeepDecoded back;
  VideoCodec codec = Settings(16, 16);
  ASSERT_EQ(0, decoder.InitDecode(&codec, 1));
  decoder.RegisterDecodeCompleteCallback(&back);
  I420Encoder encoder;
  KeepEncoded out;
  ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  encoder.RegisterEncodeCompleteCallback(&out);
  I420VideoFrame frame;
  // The 17 x 9 picture differs from the 16 x 16 settings on purpose of the check: sizes are read
  // from the payload. It takes 153 + 2 x 45 = 243 bytes, 247 with the header.
  test::MakeNoiseFrame(&frame, 17, 9, 2);
  ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
  const std::vector<uint8_t> valid = out.bytes;
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> bytes;
    if (i % 3 == 0) {
      bytes.resize(rng() % 64);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      if (bytes.size() >= 4) bytes[0] = bytes[2] = 0;  // small sizes now and then
    } else {
      bytes = valid;
      const int edits = 1 + rng() % 4;
      for (int e = 0; e < edits; ++e) {
        switch (rng() % 3) {
          case 0: bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng()); break;
          case 1: bytes.resize(rng() % (bytes.size() + 1)); break;
          default: bytes.push_back(static_cast<uint8_t>(rng())); break;
        }
        // Leaves the edit loop, since a further edit could take a remainder by a size of zero.
        if (bytes.empty()) break;
      }
    }
    EncodedImage image;
    // An empty payload goes in as a null pointer, which is one way to reach the -4 allowed below.
    // -7 is not allowed, as the decoder is fully set up.
    image._buffer = bytes.empty() ? nullptr : bytes.data();
    image._length = bytes.size();
    image._completeFrame = true;
    const int before = back.count;
    const int32_t ret = decoder.Decode(image, false, nullptr, nullptr, 0);
    ASSERT_TRUE(ret == 0 || ret == -1 || ret == -4) << ret;
    if (ret == 0) {
      ASSERT_EQ(before + 1, back.count);
      // The size is read back from the damaged bytes, not from the original picture. Extra bytes
      // at the end are accepted, so the check is for at least the needed size: 244 bytes will do
      // for a picture of 243.
      const int w = (bytes[0] << 8) | bytes[1];
      const int h = (bytes[2] << 8) | bytes[3];
      ASSERT_GE(static_cast<int64_t>(bytes.size()) - 4, CalcBufferSize(kI420, w, h));
    }
  }
}

}  // namespace
}  // namespace TavixRTC
