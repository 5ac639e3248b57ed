// Real H.264 streams (libx264 baseline and main with B-frames) packetised,
// sent through a seeded simulated network into the receive half, and decoded
// by a libavcodec adapter; the pictures are compared with the direct decode of
// the same bitstream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "modules/video_coding/codecs/h264/h264_hardware_decoder.h"
#include "modules/video_coding/tests/real_streams.h"
#include "modules/video_coding/tests/own_mode_environment.h"
#include "modules/video_coding/tests/simulated_events.h"
#include "modules/video_coding/video_receiver.h"
#include "system_wrappers/interface/config.h"

namespace TavixRTC {
namespace {

// Ten seconds of 30 fps in every stream the network runs take.
constexpr int kStreamFrames = 300;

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

// The shown pictures packed as I420 (Y, U, V rows without padding).
std::vector<uint8_t> PackI420(const uint8_t* const planes[3], const int strides[3], int width,
                              int height) {
  std::vector<uint8_t> packed;
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? width : (width + 1) / 2;
    const int h = p == 0 ? height : (height + 1) / 2;
    for (int y = 0; y < h; ++y) {
      packed.insert(packed.end(), planes[p] + y * strides[p], planes[p] + y * strides[p] + w);
    }
  }
  return packed;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sse = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sse += d * d;
  }
  if (sse == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sse);
}

class HashingRenderer : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(unsigned int, I420VideoFrame& frame) override {
    hashes.push_back(HashPicture(frame));
    timestamps.push_back(frame.timestamp());
    if (keep_pictures) {
      const uint8_t* const planes[3] = {frame.buffer(kYPlane), frame.buffer(kUPlane),
                                        frame.buffer(kVPlane)};
      const int strides[3] = {frame.stride(kYPlane), frame.stride(kUPlane),
                              frame.stride(kVPlane)};
      pictures.push_back(PackI420(planes, strides, frame.width(), frame.height()));
    }
    return 0;
  }
  bool keep_pictures = false;
  std::vector<uint64_t> hashes;
  std::vector<uint32_t> timestamps;
  std::vector<std::vector<uint8_t>> pictures;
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

// A packet as the unpacker hands it to the receiver: the media payload and
// the parsed header.
struct ReceivedPacket {
  std::vector<uint8_t> payload;
  TavixRtcRTPHeader header;
};

std::vector<ReceivedPacket> H264ForReceive(const std::vector<std::vector<uint8_t>>& units,
                                           uint16_t first_seq) {
  std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(kRtpVideoH264));
  std::vector<ReceivedPacket> out;
  for (const RtpPacket& p : Packetise(units, first_seq)) {
    RtpDepacketizer::ParsedPayload parsed;
    EXPECT_TRUE(depacketizer->Parse(&parsed, p.payload.data(), p.payload.size()));
    ReceivedPacket r;
    r.payload.assign(parsed.payload, parsed.payload + parsed.payload_length);
    r.header.header.sequenceNumber = p.seq;
    r.header.header.timestamp = p.ts;
    r.header.header.markerBit = p.marker;
    r.header.header.payloadType = 107;
    r.header.frameType = parsed.frame_type;
    r.header.video = parsed.type;
    r.header.video.h264.senderVersion = 10;
    r.header.video.firstInFrame = p.first_in_frame ? 1 : 0;
    out.push_back(std::move(r));
  }
  return out;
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
  // The receiver's decode error mode.
  VCMDecodeErrorMode error_mode = kNoErrors;
  // Network delay per packet: |delay_ms| plus Gaussian jitter of
  // |delay_sigma_ms| (never below 0), and with probability |spike_share| a
  // further |spike_ms|.
  double delay_ms = 0;
  double delay_sigma_ms = 0;
  double spike_share = 0;
  double spike_ms = 0;
};

NetworkSettings JitteryDelay() {
  NetworkSettings net;
  net.nack = true;
  net.delay_ms = 40;
  net.delay_sigma_ms = 20;
  net.spike_share = 0.01;
  net.spike_ms = 200;
  return net;
}

struct RunResult {
  std::vector<uint64_t> hashes;
  std::vector<uint32_t> timestamps;
  std::vector<std::vector<uint8_t>> pictures;  // kept on request
  // Packets lost on the way: how long after the first packet behind their
  // gap they were first asked for (-1: never).
  std::vector<int64_t> request_delays_ms;
  // Requests for packets that had already arrived.
  int requests_for_received = 0;
};

// |packets| of |frames| frames at 30 fps (time stamps 3000 apart from 3000)
// through the network into a receiver decoding with |decoder|.
RunResult RunPackets(const std::vector<ReceivedPacket>& packets, size_t frames,
                     VideoCodecType codec_type, uint8_t payload_type, VideoDecoder* decoder,
                     const NetworkSettings& net, uint32_t seed, bool keep_pictures = false) {
  SimulatedClock clock(1000000);
  test::SimulatedEventFactory events(&clock);
  // The decoder and callbacks outlive the receiver, which releases the decoder.
  HashingRenderer renderer;
  renderer.keep_pictures = keep_pictures;
  Resender resender(&clock);
  vcm::VideoReceiver receiver(nullptr, 1, &clock, &events);
  EXPECT_EQ(0, receiver.InitializeReceiver());
  VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  codec.codecType = codec_type;
  codec.plType = payload_type;
  EXPECT_EQ(0, receiver.RegisterExternalDecoder(decoder, payload_type, true));
  EXPECT_EQ(0, receiver.RegisterReceiveCodec(&codec, 1, false));
  if (net.error_mode != kNoErrors) receiver.SetDecodeErrorMode(net.error_mode);
  receiver.RegisterReceiveCallback(&renderer);
  receiver.SetMinReceiverDelay(200);
  if (net.nack) {
    receiver.SetVideoProtection(kProtectionNack, true);
    receiver.SetNackSettings(250, 450, 1000);
    receiver.RegisterPacketRequestCallback(&resender);
    receiver.SetReceiveChannelParameters(100);
  }
  std::map<uint16_t, const ReceivedPacket*> by_seq;
  for (const ReceivedPacket& p : packets) by_seq[p.header.header.sequenceNumber] = &p;

  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::multimap<int64_t, const ReceivedPacket*> schedule;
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
    const ReceivedPacket& p = packets[order[k].second];
    const int frame = static_cast<int>(packets[k].header.header.timestamp / 3000);
    int64_t at = start + frame * 100 / 3 + 20;
    if (net.delay_ms > 0 || net.delay_sigma_ms > 0) {
      std::normal_distribution<double> jitter(net.delay_ms, net.delay_sigma_ms);
      double delay = std::max(0.0, jitter(random));
      if (uniform(random) < net.spike_share) delay += net.spike_ms;
      at += static_cast<int64_t>(delay);
    }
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
      lost[p.header.header.sequenceNumber] = -1;
      continue;
    }
    schedule.emplace(at, &p);
  }
  const int64_t end = start + static_cast<int64_t>(frames) * 100 / 3 + 1500;
  size_t resent = 0;
  while (clock.TimeInMilliseconds() < end) {
    const int64_t now = clock.TimeInMilliseconds();
    while (!schedule.empty() && schedule.begin()->first <= now) {
      const ReceivedPacket* p = schedule.begin()->second;
      schedule.erase(schedule.begin());
      const uint16_t seq = p->header.header.sequenceNumber;
      arrived.emplace(seq, now);
      for (auto& entry : lost) {
        if (entry.second < 0 && static_cast<uint16_t>(seq - entry.first) < 0x8000 &&
            seq != entry.first) {
          entry.second = now;
        }
      }
      // Errors are allowed only where packets may be missing for good.
      const int32_t ret = receiver.IncomingPacket(
          p->payload.data(), static_cast<uint32_t>(p->payload.size()), p->header, 1);
      if (net.nack || net.loss == 0) {
        EXPECT_EQ(0, ret);
      }
    }
    if (receiver.TimeUntilNextProcess() <= 0) receiver.Process();
    for (; resent < resender.requested.size(); ++resent) {
      auto it = by_seq.find(resender.requested[resent]);
      if (it != by_seq.end()) schedule.emplace(now + 50, it->second);  // after RTT / 2
    }
    // The live pump takes complete frames only: decoding with errors goes
    // through the standard fetch, which also takes incomplete ones.
    if (net.error_mode == kNoErrors) {
      while (receiver.PumpFrame(0) != VCM_NO_FRAME_DECODED) {
      }
    } else {
      while (receiver.Decode(0) != VCM_NO_FRAME_DECODED) {
      }
    }
    clock.AdvanceTimeMilliseconds(5);
  }
  receiver.FlushDecoderFrames();
  RunResult result;
  result.hashes = renderer.hashes;
  result.timestamps = renderer.timestamps;
  result.pictures = std::move(renderer.pictures);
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

