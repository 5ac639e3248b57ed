// Seeds of video_jitter_buffer_fuzzer (layout in
// modules/video_coding/tests/jitter_buffer_drive.h): the packets of a real
// libx264 stream in order, with losses and reordering, with NACK on and in each
// error mode; hand-made VP8 frames of several partitions; aggregation packets
// whose unit lengths run past their end.
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/seeds/seeds.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/video_coding/tests/jitter_buffer_drive.h"
#include "modules/video_coding/tests/real_streams.h"

namespace {

using namespace TavixRTC;
using kolvane::fuzz::FuzzInputWriter;

// Turns encoded or hand-built video into scripts of insert and fetch records for a jitter buffer.
// H264Packets encodes a short clip and packetizes it; H264Run then replays that list with chosen
// drops and swaps, while Vp8Run and BadAggregation make up their own payloads. Each script starts
// with Header, then mixes Insert and Fetch on the same writer, so the order of calls is the order
// of records in the seed.
struct Packet {
  std::vector<uint8_t> payload;
  bool marker;
  bool first;
  uint32_t ts;
};

// Gives the offset and length of each NAL unit within au, so the result means something only
// beside that same buffer.
RTPFragmentationHeader Fragments(const std::vector<uint8_t>& au) {
  const auto units = h264_test::SplitNalUnits(au);
  RTPFragmentationHeader fragmentation;
  fragmentation.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(units.size()));
  for (size_t i = 0; i < units.size(); ++i) {
    fragmentation.fragmentationOffset[i] = static_cast<uint32_t>(units[i].first);
    fragmentation.fragmentationLength[i] = static_cast<uint32_t>(units[i].second);
  }
  return fragmentation;
}

std::vector<Packet> H264Packets(int bframes) {
  h264_test::EncoderSettings settings;
  settings.profile = bframes ? "main" : "baseline";
  settings.width = 160;
  settings.height = 96;
  settings.bframes = bframes;
  settings.keyint = 6;
  settings.frames = 10;
  std::vector<Packet> packets;
  const auto units = h264_test::EncodeWithX264(settings);
  for (size_t f = 0; f < units.size(); ++f) {
    std::unique_ptr<RtpPacketizer> packetizer(
        RtpPacketizer::Create(kRtpVideoH264, 300, nullptr, kVideoFrameDelta));
    const RTPFragmentationHeader fragmentation = Fragments(units[f]);
    if (!packetizer->SetPayloadData(units[f].data(), units[f].size(), &fragmentation)) continue;
    uint8_t buffer[1500];
    size_t length = 0;
    bool last = false;
    bool first = true;
    while (packetizer->NextPacket(buffer, &length, &last)) {
      // The packetizer's last flag becomes the marker. At 3000 ticks a frame the 90 kHz clock
      // gives 30 frames a second, so frame 2 has timestamp 6000.
      packets.push_back({std::vector<uint8_t>(buffer, buffer + length), last, first,
                         static_cast<uint32_t>(3000 * f)});
      first = false;
    }
  }
  return packets;
}

void Header(FuzzInputWriter* w, uint8_t config) {
  w->Write<uint8_t>(config);
  w->Write<uint8_t>(250);
  w->Write<uint16_t>(450);
  w->Write<uint8_t>(100);
}

// Writes one insert record, opened by a 0 where Fetch opens with a 4. The bytes carry no field
// names, so order and widths must match what the reader expects.
void Insert(FuzzInputWriter* w, uint16_t seq, uint32_t ts, uint8_t flags, uint8_t partition,
            uint8_t picture_id, const std::vector<uint8_t>& payload) {
  w->Write<uint8_t>(0);
  w->Write<uint16_t>(seq);
  w->Write<uint32_t>(ts);
  w->Write<uint8_t>(flags);
  w->Write<uint8_t>(partition);
  w->Write<uint8_t>(picture_id);
  w->Chunk(payload);
}

void Fetch(FuzzInputWriter* w) {
  w->Write<uint8_t>(4);
  w->Write<uint8_t>(5);
  w->Write<uint8_t>(6);
  w->Write<uint8_t>(25);  // RTT 100 ms
  w->Write<uint8_t>(7);
  w->Write<uint8_t>(33);
}

std::vector<uint8_t> H264Run(const std::vector<Packet>& packets, uint8_t config, size_t drop_every,
                             bool swap_pairs) {
  FuzzInputWriter w;
  Header(&w, config);
  std::vector<size_t> order(packets.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (swap_pairs) {
    // Stepping by three swaps the first two of each trio: 0 1 2 3 4 5 becomes 1 0 2 4 3 5.
    for (size_t i = 0; i + 1 < order.size(); i += 3) std::swap(order[i], order[i + 1]);
  }
  for (size_t k = 0; k < order.size(); ++k) {
    const size_t i = order[k];
    // Tests the packet's place in the stream, not in the shuffled order, so swapping does not
    // change which packets are lost: with 7 they are 6, 13, 20 and so on. Zero drops nothing.
    if (drop_every && i % drop_every == drop_every - 1) continue;
    const Packet& p = packets[i];
    uint8_t flags = test::kDriveH264 | (2 << test::kDriveTypeShift);
    if (p.marker) flags |= test::kDriveMarker;
    if (p.first) flags |= test::kDriveFirstInFrame;
    // Numbering by i rather than k shows a loss as a gap (1005, then 1007) and a swap as 1001
    // before 1000.
    Insert(&w, static_cast<uint16_t>(1000 + i), p.ts, flags, 1, 255, p.payload);
    // A dropped marker packet brings no fetch, so what arrived of that frame waits for a later
    // marker.
    if (p.marker) Fetch(&w);
  }
  return w.bytes();
}

std::vector<uint8_t> Vp8Run(uint8_t config) {
  FuzzInputWriter w;
  Header(&w, config);
  uint16_t seq = 65500;  // across the sequence wrap
  for (int f = 0; f < 12; ++f) {
    const bool key = f % 6 == 0;
    for (int part = 0; part < 3; ++part) {
      std::vector<uint8_t> payload(120 + 40 * part, static_cast<uint8_t>(f * 3 + part));
      uint8_t flags = static_cast<uint8_t>((key ? 1 : 2) << test::kDriveTypeShift);
      if (part == 0) flags |= test::kDriveFirstPacket | test::kDriveFirstInFrame;
      flags |= test::kDriveBeginPartition;
      if (part == 2) flags |= test::kDriveMarker;
      if (f == 4 && part == 1) continue;  // a lost partition
      // The timestamp wraps on the third frame: 0xFFFFF000 is 4096 short of 2^32, so f = 2 gives
      // 6000 - 4096 = 1904.
      Insert(&w, seq++, 0xFFFFF000u + 3000u * f, flags, static_cast<uint8_t>(part),
             static_cast<uint8_t>(120 + f), payload);
    }
    Fetch(&w);
  }
  return w.bytes();
}

std::vector<uint8_t> BadAggregation() {
  FuzzInputWriter w;
  Header(&w, 4 | 2);
  const uint8_t flags = test::kDriveH264 | test::kDriveRaw | test::kDriveFirstPacket |
                        test::kDriveFirstInFrame | test::kDriveMarker |
                        (1 << test::kDriveTypeShift);
  // Type 24 is an H.264 STAP-A, where a 16-bit length precedes each unit. This length says 40 with
  // four bytes left.
  Insert(&w, 1, 0, flags, 1, 255, {24, 0, 40, 0x65, 1, 2, 3});
  // One complete unit of a single byte, then a length of 65535 with one byte behind it, so the
  // overrun comes at the second unit.
  Insert(&w, 2, 3000, flags, 1, 255, {24, 0, 1, 0x67, 0xFF, 0xFF, 1});
  std::vector<uint8_t> many = {24};
  // These 400 units have correct lengths and take three bytes each, 1201 in all with the type
  // byte. The unit byte wraps to 0 at i = 191.
  for (int i = 0; i < 400; ++i) {
    many.push_back(0);
    many.push_back(1);
    many.push_back(static_cast<uint8_t>(0x41 + i));
  }
  Insert(&w, 3, 6000, flags, 1, 255, many);
  Fetch(&w);
  return w.bytes();
}

}  // namespace

KOLVANE_FUZZ_SEEDS(video_receive) {
  const char* target = "video_jitter_buffer_fuzzer";
  const std::vector<Packet> baseline = H264Packets(0);
  const std::vector<Packet> main = H264Packets(2);
  kolvane::fuzz::WriteSeed(target, "h264_baseline_clean", H264Run(baseline, 0, 0, false));
  kolvane::fuzz::WriteSeed(target, "h264_baseline_loss_nack", H264Run(baseline, 4, 7, false));
  kolvane::fuzz::WriteSeed(target, "h264_main_reordered_selective",
                           H264Run(main, 1, 0, true));
  kolvane::fuzz::WriteSeed(target, "h264_main_loss_with_errors", H264Run(main, 2 | 4, 5, true));
  kolvane::fuzz::WriteSeed(target, "vp8_partitions_nack", Vp8Run(4));
  kolvane::fuzz::WriteSeed(target, "vp8_partitions_with_errors", Vp8Run(2));
  kolvane::fuzz::WriteSeed(target, "h264_bad_aggregation", BadAggregation());
}
