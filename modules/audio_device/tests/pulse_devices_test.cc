// The platform device over a private PulseAudio daemon: its null sinks and
// their monitors as devices, devices coming and going through the server's
// subscription, and volume and mute reaching the server. A daemon that does
// not start fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/tests/fake_transport.h"
#include "platform/coreaudio/pulse_backend.h"
#include "platform/coreaudio/virtual_devices.h"
#include "system_wrappers/interface/config.h"
#include "modules/audio_device/tests/pulse_fixture.h"

namespace {

using namespace platform::coreaudio;
using TavixRTC::AudioDeviceModule;
using kolvane::test::RecordingTransport;

// Wakes a waiting test whenever the device list changes.
struct DeviceListWatch {
  std::mutex mutex;
  std::condition_variable changed;
  int changes = 0;
  static OSStatus Changed(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* client) {
    auto* self = static_cast<DeviceListWatch*>(client);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->changes++;
    self->changed.notify_all();
    return 0;
  }
  // Waits (at most |ms|) for a change after |seen| changes.
  void WaitBeyond(int seen, int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return changes > seen; });
  }
  int Changes() {
    std::lock_guard<std::mutex> lock(mutex);
    return changes;
  }
};

std::string NameOf(AudioDeviceID id) {
  AudioObjectPropertyAddress a = {kAudioDevicePropertyDeviceName, kAudioObjectPropertyScopeGlobal, 0};
  char name[256];
  UInt32 size = sizeof(name);
  if (AudioObjectGetPropertyData(id, &a, 0, nullptr, &size, name) != 0) return "";
  return name;
}

UInt32 ChannelsOf(AudioDeviceID id, bool input) {
  AudioObjectPropertyAddress a = {kAudioDevicePropertyStreamConfiguration,
                                  input ? kAudioDevicePropertyScopeInput : kAudioDevicePropertyScopeOutput, 0};
  AudioBufferList list;
  UInt32 size = sizeof(list);
  if (AudioObjectGetPropertyData(id, &a, 0, nullptr, &size, &list) != 0 || list.mNumberBuffers == 0) return 0;
  return list.mBuffers[0].mNumberChannels;
}

// The device whose server name is |paName| (a device's name ends with it
// in parentheses), 0 when not listed.
AudioDeviceID Named(const std::string& paName) {
  AudioObjectPropertyAddress a = {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
  AudioDeviceID ids[64];
  UInt32 size = sizeof(ids);
  if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, ids) != 0) return 0;
  const std::string suffix = "(" + paName + ")";
  for (UInt32 i = 0; i < size / sizeof(AudioDeviceID); i++) {
    const std::string name = NameOf(ids[i]);
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return ids[i];
    }
  }
  return 0;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The first percentage in `pactl get-sink-volume` output, -1 without one.
int FirstPercent(const std::string& text) {
  const size_t pct = text.find('%');
  if (pct == std::string::npos) return -1;
  size_t start = pct;
  while (start > 0 && isdigit(static_cast<unsigned char>(text[start - 1]))) start--;
  return start == pct ? -1 : std::atoi(text.substr(start, pct - start).c_str());
}

class PulseDevicesTest : public kolvane::test::PulseBackendTest {
 protected:
  // Runs pactl until its output satisfies |pred| (at most |seconds|).
  template <typename Pred>
  bool WaitForPactl(const std::vector<std::string>& args, Pred pred, std::string* last, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
      if (daemon.Run(args, last) == 0 && pred(*last)) return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  RecordingTransport transport;
};

TEST_F(PulseDevicesTest, SinksAndMonitorsAreListedWithTheDefaultFirst) {
  const AudioDeviceID out = Named("kv_out"), mic = Named("kv_mic");
  const AudioDeviceID outMonitor = Named("kv_out.monitor"), micMonitor = Named("kv_mic.monitor");
  ASSERT_NE(out, 0u);
  ASSERT_NE(mic, 0u);
  ASSERT_NE(outMonitor, 0u);
  ASSERT_NE(micMonitor, 0u);
  // Sinks are outputs only, sources inputs only, at the sink's format.
  EXPECT_EQ(ChannelsOf(out, false), 2u);
  EXPECT_EQ(ChannelsOf(out, true), 0u);
  EXPECT_EQ(ChannelsOf(outMonitor, true), 2u);
  EXPECT_EQ(ChannelsOf(outMonitor, false), 0u);
  AudioObjectPropertyAddress fmt = {kAudioDevicePropertyStreamFormat, kAudioDevicePropertyScopeOutput, 0};
  AudioStreamBasicDescription f;
  UInt32 size = sizeof(f);
  ASSERT_EQ(AudioObjectGetPropertyData(out, &fmt, 0, nullptr, &size, &f), 0);
  EXPECT_EQ(f.mSampleRate, 48000.0);
  EXPECT_TRUE(f.mFormatFlags & kAudioFormatFlagIsFloat);
  EXPECT_EQ(f.mBytesPerFrame, 8u);
  AudioObjectPropertyAddress hog = {kAudioDevicePropertyHogMode, kAudioDevicePropertyScopeOutput, 0};
  pid_t owner = 0;
  size = sizeof(owner);
  ASSERT_EQ(AudioObjectGetPropertyData(out, &hog, 0, nullptr, &size, &owner), 0);
  EXPECT_EQ(owner, -1);
  AudioObjectPropertyAddress source = {kAudioDevicePropertyDataSource, kAudioDevicePropertyScopeOutput, 0};
  EXPECT_FALSE(AudioObjectHasProperty(out, &source));

  std::string defaultSink, defaultSource;
  ASSERT_EQ(daemon.Run({"pactl", "get-default-sink"}, &defaultSink), 0);
  ASSERT_EQ(daemon.Run({"pactl", "get-default-source"}, &defaultSource), 0);
  MakeModule(&transport);
  char name[128], guid[128];
  ASSERT_EQ(adm->PlayoutDeviceName(0, name, guid), 0);
  EXPECT_EQ(std::string(name), "default (" + NameOf(Named(Trim(defaultSink))) + ")");
  ASSERT_EQ(adm->RecordingDeviceName(0, name, guid), 0);
  EXPECT_EQ(std::string(name), "default (" + NameOf(Named(Trim(defaultSource))) + ")");
  // Each sink and source once, the default among them at 0.
  EXPECT_EQ(adm->PlayoutDevices(), 2);
  EXPECT_EQ(adm->RecordingDevices(), 2);
  EXPECT_EQ(Index(false, Trim(defaultSink)), 0);
  EXPECT_EQ(Index(true, Trim(defaultSource)), 0);
  EXPECT_GE(Index(false, "kv_out"), 0);
  EXPECT_GE(Index(false, "kv_mic"), 0);
  EXPECT_GE(Index(true, "kv_out.monitor"), 0);
  EXPECT_GE(Index(true, "kv_mic.monitor"), 0);
}

TEST_F(PulseDevicesTest, AddedSinkIsSeenAndUnloadingTheRecordedOneIsAnError) {
  DeviceListWatch watch;
  AudioObjectPropertyAddress devices = {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
  ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, DeviceListWatch::Changed, &watch), 0);
  std::string module;
  const auto loaded = std::chrono::steady_clock::now();
  ASSERT_EQ(daemon.Run({"pactl", "load-module", "module-null-sink", "sink_name=kv_new", "rate=48000"}, &module), 0);
  AudioDeviceID added = 0;
  const auto deadline = loaded + std::chrono::seconds(10);
  while ((added = Named("kv_new.monitor")) == 0 && std::chrono::steady_clock::now() < deadline) {
    watch.WaitBeyond(watch.Changes(), 100);
  }
  ASSERT_NE(added, 0u);
  ASSERT_NE(Named("kv_new"), 0u);
  std::printf("kv_new listed %lld ms after pactl returned\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - loaded)
                                         .count()));
  // The list a query reads is fresh at once; the listeners hear of the change
  // from the server's subscription, which may come a moment later.
  while (watch.Changes() == 0 && std::chrono::steady_clock::now() < deadline) watch.WaitBeyond(0, 100);
  EXPECT_GT(watch.Changes(), 0);

  kolvane::test::RecordingObserver observer;
  MakeModule(&transport);
  adm->RegisterEventObserver(&observer);
  const int index = Index(true, "kv_new.monitor");
  ASSERT_GE(index, 0);
  ASSERT_EQ(adm->SetRecordingDevice(static_cast<uint16_t>(index)), 0);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  ASSERT_TRUE(transport.WaitFor([](RecordingTransport& t) { return t.RecordedCountLocked() >= 10; }));

  const int before = watch.Changes();
  ASSERT_EQ(daemon.Run({"pactl", "unload-module", Trim(module)}), 0);
  const auto unloaded = std::chrono::steady_clock::now();
  const auto errorDeadline = unloaded + std::chrono::seconds(10);
  while (observer.errors.empty() && std::chrono::steady_clock::now() < errorDeadline) {
    watch.WaitBeyond(before, 20);
    adm->Process();
  }
  std::printf("recording error %lld ms after pactl unloaded the sink\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - unloaded)
                                         .count()));
  adm->Process();
  // The server removes the sink and its monitor as two changes of the device
  // list; each finds the open microphone dead and raises the error again, so
  // a poll between them reports it twice.
  ASSERT_GE(observer.errors.size(), 1u);
  ASSERT_LE(observer.errors.size(), 2u);
  for (int error : observer.errors) EXPECT_EQ(error, TavixRTC::AudioDeviceObserver::kRecordingError);
  EXPECT_EQ(Named("kv_new.monitor"), 0u);
  EXPECT_EQ(adm->StopRecording(), 0);
  ASSERT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &devices, DeviceListWatch::Changed, &watch),
            0);
}

TEST_F(PulseDevicesTest, VolumeAndMuteReachTheServerAndComeBack) {
  MakeModule(&transport);
  const int index = Index(false, "kv_out");
  ASSERT_GE(index, 0);
  ASSERT_EQ(adm->SetPlayoutDevice(static_cast<uint16_t>(index)), 0);
  ASSERT_EQ(adm->InitSpeaker(), 0);
  ASSERT_EQ(adm->SetSpeakerVolume(128), 0);
  std::string text;
  EXPECT_TRUE(WaitForPactl({"pactl", "get-sink-volume", "kv_out"},
                           [](const std::string& t) { return FirstPercent(t) >= 49 && FirstPercent(t) <= 51; },
                           &text))
      << text;
  ASSERT_EQ(adm->SetSpeakerMute(true), 0);
  EXPECT_TRUE(WaitForPactl({"pactl", "get-sink-mute", "kv_out"},
                           [](const std::string& t) { return t.find("yes") != std::string::npos; }, &text))
      << text;
  bool muted = false;
  EXPECT_EQ(adm->SpeakerMute(&muted), 0);
  EXPECT_TRUE(muted);

  // A change made on the server reads back through the subscription.
  ASSERT_EQ(daemon.Run({"pactl", "set-sink-volume", "kv_out", "25%"}), 0);
  uint32_t volume = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (adm->SpeakerVolume(&volume) == 0 && volume >= 62 && volume <= 65) break;
    daemon.Run({"pactl", "get-sink-volume", "kv_out"});  // a round trip to the server between reads
  }
  EXPECT_GE(volume, 62u);
  EXPECT_LE(volume, 65u);
}

// What the caller set reads back at once and stays, though the server's
// answers to lookups made for the sets before it arrive afterwards; the
// server ends with the last one.
TEST_F(PulseDevicesTest, AVolumeSetReadsBackThoughOlderAnswersArriveAfterIt) {
  MakeModule(&transport);
  const int index = Index(false, "kv_out");
  ASSERT_GE(index, 0);
  ASSERT_EQ(adm->SetPlayoutDevice(static_cast<uint16_t>(index)), 0);
  ASSERT_EQ(adm->InitSpeaker(), 0);
  const uint32_t levels[] = {0, 255, 40, 200, 0, 255, 128, 10, 250, 64};
  for (int round = 0; round < 3; ++round) {
    for (uint32_t level : levels) {
      ASSERT_EQ(adm->SetSpeakerVolume(level), 0);
      // Reads between round trips to the server, which give the answers to
      // earlier lookups their time to come in.
      for (int read = 0; read < 3; ++read) {
        uint32_t volume = 999;
        ASSERT_EQ(adm->SpeakerVolume(&volume), 0);
        ASSERT_NEAR(static_cast<double>(volume), static_cast<double>(level), 1.0)
            << "round " << round << ", read " << read << " after setting " << level;
        if (read < 2) daemon.Run({"pactl", "get-sink-volume", "kv_out"});
      }
    }
  }
  std::string text;
  EXPECT_TRUE(WaitForPactl({"pactl", "get-sink-volume", "kv_out"},
                           [](const std::string& t) { return FirstPercent(t) >= 24 && FirstPercent(t) <= 26; },
                           &text))
      << text;
}

}  // namespace

