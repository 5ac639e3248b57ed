// Packets from a remote sender into the FEC video decoder (insertion, frame rebuild,
// hand-over) and the slot reader, on a simulated clock. The run's memory limit
// makes unbounded buffering show as a failure.
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "modules/rtp_rtcp/source/fec/fec_decoder.h"
#include "modules/rtp_rtcp/source/fec/fec_packet.h"
#include "modules/rtp_rtcp/source/fec/fec_slot_reader.h"
#include "system_wrappers/interface/clock.h"

namespace {

using namespace TavixRTC;

class NullSender : public IBcSender {
 public:
  int Send(unsigned int, const uint8_t*, int length) override { return length; }
};

class CountingSink : public FecFrameReceiver {
 public:
  int32_t OnReceivedPayloadData(uint32_t, const uint8_t* data, size_t size,
                                const TavixRtcRTPHeader*, bool) override {
    // Touch every byte handed out, so a frame pointing outside its buffer shows.
    for (size_t i = 0; i < size; ++i) sum_ += data[i];
    return 0;
  }
  unsigned sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput input(data, size);
  SimulatedClock clock(1000000000);
  BcManager manager(nullptr, 1, &clock);
  NullSender sender;
  manager.SetSender(&sender);
  CountingSink sink;
  FecDecoder decoder(3, input.ReadBool(), &clock, false);
  decoder.SetBcManager(&manager);
  decoder.RegisterDecodeCallBack(&sink);
  std::unique_ptr<FecSlotReader> reader(new FecSlotReader());
  std::vector<uint8_t> work_block(255 * kFecWorkBufferSize);
  uint8_t* work[255];
  for (int i = 0; i < 255; ++i) work[i] = &work_block[i * kFecWorkBufferSize];
  std::vector<uint8_t> frame(255 * kFecWorkBufferSize);
  constexpr int kMaxTurns = 3;
  int turns = 0;

  while (!input.empty()) {
    const uint8_t op = input.Read<uint8_t>();
    std::vector<uint8_t> packet = input.ReadChunk();
    packet.reserve(1);  // an empty packet still has an address, as received datagrams do
    decoder.Decode(packet.data(), static_cast<int>(packet.size()), op & 1);
    uint32_t frame_number = 0;
    int slot = -1;
    if (Read_one_RTP_packet_N_ring_buffer(reader.get(), packet.data(), static_cast<int>(packet.size()),
                                          clock.TimeInMilliseconds(), &frame_number, &slot) ==
            kFecReaderFrameReady &&
        slot >= 0) {
      const FecReaderSlot& s = reader->slots[slot];
      std::vector<const uint8_t*> packets;
      for (int i = 0; i < s.k + s.m; ++i)
        if (s.received[i]) packets.push_back(s.packet(i));
      int length = 0;
      FEC_decode_a_frame(packets.data(), static_cast<int>(packets.size()), work, s.packet_length,
                         s.data_only, frame.data(), static_cast<int>(frame.size()), &length);
    }
    if (op & 2) clock.AdvanceTimeMilliseconds(op >> 3);
    // A decode turn may wait up to 10 ms for a frame: a few turns an input keep the
    // fuzzer fast and still hand frames over.
    if ((op & 4) && turns < kMaxTurns) {
      decoder.ProcessDecode();
      ++turns;
    }
    if ((op & 0x84) == 0x84) decoder.OnDecodingResult(op & 0x40, (op & 0x20) ? -1 : 0);
  }
  for (; turns < kMaxTurns; ++turns) decoder.ProcessDecode();
  return 0;
}
