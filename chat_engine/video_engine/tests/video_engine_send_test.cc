// The send half: codec, size, rate and parameter choices, and captured
// frames through the real coding module, VP8 encoder, packer and RTP module
// to the listener.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <map>
#include <thread>
#include <vector>

#include "chat_engine/video_engine/tests/video_engine_test_support.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/trace_lines.h"
#include "common_video/video_frame_utils.h"

namespace tavix {
namespace media {
namespace testing {
namespace {

// The four values are passed by reference and corrected in place; the result is a bit mask of the
// corrections. From the rows: 1 is width too large, 2 width too small, 4 height too large, 16 and
// 32 frame rate too high and too low, 64 and 128 bit rate too high and too low. Rounding 638 x 358
// to 640 x 360 sets no bit and reports no status.
TEST(VideoEngineSend, ValidateVideoParametersCorrectsAndReports) {
  struct Case {
    int engineMode;
    int width, height, fps, bitrate;
    int wantWidth, wantHeight, wantFps, wantBitrate, wantBits, wantStatus;
  } cases[] = {
      {0, 1920, 1080, 15, 0, 1920, 1080, 15, 1039230, 128, 0x3000003},
      {0, 63, 1080, 15, 100000000, 64, 1080, 15, 3 * 80555, 2 | 64, 0x3000001},
      {0, 640, 360, 0, 200000, 640, 360, 1, 0, 32 | 64, 0x3000002},
      {1, 640, 360, 15, 200000, 640, 360, 15, 400000, 128, 0x3000003},
      {1, 640, 360, 15, 1300000, 640, 360, 15, 1200000, 64, 0x3000003},
      {0, 5000, 3000, 90, 1000000, 4096, 2160, 60, 0, 1 | 4 | 16 | 128, 0x3000002},
      {0, 638, 358, 15, 300000, 640, 360, 15, 300000, 0, 0},
  };
  for (const Case& c : cases) {
    EngineFixture f;
    f.collection.set_engine_mode(c.engineMode);
    // Make without an init is enough, since the check needs no running engine.
    VideoEngine& engine = f.Make();
    // Copies, because the call overwrites its arguments and the row is still needed for the
    // messages.
    int w = c.width, h = c.height, fps = c.fps, rate = c.bitrate;
    const int bits = engine.validateVideoParameters(w, h, fps, rate);
    EXPECT_EQ(c.wantBits, bits) << c.width << "x" << c.height;
    EXPECT_EQ(c.wantWidth, w) << c.width;
    EXPECT_EQ(c.wantHeight, h) << c.height;
    EXPECT_EQ(c.wantFps, fps) << c.fps;
    // In rows with bit 64 or 128 the expected rate is computed here; wantBitrate is compared only
    // in the remaining rows.
    if (c.wantBits & (64 | 128)) {
      // The range's ends follow the corrected size and rate.
      const double base = 200000.0 * std::pow(fps / 15.0, 0.6) *
                          std::pow(static_cast<double>(w) * h / 640.0 / 360.0, 0.75);
      // 640 x 360 at 15 frames gives a base of 200000. For 1920 x 1080, nine times the pixels, it
      // is 200000 x 9^0.75 = 1039230.48, cut to 1039230 before any multiplication.
      const int64_t b = static_cast<int64_t>(base);
      // Engine mode 0 allows one to three times the base, mode 1 two to six times. At 640 x 360
      // and 15 frames mode 1 thus spans 400000 to 1200000, so 200000 is raised and 1300000 lowered
      // to those ends.
      const int64_t want = (c.wantBits & 64) ? (c.engineMode == 0 ? 3 : 6) * b
                                             : (c.engineMode == 0 ? 1 : 2) * b;
      EXPECT_EQ(want, rate) << c.width << "x" << c.height;
    } else {
      EXPECT_EQ(c.wantBitrate, rate);
    }
    if (c.wantStatus != 0) {
      EXPECT_TRUE(f.observer.Saw(c.wantStatus)) << c.width << "x" << c.height;
    } else {
      EXPECT_TRUE(f.observer.statuses().empty());
    }
  }
  // The pinned figure itself.
  EngineFixture f;
  int w = 1920, h = 1080, fps = 15, rate = 0;
  // A literal result guards against the test's own formula and the engine's going wrong together.
  EXPECT_EQ(128, f.Make().validateVideoParameters(w, h, fps, rate));
  EXPECT_EQ(1039230, rate);
}

// A frame rate of 0 becomes 1, where the base is about 39400 and the upper end about 118000. The
// rate of 50000 lies in between, so bit 32 stands alone.
TEST(VideoEngineSend, ValidateTracesTheFrameRateMessage) {
  TavixRTC::test::TraceLines traces;
  EngineFixture f;
  int w = 640, h = 360, fps = 0, rate = 50000;
  EXPECT_EQ(32, f.Make().validateVideoParameters(w, h, fps, rate));
  EXPECT_TRUE(traces.Saw("validateVideoParameters: fps higher than supported 1."));
}

// Sizes are limited to 4096 and rounded up to a multiple of 4, so 321 x 181 becomes 324 x 184. The
// limit has to come first: 65535 rounded up would be 65536, which no longer fits the unsigned
// short.
TEST(VideoEngineSend, CodecSizesAreClampedThenRoundedTo4) {
  TavixRTC::test::TraceLines traces;
  struct Case {
    int width, height, wantWidth, wantHeight;
  } cases[] = {{638, 360, 640, 360}, {65535, 360, 4096, 360}, {321, 181, 324, 184},
               {320, 180, 320, 180}};
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  for (const Case& c : cases) {
    ASSERT_EQ(0, engine.setCodecResolution(static_cast<unsigned short>(c.width),
                                           static_cast<unsigned short>(c.height)))
        << c.width;
    TavixRTC::VideoCodec codec;
    // Reads back what the coding module was really given, which shows that the correction reached
    // the encoder's settings and not just the engine's own fields.
    ASSERT_EQ(0, engine.sendVcm()->SendCodec(&codec));
    EXPECT_EQ(c.wantWidth, codec.width) << c.width;
    EXPECT_EQ(c.wantHeight, codec.height) << c.height;
    EXPECT_EQ(c.wantWidth, engine.sendWidth());
  }
  EXPECT_TRUE(traces.Saw("Warning: requested video size is 638 x 360. Change it to 640 x 360"));
  // The same limit holds on the way through setCodec. Height is limited to 4096 here as well, not
  // to the 2160 of validateVideoParameters.
  ASSERT_EQ(0, engine.setCodec(1, 65535, 65535));
  TavixRTC::VideoCodec codec;
  ASSERT_EQ(0, engine.sendVcm()->SendCodec(&codec));
  EXPECT_EQ(4096, codec.width);
  EXPECT_EQ(4096, codec.height);
}

// Refusals answer a positive 22, unlike the negative codes of most other setters, so a caller
// testing for values below zero would miss them.
TEST(VideoEngineSend, LowStreamSettingsAreChecked) {
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  struct Case {
    int width, height, want;
  } sizes[] = {{320, 180, 0}, {322, 180, 22}, {63, 180, 22}, {321, 180, 22},
               {160, 321, 22}, {160, 62, 22}, {160, 91, 22}, {64, 64, 0}};
  for (const Case& c : sizes) {
    EXPECT_EQ(c.want, engine.setCodecResolutionLow(c.width, c.height)) << c.width << "x" << c.height;
  }
  // The last accepted row. The refused rows before it must not have left anything behind.
  EXPECT_EQ(64, engine.lowWidth());
  EXPECT_EQ(22, engine.setCodecFramerateLow(16));
  EXPECT_EQ(0, engine.setCodecFramerateLow(15));
  // The accepted range includes 400; 401 and 4 fall outside it.
  EXPECT_EQ(22, engine.setMaxVideoBitrateLow(401));
  EXPECT_EQ(22, engine.setMaxVideoBitrateLow(4));
  EXPECT_EQ(0, engine.setMaxVideoBitrateLow(400));
  // They reach the encoder with the next registration.
  ASSERT_EQ(0, engine.setCodecResolution(480, 272));
  TavixRTC::VideoCodec codec;
  ASSERT_EQ(0, engine.sendVcm()->SendCodec(&codec));
  EXPECT_EQ(64, codec.lowStreamWidth);
  EXPECT_EQ(15, codec.lowStreamFramerate);
  EXPECT_EQ(400u, codec.lowStreamBitrate);
}

// Switching the codec moves three things together: the global g_tv_fec flag, the engine's codec
// index and the codec in the coding module. Standard H.264 clears the flag, custom VP8 sets it
// again.
TEST(VideoEngineSend, CodecSwitchesAndRates) {
  TavixRTC::test::TraceLines traces;
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  // An unknown codec type is refused and leaves the flag of the custom mode standing.
  EXPECT_EQ(-1, engine.setCodec(static_cast<IVideoEngine::VideoCodecType>(8)));
  EXPECT_NE(0, g_tv_fec.load());
  // Standard H.264, then custom VP8 again.
  ASSERT_EQ(0, engine.setCodec(IVideoEngine::VIDEO_CODEC_H264));
  EXPECT_EQ(0, g_tv_fec.load());
  EXPECT_EQ(1, engine.codecIndex());
  EXPECT_EQ(TavixRTC::kVideoCodecH264, engine.sendVcm()->SendCodec());
  ASSERT_EQ(0, engine.setCodec(IVideoEngine::VIDEO_CODEC_CUSTOM_VP8));
  EXPECT_NE(0, g_tv_fec.load());
  EXPECT_EQ(0, engine.codecIndex());
  EXPECT_EQ(TavixRTC::kVideoCodecVP8, engine.sendVcm()->SendCodec());

  // While a camera captures at 15 fps, 30 is lowered to 15.
  ASSERT_EQ(0, engine.startCapture(nullptr));
  // The call succeeds with a lowered rate and a trace, whereas adjustCodecFrameRates below refuses
  // 16 outright instead of lowering it.
  ASSERT_EQ(0, engine.setCodecRates(0, 30));
  EXPECT_EQ(15, engine.frameRate());
  EXPECT_TRUE(traces.Saw("might not work because it higher than the capture frameRate"));
  EXPECT_EQ(0, engine.setCodecRates(0, 10));
  EXPECT_EQ(10, engine.frameRate());
  EXPECT_EQ(-1, engine.adjustCodecFrameRates(16));
  EXPECT_EQ(0, engine.adjustCodecFrameRates(12));
  EXPECT_EQ(0, engine.setMaxVideoBitrate(700000));
  EXPECT_EQ(700000, engine.maxBitrate());
  char name[16] = {};
  ASSERT_EQ(0, engine.getCodecInfo(1, name, sizeof(name)));
  EXPECT_STREQ("H264", name);
  // Indexes 0 and 1 exist; 2 is past the end of the codec list.
  EXPECT_EQ(-1, engine.getCodecInfo(2, name, sizeof(name)));
}

// Shows how a packet's send parameters turn into the record the listener gets. The codec is 3 in
// custom mode, and 1 or 2 in standard mode for codec index 0 or 1. Key frames have kind 0, delta
// and golden frames 1, other frames 2. A low-stream packet is counted but not handed to the
// listener.
TEST(VideoEngineSend, PacketRecordAndLowStreamHolding) {
  struct Case {
    bool standard;
    int codec;
    int frameType;
    int low;
    bool sent;
    int wantCodec, wantKind, wantStream;
  } cases[] = {
      {false, 0, TavixRTC::kVideoFrameKey, 0, true, 3, 0, 0},
      {false, 0, TavixRTC::kVideoFrameDelta, 0, true, 3, 1, 0},
      {true, 0, TavixRTC::kVideoFrameOther, 0, true, 1, 2, 0},
      {true, 1, TavixRTC::kVideoFrameGolden, 0, true, 2, 1, 0},
      {false, 0, TavixRTC::kVideoFrameDelta, 1, false, 3, 1, 1},
  };
  for (const Case& c : cases) {
    EngineFixture f(c.standard, c.codec);
    VideoEngine& engine = f.MakeAndInit();
    RecordingListener listener;
    engine.setListener(&listener);
    uint8_t packet[40] = {0x80, 0x63};
    // All bits set, so that any bit the engine clears can be seen.
    packet[1] = 0xFF;
    // After the frame type come frame number 77, packer byte 5, packet index 2 and the low-stream
    // flag, each checked again in the record below.
    ASSERT_EQ(0, engine.SendVideoPacket(packet, sizeof(packet), c.frameType, 77, 5, 2, c.low));
    std::vector<RecordingListener::Packet> packets = listener.packets();
    // True selects the high stream's counters, false the low stream's.
    VideoEngine::StreamCounters counters = engine.streamCounters(c.low == 0);
    EXPECT_EQ(40, counters.bytes);
    EXPECT_EQ(1, counters.packets);
    EXPECT_EQ(77u, counters.lastFrameNumber);
    EXPECT_EQ(c.low, counters.frames);
    ASSERT_EQ(c.sent ? 1u : 0u, packets.size()) << c.frameType;
    // A held packet leaves the list empty, so there is no first entry to look at.
    if (!c.sent) continue;
    const IVideoListener::PacketInfo& info = packets[0].info;
    EXPECT_EQ(c.wantCodec, info.codec);
    EXPECT_EQ(c.wantKind, info.frameKind);
    EXPECT_EQ(c.wantStream, info.streamType);
    EXPECT_EQ(77u, info.frameNumber);
    EXPECT_EQ(5, info.packerByte);
    EXPECT_EQ(2, info.packetIndex);
    EXPECT_EQ(1, info.flags);  // one stream
    EXPECT_EQ(1, info.senderVersion);
    EXPECT_EQ(40u, info.length);
    if (!c.standard) {
      // The rotation (no capture: 90 degrees, one quarter) in the low bits.
      EXPECT_EQ(0xFD, packets[0].bytes[1]);
    }
  }
}

// 50000000 ms x 90 is 4500000000, which passes 2^32 and leaves 205032704 after the cut to 32 bits.
// Multiplying in 32-bit signed numbers would overflow, so the product must be formed in 64 bits
// first.
TEST(VideoEngineSend, RtpTimestampIsRenderTimeTimes90InSixtyFourBits) {
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  ASSERT_EQ(0, engine.startCapture(nullptr));
  TavixRTC::I420VideoFrame frame;
  NumberedFrames(640, 360, 15).Make(1, &frame);
  const int64_t renderMs = 50000000;  // x 90 passes 2^32
  frame.set_render_time_ms(renderMs);
  // The engine stamps the frame it is given, so the timestamp can be read from the same object
  // afterwards.
  engine.DeliverFrame(0, &frame);
  EXPECT_EQ(static_cast<uint32_t>(static_cast<uint64_t>(renderMs) * 90), frame.timestamp());
  EXPECT_EQ(1, engine.framesDelivered());
}

// Runs 60 numbered pictures through the whole send path, then puts the listener's packets together
// again, decodes them with libvpx and compares each picture with its source. The number drawn into
// every picture identifies it, so frames the encoder skipped do not upset the comparison.
TEST(VideoEngineSend, CapturedFramesLeaveAsDecodableVp8InOrder) {
  // The listener outlives the engine, whose encode thread may still send.
  RecordingListener listener;
  EngineFixture f(true, 0);
  // Set before MakeAndInit, so that the engine starts with the limit of 15.
  f.collection.SetValue("che.video.maxVideoFrameRate", 15);
  VideoEngine& engine = f.MakeAndInit();
  engine.setListener(&listener);
  ASSERT_EQ(0, engine.setMaxVideoBitrate(500000));
  ASSERT_EQ(0, engine.startCapture(nullptr));
  SteppedCapturer* capturer = f.capturer();
  ASSERT_NE(nullptr, capturer);

  // The capturer runs at its 15 frames a second: the preprocessor's
  // decimation works on the wall clock.
  constexpr int kFrames = 60;
  NumberedFrames frames(640, 360, 15);
  std::map<int, TavixRTC::I420VideoFrame> sources;
  const auto start = std::chrono::steady_clock::now();
  for (int n = 1; n <= kFrames; ++n) {
    // Each deadline is counted from the common start, 66, 133 and 200 ms for the first three, so a
    // late wake-up does not push back all later frames.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(n * 1000 / 15));
    TavixRTC::I420VideoFrame frame;
    frames.Make(n, &frame);
    // The copy is taken before delivery, since the capturer gets a pointer through which the frame
    // can be changed, and the comparison needs the untouched picture.
    sources[n].CopyFrame(frame);
    capturer->Deliver(&frame);
  }
  // The marker bit, the top bit of the second RTP byte, is set on a frame's last packet, so
  // counting markers counts finished frames.
  auto markers = [](const std::vector<RecordingListener::Packet>& p) {
    size_t count = 0;
    for (const auto& packet : p) count += packet.bytes.size() > 1 && (packet.bytes[1] & 0x80);
    return count;
  };
  // Encoding goes on in another thread, so the test waits until 54 of the 60 frames are complete
  // instead of assuming that they are when the last one is delivered.
  ASSERT_TRUE(listener.WaitFor([&](const std::vector<RecordingListener::Packet>& p) {
    return markers(p) >= static_cast<size_t>(kFrames * 9 / 10);
  }));
  engine.stopCapture();

  vpx_codec_ctx_t decoder;
  ASSERT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&decoder, vpx_codec_vp8_dx(), nullptr, 0));
  std::vector<uint8_t> frameBytes;
  int lastNumber = 0, decoded = 0, firstNumber = 0;
  uint32_t firstTimestamp = 0;
  // Must agree with the render times that NumberedFrames gives its pictures, since the expected
  // timestamps are worked out from it.
  auto renderMs = [](int n) { return 1000 + static_cast<int64_t>(n) * 1000 / 15; };
  double worstPsnr = 100, sumPsnr = 0;
  bool firstKey = true;
  for (const RecordingListener::Packet& packet : listener.packets()) {
    EXPECT_EQ(1, packet.info.codec);
    // The very first packet has to belong to a key frame; a VP8 decoder cannot start from a delta
    // frame.
    if (firstKey) {
      EXPECT_EQ(0, packet.info.frameKind);
      firstKey = false;
    }
    std::vector<uint8_t> payload;
    uint32_t timestamp = 0;
    bool marker = false, start = false;
    // Splits the packet into VP8 payload, timestamp, marker and start-of-frame flag.
    ASSERT_TRUE(Vp8Payload(packet.bytes, &payload, &timestamp, &marker, &start));
    // A start drops whatever an unfinished frame left behind, so the decoder is not fed a mixture
    // of two frames.
    if (start) frameBytes.clear();
    frameBytes.insert(frameBytes.end(), payload.begin(), payload.end());
    // The decoder wants whole frames, so the bytes are collected until the marker arrives.
    if (!marker) continue;
    ASSERT_EQ(VPX_CODEC_OK, vpx_codec_decode(&decoder, frameBytes.data(),
                                             static_cast<unsigned>(frameBytes.size()), nullptr, 0));
    vpx_codec_iter_t iter = nullptr;
    vpx_image_t* image = vpx_codec_get_frame(&decoder, &iter);
    ASSERT_NE(nullptr, image);
    ASSERT_EQ(640u, image->d_w);
    ASSERT_EQ(360u, image->d_h);
    // Reads the number back out of the decoded luma plane. It has to rise strictly but may skip
    // values.
    const int read = NumberedFrames::ReadNumber(image->planes[0], image->stride[0], 1, kFrames);
    EXPECT_GT(read, lastNumber);
    // The RTP clock runs at 90 kHz from the first frame's render time.
    if (decoded == 0) {
      firstTimestamp = timestamp;
      firstNumber = read;
    } else {
      // If the first picture is number 1 and this one number 3, the render times are 1066 and 1200
      // ms and the difference is 134 x 90 = 12060. Subtracting unsigned values keeps this right
      // even if the timestamp wraps in between.
      EXPECT_EQ(static_cast<uint32_t>((renderMs(read) - renderMs(firstNumber)) * 90),
                timestamp - firstTimestamp)
          << read;
    }
    lastNumber = read;
    const int number = read;
    TavixRTC::I420VideoFrame out;
    // The decoder's strides may be wider than the picture, so plane sizes are stride times height,
    // with half the height for the two chroma planes.
    out.CreateFrame(image->stride[0] * 360, image->planes[0], image->stride[1] * 180,
                    image->planes[1], image->stride[2] * 180, image->planes[2], 640, 360,
                    image->stride[0], image->stride[1], image->stride[2]);
    const double psnr = TavixRTC::I420PSNR(&sources[number], &out);
    worstPsnr = std::min(worstPsnr, psnr);
    sumPsnr += psnr;
    ++decoded;
    frameBytes.clear();
  }
  vpx_codec_destroy(&decoder);
  TavixRTC::VideoCodec codec;
  engine.sendVcm()->SendCodec(&codec);
  printf("decoded %d of %d frames, PSNR mean %.2f dB, worst %.2f dB (start rate %u kbit/s)\n",
         decoded, kFrames, decoded > 0 ? sumPsnr / decoded : 0.0, worstPsnr, codec.startBitrate);
  // Up to six of the 60 frames may be missing, because a real encoder under rate control can drop
  // some.
  EXPECT_GE(decoded, kFrames * 9 / 10);
  // Without a receiving peer the encoder stays at the codec's start rate of
  // 200 kbit/s, where these detailed pictures come out near 29.5 dB; a
  // broken road (wrong planes, sizes or order) gives far less.
  EXPECT_GE(worstPsnr, 27.0);
  // Counts frames entering the engine, so all 60 must be there, including any the encoder dropped
  // later.
  EXPECT_EQ(kFrames, engine.framesDelivered());
}

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix

namespace tavix {
namespace media {
namespace testing {
namespace {

// Keeps the reported levels in order, so a report without a change would show as a surplus entry.
class LevelListener : public DummyVideoListener {
 public:
  void onBandWidthLevelChanged(int level) override { levels.push_back(level); }
  std::vector<int> levels;
};

// The level goes down slowly and comes up at once. Reports of 80 at 0 and 499 ms leave it at 1,
// and the one at 600 ms lowers it to 0; a single 81 brings it back to 1 without any waiting.
TEST(VideoEngineSend, QualityReportsMoveTheBandwidthLevel) {
  TavixRTC::SimulatedClock clock(1000000000);
  LevelListener listener;
  EngineFixture f;
  f.clock = &clock;
  VideoEngine& engine = f.MakeAndInit();
  engine.setListener(&listener);
  engine.onLocalVideoQualityStat(0);  // ignored
  engine.onLocalVideoQualityStat(80);
  clock.AdvanceTimeMilliseconds(499);
  engine.onLocalVideoQualityStat(80);
  EXPECT_EQ(1, engine.bandwidthLevel());
  // 499 + 101 = 600 ms since the first low report.
  clock.AdvanceTimeMilliseconds(101);
  engine.onLocalVideoQualityStat(80);
  EXPECT_EQ(0, engine.bandwidthLevel());
  engine.onLocalVideoQualityStat(81);
  EXPECT_EQ(1, engine.bandwidthLevel());
  // Two changes, two callbacks. The earlier reports that left the level alone were not passed on.
  EXPECT_EQ((std::vector<int>{0, 1}), listener.levels);
}

// Besides sizes that are not positive or are too large, the shape counts: 320 x 240 is 4:3 and
// refused although it is small, while 480 x 272, close to 16:9 but not exact, is taken.
TEST(VideoEngineSend, EncoderResizeRequestsAreChecked) {
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  struct Case {
    int width, height, want;
  } cases[] = {{320, 180, 0}, {0, 180, -1}, {320, -2, -1}, {1280, 720, -1}, {320, 240, -1},
               {480, 272, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, engine.requestVideoFrameResize(c.width, c.height)) << c.width << "x" << c.height;
  }
  // Changed after the engine was initialised and still effective, so the setting is looked up when
  // a request comes in. The size used next was accepted a moment ago.
  f.collection.SetValue("che.video.enableAutoVideoResize", false);
  EXPECT_EQ(-1, engine.requestVideoFrameResize(320, 180));
}

// The limit for a resize is the size the application asked for, not the one the codec is
// registered with, and the two can differ during a capture.
TEST(VideoEngineSend, ResizeRequestsStayWithinTheApplicationsSize) {
  // While capturing, a smaller size only rescales: the codec stays 640 x 360
  // and its encoder's ladder may ask for a step above 320 x 180.
  TavixRTC::test::TraceLines traces;
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  ASSERT_EQ(0, engine.startCapture(nullptr));
  ASSERT_EQ(0, engine.setCodecResolution(320, 180));
  TavixRTC::VideoCodec codec;
  ASSERT_EQ(0, engine.sendVcm()->SendCodec(&codec));
  // The starting point: codec at 640, send size at 320. If both were equal, the rows below could
  // not tell which of them is the limit.
  ASSERT_EQ(640, codec.width);
  ASSERT_EQ(320, engine.sendWidth());
  struct Case {
    int width, height, want;
  } cases[] = {{452, 254, -1}, {640, 360, -1}, {322, 182, -1}, {320, 180, 0}, {226, 128, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, engine.requestVideoFrameResize(c.width, c.height)) << c.width << "x" << c.height;
  }
  EXPECT_TRUE(traces.Saw("resize to a bigger resolution than initialized values"));
  // The application's size back at the codec's: the ladder's steps up to it are taken.
  ASSERT_EQ(0, engine.setCodecResolution(640, 360));
  // The same 452 x 254 that was refused above, now within the raised limit.
  EXPECT_EQ(0, engine.requestVideoFrameResize(452, 254));
  EXPECT_EQ(0, engine.requestVideoFrameResize(640, 360));
}

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix
