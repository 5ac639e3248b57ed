// Real streams through our packetisers and RTP sender, and through the
// RTP/RTCP module plain and as RED with ULPFEC, into GStreamer's depayloaders
// (RFC 4571 framing on standard input): libavcodec must decode what comes out
// to exactly the pixels it decodes from what went in. And our parity under
// seeded loss through GStreamer's RED and ULPFEC decoders.
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "gtest/gtest.h"
#include "modules/audio_coding/main/acm2/acm_common_defs.h"
#include "modules/rtp_rtcp/interface/fec_receiver.h"
#include "modules/rtp_rtcp/interface/rtp_header_parser.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/rtp_rtcp/tests/rtp_test_helpers.h"
#include "modules/rtp_rtcp/tests/vp8_stream.h"
#include "modules/video_coding/tests/real_streams.h"
#include "modules/video_coding/video_codec_interface.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

using rtp_test::Bytes;

// Decodes packets (one frame each, or a byte stream cut by the codec's parser)
// and hashes every picture's visible samples.
std::vector<uint64_t> Decode(AVCodecID id, const std::vector<Bytes>& packets, bool parse) {
  // Comes back empty when the decoder is missing or does not open. Two empty results would compare
  // equal, so callers first check the number of hashes against the number of frames.
  std::vector<uint64_t> hashes;
  const AVCodec* codec = avcodec_find_decoder(id);
  if (codec == nullptr) return hashes;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  // A single thread avoids the extra output delay of frame threading.
  context->thread_count = 1;
  if (avcodec_open2(context, codec, nullptr) != 0) {
    avcodec_free_context(&context);
    return hashes;
  }
  AVCodecParserContext* parser = parse ? av_parser_init(id) : nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Takes every picture the decoder has ready. It runs after each packet because a decoder whose
  // output is not collected may refuse further input.
  auto receive = [&]() {
    while (avcodec_receive_frame(context, frame) == 0) {
      uint64_t hash = 1469598103934665603ull;
      for (int p = 0; p < 3; ++p) {
        // The two chroma planes have half the size in each direction, rounded up, so a width of 5
        // gives 3 samples.
        const int w = p == 0 ? frame->width : (frame->width + 1) / 2;
        const int h = p == 0 ? frame->height : (frame->height + 1) / 2;
        for (int y = 0; y < h; ++y) {
          // Rows lie linesize bytes apart, which can be more than the width. The bytes between are
          // not part of the picture and may differ from run to run, so they are kept out of the
          // hash.
          const uint8_t* row = frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p];
          for (int x = 0; x < w; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
        }
      }
      // Mixes in the dimensions, so that the same samples in another shape give another hash.
      hashes.push_back(hash ^ (static_cast<uint64_t>(frame->width) << 48) ^ frame->height);
      av_frame_unref(frame);
    }
  };
  // libavcodec may read past the end of a packet and asks for zeroed padding there, hence the
  // copy. The packet has no reference-counted buffer, so the decoder copies what it keeps and the
  // local vector may go when this returns.
  auto send = [&](const uint8_t* data, int size) {
    Bytes padded(data, data + size);
    padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet->data = padded.data();
    packet->size = size;
    avcodec_send_packet(context, packet);
    receive();
  };
  for (const Bytes& input : packets) {
    if (parser == nullptr) {
      send(input.data(), static_cast<int>(input.size()));
      continue;
    }
    Bytes buffer(input);
    buffer.resize(input.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* data = buffer.data();
    int left = static_cast<int>(input.size());
    // The parser takes as much as it needs to find the end of a frame and reports how much that
    // was. It may return no frame yet, so only a positive size is sent on.
    while (left > 0) {
      uint8_t* out = nullptr;
      int out_size = 0;
      const int used = av_parser_parse2(parser, context, &out, &out_size, data, left,
                                        AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      data += used;
      left -= used;
      if (out_size > 0) send(out, out_size);
    }
  }
  // The parser knows a frame is complete only when the next one starts. Empty input tells it that
  // the stream is over and releases the last frame, which would otherwise be missing from the
  // hashes.
  if (parser != nullptr) {
    uint8_t* out = nullptr;
    int out_size = 0;
    av_parser_parse2(parser, context, &out, &out_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                     0);
    if (out_size > 0) send(out, out_size);
    av_parser_close(parser);
  }
  // A null packet switches the decoder to draining, which brings out pictures it still held back
  // for reordering.
  avcodec_send_packet(context, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return hashes;
}

class InteropTest : public ::testing::Test {
 protected:
  InteropTest()
      : dir_(rtp_test::MakeTempDir("rtp_interop_test")),
        clock_(7000000),
        sender_(1, false, &clock_, &transport_, nullptr, nullptr, nullptr) {
    sender_.SetStartTimestamp(0, true);
  }
  // Removes whatever the test wrote there: streams, frames and the GStreamer registry.
  ~InteropTest() override { rtp_test::RemoveDir(dir_); }

  // Gives one payload its RTP header and sends it.
  void Send(const uint8_t* payload, size_t length, int8_t payload_type, bool marker,
            uint32_t timestamp) {
    uint8_t buffer[kRtpPacketBufferSize];
    const int32_t header = sender_.BuildRTPheader(buffer, payload_type, marker, timestamp,
                                                  clock_.TimeInMilliseconds());
    ASSERT_GT(header, 0);
    // Has to hold before the copy below. In this helper a failed assertion returns from Send only;
    // the calling test runs on and is marked as failed.
    ASSERT_LE(header + length, sizeof(buffer));
    memcpy(buffer + header, payload, length);
    ASSERT_EQ(0, sender_.SendToNetwork(buffer, static_cast<int>(length), header, 0, kDontStore,
                                       PacedSender::kNormalPriority, kVideoFrameDelta, 0, 0, 0, 0));
  }

  // |packets| into |path|, each behind its 16-bit length (RFC 4571).
  static void WriteFramed(const std::string& path, const std::vector<Bytes>& packets) {
    Bytes framed;
    for (const Bytes& p : packets) {
      // The length goes high byte first: 1400 becomes 0x05 0x78.
      framed.push_back(static_cast<uint8_t>(p.size() >> 8));
      framed.push_back(static_cast<uint8_t>(p.size()));
      framed.insert(framed.end(), p.begin(), p.end());
    }
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before a command reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(framed.data()), framed.size());
  }
  std::vector<Bytes> SentPackets() const {
    std::vector<Bytes> packets;
    for (const auto& sent : transport_.packets) packets.push_back(sent.data);
    return packets;
  }

  // A module sending |name| on |payload_type| through the fixture's transport.
  std::unique_ptr<RtpRtcp> MakeModule(const char* name, uint8_t payload_type, uint16_t mtu = 1400) {
    RtpRtcp::Configuration config;
    config.id = 0;
    config.clock = &clock_;
    config.outgoing_transport = &transport_;
    std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(config));
    VideoCodec codec;
    // Zeroes the fields not set below and also ends the name, since the copy leaves the last byte
    // of the array alone.
    memset(&codec, 0, sizeof(codec));
    strncpy(codec.plName, name, sizeof(codec.plName) - 1);
    codec.plType = payload_type;
    codec.maxBitrate = 4000;
    // Plain expectations, because the fatal assertions cannot be used in a function that returns a
    // value.
    EXPECT_EQ(0, module->RegisterSendPayload(codec));
    EXPECT_EQ(0, module->SetMaxTransferUnit(mtu));
    EXPECT_EQ(0, module->SetSendingStatus(true));
    EXPECT_EQ(0, module->SetSendingMediaStatus(true));
    return module;
  }
  // VP8 frames on type 100 through |module|, 30 per second.
  void SendVp8(RtpRtcp* module, const std::vector<Bytes>& frames, const std::vector<bool>& key) {
    // The key flags run parallel to the frames and need an entry for each.
    for (size_t f = 0; f < frames.size(); ++f) {
      RTPVideoHeader video;
      video.codec = kRtpVideoVp8;
      // The picture id is the frame number, and the timestamp below moves 3000 ticks a frame:
      // 90000 / 30.
      video.vp8.pictureId = static_cast<int16_t>(f);
      ASSERT_EQ(0, module->SendOutgoingData(
                       key[f] ? kVideoFrameKey : kVideoFrameDelta, 100,
                       static_cast<uint32_t>(3000 * f), clock_.TimeInMilliseconds(),
                       frames[f].data(), static_cast<uint32_t>(frames[f].size()), nullptr, &video));
      clock_.AdvanceTimeMilliseconds(33);
    }
  }

  // Every packet sent so far, RFC 4571 framed, into gst-launch-1.0 on its
  // standard input.
  void RunGstreamer(const std::string& encoding, const std::string& tail,
                    const std::string& media = "video,clock-rate=90000") {
    const std::string input = dir_ + "/stream.rtp";
    WriteFramed(input, SentPackets());
    // The registry is kept in the test's own directory, so the run neither reads nor writes a
    // shared plugin cache. The time limit ends a pipeline that hangs, and the error output is
    // merged in so that a failed assertion can print it.
    const std::string command = "GST_REGISTRY='" + dir_ +
                                "/registry.bin' timeout 120 gst-launch-1.0 -q fdsrc fd=0 ! "
                                "'application/x-rtp-stream,media=" +
                                media + ",encoding-name=" + encoding + "' ! rtpstreamdepay ! " +
                                tail + " < '" + input + "' 2>&1";
    std::string output;
    ASSERT_TRUE(rtp_test::RunCommand(command, &output)) << command << "\n" << output;
  }

  // GStreamer's depayloaded VP8 frames (frame_NNNNN.vp8) equal what was sent
  // byte for byte and decode to the same pictures.
  void ExpectVp8FramesAsSent(const std::vector<Bytes>& frames) {
    std::vector<Bytes> received;
    for (size_t f = 0; f < frames.size(); ++f) {
      char name[32];
      // The pattern has to match the one given to multifilesink, which counts from 0 with five
      // digits.
      snprintf(name, sizeof(name), "/frame_%05zu.vp8", f);
      received.push_back(rtp_test::ReadFile(dir_ + name));
      EXPECT_EQ(frames[f], received.back()) << "frame " << f;
    }
    const std::vector<uint64_t> expected = Decode(AV_CODEC_ID_VP8, frames, false);
    // Without this check, a decode that gave no pictures on either side would pass as equal.
    ASSERT_EQ(frames.size(), expected.size());
    EXPECT_EQ(expected, Decode(AV_CODEC_ID_VP8, received, false));
  }

  // The member order matters: the sender is built from the clock and the transport, so it stands
  // last and is destroyed first.
  std::string dir_;
  SimulatedClock clock_;
  rtp_test::CapturingTransport transport_;
  RTPSender sender_;
};

TEST_F(InteropTest, Vp8ThroughGstreamer) {
  std::vector<bool> key;
  const std::vector<Bytes> frames = rtp_test::EncodeVp8(640, 360, 10, {0, 6}, &key);
  ASSERT_EQ(10u, frames.size());
  ASSERT_TRUE(key[0] && key[6] && !key[1] && !key[9]);
  // Packets are cut to what the sender leaves room for, as Send puts the RTP header in front of
  // each payload.
  const int max_payload = sender_.MaxDataPayloadLength();
  Bytes buffer(max_payload);
  for (size_t f = 0; f < frames.size(); ++f) {
    RTPVideoHeaderVP8 vp8;
    // Frame 7 has id 127, the last that fits in seven bits, and frame 8 has 128.
    vp8.pictureId = static_cast<int16_t>(120 + f);  // crosses into the two-byte form
    RtpFormatVp8 packetizer(frames[f].data(), static_cast<uint32_t>(frames[f].size()), vp8,
                            max_payload);
    int bytes = 0;
    bool last = false;
    int packets = 0;
    while (!last) {
      ASSERT_EQ(0, packetizer.NextPacket(buffer.data(), &bytes, &last));
      // The marker bit goes on the last packet of a frame, by which a depayloader can tell that
      // the frame is complete.
      Send(buffer.data(), static_cast<size_t>(bytes), 100, last, static_cast<uint32_t>(3000 * f));
      ++packets;
    }
    // A key frame in one packet would leave the splitting, and the joining on the other side,
    // untried.
    if (key[f]) {
      EXPECT_GT(packets, 1) << "frame " << f;
    }
  }
  EXPECT_GT(transport_.packets.size(), frames.size());  // key frames take several packets
  RunGstreamer("VP8", "rtpvp8depay ! multifilesink location='" + dir_ + "/frame_%05d.vp8'");
  ExpectVp8FramesAsSent(frames);
}

TEST_F(InteropTest, H264ThroughGstreamer) {
  h264_test::EncoderSettings settings;
  settings.width = 1280;
  settings.height = 720;
  settings.frames = 8;
  settings.keyint = 4;  // IDR pictures at 0 and 4
  const std::vector<Bytes> units = h264_test::EncodeWithX264(settings);
  ASSERT_EQ(8u, units.size());
  const size_t max_payload = sender_.MaxDataPayloadLength();
  std::unique_ptr<RtpPacketizer> packetizer(
      RtpPacketizer::Create(kRtpVideoH264, max_payload, nullptr, kVideoFrameKey));
  std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(kRtpVideoH264));
  Bytes buffer(max_payload);
  bool saw_stap = false, saw_fu = false;
  for (size_t f = 0; f < units.size(); ++f) {
    std::vector<Bytes> expected_nals;
    const RTPFragmentationHeader fragmentation =
        rtp_test::NalFragmentation(units[f], &expected_nals);
    ASSERT_TRUE(packetizer->SetPayloadData(units[f].data(), units[f].size(), &fragmentation));
    size_t bytes = 0;
    bool last = false;
    // Gathers the NAL units read back from this frame's payloads; fu carries an unfinished
    // fragmented unit from one packet to the next.
    std::vector<Bytes> nals_back;
    Bytes fu;
    while (packetizer->NextPacket(buffer.data(), &bytes, &last)) {
      Send(buffer.data(), bytes, 107, last, static_cast<uint32_t>(3000 * f));
      // Our own reading of the same payload.
      RtpDepacketizer::ParsedPayload parsed;
      ASSERT_TRUE(depacketizer->Parse(&parsed, buffer.data(), bytes));
      if (parsed.type.h264.packetization_type == kH264StapA) saw_stap = true;
      if (parsed.type.h264.packetization_type == kH264FuA) saw_fu = true;
      rtp_test::CollectNalUnits(parsed, buffer.data(), &nals_back, &fu);
      if (last) break;
    }
    // Compares our own round trip frame by frame, so a fault in the packetiser shows up here with
    // its frame number before GStreamer is involved.
    EXPECT_EQ(expected_nals, nals_back) << "frame " << f;
  }
  // Both forms must have occurred: small units joined in one packet, and units too large for a
  // packet split over several.
  EXPECT_TRUE(saw_stap);
  EXPECT_TRUE(saw_fu);
  const std::string output = dir_ + "/out.h264";
  RunGstreamer("H264",
               "rtph264depay ! video/x-h264,stream-format=byte-stream,alignment=au ! filesink "
               "location='" +
                   output + "'");
  const Bytes stream = rtp_test::ReadFile(output);
  ASSERT_FALSE(stream.empty());
  // The units are decoded one access unit at a time, without a parser. GStreamer's output below is
  // one continuous byte stream and has to be cut into frames first.
  const std::vector<uint64_t> expected = Decode(AV_CODEC_ID_H264, units, false);
  ASSERT_EQ(units.size(), expected.size());
  EXPECT_EQ(expected, Decode(AV_CODEC_ID_H264, {stream}, true));
}

