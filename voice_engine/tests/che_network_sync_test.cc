/*
 * Sends captured audio out through the network view to a transport that only records it, feeds
 * received packets in, and queries the video sync view for delays. For sending, the order is
 * Init(), then the transport and the send codec, then StartSend(), and only then capture ticks on
 * the fake device. The receiving and delay tests need just Init(), and first check that calls
 * before it are refused.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/trace_lines.h"
#include "voice_engine/engine_errors.h"
#include "voice_engine/tests/engine_fixture.h"

namespace TavixRTC {
namespace {

// The three lists grow together, one entry a packet, while only the latest packet's bytes are
// kept.
class PacketLog : public ChETransport {
 public:
  int SendPacket(const uint8_t* packet, uint16_t length, uint32_t payload_type, int16_t frame_class,
                 uint32_t) override {
    sizes.push_back(length);
    types.push_back(payload_type);
    classes.push_back(frame_class);
    // Copied, because the pointer belongs to the sender and need not stay valid after the return.
    last.assign(packet, packet + length);
    return 0;
  }
  std::vector<int> sizes, classes;
  std::vector<uint32_t> types;
  std::vector<uint8_t> last;
};

class NetworkAndSyncViewTest : public test::EngineFixture<> {
 protected:
  NetworkAndSyncViewTest()
      : network_(ChENetwork::GetInterface(engine_)),
        sync_(ChEVideoSync::GetInterface(engine_)),
        codec_(ChECodec::GetInterface(engine_)) {}
  ~NetworkAndSyncViewTest() override {
    network_->Release();
    sync_->Release();
    codec_->Release();
  }
  ChENetwork* network_;
  ChEVideoSync* sync_;
  ChECodec* codec_;
};

// The engine's own callbacks carry a microphone block through processing,
// the send coding module and the send path to the registered transport.
TEST_F(NetworkAndSyncViewTest, CapturedBlocksLeaveThroughTheRegisteredTransport) {
  PacketLog packets;
  ASSERT_EQ(0, Init());
  ASSERT_EQ(0, network_->RegisterChETransport(packets));
  // Only one transport can be registered at a time, and even the same object is refused a second
  // time.
  EXPECT_EQ(-1, network_->RegisterChETransport(packets));
  EXPECT_EQ(VE_CALLBACK_STATE, LastError());
  CodecInst l16{};
  ASSERT_EQ(0, AudioCodingModule::Codec("L16", &l16, 16000, 1, -1));
  ASSERT_EQ(0, codec_->SetSendCodec(l16));
  std::vector<int16_t> tone(1600);
  // A sawtooth repeating every 40 samples, which is 400 Hz at 16000. It runs from -10000 up to 39
  // * 500 - 10000 = 9500 and so stays within int16_t.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i % 40) * 500 - 10000);
  device_.SetMicrophoneSignal(tone, 16000, 1);
  ASSERT_EQ(0, base_->StartSend());
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, device_.CaptureTick());
  ASSERT_FALSE(packets.sizes.empty());
  // 10 ms of 16-bit samples behind the 3-byte header, one frame a packet.
  EXPECT_EQ(323, packets.sizes.front());
  EXPECT_EQ(static_cast<uint32_t>(l16.pltype), packets.types.front());
  EXPECT_EQ(0x10, packets.last[2]);
  // |packets| is local and the engine still refers to it, so it has to be taken out before the
  // test ends.
  ASSERT_EQ(0, network_->DeRegisterChETransport());
  const size_t sent = packets.sizes.size();
  ASSERT_EQ(0, device_.CaptureTick());
  EXPECT_EQ(sent, packets.sizes.size());
}

TEST_F(NetworkAndSyncViewTest, ReceivedPacketsAreCheckedBeforeTheyAreRead) {
  const uint8_t packet[8] = {0x40, 0x10, 0x10, 1, 2, 3, 4, 5};
  EXPECT_EQ(-1, network_->ReceivedRawPacket(7, packet, sizeof(packet), 120, 0, 0));
  EXPECT_EQ(VE_NOT_INITED, LastError());
  ASSERT_EQ(0, Init());
  // Two bytes cannot hold the 3-byte header. The null packet below has a sufficient length, so it
  // is refused for its pointer instead.
  EXPECT_EQ(-1, network_->ReceivedRawPacket(7, packet, 2, 120, 0, 0));
  EXPECT_EQ(VE_INVALID_PACKET_LENGTH, LastError());
  EXPECT_EQ(-1, network_->ReceivedRawPacket(7, nullptr, 8, 120, 0, 0));
  EXPECT_EQ(VE_INVALID_ARGUMENT, LastError());
  EXPECT_EQ(-1, network_->ReceivedRTCPPacket(packet, 3));
  EXPECT_EQ(VE_INVALID_PACKET_LENGTH, LastError());
  EXPECT_EQ(0, network_->ReceivedRTPPacket(packet, 12));  // taken and dropped
}

TEST_F(NetworkAndSyncViewTest, DelayEstimateDistrustsHugeDevicePlayoutDelays) {
  test::TraceLines traces;
  int jitter = -1, playout = -1;
  EXPECT_EQ(-1, sync_->GetDelayEstimate(1, &jitter, &playout));
  EXPECT_EQ(VE_NOT_INITED, LastError());
  ASSERT_EQ(0, Init());
  struct Case {
    uint16_t device_ms;
    int reported;
    bool warned;
  };
  // A delay of 700 ms raises a warning but is still reported, while 2500 ms is replaced by 200.
  for (const Case& c : {Case{100, 100, false}, Case{700, 700, true}, Case{2500, 200, true}}) {
    traces.Clear();
    device_.playout_delay_ms = c.device_ms;
    ASSERT_EQ(0, sync_->GetDelayEstimate(1, &jitter, &playout));
    EXPECT_EQ(c.reported, playout) << c.device_ms;
    EXPECT_EQ(c.warned, traces.Saw("too big audio playout buffer delay")) << c.device_ms;
  }
  // Both outputs may be null, and the call still succeeds.
  EXPECT_EQ(0, sync_->GetDelayEstimate(1, nullptr, nullptr));
  int buffer = -1;
  ASSERT_EQ(0, sync_->GetPlayoutBufferSize(buffer));
  // Nothing has been received, so the buffer is empty; the starting -1 shows that the 0 was really
  // written.
  EXPECT_EQ(0, buffer);
  EXPECT_EQ(-1, sync_->GetLeastRequiredDelayMs(1));
  EXPECT_EQ(-1, sync_->SetInitTimestamp(1, 5));
}

}  // namespace
}  // namespace TavixRTC
