// The video half of the RTP sender through the real RTP sender and a capturing
// transport: the own FEC video mode (payload types, pacing, the low stream),
// the generic format, VP8 and H.264 with and without RED and ULPFEC, and real
// libvpx frames rebuilt by our FEC receiver after loss.
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/interface/fec_receiver.h"
#include "modules/rtp_rtcp/interface/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/fec/fec_decoder.h"
#include "modules/rtp_rtcp/source/fec/fec_packet.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_video.h"
#include "modules/rtp_rtcp/tests/rtp_test_helpers.h"
#include "modules/rtp_rtcp/tests/fec_test_helpers.h"
#include "modules/rtp_rtcp/tests/vp8_stream.h"
#include "modules/video_coding/tests/real_streams.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

using rtp_test::Bytes;
using rtp_test::CapturingTransport;

// Switches the process-wide own video mode for one test.
class OwnMode {
 public:
  // The old value is saved here and put back by the destructor, so the object has to live until
  // the test's last send. A failed ASSERT that returns early still restores the flag for the tests
  // that follow.
  explicit OwnMode(uint8_t on) : old_(g_tv_fec) { g_tv_fec = on; }
  ~OwnMode() { g_tv_fec = old_; }

 private:
  uint8_t old_;
};

// The built-in halves, with the video one kept for direct calls.
class KeepingFactory : public MediaSenderFactory {
 public:
  VideoMediaSender* CreateVideoSender(int32_t id, Clock* clock, RTPSenderInterface* sender,
                                      BcManager* bc_manager) override {
    // The pointer is kept before the object is handed on, which is how a test reaches calls such
    // as SetPacedSenderStatus that it makes on the video half itself. It is valid only while the
    // RTP sender lives, and a second call would replace it.
    video = new RTPSenderVideo(id, clock, sender, bc_manager);
    return video;
  }
  AudioMediaSender* CreateAudioSender(int32_t id, Clock* clock, RTPSenderInterface* sender,
                                      RtpAudioFeedback* feedback) override {
    // The audio half comes from the built-in factory, so only the creation of the video half
    // differs from a normal sender.
    return Builtin()->CreateAudioSender(id, clock, sender, feedback);
  }
  RTPSenderVideo* video = nullptr;  // owned by the RTP sender
};

class VideoSenderTest : public ::testing::Test {
 protected:
  // Payload types 100, 107 and 96 are used by number in the tests below. EXPECT is used because
  // gtest's ASSERT macros return from the function, which a constructor does not allow.
  VideoSenderTest()
      : clock_(123456),
        manager_(nullptr, 1, &clock_),
        sender_(new RTPSender(3, false, &clock_, &transport_, nullptr, nullptr, &manager_,
                              &factory_)) {
    EXPECT_EQ(0, sender_->RegisterPayload("VP8", 100, 90000, 0, 2000));
    EXPECT_EQ(0, sender_->RegisterPayload("H264", 107, 90000, 0, 2000));
    EXPECT_EQ(0, sender_->RegisterPayload("I420", 96, 90000, 0, 2000));
  }
  // Hands one frame to the sender with a fixed RTP timestamp of 9000 and frame number 5, so the
  // tests vary only payload type, frame type, bytes and stream. It returns the sender's answer: 0
  // when accepted, -1 for the empty frame tried below.
  int32_t Send(int8_t pt, FrameType type, const Bytes& frame, int32_t stream = 0,
               const RTPVideoTypeHeader* hdr = nullptr,
               const RTPFragmentationHeader* frag = nullptr) {
    return sender_->SendOutgoingData(type, pt, 9000, clock_.TimeInMilliseconds(), frame.data(),
                                     static_cast<uint32_t>(frame.size()), frag, nullptr, hdr, 5,
                                     stream);
  }
  // Pseudo-random bytes that depend only on size and seed. The standard fixes the output of
  // mt19937, so the same call gives the same frame on every platform.
  static Bytes Frame(size_t size, uint32_t seed) {
    Bytes f(size);
    std::mt19937 rng(seed);
    for (auto& b : f) b = static_cast<uint8_t>(rng());
    return f;
  }