// Frames sent by the RTP/RTCP module itself (the product path with the
// built-in video half), plain and as RED with ULPFEC parity: GStreamer's
// depayloaders, behind its RED decoder and a payload-type split for the
// protected stream, give back frames that decode to the direct decode's
// pixels.
class ModuleInteropTest : public InteropTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Hides the base version and adds protection when the parameter is true. It is not virtual, so
  // the name refers to this one only within this class and its tests.
  std::unique_ptr<RtpRtcp> MakeModule(const char* name, uint8_t payload_type) {
    std::unique_ptr<RtpRtcp> module = InteropTest::MakeModule(name, payload_type);
    if (GetParam()) {
      EXPECT_EQ(0, module->SetGenericFECStatus(true, kRedPayloadType, kUlpfecPayloadType));
      FecProtectionParams params;
      params.fec_rate = 128;
      params.max_fec_frames = 1;
      // The same settings are passed for both arguments, so key and delta frames are protected
      // alike.
      EXPECT_EQ(0, module->SetFecParameters(&params, &params));
    }
    return module;
  }
  // The depayloader behind the RED decoder and the split, for protected runs.
  std::string Front(uint8_t payload_type) const {
    // In a plain run the depayloader is then the first element of the tail, with no RED decoder or
    // split in front.
    if (!GetParam()) return "";
    // The parity packets come out of the RED decoder with their own type; their
    // sink must not hold the one streaming thread in preroll.
    return "rtpreddec pt=116 ! rtpptdemux name=split split.src_117 ! fakesink async=false "
           "split.src_" +
           std::to_string(payload_type) + " ! ";
  }
  // Run before GStreamer, so that a protected run in which no parity was sent fails for that
  // reason instead of passing like a plain one.
  void ExpectFecSent() {
    size_t fec = 0;
    for (const auto& sent : transport_.packets) {
      // Finds the end of the RTP header: 12 bytes, the CSRCs, and with X set the block header and
      // its words. Without CSRCs and with one word of elements that is 12 + 4 + 4 = 20. The byte
      // there is the RED header, with the inner payload type in its low seven bits.
      const size_t header =
          12 + 4 * (sent.data[0] & 0x0f) +
          ((sent.data[0] & 0x10) ? 4 + 4 * ((sent.data[14] << 8) | sent.data[15]) : 0);
      if ((sent.data[1] & 0x7f) == kRedPayloadType && header < sent.data.size() &&
          (sent.data[header] & 0x7f) == kUlpfecPayloadType) {
        ++fec;
      }
    }
    if (GetParam()) {
      EXPECT_GT(fec, 0u) << "parity packets left";
    } else {
      EXPECT_EQ(0u, fec);
    }
  }
};

