// The mobile echo controller's instance layer (settings, far-end buffer,
// start-up sizing, dump file) and its module component.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "modules/audio_processing/aecm/echo_control_mobile.h"
#include "modules/audio_processing/tests/echo_control_mobile_runner.h"
#include "tests/support/temp_dir.h"

namespace {

struct Instance {
  void* h = nullptr;
  explicit Instance(int rate = 16000) {
    EXPECT_EQ(0, TavixRtcAecm_Create(&h));
    if (rate > 0) {
      EXPECT_EQ(0, TavixRtcAecm_Init(h, rate));
    }
  }
  ~Instance() { TavixRtcAecm_Free(h); }
};

std::vector<int16_t> Noise(size_t n, uint32_t seed, int amplitude) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int16_t> v(n);
  for (auto& s : v) s = int16_t(d(gen));
  return v;
}

// Records of para_part0.bin, four int16 each.
std::vector<std::vector<int16_t>> ReadDump(const std::string& path) {
  std::vector<std::vector<int16_t>> records;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return records;
  int16_t r[4];
  while (std::fread(r, sizeof(int16_t), 4, f) == 4) records.push_back({r[0], r[1], r[2], r[3]});
  std::fclose(f);
  return records;
}

// A call without dumping closes the process's dump file (a null far end is
// refused after the dump handling, so nothing else changes).
void CloseDump(void* inst) {
  EXPECT_EQ(-1, TavixRtcAecm_BufferFarend(inst, nullptr, 160, nullptr, 0));
}

