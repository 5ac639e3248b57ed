// Real streams the whole way: libx264 baseline and
// libvpx VP8 frames leave through the RTP/RTCP module, come back through the
// header parser and the RTP receiver into the receive half of the coding
// module, and are decoded by the decoders the codec database makes; every
// picture must equal the direct decode of the same bitstream.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "modules/rtp_rtcp/interface/rtp_header_parser.h"
#include "modules/rtp_rtcp/interface/rtp_payload_registry.h"
#include "modules/rtp_rtcp/interface/rtp_receiver.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/tests/vp8_stream.h"
#include "modules/video_coding/tests/real_streams.h"
#include "modules/video_coding/tests/simulated_events.h"
#include "modules/video_coding/video_receiver.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

typedef std::vector<uint8_t> Bytes;

class PacketQueue : public Transport {
 public:
  int SendPacket(int, const void* data, int length, int, uint32_t, int32_t, int32_t,
                 int32_t) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    packets.emplace_back(p, p + length);
    return 0;
  }
  int SendRTCPPacket(int, const void*, int length) override { return length; }
  std::vector<Bytes> packets;
};

// Plays the unpacker: payloads from the RTP receiver into the coding module.
// Without the own mode's frame numbers the unpacker marks every packet as
// coming from a frame whose start it knows.
class ToVideoReceiver : public RtpData {
 public:
  explicit ToVideoReceiver(vcm::VideoReceiver* receiver) : receiver_(receiver) {}
  int32_t OnReceivedPayloadData(const uint8_t* data, uint32_t size,
                                const TavixRtcRTPHeader* header) override {
    TavixRtcRTPHeader marked = *header;
    marked.video.firstInFrame = 1;
    const int32_t ret = receiver_->IncomingPacket(data, size, marked, 1);
    EXPECT_EQ(0, ret) << "sequence number " << header->header.sequenceNumber;
    return 0;
  }
  bool OnRecoveredPacket(const uint8_t*, int) override { return true; }

 private:
  vcm::VideoReceiver* receiver_;
};

class HashingRenderer : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(unsigned int, I420VideoFrame& frame) override {
    const uint8_t* const planes[3] = {frame.buffer(kYPlane), frame.buffer(kUPlane),
                                      frame.buffer(kVPlane)};
    const int strides[3] = {frame.stride(kYPlane), frame.stride(kUPlane), frame.stride(kVPlane)};
    hashes.push_back(h264_test::HashI420(planes, strides, frame.width(), frame.height()));
    return 0;
  }
  std::vector<uint64_t> hashes;
};

struct EncodedFrame {
  Bytes data;
  bool key;
  // NAL units of an H.264 access unit; empty for VP8.
  std::vector<std::pair<size_t, size_t>> nal_units;
};