  // The order of these members matters: the sender holds pointers to the clock, transport, manager
  // and factory, so it is declared last, built last and destroyed first.
  SimulatedClock clock_;
  CapturingTransport transport_;
  BcManager manager_;
  KeepingFactory factory_;
  std::unique_ptr<RTPSender> sender_;
};

TEST_F(VideoSenderTest, OwnModePayloadTypesAndTheLowStream) {
  OwnMode own(1);
  manager_.SetFecMode(1);
  manager_.SetFecRatioLevel(1, true, 0);
  ASSERT_EQ(1, manager_.GetFecRatioLevel());
  const Bytes frame = Frame(9000, 1);
  // Each row gives the payload type sent, the stream, the payload type expected on the wire and
  // whether parity is expected. Only 107 on stream 1 goes without parity; 100 keeps it on both
  // streams.
  struct Case {
    int8_t pt;
    int32_t stream;
    uint8_t wire;
    bool parity;
  } cases[] = {{100, 0, 36, true}, {107, 0, 40, true}, {107, 1, 40, false}, {100, 1, 36, true}};
  int n = 0, k = 0, m = 0;
  for (const auto& c : cases) {
    transport_.packets.clear();
    ASSERT_EQ(0, Send(c.pt, kVideoFrameDelta, frame, c.stream)) << int(c.pt);
    ASSERT_FALSE(transport_.packets.empty());
    // The expected split is computed with the packet chooser, at ratio level 1 with parity and 0
    // without, so the test follows the chooser if its packet sizes change. The frame must then
    // leave as exactly k + m packets.
    ASSERT_TRUE(FEC_choose_packets(9000, kFecMaxPacketSize, c.parity ? 1 : 0, &n, &k, &m));
    EXPECT_EQ(static_cast<size_t>(k + m), transport_.packets.size()) << int(c.pt) << "/" << c.stream;
    if (!c.parity) {
      EXPECT_EQ(0, m);
    }
    for (const auto& p : transport_.packets) {
      EXPECT_EQ(c.wire, p.data[1] & 0x7f);
      EXPECT_EQ(c.stream, p.stream);
      // Each packet carries the total for its frame, parity included, and not a running number.
      EXPECT_EQ(static_cast<int32_t>(transport_.packets.size()), p.packet_count);
    }
  }
  // With parity on the main stream the frame needs more packets than without.
  int n1, k1, m1;
  ASSERT_TRUE(FEC_choose_packets(9000, kFecMaxPacketSize, 1, &n1, &k1, &m1));
  EXPECT_GT(m1, 0);
  // An empty frame is refused.
  EXPECT_EQ(-1, Send(100, kVideoFrameDelta, Bytes()));
}

TEST_F(VideoSenderTest, OwnModePacingDecidesWhoseNumbersThePacketsCarry) {
  OwnMode own(1);
  const Bytes frame = Frame(4000, 2);
  // Both passes use the same sender, so what the first pass does to its sequence numbers is
  // visible to the second.
  for (bool paced : {false, true}) {
    // No pacer here: the video half is told directly, as the pacer's owner would.
    factory_.video->SetPacedSenderStatus(paced);
    transport_.packets.clear();
    // Read before sending, because the paced pass uses up numbers from here on: packet i must
    // carry next_seq + i. The cast below makes the sum wrap as the 16-bit field does, so 65535 is
    // followed by 0.
    const uint16_t next_seq = sender_->SequenceNumber();
    ASSERT_EQ(0, Send(100, kVideoFrameKey, frame, 0));
    ASSERT_FALSE(transport_.packets.empty());
    for (size_t i = 0; i < transport_.packets.size(); ++i) {
      const auto& p = transport_.packets[i].data;
      if (paced) {
        // In the fixed RTP header the sequence number is at bytes 2 and 3 and the SSRC at bytes 8
        // to 11. In byte 1 the top bit is the marker and the low seven bits are the payload type.
        EXPECT_EQ(sender_->SSRC(), GetBe32(&p[8]));
        EXPECT_EQ(static_cast<uint16_t>(next_seq + i), GetBe16(&p[2]));
        EXPECT_EQ(i == 0, (p[1] & 0x80) != 0) << "marker on the first packet";
      } else {
        EXPECT_NE(sender_->SSRC(), GetBe32(&p[8])) << "the FEC encoder's own SSRC";
      }
    }
    if (!paced) {
      EXPECT_EQ(next_seq, sender_->SequenceNumber()) << "the sender's numbers untouched";
    }
  }
}

TEST_F(VideoSenderTest, GenericFrameIsCutIntoEqualPackets) {
  // 1200 bytes of payload per packet: maximum = 12 header + 1 generic byte + 1200.
  ASSERT_EQ(0, sender_->SetMaxPayloadLength(1213, 28));
  // 3000 bytes at up to 1200 per packet need three packets, and the sender evens them out to 1000
  // each instead of sending 1200, 1200 and 600.
  const Bytes frame = Frame(3000, 3);
  ASSERT_EQ(0, Send(96, kVideoFrameKey, frame));
  ASSERT_EQ(3u, transport_.packets.size());
  size_t offset = 0;
  for (size_t i = 0; i < 3; ++i) {
    const auto& p = transport_.packets[i].data;
    ASSERT_EQ(12u + 1 + 1000, p.size());
    // Here the marker is on the last packet of the frame, unlike own mode with pacing, where it is
    // on the first.
    EXPECT_EQ(i == 2, (p[1] & 0x80) != 0);
    EXPECT_EQ(96, p[1] & 0x7f);
    // Byte 12 is the generic header. Bit 0 is set for a key frame and bit 1 on the first packet,
    // so the key frame gives 0x03, 0x01, 0x01 and the delta frame below gives 0x02.
    EXPECT_EQ(i == 0 ? 0x03 : 0x01, p[12]) << "key frame, first packet";
    // The size check above has to come first: it guarantees that exactly 1000 bytes are compared,
    // so the last round ends at byte 3000 of the frame.
    EXPECT_TRUE(std::equal(p.begin() + 13, p.end(), frame.begin() + offset));
    EXPECT_EQ(static_cast<int32_t>(i), transport_.packets[i].packet_index);
    offset += 1000;
  }
  // H.264 without the new packetizer goes generic with payload type 127.
  transport_.packets.clear();
  ASSERT_EQ(0, Send(107, kVideoFrameDelta, Frame(500, 4)));
  ASSERT_EQ(1u, transport_.packets.size());
  EXPECT_EQ(127, transport_.packets[0].data[1] & 0x7f);
  EXPECT_EQ(0x02, transport_.packets[0].data[12]);
}

TEST_F(VideoSenderTest, RedAndUlpfecAdvanceThePacketIndex) {
  ASSERT_EQ(0, sender_->SetGenericFECStatus(true, 116, 117));
  uint8_t red = 0, fec = 0;
  bool enabled = false;
  ASSERT_EQ(0, sender_->GenericFECStatus(&enabled, &red, &fec));
  EXPECT_TRUE(enabled);
  EXPECT_EQ(116, red);
  EXPECT_EQ(117, fec);
  // Rate 255: two media packets give (2 * 255 + 128) >> 8 = 2 FEC packets.
  FecProtectionParams params;
  params.fec_rate = 255;
  params.max_fec_frames = 1;
  // The same parameters go into both arguments, so the protection does not depend on which of them
  // applies to this key frame.
  ASSERT_EQ(0, sender_->SetFecParameters(&params, &params));
  RTPVideoTypeHeader hdr;
  hdr.VP8.pictureId = 5;
  // Two VP8 packets: the second completes the frame and carries two FEC packets.
  ASSERT_EQ(0, sender_->SetMaxPayloadLength(700, 28));
  // 700 bytes less 12 for the RTP header and 19 for RED and FEC leave 669 per packet, so 1000
  // bytes do not fit in one packet but do fit in two.
  const Bytes frame = Frame(1000, 5);
  ASSERT_EQ(0, Send(100, kVideoFrameKey, frame, 0, &hdr));
  ASSERT_EQ(4u, transport_.packets.size());
  std::vector<int32_t> indices;
  for (const auto& p : transport_.packets) indices.push_back(p.packet_index);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3}), indices);
  // With RED the outer payload type is 116 for every packet. The real type is in the first byte
  // after the 12-byte RTP header: 100 for media and 117 for FEC.
  EXPECT_EQ(100, transport_.packets[0].data[12]) << "RED block type";
  EXPECT_EQ(117, transport_.packets[2].data[12]);
  EXPECT_EQ(117, transport_.packets[3].data[12]);
  for (const auto& p : transport_.packets) {
    EXPECT_EQ(116, p.data[1] & 0x7f);
    EXPECT_EQ(4, p.packet_count) << "two media + the estimate of two";
  }
  // FEC packets follow the media numbers.
  EXPECT_EQ(static_cast<uint16_t>(GetBe16(&transport_.packets[1].data[2]) + 1),
            GetBe16(&transport_.packets[2].data[2]));
  EXPECT_EQ(700 - 12 - 19, sender_->MaxDataPayloadLength()) << "RED byte and FEC headers reserved";
  // The simulated clock moves only when told to, so time has to pass before the rates are read.
  clock_.AdvanceTimeMilliseconds(10);
  EXPECT_GT(sender_->VideoBitrateSent(), 0u);
  EXPECT_GT(sender_->FecOverheadRate(), 0u);
}

