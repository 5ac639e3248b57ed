// Random and mutated input from a peer never crashes the decoder or the
// back-channel parser (bounded; meant to run under the address sanitizer).
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/fec/fec_slot_reader.h"
#include "modules/rtp_rtcp/tests/fec_test_helpers.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

// Damages valid packets and messages with one to four random edits and feeds them, mixed with pure
// noise, to the receiving code. The packet test gives two receivers the same bytes and also sends
// intact packets; its closing checks need both dropped packets and completed frames, so a run that
// rejected everything would fail. The message test, once its seeds are checked, passes simply by
// reaching the end. Both generators have fixed seeds, so an added or reordered draw changes all
// the input after it.
std::vector<uint8_t> Mutate(std::vector<uint8_t> data, std::mt19937& rng) {
  const int edits = 1 + rng() % 4;
  for (int e = 0; e < edits && !data.empty(); ++e) {
    switch (rng() % 4) {
      case 0:  // flip a byte, most often in the header
        // The loop condition keeps data non-empty, so the modulus is never zero. XOR with 1 to 255
        // guarantees that the byte really changes.
        data[rng() % std::min<size_t>(data.size(), rng() % 2 ? 24 : data.size())] ^=
            static_cast<uint8_t>(1 + rng() % 255);
        break;
      case 1:  // truncate
        // The new size runs from 0 to the full length; an empty result ends the loop early.
        data.resize(rng() % (data.size() + 1));
        break;
      case 2:  // extend
        data.resize(data.size() + rng() % 64, static_cast<uint8_t>(rng()));
        break;
      default:  // set a layout byte to an extreme value
        // Bytes 16, 17 and 18 hold k, m and the packet index, so size 19 is the least that makes
        // all three writable.
        if (data.size() > 18) data[16 + rng() % 3] = (rng() % 2) ? 0xFF : 0x00;
        break;
    }
  }
  return data;
}

TEST(FecFuzzTest, DecoderAndSlotReaderSurviveRandomAndMutatedPackets) {
  SimulatedClock clock(1000000000);
  BcManager manager(nullptr, 1, &clock);
  test::RecordingSender sender;
  manager.SetSender(&sender);
  test::FrameSink sink;
  FecDecoder decoder(3, false, &clock, false);
  decoder.SetBcManager(&manager);
  decoder.RegisterDecodeCallBack(&sink);
  std::unique_ptr<FecSlotReader> reader(new FecSlotReader());
  std::vector<uint8_t> work_block(255 * kFecWorkBufferSize);
  uint8_t* work[255];
  // The pointers lead into work_block, which must therefore not be resized while they are in use.
  for (int i = 0; i < 255; ++i) work[i] = &work_block[i * kFecWorkBufferSize];
  std::vector<uint8_t> out(600000);
  int ready = 0;
  // Both receivers take the same packet.
  auto take = [&](const uint8_t* data, int length, bool key) {
    decoder.Decode(data, length, key);
    uint32_t frame = 0;
    int slot = -1;
    if (Read_one_RTP_packet_N_ring_buffer(reader.get(), data, length, clock.TimeInMilliseconds(),
                                          &frame, &slot) == kFecReaderFrameReady) {
      const FecReaderSlot& s = reader->slots[slot];
      std::vector<const uint8_t*> packets;
      for (int i = 0; i < s.k + s.m; ++i)
        if (s.received[i]) packets.push_back(s.packet(i));
      int len = 0;
      // The result is ignored because damaged packets may complete a slot without being decodable;
      // ready counts completed slots, not rebuilt frames.
      FEC_decode_a_frame(packets.data(), static_cast<int>(packets.size()), work, s.packet_length,
                         s.data_only, out.data(), static_cast<int>(out.size()), &len);
      ++ready;
    }
  };
  std::mt19937 rng(2024);
  uint32_t seq = 0;
  for (uint32_t frame = 0; frame < 60; ++frame) {
    test::EncodedFrame f =
        test::MakeFrame(frame, 200 + rng() % 9000, rng() % 10, seq, frame * 3000);
    // Advances by every packet made, including those damaged or replaced below, so sequence
    // numbers run on across frames.
    seq += f.packets.size();
    for (const auto& packet : f.packets) {
      const int roll = rng() % 10;
      // Rolls 0 to 5 pass the packet intact, 6 to 8 mutate it and 9 replaces it with up to 1599
      // bytes of noise.
      if (roll < 6) {
        take(packet.data(), static_cast<int>(packet.size()), rng() % 8 == 0);
      } else if (roll < 9) {
        std::vector<uint8_t> bad = Mutate(packet, rng);
        take(bad.data(), static_cast<int>(bad.size()), false);
      } else {
        std::vector<uint8_t> noise(rng() % 1600);
        for (auto& v : noise) v = rng() & 0xFF;
        take(noise.data(), static_cast<int>(noise.size()), false);
      }
    }
    clock.AdvanceTimeMilliseconds(rng() % 50);
    decoder.ProcessDecode();
    if (rng() % 3 == 0) decoder.OnDecodingResult(rng() % 2, rng() % 2 ? 0 : -1);
  }
  EXPECT_GT(decoder.dropped_packets(), 0u);
  EXPECT_GT(sink.frames().size(), 0u);
  EXPECT_GT(ready, 0);
}

TEST(FecFuzzTest, BackChannelParserSurvivesRandomAndMutatedMessages) {
  SimulatedClock clock(1000000000);
  BcManager manager(nullptr, 1, &clock);
  manager.SetEncoderParameters(0, 320, 240, 30);
  std::mt19937 rng(77);
  // Real messages as a receiver writes them.
  std::vector<std::vector<uint8_t>> seeds;
  {
    // Declared before the receiver that points to it, so it is destroyed after it.
    test::RecordingSender sender;
    BcManager receiver(nullptr, 2, &clock);
    receiver.SetSender(&sender);
    FecDecoder decoder(1, false, &clock, false);
    decoder.SetBcManager(&receiver);
    decoder.send_network_statistics(300, 0.1, 3, 1, 2, 5, -7);
    decoder.send_intra_request();
    std::vector<uint8_t> flags(40);
    for (auto& v : flags) v = rng() & 1;
    BackChannelMessage report;
    report.kind = kBcPictureReport;
    report.payload = BuildPictureReport(1000, flags, 33);
    receiver.SendBcMessage(report, 1);
    seeds = sender.messages();
  }
  // Stops the test here if a message is missing; with no seeds, the modulo by seeds.size() below
  // would divide by zero.
  ASSERT_EQ(seeds.size(), 3u);
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> message;
    if (i % 5 == 0) {
      message.resize(rng() % 64);
      for (auto& v : message) v = rng() & 0xFF;
      // The size test comes first, so messages under two bytes are never written past their end.
      if (message.size() >= 2 && rng() % 2) message[0] = message[1] = 0xAA;
    } else {
      message = Mutate(seeds[rng() % seeds.size()], rng);
    }
    manager.OnIncomingMessage(rng() % 4, message.data(), static_cast<int>(message.size()));
    // Runs 400 times, with frame_index 0 to 399, so encoder calls interleave with whatever state
    // the damaged messages left behind.
    if (i % 50 == 0) {
      manager.Process(kDeltaFrame);
      BcManager::EncodeParameters p;
      manager.GetEncoderParameters(0, p);
      BcManager::EncodeResult r;
      r.frame_index = i / 50;
      r.frame_type = p.frame_type;
      r.connected = p.connected;
      manager.OnEncoderStatus(0, r);
      clock.AdvanceTimeMilliseconds(33);
    }
  }
}

}  // namespace
}  // namespace TavixRTC
