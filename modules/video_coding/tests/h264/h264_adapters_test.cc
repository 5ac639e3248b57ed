/*
 * Drives H.264 encoders and a decoder with synthetic pictures and checks the streams that come
 * out. A VideoSource picture becomes an I420VideoFrame through ToFrame, goes into an encoder and
 * lands in a Sink as a copied unit; several tests then feed the units to an AVDecoder, whose
 * pictures reach a Screen. The composite encoder joins a main encoder, an optional platform
 * session and a low encoder, and its output is told apart as stream 0 or 1. The engine mode sits
 * in the fixture's parameters and is set before an encoder is initialised. The platform session's
 * behaviour is set outside any object, so it must be in place before the composite is made and is
 * reset after each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "modules/video_coding/codec_database.h"
#include "modules/video_coding/codecs/h264/h264_av_codec.h"
#include "modules/video_coding/codecs/h264/h264_encoded_output.h"
#include "modules/video_coding/codecs/h264/h264_hardware_encoder.h"
#include "modules/video_coding/codecs/h264/h264_video_toolbox_encoder.h"
#include "modules/video_coding/h264/parser_h264.h"
#include "modules/video_coding/tests/fake_encoder.h"
#include "platform/videotoolbox/videotoolbox.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "tests/support/video_source.h"

namespace TavixRTC {
namespace {

using kolvane::test::I420Picture;
using kolvane::test::VideoSource;

// Starts from the codec database's own H.264 entry and changes only what the tests vary. The
// ceiling is twice the start rate, so 600 kbps may grow to 1200. A qpMax of 51 is the top of the
// H.264 range for 8-bit video, so the quantiser is not capped below it.
VideoCodec H264Settings(int w, int h, int fps = 15, int kbps = 600) {
  VideoCodec c;
  EXPECT_TRUE(VCMCodecDataBase::Codec(nullptr, kVideoCodecH264, &c));
  c.width = static_cast<uint16_t>(w);
  c.height = static_cast<uint16_t>(h);
  c.maxFramerate = static_cast<uint8_t>(fps);
  c.startBitrate = kbps;
  c.maxBitrate = 2 * kbps;
  c.qpMax = 51;
  return c;
}

void ToFrame(I420Picture& p, uint32_t timestamp, I420VideoFrame* frame) {
  // Chroma planes have half the rows, rounded up so that an odd height keeps its last row: 180
  // gives 90, and 181 gives 91.
  int ch = (p.height + 1) / 2;
  ASSERT_EQ(frame->CreateFrame(p.stride[0] * p.height, p.data(0), p.stride[1] * ch, p.data(1),
                               p.stride[2] * ch, p.data(2), p.width, p.height, p.stride[0],
                               p.stride[1], p.stride[2]),
            0);
  frame->set_timestamp(timestamp);
  // The time stamp runs at 90 kHz, so dividing by 90 gives milliseconds: 90000 becomes 1000.
  frame->set_render_time_ms(timestamp / 90);
}

// Collects every encoded frame, per stream, as the packetiser would see it.
struct Sink : EncodedImageCallback {
  // Holds its own copy of the bytes, so a test can read a unit long after the callback returned
  // and the encoder moved on. Each fragment is an offset into those bytes and a length.
  struct Unit {
    std::vector<uint8_t> bytes;
    bool key;
    int stream;
    int width, height;
    std::vector<std::pair<uint32_t, uint32_t>> fragments;
    uint32_t timestamp;
  };
  std::vector<Unit> units;
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*,
                  const RTPFragmentationHeader* fragmentation, unsigned int, int stream) override {
    Unit u{std::vector<uint8_t>(image._buffer, image._buffer + image._length),
           image._frameType == kKeyFrame,
           stream,
           static_cast<int>(image._encodedWidth),
           static_cast<int>(image._encodedHeight),
           {},
           image._timeStamp};
    // The fragmentation header may be null, in which case the unit simply has no fragments.
    for (int i = 0; fragmentation != nullptr && i < fragmentation->fragmentationVectorSize; ++i)
      u.fragments.emplace_back(fragmentation->fragmentationOffset[i],
                               fragmentation->fragmentationLength[i]);
    units.push_back(std::move(u));
    return 0;
  }
  int32_t EncodeSEI(char** data, int* length) override {
    *data = nullptr;
    *length = 0;
    return 0;
  }
  int count(int stream) const {
    int n = 0;
    for (const auto& u : units) n += u.stream == stream;
    return n;
  }
};

// Keeps sizes and time stamps, not pixels. A picture the decoder refuses shows up as a missing
// entry.
struct Screen : DecodedImageCallback {
  std::vector<std::pair<int, int>> sizes;
  std::vector<uint32_t> timestamps;
  int32_t Decoded(unsigned int, I420VideoFrame& frame) override {
    sizes.emplace_back(frame.width(), frame.height());
    timestamps.push_back(frame.timestamp());
    return 0;
  }
};

TEST(ResolutionLadder, SizesAndRatesOfSixFortyByThreeSixty) {
  std::vector<LadderLevel> ladder = BuildResolutionLadder(640, 360, 15);
  std::vector<std::pair<int, int>> sizes;
  for (const auto& l : ladder) sizes.emplace_back(l.width, l.height);
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{
                       {640, 360}, {452, 254}, {320, 180}, {228, 128}, {160, 90}}));
  // Every second level halves both sides (640, 320, 160 and 360, 180, 90), and those between lie
  // near 1/1.41 of the one above. The rates depend on the frame rate: at 14 a second no level has
  // a high rate, while 29 gives the same low rate as 15. The sps_id of level 3 is 3, its place in
  // the ladder.
  EXPECT_EQ(ladder[0].low_kbps, 200);
  EXPECT_EQ(ladder[0].high_kbps, 600);
  EXPECT_EQ(ladder[3].sps_id, 3);
  for (const auto& l : BuildResolutionLadder(640, 360, 14)) EXPECT_EQ(l.high_kbps, 0);
  EXPECT_EQ(BuildResolutionLadder(640, 360, 29)[0].low_kbps, 200);
}

class Adapters : public ::testing::Test {
 protected:
  Adapters() : context_(&parameters_) { config_.SetContext(&context_); }
  // The behaviour set for the platform session outlives the test that set it, so it goes back to
  // its default here, or the next test would inherit an unavailable or failing session.
  void TearDown() override { KvVTSetCompressionBehaviour(KvVTBehaviour()); }
  // The order of these three members matters: the context is built on a pointer to the parameters
  // and the configuration is given a pointer to the context. Members are destroyed in reverse, so
  // none outlives what it points to. Tests change the engine mode here and encoders find it
  // through config_.
  tavix::media::MediaEngineParameterCollection parameters_;
  tavix::media::MediaEngineContext context_;
  Config config_;
};

TEST_F(Adapters, LowStreamShapeByEngineMode) {
  struct Case {
    // The low stream's expected size, rate and frame rate; a kbps of -1 means the rate is not
    // checked. In mode 0 the short side goes from 360 to about 162: 480x360 gives 480 * 162 / 360
    // = 216 wide. Upright, the width itself would be 162 and comes out as 164, a multiple of four
    // like the other widths here. Mode 1 scales 640x360 by 0.3 and 640x480 by 0.25.
    int engine_mode, w, h, lw, lh, kbps, fps;
  } cases[] = {
      {0, 640, 360, 288, 162, -1, 5}, {0, 360, 640, 164, 288, -1, 5},
      {0, 480, 360, 216, 162, -1, 5}, {1, 640, 360, 192, 108, 50, 5},
      {1, 640, 480, 160, 120, 45, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.engine_mode << " " << c.w << "x" << c.h);
    parameters_.set_engine_mode(c.engine_mode);
    // The arguments are the main encoder, the platform session (none here) and the low encoder.
    // They are handed over with new and nothing in the test deletes them. Index 0 or 1 tells each
    // AVEncoder which stream it makes.
    H264HardwareEncoder composite(&config_, new AVEncoder(&config_, 0), nullptr,
                                  new AVEncoder(&config_, 1));
    VideoCodec s = H264Settings(c.w, c.h);
    ASSERT_EQ(composite.InitEncode(&s, 1, 1200), 0);
    EXPECT_EQ(composite.low_settings().width, c.lw);
    EXPECT_EQ(composite.low_settings().height, c.lh);
    EXPECT_EQ(composite.low_settings().maxFramerate, c.fps);
    if (c.kbps > 0) {
      EXPECT_EQ(static_cast<int>(composite.low_settings().startBitrate), c.kbps);
    }
  }
}

TEST_F(Adapters, SoftwareEncoderOutputDecodesWithFragmentsPerUnit) {
  parameters_.set_engine_mode(1);
  AVEncoder encoder(&config_, 0);
  Sink sink;
  VideoCodec s = H264Settings(320, 180);
  ASSERT_EQ(encoder.InitEncode(&s, 1, 1200), 0);
  EXPECT_EQ(encoder.config_record().i_mode, 0);
  EXPECT_EQ(encoder.config_record().usage, 257);
  EXPECT_EQ(encoder.config_record().i_qp_threshold[0], 22);
  encoder.RegisterEncodeCompleteCallback(&sink);
  VideoSource source(320, 180, 3);
  I420VideoFrame frame;
  for (int i = 0; i < 10; ++i) {
    I420Picture p = source.Frame(i);
    // 6000 ticks at 90 kHz are a fifteenth of a second, matching the 15 frames a second in the
    // settings.
    ToFrame(p, 90000 + i * 6000, &frame);
    ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
  }
  // Every Encode call delivered exactly one unit by now, without a flush, so the encoder holds no
  // frames back and unit i belongs to picture i.
  ASSERT_EQ(sink.units.size(), 10u);
  EXPECT_TRUE(sink.units[0].key);
  AVDecoder decoder;
  Screen screen;
  decoder.RegisterDecodeCompleteCallback(&screen);
  ASSERT_EQ(decoder.InitDecode(&s, 1), 0);
  for (const auto& u : sink.units) {
    ASSERT_FALSE(u.fragments.empty());
    for (const auto& f : u.fragments) {
      ASSERT_LE(f.first + f.second, u.bytes.size());
      // A start code is at least three bytes (0, 0, 1), so no fragment can begin before offset 3.
      // Fragments point at the unit itself and leave its start code out, and a packetiser relies
      // on that.
      ASSERT_GE(f.first, 3u);
      EXPECT_EQ(u.bytes[f.first - 1], 1);  // each fragment starts behind a start code
    }
    EncodedImage image;
    // The image wants a writable pointer while the stored unit is const, so the decoder is given a
    // copy.
    std::vector<uint8_t> copy = u.bytes;
    image._buffer = copy.data();
    image._length = static_cast<uint32_t>(copy.size());
    image._completeFrame = true;
    image._timeStamp = u.timestamp;
    EXPECT_EQ(decoder.Decode(image, false, nullptr, nullptr, 0), 0);
  }
  ASSERT_EQ(screen.sizes.size(), 10u);
  EXPECT_EQ(screen.sizes[0], std::make_pair(320, 180));
  EXPECT_EQ(screen.timestamps[9], 90000u + 9 * 6000);
  EncodedImage empty;
  // An image without data is refused as a bad parameter, before the decoder's picture state comes
  // into it.
  EXPECT_EQ(decoder.Decode(empty, false, nullptr, nullptr, 0), VIDEO_CODEC_ERR_PARAMETER);
}

// Hands out an application text for every I frame.
struct TextSink : Sink {
  std::string text;
  // Lends a pointer into this object's own string, so the sink and its text must stay unchanged
  // while Encode runs. An empty text is reported as null with length 0.
  int32_t EncodeSEI(char** data, int* length) override {
    *data = text.empty() ? nullptr : &text[0];
    *length = static_cast<int>(text.size());
    return 0;
  }
};

TEST_F(Adapters, ApplicationTextsLongerThanTheReceiversBufferAreRefused) {
  parameters_.set_engine_mode(1);
  VideoCodec s = H264Settings(320, 180);
  VideoSource source(320, 180, 3);
  I420Picture p = source.Frame(0);
  I420VideoFrame frame;
  ToFrame(p, 90000, &frame);
  // The text a receiver reads out of the first (key) frame.
  auto carried = [&](const std::string& set, const std::string& from_callback) {
    // A new encoder for each call, so the frame encoded is a first frame, and therefore a key
    // frame, and no text from an earlier case is still waiting.
    AVEncoder encoder(&config_, 0);
    TextSink sink;
    sink.text = from_callback;
    EXPECT_EQ(encoder.InitEncode(&s, 1, 1200), 0);
    encoder.RegisterEncodeCompleteCallback(&sink);
    // One of two ways in for a text: set ahead here, or fetched through the sink's EncodeSEI
    // during Encode. Only this one has a result to report a refusal with.
    int32_t result = encoder.SetCodecSEIInformation(set.data(), static_cast<int>(set.size()));
    EXPECT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
    EXPECT_FALSE(sink.units.empty());
    // ASSERT cannot be used here, as it returns nothing and the lambda must return a pair; the
    // early return keeps units[0] from being read when there is none.
    if (sink.units.empty()) return std::make_pair(result, std::string());
    ParserH264 receiver;
    receiver.ParseHead(sink.units[0].bytes.data(), static_cast<int>(sink.units[0].bytes.size()));
    std::string out(2048, '\0');
    int n = receiver.GetMmString(&out[0], static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    return std::make_pair(result, out);
  };
  const std::string fits(kMaxSeiTextBytes, 'a'), too_long(kMaxSeiTextBytes + 1, 'b');
  EXPECT_EQ(carried(fits, ""), std::make_pair(0, fits));
  // One byte over the limit and the whole text is refused, not shortened; the frame is still
  // encoded, only without a text.
  EXPECT_EQ(carried(too_long, ""), std::make_pair(-1, std::string()));
  EXPECT_EQ(carried("", fits), std::make_pair(0, fits));
  // The result is 0 because it belongs to the empty text set ahead. The oversized text from the
  // callback is dropped while encoding, and its absence from the stream is the only sign of that.
  EXPECT_EQ(carried("", too_long), std::make_pair(0, std::string()));
}

// Random back-channel records into the feedback-mode encoder: counts past
// the list, negative ones, any indices and frame types; every frame still
// encodes and decodes.
TEST_F(Adapters, RandomBackChannelRecordsIntoTheFeedbackEncoder) {
  parameters_.set_engine_mode(0);
  AVEncoder encoder(&config_, 0);
  Sink sink;
  VideoCodec s = H264Settings(320, 180);
  ASSERT_EQ(encoder.InitEncode(&s, 1, 1200), 0);
  encoder.RegisterEncodeCompleteCallback(&sink);
  // A fixed seed, so a failure comes back with the same records on every run.
  std::mt19937 random(17);
  VideoSource source(320, 180, 3);
  I420VideoFrame frame;
  for (int i = 0; i < 200; ++i) {
    BcManager::EncodeParameters p;
    // The remainder is cast to a signed type before 1 is taken off; in unsigned arithmetic 0 - 1
    // would wrap. The range is -1 to 4.
    p.frame_type = static_cast<int32_t>(random() % 6) - 1;
    p.target_bitrate = static_cast<int32_t>(random() % 3000) - 100;
    p.loss_class = static_cast<int32_t>(random());
    p.connected = static_cast<int32_t>(random() % 3) - 1;
    p.stream_count = static_cast<int32_t>(random() % 4);
    // From -50 to 149, so the count may be negative and need not agree with the entries filled in
    // below. The encoder has to bound it before walking the list.
    p.good_picture_count = static_cast<int32_t>(random() % 200) - 50;
    for (int k = 0; k < BcManager::kMaxGoodPictures; ++k) {
      // About half the entries are any 32-bit value, and the rest lie 0 to 19 pictures behind the
      // current one, so plausible references are mixed with senseless ones. In the first frames
      // the latter can also be negative.
      p.good_pictures[k] =
          random() % 2 ? static_cast<int32_t>(random()) : i - static_cast<int32_t>(random() % 20);
    }
    encoder.SetParasFromVNM(p);
    I420Picture pic = source.Frame(i);
    ToFrame(pic, 90000 + i * 6000, &frame);
    std::vector<VideoFrameType> types{random() % 10 == 0 ? kKeyFrame : kDeltaFrame};
    // Only a negative result is a failure. The number of units is not compared with the 200
    // pictures; the test needs just some output to decode.
    ASSERT_GE(encoder.Encode(frame, nullptr, &types), 0) << i;
  }
  ASSERT_FALSE(sink.units.empty());
  AVDecoder decoder;
  Screen screen;
  decoder.RegisterDecodeCompleteCallback(&screen);
  ASSERT_EQ(decoder.InitDecode(&s, 1), 0);
  for (auto& u : sink.units) {
    EncodedImage image;
    image._buffer = u.bytes.data();
    image._length = static_cast<uint32_t>(u.bytes.size());
    image._completeFrame = true;
    image._timeStamp = u.timestamp;
    decoder.Decode(image, false, nullptr, nullptr, 0);
  }
  EXPECT_FALSE(screen.sizes.empty());
}

TEST_F(Adapters, DecoderRefusesPicturesThatAreNotIntact) {
  parameters_.set_engine_mode(1);  // no feedback mode: no pacing by the real clock
  AVEncoder encoder(&config_, 0);
  Sink sink;
  VideoCodec s = H264Settings(320, 180);
  ASSERT_EQ(encoder.InitEncode(&s, 1, 1200), 0);
  encoder.RegisterEncodeCompleteCallback(&sink);
  VideoSource source(320, 180, 5);
  I420VideoFrame frame;
  for (int i = 0; i < 6; ++i) {
    I420Picture p = source.Frame(i);
    ToFrame(p, i * 6000, &frame);
    ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
  }
  ASSERT_EQ(sink.units.size(), 6u);
  AVDecoder decoder;
  Screen screen;
  decoder.RegisterDecodeCompleteCallback(&screen);
  ASSERT_EQ(decoder.InitDecode(&s, 1), 0);
  std::vector<int> results;
  for (size_t i = 0; i < sink.units.size(); ++i) {
    // Leaving out one unit breaks the chain of prediction: the units after it refer, directly or
    // through others, to a picture the decoder never had.
    if (i == 2) continue;  // lost
    EncodedImage image;
    std::vector<uint8_t> copy = sink.units[i].bytes;
    image._buffer = copy.data();
    image._length = static_cast<uint32_t>(copy.size());
    image._completeFrame = true;
    results.push_back(decoder.Decode(image, false, nullptr, nullptr, 0));
  }
  // Results for units 0, 1, 3, 4 and 5. The refusals last to the end because no key frame follows
  // the loss, and a refused picture is not shown either, so the screen has only the first two.
  EXPECT_EQ(results, (std::vector<int>{0, 0, -1, -1, -1}));
  EXPECT_EQ(screen.sizes.size(), 2u);
}

// The composite with the platform session as its main encoder.
class Composite : public Adapters {
 protected:
  // Not part of the fixture's set-up, because a test must first choose how the platform session
  // behaves. It may be called again within a test: reset puts a fresh composite in place of the
  // previous one, with the same sink.
  void Make() {
    parameters_.set_engine_mode(1);
    composite_.reset(new H264HardwareEncoder(&config_, new AVEncoder(&config_, 0),
                                             new H264VideoToolboxEncoder(&config_, 0),
                                             new AVEncoder(&config_, 1)));
    VideoCodec s = H264Settings(320, 180);
    ASSERT_EQ(composite_->InitEncode(&s, 1, 1200), 0);
    composite_->RegisterEncodeCompleteCallback(&sink_);
  }
  // Passes no list of frame types, so the caller asks for no key frame and the encoder decides by
  // itself.
  int32_t EncodeOne(int i) {
    I420Picture p = source_.Frame(i);
    I420VideoFrame frame;
    ToFrame(p, i * 6000, &frame);
    return composite_->Encode(frame, nullptr, nullptr);
  }
  void TearDown() override {
    // The composite goes first, so its session is closed under the behaviour it ran with; the base
    // class resets that behaviour afterwards.
    composite_.reset();
    Adapters::TearDown();
  }
  VideoSource source_{320, 180, 9};
  Sink sink_;
  std::unique_ptr<H264HardwareEncoder> composite_;
};

TEST_F(Composite, UnavailableOrFailingHardwareFallsBackAtOnce) {
  struct Case {
    KvVTBehaviour::Mode mode;
    int frames;
  } cases[] = {{KvVTBehaviour::kUnavailable, 0}, {KvVTBehaviour::kFailAfter, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    KvVTBehaviour b;
    b.mode = c.mode;
    b.frames = c.frames;
    KvVTSetCompressionBehaviour(b);
    // The sink belongs to the fixture and is shared by both cases, so units from the first would
    // spoil the count of the second.
    sink_.units.clear();
    Make();
    // Initialisation does not settle the matter: the main stream still counts as hardware here
    // even when the session is unavailable. The switch to software happens while frames are
    // encoded, and no Encode call may report the failure.
    EXPECT_TRUE(composite_->main_uses_hardware());
    for (int i = 0; i < 12; ++i) ASSERT_EQ(EncodeOne(i), 0) << i;
    EXPECT_FALSE(composite_->main_uses_hardware());
    // Released before counting, so that frames still held inside the encoders are delivered. The
    // count must be exactly 12: the frame on which the session fails is neither lost nor sent
    // twice.
    composite_->Release();
    // Every frame reached the stream: from the session first, then software.
    EXPECT_EQ(sink_.count(0), 12);
  }
}

TEST_F(Composite, FrameTypeFourPausesTheMainStreamOnly) {
  KvVTBehaviour b;
  // With no session available the main stream would run in software, so the pause is seen to work
  // on the composite itself and not on the hardware path.
  b.mode = KvVTBehaviour::kUnavailable;
  KvVTSetCompressionBehaviour(b);
  Make();
  BcManager::EncodeParameters params;
  params.target_bitrate = 300;
  // Two streams keep the low one switched on; frame type 4 then silences only stream 0, and Encode
  // still returns 0 for each picture.
  params.stream_count = 2;
  params.frame_type = 4;
  composite_->SetParasFromVNM(params);
  EXPECT_TRUE(composite_->main_paused());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(EncodeOne(i), 0);
  EXPECT_EQ(sink_.count(0), 0);
  // At least one and not three: the pictures are a fifteenth of a second apart, and the low stream
  // has a lower frame rate of its own, so it may skip some of them.
  EXPECT_GE(sink_.count(1), 1);
  for (const auto& u : sink_.units) {
    if (u.stream == 1) {
      EXPECT_EQ(std::make_pair(u.width, u.height), std::make_pair(192, 108));
    }
  }
}

TEST_F(Adapters, LowStreamSwitchedOffAndOnStartsAFreshEncoder) {
  parameters_.set_engine_mode(1);
  // The plain pointer is kept to read the counter after the composite has been given the encoder,
  // so it may be used only while the composite lives.
  auto* low = new test::ScriptedEncoder;
  H264HardwareEncoder composite(&config_, new AVEncoder(&config_, 0), nullptr, low);
  Sink sink;
  VideoCodec s = H264Settings(320, 180);
  ASSERT_EQ(composite.InitEncode(&s, 1, 1200), 0);
  composite.RegisterEncodeCompleteCallback(&sink);
  EXPECT_EQ(low->init_count, 1);
  VideoSource source(320, 180, 2);
  auto encode = [&](int i, int streams) {
    // Goes through the same call as the back channel's parameters, so stream_count is what turns
    // the low stream on (2) or off (1) before each picture.
    BcManager::EncodeParameters params;
    params.target_bitrate = 300;
    params.stream_count = streams;
    composite.SetParasFromVNM(params);
    I420Picture p = source.Frame(i);
    I420VideoFrame frame;
    ToFrame(p, i * 6000, &frame);
    EXPECT_EQ(composite.Encode(frame, nullptr, nullptr), 0);
  };
  encode(0, 2);  // the first state never resets
  EXPECT_EQ(low->init_count, 1);
  encode(1, 1);
  encode(2, 1);
  EXPECT_EQ(low->init_count, 1);
  encode(3, 2);  // back on: a fresh low encoder before its next frame
  // Stream counts 2, 1, 1, 2, 2 give 1, 1, 1, 2, 2 initialisations. Only the change from off to on
  // restarts the low encoder; staying off or staying on does not. Without the restart it would go
  // on from a picture its receivers saw before the pause.
  EXPECT_EQ(low->init_count, 2);
  encode(4, 2);
  EXPECT_EQ(low->init_count, 2);
}

TEST_F(Adapters, SessionEncoderKeepsTwoSecondWindowsUnderTheLimit) {
  H264VideoToolboxEncoder encoder(&config_, 0);
  Sink sink;
  VideoCodec s = H264Settings(320, 180, 15, 300);
  ASSERT_EQ(encoder.InitEncode(&s, 1, 1200), 0);
  encoder.RegisterEncodeCompleteCallback(&sink);
  VideoSource source(320, 180, 4);
  I420VideoFrame frame;
  for (int i = 0; i < 150; ++i) {
    I420Picture p = source.Frame(i);
    ToFrame(p, i * 6000, &frame);
    // A key frame is asked for at picture 40, in the middle of the run. It costs far more bytes
    // than its neighbours, so the windows around it put the limit to the test.
    std::vector<VideoFrameType> types(1, i == 40 ? kKeyFrame : kDeltaFrame);
    ASSERT_EQ(encoder.Encode(frame, nullptr, &types), 0);
  }
  // The session may deliver its frames late, so the units can be counted only after Release.
  encoder.Release();  // delivers every pending frame first
  ASSERT_EQ(sink.units.size(), 150u);
  EXPECT_TRUE(sink.units[0].key);
  EXPECT_TRUE(sink.units[40].key);
  EXPECT_FALSE(sink.units[41].key);
  // A key frame carries SPS and PPS ahead of its slices, each a fragment.
  ASSERT_GE(sink.units[0].fragments.size(), 3u);
  // The low five bits of a unit's first byte are its H.264 type: 7 is the sequence parameter set
  // and 8 the picture parameter set. A receiver can start at this frame only if both come before
  // the slices.
  EXPECT_EQ(sink.units[0].bytes[sink.units[0].fragments[0].first] & 0x1f, 7);
  EXPECT_EQ(sink.units[0].bytes[sink.units[0].fragments[1].first] & 0x1f, 8);
  std::vector<size_t> sizes;
  for (const auto& u : sink.units) sizes.push_back(u.bytes.size());
  // Thirty pictures at 15 a second are two seconds. The window slides one picture at a time over
  // starts 0 to 120, so a burst cannot hide across the border of two fixed windows.
  for (size_t start = 0; start + 30 <= sizes.size(); ++start) {
    size_t window = 0;
    for (size_t i = start; i < start + 30; ++i) window += sizes[i];
    // The limit is 1.8 times the 300 kbps target over two seconds: 1.8 * 300000 * 2 = 1080000
    // bits, or 135000 bytes a window.
    EXPECT_LE(window * 8.0, 1.8 * 300000 * 2) << start;
  }
  // And the stream decodes.
  AVDecoder decoder;
  Screen screen;
  decoder.RegisterDecodeCompleteCallback(&screen);
  ASSERT_EQ(decoder.InitDecode(&s, 1), 0);
  for (const auto& u : sink.units) {
    EncodedImage image;
    std::vector<uint8_t> copy = u.bytes;
    image._buffer = copy.data();
    image._length = static_cast<uint32_t>(copy.size());
    image._completeFrame = true;
    decoder.Decode(image, false, nullptr, nullptr, 0);
  }
  EXPECT_GE(screen.sizes.size(), 149u);
}

}  // namespace
}  // namespace TavixRTC