TEST_F(VideoSenderTest, IntraRequestAndBackChannelMessages) {
  // The request is expected among the RTP packets of the transport, not among its control
  // messages.
  ASSERT_EQ(0, sender_->SendRTPIntraRequest());
  ASSERT_EQ(1u, transport_.packets.size());
  const auto& p = transport_.packets[0].data;
  ASSERT_EQ(8u, p.size());
  // Version 2, RTCP type 192 (full intra request) and a length of 1. RTCP counts 32-bit words less
  // one, so 1 means the 8 bytes checked above, ending with the sender's SSRC.
  EXPECT_EQ((Bytes{0x80, 0xC0, 0x00, 0x01}), Bytes(p.begin(), p.begin() + 4));
  EXPECT_EQ(sender_->SSRC(), GetBe32(&p[4]));
  // The back-channel manager's messages leave on the control path.
  const uint8_t message[5] = {0xAA, 0xAA, 1, 2, 3};
  // A second video half on the same sender, used only for this direct call. Being local, it is
  // gone before the fixture destroys the sender.
  RTPSenderVideo video(1, &clock_, sender_.get(), nullptr);
  // The result is the message length, not the transport's own answer, which is 1 by default.
  EXPECT_EQ(5, video.Send(7, message, 5));
  EXPECT_FALSE(transport_.messages.empty());
}

// Length of the VP8 payload descriptor at |p| (RFC 7741), or 0 when it does
// not fit.
size_t Vp8DescriptorLength(const uint8_t* p, size_t size) {
  // One byte is mandatory; the X bit (0x80) adds a byte of flags that say which optional fields
  // follow.
  size_t n = 1;
  if (size < 1) return 0;
  if (p[0] & 0x80) {
    if (size < 2) return 0;
    const uint8_t x = p[1];
    n = 2;
    // The picture ID comes first, so p[n] is its first byte, and that byte's top bit makes it two
    // bytes long. For 0x90 0x80 0x80 0x05 the length is 1 + 1 + 2 = 4. The bound on n keeps the
    // read inside the payload.
    if (x & 0x80) n += (n < size && (p[n] & 0x80)) ? 2 : 1;
    if (x & 0x40) n += 1;
    // The temporal layer and key index fields share one byte, so either flag, or both, adds only
    // one.
    if (x & 0x30) n += 1;
  }
  return n <= size ? n : 0;
}

// The VP8 payloads of one frame's RTP packets, in sequence order.
Bytes Reassemble(const std::map<uint16_t, Bytes>& packets) {
  Bytes frame;
  for (const auto& kv : packets) {
    const Bytes& p = kv.second;
    // The RTP header is taken as 12 bytes, that is, without CSRCs or extensions.
    const size_t d = Vp8DescriptorLength(p.data() + 12, p.size() - 12);
    // An empty result marks a payload too short for its descriptor, and the comparison with the
    // sent frame then fails.
    if (d == 0) return {};
    frame.insert(frame.end(), p.begin() + 12 + static_cast<long>(d), p.end());
  }
  return frame;
}

