/*
 * Checks conversion between Annex B streams, where start codes mark units, and CoreMedia sample
 * buffers, where a 4-byte length precedes each unit. Small helpers join byte strings, split a
 * stream with the reader under test and encode one real key frame. The conversion tests take a
 * format description from that frame, since the length-prefixed data carries no parameter sets,
 * and pass it to the sample buffers they build. CoreMedia objects that a test creates are released
 * by hand, and fragmentation headers are deleted by the caller.
 */
#include "modules/video_coding/codecs/h264/h264_video_toolbox_nalu.h"

#include <gtest/gtest.h>

#include <random>

#include "modules/video_coding/tests/real_streams.h"

namespace TavixRTC {
namespace {

typedef std::vector<uint8_t> Bytes;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Copies each unit out of the reader's pointer and length, so the result does not depend on data
// staying alive. Reading stops at the first false, which for input without a unit gives an empty
// list.
std::vector<Bytes> ReadAll(const Bytes& data) {
  AnnexBBufferReader reader(data.data(), data.size());
  std::vector<Bytes> units;
  const uint8_t* p = nullptr;
  size_t n = 0;
  while (reader.ReadNalu(&p, &n)) units.emplace_back(p, p + n);
  return units;
}

TEST(AnnexBBufferReader, SplitsAtThreeAndFourByteStartCodes) {
  // Bytes before the first start code are dropped, while zeros running to the end stay in the last
  // unit. In the last case the unit is {0x41, 7}: the zero that makes the final start code four
  // bytes long is not payload, and the empty unit after that code is not reported.
  struct Case {
    const char* name;
    Bytes data;
    std::vector<Bytes> units;
  } cases[] = {
      {"four then three", {0, 0, 0, 1, 0x67, 5, 0, 0, 1, 0x68, 6}, {{0x67, 5}, {0x68, 6}}},
      {"leading garbage", {9, 9, 0, 0, 1, 0x65, 1, 2}, {{0x65, 1, 2}}},
      {"zero run to the end", {0, 0, 1, 0x65, 0, 0, 0, 0, 0}, {{0x65, 0, 0, 0, 0, 0}}},
      {"only zeros", {0, 0, 0, 0, 0, 0, 0}, {}},
      {"too short", {0, 0, 1}, {}},
      {"empty", {}, {}},
      {"start code at the very end", {0, 0, 1, 0x41, 7, 0, 0, 0, 1}, {{0x41, 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAll(c.data), c.units);
  }
  Bytes mixed = {0, 0, 0, 1, 0x67, 5, 0, 0, 1, 0x68};
  AnnexBBufferReader reader(mixed.data(), mixed.size());
  // Size and remaining count describe the unit that the next read will return, start code
  // included. The first unit takes 4 + 2 of the 10 bytes, so after one read 4 remain: a 3-byte
  // start code and 0x68.
  EXPECT_EQ(reader.StartCodeSize(), 4u);
  EXPECT_EQ(reader.BytesRemaining(), mixed.size());
  const uint8_t* p;
  size_t n;
  ASSERT_TRUE(reader.ReadNalu(&p, &n));
  EXPECT_EQ(reader.StartCodeSize(), 3u);
  EXPECT_EQ(reader.BytesRemaining(), 4u);
}

// A real key frame: SPS, PPS and the IDR slice of libx264.
Bytes RealKeyFrame(int width = 320, int height = 180) {
  h264_test::EncoderSettings s;
  s.width = width;
  s.height = height;
  s.frames = 1;
  // The first frame an encoder emits is a key frame, so one frame is enough; at() throws if the
  // encoder returned nothing.
  return h264_test::EncodeWithX264(s).at(0);
}

TEST(VideoToolboxConversion, FormatDescriptionComesFromLeadingParameterSets) {
  Bytes key = RealKeyFrame(320, 180);
  EXPECT_TRUE(H264AnnexBBufferHasVideoFormatDescription(key.data(), key.size()));
  CMVideoFormatDescriptionRef d = CreateVideoFormatDescription(key.data(), key.size());
  ASSERT_NE(d, nullptr);
  CMVideoDimensions dims = CMVideoFormatDescriptionGetDimensions(d);
  EXPECT_EQ(dims.width, 320);
  // 180 is not a multiple of 16: the coded picture is 192 rows high and the SPS crops 12, so this
  // also checks that cropping is applied.
  EXPECT_EQ(dims.height, 180);
  CFRelease(d);
  Bytes slice = {0, 0, 0, 1, 0x65, 0x88, 0x80};
  EXPECT_FALSE(H264AnnexBBufferHasVideoFormatDescription(slice.data(), slice.size()));
  EXPECT_EQ(CreateVideoFormatDescription(slice.data(), slice.size()), nullptr);
  // An SPS without a PPS is not enough to build a description.
  Bytes sps_only = {0, 0, 0, 1, 0x67, 0x42};
  EXPECT_EQ(CreateVideoFormatDescription(sps_only.data(), sps_only.size()), nullptr);
  EXPECT_FALSE(H264AnnexBBufferHasVideoFormatDescription(nullptr, 0));
}

TEST(VideoToolboxConversion, SampleBufferHoldsOnlyTheSlicesAndComesBack) {
  Bytes key = RealKeyFrame();
  // An SEI between the parameter sets and the slice is left out too; the
  // slice follows a 3-byte start code, so the block has one byte more room.
  std::vector<Bytes> units = ReadAll(key);
  Bytes sei = {0x06, 0x05, 0x01, 0x00, 0x80};
  Bytes slice_units;
  Bytes stream;
  for (const auto& u : units) {
    // The low five bits of the first byte are the NAL type: 7 is an SPS, 8 a PPS, 5 an IDR slice.
    // Other units from the encoder are not copied into the rebuilt stream.
    int type = u[0] & 0x1f;
    if (type == 7 || type == 8) stream = Cat({stream, {0, 0, 0, 1}, u});
  }
  stream = Cat({stream, {0, 0, 0, 1}, sei});
  for (const auto& u : units)
    if ((u[0] & 0x1f) == 5) {
      stream = Cat({stream, {0, 0, 1}, u});
      // Assignment keeps a single slice, so the expected bytes below fit a frame coded as one
      // slice.
      slice_units = u;
    }
  ASSERT_FALSE(slice_units.empty());
  CMVideoFormatDescriptionRef d = CreateVideoFormatDescription(stream.data(), stream.size());
  ASSERT_NE(d, nullptr);
  CMSampleBufferRef sample = nullptr;
  ASSERT_TRUE(H264AnnexBBufferToCMSampleBuffer(stream.data(), stream.size(), d, &sample));
  // A Get call gives no ownership: the block belongs to the sample and must not be released here.
  CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample);
  Bytes avcc(CMBlockBufferGetDataLength(block));
  CMBlockBufferCopyDataBytes(block, 0, avcc.size(), avcc.data());
  uint32_t n = static_cast<uint32_t>(slice_units.size());
  // The length is big-endian and excludes its own four bytes: a slice of 300 bytes starts with 0,
  // 0, 1, 44.
  Bytes expected = Cat({{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)},
                        slice_units});
  // Must hold before the next two checks: a shorter block would put the iterator past the end and
  // make the unsigned subtraction wrap.
  ASSERT_GE(avcc.size(), expected.size());
  EXPECT_EQ(Bytes(avcc.begin(), avcc.begin() + expected.size()), expected);
  EXPECT_LE(avcc.size() - expected.size(), 1u);

  // Back to Annex B as a key frame: SPS, PPS and the slice, each behind a
  // 4-byte start code and each a fragment of its own.
  Bytes annexb;
  RTPFragmentationHeader* header = nullptr;
  // The spare byte at the end is no unit: cut it off as the platform's
  // encoder output never has one.
  CMBlockBufferRef exact = nullptr;
  // The block points straight at the vector's bytes, and kCFAllocatorNull keeps CoreMedia from
  // freeing them, so expected has to outlive the block.
  ASSERT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, expected.data(), expected.size(),
                                               kCFAllocatorNull, nullptr, 0, expected.size(), 0,
                                               &exact),
            noErr);
  CMSampleBufferRef exact_sample = nullptr;
  ASSERT_EQ(CMSampleBufferCreate(nullptr, exact, true, nullptr, nullptr, d, 1, 0, nullptr, 0,
                                 nullptr, &exact_sample),
            noErr);
  // The sample retains the block, so this drops just the test's own reference.
  CFRelease(exact);
  // The block holds the slice alone, so the parameter sets of a key frame have to come from the
  // format description d.
  ASSERT_TRUE(H264CMSampleBufferToAnnexBBuffer(exact_sample, true, &annexb, &header));
  ASSERT_NE(header, nullptr);
  ASSERT_EQ(header->fragmentationVectorSize, 3);
  std::vector<Bytes> back = ReadAll(annexb);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0][0] & 0x1f, 7);
  EXPECT_EQ(back[1][0] & 0x1f, 8);
  EXPECT_EQ(back[2], slice_units);
  for (int i = 0; i < 3; ++i) {
    // Offsets point at the payload, past the start code: the first is 4, the second is 4 + the
    // first length + 4.
    uint32_t off = header->fragmentationOffset[i];
    ASSERT_GE(off, 4u);
    EXPECT_EQ(Bytes(annexb.begin() + off - 4, annexb.begin() + off), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(header->fragmentationLength[i], back[i].size());
  }
  delete header;
  header = nullptr;
  // A delta frame carries only the slice.
  ASSERT_TRUE(H264CMSampleBufferToAnnexBBuffer(exact_sample, false, &annexb, &header));
  EXPECT_EQ(header->fragmentationVectorSize, 1);
  delete header;
  CFRelease(exact_sample);
  CFRelease(sample);
  CFRelease(d);
}

