#include <gtest/gtest.h>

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

}  // namespace
