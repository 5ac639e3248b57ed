/*
 * Checks how an engine picks up its optional services from the process-wide table: with nothing
 * installed, with the test mixer and with the mixing library. Each test sets the table first and
 * only then makes a SharedData, whose mixer and services are examined. As the table outlives a
 * test, none of them relies on what the one before left in it. The last two also run the library's
 * own mixer, file reader, device test and recordings.
 */
#include "voice_engine/include/voice_engine_services.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <vector>

#include "modules/audio_processing/include/audio_processing.h"
#include "tests/support/fake_audio_device.h"
#include "tests/support/temp_dir.h"
#include "voice_engine/mixing/services_registrar.h"
#include "voice_engine/shared_data.h"
#include "voice_engine/tests/test_mixer.h"

namespace TavixRTC {
namespace {

TEST(VoiceEngineServicesTest, AnEngineMadeWithAnEmptyTableHasNoMixer) {
  // Clears whatever an earlier test in the same process may have installed.
  test::TestMixer::Uninstall();
  Config config;
  kolvane::test::FakeAudioDevice device;
  SharedData shared(&config, &device);
  EXPECT_EQ(nullptr, shared.output_mixer());
  EXPECT_EQ(nullptr, shared.services().make_file_reader);
}

// Two engines are made around an Uninstall: the first must keep its mixer after the table is
// emptied, and the second must get none. A table read on each use would fail one of the two
// checks.
TEST(VoiceEngineServicesTest, TheTableIsReadWhenTheEngineIsMade) {
  test::TestMixer::Install();
  Config config;
  kolvane::test::FakeAudioDevice device;
  SharedData with(&config, &device);
  test::TestMixer::Uninstall();
  SharedData without(&config, &device);
  // The cast gives null for a missing mixer as well as for one of another type, so this one check
  // covers both.
  ASSERT_NE(nullptr, dynamic_cast<test::TestMixer*>(with.output_mixer()));
  EXPECT_EQ(nullptr, without.output_mixer());
  // The mixer gets the engine's own parts.
  ASSERT_NE(nullptr, with.services().make_mixer);
  // The context is compared by address with the engine's own parts, so a copy or a second instance
  // would fail.
  const VoiceServiceContext context = with.service_context();
  EXPECT_EQ(with.instance_id(), context.instance_id);
  EXPECT_EQ(with.audio_processing(), context.near_end);
  EXPECT_EQ(with.farend_audio_processing(), context.far_end);
  EXPECT_EQ(&device, context.device);
  EXPECT_EQ(&with.statistics(), context.statistics);
}

// Asserts guard the pointers that are used further down, while the plain expects let the remaining
// slots be reported in the same run.
TEST(VoiceEngineServicesTest, TheMixingLibraryFillsEverySlot) {
  RegisterVoiceMixingServices();
  Config config;
  kolvane::test::FakeAudioDevice device;
  SharedData shared(&config, &device);
  const VoiceEngineServices& s = shared.services();
  EXPECT_NE(nullptr, s.make_mixer);
  EXPECT_NE(nullptr, s.make_raw_audio);
  EXPECT_NE(nullptr, s.make_recordings);
  EXPECT_NE(nullptr, s.make_file_reader);
  EXPECT_NE(nullptr, s.make_device_test);
  ASSERT_NE(nullptr, shared.output_mixer());
  EXPECT_NE(nullptr, shared.output_mixer()->farend_file());
  EXPECT_NE(nullptr, shared.output_mixer()->effects());

  // No user yet: a 48 kHz stereo request is answered with silence.
  std::vector<int16_t> out(960, 1234);
  uint32_t got = 0;
  // 480 samples on each of 2 channels fill all 960 entries. They start at 1234, so the zeros
  // checked next must have been written by the mixer.
  EXPECT_EQ(0, shared.output_mixer()->PullMixedData(480, 4, 2, 48000, out.data(), got));
  for (int16_t v : out) ASSERT_EQ(0, v);

  // The per-user queries reach the mixer: an unknown user is refused.
  unsigned int ts = 0, high = 0, low = 0;
  unsigned long long ms = 0;
  EXPECT_EQ(-1, shared.output_mixer()->GetPlayoutTimestampNir(42, &ts));
  EXPECT_EQ(-1, shared.output_mixer()->GetNTP(42, high, low));
  EXPECT_EQ(-1, shared.output_mixer()->GetLastReceivedTimestamp(42, ts));
  EXPECT_EQ(-1, shared.output_mixer()->GetLastReceivedTimeMs(42, ms));
  // A user once pushed to is known.
  const uint8_t frame[320] = {};
  // The result is not checked: what matters is that the push alone makes user 42 known, so the
  // queries refused above now return 0.
  shared.output_mixer()->PushPayload(42, frame, sizeof(frame), 108, 4321, 1, 0);
  EXPECT_EQ(0, shared.output_mixer()->GetLastReceivedTimestamp(42, ts));
  EXPECT_EQ(0, shared.output_mixer()->GetLastReceivedTimeMs(42, ms));

  // A file that is not there opens no reader; the device test is the
  // devices' callback.
  auto reader = s.make_file_reader(shared.service_context());
  ASSERT_NE(nullptr, reader);
  EXPECT_FALSE(reader->Open("/nonexistent/voice.wav"));
  auto test = s.make_device_test(shared.service_context());
  ASSERT_NE(nullptr, test);
  EXPECT_NE(nullptr, test->audio_transport());
  auto recordings = s.make_recordings(shared.service_context());
  ASSERT_NE(nullptr, recordings);
  // With no recording started, both kinds must report that they are off.
  EXPECT_FALSE(recordings->call_recording());
  EXPECT_FALSE(recordings->near_end_recording());
  test::TestMixer::Uninstall();
}

TEST(VoiceEngineServicesTest, TheMixingLibraryReaderRefusesFilesWhoseBlockOutgrowsTheBuffer) {
  RegisterVoiceMixingServices();
  kolvane::test::TempDir dir;
  // 96 kHz stereo: 1920 samples in 10 ms, twice the engine's buffer.
  const std::string path = dir.path() + "/wide.wav";
  {
    SF_INFO info{};
    // For writing, libsndfile takes the rate, channels and format from this struct, so they are
    // set before the open.
    info.samplerate = 96000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(nullptr, f);
    std::vector<int16_t> zeros(1920 * 10, 0);
    // This call counts frames, not single values: 19200 values in stereo are 9600 frames, or 100
    // ms at 96 kHz.
    sf_writef_short(f, zeros.data(), static_cast<sf_count_t>(zeros.size() / 2));
    // Closed before the reader opens the path, so that the header and data are complete on disk.
    sf_close(f);
  }
  Config config;
  kolvane::test::FakeAudioDevice device;
  SharedData shared(&config, &device);
  auto reader = shared.services().make_file_reader(shared.service_context());
  // The file exists and is a well-formed WAV, so the refusal comes from its block size and not
  // from a missing or broken file.
  EXPECT_FALSE(reader->Open(path.c_str()));
  test::TestMixer::Uninstall();
}

}  // namespace
}  // namespace TavixRTC