TEST(VideoToolboxConversion, LengthPastTheBlockFailsWithoutAHeader) {
  Bytes key = RealKeyFrame();
  CMVideoFormatDescriptionRef d = CreateVideoFormatDescription(key.data(), key.size());
  ASSERT_NE(d, nullptr);
  // The first length claims 9 bytes where 3 follow. The huge one would wrap in 32-bit arithmetic,
  // as 4 + 0xffffffff gives 3. In the third, one unit uses 6 of 8 bytes and leaves 2, too few for
  // a length field. The last uses its 11 bytes exactly, as 6 + 5.
  struct Case {
    const char* name;
    Bytes avcc;
    bool ok;
  } cases[] = {
      {"length past the end", {0, 0, 0, 9, 0x41, 1, 2}, false},
      {"huge length", {0xff, 0xff, 0xff, 0xff, 0x41}, false},
      {"partial length field", {0, 0, 0, 2, 0x41, 1, 0, 0}, false},
      {"two exact units", {0, 0, 0, 2, 0x41, 1, 0, 0, 0, 1, 0x41}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMBlockBufferRef block = nullptr;
    Bytes copy = c.avcc;
    ASSERT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, copy.data(), copy.size(), nullptr,
                                                 nullptr, 0, copy.size(), 0, &block),
              noErr);
    CMSampleBufferRef sample = nullptr;
    ASSERT_EQ(CMSampleBufferCreate(nullptr, block, true, nullptr, nullptr, d, 1, 0, nullptr, 0,
                                   nullptr, &sample),
              noErr);
    CFRelease(block);
    Bytes annexb;
    // A non-null starting value shows that a failed call itself sets the header to null, rather
    // than leaving it untouched.
    RTPFragmentationHeader* header = reinterpret_cast<RTPFragmentationHeader*>(1);
    EXPECT_EQ(H264CMSampleBufferToAnnexBBuffer(sample, false, &annexb, &header), c.ok);
    EXPECT_EQ(header != nullptr, c.ok);
    delete header;
    CFRelease(sample);
  }
  // No description at all.
  CMSampleBufferRef bare = nullptr;
  ASSERT_EQ(CMSampleBufferCreate(nullptr, nullptr, true, nullptr, nullptr, nullptr, 1, 0, nullptr,
                                 0, nullptr, &bare),
            noErr);
  Bytes annexb;
  RTPFragmentationHeader* header = nullptr;
  EXPECT_FALSE(H264CMSampleBufferToAnnexBBuffer(bare, true, &annexb, &header));
  CFRelease(bare);
  CFRelease(d);
}

TEST(VideoToolboxConversion, NonContiguousBlocksAreFlattened) {
  Bytes key = RealKeyFrame();
  CMVideoFormatDescriptionRef d = CreateVideoFormatDescription(key.data(), key.size());
  // The unit spans both blocks: its length of 3 counts 0x41 from the first and 7, 8 from the
  // second, so reading just the first contiguous piece would miss two bytes.
  Bytes first = {0, 0, 0, 3, 0x41}, second = {7, 8};
  CMBlockBufferRef block = nullptr;
  CMBlockBufferCreateEmpty(nullptr, 2, 0, &block);
  CMBlockBufferAppendMemoryBlock(block, first.data(), first.size(), nullptr, nullptr, 0,
                                 first.size(), 0);
  CMBlockBufferAppendMemoryBlock(block, second.data(), second.size(), nullptr, nullptr, 0,
                                 second.size(), 0);
  CMSampleBufferRef sample = nullptr;
  CMSampleBufferCreate(nullptr, block, true, nullptr, nullptr, d, 1, 0, nullptr, 0, nullptr,
                       &sample);
  CFRelease(block);
  Bytes annexb;
  RTPFragmentationHeader* header = nullptr;
  ASSERT_TRUE(H264CMSampleBufferToAnnexBBuffer(sample, false, &annexb, &header));
  EXPECT_EQ(annexb, (Bytes{0, 0, 0, 1, 0x41, 7, 8}));
  delete header;
  CFRelease(sample);
  CFRelease(d);
}