namespace {

// PULSE_SINK and PULSE_SOURCE name this process's defaults, whatever the
// server's are: two users on one server each play and record on their own.
TEST_F(PulseDevicesTest, PulseSinkAndSourceNameThisProcesssDefaults) {
  std::string serverSink, serverSource;
  ASSERT_EQ(daemon.Run({"pactl", "get-default-sink"}, &serverSink), 0);
  ASSERT_EQ(daemon.Run({"pactl", "get-default-source"}, &serverSource), 0);
  // Neither is the server's default.
  const std::string sink = Trim(serverSink) == "kv_mic" ? "kv_out" : "kv_mic";
  const std::string source = Trim(serverSource) == "kv_out.monitor" ? "kv_mic.monitor" : "kv_out.monitor";
  setenv("PULSE_SINK", sink.c_str(), 1);
  setenv("PULSE_SOURCE", source.c_str(), 1);
  ASSERT_TRUE(SelectAudioBackend(AudioBackend::kVirtual));
  ASSERT_TRUE(SelectAudioBackend(AudioBackend::kPulse, 5000));
  MakeModule(&transport);
  char name[128], guid[128];
  ASSERT_EQ(adm->PlayoutDeviceName(0, name, guid), 0);
  EXPECT_EQ(std::string(name), "default (" + NameOf(Named(sink)) + ")");
  ASSERT_EQ(adm->RecordingDeviceName(0, name, guid), 0);
  EXPECT_EQ(std::string(name), "default (" + NameOf(Named(source)) + ")");
  unsetenv("PULSE_SINK");
  unsetenv("PULSE_SOURCE");
  // Without them the server's defaults are the process's again.
  adm->Release();
  adm = nullptr;
  ASSERT_TRUE(SelectAudioBackend(AudioBackend::kVirtual));
  ASSERT_TRUE(SelectAudioBackend(AudioBackend::kPulse, 5000));
  MakeModule(&transport);
  ASSERT_EQ(adm->PlayoutDeviceName(0, name, guid), 0);
  EXPECT_EQ(std::string(name), "default (" + NameOf(Named(Trim(serverSink))) + ")");
}

// The backend named in the environment is the one a new platform device
// finds; an unknown name leaves the virtual devices, no name at all takes
// the server when one answers.
TEST_F(PulseDevicesTest, TheEnvironmentChoosesTheBackend) {
  const char* old = std::getenv("KOLVANE_AUDIO_BACKEND");
  const std::string saved = old ? old : "";
  ASSERT_TRUE(SelectAudioBackend(AudioBackend::kVirtual));
  setenv("KOLVANE_AUDIO_BACKEND", "pulse", 1);
  InstallProcessDefaultDevices();
  EXPECT_TRUE(PulseBackendActive());
  EXPECT_NE(Named("kv_mic.monitor"), 0u);
  setenv("KOLVANE_AUDIO_BACKEND", "no-such-backend", 1);
  InstallProcessDefaultDevices();
  EXPECT_FALSE(PulseBackendActive());
  EXPECT_EQ(Named("kv_mic.monitor"), 0u);
  setenv("KOLVANE_AUDIO_BACKEND", "auto", 1);
  InstallProcessDefaultDevices();
  EXPECT_TRUE(PulseBackendActive());
  setenv("KOLVANE_AUDIO_BACKEND", "virtual", 1);
  InstallProcessDefaultDevices();
  EXPECT_FALSE(PulseBackendActive());
  // Named by nobody, the backend is the system's sound: this server, which
  // answers.
  unsetenv("KOLVANE_AUDIO_BACKEND");
  InstallProcessDefaultDevices();
  EXPECT_TRUE(PulseBackendActive());
  EXPECT_NE(Named("kv_mic.monitor"), 0u);
  if (old) {
    setenv("KOLVANE_AUDIO_BACKEND", saved.c_str(), 1);
  } else {
    unsetenv("KOLVANE_AUDIO_BACKEND");
  }
  InstallProcessDefaultDevices();
}

}  // namespace

namespace {

// The server going away takes every device with it: recording from one of
// them is reported as an error, not left waiting on a dead stream.
TEST_F(PulseDevicesTest, AServerThatGoesAwayIsARecordingError) {
  kolvane::test::RecordingObserver observer;
  MakeModule(&transport);
  adm->RegisterEventObserver(&observer);
  const int index = Index(true, "kv_mic.monitor");
  ASSERT_GE(index, 0);
  ASSERT_EQ(adm->SetRecordingDevice(static_cast<uint16_t>(index)), 0);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  ASSERT_TRUE(transport.WaitFor([](RecordingTransport& t) { return t.RecordedCountLocked() >= 10; }));
  DeviceListWatch watch;
  AudioObjectPropertyAddress devices = {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
  ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, DeviceListWatch::Changed, &watch), 0);
  daemon.Stop();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto recording = [&observer] {
    for (auto e : observer.errors) {
      if (e == TavixRTC::AudioDeviceObserver::kRecordingError) return true;
    }
    return false;
  };
  while (!recording() && std::chrono::steady_clock::now() < deadline) {
    watch.WaitBeyond(0, 20);
    adm->Process();
  }
  adm->Process();
  // The output the module had selected went too: a playout error may come
  // beside it, but the recording error comes exactly once.
  int recordingErrors = 0;
  for (auto e : observer.errors) {
    recordingErrors += e == TavixRTC::AudioDeviceObserver::kRecordingError ? 1 : 0;
  }
  EXPECT_EQ(recordingErrors, 1);
  EXPECT_EQ(Named("kv_mic.monitor"), 0u);
  EXPECT_EQ(adm->StopRecording(), 0);
  ASSERT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &devices, DeviceListWatch::Changed, &watch),
            0);
}

}  // namespace
