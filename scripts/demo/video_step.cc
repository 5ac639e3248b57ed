// Step 4: video. A moving pattern is coded with libx264; the H.264 parser reads
// every access unit and, on the receiving side, judges which pictures can be
// decoded when one access unit is lost. With the FEC video transport each
// frame is protected, 10% of the packets are dropped and the frames rebuilt.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modules/video_coding/h264/parser_h264.h"
#include "modules/video_coding/tests/real_streams.h"
#include "scripts/demo/demo_output.h"

#ifdef KOLVANE_DEMO_HAVE_FEC
#include "modules/rtp_rtcp/source/fec/fec_encoder.h"
#include "modules/rtp_rtcp/source/fec/fec_packet.h"
#endif

namespace kolvane_demo {

namespace {

using Unit = std::vector<uint8_t>;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFrames = 30;
constexpr int kKeyInterval = 10;
constexpr size_t kLostUnit = 4;

// One Annex B access unit per frame, parameter sets in front of every IDR.
std::vector<Unit> encode_pattern() {
  h264_test::EncoderSettings settings;
  settings.profile = "baseline";
  settings.width = kWidth;
  settings.height = kHeight;
  settings.keyint = kKeyInterval;
  settings.frames = kFrames;
  return h264_test::EncodeWithX264(settings);
}

char slice_letter(int slice_type) {
  switch (slice_type % 5) {
    case 2:
    case 4:
      return 'I';
    case 1:
      return 'B';
    default:
      return 'P';
  }
}

// One letter per frame: decodable (its slice letter), not decodable 'x', lost '-'.
std::string judge_stream(const std::vector<Unit>& units, const std::vector<bool>& received,
                         int* decodable) {
  // A new parser for each call, so nothing learnt from one stream affects the next. received must
  // be at least as long as units.
  ParserH264 receiver;
  std::string map;
  *decodable = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    if (!received[i]) {
      map += '-';
      continue;
    }
    // Units go in stream order, because the verdict on one depends on those before it. A lost unit
    // is never shown to the parser, but indexes keep counting: with unit 4 lost it sees 3, then 5.
    const bool ok = receiver.IsDecodable(units[i].data(), static_cast<int>(units[i].size()),
                                         static_cast<uint32_t>(i));
    *decodable += ok;
    map += ok ? slice_letter(receiver.GetSliceType()) : 'x';
  }
  return map;
}

#ifdef KOLVANE_DEMO_HAVE_FEC
// Each frame is split into k data packets plus parity, thinned out at random, rebuilt from what is
// left and compared with the original. A refused or wrongly rebuilt frame ends the run with false.
// A frame with too few packets is just counted as lost and shows up in the decodability map.
bool run_fec(const std::vector<Unit>& units) {
  constexpr int kLevel = 3;
  constexpr unsigned kLossPercent = 10;
  TavixRTC::FecEncoder encoder(nullptr);
  // The fixed seed makes the same packets drop on each run for the same packet sequence.
  std::mt19937 rng(10);
  // One block cut into equal slots, with work[i] pointing at slot i. It must not be resized while
  // those pointers are in use.
  std::vector<uint8_t> work_block(TavixRTC::kFecMaxPacketsPerFrame * TavixRTC::kFecWorkBufferSize);
  uint8_t* work[TavixRTC::kFecMaxPacketsPerFrame];
  for (int i = 0; i < TavixRTC::kFecMaxPacketsPerFrame; ++i)
    work[i] = work_block.data() + i * TavixRTC::kFecWorkBufferSize;
  std::vector<uint8_t> rebuilt(TavixRTC::kFecMaxPacketsPerFrame * TavixRTC::kFecWorkBufferSize);

  size_t sent = 0, dropped = 0, media_bytes = 0, wire_bytes = 0;
  int intact = 0, repaired = 0, lost = 0;
  std::vector<bool> received(units.size(), false);
  std::vector<uint8_t> packet(TavixRTC::kFecPacketBufferSize);
  for (size_t f = 0; f < units.size(); ++f) {
    const Unit& unit = units[f];
    int k = 0;
    const int total =
        encoder.Encode(unit.data(), static_cast<uint32_t>(unit.size()),
                       static_cast<uint32_t>(f * 3000), &k, static_cast<uint32_t>(f), kLevel);
    if (total <= 0) {
      report("video: FEC FAILED: frame %zu of %zu bytes refused", f, unit.size());
      return false;
    }
    media_bytes += unit.size();
    // What survives the network: every packet is dropped with the same chance.
    std::vector<std::vector<uint8_t>> arrived;
    for (int i = 0; i < total; ++i) {
      // The packet buffer is reused on each pass, which is why survivors are copied out below.
      const int length = encoder.GetPacket(packet.data(), i);
      ++sent;
      wire_bytes += static_cast<size_t>(length);
      // The remainder runs from 0 to 99, so the values 0 to 9 drop the packet: 10 in 100.
      if (rng() % 100 < kLossPercent) {
        ++dropped;
        continue;
      }
      arrived.emplace_back(packet.begin(), packet.begin() + length);
    }
    // The parts point into the buffers held by arrived, which has to stay alive until the frame is
    // rebuilt.
    std::vector<TavixRTC::FecFramePacket> parts;
    TavixRTC::FecPacketInfo info;
    for (const auto& p : arrived) {
      if (!TavixRTC::FEC_RTP_get_info(p.data(), p.size(), &info) || info.frame_number != f)
        continue;
      parts.push_back({p.data(), static_cast<int>(p.size()), static_cast<int>(info.index)});
    }
    const int m = total - k;
    const bool complete = static_cast<int>(parts.size()) == total;
    // Any k of the total packets are enough. With k = 7 and 10 in total, 10 arrivals count as
    // intact, 7 to 9 as repaired and 6 as lost. A lost frame keeps its false in received.
    if (static_cast<int>(parts.size()) < k) {
      ++lost;
      continue;
    }
    // The rebuilt frame is padded with zeros past its end, which the
    // H.264 reader ignores.
    const int length = TavixRTC::FecRebuildFrame(parts.data(), static_cast<int>(parts.size()), k, m,
                                                 false, work, TavixRTC::kFecWorkBufferSize,
                                                 rebuilt.data(), static_cast<int>(rebuilt.size()));
    // The length may exceed the unit because of the padding, so only a shorter result is an error,
    // and just the unit's own bytes are compared. Testing the length first also keeps a failed
    // rebuild away from memcmp.
    if (length < static_cast<int>(unit.size()) ||
        memcmp(rebuilt.data(), unit.data(), unit.size()) != 0) {
      report("video: FEC FAILED: frame %zu came out different", f);
      return false;
    }
    received[f] = true;
    complete ? ++intact : ++repaired;
  }
  int decodable = 0;
  // The original units can stand in for the rebuilt ones here, since each frame marked received
  // was just shown to match byte for byte.
  const std::string map = judge_stream(units, received, &decodable);
  // wire_bytes includes the dropped packets, so the overhead is what the sender pays: 130000 bytes
  // on the wire for 100000 of video gives 30%.
  report(
      "video: FEC transport, level %d (a parity packet per %d data packets): "
      "%zu packets for %zu frames (%.0f%% overhead), %zu dropped at random (%.1f%%)",
      kLevel, TavixRTC::Data_number[kLevel], sent, units.size(),
      100.0 * (static_cast<double>(wire_bytes) / media_bytes - 1), dropped, 100.0 * dropped / sent);
  report(
      "video: FEC: %d frames arrived whole, %d rebuilt from parity, %d lost; "
      "%d of %zu decodable: %s",
      intact, repaired, lost, decodable, units.size(), map.c_str());
  return true;
}
#endif

}  // namespace

// The options are not used. The same units serve three passes: the sender's parse, the single-loss
// check and, when built in, the FEC run.
bool run_video_step(const Options&) {
  const std::vector<Unit> units = encode_pattern();
  // The code below relies on this count, both for its averages and for indexing kLostUnit.
  if (units.size() != static_cast<size_t>(kFrames)) {
    report("video: [4/5] FAILED: libx264 gave %zu of %d frames", units.size(), kFrames);
    return false;
  }
  // The sender's view: what each access unit holds.
  ParserH264 sender;
  std::string types;
  size_t bytes = 0, key_bytes = 0;
  int keys = 0, nal_units = 0;
  for (const Unit& unit : units) {
    if (sender.ParseHead(unit.data(), static_cast<int>(unit.size())) != kH264Ok) {
      // One letter is added per parsed unit, so the length of types is the index of the unit that
      // failed.
      report("video: [4/5] FAILED: access unit %zu does not parse", types.size());
      return false;
    }
    const char letter = slice_letter(sender.GetSliceType());
    types += letter;
    bytes += unit.size();
    nal_units += static_cast<int>(sender.nal_type.size());
    if (letter == 'I') {
      ++keys;
      key_bytes += unit.size();
    }
  }
  const SpsH264* sps = sender.GetStoredSps(0);
  // Dividing the frame count by 30 fps gives the duration. For 30 frames that is one second, so
  // 150000 bytes come to 1200 kbit/s.
  report("video: [4/5] libx264: %d frames of a moving pattern, %dx%d at 30 fps, %.0f kbit/s",
         kFrames, sps ? sps->width : 0, sps ? sps->height : 0, bytes * 8.0 * 30 / kFrames / 1000);
  report("video: parser read %d access units, %d NAL units: %d I (avg %zu B), %d P (avg %zu B): %s",
         kFrames, nal_units, keys, keys ? key_bytes / keys : 0, kFrames - keys,
         kFrames > keys ? (bytes - key_bytes) / (kFrames - keys) : 0, types.c_str());

  std::vector<bool> received(units.size(), true);
  received[kLostUnit] = false;
  int decodable = 0;
  const std::string map = judge_stream(units, received, &decodable);
  // The first frame from the lost one on that is neither lost nor undecodable. For a map starting
  // IPPP-xxxxxI this is 10, and 10 - 4 - 1 gives 5 undecodable pictures.
  const size_t resumed = map.find_first_not_of("x-", kLostUnit);
  report(
      "video: unit %zu lost: %zu later P pictures judged undecodable until the I picture at %zu; "
      "%d of %zu decodable: %s",
      kLostUnit, resumed == std::string::npos ? 0 : resumed - kLostUnit - 1,
      resumed == std::string::npos ? units.size() : resumed, decodable, units.size(), map.c_str());
  // Resuming on a P would mean the receiver accepted a picture whose reference chain was broken.
  bool ok = resumed != std::string::npos && map[resumed] == 'I';
#ifdef KOLVANE_DEMO_HAVE_FEC
  // run_fec stands on the left so that it runs and reports even when the check above has failed.
  ok = run_fec(units) && ok;
#else
  report(
      "video: the FEC video transport (modules/rtp_rtcp) is not in the build: "
      "its step is left out");
#endif
  return ok;
}

}  // namespace kolvane_demo
