// The device surfaces of the built libKolvane.so with its real media engine:
// the engine's audio and video device managers and the plug-in's page
// messages, on the virtual devices and on a private PulseAudio server,
// before a join and during a call on the local test service. Each case of
// the table has the code it must return and the effect it must have (the
// device listed, the device chosen read back, the volume read back, or
// nothing changed after a refused call). Each test runs in a process of its
// own, so each engine is the only one of its process.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ppapi/host/host.h"
#include "plugin/module/tests/tone_wav.h"
#include "sdk/rtc/engine/api/rtc_device_manager.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/engine/api/rtc_engine_parameter.h"
#include "tests/service/service_process.h"
#include "tests/support/local_services.h"
#include "tests/support/null_event_handler.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace tavix::rtc;

constexpr std::chrono::seconds kWait(30);
const char kAppId[] = "0123456789abcdef0123456789abcdef";
constexpr int kInvalidArgument = -2;
// Set in the process a test runs in (see DeviceSurfaces::runsHere).
const char kChildVariable[] = "KOLVANE_DEVICES_TEST_PROCESS";

// ---- where the engine runs ------------------------------------------------

enum class Backend { kVirtual, kPulse };
enum class Phase { kBeforeJoin, kInCall };

struct Setting {
  Backend backend;
  Phase phase;
};

std::string SettingName(const ::testing::TestParamInfo<Setting>& info) {
  return std::string(info.param.backend == Backend::kVirtual ? "VirtualDevices" : "PulseAudio") +
         (info.param.phase == Phase::kBeforeJoin ? "BeforeJoin" : "InCall");
}

void PrintTo(const Setting& setting, std::ostream* out) {
  *out << (setting.backend == Backend::kVirtual ? "virtual devices" : "PulseAudio") << ", "
       << (setting.phase == Phase::kBeforeJoin ? "before a join" : "in a call");
}

const std::vector<Setting> kSettings = {{Backend::kVirtual, Phase::kBeforeJoin},
                                        {Backend::kVirtual, Phase::kInCall},
                                        {Backend::kPulse, Phase::kBeforeJoin},
                                        {Backend::kPulse, Phase::kInCall}};

std::string TempFile(const std::string& folder, const std::string& name, const std::string& bytes) {
  const std::string path = folder + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string ToneWav() { return kolvane::test::ToneWavBytes(); }

// Sets environment variables for the test's span and puts them back after.
// Set before the engine exists: no thread of it reads them meanwhile.
class Environment {
 public:
  ~Environment() {
    for (const auto& saved : saved_) {
      if (saved.second.first) {
        setenv(saved.first.c_str(), saved.second.second.c_str(), 1);
      } else {
        unsetenv(saved.first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    if (saved_.find(name) == saved_.end()) {
      const char* old = getenv(name.c_str());
      saved_[name] = {old != nullptr, old != nullptr ? old : ""};
    }
    setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

// The audio backend of |setting|: the virtual devices, or a private
// PulseAudio daemon this process is pointed at.
class AudioBackend {
 public:
  // |folder| takes the virtual microphone's sound and the speaker's file.
  bool start(Backend backend, const std::string& folder, std::string* error) {
    if (backend == Backend::kVirtual) {
      env_.set("KOLVANE_AUDIO_BACKEND", "virtual");
      env_.set("KOLVANE_VIRTUAL_MIC", TempFile(folder, "microphone.wav", ToneWav()));
      env_.set("KOLVANE_VIRTUAL_SPEAKER", folder + "/speaker.wav");
      return true;
    }
    if (!daemon_.Start(error)) return false;
    for (const std::string& entry : daemon_.Environment()) {
      const size_t eq = entry.find('=');
      const std::string key = entry.substr(0, eq);
      if (key == "XDG_RUNTIME_DIR" || key == "PULSE_SERVER") env_.set(key, entry.substr(eq + 1));
    }
    env_.set("KOLVANE_AUDIO_BACKEND", "pulse");
    return true;
  }
  // The private daemon (of the PulseAudio backend).
  kolvane::test::PulseDaemon& daemon() { return daemon_; }

 private:
  kolvane::test::PulseDaemon daemon_;
  Environment env_;
};

// The local test service with a lookup and a media role; its log is read
// all along (a line per packet would otherwise fill its pipe and stall it).
class CallService {
 public:
  CallService() : process_({"--lookup-port", "0", "--media-port", "0"}) {
    if (process_.listeningPort("media") != 0) lookupPort_ = process_.listeningPort("lookup");
    drain_ = std::thread([this] {
      while (!stop_.load()) process_.line(200);
    });
  }
  ~CallService() {
    stop_.store(true);
    drain_.join();
  }
  uint16_t lookupPort() const { return lookupPort_; }

 private:
  tavix::testservice::ServiceProcess process_;
  uint16_t lookupPort_ = 0;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

// Waits until the virtual speaker's WAV file holds a loud sample (the tone
// of ToneWav is at 8000); false when none comes.
bool SpeakerPlaysLoud(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
      const int16_t sample = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
      if (sample > 4000 || sample < -4000) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// ---- the module ------------------------------------------------------------

struct Module {
  void* handle = nullptr;
  IRtcEngine* (*create)() = nullptr;
};

Module& LoadedModule() {
  static Module m = [] {
    Module r;
    r.handle = dlopen(KOLVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (r.handle != nullptr) {
      r.create = reinterpret_cast<IRtcEngine* (*)()>(dlsym(r.handle, "createTavixRtcEngine"));
    }
    return r;
  }();
  return m;
}

class Events : public kolvane::test::NullEventHandler {
 public:
  void onApiCallExecuted(const char* api, int error) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (api != nullptr && std::string(api) == "rtc.api.start_engine" && error == 0) started_ = true;
    cv_.notify_all();
  }
  void onJoinChannelSuccess(const char*, unsigned int, int) override {
    std::lock_guard<std::mutex> lock(lock_);
    joined_ = true;
    calls_.push_back("join");
    cv_.notify_all();
  }
  void onFirstLocalAudioFrame(int) override {
    std::lock_guard<std::mutex> lock(lock_);
    calls_.push_back("first local audio");
    cv_.notify_all();
  }
  void onLeaveChannel(const RtcStats&) override {
    std::lock_guard<std::mutex> lock(lock_);
    calls_.push_back("leave");
    cv_.notify_all();
  }
  // The join, first-local-audio and leave events in their order.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(lock_);
    return calls_;
  }
  bool waitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, kWait, [&] { return calls_.size() >= count; });
  }
  void onAudioDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) override {
    std::lock_guard<std::mutex> lock(lock_);
    deviceChanges_.push_back(std::string(deviceId != nullptr ? deviceId : "(null)") + " " +
                             std::to_string(deviceType) + " " + std::to_string(deviceState));
    cv_.notify_all();
  }
  bool waitForStart() { return waitFor(started_); }
  bool waitForJoin() { return waitFor(joined_); }
  // Waits for the device-state event "ID TYPE STATE".
  bool waitForDeviceChange(const std::string& change) {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, kWait, [&] {
      for (const std::string& c : deviceChanges_) {
        if (c == change) return true;
      }
      return false;
    });
  }
  std::vector<std::string> deviceChanges() {
    std::lock_guard<std::mutex> lock(lock_);
    return deviceChanges_;
  }

 private:
  bool waitFor(bool& flag) {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, kWait, [&] { return flag; });
  }
  std::mutex lock_;
  std::condition_variable cv_;
  bool started_ = false;
  bool joined_ = false;
  std::vector<std::string> deviceChanges_;
  std::vector<std::string> calls_;
};

// ---- the engine's device managers -----------------------------------------

struct Device {
  std::string name;
  std::string id;
};

template <typename Collection>
std::vector<Device> Listed(Collection* collection) {
  std::vector<Device> devices;
  if (collection == nullptr) return devices;
  for (int i = 0; i < collection->getCount(); ++i) {
    char name[kMaxDeviceIdLength] = {};
    char id[kMaxDeviceIdLength] = {};
    if (collection->getDevice(i, name, id) == 0) devices.push_back({name, id});
  }
  collection->release();
  return devices;
}

// What the managers read back: the state a refused call must leave alone.
struct DeviceState {
  std::string recording, playback, camera;
  int recordingVolume = -100, playbackVolume = -100;
  bool operator==(const DeviceState& o) const {
    return recording == o.recording && playback == o.playback && camera == o.camera &&
           recordingVolume == o.recordingVolume && playbackVolume == o.playbackVolume;
  }
};

std::ostream& operator<<(std::ostream& out, const DeviceState& s) {
  return out << "{mic '" << s.recording << "' speaker '" << s.playback << "' camera '" << s.camera
             << "' mic volume " << s.recordingVolume << " speaker volume " << s.playbackVolume << "}";
}

class EngineDevices {
 public:
  EngineDevices(IRtcEngine* engine) : engine_(engine) {
    void* p = nullptr;
    audioResult = engine->queryInterface(RTC_IID_AUDIO_DEVICE_MANAGER, &p);
    audio = static_cast<IAudioDeviceManager*>(p);
    p = nullptr;
    videoResult = engine->queryInterface(RTC_IID_VIDEO_DEVICE_MANAGER, &p);
    video = static_cast<IVideoDeviceManager*>(p);
  }
  ~EngineDevices() {
    if (video != nullptr) video->release();
    if (audio != nullptr) audio->release();
  }

  std::vector<Device> microphones() { return Listed(audio->enumerateRecordingDevices()); }
  std::vector<Device> speakers() { return Listed(audio->enumeratePlaybackDevices()); }
  std::vector<Device> cameras() { return Listed(video->enumerateVideoDevices()); }

  // A "che." number read through the engine's parameter interface; -100
  // when the read fails.
  int readInt(const char* key) {
    void* p = nullptr;
    if (engine_->queryInterface(RTC_IID_RTC_ENGINE_PARAMETER, &p) != 0) return -100;
    auto* parameters = static_cast<IRtcEngineParameter*>(p);
    int value = -100;
    if (parameters->getInt(key, value) != 0) value = -100;
    parameters->release();
    return value;
  }

  DeviceState state() {
    DeviceState s;
    char buffer[kMaxDeviceIdLength] = {};
    if (audio->getRecordingDevice(buffer) == 0) s.recording = buffer;
    char playback[kMaxDeviceIdLength] = {};
    if (audio->getPlaybackDevice(playback) == 0) s.playback = playback;
    char camera[kMaxDeviceIdLength] = {};
    if (video->getDevice(camera) == 0) s.camera = camera;
    if (audio->getRecordingDeviceVolume(&s.recordingVolume) != 0) s.recordingVolume = -100;
    if (audio->getPlaybackDeviceVolume(&s.playbackVolume) != 0) s.playbackVolume = -100;
    return s;
  }

  int audioResult = -100, videoResult = -100;
  IAudioDeviceManager* audio = nullptr;
  IVideoDeviceManager* video = nullptr;

 private:
  IRtcEngine* engine_;
};

class DeviceSurfaces : public ::testing::TestWithParam<Setting> {
 protected:
  void SetUp() override {
    // The test proper runs in a process of its own, started below.
    if (getenv(kChildVariable) == nullptr) return;
    ASSERT_NE(LoadedModule().create, nullptr) << dlerror();
    ASSERT_TRUE(folder_.ok());
    std::string error;
    ASSERT_TRUE(backend_.start(GetParam().backend, folder_.path(), &error)) << error;
    if (GetParam().phase == Phase::kInCall) {
      service_ = std::make_unique<CallService>();
      ASSERT_NE(service_->lookupPort(), 0);
    }
  }

  // In the test's own process: true. Otherwise runs this test again as a
  // program of its own (this binary, this test alone) and checks that it
  // passed: each engine, audio backend and call service then has a process
  // to itself however the binary is run (several tests of one process would
  // share the process's audio backend and its camera layer).
  bool runsHere() {
    if (getenv(kChildVariable) != nullptr) return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string self = "/proc/self/exe";
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::vector<char*> argv = {&self[0], &filter[0], nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(std::string(kChildVariable) + "=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    pid_t child = -1;
    EXPECT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = -1;
    if (child > 0) {
      EXPECT_EQ(waitpid(child, &status, 0), child);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test's own process ended with " << status;
    return false;
  }

  // A started engine with video on; in a call when the phase asks for one.
  IRtcEngineEx* startEngine() {
    IRtcEngine* engine = LoadedModule().create();
    RtcEngineContextEx context;
    context.eventHandler = &events_;
    context.appId = kAppId;
    for (const char* sub : {"/Data", "/Logs", "/Config"}) mkdir((folder_.path() + sub).c_str(), 0700);
    context.dataDir = folder_.path() + "/Data";
    context.configDir = folder_.path() + "/Config";
    context.pluginDir = folder_.path();
    kolvane::test::LocalServices services;
    if (service_) services.lookupPort = service_->lookupPort();
    services.apply(context);
    auto* ex = static_cast<IRtcEngineEx*>(engine);
    EXPECT_EQ(ex->initializeEx(context), 0);
    EXPECT_TRUE(events_.waitForStart());
    EXPECT_EQ(ex->setParameters(services.lookupParameters().c_str()), 0);
    EXPECT_EQ(engine->enableVideo(), 0);
    if (service_) {
      EXPECT_EQ(engine->joinChannel(nullptr, "devices", "", 5150), 0);
      EXPECT_TRUE(events_.waitForJoin());
    }
    return ex;
  }

  kolvane::test::TempDir folder_{"kolvane-devices-"};
  AudioBackend backend_;
  std::unique_ptr<CallService> service_;
  Events events_;
  Environment env_;
};

INSTANTIATE_TEST_SUITE_P(Settings, DeviceSurfaces, ::testing::ValuesIn(kSettings), SettingName);

// One call of the table: what it returns and what must hold afterwards.
struct Case {
  const char* what;
  std::function<int()> call;
  int expected;
  // Empty when the effect holds; else what is wrong.
  std::function<std::string()> effect;
};

TEST_P(DeviceSurfaces, EngineDeviceManagersListChooseAndRefuse) {
  if (!runsHere()) return;
  IRtcEngineEx* engine = startEngine();
  ASSERT_FALSE(HasFailure());
  {
    EngineDevices d(engine);
    ASSERT_EQ(d.audioResult, 0);
    ASSERT_EQ(d.videoResult, 0);
    ASSERT_NE(d.audio, nullptr);
    ASSERT_NE(d.video, nullptr);

    const std::vector<Device> mics = d.microphones();
    const std::vector<Device> speakers = d.speakers();
    const std::vector<Device> cameras = d.cameras();
    ASSERT_FALSE(mics.empty());
    ASSERT_FALSE(speakers.empty());
    ASSERT_FALSE(cameras.empty());
    for (const auto* list : {&mics, &speakers, &cameras}) {
      for (const Device& device : *list) {
        EXPECT_FALSE(device.id.empty()) << device.name;
        EXPECT_FALSE(device.name.empty()) << device.id;
      }
    }
    // The counts the media engine answers are the lists' lengths.
    EXPECT_EQ(d.readInt("che.audio.get_recording_device_count"), static_cast<int>(mics.size()));
    EXPECT_EQ(d.readInt("che.audio.get_playback_device_count"), static_cast<int>(speakers.size()));
    EXPECT_EQ(d.readInt("che.video.local.get_camera_count"), static_cast<int>(cameras.size()));

    // The devices in use read as ids of their lists from the start (the
    // default ones), and what an application saved is chosen again.
    auto listed = [](const std::vector<Device>& list, const std::string& id) {
      for (const Device& device : list) {
        if (device.id == id) return true;
      }
      return false;
    };
    const DeviceState start = d.state();
    EXPECT_TRUE(listed(mics, start.recording)) << start;
    EXPECT_TRUE(listed(speakers, start.playback)) << start;
    EXPECT_EQ(start.recording, mics.front().id) << "the default microphone";
    EXPECT_EQ(start.playback, speakers.front().id) << "the default speaker";

    const Device mic = mics.back();
    const Device speaker = speakers.back();
    const Device camera = cameras.back();
    const std::string notSound = TempFile(folder_.path(), "words.wav", "these are words, not sound\n");
    const std::string wav = TempFile(folder_.path(), "tone.wav", ToneWav());
    const std::string longId(64 * 1024, 'x');

    DeviceState before;
    // A refused call leaves everything as it was.
    auto unchanged = [&]() -> std::string {
      DeviceState now = d.state();
      if (now == before) return "";
      std::ostringstream out;
      out << "changed from " << before << " to " << now;
      return out.str();
    };
    auto reads = [&](std::function<bool(const DeviceState&)> holds, const char* what) {
      return [&d, holds, what]() -> std::string {
        DeviceState now = d.state();
        if (holds(now)) return "";
        std::ostringstream out;
        out << what << ", read " << now;
        return out.str();
      };
    };

    // Out of a call the virtual speaker plays the test's sound (the media
    // engine runs no device test in a call; a PulseAudio sink is not read
    // here).
    const bool speakerFile = GetParam().backend == Backend::kVirtual && GetParam().phase == Phase::kBeforeJoin;
    auto hearsTheTest = [&]() -> std::string {
      if (!speakerFile) return unchanged();
      return SpeakerPlaysLoud(folder_.path() + "/speaker.wav") ? "" : "the speaker played nothing loud";
    };
    // The media engine runs no audio device test in a call, and the call
    // says so at once (-1) rather than answer 0 and be refused later.
    const int deviceTestCode = GetParam().phase == Phase::kInCall ? -1 : 0;
    std::vector<Case> cases = {
        {"setRecordingDevice(the one read at the start)",
         [&] { return d.audio->setRecordingDevice(start.recording.c_str()); }, 0,
         reads([&](const DeviceState& s) { return s.recording == start.recording; }, "the saved microphone")},
        {"setPlaybackDevice(the one read at the start)",
         [&] { return d.audio->setPlaybackDevice(start.playback.c_str()); }, 0,
         reads([&](const DeviceState& s) { return s.playback == start.playback; }, "the saved speaker")},
        {"setRecordingDevice(listed)", [&] { return d.audio->setRecordingDevice(mic.id.c_str()); }, 0,
         reads([&](const DeviceState& s) { return s.recording == mic.id; }, "the microphone chosen")},
        {"setPlaybackDevice(listed)", [&] { return d.audio->setPlaybackDevice(speaker.id.c_str()); }, 0,
         reads([&](const DeviceState& s) { return s.playback == speaker.id; }, "the speaker chosen")},
        {"video setDevice(listed)", [&] { return d.video->setDevice(camera.id.c_str()); }, 0,
         reads([&](const DeviceState& s) { return s.camera == camera.id; }, "the camera chosen")},
        {"setRecordingDeviceVolume(100)", [&] { return d.audio->setRecordingDeviceVolume(100); }, 0,
         reads([](const DeviceState& s) { return s.recordingVolume == 100; }, "the microphone volume 100")},
        {"setPlaybackDeviceVolume(200)", [&] { return d.audio->setPlaybackDeviceVolume(200); }, 0,
         reads([](const DeviceState& s) { return s.playbackVolume == 200; }, "the speaker volume 200")},
        {"setRecordingDeviceVolume(0)", [&] { return d.audio->setRecordingDeviceVolume(0); }, 0,
         reads([](const DeviceState& s) { return s.recordingVolume == 0; }, "the microphone volume 0")},
        {"setRecordingDeviceVolume(255)", [&] { return d.audio->setRecordingDeviceVolume(255); }, 0,
         reads([](const DeviceState& s) { return s.recordingVolume == 255; }, "the microphone volume 255")},
        {"startPlaybackDeviceTest(wav)", [&] { return d.audio->startPlaybackDeviceTest(wav.c_str()); },
         deviceTestCode, hearsTheTest},
        {"stopPlaybackDeviceTest()", [&] { return d.audio->stopPlaybackDeviceTest(); }, 0, unchanged},
        {"startRecordingDeviceTest(200)", [&] { return d.audio->startRecordingDeviceTest(200); }, deviceTestCode,
         unchanged},
        {"stopRecordingDeviceTest()", [&] { return d.audio->stopRecordingDeviceTest(); }, 0, unchanged},
        {"startRecordingDeviceTest(0)", [&] { return d.audio->startRecordingDeviceTest(0); }, deviceTestCode,
         unchanged},
        {"stopRecordingDeviceTest()", [&] { return d.audio->stopRecordingDeviceTest(); }, 0, unchanged},

        {"setRecordingDevice(\"nosuch\")", [&] { return d.audio->setRecordingDevice("nosuch"); },
         kInvalidArgument, unchanged},
        {"setRecordingDevice(\"\")", [&] { return d.audio->setRecordingDevice(""); }, kInvalidArgument, unchanged},
        {"setRecordingDevice(NULL)", [&] { return d.audio->setRecordingDevice(nullptr); }, kInvalidArgument,
         unchanged},
        {"setRecordingDevice(64 KB)", [&] { return d.audio->setRecordingDevice(longId.c_str()); },
         kInvalidArgument, unchanged},
        {"setPlaybackDevice(\"nosuch\")", [&] { return d.audio->setPlaybackDevice("nosuch"); }, kInvalidArgument,
         unchanged},
        {"video setDevice(\"nosuch\")", [&] { return d.video->setDevice("nosuch"); }, kInvalidArgument, unchanged},
        {"video setDevice(\"../../etc/passwd\")", [&] { return d.video->setDevice("../../etc/passwd"); },
         kInvalidArgument, unchanged},
        {"video setDevice(64 KB)", [&] { return d.video->setDevice(longId.c_str()); }, kInvalidArgument,
         unchanged},
        {"video setDevice(NULL)", [&] { return d.video->setDevice(nullptr); }, kInvalidArgument, unchanged},
        {"setRecordingDeviceVolume(-5)", [&] { return d.audio->setRecordingDeviceVolume(-5); }, kInvalidArgument,
         unchanged},
        {"setRecordingDeviceVolume(999)", [&] { return d.audio->setRecordingDeviceVolume(999); },
         kInvalidArgument, unchanged},
        {"setRecordingDeviceVolume(256)", [&] { return d.audio->setRecordingDeviceVolume(256); },
         kInvalidArgument, unchanged},
        {"setPlaybackDeviceVolume(-1)", [&] { return d.audio->setPlaybackDeviceVolume(-1); }, kInvalidArgument,
         unchanged},
        {"setPlaybackDeviceVolume(INT_MIN)", [&] { return d.audio->setPlaybackDeviceVolume(-2147483647 - 1); },
         kInvalidArgument, unchanged},
        {"getRecordingDeviceVolume(NULL)", [&] { return d.audio->getRecordingDeviceVolume(nullptr); },
         kInvalidArgument, unchanged},
        {"getPlaybackDevice(NULL)", [&] { return d.audio->getPlaybackDevice(nullptr); }, kInvalidArgument,
         unchanged},
        {"startPlaybackDeviceTest(\"/nonexistent.wav\")",
         [&] { return d.audio->startPlaybackDeviceTest("/nonexistent.wav"); }, kInvalidArgument, unchanged},
        {"startPlaybackDeviceTest(a folder)", [&] { return d.audio->startPlaybackDeviceTest(folder_.path().c_str()); },
         kInvalidArgument, unchanged},
        {"startPlaybackDeviceTest(NULL)", [&] { return d.audio->startPlaybackDeviceTest(nullptr); },
         kInvalidArgument, unchanged},
        // Files the sound readers cannot open as sound are refused at once.
        {"startPlaybackDeviceTest(\"/etc/passwd\")", [&] { return d.audio->startPlaybackDeviceTest("/etc/passwd"); },
         kInvalidArgument, unchanged},
        {"startPlaybackDeviceTest(\"/proc/self/mem\")",
         [&] { return d.audio->startPlaybackDeviceTest("/proc/self/mem"); }, kInvalidArgument, unchanged},
        {"startPlaybackDeviceTest(words named .wav)",
         [&] { return d.audio->startPlaybackDeviceTest(notSound.c_str()); }, kInvalidArgument, unchanged},
        {"startRecordingDeviceTest(-1)", [&] { return d.audio->startRecordingDeviceTest(-1); }, kInvalidArgument,
         unchanged},
        {"startDeviceTest(NULL)", [&] { return d.video->startDeviceTest(nullptr); }, kInvalidArgument, unchanged},
        // A raw write of a device choice gets the managers' check.
        {"setParameters(recording device \"nosuch\")",
         [&] { return engine->setParameters("{\"che.audio.set_recording_device\":\"nosuch\"}"); },
         kInvalidArgument, unchanged},
        {"setParameters(playback device \"nosuch\")",
         [&] { return engine->setParameters("{\"che.audio.set_playback_device\":\"nosuch\"}"); },
         kInvalidArgument, unchanged},
        {"setParameters(camera \"nosuch\", with a good key)",
         [&] { return engine->setParameters("{\"che.video.local.camera_id\":\"nosuch\",\"rtc.video.mute_peers\":false}"); },
         kInvalidArgument, unchanged},
        {"setParameters(recording device listed)",
         [&] {
           const std::string text = "{\"che.audio.set_recording_device\":\"" + mic.id + "\"}";
           return engine->setParameters(text.c_str());
         },
         0, reads([&](const DeviceState& s) { return s.recording == mic.id; }, "the microphone chosen")},
    };

    // Another kind's id, or a device's name, is no microphone id (unless
    // the lists happen to share it).
    auto isMicId = [&](const std::string& id) {
      for (const Device& m : mics) {
        if (m.id == id) return true;
      }
      return false;
    };
    if (!isMicId(camera.id)) {
      cases.push_back({"setRecordingDevice(a camera's id)",
                       [&] { return d.audio->setRecordingDevice(camera.id.c_str()); }, kInvalidArgument, unchanged});
    }
    if (!isMicId(mic.name)) {
      cases.push_back({"setRecordingDevice(a microphone's name)",
                       [&] { return d.audio->setRecordingDevice(mic.name.c_str()); }, kInvalidArgument, unchanged});
    }

    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      before = d.state();
      EXPECT_EQ(c.call(), c.expected) << c.what;
      const std::string wrong = c.effect();
      EXPECT_EQ(wrong, "") << c.what;
    }
    // The lists are the same after it all.
    EXPECT_EQ(d.microphones().size(), mics.size());
    EXPECT_EQ(d.cameras().size(), cameras.size());
  }
  if (service_) {
    EXPECT_EQ(engine->leaveChannel(), 0);
  }
  engine->release(true);
}

// Waits until |holds| for the state read; the last state read.
DeviceState WaitForState(EngineDevices& d, const std::function<bool(const DeviceState&)>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  DeviceState now = d.state();
  while (!holds(now) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = d.state();
  }
  return now;
}

// The device listed under a name holding |text|; empty when none is.
Device Find(const std::vector<Device>& list, const std::string& text) {
  for (const Device& device : list) {
    if (device.name.find(text) != std::string::npos) return device;
  }
  return Device();
}

// The PulseAudio streams of the server (sink inputs or source outputs) on
// the device of server index |device|.
int StreamsOn(kolvane::test::PulseDaemon& daemon, const char* kind, const std::string& device) {
  std::string out;
  if (daemon.Run({"pactl", "list", "short", kind}, &out) != 0) return -1;
  std::istringstream lines(out);
  int n = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, on;
    fields >> index >> on;
    n += on == device;
  }
  return n;
}

// The server index of the sink or source named |name|.
std::string ServerIndexOf(kolvane::test::PulseDaemon& daemon, const char* kind, const std::string& name) {
  std::string out;
  if (daemon.Run({"pactl", "list", "short", kind}, &out) != 0) return "";
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, named;
    fields >> index >> named;
    if (named == name) return index;
  }
  return "";
}

// A chosen speaker and microphone that go away in a call: each is announced
// (its id, its type, state 1), the call moves to the default devices, the
// current devices and volumes read them, and the call's audio streams run
// on them.
class DeviceLoss : public DeviceSurfaces {};
INSTANTIATE_TEST_SUITE_P(Settings, DeviceLoss, ::testing::Values(Setting{Backend::kPulse, Phase::kInCall}),
                         SettingName);

TEST_P(DeviceLoss, ADeviceThatGoesAwayMovesTheCallToTheDefault) {
  if (!runsHere()) return;
  kolvane::test::PulseDaemon& daemon = backend_.daemon();
  std::string module;
  ASSERT_EQ(daemon.Run({"pactl", "load-module", "module-null-sink", "sink_name=kv_gone"}, &module), 0);
  while (!module.empty() && (module.back() == '\n' || module.back() == ' ')) module.pop_back();
  IRtcEngineEx* engine = startEngine();
  ASSERT_FALSE(HasFailure());
  {
    EngineDevices d(engine);
    ASSERT_NE(d.audio, nullptr);
    const Device sink = Find(d.speakers(), "(kv_gone)");
    const Device source = Find(d.microphones(), "(kv_gone.monitor)");
    ASSERT_FALSE(sink.id.empty());
    ASSERT_FALSE(source.id.empty());
    ASSERT_EQ(d.audio->setPlaybackDevice(sink.id.c_str()), 0);
    ASSERT_EQ(d.audio->setRecordingDevice(source.id.c_str()), 0);
    const std::string sinkIndex = ServerIndexOf(daemon, "sinks", "kv_gone");
    const DeviceState chosen =
        WaitForState(d, [&](const DeviceState& s) { return s.playback == sink.id && s.recording == source.id; });
    ASSERT_EQ(chosen.playback, sink.id) << chosen;
    ASSERT_EQ(chosen.recording, source.id) << chosen;

    ASSERT_EQ(daemon.Run({"pactl", "unload-module", module}), 0);
    EXPECT_TRUE(events_.waitForDeviceChange(sink.id + " 1 1")) << ::testing::PrintToString(events_.deviceChanges());
    EXPECT_TRUE(events_.waitForDeviceChange(source.id + " 0 1")) << ::testing::PrintToString(events_.deviceChanges());

    // The defaults of the lists read now.
    const std::vector<Device> speakers = d.speakers();
    const std::vector<Device> mics = d.microphones();
    ASSERT_FALSE(speakers.empty());
    ASSERT_FALSE(mics.empty());
    EXPECT_TRUE(Find(speakers, "(kv_gone)").id.empty()) << "the list dropped it";
    const DeviceState moved = WaitForState(d, [&](const DeviceState& s) {
      return s.playback == speakers.front().id && s.recording == mics.front().id && s.playbackVolume >= 0 &&
             s.recordingVolume >= 0;
    });
    EXPECT_EQ(moved.playback, speakers.front().id) << moved;
    EXPECT_EQ(moved.recording, mics.front().id) << moved;
    EXPECT_GE(moved.playbackVolume, 0) << moved;
    EXPECT_LE(moved.playbackVolume, 255) << moved;
    EXPECT_GE(moved.recordingVolume, 0) << moved;
    EXPECT_LE(moved.recordingVolume, 255) << moved;

    // The call plays and records on the server's default sink and source.
    std::string defaultSink, defaultSource;
    daemon.Run({"pactl", "get-default-sink"}, &defaultSink);
    daemon.Run({"pactl", "get-default-source"}, &defaultSource);
    while (!defaultSink.empty() && defaultSink.back() == '\n') defaultSink.pop_back();
    while (!defaultSource.empty() && defaultSource.back() == '\n') defaultSource.pop_back();
    const std::string sinkNow = ServerIndexOf(daemon, "sinks", defaultSink);
    const std::string sourceNow = ServerIndexOf(daemon, "sources", defaultSource);
    ASSERT_FALSE(sinkNow.empty()) << defaultSink;
    ASSERT_NE(sinkNow, sinkIndex);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while ((StreamsOn(daemon, "sink-inputs", sinkNow) < 1 || StreamsOn(daemon, "source-outputs", sourceNow) < 1) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(StreamsOn(daemon, "sink-inputs", sinkNow), 1) << "the call's playout on " << defaultSink;
    EXPECT_GE(StreamsOn(daemon, "source-outputs", sourceNow), 1) << "the call's capture on " << defaultSource;
  }
  EXPECT_EQ(engine->leaveChannel(), 0);
  engine->release(true);
}

// In a call on either backend.
class InCall : public DeviceSurfaces {};
INSTANTIATE_TEST_SUITE_P(Settings, InCall,
                         ::testing::Values(Setting{Backend::kVirtual, Phase::kInCall},
                                           Setting{Backend::kPulse, Phase::kInCall}),
                         SettingName);

// The first local audio frame is announced once per call, inside it: not
// again after its leave (the release waits for every event queued).
TEST_P(InCall, OneFirstLocalAudioFramePerCallAndNoneAfterItsLeave) {
  if (!runsHere()) return;
  IRtcEngineEx* engine = startEngine();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(events_.waitForCalls(2)) << ::testing::PrintToString(events_.calls());
  EXPECT_EQ(engine->leaveChannel(), 0);
  ASSERT_TRUE(events_.waitForCalls(3)) << ::testing::PrintToString(events_.calls());
  EXPECT_EQ(engine->joinChannel(nullptr, "devices", "", 5150), 0);
  ASSERT_TRUE(events_.waitForCalls(5)) << ::testing::PrintToString(events_.calls());
  EXPECT_EQ(engine->leaveChannel(), 0);
  ASSERT_TRUE(events_.waitForCalls(6)) << ::testing::PrintToString(events_.calls());
  engine->release(true);
  const std::vector<std::string> once = {"join", "first local audio", "leave"};
  std::vector<std::string> expected = once;
  expected.insert(expected.end(), once.begin(), once.end());
  EXPECT_EQ(events_.calls(), expected);
}

// ---- the plug-in's page messages ------------------------------------------

using json = nlohmann::json;

// What the page reads back: the state a refused request must leave alone.
struct PageState {
  json recording, playback, camera, recordingVolume, playbackVolume;
  bool operator==(const PageState& o) const {
    return recording == o.recording && playback == o.playback && camera == o.camera &&
           recordingVolume == o.recordingVolume && playbackVolume == o.playbackVolume;
  }
  std::string text() const {
    return json{recording, playback, camera, recordingVolume, playbackVolume}.dump();
  }
};

// The plug-in of the built module embedded by our host, as a page does. The
// plug-in starts its engine with initialize(), which takes no start
// settings: the environment names the policy, recording and report servers,
// and a home folder of the test's own holds the configuration file naming
// the lookup servers, all on loopback.
class Page {
 public:
  Page(const std::string& folder, uint16_t lookupPort, Environment& env) {
    mkdir((folder + "/Documents").c_str(), 0700);
    kolvane::test::LocalServices services;
    services.lookupPort = lookupPort;
    std::ofstream(folder + "/Documents/tavixsdk.json") << services.lookupParameters();
    RtcEngineContextEx start;
    services.apply(start);
    env.set("HOME", folder);
    env.set("XDG_CACHE_HOME", folder + "/.cache");
    env.set("KOLVANE_POLICY_SERVER", start.policyServer);
    env.set("KOLVANE_RECORDING_SERVER", start.recordingServer);
    env.set("KOLVANE_REPORT_SERVER", start.reportServer);
    env.set("KOLVANE_REPORT_DISCOVERY_SERVER", start.reportDiscoveryServer);
    std::string error;
    loaded_ = host_.LoadModule(KOLVANE_MODULE_PATH, &error);
    EXPECT_TRUE(loaded_) << error;
    if (!loaded_) return;
    instance_ = host_.CreateInstance({{"channel", "devices"}, {"uid", "6160"}, {"logging", "on"}});
    EXPECT_NE(instance_, 0);
    host_.SetView(instance_, 320, 240);
  }
  ~Page() {
    if (instance_ != 0) host_.DestroyInstance(instance_);
    host_.RunPending();
  }
  bool ready() const { return loaded_ && instance_ != 0; }

  bool waitForJoin() {
    return host_.RunUntil(
        [&] {
          for (const auto& line : host_.Console(instance_)) {
            if (line.text.find("Channel (devices) joined.") != std::string::npos) return true;
          }
          return false;
        },
        static_cast<int>(std::chrono::milliseconds(kWait).count()));
  }

  // The one answer |command| draws (null when none came), under |key|.
  json ask(const std::string& command, const char* key, json arguments = json::object()) {
    arguments["type"] = "Request";
    arguments["command"] = command;
    const size_t before = host_.Responses(instance_).size();
    host_.PostMessageJson(instance_, arguments);
    host_.RunPending();
    auto all = host_.Responses(instance_);
    if (all.size() != before + 1) return json();
    const json& answer = all.back();
    if (answer.value("type", "") != "Response" || answer.value("command", "") != command) return json();
    return answer.contains(key) ? answer[key] : json();
  }

  PageState state() {
    return {ask("GetCurrentRecordingDevice", "deviceId"), ask("GetCurrentPlaybackDevice", "deviceId"),
            ask("GetCurrentVideoDevice", "deviceId"), ask("GetRecordingDeviceVolume", "volume"),
            ask("GetPlaybackDeviceVolume", "volume")};
  }

 private:
  ppapi_host::Host host_;
  bool loaded_ = false;
  PP_Instance instance_ = 0;
};

TEST_P(DeviceSurfaces, PageMessagesListChooseAndRefuse) {
  if (!runsHere()) return;
  Page page(folder_.path(), service_ ? service_->lookupPort() : kolvane::test::LocalServices::kNoServer, env_);
  ASSERT_TRUE(page.ready());
  if (service_) {
    ASSERT_TRUE(page.waitForJoin());
  }

  const json devices = page.ask("GetAllDevices", "devices");
  ASSERT_TRUE(devices.is_object()) << devices.dump();
  for (const char* kind : {"audioinput", "audiooutput", "videoinput"}) {
    ASSERT_TRUE(devices[kind].is_array()) << kind;
    ASSERT_FALSE(devices[kind].empty()) << kind;
    for (const json& entry : devices[kind]) {
      EXPECT_FALSE(entry.value("label", "").empty()) << kind << " " << entry.dump();
      EXPECT_FALSE(entry.value("deviceId", "").empty()) << kind << " " << entry.dump();
    }
  }
  // The devices in use read as ids of the lists from the start.
  for (const auto& current : {std::make_pair("GetCurrentRecordingDevice", "audioinput"),
                              std::make_pair("GetCurrentPlaybackDevice", "audiooutput")}) {
    const json id = page.ask(current.first, "deviceId");
    EXPECT_EQ(id, devices[current.second].front()["deviceId"]) << current.first << " " << id.dump();
  }
  const std::string mic = devices["audioinput"].back()["deviceId"];
  const std::string speaker = devices["audiooutput"].back()["deviceId"];
  const std::string camera = devices["videoinput"].back()["deviceId"];
  const std::string longId(64 * 1024, 'x');

  PageState before;
  struct PageCase {
    std::string command;
    json arguments;
    bool result;
    // Empty when the effect holds; else what is wrong.
    std::function<std::string()> effect;
  };
  auto unchanged = [&]() -> std::string {
    PageState now = page.state();
    return now == before ? "" : "changed from " + before.text() + " to " + now.text();
  };
  auto reads = [&](std::function<bool(const PageState&)> holds, const char* what) {
    return [&page, holds, what]() -> std::string {
      PageState now = page.state();
      return holds(now) ? "" : std::string(what) + ", read " + now.text();
    };
  };
  const std::vector<PageCase> cases = {
      {"SetCurrentRecordingDevice", {{"deviceId", mic}}, true,
       reads([&](const PageState& s) { return s.recording == mic; }, "the microphone chosen")},
      {"SetCurrentPlaybackDevice", {{"deviceId", speaker}}, true,
       reads([&](const PageState& s) { return s.playback == speaker; }, "the speaker chosen")},
      {"SetCurrentVideoDevice", {{"deviceId", camera}}, true,
       reads([&](const PageState& s) { return s.camera == camera; }, "the camera chosen")},
      {"SetRecordingDeviceVolume", {{"volume", 0.5}}, true,
       reads([](const PageState& s) { return s.recordingVolume == 128 / 255.0; }, "the microphone at 128")},
      {"SetPlaybackDeviceVolume", {{"volume", 1.0}}, true,
       reads([](const PageState& s) { return s.playbackVolume == 1.0; }, "the speaker at 255")},
      {"SetPlaybackDeviceVolume", {{"volume", 0.2}}, true,
       reads([](const PageState& s) { return s.playbackVolume == 51 / 255.0; }, "the speaker at 51")},

      {"SetCurrentVideoDevice", {{"deviceId", "../../etc/passwd"}}, false, unchanged},
      {"SetCurrentVideoDevice", {{"deviceId", longId}}, false, unchanged},
      {"SetCurrentVideoDevice", {{"deviceId", "nosuch"}}, false, unchanged},
      {"SetCurrentVideoDevice", {{"deviceId", ""}}, false, unchanged},
      {"SetCurrentRecordingDevice", {{"deviceId", "nosuch"}}, false, unchanged},
      {"SetCurrentRecordingDevice", {{"deviceId", longId}}, false, unchanged},
      {"SetCurrentPlaybackDevice", {{"deviceId", "../../etc/passwd"}}, false, unchanged},
      {"SetRecordingDeviceVolume", {{"volume", "abc"}}, false, unchanged},
      {"SetRecordingDeviceVolume", {{"volume", json::array({1})}}, false, unchanged},
      {"SetPlaybackDeviceVolume", {{"volume", "0.5"}}, false, unchanged},
      {"SetPlaybackDeviceVolume", {{"volume", nullptr}}, false, unchanged},
      // Off the device's scale: refused, nothing set (neither muted nor full).
      {"SetRecordingDeviceVolume", {{"volume", -5}}, false, unchanged},
      {"SetRecordingDeviceVolume", {{"volume", 999}}, false, unchanged},
      {"SetPlaybackDeviceVolume", {{"volume", -5}}, false, unchanged},
      {"SetPlaybackDeviceVolume", {{"volume", 1.7}}, false, unchanged},
  };
  for (const PageCase& c : cases) {
    const std::string what = c.command + " " + c.arguments.dump().substr(0, 80);
    SCOPED_TRACE(what);
    before = page.state();
    EXPECT_EQ(page.ask(c.command, "result", c.arguments), json(c.result)) << what;
    EXPECT_EQ(c.effect(), "") << what;
  }
  // A fresh list holds the same devices.
  const json again = page.ask("GetAllDevices", "devices");
  EXPECT_EQ(again, devices);
}

}  // namespace