TEST_P(ModuleInteropTest, Vp8FramesDecodeInGstreamer) {
  std::vector<bool> key;
  const std::vector<Bytes> frames = rtp_test::EncodeVp8(640, 360, 12, {0, 6}, &key);
  ASSERT_EQ(12u, frames.size());
  // The parameter decides here between the plain and the protected stream; the frames and the
  // expectations stay the same.
  auto module = MakeModule("VP8", 100);
  SendVp8(module.get(), frames, key);
  ExpectFecSent();
  RunGstreamer("VP8",
               Front(100) + "rtpvp8depay ! multifilesink location='" + dir_ + "/frame_%05d.vp8'");
  ExpectVp8FramesAsSent(frames);
}

TEST_P(ModuleInteropTest, H264FramesDecodeInGstreamer) {
  h264_test::EncoderSettings settings;
  settings.width = 1280;
  settings.height = 720;
  settings.frames = 8;
  settings.keyint = 4;
  const std::vector<Bytes> units = h264_test::EncodeWithX264(settings);
  ASSERT_EQ(8u, units.size());
  auto module = MakeModule("H264", 107);
  ASSERT_EQ(0, module->NewH264PacketizerEnable(true));
  for (size_t f = 0; f < units.size(); ++f) {
    std::vector<Bytes> nals;
    const RTPFragmentationHeader fragmentation = rtp_test::NalFragmentation(units[f], &nals);
    RTPVideoHeader video;
    video.codec = kRtpVideoH264;
    // A key frame every fourth frame matches the keyint of 4 above, so the type given to the
    // module agrees with the picture.
    ASSERT_EQ(0, module->SendOutgoingData(
                     f % 4 == 0 ? kVideoFrameKey : kVideoFrameDelta, 107,
                     static_cast<uint32_t>(3000 * f), clock_.TimeInMilliseconds(), units[f].data(),
                     static_cast<uint32_t>(units[f].size()), &fragmentation, &video));
    clock_.AdvanceTimeMilliseconds(33);
  }
  ExpectFecSent();
  const std::string output = dir_ + "/out.h264";
  RunGstreamer("H264", Front(107) +
                           "rtph264depay ! video/x-h264,stream-format=byte-stream,alignment=au ! "
                           "filesink location='" +
                           output + "'");
  // One file holds the whole elementary stream, so it goes through the H.264 parser, which the
  // access units in the direct decode do not need.
  const Bytes stream = rtp_test::ReadFile(output);
  ASSERT_FALSE(stream.empty());
  const std::vector<uint64_t> expected = Decode(AV_CODEC_ID_H264, units, false);
  ASSERT_EQ(units.size(), expected.size());
  EXPECT_EQ(expected, Decode(AV_CODEC_ID_H264, {stream}, true));
}

INSTANTIATE_TEST_SUITE_P(PlainAndRedUlpfec, ModuleInteropTest, ::testing::Bool());

// Collects what the FEC receiver hands on, keyed by the sequence number in bytes 2 and 3. Packets
// that arrived and were merely unwrapped can be among them, so the tests filter by what was
// received. A second packet with the same number replaces the first.
class KeepingRecovered : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t*, uint32_t, const TavixRtcRTPHeader*) override {
    return 0;
  }
  bool OnRecoveredPacket(const uint8_t* packet, int length) override {
    packets[static_cast<uint16_t>((packet[2] << 8) | packet[3])] = Bytes(packet, packet + length);
    return true;
  }
  std::map<uint16_t, Bytes> packets;
};

// One protection setting. All three values go unchanged into the parameters of the sending module,
// and the rate also seeds the loss.
struct FecCase {
  int rate;
  FecMaskType mask;
  bool uep;
};

class UlpfecInteropTest : public InteropTest, public ::testing::WithParamInterface<FecCase> {};

// Our RED with ULPFEC parity of libvpx frames (rates 64-255, both mask tables,
// with and without unequal protection), 10 % of the packets lost on a seeded
// draw: GStreamer's RED and ULPFEC decoders give back media packets
// byte-identical to the ones we sent (but for the sequence number, which they
// renumber), and rebuild at least 95 % of what our own FEC receiver rebuilds
// from the same packets.
TEST_P(UlpfecInteropTest, GstreamerRebuildsOurParity) {
  std::vector<bool> key;
  const std::vector<Bytes> frames = rtp_test::EncodeVp8(640, 360, 30, {0}, &key);
  // The smaller packet size spreads each frame over more packets, which gives the parity more to
  // cover.
  std::unique_ptr<RtpRtcp> module = MakeModule("VP8", 100, 700);
  ASSERT_EQ(0, module->SetGenericFECStatus(true, kRedPayloadType, kUlpfecPayloadType));
  FecProtectionParams params;
  params.fec_rate = GetParam().rate;
  params.max_fec_frames = 1;
  params.use_uep_protection = GetParam().uep;
  params.fec_mask_type = GetParam().mask;
  ASSERT_EQ(0, module->SetFecParameters(&params, &params));
  SendVp8(module.get(), frames, key);
  // What each media packet was before RED: the inner type in the header.
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  // Holds lost and surviving media packets alike, as the reference that both rebuilds are compared
  // with.
  std::map<uint16_t, Bytes> media;
  std::vector<Bytes> survivors;
  std::set<uint16_t> survived;
  KeepingRecovered ours;
  std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(0, &ours));
  // The two cases at rate 255 share a seed and so start from the same sequence of draws.
  std::mt19937 rng(1000 + GetParam().rate);
  for (const auto& sent : transport_.packets) {
    RTPHeader header;
    ASSERT_TRUE(parser->Parse(sent.data.data(), sent.data.size(), &header));
    ASSERT_EQ(kRedPayloadType, header.payloadType);
    // The byte behind the RTP header is the RED header. Its low seven bits tell media from parity.
    const uint8_t inner = sent.data[header.headerLength] & 0x7f;
    if (inner != kUlpfecPayloadType) {
      Bytes original(sent.data.begin(), sent.data.begin() + header.headerLength);
      // Keeps the marker bit and puts the inner type in place of RED's: with the marker set, 0xF4
      // (type 116) becomes 0xE4 (type 100). The insert below then leaves out the RED byte.
      original[1] = static_cast<uint8_t>((original[1] & 0x80) | inner);
      original.insert(original.end(), sent.data.begin() + header.headerLength + 1, sent.data.end());
      media[header.sequenceNumber] = original;
    }
    // The draw is made for parity packets as well. A lost packet reaches neither our receiver nor
    // the file for GStreamer, so both work from the same survivors.
    if (rng() % 10 == 0) continue;
    survivors.push_back(sent.data);
    survived.insert(header.sequenceNumber);
    ASSERT_EQ(
        0, receiver->AddReceivedRedPacket(header, sent.data.data(),
                                          static_cast<int>(sent.data.size()), kUlpfecPayloadType));
    ASSERT_EQ(0, receiver->ProcessReceivedFec());
  }
  size_t ours_rebuilt = 0;
  for (const auto& kv : ours.packets) {
    // Counts real rebuilds only: a packet that survived was handed on without any recovery.
    if (survived.count(kv.first) || !media.count(kv.first)) continue;
    EXPECT_EQ(media[kv.first], kv.second) << "our rebuild of " << kv.first;
    ++ours_rebuilt;
  }

  const std::string input = dir_ + "/survivors.rtp";
  const std::string output = dir_ + "/rebuilt.rtp";
  // Written after the loop, so GStreamer sees the survivors in the order in which they were sent.
  WriteFramed(input, survivors);
  std::string result;
  const std::string command = "GST_REGISTRY='" + dir_ +
                              "/registry.bin' timeout 120 /usr/bin/python3 '" + KOLVANE_SOURCE_DIR +
                              "/modules/rtp_rtcp/tests/ulpfec_gst.py' decode '" + input + "' '" +
                              output + "' 116 117 2>&1";
  ASSERT_TRUE(rtp_test::RunCommand(command, &result)) << result;
  // GStreamer's decoders number their output afresh (gaps closed, parity
  // gone), so packets are matched on everything but the sequence number.
  std::map<Bytes, uint16_t> by_content;
  for (const auto& kv : media) {
    Bytes key = kv.second;
    // Blanks the sequence number; the same two bytes are cleared in each packet that comes back
    // before it is looked up.
    key[2] = key[3] = 0;
    by_content[key] = kv.first;
  }
  const Bytes back = rtp_test::ReadFile(output);
  size_t gst_rebuilt = 0, gst_media = 0;
  // Walks records of a 16-bit length and a packet. The condition makes sure both length bytes are
  // there, and the assertion below catches a record that runs past the file.
  for (size_t at = 0; at + 2 <= back.size();) {
    const size_t length = (back[at] << 8) | back[at + 1];
    ASSERT_LE(at + 2 + length, back.size());
    Bytes packet(back.begin() + static_cast<long>(at) + 2,
                 back.begin() + static_cast<long>(at + 2 + length));
    at += 2 + length;
    // Only packets with the VP8 payload type count as media.
    if ((packet[1] & 0x7f) != 100) continue;
    ++gst_media;
    packet[2] = packet[3] = 0;
    auto it = by_content.find(packet);
    // An unknown packet means that something was rebuilt wrongly, or that a byte other than the
    // sequence number was changed on the way.
    ASSERT_TRUE(it != by_content.end())
        << "a media packet we never sent, " << packet.size() << " bytes; " << result;
    // A packet that had survived needs no parity, so it does not count as rebuilt.
    if (!survived.count(it->second)) ++gst_rebuilt;
  }
  size_t lost = 0;
  for (const auto& kv : media) lost += survived.count(kv.first) ? 0 : 1;
  while (!result.empty() && result.back() == '\n') result.pop_back();
  printf("rate %d, %s, %s: %zu media packets, %zu lost; rebuilt by us %zu, by GStreamer %zu (%s)\n",
         GetParam().rate, GetParam().mask == kFecMaskBursty ? "bursty" : "random",
         GetParam().uep ? "unequal" : "equal", media.size(), lost, ours_rebuilt, gst_rebuilt,
         result.c_str());
  EXPECT_GT(gst_media, 0u);
  // Keeps the next check from passing on nothing, as 95 % of zero is met by zero.
  EXPECT_GT(ours_rebuilt, 0u);
  // The percentage in whole numbers: with 40 rebuilt by us, 38 are enough, as 3800 >= 3800.
  EXPECT_GE(gst_rebuilt * 100, ours_rebuilt * 95);
}

INSTANTIATE_TEST_SUITE_P(RatesAndTables, UlpfecInteropTest,
                         ::testing::Values(FecCase{64, kFecMaskRandom, false},
                                           FecCase{128, kFecMaskBursty, true},
                                           FecCase{255, kFecMaskRandom, true},
                                           FecCase{255, kFecMaskBursty, false}));

// The first two values go to GStreamer's encoder. The third only selects how this test drops
// packets afterwards.
struct GstFecCase {
  int percentage;
  bool multipacket;
  bool bursts;
};

class GstUlpfecInteropTest : public InteropTest,
                             public ::testing::WithParamInterface<GstFecCase> {};

// GStreamer's parity (rtpulpfecenc at 20 % and 50 %, one or several packets
// per parity packet, in RED of distance 0) over our plain VP8 packets, with a
// seeded 10 % loss, random or in bursts: our FEC receiver rebuilds every
// packet that an "exactly one missing" oracle over GStreamer's masks calls
// recoverable, byte-identical to what GStreamer sent.
TEST_P(GstUlpfecInteropTest, WeRebuildGstreamerParity) {
  std::vector<bool> key;
  const std::vector<Bytes> frames = rtp_test::EncodeVp8(320, 240, 60, {0, 30}, &key);
  std::unique_ptr<RtpRtcp> module = MakeModule("VP8", 100, 500);
  // No protection is set on this module, so the parity comes from GStreamer alone.
  SendVp8(module.get(), frames, key);
  const std::string input = dir_ + "/media.rtp";
  const std::string output = dir_ + "/protected.rtp";
  WriteFramed(input, SentPackets());
  std::string result;
  const std::string command = "GST_REGISTRY='" + dir_ +
                              "/registry.bin' timeout 120 /usr/bin/python3 '" + KOLVANE_SOURCE_DIR +
                              "/modules/rtp_rtcp/tests/ulpfec_gst.py' encode '" + input + "' '" +
                              output + "' 116 117 " + std::to_string(GetParam().percentage) + " " +
                              (GetParam().multipacket ? "1" : "0") + " 2>&1";
  ASSERT_TRUE(rtp_test::RunCommand(command, &result)) << result;

  // What GStreamer sent: RED packets around media or parity.
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  struct Sent {
    Bytes red;
    RTPHeader header;
    // Set from the inner payload type, and decides whether the packet feeds the oracle as parity
    // or counts as media.
    bool fec;
  };
  std::vector<Sent> sent;
  std::map<uint16_t, Bytes> media;  // unwrapped, as the receiver hands them on
  const Bytes back = rtp_test::ReadFile(output);
  for (size_t at = 0; at + 2 <= back.size();) {
    const size_t length = (back[at] << 8) | back[at + 1];
    ASSERT_LE(at + 2 + length, back.size());
    Sent s{Bytes(back.begin() + static_cast<long>(at) + 2,
                 back.begin() + static_cast<long>(at + 2 + length)),
           RTPHeader(), false};
    at += 2 + length;
    ASSERT_TRUE(parser->Parse(s.red.data(), s.red.size(), &s.header));
    ASSERT_EQ(kRedPayloadType, s.header.payloadType);
    // A clear top bit marks the last RED block, whose header is a single byte. The unwrapping
    // below relies on that when it skips just one byte.
    ASSERT_EQ(0, s.red[s.header.headerLength] & 0x80) << "one block, distance 0";
    const uint8_t inner = s.red[s.header.headerLength] & 0x7f;
    s.fec = inner == kUlpfecPayloadType;
    if (!s.fec) {
      Bytes original(s.red.begin(), s.red.begin() + s.header.headerLength);
      original[1] = static_cast<uint8_t>((original[1] & 0x80) | inner);
      original.insert(original.end(), s.red.begin() + s.header.headerLength + 1, s.red.end());
      media[s.header.sequenceNumber] = original;
    }
    sent.push_back(std::move(s));
  }
  size_t fec_count = 0;
  for (const Sent& s : sent) fec_count += s.fec ? 1 : 0;
  // Without parity the rest of the test would have nothing to recover.
  ASSERT_GT(fec_count, 0u) << result;

  // Seeded loss over everything GStreamer sent.
  std::mt19937 rng(GetParam().percentage * 10 + GetParam().multipacket + 2 * GetParam().bursts);
  // The seed differs from case to case: 20 % gives 200 for single and 201 for multipacket, and the
  // three cases at 50 % give 501, 502 and 503.
  std::uniform_real_distribution<double> uniform(0, 1);
  bool in_burst = false;
  std::set<uint16_t> received_media;
  // Points into the sent vector, which is complete by now. Adding to it later could move its
  // elements and leave these pointers dangling.
  std::vector<const Sent*> received_fec;
  KeepingRecovered ours;
  std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(0, &ours));
  for (const Sent& s : sent) {
    bool drop;
    if (GetParam().bursts) {
      // Bursts of mean length 3, 10 % of the packets.
      const double leave = 1.0 / 3, enter = 0.1 * leave / 0.9;
      // A two-state chain. A burst ends with probability 1/3 per packet, so it lasts 3 on average.
      // It starts with 0.1 x (1/3) / 0.9, about 0.037, and the share of time in a burst is 0.037 /
      // (0.037 + 0.333) = 0.1.
      in_burst = in_burst ? uniform(rng) >= leave : uniform(rng) < enter;
      drop = in_burst;
    } else {
      drop = uniform(rng) < 0.1;
    }
    if (drop) continue;
    if (s.fec) {
      received_fec.push_back(&s);
    } else {
      received_media.insert(s.header.sequenceNumber);
    }
    ASSERT_EQ(0, receiver->AddReceivedRedPacket(
                     s.header, s.red.data(), static_cast<int>(s.red.size()), kUlpfecPayloadType));
    // Recovery is tried after every packet, so a rebuild can use only what has arrived up to then.
    ASSERT_EQ(0, receiver->ProcessReceivedFec());
  }
  // The oracle: a parity packet with exactly one protected packet missing
  // gives it back; repeated until nothing changes.
  std::set<uint16_t> known = received_media;
  // Another pass is needed after any gain, since a packet just recovered may leave an earlier
  // parity packet with a single gap. The set only grows and the parity is finite, so the loop
  // ends.
  for (bool changed = true; changed;) {
    changed = false;
    for (const Sent* s : received_fec) {
      // Skips the RTP header and the one RED byte. The parity header follows, with the base
      // sequence number in bytes 2 and 3.
      const uint8_t* fec = s->red.data() + s->header.headerLength + 1;
      const uint16_t base = static_cast<uint16_t>((fec[2] << 8) | fec[3]);
      // The 0x40 bit selects the long mask of 48 bits; the short one has 16. The mask starts at
      // byte 12, behind the ten-byte FEC header and a two-byte protection length.
      const int mask_bytes = (fec[0] & 0x40) ? 6 : 2;
      std::vector<uint16_t> missing;
      for (int i = 0; i < mask_bytes * 8; ++i) {
        // Bits run from the most significant down: i = 9 is bit 0x40 of byte 13 and stands for
        // base + 9.
        if (fec[12 + i / 8] & (0x80 >> (i % 8))) {
          // The cast wraps the number at 16 bits: base 65530 with i = 10 gives 4.
          const uint16_t seq = static_cast<uint16_t>(base + i);
          if (!known.count(seq)) missing.push_back(seq);
        }
      }
      // With two or more gaps, one parity packet cannot tell the missing packets apart. The lookup
      // in media also leaves out numbers under which no media packet was sent.
      if (missing.size() == 1 && media.count(missing[0])) {
        known.insert(missing[0]);
        changed = true;
      }
    }
  }
  size_t oracle = 0, rebuilt = 0;
  for (uint16_t seq : known) {
    if (received_media.count(seq)) continue;
    ++oracle;
    auto it = ours.packets.find(seq);
    EXPECT_TRUE(it != ours.packets.end()) << "recoverable packet " << seq << " not rebuilt";
    // The expectation above does not stop the test, so the iterator has to be checked before it is
    // used.
    if (it == ours.packets.end()) continue;
    EXPECT_EQ(media[seq], it->second) << "rebuilt packet " << seq;
    ++rebuilt;
  }
  printf(
      "GStreamer parity %d %%, %s, %s loss: %zu media and %zu parity packets, %zu media lost; "
      "%zu recoverable, %zu rebuilt by us\n",
      GetParam().percentage, GetParam().multipacket ? "multipacket" : "single",
      GetParam().bursts ? "burst" : "random", media.size(), fec_count,
      media.size() - received_media.size(), oracle, rebuilt);
  // A draw that lost nothing recoverable would let the loop above pass without comparing a packet.
  EXPECT_GT(oracle, 0u);
}

