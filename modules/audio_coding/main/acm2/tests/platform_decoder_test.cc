// The jitter buffer's AAC-LC decoder takes the platform decoder that the
// coding module installs, and falls back to software when it is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/audio_coding/common/acm_hw_aac_decoder_mac.h"
#include "modules/audio_coding/common/acm_hw_aac_encoder.h"
#include "modules/audio_coding/netjitter/audio_decoder_impl.h"
#include "platform/audiotoolbox/audio_converter.h"

namespace TavixRTC {
namespace test {
namespace {

// Ties the decoder factory, which is global, to the life of one test. Faults are cleared on both
// ends, so a refusal set by a test that stops early cannot reach the next one.
class PlatformFactory {
 public:
  PlatformFactory() {
    platform::audiotoolbox::ClearFaults();
    InstallPlatformAACDecoder();
  }
  ~PlatformFactory() {
    platform::audiotoolbox::ClearFaults();
    SetACMHwAACDecoderFactory(nullptr);
  }
};

TEST(PlatformDecoderTest, JitterBufferDecodesThroughThePlatformOrFallsBack) {
  PlatformFactory factory;
  acm2::ACMHwAACEncoderMac encoder;
  ASSERT_EQ(0, encoder.HwAACCreateEncoder(32000, 44000));
  encoder.HwAACInitEncoder();
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> buf(encoder.max_output_packet_size());
  std::vector<int16_t> pcm(1024);
  for (int f = 0; f < 6; ++f) {
    // The phase runs on across frames, so the tone has no breaks at their borders.
    for (int i = 0; i < 1024; ++i) pcm[i] = int16_t(9000 * std::sin((1024 * f + i) * 0.07));
    const int bytes = encoder.HwAACEncode(pcm.data(), 1024, buf.data(), int(buf.size()));
    // A call may return no packet, so only positive sizes are kept; at least four of the six must
    // give one.
    if (bytes > 0) frames.emplace_back(buf.begin(), buf.begin() + bytes);
  }
  ASSERT_GE(frames.size(), 4u);
  encoder.HwAACDestructEncoder();

  AudioDecoderHwaac platform_decoder(nullptr, kDecoderHwAac);
  EXPECT_TRUE(platform_decoder.hardware_in_use());
  platform_decoder.Init();
  std::vector<int16_t> out(2048 * 2);
  AudioDecoder::SpeechType type;
  int16_t peak = 0;
  for (const std::vector<uint8_t>& frame : frames) {
    // Each frame yields 960 samples, although the encoder took 1024 at a time.
    ASSERT_EQ(960, platform_decoder.Decode(frame.data(), frame.size(), out.data(), &type));
    for (int i = 0; i < 960; ++i) peak = std::max<int16_t>(peak, int16_t(std::abs(out[i])));
  }
  EXPECT_TRUE(platform_decoder.hardware_in_use());
  EXPECT_GT(peak, 4000);  // the tone, not the silence of failed frames

  platform::audiotoolbox::Faults f;
  // Set only after the first decoder exists, so the refusal meets the second one, which has to
  // report software decoding.
  f.refuse_new = true;
  platform::audiotoolbox::SetFaults(f);
  AudioDecoderHwaac software(nullptr, kDecoderHwAac);
  EXPECT_FALSE(software.hardware_in_use());
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC
