// Seeds of the layout target: real payloads behind the decode mode's byte,
// and commands behind the encode mode's byte.
#include <cstring>
#include <limits>

#include "fuzz/fuzz_input.h"
#include "fuzz/seeds/seeds.h"
#include "sdk/rtc/call/sei/sei_encoder.h"

namespace {

using tavix::rtc::SeiEncoder;
using tavix::rtc::protocol::CmdSeiLayout;
using tavix::rtc::protocol::PSeiRegion;

// Builds layout commands and writes each as a seed in one of two forms, told apart by the leading
// byte. Layout makes a regular command. WritePayload runs it through SeiEncoder and stores the
// encoded bytes after a 0, while WriteCommand stores the command's fields one by one after a 1.
// The second path does not use the encoder here, so values that suit no real layout go into the
// seed as they are.
CmdSeiLayout Layout(int regions, const char* colour, const std::string& appData) {
  CmdSeiLayout cmd;
  cmd.canvasWidth = 1280;
  cmd.canvasHeight = 720;
  cmd.backgroundColor = colour;
  cmd.appData = appData;
  for (int i = 0; i < regions; ++i) {
    PSeiRegion r;
    r.uid = 100 + static_cast<uint32_t>(i);
    r.x = 0.25 * (i % 4);
    // Integer division gives the row: region 5 lands at x 0.25, y 0.25, and sixteen regions fill
    // the 4 by 4 grid exactly.
    r.y = 0.25 * (i / 4);
    r.width = 0.25;
    r.height = 0.25;
    r.zOrder = static_cast<uint32_t>(i % 2);
    r.alpha = i % 3 == 0 ? 0 : 0.5;
    r.renderMode = 1;
    cmd.regions.push_back(r);
  }
  return cmd;
}

void WritePayload(const char* name, const CmdSeiLayout& cmd) {
  SeiEncoder encoder;
  encoder.setSeiInfo(cmd);
  std::vector<unsigned char> out;
  // A layout the encoder refuses leaves no seed at all, rather than a lone mode byte.
  if (!encoder.encode(out)) return;
  std::vector<uint8_t> seed = {0};
  seed.insert(seed.end(), out.begin(), out.end());
  kolvane::fuzz::WriteSeed("sei_layout_fuzzer", name, seed);
}

void WriteCommand(const char* name, const CmdSeiLayout& cmd) {
  kolvane::fuzz::FuzzInputWriter w;
  w.Write<uint8_t>(1).Write(cmd.canvasWidth).Write(cmd.canvasHeight);
  // The driver's strings: a length chosen in range, then the bytes.
  w.Write(static_cast<uint32_t>(cmd.backgroundColor.size()));
  for (char c : cmd.backgroundColor) w.Write(static_cast<uint8_t>(c));
  // The cast fixes the type that is written; a bare size_t could change the width of the count and
  // shift what follows it.
  w.Write(static_cast<uint32_t>(cmd.appData.size()));
  for (char c : cmd.appData) w.Write(static_cast<uint8_t>(c));
  w.Write(static_cast<uint32_t>(cmd.regions.size()));
  for (const PSeiRegion& r : cmd.regions) {
    w.Write(r.uid).Write(r.x).Write(r.y).Write(r.width).Write(r.height).Write(r.zOrder).Write(r.alpha).Write(
        r.renderMode);
  }
  kolvane::fuzz::WriteSeed("sei_layout_fuzzer", name, w.bytes());
}

}  // namespace

KOLVANE_FUZZ_SEEDS(sei) {
  WritePayload("payload_one_region", Layout(1, "#FF8000", ""));
  WritePayload("payload_sixteen_regions", Layout(16, "#00ff00", "application data"));
  WritePayload("payload_no_colour", Layout(3, "FF8000", ""));
  CmdSeiLayout odd = Layout(2, "#123456", "x");
  odd.regions[0].x = std::numeric_limits<double>::quiet_NaN();
  odd.regions[1].alpha = std::numeric_limits<double>::infinity();
  // Wraps to 4294967295, the largest uint32_t.
  odd.canvasWidth = static_cast<uint32_t>(-1);
  WriteCommand("command_nan_and_infinity", odd);
  WriteCommand("command_four_regions", Layout(4, "#FF8000", "layout"));
}