INSTANTIATE_TEST_SUITE_P(PercentagesAndLoss, GstUlpfecInteropTest,
                         ::testing::Values(GstFecCase{20, true, false},
                                           GstFecCase{20, false, false},
                                           GstFecCase{50, true, false}, GstFecCase{50, false, true},
                                           GstFecCase{50, true, true}));

// Our audio RED (one redundant block: the previous frame) from an audio
// module: GStreamer's RED decoder gives back exactly the primary frames, in
// order, with their own payload type.
TEST_F(InteropTest, AudioRedGivesThePrimaries) {
  RtpRtcp::Configuration config;
  config.id = 0;
  config.audio = true;
  config.clock = &clock_;
  config.outgoing_transport = &transport_;
  std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(config));
  // Payload type 0, 8000 Hz, 160 samples a packet, one channel, 64000 bit/s: 20 ms and, at one
  // byte per sample, 160 bytes.
  CodecInst pcmu = {0, "PCMU", 8000, 160, 1, 64000};
  ASSERT_EQ(0, module->RegisterSendPayload(pcmu));
  ASSERT_EQ(0, module->SetSendREDPayloadType(127));
  ASSERT_EQ(0, module->SetSendingStatus(true));
  ASSERT_EQ(0, module->SetSendingMediaStatus(true));
  std::vector<Bytes> frames;
  for (int f = 0; f < 50; ++f) {
    Bytes frame(160);
    // The factor 31 gives each of the 50 frames another first byte, so a redundant block taken for
    // a primary would not go unnoticed.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(f * 31 + i * 7);
    frames.push_back(frame);
    // Primary first, then the previous frame as the redundant block.
    Bytes payload = frame;
    RTPFragmentationHeader fragmentation;
    const RTPFragmentationHeader* fragments = nullptr;
    // The first frame has no predecessor; it is sent alone, with no fragmentation given.
    if (f > 0) {
      payload.insert(payload.end(), frames[f - 1].begin(), frames[f - 1].end());
      fragmentation.VerifyAndAllocateFragmentationHeader(2);
      fragmentation.fragmentationOffset[0] = 0;
      fragmentation.fragmentationLength[0] = 160;
      fragmentation.fragmentationPlType[0] = 0;
      fragmentation.fragmentationOffset[1] = 160;
      fragmentation.fragmentationLength[1] = 160;
      fragmentation.fragmentationPlType[1] = 0;
      // The redundant block is one frame older: 160 samples, the same step as between the
      // timestamps.
      fragmentation.fragmentationTimeDiff[1] = 160;
      fragments = &fragmentation;
    }
    ASSERT_EQ(0, module->SendOutgoingData(kAudioFrameSpeech, 0, static_cast<uint32_t>(160 * f),
                                          clock_.TimeInMilliseconds(), payload.data(),
                                          static_cast<uint32_t>(payload.size()), fragments))
        << "frame " << f;
    clock_.AdvanceTimeMilliseconds(20);
  }
  size_t red = 0;
  for (const auto& sent : transport_.packets) red += (sent.data[1] & 0x7f) == 127 ? 1 : 0;
  // 49 of the 50 frames carry a redundant block; the bound leaves some room below that.
  EXPECT_GT(red, 40u) << "frames after the first go as RED";
  const std::string output = dir_ + "/primaries.rtp";
  // The decoder's output is framed again with a 16-bit length in front of each packet, which the
  // loop below reads back.
  RunGstreamer("PCMU", "rtpreddec pt=127 ! rtpstreampay ! filesink location='" + output + "'",
               "audio,clock-rate=8000");
  const Bytes back = rtp_test::ReadFile(output);
  std::vector<Bytes> primaries;
  for (size_t at = 0; at + 2 <= back.size();) {
    const size_t length = (back[at] << 8) | back[at + 1];
    ASSERT_LE(at + 2 + length, back.size());
    const Bytes packet(back.begin() + static_cast<long>(at) + 2,
                       back.begin() + static_cast<long>(at + 2 + length));
    at += 2 + length;
    EXPECT_EQ(0, packet[1] & 0x7f);
    // Strips the fixed 12-byte header; no CSRCs or extensions are set on this module.
    primaries.emplace_back(packet.begin() + 12, packet.end());
  }
  // Compares number, order and content at once, so a lost frame, a repeated one or a redundant
  // block in the output would each show.
  EXPECT_EQ(frames, primaries);
}

}  // namespace
}  // namespace TavixRTC