RunResult RunStream(const std::vector<std::vector<uint8_t>>& units, const NetworkSettings& net,
                    uint32_t seed) {
  AvcodecH264Decoder decoder;
  return RunPackets(H264ForReceive(units, 60000), units.size(), kVideoCodecH264, 107, &decoder,
                    net, seed);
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
    settings.frames = kStreamFrames;
    units_ = h264_test::EncodeWithX264(settings);
    ASSERT_EQ(static_cast<size_t>(kStreamFrames), units_.size());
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
               {"5% loss and reordering within 3 packets", {0.05, 3, true}},
               {"40 ms + 20 ms jitter with 1% spikes of 200 ms", JitteryDelay()}};
  // Seed 8 loses the packet that opens the first key frame.
  for (const uint32_t seed : {7u, 8u}) {
    for (const Case& c : cases) {
      const RunResult run = RunStream(units_, c.net, seed);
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
      printf("%s (%s, seed %u): %zu of %zu frames shown bit-identical\n", GetParam().name, c.what,
             seed, matched, direct_.size());
      EXPECT_GE(matched * 100, direct_.size() * 99) << c.what << " seed " << seed;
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

using OwnModeEnvironment = test::OwnModeEnvironment;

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

// ---- VP8 ----

struct Vp8Stream {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<bool> key;
  // libvpx's own decode of the whole stream, in order.
  std::vector<uint64_t> hashes;
  std::vector<std::vector<uint8_t>> pictures;
};

std::vector<uint8_t> PackVpxImage(const vpx_image_t* img) {
  const uint8_t* const planes[3] = {img->planes[0], img->planes[1], img->planes[2]};
  const int strides[3] = {img->stride[0], img->stride[1], img->stride[2]};
  return PackI420(planes, strides, static_cast<int>(img->d_w), static_cast<int>(img->d_h));
}

uint64_t HashVpxImage(const vpx_image_t* img) {
  const uint8_t* const planes[3] = {img->planes[0], img->planes[1], img->planes[2]};
  const int strides[3] = {img->stride[0], img->stride[1], img->stride[2]};
  return h264_test::HashI420(planes, strides, static_cast<int>(img->d_w),
                             static_cast<int>(img->d_h));
}

// 640x360 at 30 fps from libvpx in real-time mode, a key frame every 3 s:
// moving texture, so that every frame carries data and losses show.
const Vp8Stream& MakeVp8Stream() {
  static const Vp8Stream stream = [] {
    constexpr int kWidth = 640;
    constexpr int kHeight = 360;
    Vp8Stream s;
    vpx_codec_enc_cfg_t cfg;
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
    cfg.g_w = kWidth;
    cfg.g_h = kHeight;
    cfg.g_timebase.num = 1;
    cfg.g_timebase.den = 30;
    cfg.rc_target_bitrate = 800;
    cfg.kf_mode = VPX_KF_DISABLED;
    cfg.g_lag_in_frames = 0;
    cfg.g_threads = 1;
    vpx_codec_ctx_t codec;
    EXPECT_EQ(VPX_CODEC_OK, vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &cfg, 0));
    // A negative speed keeps real-time mode but does not adapt to the time
    // each frame took, so the bytes (and with them which packets the seeded
    // network loses) do not depend on how loaded the machine is.
    vpx_codec_control(&codec, VP8E_SET_CPUUSED, -8);
    vpx_image_t image;
    vpx_img_alloc(&image, VPX_IMG_FMT_I420, kWidth, kHeight, 1);
    for (int f = 0; f < kStreamFrames; ++f) {
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          image.planes[0][y * image.stride[0] + x] =
              static_cast<uint8_t>(((x + 2 * f) >> 2) + (y >> 2) +
                                   ((((x + f) >> 5) + (y >> 5)) & 1 ? 48 : 0));
        }
      }
      for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < kHeight / 2; ++y) {
          for (int x = 0; x < kWidth / 2; ++x) {
            image.planes[p][y * image.stride[p] + x] =
                static_cast<uint8_t>(128 + ((x + y + f * p) >> 4));
          }
        }
      }
      const vpx_enc_frame_flags_t flags = f % 90 == 0 ? VPX_EFLAG_FORCE_KF : 0;
      EXPECT_EQ(VPX_CODEC_OK, vpx_codec_encode(&codec, &image, f, 1, flags, VPX_DL_REALTIME));
      vpx_codec_iter_t iter = nullptr;
      while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&codec, &iter)) {
        if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        const uint8_t* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
        s.frames.emplace_back(data, data + pkt->data.frame.sz);
        s.key.push_back((pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0);
      }
    }
    vpx_img_free(&image);
    vpx_codec_destroy(&codec);

    vpx_codec_ctx_t decoder;
    vpx_codec_dec_cfg_t dec_cfg = {1, 0, 0};
    EXPECT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&decoder, vpx_codec_vp8_dx(), &dec_cfg, 0));
    for (const std::vector<uint8_t>& frame : s.frames) {
      EXPECT_EQ(VPX_CODEC_OK, vpx_codec_decode(&decoder, frame.data(),
                                               static_cast<unsigned>(frame.size()), nullptr, 0));
      vpx_codec_iter_t iter = nullptr;
      while (const vpx_image_t* img = vpx_codec_get_frame(&decoder, &iter)) {
        s.hashes.push_back(HashVpxImage(img));
        s.pictures.push_back(PackVpxImage(img));
      }
    }
    vpx_codec_destroy(&decoder);
    return s;
  }();
  return stream;
}

