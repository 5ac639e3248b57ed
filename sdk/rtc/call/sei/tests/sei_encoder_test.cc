// The layout encoder: what the application's command becomes, the payload's
// byte form, and what decode refuses.
#include "sdk/rtc/call/sei/sei_encoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

namespace tavix {
namespace rtc {
namespace {

using sei::VideoCompositingLayout;

// Arguments are stored unconverted, so a test can pass out-of-range doubles and leave the clamping
// to the encoder.
protocol::PSeiRegion MakeRegion(uint32_t uid, double x, double y, double w, double h, uint32_t zOrder, double alpha,
                                uint32_t renderMode) {
  protocol::PSeiRegion r;
  r.uid = uid;
  r.x = x;
  r.y = y;
  r.width = w;
  r.height = h;
  r.zOrder = zOrder;
  r.alpha = alpha;
  r.renderMode = renderMode;
  return r;
}

// The one region has zOrder 0 and alpha 0, the values the encoder leaves unset, and no application
// data is given. Tests take this command and change single fields, so a change to these defaults
// shifts the expectations of most of them.
protocol::CmdSeiLayout MakeLayout(const std::string& color = "#FF8000") {
  protocol::CmdSeiLayout cmd;
  cmd.canvasWidth = 640;
  cmd.canvasHeight = 360;
  cmd.backgroundColor = color;
  cmd.regions.push_back(MakeRegion(7, 0.5, 0, 0.5, 1, 0, 0, 1));
  return cmd;
}

// Wall-clock milliseconds since the epoch, the same unit and origin as the layout's ts, so the two
// can be compared directly.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the encoder sends for |cmd|, read back.
VideoCompositingLayout Sent(const protocol::CmdSeiLayout& cmd) {
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be used in
  // a function that returns one. After a failure the caller still gets a layout and goes on with
  // its own checks.
  SeiEncoder encoder;
  encoder.setSeiInfo(cmd);
  std::vector<unsigned char> out;
  VideoCompositingLayout layout;
  EXPECT_TRUE(encoder.encode(out));
  EXPECT_TRUE(SeiEncoder::decode(out.data(), out.size(), layout));
  return layout;
}

TEST(SeiLayout, CanvasColourAndRegionInFixedPoint) {
  VideoCompositingLayout layout = Sent(MakeLayout());
  ASSERT_TRUE(layout.__isset.canvas);
  EXPECT_EQ(layout.canvas.width, 640);
  EXPECT_EQ(layout.canvas.height, 360);
  ASSERT_TRUE(layout.canvas.__isset.bgColor);
  EXPECT_EQ(layout.canvas.bgColor, 0xFF8000);
  ASSERT_EQ(layout.regions.size(), 1u);
  const sei::Region& r = layout.regions[0];
  EXPECT_EQ(r.uid, 7);
  // Positions and sizes travel as 16.16 fixed point: 0.5 * 65536 = 32768, and the full height 1
  // becomes 65536.
  EXPECT_EQ(r.x, 32768);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.width, 32768);
  EXPECT_EQ(r.height, 65536);
  EXPECT_EQ(r.renderMode, 1);
  // A zOrder or alpha of exactly 0 is left out of the payload, so a reader sees the field as not
  // set rather than as a zero.
  EXPECT_FALSE(r.__isset.zOrder);
  EXPECT_FALSE(r.__isset.alpha);
  EXPECT_FALSE(layout.__isset.appData);
}

TEST(SeiLayout, OnlyHashAndSixHexDigitsMakeAColour) {
  const struct {
    const char* text;
    bool set;
  } cases[] = {{"#FF8000", true}, {"#ff8000", true}, {"#fF80a0", true}, {"FF8000", false}, {"#FF800", false},
               {"#GG8000", false}, {"#FF80000", false}, {"", false}, {"#FF 800", false}, {"##F8000", false}};
  for (const auto& c : cases) {
    VideoCompositingLayout layout = Sent(MakeLayout(c.text));
    EXPECT_EQ(layout.canvas.__isset.bgColor, c.set) << c.text;
    // The mixed-case entry stands for another colour, 0xFF80A0, so its value is checked on its own
    // after the loop.
    if (c.set && std::string(c.text) != "#fF80a0") {
      EXPECT_EQ(layout.canvas.bgColor, 0xFF8000) << c.text;
    }
    // The rest of the layout is taken all the same.
    EXPECT_EQ(layout.canvas.width, 640) << c.text;
    // A colour that does not parse costs only bgColor; canvas size and regions are still sent.
    EXPECT_EQ(layout.regions.size(), 1u) << c.text;
  }
  EXPECT_EQ(Sent(MakeLayout("#fF80a0")).canvas.bgColor, 0xFF80A0);
}

TEST(SeiLayout, AlphaZOrderAndPositionsClampIntoTheirRanges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Alpha is scaled to 0..255 and truncated: 0.5 * 255 = 127.5 gives 127. Only an exact 0.0 is
  // left unset. NaN and negative values also end as 0, but with the field set, because the input
  // itself was not zero.
  const struct {
    double alpha;
    bool set;
    int32_t value;
  } alphas[] = {{0.5, true, 127}, {2.0, true, 255}, {-1.0, true, 0}, {0.0, false, 0},
                {1.0, true, 255}, {nan, true, 0},   {inf, true, 255}, {-inf, true, 0}};
  for (const auto& a : alphas) {
    protocol::CmdSeiLayout cmd = MakeLayout();
    cmd.regions[0].alpha = a.alpha;
    VideoCompositingLayout layout = Sent(cmd);
    EXPECT_EQ(layout.regions[0].__isset.alpha, a.set) << a.alpha;
    EXPECT_EQ(layout.regions[0].alpha, a.value) << a.alpha;
  }
  // Fractions are cut towards zero on both sides, so just under one 65536th gives 0 with either
  // sign. Negative positions are kept, and only the int32 range limits them: 40000 * 65536 =
  // 2621440000 exceeds 2147483647 and becomes that maximum. NaN becomes 0.
  const struct {
    double position;
    int32_t fixed;
  } positions[] = {{-0.5, -32768},
                   {1.0 / 65536 * 0.99, 0},
                   {-1.0 / 65536 * 0.99, 0},
                   {40000.0, std::numeric_limits<int32_t>::max()},
                   {-40000.0, std::numeric_limits<int32_t>::min()},
                   {nan, 0},
                   {inf, std::numeric_limits<int32_t>::max()}};
  for (const auto& p : positions) {
    protocol::CmdSeiLayout cmd = MakeLayout();
    cmd.regions[0].x = p.position;
    // One coordinate and one size take the same value, since both must follow the same conversion.
    cmd.regions[0].height = p.position;
    VideoCompositingLayout layout = Sent(cmd);
    EXPECT_EQ(layout.regions[0].x, p.fixed) << p.position;
    EXPECT_EQ(layout.regions[0].height, p.fixed) << p.position;
  }
  protocol::CmdSeiLayout cmd = MakeLayout();
  cmd.regions[0].zOrder = 3;
  // The payload's uid is a signed 32-bit field, so the largest unsigned uid keeps its bits and
  // reads back as -1.
  cmd.regions[0].uid = 0xFFFFFFFFu;
  EXPECT_EQ(Sent(cmd).regions[0].zOrder, 3);
  EXPECT_TRUE(Sent(cmd).regions[0].__isset.zOrder);
  EXPECT_EQ(Sent(cmd).regions[0].uid, -1);
}

TEST(SeiLayout, ANegativeOrZeroCanvasStaysZeroAndRegionsKeepTheirOrder) {
  protocol::CmdSeiLayout cmd = MakeLayout();
  // This is 4294967295, which is -1 when seen as a signed 32-bit width, and a negative width
  // becomes 0.
  cmd.canvasWidth = static_cast<uint32_t>(-1);
  cmd.canvasHeight = 0;
  // The explicit length 8 keeps the NUL inside the data; without it the string would end after
  // "app".
  cmd.appData = std::string("app\0data", 8);
  // Sixteen regions join the one from MakeLayout. The total of 17 is past the 14 entries a
  // compact-protocol short list header can hold, so the long form is exercised too.
  for (uint32_t uid = 10; uid < 26; ++uid) cmd.regions.push_back(MakeRegion(uid, 0.1, 0.2, 0.3, 0.4, uid, 0.5, 2));
  VideoCompositingLayout layout = Sent(cmd);
  EXPECT_EQ(layout.canvas.width, 0);
  EXPECT_EQ(layout.canvas.height, 0);
  // Unlike zOrder and alpha, a canvas size of zero is still sent as a set field.
  EXPECT_TRUE(layout.canvas.__isset.width);
  ASSERT_TRUE(layout.__isset.appData);
  EXPECT_EQ(layout.appData, std::string("app\0data", 8));
  ASSERT_EQ(layout.regions.size(), 17u);
  // Index 0 is the region with uid 7, so index 1 holds uid 10 and index 16 holds uid 25.
  for (size_t i = 1; i < layout.regions.size(); ++i) EXPECT_EQ(layout.regions[i].uid, static_cast<int32_t>(i + 9));
  EXPECT_EQ(layout.regions[1].x, static_cast<int32_t>(0.1 * 65536));
}

TEST(SeiLayout, EachEncodeStampsNowAndTheHeaderTellsTheLength) {
  SeiEncoder encoder;
  std::vector<unsigned char> out = {0xAA};
  EXPECT_FALSE(encoder.encode(out));
  EXPECT_EQ(out, std::vector<unsigned char>{0xAA});  // untouched without a layout
  encoder.setSeiInfo(MakeLayout());
  VideoCompositingLayout first, second;
  // The two clock readings enclose the encode call, so its stamp must lie between them, ends
  // included.
  int64_t before = NowMs();
  ASSERT_TRUE(encoder.encode(out));
  int64_t after = NowMs();
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out[0] | (out[1] << 8), static_cast<int>(out.size()));
  EXPECT_EQ(out[2], 1);
  EXPECT_EQ(out[3], 0);
  ASSERT_TRUE(SeiEncoder::decode(out.data(), out.size(), first));
  EXPECT_GE(first.ts, before);
  EXPECT_LE(first.ts, after);
  // Wait for the clock to move on, so the second stamp is visibly its own.
  while (NowMs() <= after) {
  }
  // The ISeiEncoder form returns the payload itself and reports a missing layout as an empty
  // vector instead of false.
  std::vector<uint8_t> again = encoder.encode();
  ASSERT_TRUE(SeiEncoder::decode(again.data(), again.size(), second));
  EXPECT_GT(second.ts, first.ts);
  // The stamp is the one field that may differ between the two encodes; once it is levelled,
  // whole-layout equality covers all the rest.
  second.ts = first.ts;
  EXPECT_EQ(first, second);
  encoder.clear();
  EXPECT_FALSE(encoder.encode(out));
  EXPECT_TRUE(encoder.encode().empty());
}

TEST(SeiLayout, DecodeRefusesAnythingButOneWholePayload) {
  SeiEncoder encoder;
  protocol::CmdSeiLayout cmd = MakeLayout();
  cmd.appData = "data";
  encoder.setSeiInfo(cmd);
  std::vector<unsigned char> out;
  ASSERT_TRUE(encoder.encode(out));
  VideoCompositingLayout layout;
  ASSERT_TRUE(SeiEncoder::decode(out.data(), out.size(), layout));
  // The length field one more or one less than the buffer.
  for (int delta : {-1, 1}) {
    std::vector<unsigned char> bad = out;
    unsigned length = static_cast<unsigned>(out.size() + delta);
    bad[0] = static_cast<unsigned char>(length);
    bad[1] = static_cast<unsigned char>(length >> 8);
    EXPECT_FALSE(SeiEncoder::decode(bad.data(), bad.size(), layout)) << delta;
  }
  // The buffer one byte longer or shorter than the field.
  std::vector<unsigned char> longer = out;
  // The length field stays as it was, so here the buffer is what disagrees with it.
  longer.push_back(0);
  EXPECT_FALSE(SeiEncoder::decode(longer.data(), longer.size(), layout));
  EXPECT_FALSE(SeiEncoder::decode(out.data(), out.size() - 1, layout));
  std::vector<unsigned char> version = out;
  version[2] = 2;
  EXPECT_FALSE(SeiEncoder::decode(version.data(), version.size(), layout));
  version[2] = 1;
  version[3] = 9;  // not read
  EXPECT_TRUE(SeiEncoder::decode(version.data(), version.size(), layout));
  // Fewer than the header's bytes are refused before anything is read (the
  // pointer is not even valid here).
  const unsigned char* nowhere = reinterpret_cast<const unsigned char*>(16);
  for (size_t size = 0; size < 4; ++size) EXPECT_FALSE(SeiEncoder::decode(nowhere, size, layout)) << size;
  // A consistent header, length 4 and version 1, with no layout behind it: even an empty
  // compact-protocol structure needs its stop byte.
  const unsigned char empty[4] = {4, 0, 1, 0};
  EXPECT_FALSE(SeiEncoder::decode(empty, 4, layout));
  // A cut-off layout is refused, wherever the cut falls.
  for (size_t cut = 5; cut < out.size(); ++cut) {
    std::vector<unsigned char> part(out.begin(), out.begin() + static_cast<long>(cut));
    // The length field is rewritten to match the cut, so the header check passes and the refusal
    // has to come from reading the layout itself.
    part[0] = static_cast<unsigned char>(cut);
    part[1] = static_cast<unsigned char>(cut >> 8);
    EXPECT_FALSE(SeiEncoder::decode(part.data(), part.size(), layout)) << cut;
  }
}

TEST(SeiLayout, DecodeRefusesSizesNoPayloadCanHold) {
  // A compact-protocol layout whose application data claims 70000 bytes
  // (field 4, binary, length as a varint), and whose region list claims 70000
  // entries (field 2, list of structures).
  const std::vector<std::vector<unsigned char>> claims = {{0x48, 0xF0, 0xA2, 0x04}, {0x29, 0xFC, 0xF0, 0xA2, 0x04}};
  // The bytes F0 A2 04 are the varint for 70000: 0x70 + (0x22 << 7) + (4 << 14) = 112 + 4352 +
  // 65536.
  for (const auto& body : claims) {
    std::vector<unsigned char> payload = {0, 0, 1, 0};
    payload.insert(payload.end(), body.begin(), body.end());
    // Zero bytes follow the claim so that the body does not end right at it, yet they remain far
    // fewer than the 70000 claimed.
    payload.resize(payload.size() + 64, 0);
    // The payloads are 72 and 73 bytes long, so the low length byte is enough and the high one
    // stays 0.
    payload[0] = static_cast<unsigned char>(payload.size());
    VideoCompositingLayout layout;
    EXPECT_FALSE(SeiEncoder::decode(payload.data(), payload.size(), layout));
  }
}

TEST(SeiLayout, ALayoutPastTheLengthFieldIsNotSentButKept) {
  // Find the application data size at which the payload just fills the
  // 16-bit length: one byte more cannot be sent.
  SeiEncoder encoder;
  protocol::CmdSeiLayout cmd = MakeLayout();
  cmd.appData.assign(65000, 'a');
  encoder.setSeiInfo(cmd);
  std::vector<unsigned char> out;
  ASSERT_TRUE(encoder.encode(out));
  // Growing the data by one byte grows the payload by exactly one, because lengths from 16384 up
  // to 2097151 all take a three-byte varint. The room left after the first encode can therefore be
  // added directly: a first payload of 65060 bytes would give 65000 + 475.
  size_t fitting = 65000 + (65535 - out.size());
  cmd.appData.assign(fitting, 'a');
  encoder.setSeiInfo(cmd);
  ASSERT_TRUE(encoder.encode(out));
  EXPECT_EQ(out.size(), 65535u);
  EXPECT_EQ(out[0] | (out[1] << 8), 65535);
  VideoCompositingLayout layout;
  EXPECT_TRUE(SeiEncoder::decode(out.data(), out.size(), layout));

  // The total would now be 65536, which the 16-bit field would wrap to 0.
  cmd.appData.assign(fitting + 1, 'a');
  encoder.setSeiInfo(cmd);
  std::vector<unsigned char> untouched = {1, 2, 3};
  EXPECT_FALSE(encoder.encode(untouched));
  EXPECT_EQ(untouched, (std::vector<unsigned char>{1, 2, 3}));
  EXPECT_FALSE(encoder.encode(untouched));  // kept, and still too long
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
