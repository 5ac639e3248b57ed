// The enhancers' containers: channel and band addressing, the two views of a
// mixed buffer, and the per-channel ring.
#include <vector>

#include "gtest/gtest.h"
#include "common_audio/audio_ring_buffer.h"
#include "common_audio/channel_buffer.h"

namespace TavixRTC {
namespace {

// Channel c starts at c * 480 and band b lies 160 samples further, so channel 1, band 2 begins at
// 480 + 320 = 800. Both addressing calls must give that same pointer, with their indices in
// opposite order.
TEST(ChannelBuffer, ChannelAndBandPointersMeet) {
  ChannelBuffer<float> buffer(480, 2, 3);
  EXPECT_EQ(160u, buffer.num_frames_per_band());
  for (size_t c = 0; c < 2; ++c)
    for (size_t b = 0; b < 3; ++b) {
      EXPECT_EQ(buffer.channels(b)[c], buffer.bands(c)[b]);
      EXPECT_EQ(buffer.data() + c * 480 + b * 160, buffer.channels(b)[c]);
    }
  for (size_t i = 0; i < buffer.size(); ++i) EXPECT_EQ(0.f, buffer.data()[i]);
}

TEST(IFChannelBuffer, ViewsRefreshEachOther) {
  IFChannelBuffer buffer(4, 1);
  buffer.ibuf()->channels()[0][0] = 1234;
  EXPECT_EQ(1234.f, buffer.fbuf_const()->channels()[0][0]);  // copied, not scaled
  // Nothing reports the later writes through this pointer, so the next ibuf_const() call has to
  // pick them up by itself.
  float* f = buffer.fbuf()->channels()[0];
  f[1] = 40000.f;  // saturates
  f[2] = -2.5f;    // rounds half away from zero
  const int16_t* i = buffer.ibuf_const()->channels()[0];
  EXPECT_EQ(1234, i[0]);
  EXPECT_EQ(32767, i[1]);
  EXPECT_EQ(-3, i[2]);
}

TEST(AudioRingBuffer, ChannelsMoveTogether) {
  AudioRingBuffer ring(2, 10);
  EXPECT_EQ(10u, ring.WriteFramesAvailable());
  float a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {-1, -2, -3, -4, -5, -6};
  const float* in[2] = {a, b};
  ring.Write(in, 2, 6);
  EXPECT_EQ(6u, ring.ReadFramesAvailable());
  // After 1 to 6 are written, skipping 2 makes the next read give 3 and 4. Going back 3 from
  // position 4 lands on 2, the read of 4 ends at 5, and one frame is left.
  ring.MoveReadPositionForward(2);
  float x[4], y[4];
  float* out[2] = {x, y};
  ring.Read(out, 2, 2);
  EXPECT_EQ(3.f, x[0]);
  EXPECT_EQ(-4.f, y[1]);
  ring.MoveReadPositionBackward(3);
  ring.Read(out, 2, 4);
  EXPECT_EQ(2.f, x[0]);
  EXPECT_EQ(-5.f, y[3]);
  EXPECT_EQ(1u, ring.ReadFramesAvailable());
}

TEST(AudioRingBufferDeathTest, ReadingMoreThanHeldIsFatal) {
  AudioRingBuffer ring(1, 4);
  float x[8];
  float* out[1] = {x};
  // The ring is empty, so asking for a single frame must already abort.
  EXPECT_DEATH(ring.Read(out, 1, 1), "read == frames");
}

}  // namespace
}  // namespace TavixRTC