// VP8 frames cut by the VP8 packetiser (1200-byte payloads), the descriptor
// read back into the header as the unpacker does.
std::vector<ReceivedPacket> Vp8ForReceive(const Vp8Stream& stream, uint16_t first_seq) {
  std::vector<ReceivedPacket> out;
  uint16_t seq = first_seq;
  for (size_t f = 0; f < stream.frames.size(); ++f) {
    RTPVideoHeaderVP8 hdr;
    hdr.pictureId = static_cast<int16_t>(f & 0x7FFF);
    RtpFormatVp8 packetizer(stream.frames[f].data(),
                            static_cast<uint32_t>(stream.frames[f].size()), hdr, 1200);
    uint8_t buffer[1500];
    int length = 0;
    bool last = false;
    bool first = true;
    while (!last && packetizer.NextPacket(buffer, &length, &last) >= 0) {
      const int skip = 1 + packetizer.PayloadDescriptorExtraLength();
      ReceivedPacket r;
      r.payload.assign(buffer + skip, buffer + length);
      r.header.header.sequenceNumber = seq++;
      r.header.header.timestamp = static_cast<uint32_t>(3000 * (f + 1));
      r.header.header.markerBit = last;
      r.header.header.payloadType = 100;
      r.header.frameType = stream.key[f] ? kVideoFrameKey : kVideoFrameDelta;
      r.header.video.codec = kRtpVideoVp8;
      r.header.video.isFirstPacket = first;
      r.header.video.firstInFrame = first ? 1 : 0;
      r.header.video.vp8.pictureId = hdr.pictureId;
      r.header.video.vp8.beginningOfPartition = (buffer[0] & 0x10) != 0;
      r.header.video.vp8.partitionId = buffer[0] & 0x07;
      out.push_back(std::move(r));
      first = false;
    }
  }
  return out;
}

// VP8 through libvpx as an external decoder: every picture leaves with the
// frame's own time stamp.
class LibvpxVp8Decoder : public VideoDecoder {
 public:
  LibvpxVp8Decoder() {
    vpx_codec_dec_cfg_t cfg = {1, 0, 0};
    vpx_codec_dec_init(&codec_, vpx_codec_vp8_dx(), &cfg, 0);
  }
  ~LibvpxVp8Decoder() override { vpx_codec_destroy(&codec_); }
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*,
                 const CodecSpecificInfo*, int64_t) override {
    if (image._length == 0) return -1;
    if (vpx_codec_decode(&codec_, image._buffer, static_cast<unsigned>(image._length), nullptr,
                         0) != VPX_CODEC_OK) {
      return -1;
    }
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_image_t* img = vpx_codec_get_frame(&codec_, &iter)) {
      I420VideoFrame picture;
      const int w = static_cast<int>(img->d_w);
      const int h = static_cast<int>(img->d_h);
      picture.CreateFrame(img->stride[0] * h, img->planes[0], img->stride[1] * ((h + 1) / 2),
                          img->planes[1], img->stride[2] * ((h + 1) / 2), img->planes[2], w, h,
                          img->stride[0], img->stride[1], img->stride[2]);
      picture.set_timestamp(image._timeStamp);
      if (callback_ != nullptr) callback_->Decoded(1, picture);
    }
    return 0;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t Reset() override { return 0; }
  void SetUid(unsigned int) override {}
  void RegisterBcManager(BcManager*) override {}

 private:
  vpx_codec_ctx_t codec_;
  DecodedImageCallback* callback_ = nullptr;
};

RunResult RunVp8(const NetworkSettings& net, uint32_t seed, bool keep_pictures = false) {
  const Vp8Stream& stream = MakeVp8Stream();
  LibvpxVp8Decoder decoder;
  return RunPackets(Vp8ForReceive(stream, 65000), stream.frames.size(), kVideoCodecVP8, 100,
                    &decoder, net, seed, keep_pictures);
}

// The direct decode's index of the frame with this time stamp.
size_t Vp8Index(uint32_t timestamp) { return timestamp / 3000 - 1; }