// Runs the body in a fresh working directory, where the dump file goes.
class InTempDir {
 public:
  InTempDir() : dir_(kolvane::test::MakeTempDir("aecm_dump_")) {
    EXPECT_NE(nullptr, getcwd(old_, sizeof(old_)));
    EXPECT_EQ(0, chdir(dir_.c_str()));
  }
  ~InTempDir() {
    EXPECT_EQ(0, chdir(old_));
    kolvane::test::RemoveTree(dir_);
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  char old_[4096];
};

TEST(EchoControlMobileInstance, RatesAndArguments) {
  Instance inst(0);
  EXPECT_EQ(-1, TavixRtcAecm_Init(inst.h, 44100));
  EXPECT_EQ(AECM_BAD_PARAMETER_ERROR, TavixRtcAecm_get_error_code(inst.h));
  int16_t block[160] = {0};
  // Not yet initialised.
  EXPECT_EQ(-1, TavixRtcAecm_BufferFarend(inst.h, block, 160, nullptr, 0));
  EXPECT_EQ(AECM_UNINITIALIZED_ERROR, TavixRtcAecm_get_error_code(inst.h));
  for (int rate : {8000, 16000, 32000, 48000}) EXPECT_EQ(0, TavixRtcAecm_Init(inst.h, rate));
  EXPECT_EQ(-1, TavixRtcAecm_Create(nullptr));
  EXPECT_EQ(-1, TavixRtcAecm_Free(nullptr));
  EXPECT_EQ(-1, TavixRtcAecm_get_error_code(nullptr));
  EXPECT_EQ(130u, TavixRtcAecm_echo_path_size_bytes());

  // A 120-sample block is refused and leaves the output untouched.
  std::vector<int16_t> near = Noise(160, 1, 1000), out(160, 77);
  EXPECT_EQ(-1, TavixRtcAecm_Process(inst.h, near.data(), nullptr, out.data(), 120, 0, nullptr,
                                     nullptr, 0));
  EXPECT_EQ(AECM_BAD_PARAMETER_ERROR, TavixRtcAecm_get_error_code(inst.h));
  EXPECT_EQ(std::vector<int16_t>(160, 77), out);
  EXPECT_EQ(-1, TavixRtcAecm_Process(inst.h, nullptr, nullptr, out.data(), 160, 0, nullptr,
                                     nullptr, 0));
  EXPECT_EQ(AECM_NULL_POINTER_ERROR, TavixRtcAecm_get_error_code(inst.h));
  EXPECT_EQ(-1, TavixRtcAecm_BufferFarend(inst.h, nullptr, 160, nullptr, 0));
  EXPECT_EQ(AECM_NULL_POINTER_ERROR, TavixRtcAecm_get_error_code(inst.h));
  EXPECT_EQ(-1, TavixRtcAecm_BufferFarend(inst.h, block, 100, nullptr, 0));
  EXPECT_EQ(AECM_BAD_PARAMETER_ERROR, TavixRtcAecm_get_error_code(inst.h));
}

TEST(EchoControlMobileInstance, SettingsCheckedBeforeStored) {
  Instance inst;
  AecmConfig config;
  ASSERT_EQ(0, TavixRtcAecm_get_config(inst.h, &config));
  EXPECT_EQ(1, config.cngMode);
  EXPECT_EQ(3, config.echoMode);
  EXPECT_EQ(0, config.epdMode);
  EXPECT_EQ(-1, TavixRtcAecm_get_config(inst.h, nullptr));
  EXPECT_EQ(AECM_NULL_POINTER_ERROR, TavixRtcAecm_get_error_code(inst.h));

  for (int16_t bad_mode : {int16_t(7), int16_t(-1), int16_t(5)}) {
    AecmConfig wanted = {0, bad_mode, 1, 9};
    EXPECT_EQ(-1, TavixRtcAecm_set_config(inst.h, wanted));
    EXPECT_EQ(AECM_BAD_PARAMETER_ERROR, TavixRtcAecm_get_error_code(inst.h));
    AecmConfig now;
    ASSERT_EQ(0, TavixRtcAecm_get_config(inst.h, &now));
    // Nothing of a refused setting is kept.
    EXPECT_EQ(1, now.cngMode);
    EXPECT_EQ(3, now.echoMode);
    EXPECT_EQ(0, now.epdMode);
  }
  for (AecmConfig bad : {AecmConfig{2, 3, 0, 0}, AecmConfig{-1, 3, 0, 0}, AecmConfig{1, 3, 2, 0}}) {
    EXPECT_EQ(-1, TavixRtcAecm_set_config(inst.h, bad));
    EXPECT_EQ(AECM_BAD_PARAMETER_ERROR, TavixRtcAecm_get_error_code(inst.h));
  }
  AecmConfig good = {0, 4, 1, 1234};
  ASSERT_EQ(0, TavixRtcAecm_set_config(inst.h, good));
  ASSERT_EQ(0, TavixRtcAecm_get_config(inst.h, &config));
  EXPECT_EQ(0, config.cngMode);
  EXPECT_EQ(4, config.echoMode);
  EXPECT_EQ(1, config.epdMode);
}

TEST(EchoControlMobileInstance, EchoPathRoundTrip) {
  Instance inst;
  int16_t path[65], back[65];
  for (int k = 0; k < 65; ++k) path[k] = int16_t(100 * k - 3000);
  EXPECT_EQ(-1, TavixRtcAecm_InitEchoPath(inst.h, path, 129));
  EXPECT_EQ(AECM_BAD_PARAMETER_ERROR, TavixRtcAecm_get_error_code(inst.h));
  EXPECT_EQ(-1, TavixRtcAecm_InitEchoPath(inst.h, nullptr, 130));
  EXPECT_EQ(AECM_NULL_POINTER_ERROR, TavixRtcAecm_get_error_code(inst.h));
  ASSERT_EQ(0, TavixRtcAecm_InitEchoPath(inst.h, path, 130));
  ASSERT_EQ(0, TavixRtcAecm_GetEchoPath(inst.h, back, 130));
  EXPECT_EQ(0, std::memcmp(path, back, 130));
}

// During start-up the output is the near end exactly; a steady 100 ms delay
// at 16 kHz (stored as 110) sizes the start buffer to 16 frames after six
// blocks, a far-end buffer of 20 frames is cut to 16 and echo control starts
// with the next block. The dump records show each step.
TEST(EchoControlMobileInstance, StartupSizingAndDump) {
  InTempDir dir;
  Instance inst(16000);
  const std::vector<int16_t> far = Noise(160 * 40, 2, 8000);
  const std::vector<int16_t> near = Noise(160 * 40, 3, 4000);
  std::vector<int16_t> out(160);
  // 14 far blocks (28 frames) before the first near block: too many.
  for (int b = 0; b < 14; ++b)
    ASSERT_EQ(0, TavixRtcAecm_BufferFarend(inst.h, &far[160 * b], 160, nullptr, 1));
  for (int b = 0; b < 6; ++b) {
    ASSERT_EQ(0, TavixRtcAecm_Process(inst.h, &near[160 * b], nullptr, out.data(), 160, 100,
                                      nullptr, nullptr, 1));
    EXPECT_EQ(0, std::memcmp(&near[160 * b], out.data(), 320)) << b;
  }
  ASSERT_EQ(0, TavixRtcAecm_BufferFarend(inst.h, &far[160 * 14], 160, nullptr, 0));
  const std::vector<std::vector<int16_t>> records = ReadDump(dir.path("para_part0.bin"));
  ASSERT_EQ(20u, records.size());
  for (int i = 0; i < 14; ++i) EXPECT_EQ(std::vector<int16_t>(4, int16_t(i + 1)), records[size_t(i)]);
  for (int b = 0; b < 6; ++b) {
    const std::vector<int16_t>& r = records[size_t(14 + b)];
    EXPECT_EQ(14 - b - 1, r[0]);         // far frame counter after the decrement
    EXPECT_EQ(28, r[1]);                 // filled far frames
    EXPECT_EQ(110, r[2]);                // delay + 10
    EXPECT_EQ(b < 5 ? 1 : 0, r[3]) << b;  // start-up ends in the sixth block
  }
}

TEST(EchoControlMobileInstance, StartBufferCutTo16Frames) {
  InTempDir dir;
  Instance inst(16000);
  std::vector<int16_t> block(160, 100), out(160);
  for (int b = 0; b < 5; ++b) {
    ASSERT_EQ(0, TavixRtcAecm_Process(inst.h, block.data(), nullptr, out.data(), 160, 100,
                                      nullptr, nullptr, 1));
  }
  for (int b = 0; b < 10; ++b)  // 20 frames waiting
    ASSERT_EQ(0, TavixRtcAecm_BufferFarend(inst.h, block.data(), 160, nullptr, 1));
  ASSERT_EQ(0, TavixRtcAecm_Process(inst.h, block.data(), nullptr, out.data(), 160, 100, nullptr,
                                    nullptr, 1));
  // Normal phase: the next block reads two frames of the 16 left.
  ASSERT_EQ(0, TavixRtcAecm_Process(inst.h, block.data(), nullptr, out.data(), 160, 100, nullptr,
                                    nullptr, 1));
  CloseDump(inst.h);
  const std::vector<std::vector<int16_t>> records = ReadDump(dir.path("para_part0.bin"));
  ASSERT_EQ(17u, records.size());
  EXPECT_EQ(20, records[15][1]);
  EXPECT_EQ(0, records[15][3]);
  EXPECT_EQ(15, records[16][1]);  // 16 before the first read, 15 before the second
}

TEST(EchoControlMobileInstance, DelayOutOfRangeIsClampedAndProcessed) {
  InTempDir dir;
  Instance inst(16000);
  std::vector<int16_t> near = Noise(160, 4, 1000), out(160);
  EXPECT_EQ(-1, TavixRtcAecm_Process(inst.h, near.data(), nullptr, out.data(), 160, 600, nullptr,
                                     nullptr, 1));
  EXPECT_EQ(AECM_BAD_PARAMETER_WARNING, TavixRtcAecm_get_error_code(inst.h));
  EXPECT_EQ(near, out);
  EXPECT_EQ(-1, TavixRtcAecm_Process(inst.h, near.data(), nullptr, out.data(), 160, -13, nullptr,
                                     nullptr, 1));
  CloseDump(inst.h);
  const std::vector<std::vector<int16_t>> records = ReadDump(dir.path("para_part0.bin"));
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(510, records[0][2]);
  EXPECT_EQ(10, records[1][2]);
}

TEST(EchoControlMobileInstance, FullFarBufferDropsOldestCounted) {
  Instance inst(16000);
  std::vector<int16_t> out(160);
  for (int b = 0; b < 30; ++b) {
    std::vector<int16_t> block(160, int16_t(b));
    ASSERT_EQ(0, TavixRtcAecm_BufferFarend(inst.h, block.data(), 160, block.data(), 0));
  }
  // 4800 samples offered to a 4000-sample buffer: the oldest 800 went.
  EXPECT_EQ(800, TavixRtcAecm_get_far_dropped(inst.h));
  EXPECT_EQ(-1, TavixRtcAecm_get_far_dropped(nullptr));
}

// Past start-up with no far end at all, the last far frame (silence) is used
// again and processing goes on.
TEST(EchoControlMobileInstance, EmptyFarBufferReusesLastFrame) {
  Instance inst(8000);
  const std::vector<int16_t> near = Noise(80 * 100, 5, 2000);
  std::vector<int16_t> out(80);
  for (int b = 0; b < 100; ++b) {
    ASSERT_EQ(0, TavixRtcAecm_Process(inst.h, &near[80 * size_t(b)], nullptr, out.data(), 80, 0,
                                      nullptr, nullptr, 0));
  }
  int status = -1;
  EXPECT_EQ(0, TavixRtcAecm_get_echo_status(inst.h, &status));
  EXPECT_GE(status, 0);
  EXPECT_LE(status, 3);
}

// ---- The component through the module ------------------------------------------

using kolvane::test::MobileModule;
using TavixRTC::AudioFrame;
using TavixRTC::AudioProcessing;
using TavixRTC::EchoControlMobile;

// The route the device reports is the processing's echo mode: one type, of
// 32 bits, for both (the device and processing headers are both included here).
static_assert(std::is_same<decltype(&EchoControlMobile::set_routing_mode),
                           int (EchoControlMobile::*)(TavixRTC::RoutingMode)>::value &&
                  std::is_same<decltype(&TavixRTC::AudioDeviceObserver::OnMacDataSourceChange),
                               void (TavixRTC::AudioDeviceObserver::*)(TavixRTC::RoutingMode)>::value,
              "one route type for the device and the processing");
static_assert(std::is_same<std::underlying_type<TavixRTC::RoutingMode>::type, int32_t>::value,
              "the route is a 32-bit value");
static_assert(TavixRTC::kRoutingBuiltInSpeaker == TavixRTC::kSpeakerphone &&
                  TavixRTC::kRoutingOther == TavixRTC::kQuietEarpieceOrHeadset,
              "the device's routes are the processing's modes 3 and 0");

TEST(EchoControlMobileComponent, Settings) {
  MobileModule m(16000);
  EchoControlMobile* ecm = m.apm->echo_control_mobile();
  EXPECT_TRUE(ecm->is_enabled());
  EXPECT_EQ(0, ecm->set_routing_mode(TavixRTC::kLoudSpeakerphone));
  EXPECT_EQ(AudioProcessing::kBadParameterError,
            ecm->set_routing_mode(static_cast<TavixRTC::RoutingMode>(5)));
  EXPECT_EQ(AudioProcessing::kBadParameterError,
            ecm->set_routing_mode(static_cast<TavixRTC::RoutingMode>(-1)));
  EXPECT_EQ(0, ecm->enable_comfort_noise(false));
  EXPECT_FALSE(ecm->is_comfort_noise_enabled());
  EXPECT_EQ(0, ecm->set_magic_id(0x10009));  // only the low 16 bits go on
  EXPECT_EQ(130u, EchoControlMobile::echo_path_size_bytes());
  EXPECT_EQ(0, ecm->db_suppressed());

  int16_t path[65], back[65];
  for (int k = 0; k < 65; ++k) path[k] = int16_t(1500 + k);
  EXPECT_EQ(AudioProcessing::kNullPointerError, ecm->SetEchoPath(nullptr, 130));
  EXPECT_EQ(AudioProcessing::kBadParameterError, ecm->SetEchoPath(path, 129));
  EXPECT_EQ(AudioProcessing::kBadParameterError, ecm->SetEchoPath(path, 131));
  EXPECT_EQ(AudioProcessing::kNullPointerError, ecm->GetEchoPath(nullptr, 130));
  EXPECT_EQ(AudioProcessing::kBadParameterError, ecm->GetEchoPath(back, 129));
  ASSERT_EQ(0, ecm->SetEchoPath(path, 130));
  ASSERT_EQ(0, ecm->GetEchoPath(back, 130));
  EXPECT_EQ(0, std::memcmp(path, back, 130));
  // The path survives a re-initialisation of the module.
  ASSERT_EQ(0, m.apm->set_sample_rate_hz(8000));
  std::memset(back, 0, sizeof(back));
  ASSERT_EQ(0, ecm->GetEchoPath(back, 130));
  EXPECT_EQ(0, std::memcmp(path, back, 130));

  EXPECT_EQ(0, ecm->Enable(false));
  EXPECT_EQ(AudioProcessing::kNotEnabledError, ecm->GetEchoPath(back, 130));
}

TEST(EchoControlMobileComponent, ExcludesTheEchoCanceller) {
  MobileModule m(16000);
  ASSERT_EQ(0, m.apm->echo_control_mobile()->Enable(false));
  if (m.apm->echo_cancellation()->Enable(true) != 0) GTEST_SKIP() << "no echo canceller yet";
  EXPECT_EQ(AudioProcessing::kBadParameterError, m.apm->echo_control_mobile()->Enable(true));
  EXPECT_FALSE(m.apm->echo_control_mobile()->is_enabled());
  EXPECT_EQ(0, m.apm->echo_control_mobile()->Enable(false));
}

TEST(EchoControlMobileComponent, CaptureNeedsTheStreamDelay) {
  MobileModule m(16000);
  AudioFrame frame, copy;
  const std::vector<int16_t> mic = Noise(160, 6, 3000);
  kolvane::test::LoadFrame(&frame, mic.data(), 16000);
  copy.CopyFrom(frame);
  EXPECT_EQ(AudioProcessing::kStreamParameterNotSetError, m.apm->ProcessStream(&frame));
  EXPECT_EQ(0, std::memcmp(frame.samples_, copy.samples_, sizeof(int16_t) * 160));
}

// At 32 kHz the upper band goes to the controller, which mutes it outside
// near-end-only blocks: a far-end-free 12 kHz tone leaves the module at a
// fraction of its level once start-up is over. At 16 kHz nothing is split.
TEST(EchoControlMobileComponent, UpperBandAt32kHz) {
  MobileModule m(32000);
  const int rate = 32000, block = rate / 100;
  std::vector<int16_t> far(size_t(block) * 300, 0), mic(far.size());
  for (size_t i = 0; i < mic.size(); ++i)
    mic[i] = int16_t(6000 * std::sin(2 * M_PI * 12000.0 * double(i) / rate));
  const std::vector<int16_t> out = kolvane::test::RunMobile(&m, far, mic, rate, 0);
  double in_p = 0, out_p = 0;
  for (size_t i = mic.size() / 2; i < mic.size(); ++i) {
    in_p += double(mic[i]) * mic[i];
    out_p += double(out[i]) * out[i];
  }
  EXPECT_LT(out_p, in_p * 0.01);
}

TEST(EchoControlMobileComponent, EchoStateFollowsBlocks) {
  MobileModule m(16000);
  const std::vector<int16_t> far = Noise(160 * 200, 7, 8000);
  std::vector<int16_t> mic(far.size());
  for (size_t i = 0; i < mic.size(); ++i) mic[i] = int16_t(far[i] / 4);
  kolvane::test::RunMobile(&m, far, mic, 16000, 0);
  const int state = m.apm->echo_control_mobile()->echo_state();
  EXPECT_GE(state, 0);
  EXPECT_LE(state, 3);
}

}  // namespace
