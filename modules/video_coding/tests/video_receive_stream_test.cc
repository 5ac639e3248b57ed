// Real H.264 streams (libx264 baseline and main with B-frames) packetised,
// sent through a seeded simulated network into the receive half, and decoded
// by a libavcodec adapter; the pictures are compared with the direct decode of
// the same bitstream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/video_coding/codecs/h264/h264_hardware_decoder.h"
#include "modules/video_coding/tests/real_streams.h"
#include "modules/video_coding/tests/simulated_events.h"
#include "modules/video_coding/video_receiver.h"
#include "system_wrappers/interface/config.h"

namespace TavixRTC {
namespace {

uint64_t HashPicture(const I420VideoFrame& frame) {
  const uint8_t* const planes[3] = {frame.buffer(kYPlane), frame.buffer(kUPlane),
                                    frame.buffer(kVPlane)};
  const int strides[3] = {frame.stride(kYPlane), frame.stride(kUPlane), frame.stride(kVPlane)};
  return h264_test::HashI420(planes, strides, frame.width(), frame.height());
}

// H.264 through libavcodec as an external decoder. Pictures leave in display
// order carrying the oldest time stamp still in flight, as the hardware
// decoder's reorder pool hands them out.
class AvcodecH264Decoder : public VideoDecoder {
 public:
  AvcodecH264Decoder() {
    context_ = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    context_->thread_count = 1;
    avcodec_open2(context_, avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~AvcodecH264Decoder() override {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*,
                 const CodecSpecificInfo*, int64_t) override {
    std::vector<uint8_t> padded(image._buffer, image._buffer + image._length);
    padded.resize(image._length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded.data();
    packet_->size = static_cast<int>(image._length);
    if (avcodec_send_packet(context_, packet_) != 0) return -1;
    in_flight_.push_back(image._timeStamp);
    ++decodes;
    Drain();
    return 0;
  }
  void Drain() {
    while (avcodec_receive_frame(context_, frame_) == 0) {
      I420VideoFrame picture;
      picture.CreateFrame(frame_->linesize[0] * frame_->height, frame_->data[0],
                          frame_->linesize[1] * frame_->height / 2, frame_->data[1],
                          frame_->linesize[2] * frame_->height / 2, frame_->data[2],
                          frame_->width, frame_->height, frame_->linesize[0],
                          frame_->linesize[1], frame_->linesize[2]);
      uint32_t ts = 0;
      if (!in_flight_.empty()) {
        ts = in_flight_.front();
        in_flight_.pop_front();
      }
      picture.set_timestamp(ts);
      if (callback_ != nullptr) callback_->Decoded(1, picture);
      av_frame_unref(frame_);
    }
  }
  void FlushRemainmingFrames() override {
    avcodec_send_packet(context_, nullptr);
    Drain();
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t Reset() override {
    avcodec_flush_buffers(context_);
    in_flight_.clear();
    return 0;
  }
  void SetUid(unsigned int) override {}
  void RegisterBcManager(BcManager*) override {}

 private:
  AVCodecContext* context_;
  AVPacket* packet_;
  AVFrame* frame_;
  DecodedImageCallback* callback_ = nullptr;
  std::deque<uint32_t> in_flight_;

 public:
  size_t decodes = 0;
};

class HashingRenderer : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(unsigned int, I420VideoFrame& frame) override {
    hashes.push_back(HashPicture(frame));
    timestamps.push_back(frame.timestamp());
    return 0;
  }
  std::vector<uint64_t> hashes;
  std::vector<uint32_t> timestamps;
};

struct RtpPacket {
  std::vector<uint8_t> payload;
  uint16_t seq;
  uint32_t ts;
  bool marker;
  bool first_in_frame;
};

// Annex B access units into RTP payloads, numbered from |first_seq|.
std::vector<RtpPacket> Packetise(const std::vector<std::vector<uint8_t>>& units,
                                 uint16_t first_seq) {
  std::vector<RtpPacket> packets;
  uint16_t seq = first_seq;
  for (size_t f = 0; f < units.size(); ++f) {
    const std::vector<uint8_t>& au = units[f];
    const auto nals = h264_test::SplitNalUnits(au);
    RTPFragmentationHeader fragmentation;
    fragmentation.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(nals.size()));
    for (size_t i = 0; i < nals.size(); ++i) {
      fragmentation.fragmentationOffset[i] = static_cast<uint32_t>(nals[i].first);
      fragmentation.fragmentationLength[i] = static_cast<uint32_t>(nals[i].second);
    }
    std::unique_ptr<RtpPacketizer> packetizer(
        RtpPacketizer::Create(kRtpVideoH264, 1200, nullptr, kVideoFrameDelta));
    EXPECT_TRUE(packetizer->SetPayloadData(au.data(), au.size(), &fragmentation));
    uint8_t buffer[1500];
    size_t length = 0;
    bool last = false;
    bool first = true;
    while (packetizer->NextPacket(buffer, &length, &last)) {
      packets.push_back({std::vector<uint8_t>(buffer, buffer + length), seq++,
                         static_cast<uint32_t>(3000 * (f + 1)), last, first});
      first = false;
    }
  }
  return packets;
}

class Resender : public VCMPacketRequestCallback {
 public:
  explicit Resender(Clock* clock) : clock_(clock) {}
  int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) override {
    for (uint16_t i = 0; i < length; ++i) {
      requested.push_back(sequence_numbers[i]);
      requested_at.push_back(clock_->TimeInMilliseconds());
    }
    return 0;
  }
  std::vector<uint16_t> requested;
  std::vector<int64_t> requested_at;

 private:
  Clock* clock_;
};

struct NetworkSettings {
  double loss = 0;
  int reorder_within = 0;
  bool nack = false;
  // Losses in bursts (a two-state chain) of this mean length; 0: independent.
  double mean_burst = 0;
};

struct RunResult {
  std::vector<uint64_t> hashes;
  std::vector<uint32_t> timestamps;
  // Packets lost on the way: how long after the first packet behind their
  // gap they were first asked for (-1: never).
  std::vector<int64_t> request_delays_ms;
  // Requests for packets that had already arrived.
  int requests_for_received = 0;
};

RunResult RunStream(const std::vector<std::vector<uint8_t>>& units, const NetworkSettings& net,
                    uint32_t seed) {
  SimulatedClock clock(1000000);
  test::SimulatedEventFactory events(&clock);
  // The decoder and callbacks outlive the receiver, which releases the decoder.
  AvcodecH264Decoder decoder;
  HashingRenderer renderer;
  Resender resender(&clock);
  vcm::VideoReceiver receiver(nullptr, 1, &clock, &events);
  EXPECT_EQ(0, receiver.InitializeReceiver());
  VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  codec.codecType = kVideoCodecH264;
  codec.plType = 107;
  EXPECT_EQ(0, receiver.RegisterExternalDecoder(&decoder, 107, true));
  EXPECT_EQ(0, receiver.RegisterReceiveCodec(&codec, 1, false));
  receiver.RegisterReceiveCallback(&renderer);
  receiver.SetMinReceiverDelay(200);
  if (net.nack) {
    receiver.SetVideoProtection(kProtectionNack, true);
    receiver.SetNackSettings(250, 450, 1000);
    receiver.RegisterPacketRequestCallback(&resender);
    receiver.SetReceiveChannelParameters(100);
  }
  const std::vector<RtpPacket> packets = Packetise(units, 60000);
  std::map<uint16_t, const RtpPacket*> by_seq;
  for (const RtpPacket& p : packets) by_seq[p.seq] = &p;

  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::multimap<int64_t, const RtpPacket*> schedule;
  std::map<uint16_t, int64_t> lost;      // seq -> when the first packet behind it came
  std::map<uint16_t, int64_t> arrived;   // seq -> first arrival
  const int64_t start = clock.TimeInMilliseconds();
  // Reordering: each packet moves up to |reorder_within| places later; it
  // arrives at the time of the place it lands on.
  std::vector<std::pair<double, size_t>> order;
  for (size_t i = 0; i < packets.size(); ++i) {
    const double shift = net.reorder_within > 0 ? uniform(random) * (net.reorder_within + 0.5) : 0;
    order.emplace_back(static_cast<double>(i) + shift, i);
  }
  std::stable_sort(order.begin(), order.end());
  bool in_burst = false;
  for (size_t k = 0; k < order.size(); ++k) {
    const RtpPacket& p = packets[order[k].second];
    const int frame = static_cast<int>(packets[k].ts / 3000);
    const int64_t at = start + frame * 100 / 3 + 20;
    bool drop = false;
    if (net.mean_burst > 0) {
      // Leave a burst with 1 / mean length; enter one so that the share of
      // lost packets is |loss|.
      const double leave = 1.0 / net.mean_burst;
      const double enter = net.loss * leave / (1.0 - net.loss);
      in_burst = in_burst ? uniform(random) >= leave : uniform(random) < enter;
      drop = in_burst;
    } else {
      drop = uniform(random) < net.loss;
    }
    if (drop) {
      lost[p.seq] = -1;
      continue;
    }
    schedule.emplace(at, &p);
  }
  std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(kRtpVideoH264));
  const int64_t end = start + static_cast<int64_t>(units.size()) * 100 / 3 + 1500;
  size_t resent = 0;
  while (clock.TimeInMilliseconds() < end) {
    const int64_t now = clock.TimeInMilliseconds();
    while (!schedule.empty() && schedule.begin()->first <= now) {
      const RtpPacket* p = schedule.begin()->second;
      schedule.erase(schedule.begin());
      arrived.emplace(p->seq, now);
      for (auto& entry : lost) {
        if (entry.second < 0 && static_cast<uint16_t>(p->seq - entry.first) < 0x8000 &&
            p->seq != entry.first) {
          entry.second = now;
        }
      }
      RtpDepacketizer::ParsedPayload parsed;
      EXPECT_TRUE(depacketizer->Parse(&parsed, p->payload.data(), p->payload.size()));
      TavixRtcRTPHeader header;
      header.header.sequenceNumber = p->seq;
      header.header.timestamp = p->ts;
      header.header.markerBit = p->marker;
      header.header.payloadType = 107;
      header.frameType = parsed.frame_type;
      header.video = parsed.type;
      header.video.h264.senderVersion = 10;
      header.video.firstInFrame = p->first_in_frame ? 1 : 0;
      EXPECT_EQ(0, receiver.IncomingPacket(parsed.payload,
                                           static_cast<uint32_t>(parsed.payload_length), header,
                                           1));
    }
    if (receiver.TimeUntilNextProcess() <= 0) receiver.Process();
    for (; resent < resender.requested.size(); ++resent) {
      auto it = by_seq.find(resender.requested[resent]);
      if (it != by_seq.end()) schedule.emplace(now + 50, it->second);  // after RTT / 2
    }
    while (receiver.PumpFrame(0) != VCM_NO_FRAME_DECODED) {
    }
    clock.AdvanceTimeMilliseconds(5);
  }
  receiver.FlushDecoderFrames();
  RunResult result;
  result.hashes = renderer.hashes;
  result.timestamps = renderer.timestamps;
  for (const auto& entry : lost) {
    int64_t delay = -1;
    for (size_t i = 0; i < resender.requested.size(); ++i) {
      if (resender.requested[i] == entry.first && entry.second >= 0) {
        delay = resender.requested_at[i] - entry.second;
        break;
      }
    }
    if (entry.second >= 0) result.request_delays_ms.push_back(delay);
  }
  for (size_t i = 0; i < resender.requested.size(); ++i) {
    auto it = arrived.find(resender.requested[i]);
    if (it != arrived.end() && it->second <= resender.requested_at[i]) ++result.requests_for_received;
  }
  return result;
}

struct StreamCase {
  const char* name;
  int bframes;
};

class VideoReceiveStreamTest : public ::testing::TestWithParam<StreamCase> {
 protected:
  void SetUp() override {
    h264_test::EncoderSettings settings;
    settings.profile = GetParam().bframes ? "main" : "baseline";
    settings.width = 640;
    settings.height = 360;
    settings.bframes = GetParam().bframes;
    settings.keyint = 90;
    settings.frames = 150;
    units_ = h264_test::EncodeWithX264(settings);
    ASSERT_EQ(150u, units_.size());
    ASSERT_TRUE(h264_test::DecodeWithAvcodec(units_, &direct_));
  }
  std::vector<std::vector<uint8_t>> units_;
  std::vector<h264_test::DecodedFrame> direct_;
};

TEST_P(VideoReceiveStreamTest, CleanNetworkShowsEveryFrameBitIdentical) {
  const RunResult run = RunStream(units_, NetworkSettings(), 1);
  ASSERT_EQ(direct_.size(), run.hashes.size());
  for (size_t i = 0; i < direct_.size(); ++i) EXPECT_EQ(direct_[i].hash, run.hashes[i]) << i;
}

TEST_P(VideoReceiveStreamTest, LossAndReorderingWithNackStayBitIdentical) {
  struct Case {
    const char* what;
    NetworkSettings net;
  } cases[] = {{"clean with NACK", {0.0, 0, true}},
               {"5% loss", {0.05, 0, true}},
               {"reordering within 3 packets", {0.0, 3, true}},
               {"5% loss in bursts of mean 4", {0.05, 0, true, 4.0}},
               {"5% loss and reordering within 3 packets", {0.05, 3, true}}};
  for (const Case& c : cases) {
    const RunResult run = RunStream(units_, c.net, 7);
    size_t matched = 0;
    size_t d = 0;
    for (size_t i = 0; i < run.hashes.size(); ++i) {
      while (d < direct_.size() && direct_[d].hash != run.hashes[i]) ++d;
      if (d < direct_.size()) {
        ++matched;
        ++d;
      }
    }
    // Never backwards, never twice.
    for (size_t i = 1; i < run.timestamps.size(); ++i) {
      EXPECT_LT(run.timestamps[i - 1], run.timestamps[i]) << c.what << " " << i;
    }
    printf("%s (%s): %zu of %zu frames shown bit-identical\n", GetParam().name, c.what, matched,
           direct_.size());
    EXPECT_GE(matched * 100, direct_.size() * 99) << c.what;
    if (c.net.loss > 0 && c.net.reorder_within == 0) {
      // Every lost packet is asked for within 20 ms of the first packet
      // behind its gap, and no received packet is asked for.
      EXPECT_FALSE(run.request_delays_ms.empty());
      for (int64_t delay : run.request_delays_ms) {
        EXPECT_GE(delay, 0);
        EXPECT_LE(delay, 20);
      }
      EXPECT_EQ(0, run.requests_for_received);
    }
  }
}

class RecordingBcSender : public IBcSender {
 public:
  int Send(unsigned int, const uint8_t*, int) override {
    ++sends;
    return 0;
  }
  int sends = 0;
};

class DecoderStatus : public DecoderStatusCallback {
 public:
  void OnDecodingResult(bool, int error) override { errors.push_back(error); }
  std::vector<int> errors;
};

// The hardware decoder on a platform layer that fails after 30 frames: the
// decode errors reach the back channel, and a key frame is asked for once the
// errors have lasted more than 2000 ms.
TEST(VideoReceiveHardwareLayer, FailingAfterThirtyFramesAsksAKeyFrameAfterTwoSeconds) {
  h264_test::EncoderSettings settings;
  settings.profile = "baseline";
  settings.width = 320;
  settings.height = 240;
  settings.keyint = 200;
  settings.frames = 120;
  const auto units = h264_test::EncodeWithX264(settings);
  const std::vector<RtpPacket> packets = Packetise(units, 100);
  KvVTBehaviour fail;
  fail.mode = KvVTBehaviour::kFailAfter;
  fail.frames = 30;
  KvVTSetDecompressionBehaviour(fail);

  SimulatedClock clock(1000000);
  test::SimulatedEventFactory events(&clock);
  std::unique_ptr<VideoDecoder> decoder(H264HardwareDecoder::Create());
  HashingRenderer renderer;
  RecordingBcSender sender;
  DecoderStatus status;
  BcManager bc(nullptr, 1, &clock);
  bc.SetSender(&sender);
  bc.SetDecoderStatusHandler(1, &status);
  vcm::VideoReceiver receiver(nullptr, 1, &clock, &events);
  ASSERT_EQ(0, receiver.InitializeReceiver());
  VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  codec.codecType = kVideoCodecH264;
  codec.plType = 107;
  ASSERT_EQ(0, receiver.RegisterExternalDecoder(decoder.get(), 107, true));
  ASSERT_EQ(0, receiver.RegisterReceiveCodec(&codec, 1, false));
  receiver.RegisterReceiveCallback(&renderer);
  receiver.RegisterBcManager(&bc);
  std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(kRtpVideoH264));
  size_t next = 0;
  auto insert_frame = [&](uint32_t frame) {
    for (; next < packets.size() && packets[next].ts == 3000 * (frame + 1); ++next) {
      const RtpPacket& p = packets[next];
      RtpDepacketizer::ParsedPayload parsed;
      ASSERT_TRUE(depacketizer->Parse(&parsed, p.payload.data(), p.payload.size()));
      TavixRtcRTPHeader header;
      header.header.sequenceNumber = p.seq;
      header.header.timestamp = p.ts;
      header.header.markerBit = p.marker;
      header.header.payloadType = 107;
      header.frameType = parsed.frame_type;
      header.video = parsed.type;
      header.video.h264.senderVersion = 10;
      header.video.firstInFrame = p.first_in_frame ? 1 : 0;
      ASSERT_EQ(0, receiver.IncomingPacket(parsed.payload,
                                           static_cast<uint32_t>(parsed.payload_length), header,
                                           1));
    }
  };
  // The first 30 frames decode; their pictures come from the session's
  // thread, so the clock stands still until they are all out.
  for (uint32_t f = 0; f < 30; ++f) {
    insert_frame(f);
    ASSERT_EQ(0, receiver.Decode(0)) << f;
  }
  receiver.FlushDecoderFrames();
  EXPECT_EQ(30u, renderer.hashes.size());
  EXPECT_TRUE(status.errors.empty());
  int64_t first_error_ms = -1;
  for (uint32_t f = 30; f < units.size(); ++f) {
    clock.AdvanceTimeMilliseconds(33);
    insert_frame(f);
    const int32_t ret = receiver.Decode(0);
    if (first_error_ms < 0) first_error_ms = clock.TimeInMilliseconds();
    const int64_t erroring_ms = clock.TimeInMilliseconds() - first_error_ms;
    if (erroring_ms <= 2000) {
      EXPECT_EQ(-1, ret) << f;
      EXPECT_EQ(0, sender.sends) << f;
    }
  }
  EXPECT_EQ(static_cast<size_t>(units.size() - 30), status.errors.size());
  EXPECT_EQ(1, sender.sends);
  receiver.RegisterBcManager(nullptr);
  KvVTSetDecompressionBehaviour(KvVTBehaviour());
}

class OwnModeEnvironment : public BcEngineEnvironment {
 public:
  int EngineMode() const override { return 0; }
  bool DovnMode() const override { return false; }
  int LocalNetworkType() const override { return 0; }
  int RemoteNetworkType() const override { return 0; }
  bool OwnVideoMode() const override { return true; }
};

// The system's own video mode: whole frames (as the FEC transport rebuilds
// them) with a seeded 10 % of them lost and the stream starting with a delta
// frame. Frames the parser refuses never reach the decoder and each is
// reported to the back channel; key frames are asked for after 300 ms while
// none was seen. How many shown frames differ from the direct decode (frames
// the parser let through after a lost reference) is printed.
TEST(VideoReceiveOwnMode, RefusedFramesNeverReachTheDecoderAndAskForKeyFrames) {
  h264_test::EncoderSettings settings;
  settings.profile = "baseline";
  settings.width = 320;
  settings.height = 240;
  settings.keyint = 45;
  settings.frames = 180;
  const auto units = h264_test::EncodeWithX264(settings);
  std::vector<h264_test::DecodedFrame> direct;
  ASSERT_TRUE(h264_test::DecodeWithAvcodec(units, &direct));
  ASSERT_EQ(units.size(), direct.size());

  OwnModeEnvironment own;
  Config config;
  config.Set<BcEnvironmentOption>(new BcEnvironmentOption{&own});
  SimulatedClock clock(1000000);
  test::SimulatedEventFactory events(&clock);
  AvcodecH264Decoder decoder;
  HashingRenderer renderer;
  RecordingBcSender sender;
  DecoderStatus status;
  BcManager bc(nullptr, 1, &clock);
  bc.SetSender(&sender);
  bc.SetDecoderStatusHandler(1, &status);
  vcm::VideoReceiver receiver(&config, 1, &clock, &events);
  ASSERT_EQ(0, receiver.InitializeReceiver());
  VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  codec.codecType = kVideoCodecH264;
  codec.plType = 107;
  ASSERT_EQ(0, receiver.RegisterExternalDecoder(&decoder, 107, true));
  ASSERT_EQ(0, receiver.RegisterReceiveCodec(&codec, 1, false));
  receiver.RegisterReceiveCallback(&renderer);
  receiver.RegisterBcManager(&bc);

  std::mt19937 random(10);
  std::uniform_real_distribution<double> uniform(0, 1);
  int refused = 0;
  int received = 0;
  int64_t first_refusal_ms = -1;
  int64_t first_request_ms = -1;
  for (size_t f = 0; f < units.size(); ++f) {
    clock.AdvanceTimeMilliseconds(33);
    if (f == 0 || uniform(random) < 0.10) continue;  // lost
    TavixRtcRTPHeader header;
    header.header.timestamp = static_cast<uint32_t>(3000 * (f + 1));
    header.header.payloadType = 107;
    header.video.codec = kRtpVideoH264;
    header.video.width = 320;
    header.video.height = 240;
    header.video.h264.frameNumber = static_cast<uint32_t>(f);
    const int sends_before = sender.sends;
    ++received;
    if (receiver.IncomingPacket(units[f].data(), static_cast<uint32_t>(units[f].size()), header,
                                1) != 0) {
      ++refused;
      if (first_refusal_ms < 0) first_refusal_ms = clock.TimeInMilliseconds();
    }
    if (sender.sends > sends_before && first_request_ms < 0)
      first_request_ms = clock.TimeInMilliseconds();
  }
  // Every frame handed to the decoder was shown.
  ASSERT_EQ(decoder.decodes, renderer.hashes.size());
  size_t differing = 0;
  for (size_t i = 0; i < renderer.hashes.size(); ++i) {
    const size_t f = renderer.timestamps[i] / 3000 - 1;
    if (direct[f].hash != renderer.hashes[i]) ++differing;
  }
  // Each frame that arrived was either refused or decoded, never both.
  EXPECT_EQ(static_cast<size_t>(received), decoder.decodes + static_cast<size_t>(refused));
  EXPECT_GT(refused, 0);
  EXPECT_EQ(static_cast<size_t>(refused), status.errors.size());
  for (int error : status.errors) EXPECT_EQ(-1, error);
  // The stream started without a key frame: the request follows 300 ms of
  // refusals.
  ASSERT_GE(first_request_ms, 0);
  EXPECT_GT(first_request_ms - first_refusal_ms, 300);
  EXPECT_LE(first_request_ms - first_refusal_ms, 340);
  printf("own mode: %zu of %zu frames shown (%zu differ from the direct decode), %d refused, "
         "%d key-frame requests\n",
         renderer.hashes.size(), units.size(), differing, refused, sender.sends);
}

INSTANTIATE_TEST_SUITE_P(Streams, VideoReceiveStreamTest,
                         ::testing::Values(StreamCase{"baseline", 0}, StreamCase{"main_bframes", 2}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace TavixRTC