// Sends |frames| at 30 fps through a module and the RTP receiver into a
// coding module receiving |codec_type| on |payload_type|; returns the hashes
// of the pictures shown, in order.
std::vector<uint64_t> SendAndReceive(const std::vector<EncodedFrame>& frames,
                                     VideoCodecType codec_type, const char* name,
                                     uint8_t payload_type) {
  SimulatedClock clock(1000000);
  test::SimulatedEventFactory events(&clock);

  PacketQueue network;
  RtpRtcp::Configuration config;
  config.id = 0;
  config.clock = &clock;
  config.outgoing_transport = &network;
  std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(config));
  VideoCodec send_codec;
  memset(&send_codec, 0, sizeof(send_codec));
  strncpy(send_codec.plName, name, sizeof(send_codec.plName) - 1);
  send_codec.plType = payload_type;
  send_codec.maxBitrate = 4000;
  EXPECT_EQ(0, module->RegisterSendPayload(send_codec));
  EXPECT_EQ(0, module->SetMaxTransferUnit(1228));
  // RFC 6184 packets (the web-interoperable setting) rather than the generic
  // one-byte header.
  EXPECT_EQ(0, module->NewH264PacketizerEnable(true));
  EXPECT_EQ(0, module->SetSendingStatus(true));
  EXPECT_EQ(0, module->SetSendingMediaStatus(true));

  HashingRenderer renderer;
  vcm::VideoReceiver receiver(nullptr, 1, &clock, &events);
  EXPECT_EQ(0, receiver.InitializeReceiver());
  VideoCodec receive_codec;
  memset(&receive_codec, 0, sizeof(receive_codec));
  receive_codec.codecType = codec_type;
  receive_codec.plType = payload_type;
  receive_codec.width = 640;
  receive_codec.height = 360;
  EXPECT_EQ(0, receiver.RegisterReceiveCodec(&receive_codec, 1, false));
  receiver.RegisterReceiveCallback(&renderer);
  receiver.SetMinReceiverDelay(200);

  RTPPayloadRegistry registry(0, RTPPayloadStrategy::CreateStrategy(false));
  ToVideoReceiver sink(&receiver);
  std::unique_ptr<RtpReceiver> rtp_receiver(
      RtpReceiver::CreateVideoReceiver(0, &clock, &sink, nullptr, &registry));
  EXPECT_EQ(0, rtp_receiver->RegisterReceivePayload(name, static_cast<int8_t>(payload_type), 90000,
                                                    0, 0));
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());

  size_t delivered = 0;
  const int64_t start = clock.TimeInMilliseconds();
  const int64_t end = start + static_cast<int64_t>(frames.size()) * 100 / 3 + 1500;
  size_t next = 0;
  while (clock.TimeInMilliseconds() < end) {
    const int64_t now = clock.TimeInMilliseconds();
    if (next < frames.size() && now >= start + static_cast<int64_t>(next) * 100 / 3) {
      const EncodedFrame& frame = frames[next];
      RTPFragmentationHeader fragmentation;
      const RTPFragmentationHeader* fragments = nullptr;
      if (!frame.nal_units.empty()) {
        fragmentation.VerifyAndAllocateFragmentationHeader(
            static_cast<uint16_t>(frame.nal_units.size()));
        for (size_t i = 0; i < frame.nal_units.size(); ++i) {
          fragmentation.fragmentationOffset[i] = static_cast<uint32_t>(frame.nal_units[i].first);
          fragmentation.fragmentationLength[i] = static_cast<uint32_t>(frame.nal_units[i].second);
        }
        fragments = &fragmentation;
      }
      RTPVideoHeader video;
      video.vp8.pictureId = static_cast<int16_t>(next & 0x7FFF);
      EXPECT_EQ(0, module->SendOutgoingData(
                       frame.key ? kVideoFrameKey : kVideoFrameDelta,
                       static_cast<int8_t>(payload_type), static_cast<uint32_t>(3000 * (next + 1)),
                       now, frame.data.data(), static_cast<uint32_t>(frame.data.size()), fragments,
                       &video, static_cast<uint32_t>(next), 0))
          << "frame " << next;
      ++next;
    }
    // 20 ms later, in order, nothing lost.
    for (; delivered < network.packets.size(); ++delivered) {
      const Bytes& p = network.packets[delivered];
      RTPHeader header;
      EXPECT_TRUE(parser->Parse(p.data(), p.size(), &header));
      PayloadUnion specific;
      EXPECT_TRUE(registry.GetPayloadSpecifics(header.payloadType, &specific));
      EXPECT_TRUE(rtp_receiver->IncomingRtpPacket(header, p.data() + header.headerLength,
                                                  static_cast<int>(p.size() - header.headerLength),
                                                  specific, true, now, 10))
          << "packet " << delivered;
    }
    if (receiver.TimeUntilNextProcess() <= 0) receiver.Process();
    while (receiver.PumpFrame(0) != VCM_NO_FRAME_DECODED) {
    }
    clock.AdvanceTimeMilliseconds(5);
  }
  receiver.FlushDecoderFrames();
  return renderer.hashes;
}

// Baseline: the pictures leave in the order they were sent, each with its own
// time stamp (the frames go out in decoding order).
TEST(RtpReceiverH264Stream, EveryPictureEqualsTheDirectDecode) {
  h264_test::EncoderSettings settings;
  settings.profile = "baseline";
  settings.width = 640;
  settings.height = 360;
  settings.keyint = 45;
  settings.frames = 90;
  const auto units = h264_test::EncodeWithX264(settings);
  ASSERT_EQ(90u, units.size());
  std::vector<h264_test::DecodedFrame> direct;
  ASSERT_TRUE(h264_test::DecodeWithAvcodec(units, &direct));
  std::vector<EncodedFrame> frames;
  bool large_unit = false;
  for (const auto& au : units) {
    EncodedFrame frame;
    frame.data = au;
    frame.nal_units = h264_test::SplitNalUnits(au);
    frame.key = false;
    for (const auto& nal : frame.nal_units) {
      frame.key = frame.key || (au[nal.first] & 0x1F) == 5;
      // Units longer than a packet go as FU-A, whose starts need start codes.
      large_unit = large_unit || nal.second > 1200;
    }
    frames.push_back(std::move(frame));
  }
  ASSERT_TRUE(large_unit) << "the stream must exercise fragmented units";
  const std::vector<uint64_t> shown = SendAndReceive(frames, kVideoCodecH264, "H264", 107);
  ASSERT_EQ(direct.size(), shown.size());
  for (size_t i = 0; i < direct.size(); ++i) EXPECT_EQ(direct[i].hash, shown[i]) << "picture " << i;
}

TEST(RtpReceiverVp8Stream, EveryPictureEqualsTheDirectDecode) {
  std::vector<bool> key;
  const auto encoded = rtp_test::EncodeVp8(640, 360, 90, {0, 45}, &key);
  ASSERT_EQ(90u, encoded.size());
  std::vector<uint64_t> direct;
  vpx_codec_ctx_t decoder;
  vpx_codec_dec_cfg_t cfg = {1, 0, 0};
  // The receive side's VP8 decoder post-processes (deblocking, and with
  // temporal information in the descriptor, which "none" counts as, the
  // multi-frame quality filter); the direct decode does the same.
  ASSERT_EQ(VPX_CODEC_OK,
            vpx_codec_dec_init(&decoder, vpx_codec_vp8_dx(), &cfg, VPX_CODEC_USE_POSTPROC));
  vp8_postproc_cfg_t postproc = {VP8_DEBLOCK | VP8_DEMACROBLOCK | VP8_MFQE, 3, 0};
  ASSERT_EQ(VPX_CODEC_OK, vpx_codec_control(&decoder, VP8_SET_POSTPROC, &postproc));
  std::vector<EncodedFrame> frames;
  bool multi_packet = false;
  for (size_t f = 0; f < encoded.size(); ++f) {
    ASSERT_EQ(VPX_CODEC_OK, vpx_codec_decode(&decoder, encoded[f].data(),
                                             static_cast<unsigned>(encoded[f].size()), nullptr, 0));
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_image_t* img = vpx_codec_get_frame(&decoder, &iter)) {
      const uint8_t* const planes[3] = {img->planes[0], img->planes[1], img->planes[2]};
      const int strides[3] = {img->stride[0], img->stride[1], img->stride[2]};
      direct.push_back(h264_test::HashI420(planes, strides, static_cast<int>(img->d_w),
                                           static_cast<int>(img->d_h)));
    }
    multi_packet = multi_packet || encoded[f].size() > 1200;
    frames.push_back(EncodedFrame{encoded[f], key[f], {}});
  }
  vpx_codec_destroy(&decoder);
  ASSERT_TRUE(multi_packet);
  const std::vector<uint64_t> shown = SendAndReceive(frames, kVideoCodecVP8, "VP8", 100);
  ASSERT_EQ(direct.size(), shown.size());
  for (size_t i = 0; i < direct.size(); ++i) EXPECT_EQ(direct[i], shown[i]) << "picture " << i;
}

}  // namespace
}  // namespace TavixRTC
