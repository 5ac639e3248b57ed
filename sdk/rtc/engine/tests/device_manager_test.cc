// The device managers over a fake "che." collection: keys that answer fixed
// JSON and record what is written to them.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "sdk/rtc/engine/device_manager.h"
#include "sdk/rtc/engine/tests/started_engine.h"

namespace tavix {
namespace rtc {
namespace testing {
namespace {

// One "che." key: answers its JSON text (none when empty) and records writes.
class FakeKey : public IRtcParameter {
 public:
  explicit FakeKey(std::string answer) : answer_(std::move(answer)) {}
  void release() override {}
  int onSetParameter(const std::string& key, cJSON* const& value) override {
    char* text = cJSON_PrintUnformatted(value);
    std::lock_guard<std::mutex> guard(lock_);
    writes_.push_back(key + "=" + (text ? text : ""));
    cJSON_free(text);
    cv_.notify_all();
    return 0;
  }
  int onGetParameter(const std::string&, const char* arguments, commons::cjson::JsonWrapper& answer) override {
    std::lock_guard<std::mutex> guard(lock_);
    ++reads_;
    lastArguments_ = arguments ? arguments : "";
    if (answer_.empty()) return -1;
    answer.parse(answer_.c_str());
    return 0;
  }
  // |waitMs| -1 waits up to kWait; 0 looks at the writes made so far.
  bool waitForWrite(const std::string& write, int waitMs = -1) {
    std::unique_lock<std::mutex> guard(lock_);
    auto wait = waitMs < 0 ? std::chrono::duration_cast<std::chrono::milliseconds>(kWait)
                           : std::chrono::milliseconds(waitMs);
    return cv_.wait_for(guard, wait, [&] {
      for (const auto& w : writes_) {
        if (w == write) return true;
      }
      return false;
    });
  }
  int reads() {
    std::lock_guard<std::mutex> guard(lock_);
    return reads_;
  }
  std::string lastArguments() {
    std::lock_guard<std::mutex> guard(lock_);
    return lastArguments_;
  }

 private:
  std::string answer_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<std::string> writes_;
  int reads_ = 0;
  std::string lastArguments_;
};

class DeviceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string longName(600, 'N');
    add("rtc.addref_media_engine", "0");
    add("rtc.delref_media_engine", "0");
    add("che.audio.enum_playback", "[[0,\"spk-1\",\"Speaker\"],[1,\"\",\"" + longName + "\"]]");
    add("che.audio.enum_recording", "[]");
    add("che.video.local.enum_camera", "[[0,\"cam-1\",\"Camera\"],[1,\"\",\"Nameless\"]]");
    add("che.audio.get_playback_device", "\"spk-1\"");
    add("che.audio.get_recording_device", "\"\"");
    add("che.audio.output.volume", "77");
    add("che.audio.set_playback_device", "");
    add("che.audio.set_recording_device", "");
    add("che.video.local.camera_id", "");
    add("che.video.local.get_camera_name", "[3,\"cam-3\",\"Third\"]");
    engine_.onLoop([&] {
      for (auto& entry : keys_) engine_.context().parameters().registerHandler(entry.first, entry.second.get());
    });
  }
  void TearDown() override {
    engine_.onLoop([&] {
      for (auto& entry : keys_) engine_.context().parameters().unregisterHandler(entry.first, entry.second.get());
    });
  }
  void add(const std::string& key, const std::string& answer) { keys_[key].reset(new FakeKey(answer)); }

  IAudioDeviceManager* audio() {
    void* p = nullptr;
    EXPECT_EQ(engine_->queryInterface(RTC_IID_AUDIO_DEVICE_MANAGER, &p), 0);
    return static_cast<IAudioDeviceManager*>(p);
  }
  IVideoDeviceManager* video() {
    void* p = nullptr;
    EXPECT_EQ(engine_->queryInterface(RTC_IID_VIDEO_DEVICE_MANAGER, &p), 0);
    return static_cast<IVideoDeviceManager*>(p);
  }

