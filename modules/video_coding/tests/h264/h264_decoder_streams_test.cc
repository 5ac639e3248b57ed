#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "modules/video_coding/tests/real_streams.h"
#include "video_codecs/h264dec/h264_decoder.h"

namespace {

// libx264 streams of several kinds through the decoder table: the same
// pictures as libavcodec alone, each reported intact.
TEST(H264DecoderStreams, EqualPlainLibavcodecAndAreIntact) {
  struct Case {
    const char* name;
    const char* profile;
    int references, bframes;
    bool interlaced;
  } cases[] = {
      {"baseline", "baseline", 1, 0, false}, {"main_cabac_2refs", "main", 2, 0, false},
      {"high_4refs_bframes", "high", 4, 2, false}, {"high_fields", "high", 1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h264_test::EncoderSettings s;
    s.profile = c.profile;
    s.references = c.references;
    s.bframes = c.bframes;
    s.interlaced = c.interlaced;
    s.frames = 20;
    s.width = 176;
    s.height = 144;
    std::vector<std::vector<uint8_t>> units = h264_test::EncodeWithX264(s);
    std::vector<h264_test::DecodedFrame> reference;
    ASSERT_TRUE(h264_test::DecodeWithAvcodec(units, &reference));
    AvcDecHandle* dec = initAvcDecoder();
    ASSERT_NE(dec, nullptr);
    std::vector<uint64_t> hashes;
    for (const auto& u : units) {
      Image im = {};
      int r = decodeOneAvcFrame(dec, u.data(), static_cast<int32_t>(u.size()), &im);
      ASSERT_GE(r, 0);
      if (r == 1) {
        EXPECT_EQ(im.b_intact, 1);
        const uint8_t* const planes[3] = {im.plane[0], im.plane[1], im.plane[2]};
        hashes.push_back(h264_test::HashI420(planes, im.i_stride, im.i_image_width,
                                             im.i_image_height));
      }
    }
    releaseAvcDecoder(dec);
    // Without a flush the last reordered pictures stay inside.
    ASSERT_GE(hashes.size() + static_cast<size_t>(c.bframes) + 1, reference.size());
    for (size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(hashes[i], reference[i].hash) << i;
  }
}

// A baseline stream with a key picture every 17 units, as an IDR picture or
// (the form of the key frames asked of a running encoder) an I picture with
// a recovery point; the parameter sets go in front of each.
struct KeyedStream {
  std::vector<std::vector<uint8_t>> units;
  std::vector<h264_test::DecodedFrame> reference;  // plain libavcodec's pictures
  std::vector<bool> key;
};

void MakeKeyedStream(bool recovery_points, KeyedStream* out) {
  h264_test::EncoderSettings s;
  s.profile = "baseline";
  s.frames = 80;
  s.keyint = 17;
  s.recovery_point_keys = recovery_points;
  out->units = h264_test::EncodeWithX264(s);
  ASSERT_TRUE(h264_test::DecodeWithAvcodec(out->units, &out->reference));
  ASSERT_EQ(out->reference.size(), out->units.size());
  int keys = 0;
  for (size_t i = 0; i < out->units.size(); ++i) {
    bool idr = false, recovery = false, sps = false, pps = false;
    for (const auto& nal : h264_test::SplitNalUnits(out->units[i])) {
      const int type = out->units[i][nal.first] & 0x1f;
      idr |= type == 5;
      sps |= type == 7;
      pps |= type == 8;
      // SEI payload type 6: a recovery point.
      recovery |= type == 6 && nal.second > 1 && out->units[i][nal.first + 1] == 6;
    }
    const bool key = i > 0 && sps && pps && (recovery_points ? recovery && !idr : idr);
    out->key.push_back(key);
    keys += key ? 1 : 0;
  }
  ASSERT_GE(keys, 3) << "too few key pictures of the kind asked for";
}

size_t NextKey(const KeyedStream& stream, size_t from) {
  while (from < stream.units.size() && !stream.key[from]) ++from;
  return from;
}

// Copies of a stream's own units with bytes of their headers overwritten,
// as a member stamping another's uid sends them, then the honest stream
// again: from the first key picture after them on, every unit gives its
// picture at once, intact and the same as plain libavcodec's. Some of
// these copies left libavcodec holding back every picture after them
// (reordering grown in a stream that allows none), key pictures too.
TEST(H264DecoderStreams, BrokenCopiesLeaveNothingHeldBackFromTheNextKeyPicture) {
  for (bool recovery_points : {false, true}) {
    SCOPED_TRACE(recovery_points ? "recovery points" : "IDR pictures");
    KeyedStream stream;
    MakeKeyedStream(recovery_points, &stream);
    if (HasFatalFailure()) return;
    const auto& units = stream.units;
    constexpr size_t kBrokenAfter = 25;
    const size_t firstKey = NextKey(stream, kBrokenAfter);
    ASSERT_LT(firstKey + 17, units.size()) << "no key picture after the broken copies";
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE(seed);
      AvcDecHandle* dec = initAvcDecoder();
      ASSERT_NE(dec, nullptr);
      std::mt19937 random(seed);
      for (size_t i = 0; i < units.size(); ++i) {
        if (i == kBrokenAfter) {
          for (int k = 0; k < 200; ++k) {
            // A key picture's copy (parameter sets first) or a predicted one's.
            std::vector<uint8_t> copy = units[(seed % 2 ? 17 : 20) + random() % 5];
            const size_t span = std::min<size_t>(copy.size() - 5, seed > 10 ? 40 : 10);
            for (uint32_t f = 1 + random() % 4; f > 0; --f) copy[5 + random() % span] = static_cast<uint8_t>(random());
            Image im = {};
            decodeOneAvcFrame(dec, copy.data(), static_cast<int32_t>(copy.size()), &im);
          }
        }
        Image im = {};
        const int r = decodeOneAvcFrame(dec, units[i].data(), static_cast<int32_t>(units[i].size()), &im);
        if (i < firstKey && i >= kBrokenAfter) continue;
        ASSERT_EQ(r, 1) << "unit " << i;
        EXPECT_EQ(im.b_intact, 1) << "unit " << i;
        const uint8_t* const planes[3] = {im.plane[0], im.plane[1], im.plane[2]};
        EXPECT_EQ(h264_test::HashI420(planes, im.i_stride, im.i_image_width, im.i_image_height),
                  stream.reference[i].hash)
            << "unit " << i;
      }
      releaseAvcDecoder(dec);
    }
  }
}

}  // namespace
