// A user's own-mode video receive path under forged packets stamped with the
// user's id: real H.264 frames (libx264), cut into FEC video packets, pass the
// stream door as the unpacker's does, the FEC decoder rebuilds them and the
// receiver decodes them with the in-tree libavcodec decoder, while a member
// sends broken copies of the user's newest packet and random ones among them
// (as tests/service's hostile member does) at 300 and 10 000 a second, on a
// simulated clock. Every honest picture keeps coming: the remote area never
// goes 2 s without one, and a refused frame after a shown picture asks for a
// key frame in the same call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "modules/rtp_rtcp/source/bc/bc_message.h"
#include "modules/rtp_rtcp/source/fec/fec_decoder.h"
#include "modules/rtp_rtcp/source/fec/fec_packet.h"
#include "modules/video_coding/tests/real_streams.h"
#include "modules/video_coding/tests/own_mode_environment.h"
#include "modules/video_coding/tests/simulated_events.h"
#include "modules/video_coding/video_receiver.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/stream_gate.h"

namespace TavixRTC {
namespace {

constexpr unsigned kUid = 22;
constexpr int kFps = 30;
constexpr int kFrameMs = 1000 / kFps;
constexpr uint32_t kTicksPerFrame = 90000 / kFps;
// The payload kind the sender writes into an H.264 frame's packets.
constexpr uint8_t kH264Kind = 40;

// Counts the key-frame requests among the back-channel messages.
class IntraCounter : public IBcSender {
 public:
  int Send(unsigned int, const uint8_t* data, int length) override {
    BackChannelMessage message;
    if (GetBcMessage(data, static_cast<size_t>(length), &message) == 0 &&
        (message.kind & 127) == kBcIntraRequest)
      ++requests;
    return length;
  }
  int requests = 0;
};

// Pictures shown, at the clock's time, by their RTP time stamp.
class Area : public VCMReceiveCallback {
 public:
  explicit Area(Clock* clock) : clock_(clock) {}
  int32_t FrameToRender(unsigned int, I420VideoFrame& frame) override {
    times.push_back(clock_->TimeInMilliseconds());
    stamps.push_back(frame.timestamp());
    return 0;
  }
  std::vector<int64_t> times;
  std::vector<uint32_t> stamps;

 private:
  Clock* clock_;
};

// The FEC decoder's rebuilt frames go to the receiver, as the unpacker hands
// them on; each refusal is noted with whether it asked for a key frame.
class Handoff : public FecFrameReceiver {
 public:
  Handoff(vcm::VideoReceiver* receiver, IntraCounter* intra, Area* area)
      : receiver_(receiver), intra_(intra), area_(area) {}
  int32_t OnReceivedPayloadData(uint32_t, const uint8_t* data, size_t size,
                                const TavixRtcRTPHeader* header, bool) override {
    const size_t shown = area_->times.size();
    const int requests = intra_->requests;
    const int32_t r = receiver_->IncomingPacket(data, static_cast<uint32_t>(size), *header, 1);
    if (r != 0) {
      ++refused;
      // A refusal after a picture was shown since the last request asks at once.
      if (shown_since_request_) {
        ++refused_after_picture;
        if (intra_->requests > requests) ++asked_at_once;
      }
    }
    if (intra_->requests > requests) shown_since_request_ = false;
    if (area_->times.size() > shown) shown_since_request_ = true;
    return r;
  }
  int refused = 0;
  int refused_after_picture = 0;
  int asked_at_once = 0;

 private:
  vcm::VideoReceiver* receiver_;
  IntraCounter* intra_;
  Area* area_;
  bool shown_since_request_ = false;
};

// Broken copies of the newest honest packet and random packets, as the hostile
// member makes them (its video kind).
class Forger {
 public:
  explicit Forger(uint32_t seed) : random_(seed) {}
  std::vector<uint8_t> make(const std::vector<uint8_t>& honest) {
    std::vector<uint8_t> p;
    if (below(3) != 0 && honest.size() >= 20) {
      p = honest;
      // The number or the time moved, sometimes the payload type and marker.
      if (below(2) == 0) {
        for (int i = 4; i < 8; ++i) p[i] = byte();
      } else {
        p[2] = byte();
        p[3] = byte();
      }
      if (below(4) == 0) p[1] = byte();
      const uint32_t how = below(4);
      if (how == 0 && p.size() > 12) {
        p.resize(12 + below(static_cast<uint32_t>(p.size() - 12)));
      } else if (how == 1) {
        for (uint32_t n = below(400); n > 0; --n) p.push_back(byte());
      }
      const uint32_t flips = 1 + below(16);
      for (uint32_t i = 0; i < flips && p.size() > 12; ++i) p[12 + below(static_cast<uint32_t>(p.size() - 12))] = byte();
    } else {
      p.resize(below(1300));
      for (uint8_t& b : p) b = byte();
      if (p.size() >= 12 && below(2) == 0) p[0] = 0x80;
    }
    return p;
  }