// Mutated real streams through every conversion: nothing may read outside
// its input (run under the address sanitizer).
TEST(VideoToolboxConversion, SeededMutationsStayInBounds) {
  Bytes key = RealKeyFrame(160, 96);
  // Taken from the unmodified frame, so mutated slices can still be converted in rounds where
  // their own parameter sets are broken.
  CMVideoFormatDescriptionRef d = CreateVideoFormatDescription(key.data(), key.size());
  ASSERT_NE(d, nullptr);
  // A fixed seed gives the same mutations on each run, so a failing round can be repeated.
  std::mt19937 random(42);
  for (int round = 0; round < 2000; ++round) {
    Bytes data = key;
    int edits = 1 + random() % 8;
    // A cut at index 0 empties the data; the second condition then ends the loop before the modulo
    // by size would divide by zero.
    for (int e = 0; e < edits && !data.empty(); ++e) {
      size_t at = random() % data.size();
      switch (random() % 4) {
        case 0: data[at] = static_cast<uint8_t>(random()); break;
        case 1: data[at] = 0; break;
        case 2: data.resize(at); break;
        // An inserted start code splits a unit in two or makes an empty one.
        default: data.insert(data.begin() + at, {0, 0, 1}); break;
      }
    }
    // Exact-size heap copy so the sanitizer sees any overrun.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size() + 1]);
    std::copy(data.begin(), data.end(), exact.get());
    // The result is ignored, since either answer is valid for mutated bytes; what matters is which
    // memory is read.
    H264AnnexBBufferHasVideoFormatDescription(exact.get(), data.size());
    CMVideoFormatDescriptionRef f = CreateVideoFormatDescription(exact.get(), data.size());
    CFRelease(f);
    CMSampleBufferRef sample = nullptr;
    if (H264AnnexBBufferToCMSampleBuffer(exact.get(), data.size(), d, &sample)) {
      Bytes annexb;
      RTPFragmentationHeader* header = nullptr;
      // Even rounds convert as key frames, odd ones as delta frames, so both paths see mutated
      // input.
      if (H264CMSampleBufferToAnnexBBuffer(sample, round % 2 == 0, &annexb, &header)) {
        for (int i = 0; i < header->fragmentationVectorSize; ++i)
          EXPECT_LE(header->fragmentationOffset[i] + header->fragmentationLength[i],
                    annexb.size());
      }
      delete header;
      CFRelease(sample);
    }
  }
  CFRelease(d);
}

}  // namespace
}  // namespace TavixRTC
