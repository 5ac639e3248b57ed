/*
 * Drives the codec database through its send and receive halves and watches the effects on a
 * scripted encoder. The send tests start from a built-in default codec, change one setting, call
 * SetSendCodec and read the outcome from the encoder's counters or from SendCodec. An encoder
 * comes either from an external registration under the codec's payload type or from the global
 * factory table, and separate tests take each route. The receive tests do the same with
 * registration and lookup by payload type. Parameter values reach the database through a Config
 * that points to an engine context.
 */
#include "modules/video_coding/codec_database.h"

#include <gtest/gtest.h>

#include "modules/video_coding/tests/fake_encoder.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace TavixRTC {
namespace {

// Starts from the default entry at index 0, so a test states just the settings it changes.
VideoCodec Vp8(uint16_t w = 640, uint16_t h = 360) {
  VideoCodec codec;
  EXPECT_TRUE(VCMCodecDataBase::Codec(nullptr, 0, &codec));
  codec.width = w;
  codec.height = h;
  return codec;
}

// The database holds pointers to the configuration and the encoder. It is declared last and so
// destroyed first, while both still exist.
class CodecDatabaseTest : public ::testing::Test {
 protected:
  CodecDatabaseTest() : db_(&config_, 1) {
    // Default VP8 settings carry this payload type, so SetSendCodec picks encoder_ for them and
    // never asks the factory table.
    db_.RegisterExternalEncoder(&encoder_, kVp8PayloadType, false);
  }
  Config config_;
  test::ScriptedEncoder encoder_;
  VCMEncodedFrameCallback callback_;
  VCMCodecDataBase db_;
};

TEST(CodecDatabaseDefaultsTest, BuiltInCodecsAndSizes) {
  VideoCodec codec;
  ASSERT_TRUE(VCMCodecDataBase::Codec(nullptr, 0, &codec));
  EXPECT_STREQ("VP8", codec.plName);
  EXPECT_EQ(100, codec.plType);
  EXPECT_EQ(63u, codec.qpMax);
  EXPECT_EQ(10, codec.codecSpecific.VP8.keyFrameInterval);
  EXPECT_TRUE(codec.codecSpecific.VP8.denoisingOn);
  // Without a context the H.264 key-frame interval reads as 0.
  ASSERT_TRUE(VCMCodecDataBase::Codec(nullptr, kVideoCodecH264, &codec));
  EXPECT_STREQ("H264", codec.plName);
  EXPECT_EQ(107, codec.plType);
  EXPECT_EQ(37u, codec.qpMax);
  EXPECT_EQ(0, codec.codecSpecific.H264.keyFrameInterval);
  EXPECT_TRUE(codec.codecSpecific.H264.frameDroppingOn);
  // Index 0 is VP8 and 1 is H.264; 2 is the first index past the table.
  EXPECT_FALSE(VCMCodecDataBase::Codec(nullptr, 2, &codec));
  EXPECT_FALSE(VCMCodecDataBase::Codec(nullptr, kVideoCodecGeneric, &codec));
  EXPECT_FALSE(VCMCodecDataBase::Codec(nullptr, 0, static_cast<VideoCodec*>(nullptr)));

  tavix::media::MediaEngineParameterCollection parameters;
  tavix::media::MediaEngineContext context(&parameters);
  Config config;
  config.SetContext(&context);
  ASSERT_TRUE(VCMCodecDataBase::Codec(&config, 1, &codec));
  // With a context present but the parameter unset the interval is 12. The parameter is read at
  // each call, so the value set below shows up without a new context.
  EXPECT_EQ(12, codec.codecSpecific.H264.keyFrameInterval);
  parameters.SetValue("che.video.h264KeyFrameInterval", 30);
  ASSERT_TRUE(VCMCodecDataBase::Codec(&config, 1, &codec));
  EXPECT_EQ(30, codec.codecSpecific.H264.keyFrameInterval);

  uint16_t w = 0, h = 0;
  // 10 is the last valid size index, 11 the first refused one.
  EXPECT_TRUE(VCMCodecDataBase::CodecSize(10, &w, &h));
  EXPECT_EQ(1920, w);
  EXPECT_EQ(1080, h);
  EXPECT_TRUE(VCMCodecDataBase::CodecSize(6, &w, &h));
  EXPECT_EQ(640, w);
  EXPECT_FALSE(VCMCodecDataBase::CodecSize(11, &w, &h));
}

TEST_F(CodecDatabaseTest, MaximumBitrateFollowsThePictureSize) {
  // At a width of 320 the step lies between 239 and 240 lines: 76480 pixels get 360 kbps, 76800
  // get 540.
  const struct {
    uint16_t w, h;
    uint32_t kbps;
  } cases[] = {{640, 360, 540}, {320, 240, 540}, {320, 239, 360}, {1280, 720, 900}};
  for (const auto& c : cases) {
    VideoCodec codec = Vp8(c.w, c.h);
    // Above each of the maxima in the table, so the start bitrate has to come back lowered to the
    // maximum.
    codec.startBitrate = 5000;
    ASSERT_TRUE(db_.SetSendCodec(&codec, 1, 1200, &callback_));
    VideoCodec current;
    ASSERT_TRUE(db_.SendCodec(&current));
    EXPECT_EQ(c.kbps, current.maxBitrate) << c.w << "x" << c.h;
    EXPECT_EQ(c.kbps, current.startBitrate);
  }
}

TEST_F(CodecDatabaseTest, ResetsOnlyWhenTheEncoderMustChange) {
  // Each initialisation raises init_count, so an unchanged count means that the running encoder
  // was kept. New bitrates and frame rates keep it; a new core count, picture size or key-frame
  // interval does not.
  VideoCodec codec = Vp8();
  ASSERT_TRUE(db_.SetSendCodec(&codec, 1, 1200, &callback_));
  EXPECT_EQ(1, encoder_.init_count);
  EXPECT_EQ(kVideoCodecVP8, db_.SendCodec());
  ASSERT_TRUE(db_.SetSendCodec(&codec, 1, 1200, &callback_));
  codec.startBitrate = 300;
  codec.maxFramerate = 30;
  ASSERT_TRUE(db_.SetSendCodec(&codec, 1, 1200, &callback_));
  EXPECT_EQ(1, encoder_.init_count);
  ASSERT_TRUE(db_.SetSendCodec(&codec, 2, 1200, &callback_));
  EXPECT_EQ(2, encoder_.init_count);
  EXPECT_EQ(2, encoder_.last_cores);
  codec.width = 320;
  ASSERT_TRUE(db_.SetSendCodec(&codec, 2, 1200, &callback_));
  EXPECT_EQ(3, encoder_.init_count);
  codec.codecSpecific.VP8.keyFrameInterval = 20;
  ASSERT_TRUE(db_.SetSendCodec(&codec, 2, 1200, &callback_));
  EXPECT_EQ(4, encoder_.init_count);
  // A payload size below 1 means 1440.
  ASSERT_TRUE(db_.SetSendCodec(&codec, 2, 0, &callback_));
  // The fake stores this value in InitEncode alone, so seeing 1440 also proves that the change of
  // payload size caused another initialisation.
  EXPECT_EQ(1440u, encoder_.last_max_payload);
}

// Coders handed no options of their own read the module's configuration, where
// the engine's own-video mode lives; options a caller gave stay its own.
TEST_F(CodecDatabaseTest, CodersWithoutOptionsReadTheModulesConfiguration) {
  VideoCodec codec = Vp8();
  ASSERT_TRUE(db_.SetSendCodec(&codec, 1, 1200, &callback_));
  EXPECT_EQ(&config_, encoder_.codec().extra_options);
  // The filled pointer is the same on the next call: no reset for it.
  ASSERT_TRUE(db_.SetSendCodec(&codec, 1, 1200, &callback_));
  EXPECT_EQ(1, encoder_.init_count);
  Config own;
  codec.extra_options = &own;
  ASSERT_TRUE(db_.SetSendCodec(&codec, 1, 1200, &callback_));
  // Nothing but the options pointer differs from the previous call, and that is enough for a
  // reset.
  EXPECT_EQ(2, encoder_.init_count);
  EXPECT_EQ(&own, encoder_.codec().extra_options);

  VideoCodec receive = Vp8();
  ASSERT_TRUE(db_.RegisterReceiveCodec(&receive, 1, false));
  // Without own options the stored receive settings point to the database's configuration;
  // registering again below replaces the entry together with its pointer.
  EXPECT_EQ(&config_, db_.FindDecoderItem(kVp8PayloadType)->settings->extra_options);
  receive.extra_options = &own;
  ASSERT_TRUE(db_.RegisterReceiveCodec(&receive, 1, false));
  EXPECT_EQ(&own, db_.FindDecoderItem(kVp8PayloadType)->settings->extra_options);
}

TEST_F(CodecDatabaseTest, RefusesBadSettings) {
  VideoCodec codec = Vp8();
  EXPECT_FALSE(db_.SetSendCodec(nullptr, 1, 1200, &callback_));
  EXPECT_FALSE(db_.SetSendCodec(&codec, 0, 1200, &callback_));
  // Core counts from 1 to 32 pass this check; 0 and 33 are the nearest values outside.
  EXPECT_FALSE(db_.SetSendCodec(&codec, 33, 1200, &callback_));
  codec.startBitrate = 1000001;
  EXPECT_FALSE(db_.SetSendCodec(&codec, 1, 1200, &callback_));
  // Fresh defaults undo the previous bad value, so each refusal has a single cause.
  codec = Vp8();
  codec.plType = 0;
  EXPECT_FALSE(db_.SetSendCodec(&codec, 1, 1200, &callback_));
  codec = Vp8();
  codec.codecType = kVideoCodecUnknown;
  EXPECT_FALSE(db_.SetSendCodec(&codec, 1, 1200, &callback_));
  // None of the refused calls may leave an encoder or a current codec behind.
  EXPECT_EQ(nullptr, db_.GetEncoder());
  EXPECT_EQ(kVideoCodecUnknown, db_.SendCodec());
}

TEST_F(CodecDatabaseTest, FailedInitDeletesTheEncoder) {
  // The encoder is found and InitEncode runs, but its error must undo the selection: no encoder
  // and no send codec remain.
  encoder_.init_result = -1;
  VideoCodec codec = Vp8();
  EXPECT_FALSE(db_.SetSendCodec(&codec, 1, 1200, &callback_));
  EXPECT_EQ(nullptr, db_.GetEncoder());
  VideoCodec current;
  EXPECT_FALSE(db_.SendCodec(&current));
}

TEST_F(CodecDatabaseTest, BuiltInCodersNeedTheirFactories) {
  VideoCodec codec = Vp8();
  codec.plType = 120;  // not the external encoder's
  // Both codecs have default entries; an empty one still makes creation fail.
  VideoCoderFactoryTable* table = VideoCoderFactories();
  // The table is shared by the whole process, so the entry is saved and put back. Between clearing
  // and restoring stands an EXPECT, because a failed ASSERT would return early and leave the entry
  // empty for later tests.
  auto saved_vp8 = table->create_vp8_encoder;
  table->create_vp8_encoder = nullptr;
  EXPECT_FALSE(db_.SetSendCodec(&codec, 1, 1200, &callback_));
  table->create_vp8_encoder = saved_vp8;
  // Overwrites the settings including payload type 120; the fixture has no external H.264 encoder,
  // so this again leads to the factory table.
  ASSERT_TRUE(VCMCodecDataBase::Codec(nullptr, 1, &codec));
  auto saved = table->create_h264_encoder;
  table->create_h264_encoder = nullptr;
  EXPECT_FALSE(db_.SetSendCodec(&codec, 1, 1200, &callback_));
  table->create_h264_encoder = saved;
}

TEST_F(CodecDatabaseTest, DeregisteringTheCurrentExternalEncoder) {
  VideoCodec codec = Vp8();
  ASSERT_TRUE(db_.SetSendCodec(&codec, 1, 1200, &callback_));
  bool was_send_codec = false;
  // Nothing is registered under 99, so the call fails and the current encoder stays.
  EXPECT_FALSE(db_.DeregisterExternalEncoder(99, &was_send_codec));
  EXPECT_TRUE(db_.DeregisterExternalEncoder(kVp8PayloadType, &was_send_codec));
  EXPECT_TRUE(was_send_codec);
  EXPECT_EQ(nullptr, db_.GetEncoder());
  // The encoder belongs to the fixture, so the database ends its use with Release and does not
  // delete it.
  EXPECT_EQ(1, encoder_.release_count);
}

TEST(AllocateStreamBitratesTest, SplitsInOrderUpToEachMaximum) {
  SimulcastStream streams[2] = {};
  streams[0].maxBitrate = 300;
  // Maxima are in kbps while the total and the results are in bps. Of 1000000 the streams take
  // 300000 and 500000, and the remaining 200000 is not handed out. A total of 200000 is used up by
  // the first stream, leaving 0 for the second.
  streams[1].maxBitrate = 500;
  EXPECT_EQ((std::vector<uint32_t>{300000, 500000}),
            AllocateStreamBitrates(1000000, streams, 2));
  EXPECT_EQ((std::vector<uint32_t>{200000, 0}), AllocateStreamBitrates(200000, streams, 2));
  // With no streams the whole amount comes back as a single entry.
  EXPECT_EQ((std::vector<uint32_t>{123}), AllocateStreamBitrates(123, streams, 0));
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

TEST(CodecDatabaseReceiveTest, ReceiveCodecsAndExternalDecoders) {
  Config config;
  // Receive codecs and external decoders are kept in separate tables, both keyed by payload type;
  // this walk shows that an entry in one does not appear in the other.
  VCMCodecDataBase db(&config, 1);
  EXPECT_FALSE(db.DecoderRegistered());
  VideoCodec codec;
  ASSERT_TRUE(VCMCodecDataBase::Codec(nullptr, 0, &codec));
  EXPECT_FALSE(db.RegisterReceiveCodec(&codec, -1, false));
  ASSERT_TRUE(db.RegisterReceiveCodec(&codec, 1, true));
  EXPECT_TRUE(db.DecoderRegistered());
  const VCMDecoderMapItem* item = db.FindDecoderItem(kVp8PayloadType);
  ASSERT_NE(nullptr, item);
  EXPECT_TRUE(item->require_key_frame);
  EXPECT_EQ(1, item->number_of_cores);
  // A second registration of the payload type replaces the first.
  codec.width = 320;
  ASSERT_TRUE(db.RegisterReceiveCodec(&codec, 2, false));
  // Looked up again rather than through item, since the registration above replaced that entry.
  EXPECT_EQ(320, db.FindDecoderItem(kVp8PayloadType)->settings->width);
  // The unknown type drops the earlier registration and is refused.
  codec.codecType = kVideoCodecUnknown;
  // The old entry is removed before the type is checked, so a refused call still changes the
  // state, and the deregistration below finds nothing.
  EXPECT_FALSE(db.RegisterReceiveCodec(&codec, 1, false));
  EXPECT_EQ(nullptr, db.FindDecoderItem(kVp8PayloadType));
  EXPECT_FALSE(db.DeregisterReceiveCodec(kVp8PayloadType));

  // An external decoder alone is no receive codec.
  ASSERT_TRUE(db.RegisterExternalDecoder(nullptr, 96, true));
  EXPECT_NE(nullptr, db.FindExternalDecoderItem(96));
  EXPECT_EQ(nullptr, db.FindDecoderItem(96));
  EXPECT_FALSE(db.DeregisterExternalDecoder(97));
  EXPECT_TRUE(db.DeregisterExternalDecoder(96));
  EXPECT_EQ(nullptr, db.FindExternalDecoderItem(96));
  // Registering alone selects no decoder, so there is no current receive codec yet.
  EXPECT_EQ(kVideoCodecUnknown, db.ReceiveCodec());
  VideoCodec current;
  EXPECT_FALSE(db.ReceiveCodec(&current));
  EXPECT_FALSE(db.UseHardwareH264Decode());
}

// Engine mode 1 and a parameter value of 1 are both required. The answer is worked out at each
// call, so changes take effect without a new database.
TEST(CodecDatabaseReceiveTest, HardwareNeedsTheLiveModeAndTheParameter) {
  tavix::media::MediaEngineParameterCollection parameters;
  tavix::media::MediaEngineContext context(&parameters);
  Config config;
  config.SetContext(&context);
  VCMCodecDataBase db(&config, 1);
  parameters.SetValue("che.hardware_decoding", 1);
  EXPECT_FALSE(db.UseHardwareH264Decode());  // engine mode 0
  parameters.set_engine_mode(1);
  EXPECT_TRUE(db.UseHardwareH264Decode());
  parameters.SetValue("che.hardware_decoding", 0);
  EXPECT_FALSE(db.UseHardwareH264Decode());
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

TEST(CodecDatabaseHardwareTest, H264SendCodecMarksTheHardwarePath) {
  tavix::media::MediaEngineParameterCollection parameters;
  tavix::media::MediaEngineContext context(&parameters);
  Config config;
  config.SetContext(&context);
  test::ScriptedEncoder encoder;
  VCMEncodedFrameCallback callback;
  VCMCodecDataBase db(&config, 1);
  db.RegisterExternalEncoder(&encoder, kH264PayloadType, false);
  VideoCodec codec;
  ASSERT_TRUE(VCMCodecDataBase::Codec(&config, 1, &codec));
  // The caller's mark must not reach the stored settings; it is expected back as 0 in each case.
  codec.registrationMark = 7;
  // Hardware is marked when mode is 1, the parameter is 1 and no fault is flagged. Case two turns
  // the mark on and case three turns it off again, so SetSendCodec cannot be reusing an earlier
  // answer.
  const struct {
    int engine_mode;
    int hardware;
    bool fault;
    uint8_t expected;
  } cases[] = {{0, 1, false, 0}, {1, 1, false, 1}, {1, -1, false, 0}, {1, 1, true, 0}};
  for (const auto& c : cases) {
    parameters.set_engine_mode(c.engine_mode);
    parameters.SetValue("che.hardware_encoding", c.hardware);
    parameters.SetValue("che.audio.faultHwEncoder", c.fault);
    ASSERT_TRUE(db.SetSendCodec(&codec, 1, 1200, &callback));
    VideoCodec current;
    ASSERT_TRUE(db.SendCodec(&current));
    EXPECT_EQ(c.expected, current.useHardware) << c.engine_mode << c.hardware << c.fault;
    EXPECT_EQ(0, current.registrationMark);
  }
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

int made_encoders = 0;
// The caller takes ownership of the returned object, unlike the external encoders above, which
// stay with their tests.
VideoEncoder* MakeVp8() {
  ++made_encoders;
  return new test::ScriptedEncoder;
}

// A filled factory entry makes the built-in encoder; the database owns it.
TEST(CodecDatabaseFactoryTest, BuiltInEncoderFromTheFactoryTable) {
  auto saved = VideoCoderFactories()->create_vp8_encoder;
  VideoCoderFactories()->create_vp8_encoder = &MakeVp8;
  {
    // The inner scope ends the database, and with it its encoder, before the table entry is put
    // back.
    Config config;
    VCMEncodedFrameCallback callback;
    VCMCodecDataBase db(&config, 1);
    VideoCodec codec;
    ASSERT_TRUE(VCMCodecDataBase::Codec(nullptr, 0, &codec));
    ASSERT_TRUE(db.SetSendCodec(&codec, 1, 1200, &callback));
    EXPECT_EQ(1, made_encoders);
    // A changed size needs a reset, and for a built-in encoder that means a newly made object: the
    // count goes to 2, where an external encoder would be initialised again.
    codec.width = 320;
    ASSERT_TRUE(db.SetSendCodec(&codec, 1, 1200, &callback));
    EXPECT_EQ(2, made_encoders);
  }
  VideoCoderFactories()->create_vp8_encoder = saved;
}

}  // namespace
}  // namespace TavixRTC