 private:
  uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(random_() % n); }
  uint8_t byte() { return static_cast<uint8_t>(random_()); }
  std::mt19937 random_;
};

struct Outcome {
  size_t frames = 0;
  size_t shown = 0;          // honest pictures shown after the forgery began
  size_t others = 0;         // pictures of no honest frame
  int64_t longest_gap_ms = 0;
  int refused = 0;
  int refused_after_picture = 0;
  int asked_at_once = 0;
  int requests = 0;
};

Outcome ReceiveUnderForgery(int forged_per_s, uint32_t seed) {
  h264_test::EncoderSettings settings;
  settings.profile = "baseline";
  settings.width = 320;
  settings.height = 240;
  settings.keyint = 45;
  settings.frames = 300;
  static const std::vector<std::vector<uint8_t>> units = h264_test::EncodeWithX264(settings);

  test::OwnModeEnvironment own;
  Config config;
  config.Set<BcEnvironmentOption>(new BcEnvironmentOption{&own});
  SimulatedClock clock(1000000000);
  test::SimulatedEventFactory events(&clock);
  IntraCounter intra;
  BcManager bc(nullptr, 1, &clock);
  bc.SetSender(&intra);
  vcm::VideoReceiver receiver(&config, static_cast<int32_t>(kUid), &clock, &events);
  EXPECT_EQ(0, receiver.InitializeReceiver());
  VideoCodec codec;
  std::memset(&codec, 0, sizeof(codec));
  codec.codecType = kVideoCodecH264;
  codec.plType = 107;
  codec.width = 320;
  codec.height = 240;
  EXPECT_EQ(0, receiver.RegisterReceiveCodec(&codec, 1, false));
  Area area(&clock);
  receiver.RegisterReceiveCallback(&area);
  receiver.RegisterBcManager(&bc);
  Handoff handoff(&receiver, &intra, &area);
  FecDecoder fec(kUid, false, &clock, false);
  fec.SetBcManager(&bc);
  fec.RegisterDecodeCallBack(&handoff);
  bc.SetDecoderStatusHandler(kUid, &fec);
  StreamGate gate(StreamGate::VideoLimits());

  // What the unpacker does with each packet of the user.
  auto deliver = [&](const std::vector<uint8_t>& p, bool key) {
    if (p.size() < 24) return;
    FecPacketInfo info;
    if (FEC_RTP_get_info(p.data(), p.size(), &info) &&
        !gate.Admit(info.sequence, info.timestamp, clock.TimeInMilliseconds(), info.frame_number))
      return;
    fec.Decode(p.data(), static_cast<int>(p.size()), key);
  };

  Forger forger(seed);
  std::mt19937 spread(seed + 1);
  std::vector<uint8_t> block(255 * kFecPacketBufferSize);
  uint8_t* buffers[255];
  for (int i = 0; i < 255; ++i) buffers[i] = &block[static_cast<size_t>(i) * kFecPacketBufferSize];
  // The forgery starts after 2 s of the honest stream.
  constexpr size_t kForgeryFrom = 2 * kFps;
  std::vector<uint8_t> newest;
  uint32_t sequence = 1000;
  double owed = 0;
  int64_t forgery_ms = -1;
  for (size_t f = 0; f < units.size(); ++f) {
    clock.AdvanceTimeMilliseconds(kFrameMs);
    const bool key = f % static_cast<size_t>(settings.keyint) == 0;
    int total = 0, length = 0, k = 0;
    FEC_RTP_encode_a_frame(units[f].data(), static_cast<uint32_t>(units[f].size()),
                           static_cast<uint32_t>(f + 1), kFecMaxPacketSize, 3, &total, buffers,
                           &length, kUid, static_cast<uint32_t>(kTicksPerFrame * (f + 1)), sequence,
                           &k);
    sequence += static_cast<uint32_t>(total);
    // This frame step's forged packets, placed among the frame's own.
    std::vector<int> forged_before(static_cast<size_t>(total) + 1, 0);
    if (f >= kForgeryFrom) {
      if (forgery_ms < 0) forgery_ms = clock.TimeInMilliseconds();
      owed += forged_per_s / static_cast<double>(kFps);
      for (; owed >= 1; owed -= 1) ++forged_before[spread() % forged_before.size()];
    }
    for (int i = 0; i <= total; ++i) {
      for (int n = 0; n < forged_before[static_cast<size_t>(i)] && !newest.empty(); ++n)
        deliver(forger.make(newest), false);
      if (i == total) break;
      newest.assign(buffers[i], buffers[i] + length);
      newest[1] = static_cast<uint8_t>((newest[1] & 0x80) | kH264Kind);
      deliver(newest, key);
    }
    fec.ProcessDecode();
  }
  Outcome out;
  out.frames = units.size();
  int64_t last = forgery_ms;
  for (size_t i = 0; i < area.times.size(); ++i) {
    if (area.times[i] < forgery_ms) continue;
    const uint32_t stamp = area.stamps[i];
    if (stamp % kTicksPerFrame != 0 || stamp / kTicksPerFrame > units.size()) {
      ++out.others;
      continue;
    }
    ++out.shown;
    out.longest_gap_ms = std::max(out.longest_gap_ms, area.times[i] - last);
    last = area.times[i];
  }
  out.longest_gap_ms = std::max(out.longest_gap_ms, clock.TimeInMilliseconds() - last);
  out.refused = handoff.refused;
  out.refused_after_picture = handoff.refused_after_picture;
  out.asked_at_once = handoff.asked_at_once;
  out.requests = intra.requests;
  return out;
}

TEST(ForgedPacketsReceive, HonestPicturesKeepComingAndBrokenOnesAskAtOnce) {
  struct Case {
    int rate;
    uint32_t seed;
  } cases[] = {{300, 1}, {300, 2}, {10000, 1}, {10000, 2}};
  for (const Case& c : cases) {
    const Outcome o = ReceiveUnderForgery(c.rate, c.seed);
    const std::string name = std::to_string(c.rate) + "/s seed " + std::to_string(c.seed);
    std::printf("%s: %zu of %zu honest frames shown after the forgery began, %zu others, longest "
                "without a picture %lld ms, %d refused (%d after a picture, %d of them asked at "
                "once), %d key-frame requests\n",
                name.c_str(), o.shown, o.frames - 2 * kFps, o.others,
                static_cast<long long>(o.longest_gap_ms), o.refused, o.refused_after_picture,
                o.asked_at_once, o.requests);
    EXPECT_LE(o.longest_gap_ms, 2000) << name;
    EXPECT_EQ(o.asked_at_once, o.refused_after_picture) << name;
    EXPECT_GT(o.shown, (o.frames - 2 * kFps) / 2) << name;
  }
}

}  // namespace
}  // namespace TavixRTC