// Collects the complete RTP packets that the FEC receiver hands back, keyed by sequence number, so
// that a packet delivered twice counts once and iteration runs in number order.
class RecoveredSink : public RtpData {
 public:
  // Must accept to satisfy the interface, but the test looks only at whole packets.
  int32_t OnReceivedPayloadData(const uint8_t*, uint32_t, const TavixRtcRTPHeader*) override {
    return 0;
  }
  bool OnRecoveredPacket(const uint8_t* packet, int length) override {
    packets[GetBe16(packet + 2)] = Bytes(packet, packet + length);
    return true;
  }
  std::map<uint16_t, Bytes> packets;
};

// Real libvpx frames leave as RED with ULPFEC; a seeded 10 % of the packets is
// lost; our FEC receiver gives back every media packet the parity allows, and
// the frames whose packets all came back decode-equal (bytes) to what was sent.
TEST_F(VideoSenderTest, LibvpxFramesRebuiltByOurFecReceiver) {
  std::vector<bool> key;
  const auto frames = rtp_test::EncodeVp8(320, 240, 30, {0}, &key);
  ASSERT_EQ(30u, frames.size());
  ASSERT_EQ(0, sender_->SetGenericFECStatus(true, 116, 117));
  FecProtectionParams params;
  // By the same rounding as above, rate 128 gives about one FEC packet for two media packets: for
  // four, (4 * 128 + 128) >> 8 = 2.
  params.fec_rate = 128;
  params.max_fec_frames = 1;
  ASSERT_EQ(0, sender_->SetFecParameters(&params, &params));
  ASSERT_EQ(0, sender_->SetMaxPayloadLength(500, 28));
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  // Declared before the receiver, which keeps a pointer to it, so that it is destroyed after it.
  RecoveredSink sink;
  std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(0, &sink));
  std::mt19937 rng(10);
  int sent_media = 0, lost_media = 0, frames_whole = 0;
  std::map<uint32_t, Bytes> sent_frames;
  for (size_t f = 0; f < frames.size(); ++f) {
    transport_.packets.clear();
    RTPVideoTypeHeader hdr;
    hdr.VP8.pictureId = static_cast<int16_t>(f);
    // 3000 ticks of the 90 kHz clock are one frame at 30 frames per second, matching the 33 ms
    // step of the simulated clock.
    const uint32_t timestamp = static_cast<uint32_t>(f * 3000);
    ASSERT_EQ(0, sender_->SendOutgoingData(key[f] ? kVideoFrameKey : kVideoFrameDelta, 100,
                                           timestamp, clock_.TimeInMilliseconds(),
                                           frames[f].data(), static_cast<uint32_t>(frames[f].size()),
                                           nullptr, nullptr, &hdr, static_cast<uint32_t>(f), 0));
    clock_.AdvanceTimeMilliseconds(33);
    // The sink starts empty for each frame while the receiver keeps its state, so a packet handed
    // back during a later frame does not make an earlier one whole.
    sink.packets.clear();
    std::set<uint16_t> media_seqs;
    for (const auto& p : transport_.packets) {
      RTPHeader header;
      ASSERT_TRUE(parser->Parse(p.data.data(), p.data.size(), &header));
      ASSERT_EQ(116, header.payloadType);
      const bool is_fec = p.data[header.headerLength] == 117;
      if (!is_fec) {
        // Recorded before the loss is drawn, so a lost media packet is still required for the
        // frame to be whole, and only recovery can supply it.
        media_seqs.insert(header.sequenceNumber);
        ++sent_media;
      }
      // FEC packets are dropped as well as media, so parity may be missing when it is needed. The
      // fixed seed repeats the same draws on each run.
      if (rng() % 10 == 0) {
        if (!is_fec) ++lost_media;
        continue;
      }
      ASSERT_EQ(0, receiver->AddReceivedRedPacket(header, p.data.data(),
                                                  static_cast<int>(p.data.size()), 117));
      ASSERT_EQ(0, receiver->ProcessReceivedFec());
    }
    bool whole = true;
    for (uint16_t s : media_seqs) whole = whole && sink.packets.count(s);
    // A frame that lost more than the parity could repair is skipped here and shows up only in the
    // final count, which allows up to five such frames.
    if (!whole) continue;
    std::map<uint16_t, Bytes> frame_packets;
    for (uint16_t s : media_seqs) frame_packets[s] = sink.packets[s];
    EXPECT_EQ(frames[f], Reassemble(frame_packets)) << "frame " << f;
    ++frames_whole;
  }
  printf("%d media packets, %d lost, %d of 30 frames whole after FEC\n", sent_media, lost_media,
         frames_whole);
  // Without this the test could pass with no media packet lost, and so without any recovery.
  EXPECT_GT(lost_media, 0);
  EXPECT_GE(frames_whole, 25);
}

// Own mode with parity: real libvpx and libx264 frames leave the sender as
// FEC packets; with one packet of each frame lost (two of the larger ones)
// our FEC decoder hands every frame back as it was encoded.
TEST_F(VideoSenderTest, OwnModeFramesRebuiltByTheFecDecoderAfterLoss) {
  OwnMode own(1);
  manager_.SetFecMode(1);
  manager_.SetFecRatioLevel(3, true, 0);
  std::vector<bool> vp8_key;
  // Key frames are at 0 and 15 here and every 15 frames for x264 below. The loop's f % 15 == 0
  // relies on both, so the three must be changed together.
  const auto vp8 = rtp_test::EncodeVp8(320, 240, 30, {0, 15}, &vp8_key);
  h264_test::EncoderSettings settings;
  settings.profile = "baseline";
  settings.frames = 30;
  settings.keyint = 15;
  const std::vector<Bytes> h264 = h264_test::EncodeWithX264(settings);
  struct Stream {
    const char* name;
    int8_t pt;
    const std::vector<Bytes>* frames;
  } streams[] = {{"VP8", 100, &vp8}, {"H.264", 107, &h264}};
  std::mt19937 rng(41);
  // Runs on from the VP8 stream into the H.264 one, because both go through the same sender; the
  // timestamps start again at 0.
  uint32_t frame_number = 0;
  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.name);
    ASSERT_EQ(30u, stream.frames->size());
    // Each stream gets a fresh sink and decoder, so no state of the first codec reaches the
    // second. The sink comes first so that it outlives the decoder that calls it.
    test::FrameSink sink;
    FecDecoder decoder(9, false, &clock_, false);
    decoder.SetBcManager(&manager_);
    decoder.RegisterDecodeCallBack(&sink);
    int lost = 0;
    for (size_t f = 0; f < stream.frames->size(); ++f, ++frame_number) {
      const Bytes& frame = (*stream.frames)[f];
      const bool key = f % 15 == 0;
      transport_.packets.clear();
      ASSERT_EQ(0, sender_->SendOutgoingData(key ? kVideoFrameKey : kVideoFrameDelta, stream.pt,
                                             static_cast<uint32_t>(f * 3000),
                                             clock_.TimeInMilliseconds(), frame.data(),
                                             static_cast<uint32_t>(frame.size()), nullptr, nullptr,
                                             nullptr, frame_number, 0));
      const size_t count = transport_.packets.size();
      // One packet will be dropped, so at least two are needed for anything to be left to rebuild
      // from.
      ASSERT_GT(count, 1u) << "frame " << f << ": data and parity";
      std::set<size_t> drop = {rng() % count};
      // Both draws can hit the same index, and the set then holds it once, so a frame of more than
      // eight packets loses one or two.
      if (count > 8) drop.insert(rng() % count);
      for (size_t i = 0; i < count; ++i) {
        if (drop.count(i)) {
          ++lost;
          continue;
        }
        const Bytes& p = transport_.packets[i].data;
        decoder.Decode(p.data(), static_cast<int>(p.size()), key);
      }
      decoder.ProcessDecode();
      clock_.AdvanceTimeMilliseconds(33);
    }
    // One more run after the last clock step, before the delivered frames are counted.
    decoder.ProcessDecode();
    const auto frames = sink.frames();
    printf("%s: %d packets lost, %zu of 30 frames delivered\n", stream.name, lost, frames.size());
    // Has to be fatal: the loop below indexes both lists with the same f, and a missing frame
    // would shift every later comparison.
    ASSERT_EQ(stream.frames->size(), frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
      EXPECT_TRUE(test::SameFrame(frames[f].data, (*stream.frames)[f])) << "frame " << f;
    }
  }
}

}  // namespace
}  // namespace TavixRTC
