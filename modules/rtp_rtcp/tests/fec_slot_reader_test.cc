#include "modules/rtp_rtcp/source/fec/fec_slot_reader.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/tests/fec_test_helpers.h"

namespace TavixRTC {
namespace {

using test::EncodedFrame;
using test::MakeFrame;

class FecSlotReaderTest : public testing::Test {
 protected:
  // Feeds the frame's packets except |lost|; returns the last status.
  int Feed(const EncodedFrame& f, std::vector<int> lost, int64_t now) {
    int status = kFecReaderNothing;
    for (size_t i = 0; i < f.packets.size(); ++i) {
      if (std::find(lost.begin(), lost.end(), static_cast<int>(i)) != lost.end()) continue;
      int s = Read_one_RTP_packet_N_ring_buffer(reader_.get(), f.packets[i].data(),
                                                static_cast<int>(f.packets[i].size()), now, &frame_,
                                                &slot_);
      if (s == kFecReaderFrameReady) ready_.push_back({frame_, slot_});
      status = s;
    }
    return status;
  }

  std::vector<uint8_t> Rebuild(int slot) {
    const FecReaderSlot& s = reader_->slots[slot];
    std::vector<const uint8_t*> packets;
    for (int i = 0; i < s.k + s.m; ++i)
      if (s.received[i]) packets.push_back(s.packet(i));
    std::vector<uint8_t> work_block(255 * kFecWorkBufferSize);
    uint8_t* work[255];
    for (int i = 0; i < 255; ++i) work[i] = &work_block[i * kFecWorkBufferSize];
    std::vector<uint8_t> out(600000);
    int len = 0;
    EXPECT_EQ(0, FEC_decode_a_frame(packets.data(), static_cast<int>(packets.size()), work,
                                    s.packet_length, s.data_only, out.data(), out.size(), &len));
    out.resize(len);
    return out;
  }

  std::unique_ptr<FecSlotReader> reader_{new FecSlotReader()};
  uint32_t frame_ = 0;
  int slot_ = -1;
  std::vector<std::pair<uint32_t, int>> ready_;
};

TEST_F(FecSlotReaderTest, FramesInOrderAndAfterAGap) {
  EncodedFrame f0 = MakeFrame(0, 5000, 3, 0, 0);
  Feed(f0, {1}, 0);
  ASSERT_EQ(ready_.size(), 1u);
  EXPECT_EQ(ready_[0].first, 0u);
  EXPECT_TRUE(test::SameFrame(Rebuild(ready_[0].second), f0.payload));

  EncodedFrame f1 = MakeFrame(1, 5000, 0, 100, 0);
  Feed(f1, {0}, 10);  // never completes
  EncodedFrame f2 = MakeFrame(2, 3000, 0, 200, 0);
  EXPECT_EQ(Feed(f2, {}, 20), kFecReaderNothing);
  EncodedFrame f3 = MakeFrame(3, 3000, 0, 300, 0);
  // Thirty-one milliseconds after frame 2 completed, frame 1 is given up.
  Feed(f3, {1}, 51);
  ASSERT_EQ(ready_.size(), 2u);
  EXPECT_EQ(ready_[1].first, 2u);
  EXPECT_TRUE(test::SameFrame(Rebuild(ready_[1].second), f2.payload));
  // Frame 3 then follows in order.
  Feed(f3, {0}, 52);
  ASSERT_EQ(ready_.size(), 3u);
  EXPECT_EQ(ready_[2].first, 3u);
}

TEST_F(FecSlotReaderTest, WindowResetAndBadPackets) {
  // Window start 0 means no window yet; frame 1 opens it.
  Feed(MakeFrame(0, 1000, 0, 0, 0), {}, 0);
  Feed(MakeFrame(1, 1000, 0, 1, 0), {}, 0);
  ASSERT_EQ(ready_.size(), 2u);
  EXPECT_EQ(reader_->window_start, 1u);
  EncodedFrame far = MakeFrame(5000, 1000, 0, 10, 0);
  EXPECT_EQ(Read_one_RTP_packet_N_ring_buffer(reader_.get(), far.packets[0].data(),
                                              far.packets[0].size(), 1, &frame_, &slot_),
            kFecReaderWindowReset);
  EXPECT_EQ(reader_->window_start, 5000u);
  std::vector<uint8_t> bad = far.packets[0];
  bad[18] = 9;  // index beyond k + m
  EXPECT_EQ(
      Read_one_RTP_packet_N_ring_buffer(reader_.get(), bad.data(), bad.size(), 1, &frame_, &slot_),
      kFecReaderNothing);
  EXPECT_EQ(Read_one_RTP_packet_N_ring_buffer(reader_.get(), bad.data(), 10, 1, &frame_, &slot_),
            kFecReaderNothing);
}

}  // namespace
}  // namespace TavixRTC
