// What the engine counts and reports beside the listener's statistics: the
// decoder, parser and render-queue counters of each user, the encoder's error
// kinds, the periodic QoS log, the performance registers, the host's video
// file callbacks and the file-input restart.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/audio/audio_engine_wrapper.h"
#include "chat_engine/video_engine/tests/video_engine_test_support.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/jtag.h"
#include "tests/support/trace_lines.h"

namespace tavix {
namespace media {
namespace testing {
namespace {

void Receive(VideoEngine& engine, unsigned uid, uint32_t frame, uint8_t sequence = 0) {
  ReceiveCustomPacket(engine, uid, frame, sequence);
}

TEST(VideoEngineCounters, DecoderParserAndRenderQueueCountsReachTheTickAndRestart) {
  TickedEngine t;
  VideoEngine& engine = t.engine();
  StatListener& listener = t.listener;
  TavixRTC::SimulatedClock& clock = t.clock;
  engine.checkUserOffline();
  Receive(engine, 5, 1);
  TavixRTC::I420VideoFrame frame;
  NumberedFrames(320, 180, 15).Make(1, &frame);
  for (int i = 0; i < 3; ++i) engine.onDecoderIn(5);
  engine.onDecoderStat(5, true, 4, 30, false);
  engine.onDecoderStat(5, true, 6, 40, true);
  engine.onDecoderStat(5, false, 5, 99, false);  // a failure adds no quantiser, keeps the flag
  engine.FrameToRender(5, frame);
  engine.FrameToRender(5, frame);
  engine.onParserStat(5, true);
  engine.onParserStat(5, false);
  engine.onRemoteVideoRenderRecvStat(5);
  engine.onRemoteVideoRenderRecvStat(5);
  clock.AdvanceTimeMilliseconds(2000);
  engine.checkUserOffline();
  clock.AdvanceTimeMilliseconds(2000);
  engine.checkUserOffline();
  ASSERT_EQ(2u, listener.remotes.size());
  ASSERT_EQ(1u, listener.remotes[0].size());
  const int* r = listener.remotes[0][0].values;
  EXPECT_EQ(1, r[8]);    // decode failures
  EXPECT_EQ(1, r[9]);    // missing references
  EXPECT_EQ(2, r[11]);   // decoded
  EXPECT_EQ(2, r[12]);   // entered the render queue
  EXPECT_EQ(15, r[13]);  // decode time, failures included
  EXPECT_EQ(35, r[15]);  // (30 + 40) / 2 decoded frames
  EXPECT_EQ(1, r[22]);   // the last good decode was in hardware
  EXPECT_EQ(3, r[23]);   // taken for decoding
  // The next period starts from nothing.
  ASSERT_EQ(1u, listener.remotes[1].size());
  const int* next = listener.remotes[1][0].values;
  for (int i : {8, 9, 11, 12, 13, 15, 22, 23}) EXPECT_EQ(0, next[i]) << i;
}

// An encoder that encodes nothing and reports a chosen error kind.
class ErrorKindEncoder : public TavixRTC::VideoEncoder {
 public:
  int32_t InitEncode(const TavixRTC::VideoCodec*, int32_t, uint32_t) override { return 0; }
  int32_t Encode(const TavixRTC::I420VideoFrame&, const TavixRTC::CodecSpecificInfo*,
                 const std::vector<TavixRTC::VideoFrameType>*) override {
    return 0;
  }
  int32_t RegisterEncodeCompleteCallback(TavixRTC::EncodedImageCallback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t SetChannelParameters(uint32_t, int) override { return 0; }
  int32_t SetRates(uint32_t, uint32_t) override { return 0; }
  int32_t SetFrameRateToEncoder(uint32_t) override { return 0; }
  int32_t SetCodecApplicationMode(int) override { return 0; }
  int32_t SetCodecSEIInformation(const char*, int) override { return 0; }
  int32_t GetEncoderStatistics(TavixRTC::EncoderStats* stats) override {
    stats->reserved2 = kind.load();
    return 0;
  }
  std::atomic<int> kind{0};
};

TEST(VideoEngineCounters, EncoderErrorKindsAreReportedAs1600PlusTheKind) {
  TickedEngine t;
  VideoEngine& engine = t.engine();
  TavixRTC::SimulatedClock& clock = t.clock;
  EngineFixture& f = t.fixture;
  ErrorKindEncoder encoder;
  TavixRTC::VideoCodec codec;
  ASSERT_EQ(0, engine.sendVcm()->SendCodec(&codec));
  ASSERT_EQ(0, engine.sendVcm()->RegisterExternalEncoder(&encoder, codec.plType, false));
  ASSERT_EQ(0, engine.sendVcm()->RegisterSendCodec(&codec, 1, 1200));
  engine.checkUserOffline();
  struct Case {
    int kind;
    std::vector<int> errors;
  };
  const Case cases[] = {{0, {}}, {1, {1601}}, {2, {1602}}, {3, {1603}}, {4, {1600}}, {-1, {1600}}};
  for (const Case& c : cases) {
    encoder.kind = c.kind;
    const size_t before = f.observer.errors().size();
    clock.AdvanceTimeMilliseconds(2000);
    engine.checkUserOffline();
    const std::vector<int> all = f.observer.errors();
    EXPECT_EQ(c.errors, std::vector<int>(all.begin() + static_cast<long>(before), all.end())) << c.kind;
  }
  // The encoder goes before the engine: take it out of the coding module.
  engine.sendVcm()->RegisterExternalEncoder(nullptr, codec.plType, false);
}

TEST(VideoEngineCounters, QosLogTracesEveryIntervalsTick) {
  TickedEngine t;
  VideoEngine& engine = t.engine();
  TavixRTC::SimulatedClock& clock = t.clock;
  TavixRTC::test::TraceLines trace;
  engine.checkUserOffline();
  std::vector<uint8_t> packet(1500, 0);
  // 4 s: every second tick logs, the first included.
  engine.SetVideoQosInterval(4);
  for (int tick = 0; tick < 3; ++tick) {
    for (int i = 0; i < 100; ++i) engine.SendVideoPacket(packet.data(), 1500, TavixRTC::kVideoFrameDelta, i, 0, 0, 0);
    Receive(engine, 9, static_cast<uint32_t>(tick + 1));
    clock.AdvanceTimeMilliseconds(2000);
    engine.checkUserOffline();
  }
  EXPECT_EQ(2, trace.Count("Sender Side :: Target Kbitrate = "));
  // 150000 bytes in the period: 600 kbit/s over two seconds.
  EXPECT_EQ(2, trace.Count("Highsend Kbitrate = 600,"));
  EXPECT_EQ(2, trace.Count("Receiver Side :: UID = 9, Bytes = 20, Frames = 0, Delay = 0"));
  // Off: nothing more.
  engine.SetVideoQosInterval(0);
  clock.AdvanceTimeMilliseconds(2000);
  engine.checkUserOffline();
  EXPECT_EQ(2, trace.Count("Sender Side :: "));
}

// The figure after |name|= in the performance report's |section| (the text
// after the section's heading), or -1.
int ReportValue(const std::string& report, const std::string& section, const std::string& name) {
  size_t at = report.find(section);
  if (at == std::string::npos) return -1;
  at = report.find(" " + name + "=", at);
  if (at == std::string::npos) return -1;
  return atoi(report.c_str() + at + name.size() + 2);
}

TEST(VideoEngineCounters, PerformanceRegistersCountPacketsAndDecodedFrames) {
  jtagScan();  // counting on, counters cleared
  // The held-back registers are process-wide and only ever set, and a scan
  // leaves them: an earlier engine in this process may have set them.
  jtagLockedWriteRegister(kJtagDisableLocalVidTx, 0);
  jtagLockedWriteRegister(kJtagNoListener, 0);
  RecordingListener listener;
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  engine.setListener(&listener);
  std::vector<uint8_t> packet(100, 0);
  for (int i = 0; i < 3; ++i) engine.SendVideoPacket(packet.data(), 100, TavixRTC::kVideoFrameDelta, i, 0, 0, 0);
  engine.EnableLowBitRateStream(true);
  engine.SendVideoPacket(packet.data(), 100, TavixRTC::kVideoFrameDelta, 3, 0, 0, 1);
  // The user's packets and decoded frames count under its uid.
  constexpr unsigned kUid = 424242;
  for (uint8_t seq = 1; seq <= 4; ++seq) Receive(engine, kUid, seq, seq == 4 ? 6 : seq);
  TavixRTC::I420VideoFrame frame;
  NumberedFrames(320, 180, 15).Make(1, &frame);
  engine.FrameToRender(kUid, frame);
  std::string report = jtagScan();
  EXPECT_EQ(3, ReportValue(report, "local:", "willTxMaster")) << report;
  EXPECT_EQ(3, ReportValue(report, "local:", "TxMaster"));
  EXPECT_EQ(1, ReportValue(report, "local:", "willTxSmall"));
  EXPECT_EQ(1, ReportValue(report, "local:", "TxSmall"));
  const std::string user = "uid=" + std::to_string(kUid);
  EXPECT_EQ(4, ReportValue(report, user, "Rx")) << report;
  EXPECT_EQ(2, ReportValue(report, user, "lost"));  // sequence 4 and 5 never came
  EXPECT_EQ(1, ReportValue(report, user, "decOutFrms"));
  EXPECT_EQ(0, ReportValue(report, "local:", "stopVidSent"));
  // Local sending off, then no listener: each leaves its register set.
  engine.enableLocalVideoSend(false);
  EXPECT_EQ(1, engine.SendVideoPacket(packet.data(), 100, TavixRTC::kVideoFrameDelta, 5, 0, 0, 0));
  engine.enableLocalVideoSend(true);
  engine.deregisterTransport();
  EXPECT_EQ(0, engine.SendVideoPacket(packet.data(), 100, TavixRTC::kVideoFrameDelta, 6, 0, 0, 0));
  report = jtagScan();
  EXPECT_EQ(1, ReportValue(report, "local:", "stopVidSent")) << report;
  const size_t noListener = report.find("nolistener=");
  ASSERT_NE(std::string::npos, noListener);
  EXPECT_EQ(1, atoi(report.c_str() + noListener + 11));
  EXPECT_EQ(0, ReportValue(report, "local:", "willTxMaster"));
  jtagDisable();
}

// The host's file callbacks: what each coding module hands its own.
class RecordingFileCallback : public TavixRTC::VCMVideoFileCallback {
 public:
  void OnReceivedFrame(const uint8_t*, uint32_t) override { ++received; }
  void OnEncodedFrame(uint32_t, uint8_t, const uint8_t*, uint32_t length) override {
    if (length > 0) ++encoded;
  }
  void OnSeiText(const char*, int) override {}
  void OnReserved() override {}
  void OnReceiveStarted() override { ++started; }
  std::atomic<int> received{0}, encoded{0}, started{0};
};

class RecordingFileObserver : public VideoFileObserver {
 public:
  TavixRTC::VCMVideoFileCallback* FileCallback(unsigned uid) override {
    std::lock_guard<std::mutex> lock(mutex);
    asked.push_back(uid);
    return uid == 0 ? &send : &receive;
  }
  std::mutex mutex;
  std::vector<unsigned> asked;
  RecordingFileCallback send, receive;
};

TEST(VideoEngineCounters, HostFileHookGivesTheSendAndEachReceiveModuleACallback) {
  RecordingFileObserver hook;
  RecordingListener listener;
  {
    registerVideoFileObserver(&hook);
    EngineFixture f;
    VideoEngine& engine = f.MakeAndInit();
    engine.setListener(&listener);
    ASSERT_EQ(0, engine.startCapture(nullptr));
    NumberedFrames frames(640, 360, 15);
    // Frames at the capture rate until the encoder has handed some over.
    const auto start = std::chrono::steady_clock::now();
    for (int n = 1; n <= 300 && hook.send.encoded < 3; ++n) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(n * 1000 / 15));
      TavixRTC::I420VideoFrame frame;
      frames.Make(n, &frame);
      f.capturer()->Deliver(&frame);
    }
    engine.stopCapture();
    EXPECT_GE(hook.send.encoded.load(), 3);
    Receive(engine, 77, 1);
    EXPECT_EQ(1, hook.receive.started.load());
    std::lock_guard<std::mutex> lock(hook.mutex);
    EXPECT_EQ((std::vector<unsigned>{0, 77}), hook.asked);
  }
  registerVideoFileObserver(nullptr);
  // Without a hook no callback is asked for.
  EngineFixture g;
  g.MakeAndInit();
  Receive(*g.engine, 78, 1);
  std::lock_guard<std::mutex> lock(hook.mutex);
  EXPECT_EQ(2u, hook.asked.size());
}

TEST(VideoEngineCounters, VideoFileReportRaisesTheAudioFileRestart) {
  fileInputRestartRequested() = false;
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  engine.onReportVideoFile();
  EXPECT_TRUE(fileInputRestartRequested().exchange(false));
}

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix
