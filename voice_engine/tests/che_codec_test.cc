/*
 * Checks how the codec view lists, converts, selects and reports codecs. One test calls the two
 * packet size conversions of ChECodecImpl directly and needs no engine, while the others go
 * through a view taken from the fixture's engine. A send codec has to be set after Init() before
 * the voice detection and redundancy tests can look at anything. Since several refusals share one
 * error code, the recorded trace messages tell which check fired.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/trace_lines.h"
#include "voice_engine/engine_errors.h"
#include "voice_engine/tests/engine_fixture.h"

namespace TavixRTC {
namespace {

// Starts from a zeroed record, and snprintf cuts a long name to fit and always terminates it,
// which Same() relies on when it calls strcmp.
CodecInst Codec(const char* name, int pltype, int plfreq, int pacsize, int channels, int rate) {
  CodecInst c{};
  c.pltype = pltype;
  std::snprintf(c.plname, sizeof(c.plname), "%s", name);
  c.plfreq = plfreq;
  c.pacsize = pacsize;
  c.channels = channels;
  c.rate = rate;
  return c;
}

// Compares field by field, with names only up to their terminator, so bytes behind it or padding
// between fields cannot make equal codecs differ.
bool Same(const CodecInst& a, const CodecInst& b) {
  return a.pltype == b.pltype && std::strcmp(a.plname, b.plname) == 0 && a.plfreq == b.plfreq &&
         a.pacsize == b.pacsize && a.channels == b.channels && a.rate == b.rate;
}

class CodecViewTest : public test::EngineFixture<> {
 protected:
  CodecViewTest() : view_(ChECodec::GetInterface(engine_)) {}
  ~CodecViewTest() override { view_->Release(); }
  ChECodec* view_;
};

TEST(CodecRepresentationTest, SilkPacketSizesAtTheirOtherRate) {
  struct Case {
    const char* name;
    int plfreq, external_size, internal_size;
  };
  // A converted size grows by 4/3 and so keeps its duration: 1440 samples last 60 ms at 24000 Hz,
  // as 1920 do at 32000. The name matches in upper, lower or mixed case, with or without the WB
  // ending. The last four rows pass unchanged, because the rate, the size or the codec is not one
  // that is converted.
  const Case cases[] = {
      {"SILK", 24000, 1440, 1920},  {"silkwb", 24000, 960, 1280}, {"SILK", 24000, 480, 640},
      {"SILKWB", 12000, 720, 960},  {"SILK", 12000, 480, 640},    {"Silk", 12000, 240, 320},
      {"SILK", 16000, 320, 320},    {"SILK", 24000, 320, 320},    {"OPUS", 24000, 1440, 1440},
      {"SILK", 12000, 1920, 1920},
  };
  for (const Case& c : cases) {
    const CodecInst external = Codec(c.name, 86, c.plfreq, c.external_size, 1, 16000);
    CodecInst internal{};
    ChECodecImpl::ExternalToACMCodecRepresentation(internal, external);
    EXPECT_EQ(c.internal_size, internal.pacsize) << c.name << " " << c.plfreq << " " << c.external_size;
    CodecInst back{};
    ChECodecImpl::ACMToExternalCodecRepresentation(back, internal);
    // The way back must restore every field, but this is asked only of rows whose size was changed
    // on the way in.
    if (c.external_size != c.internal_size) {
      EXPECT_TRUE(Same(external, back)) << c.name << " " << c.external_size;
    }
  }
}

TEST_F(CodecViewTest, CodecListAndIndices) {
  EXPECT_EQ(23, view_->NumOfCodecs());
  EXPECT_EQ(AudioCodingModule::NumberOfCodecs(), view_->NumOfCodecs());
  // Every field gets a value of its own, so a failed GetCodec() that wrote any of them would show
  // in Same().
  CodecInst codec = Codec("untouched", 1, 2, 3, 4, 5);
  const CodecInst before = codec;
  // With 23 codecs the last valid index is 22, so 23 is the first one past the end.
  for (int index : {23, -1}) {
    engine_->SetLastError(0);
    EXPECT_EQ(-1, view_->GetCodec(index, codec)) << index;
    EXPECT_EQ(VE_INVALID_CODEC_INDEX, LastError());
    EXPECT_TRUE(Same(before, codec));
  }
  CodecInst first{};
  ASSERT_EQ(0, AudioCodingModule::Codec(0, &first));
  ASSERT_EQ(0, view_->GetCodec(0, codec));
  EXPECT_TRUE(Same(first, codec));
}

TEST_F(CodecViewTest, SendCodecChecksInOrder) {
  test::TraceLines traces;
  const CodecInst opus = Codec("OPUS", 120, 16000, 320, 1, 16000);
  // Before Init: refused without a record.
  engine_->SetLastError(1234);
  EXPECT_EQ(-1, view_->SetSendCodec(opus));
  EXPECT_EQ(1234, LastError());
  ASSERT_EQ(0, Init());
  struct Case {
    CodecInst codec;
    const char* message;
  };
  const Case refused[] = {
      {Codec("L16", 108, 16000, 960, 1, 256000), "SetSendCodec() invalid L16 packet size"},
      {Codec("cn", 98, 16000, 320, 1, 0), "SetSendCodec() invalid codec name"},
      {Codec("telephone-event", 106, 8000, 160, 1, 0), "SetSendCodec() invalid codec name"},
      {Codec("RED", 127, 8000, 0, 1, 0), "SetSendCodec() invalid codec name"},
      {Codec("OPUS", 120, 16000, 320, 3, 16000), "SetSendCodec() invalid number of channels"},
      // Checked at the module's packet size, 1920, which the database lacks.
      {Codec("SILK", 86, 24000, 1440, 1, 16000), "SetSendCodec() invalid codec"},
      {Codec("OPUS", 120, 16000, 100, 1, 16000), "SetSendCodec() invalid codec"},
  };
  for (const Case& c : refused) {
    // Both records are cleared for each row. Otherwise a message from an earlier row, such as the
    // repeated "invalid codec name", would satisfy a later one.
    traces.Clear();
    engine_->SetLastError(0);
    EXPECT_EQ(-1, view_->SetSendCodec(c.codec)) << c.codec.plname;
    EXPECT_EQ(VE_INVALID_ARGUMENT, LastError()) << c.codec.plname;
    EXPECT_TRUE(traces.Saw(c.message)) << c.codec.plname << ": " << c.message;
  }
  // L16 at 640 passes the size check.
  traces.Clear();
  // The result is not looked at, because only the size check is in question here and a later check
  // may still refuse the codec.
  view_->SetSendCodec(Codec("L16", 108, 16000, 640, 1, 256000));
  EXPECT_FALSE(traces.Saw("invalid L16 packet size"));
  ASSERT_EQ(0, view_->SetSendCodec(opus));
  CodecInst send{};
  ASSERT_EQ(0, view_->GetSendCodec(send));
  EXPECT_TRUE(Same(opus, send));
}

TEST_F(CodecViewTest, VadAndDtxFromTheViewsFlags) {
  ASSERT_EQ(0, Init());
  ASSERT_EQ(0, view_->SetSendCodec(Codec("G722", 9, 16000, 320, 1, 64000)));
  struct Case {
    bool enable;
    int mode;
    bool disable_dtx;
    bool vad, dtx;
    VadModes read_mode;
  };
  // The second row shows detection running without DTX. In the third, switching detection off
  // takes DTX with it, although disable_dtx is false.
  const Case cases[] = {{true, 7, false, true, true, kVadConventional},
                        {true, 2, true, true, false, kVadAggressiveMid},
                        {false, 1, false, false, false, kVadAggressiveLow}};
  for (const Case& c : cases) {
    ASSERT_EQ(0, view_->SetVADStatus(c.enable, static_cast<VadModes>(c.mode), c.disable_dtx)) << c.mode;
    bool dtx = false, vad = false;
    ACMVADMode mode = VADVeryAggr;
    // DTX comes before detection in this call, and swapping the two bool pointers would still
    // compile.
    ASSERT_EQ(0, engine_->coding_module()->VAD(&dtx, &vad, &mode));
    EXPECT_EQ(c.vad, vad) << c.mode;
    EXPECT_EQ(c.dtx, dtx) << c.mode;
    if (c.enable) {
      // Modes 0 to 3 carry over by number and anything else becomes 0, so 7 is found as 0 and 2 as
      // 2. With detection off the mode is not compared.
      EXPECT_EQ(c.mode >= 0 && c.mode <= 3 ? c.mode : 0, static_cast<int>(mode));
    }
    // Both start as the opposite of the expected answer, so a getter that wrote nothing would
    // fail. The getter reports DTX inverted, as "disabled".
    bool enabled = !c.vad, disabled_dtx = c.dtx;
    VadModes read = kVadAggressiveHigh;
    ASSERT_EQ(0, view_->GetVADStatus(enabled, read, disabled_dtx));
    EXPECT_EQ(c.vad, enabled);
    EXPECT_EQ(!c.dtx, disabled_dtx);
  }
}

TEST_F(CodecViewTest, RedundantCodingStatusIsTheResult) {
  ASSERT_EQ(0, Init());
  ASSERT_EQ(0, view_->SetSendCodec(Codec("OPUS", 120, 16000, 320, 1, 16000)));
  bool enabled = true;
  EXPECT_EQ(0, view_->GetREDStatus(enabled));
  EXPECT_FALSE(enabled);
  ASSERT_EQ(0, view_->SetREDStatus(true));
  // The return value is the status itself, 1 for on and 0 for off, so a caller that takes any
  // nonzero result for a failure would misread it.
  EXPECT_EQ(1, view_->GetREDStatus(enabled));
  EXPECT_TRUE(enabled);
  view_->StartAudioFileRecord();  // no file observer: nothing to do
  view_->StopAudioFileRecord();
  ASSERT_EQ(0, base_->Terminate());
  CodecInst rec{};
  // After Terminate() the engine counts as not initialised again, and the query is refused just as
  // it would be before Init().
  EXPECT_EQ(-1, view_->GetRecCodec(rec));
  EXPECT_EQ(VE_NOT_INITED, LastError());
}

}  // namespace
}  // namespace TavixRTC
