// Seeds of the video engine's receive target: the packets one engine sends in
// each mode and codec for a few numbered frames, as the target's records, with
// a back-channel packet between them.
#include <chrono>
#include <thread>

#include "chat_engine/video_engine/tests/receive_driver.h"
#include "fuzz/seeds/seeds.h"

namespace {

std::vector<uint8_t> SentPackets(bool standard, int codecIndex) {
  using namespace tavix::media;
  using namespace tavix::media::testing;
  std::vector<uint8_t> input(1, static_cast<uint8_t>((standard ? 1 : 0) | (codecIndex == 1 ? 2 : 0)));
  // The listener outlives the engine, whose encode thread may still send.
  RecordingListener listener;
  EngineFixture f(standard, codecIndex);
  VideoEngine& engine = f.MakeAndInit();
  engine.setListener(&listener);
  if (engine.startCapture(nullptr) != 0) return input;
  NumberedFrames frames(320, 180, 15);
  engine.setCodecResolution(320, 180);
  const auto start = std::chrono::steady_clock::now();
  for (int n = 1; n <= 4; ++n) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(n * 1000 / 15));
    TavixRTC::I420VideoFrame frame;
    frames.Make(n, &frame);
    f.capturer()->Deliver(&frame);
  }
  listener.WaitFor([](const std::vector<RecordingListener::Packet>& p) { return p.size() >= 4; });
  engine.stopCapture();
  int count = 0;
  for (const RecordingListener::Packet& p : listener.packets()) {
    if (++count > 12) break;
    AppendRecord(&input, false, 1, p.info, p.bytes.data(), p.bytes.size());
  }
  // A receiver report with one block.
  const uint8_t rtcp[] = {0x81, 201, 0, 7, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0,
                          0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  IVideoListener::PacketInfo none;
  AppendRecord(&input, true, 1, none, rtcp, sizeof(rtcp));
  return input;
}

}  // namespace

KOLVANE_FUZZ_SEEDS(video_engine) {
  kolvane::fuzz::WriteSeed("video_engine_receive_fuzzer", "custom_vp8", SentPackets(false, 0));
  kolvane::fuzz::WriteSeed("video_engine_receive_fuzzer", "standard_vp8", SentPackets(true, 0));
  kolvane::fuzz::WriteSeed("video_engine_receive_fuzzer", "standard_h264", SentPackets(true, 1));
  kolvane::fuzz::WriteSeed("video_engine_receive_fuzzer", "custom_h264", SentPackets(false, 1));
}