TEST(VideoReceiveVp8, LossAndReorderingWithNackStayBitIdentical) {
  const Vp8Stream& stream = MakeVp8Stream();
  ASSERT_EQ(static_cast<size_t>(kStreamFrames), stream.frames.size());
  ASSERT_EQ(static_cast<size_t>(kStreamFrames), stream.hashes.size());
  struct Case {
    const char* what;
    NetworkSettings net;
  } cases[] = {{"clean", {0.0, 0, false}},
               {"clean with NACK", {0.0, 0, true}},
               {"5% loss", {0.05, 0, true}},
               {"reordering within 3 packets", {0.0, 3, true}},
               {"5% loss in bursts of mean 4", {0.05, 0, true, 4.0}},
               {"5% loss and reordering within 3 packets", {0.05, 3, true}},
               {"40 ms + 20 ms jitter with 1% spikes of 200 ms", JitteryDelay()}};
  // Seed 8 loses the first packet of the key frame the stream starts with;
  // seed 13 has the second frame's first packet overtake the key frame.
  for (const uint32_t seed : {11u, 8u, 13u}) {
    for (const Case& c : cases) {
      const RunResult run = RunVp8(c.net, seed);
      size_t matched = 0;
      for (size_t i = 0; i < run.hashes.size(); ++i) {
        const size_t f = Vp8Index(run.timestamps[i]);
        if (f < stream.hashes.size() && stream.hashes[f] == run.hashes[i]) ++matched;
        if (i > 0) {
          // Never backwards, never twice.
          EXPECT_LT(run.timestamps[i - 1], run.timestamps[i]) << c.what << " " << i;
        }
      }
      printf("VP8 (%s, seed %u): %zu of %zu frames shown bit-identical\n", c.what, seed, matched,
             stream.hashes.size());
      if (c.net.loss == 0 && c.net.reorder_within == 0) {
        EXPECT_EQ(stream.hashes, run.hashes) << c.what << " seed " << seed;
      } else {
        EXPECT_GE(matched * 100, stream.hashes.size() * 99) << c.what << " seed " << seed;
      }
    }
  }
}

// Without NACK and in the error-free mode, a loss stops the display until
// the next key frame; every frame shown is the direct decode's. In error
// mode 2 everything is decoded; the pictures' quality against the direct
// decode is printed.
TEST(VideoReceiveVp8, LossWithoutNackByErrorMode) {
  const Vp8Stream& stream = MakeVp8Stream();
  NetworkSettings net;
  net.loss = 0.05;
  const RunResult error_free = RunVp8(net, 5);
  ASSERT_FALSE(error_free.hashes.empty());
  size_t keys_shown = 0;
  size_t previous = 0;
  for (size_t i = 0; i < error_free.hashes.size(); ++i) {
    const size_t f = Vp8Index(error_free.timestamps[i]);
    ASSERT_LT(f, stream.hashes.size());
    EXPECT_EQ(stream.hashes[f], error_free.hashes[i]) << "frame " << f;
    if (stream.key[f]) ++keys_shown;
    if (i > 0) {
      EXPECT_LT(error_free.timestamps[i - 1], error_free.timestamps[i]) << i;
      // After a gap the display resumes only at a key frame.
      if (f != previous + 1) {
        EXPECT_TRUE(stream.key[f]) << "frame " << f << " shown after " << previous;
      }
    }
    previous = f;
  }
  // A later key frame brings the picture back.
  EXPECT_GE(keys_shown, 2u);
  printf("VP8 5%% loss, no NACK, error-free mode: %zu of %zu frames shown\n",
         error_free.hashes.size(), stream.hashes.size());

  net.error_mode = kWithErrors;
  const RunResult with_errors = RunVp8(net, 5, true);
  ASSERT_EQ(with_errors.hashes.size(), with_errors.pictures.size());
  double psnr_sum = 0;
  size_t identical = 0;
  for (size_t i = 0; i < with_errors.pictures.size(); ++i) {
    const size_t f = Vp8Index(with_errors.timestamps[i]);
    ASSERT_LT(f, stream.pictures.size());
    psnr_sum += Psnr(stream.pictures[f], with_errors.pictures[i]);
    if (stream.hashes[f] == with_errors.hashes[i]) ++identical;
  }
  EXPECT_GT(with_errors.hashes.size(), error_free.hashes.size());
  printf("VP8 5%% loss, no NACK, error mode 2: %zu frames shown (%zu bit-identical), "
         "mean PSNR %.2f dB against the direct decode\n",
         with_errors.pictures.size(), identical,
         with_errors.pictures.empty() ? 0.0 : psnr_sum / with_errors.pictures.size());
}

}  // namespace
}  // namespace TavixRTC