  StartedEngine engine_{false};
  std::map<std::string, std::unique_ptr<FakeKey>> keys_;
};

TEST(DeviceManager, NotBeforeStart) {
  IRtcEngine* engine = createTavixRtcEngine();
  void* p = nullptr;
  EXPECT_EQ(engine->queryInterface(RTC_IID_AUDIO_DEVICE_MANAGER, &p), -7);
  EXPECT_EQ(engine->queryInterface(RTC_IID_VIDEO_DEVICE_MANAGER, &p), -7);
  EXPECT_EQ(p, nullptr);
  int result = 0;
  // A manager that could not take the media engine answers -7, and -2 for a
  // null pointer before that.
  auto* manager = new AudioDeviceManager(engine, result);
  EXPECT_EQ(result, -7);
  EXPECT_EQ(manager->getPlaybackDeviceVolume(nullptr), -2);
  int volume = 0;
  EXPECT_EQ(manager->getPlaybackDeviceVolume(&volume), -7);
  EXPECT_EQ(manager->enumeratePlaybackDevices(), nullptr);
  manager->release();
  engine->release(true);
}

TEST_F(DeviceManagerTest, CollectionsFollowTheAnswers) {
  IAudioDeviceManager* a = audio();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->enumerateRecordingDevices(), nullptr);  // [] gives no collection
  IAudioDeviceCollection* speakers = a->enumeratePlaybackDevices();
  ASSERT_NE(speakers, nullptr);
  EXPECT_EQ(speakers->getCount(), 2);
  char name[kMaxDeviceIdLength];
  char id[kMaxDeviceIdLength];
  ASSERT_EQ(speakers->getDevice(0, name, id), 0);
  EXPECT_STREQ(name, "Speaker");
  EXPECT_STREQ(id, "spk-1");
  ASSERT_EQ(speakers->getDevice(1, name, id), 0);
  EXPECT_EQ(std::string(name), std::string(511, 'N'));
  EXPECT_STREQ(id, "");
  EXPECT_EQ(speakers->getDevice(2, name, id), -2);
  EXPECT_EQ(speakers->getDevice(-1, name, id), -2);
  EXPECT_EQ(speakers->getDevice(0, nullptr, id), -2);
  EXPECT_EQ(speakers->setDevice("spk-1"), 0);
  EXPECT_TRUE(keys_["che.audio.set_playback_device"]->waitForWrite("che.audio.set_playback_device=\"spk-1\""));
  speakers->release();

  IVideoDeviceManager* v = video();
  ASSERT_NE(v, nullptr);
  IVideoDeviceCollection* cameras = v->enumerateVideoDevices();
  ASSERT_NE(cameras, nullptr);
  EXPECT_EQ(cameras->getCount(), 1);  // the camera without an id is left out
  EXPECT_EQ(cameras->setDevice("cam-1"), 0);
  EXPECT_TRUE(keys_["che.video.local.camera_id"]->waitForWrite("che.video.local.camera_id=\"cam-1\""));
  cameras->release();
  EXPECT_EQ(static_cast<VideoDeviceManager*>(v)->getDevice(static_cast<int*>(nullptr)), -4);
  char cameraName[kMaxDeviceIdLength];
  char cameraId[kMaxDeviceIdLength];
  EXPECT_EQ(static_cast<VideoDeviceManager*>(v)->doGetDeviceName(3, cameraName, cameraId), 0);
  EXPECT_STREQ(cameraName, "Third");
  EXPECT_STREQ(cameraId, "cam-3");
  EXPECT_EQ(keys_["che.video.local.get_camera_name"]->lastArguments(), "[3]");
  v->release();
  a->release();
  // Each manager took and gave back one reference.
  EXPECT_EQ(keys_["rtc.addref_media_engine"]->reads(), 2);
  EXPECT_EQ(keys_["rtc.delref_media_engine"]->reads(), 2);
}

TEST_F(DeviceManagerTest, DeviceTextsAndVolumes) {
  IAudioDeviceManager* a = audio();
  char buffer[kMaxDeviceIdLength] = "unchanged";
  EXPECT_EQ(a->getRecordingDevice(buffer), 0);
  EXPECT_STREQ(buffer, "unchanged");  // an empty answer leaves the buffer
  EXPECT_EQ(a->getPlaybackDevice(buffer), 0);
  EXPECT_STREQ(buffer, "spk-1");
  EXPECT_EQ(a->getPlaybackDevice(nullptr), -2);
  int volume = 0;
  EXPECT_EQ(a->getPlaybackDeviceVolume(&volume), 0);
  EXPECT_EQ(volume, 77);
  EXPECT_EQ(a->getPlaybackDeviceVolume(nullptr), -2);
  // A device is chosen only by an id the media engine lists ("[]" lists no
  // microphone); a refused choice writes nothing.
  EXPECT_EQ(a->setRecordingDevice("mic-2"), -2);
  EXPECT_EQ(a->setPlaybackDevice("nosuch"), -2);
  EXPECT_EQ(a->setPlaybackDevice(""), -2);
  EXPECT_EQ(a->setPlaybackDevice("spk-1"), 0);
  EXPECT_TRUE(keys_["che.audio.set_playback_device"]->waitForWrite("che.audio.set_playback_device=\"spk-1\""));
  EXPECT_FALSE(keys_["che.audio.set_recording_device"]->waitForWrite("che.audio.set_recording_device=\"mic-2\"", 0));
  EXPECT_EQ(a->setRecordingDevice(nullptr), -2);
  EXPECT_EQ(a->setPlaybackDeviceVolume(-1), -2);
  EXPECT_EQ(a->setPlaybackDeviceVolume(256), -2);
  EXPECT_EQ(a->setPlaybackDeviceVolume(255), 0);
  EXPECT_TRUE(keys_["che.audio.output.volume"]->waitForWrite("che.audio.output.volume=255"));
  EXPECT_FALSE(keys_["che.audio.output.volume"]->waitForWrite("che.audio.output.volume=256", 0));
  a->release();
}

TEST(DeviceText, CopiesAtMost511Characters) {
  char buffer[kMaxDeviceIdLength];
  std::memset(buffer, 'x', sizeof(buffer));
  copyDeviceText(buffer, std::string(600, 'a'));
  EXPECT_EQ(std::strlen(buffer), 511u);
  copyDeviceText(buffer, "");
  EXPECT_STREQ(buffer, "");
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavix
