/*
 * Drives the chat engine through its entry points and checks return codes, JSON answers and the
 * calls that reach fake audio and video engines. The fixture swaps the shared engine makers for
 * its own, builds a parameter collection over a store and a chat engine over that collection, and
 * takes them down in reverse order. A query goes from a key through the chat engine to the fakes
 * and comes back as JSON text. The makers, the creation counter, the profile document and the
 * engine events outlive a single test, so the code that changes them also resets them.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "chat_engine/chat_engine_impl.h"
#include "chat_engine/entry_points.h"
#include "chat_engine/parameter_helper.h"
#include "chat_engine/parameters/parameter_collection.h"
#include "chat_engine/tests/fake_media_engines.h"
#include "sdk/rtc/engine/rtc_parameters.h"

namespace tavix {
namespace media {
namespace {

TEST(ChatEngineEntryPoints, Versions) {
  EXPECT_STREQ(getChatEngineVersion(), "2.6.14_f96f14d");
  int build = 0;
  EXPECT_STREQ(getChatEngineVersionEx(&build), "2.6.14_f96f14d");
  EXPECT_EQ(build, 154);
  // The build number is an optional output: a null pointer must still give the version string.
  EXPECT_STREQ(getChatEngineVersionEx(nullptr), "2.6.14_f96f14d");
  EXPECT_STREQ(getChatEngineSourceVersion(), "f96f14d");
}

TEST(ChatEngineEntryPoints, NullArgumentsMakeNothing) {
  EXPECT_EQ(createParameterCollection(nullptr), nullptr);
  EXPECT_EQ(createChatEngine(nullptr, nullptr, nullptr), nullptr);
}

// Each row gives the inputs, the flag, the corrected values and the returned bit mask. The flag
// picks the default bitrate for an input of 0: with it the base is used (1039230 for 1920x1080 at
// 15), without it twice the base (2078460). A given bitrate is capped at six times the base,
// 6235380 here, which reports 64. A negative input returns -2 and leaves the values as they were.
TEST(ChatEngineEntryPoints, VideoParameterCorrections) {
  struct Case {
    int width, height, frameRate, bitrate;
    bool flag;
    int outWidth, outHeight, outFrameRate, outBitrate, bits;
  } cases[] = {
      // base = trunc(200000 * (15/15)^0.6 * (1920*1080/640/360)^0.75) = 1039230
      {1920, 1080, 15, 0, false, 1920, 1080, 15, 2078460, 128},
      {1920, 1080, 15, 0, true, 1920, 1080, 15, 1039230, 128},
      {1920, 1080, 15, 1039230 * 6 + 1, false, 1920, 1080, 15, 6235380, 64},
      {1920, 1080, 15, 3000000, false, 1920, 1080, 15, 3000000, 0},
      // A negative value is refused and nothing changes.
      {1920, 1080, 15, -5, true, 1920, 1080, 15, -5, -2},
      // 4096 x 100 at 1 fps: base = trunc(200000 * (1/15)^0.6 * (409600/230400)^0.75)
      {5000, 100, 0, 0, true, 4096, 100, 1, 60643, 1 | 32 | 128},
      {100, 5000, 15, 0, true, 100, 4096, 15, 0, 4 | 128},
      {60, 640, 15, 0, true, 64, 640, 15, 0, 2 | 128},
      {61, 640, 15, 0, true, 64, 640, 15, 0, 128},
      {63, 640, 15, 0, true, 64, 640, 15, 0, 128},
      {640, 360, 61, 0, true, 640, 360, 60, 0, 16 | 128},
      {641, 362, 15, 0, true, 644, 364, 15, 0, 128},
      {INT_MAX, 1080, 15, 0, true, 4096, 1080, 15, 0, 1 | 128},
      {-4, 1080, 15, 0, true, -4, 1080, 15, 0, -2},
      {640, -360, 15, 0, true, 640, -360, 15, 0, -2},
      {640, 360, INT_MIN, 0, true, 640, 360, INT_MIN, 0, -2},
  };
  // Rounding up to a multiple of four comes before the minimum of 64. So 61 becomes 64 and sets no
  // width bit, while 60 is already a multiple of four, stays below 64 and is raised with bit 2.
  // The INT_MAX row needs a rounding step that does not overflow before the cut to 4096.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
                 std::to_string(c.frameRate) + " " + std::to_string(c.bitrate));
    // The call corrects its arguments in place, so it works on copies and the row keeps its inputs
    // for the trace.
    int w = c.width, h = c.height, f = c.frameRate, b = c.bitrate;
    EXPECT_EQ(validateVideoParameters(&w, &h, &f, &b, c.flag), c.bits);
    EXPECT_EQ(w, c.outWidth);
    EXPECT_EQ(h, c.outHeight);
    EXPECT_EQ(f, c.outFrameRate);
    // An expected bitrate of 0 means the row does not check it; the bits still show whether a
    // default was filled in.
    if (c.outBitrate != 0) {
      EXPECT_EQ(b, c.outBitrate);
    }
  }
}

TEST(ChatEngineEntryPoints, DeviceProfiles) {
  const char* pro8 = findChatEngineProfile("MacBookPro8,1");
  ASSERT_NE(pro8, nullptr);
  EXPECT_NE(std::strstr(pro8, "\"magicId\":4002"), nullptr);
  const char* pro9 = findChatEngineProfile("MacBookPro9,2");
  ASSERT_NE(pro9, nullptr);
  EXPECT_NE(std::strstr(pro9, "\"magicId\":4000"), nullptr);
  const char* air = findChatEngineProfile("MacBookAir7,2");
  ASSERT_NE(air, nullptr);
  EXPECT_NE(std::strstr(air, "\"magicId\":4003"), nullptr);
  // A model without a profile, an empty name and a null name all give null, so callers must test
  // the result before reading it.
  EXPECT_EQ(findChatEngineProfile("iMac"), nullptr);
  EXPECT_EQ(findChatEngineProfile(""), nullptr);
  EXPECT_EQ(findChatEngineProfile(nullptr), nullptr);
}

TEST(ChatEngineProfiles, DocumentSetMergeGet) {
  profile::SetProfile(R"({"audioEngine":{"magicId":4000,"hwAPM":true}})");
  // The merge goes into nested objects: magicId is replaced, hwAPM survives although the second
  // text lacks it, and videoEngine is added. A shallow merge would lose hwAPM.
  profile::MergeProfile(R"({"audioEngine":{"magicId":4002},"videoEngine":{"x":1}})");
  EXPECT_EQ(profile::GetProfile(),
            R"({"audioEngine":{"hwAPM":true,"magicId":4002},"videoEngine":{"x":1}})");
  // Setting null empties the document, which also keeps this test's profile from reaching later
  // ones.
  profile::SetProfile(static_cast<const char*>(nullptr));
  EXPECT_EQ(profile::GetProfile(), "");
}

// An audio engine with two playout devices and three codecs.
class DeviceAudioEngine : public testing::FakeAudioEngine {
 public:
  int getNumOfPlayoutDevices(int& count) override {
    count = 2;
    return 0;
  }
  // Indexes above 1 fail, which is how a well-formed but too large index such as 5 reaches the
  // error path. With |unterminated| set, all 512 bytes of the name are filled and no terminator is
  // written, while the call still reports success.
  int getPlayoutDeviceName(int index, char* name, char* id) override {
    if (index > 1) return -1;
    if (unterminated) {
      std::memset(name, 'x', 512);
      return 0;
    }
    snprintf(name, 512, "Speaker %d", index);
    snprintf(id, 512, "spk-%d", index);
    return 0;
  }
  // Counts its calls so a test can tell an answer taken from the store from one that asked the
  // device.
  int getCurrentPlayoutDevice(char* id) override {
    ++currentAsked;
    snprintf(id, 512, "spk-current");
    return 0;
  }
  int numOfCodecs() override { return 3; }
  int getCodecInfo(int index, char* buffer, int length) override {
    snprintf(buffer, length, "codec%d", index);
    return 0;
  }
  bool unterminated = false;
  int currentAsked = 0;
};

class UserVideoEngine : public testing::FakeVideoEngine {
 public:
  std::string getUserParams(unsigned uid) override {
    asked.push_back(uid);
    return "params of " + std::to_string(uid);
  }
  std::vector<unsigned> asked;
};

// Returns a new object that the maker itself does not keep; releasing it is up to the engine that
// asked for it.
IAudioEngine* MakeDeviceAudio(MediaEngineContext&, IChatEngineObserver*) {
  return new DeviceAudioEngine();
}
IVideoEngine* MakeUserVideo(MediaEngineContext&, IChatEngineObserver*, void*) {
  return new UserVideoEngine();
}
// Counts the audio engines made since SetUp, so a test can tell a kept engine from a rebuilt one.
int g_audioMade = 0;
IAudioEngine* CountingAudio(MediaEngineContext& c, IChatEngineObserver* o) {
  ++g_audioMade;
  return MakeDeviceAudio(c, o);
}

class ChatEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the makers are replaced; TearDown writes this copy back so later tests find the
    // makers they expect.
    saved_ = mediaEngineMakers();
    mediaEngineMakers().createAudioEngine = CountingAudio;
    mediaEngineMakers().createVideoEngine = MakeUserVideo;
    g_audioMade = 0;
    // The collection holds on to |store_|, a fixture member, which is destroyed after TearDown has
    // released both objects.
    collection_ = createParameterCollection(&store_);
    chat_ = createChatEngine(collection_, nullptr, nullptr);
  }
  void TearDown() override {
    // The chat engine goes first because its release unbinds it from the collection, which must
    // still exist then. The pointer is null when a test has already released the engine itself.
    if (chat_ != nullptr) chat_->release();
    static_cast<CheParameterCollection*>(collection_)->release();
    mediaEngineMakers() = saved_;
  }
  // The downcast is unchecked and holds because the fixture's maker creates this type. Before init
  // and after terminate the result is null.
  DeviceAudioEngine* audio() { return static_cast<DeviceAudioEngine*>(chat_->getAudioEngine()); }
  // Folds the return code into the text, so -22 becomes "error -22" and one comparison covers both
  // answers and failures. The result is read only on success, since an error leaves the pointer
  // unset.
  std::string Get(const char* key, const char* args = nullptr) {
    util::AutoPtr<util::IString> result;
    const int r = chat_->getParameter(key, args, result);
    if (r != 0) return "error " + std::to_string(r);
    return std::string(result->c_str(), result->length());
  }

  MediaEngineMakers saved_;
  rtc::RtcParameters store_{nullptr};
  MediaEngineParameterCollection* collection_ = nullptr;
  IChatEngine* chat_ = nullptr;
};

TEST_F(ChatEngineTest, LifecycleAndSecondInitVideo) {
  EXPECT_EQ(chat_->startCall(), -1) << "no audio engine before init";
  EXPECT_FALSE(chat_->isCalling());
  EXPECT_EQ(static_cast<CheParameterCollection*>(collection_)->chatEngine(), chat_);
  ASSERT_EQ(chat_->init(nullptr), 0);
  ASSERT_NE(audio(), nullptr);
  EXPECT_EQ(chat_->init(nullptr), 0);
  EXPECT_EQ(g_audioMade, 1) << "a second init keeps the engine";
  EXPECT_EQ(chat_->initVideo(), 0);
  IVideoEngine* video = chat_->getVideoEngine();
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(chat_->initVideo(), -1);
  EXPECT_EQ(chat_->getVideoEngine(), video) << "a second initVideo changes nothing";
  EXPECT_EQ(chat_->startCall(), 0);
  // Starting a call prepares the audio engine and stopping it restores the profile. Both counters
  // must be read before terminate, after which there is no audio engine.
  EXPECT_EQ(audio()->prepares, 1);
  EXPECT_TRUE(chat_->isCalling());
  EXPECT_EQ(chat_->stopCall(), 0);
  EXPECT_EQ(audio()->restores, 1);
  EXPECT_EQ(chat_->terminate(), 0);
  EXPECT_EQ(chat_->getAudioEngine(), nullptr);
  EXPECT_EQ(chat_->terminate(), 0);
  chat_->release();
  // Cleared so that TearDown does not release the engine a second time.
  chat_ = nullptr;
  EXPECT_EQ(static_cast<CheParameterCollection*>(collection_)->chatEngine(), nullptr)
      << "the collection is unbound when the chat engine goes";
}

TEST_F(ChatEngineTest, MissingMakersFail) {
  mediaEngineMakers().createAudioEngine = nullptr;
  mediaEngineMakers().createVideoEngine = nullptr;
  EXPECT_EQ(chat_->init(nullptr), -1);
  // The missing video maker gives -2, distinct from the -1 of a repeated initVideo.
  EXPECT_EQ(chat_->initVideo(), -2);
}

TEST_F(ChatEngineTest, DualMicrophoneRebuildsTheAudioEngine) {
  ASSERT_EQ(chat_->init(nullptr), 0);
  IAudioEngine* first = chat_->getAudioEngine();
  // The switch is set after init, so the first engine was built without it; initVideo notices the
  // change and builds another. The creation counter proves this, as a new object may reuse a freed
  // address. Counters start at 0 in each object, so one init belongs to the new engine.
  store_.setParameters(R"({"che.audio.bssOn":true})");
  EXPECT_EQ(chat_->initVideo(), 0);
  EXPECT_EQ(g_audioMade, 2);
  ASSERT_NE(chat_->getAudioEngine(), nullptr);
  EXPECT_EQ(audio()->inits, 1) << "the new engine is initialised";
  (void)first;
}

TEST_F(ChatEngineTest, TypedSettersAndSetParametersRefuse) {
  EXPECT_EQ(chat_->setBoolParameter("che.audio.mute_me", true), -22);
  EXPECT_EQ(chat_->setIntParameter("che.audio.codec.bitrate", 1), -22);
  EXPECT_EQ(chat_->setNumberParameter("che.audio.targetAngle", 1.0), -22);
  EXPECT_EQ(chat_->setStringParameter("che.audio.codec.name", "x"), -22);
  EXPECT_EQ(chat_->setObjectParameter("che.engine_mode", "{}"), -22);
  EXPECT_EQ(chat_->setParameters(R"({"che.audio.mute_me":true})"), -1);
  // Starts as true so that the false checked below must have been written by GetBool, showing that
  // the refused setters changed nothing.
  bool mute = true;
  EXPECT_TRUE(collection_->GetBool("che.audio.mute_me", &mute));
  EXPECT_FALSE(mute);
  ChatEngineEventData events;
  TavixRTC::EngineEvents().Set(32, 77);
  EXPECT_EQ(chat_->getEngineEvents(events), 0);
  EXPECT_EQ(events.words[32], 77u);
  // The event words are shared beyond this engine, so the value is put back to 0.
  TavixRTC::EngineEvents().Set(32, 0);
}

TEST_F(ChatEngineTest, GetParameterAnswersAndErrors) {
  util::AutoPtr<util::IString> kept(new util::CheString("kept"));
  EXPECT_EQ(chat_->getParameter("che.audio.unknown", nullptr, kept), -22);
  EXPECT_STREQ(kept->c_str(), "kept") << "an error leaves the result alone";
  EXPECT_EQ(chat_->getParameter("che.audio.enum_playback", nullptr, kept), -22) << "no engine";
  ASSERT_EQ(chat_->init(nullptr), 0);
  ASSERT_EQ(chat_->initVideo(), 0);
  EXPECT_EQ(Get("che.audio.enum_playback"), R"([[0,"spk-0","Speaker 0"],[1,"spk-1","Speaker 1"]])");
  EXPECT_EQ(Get("che.audio.get_playback_device_count"), "2");
  EXPECT_EQ(Get("che.audio.get_playback_device_name", "[1]"), R"([1,"spk-1","Speaker 1"])");
  EXPECT_EQ(Get("che.audio.get_playback_device"), R"("spk-current")");
  // From here the stored choice wins over the device: the answer turns from "spk-current" to
  // "spk-1" and the call count stays put.
  store_.setParameters(R"({"che.audio.set_playback_device":"spk-1"})");
  const int asked = audio()->currentAsked;
  EXPECT_EQ(Get("che.audio.get_playback_device"), R"("spk-1")");
  EXPECT_EQ(audio()->currentAsked, asked) << "the stored choice answers without the device layer";
  // Text without digits reads as uid 0, whereas -1 and 4294967296, just past the unsigned range,
  // are refused below. The largest uid, 4294967295, still passes.
  EXPECT_EQ(Get("che.video.user.params", "abc"), R"("params of 0")");
  EXPECT_EQ(Get("che.video.user.params", "4294967295"), R"("params of 4294967295")");
  struct Bad {
    const char* key;
    const char* args;
  } bad[] = {
      {"che.audio.get_playback_device_name", "[-1]"},
      {"che.audio.get_playback_device_name", "[2147483648]"},
      {"che.audio.get_playback_device_name", "[]"},
      {"che.audio.get_playback_device_name", nullptr},
      {"che.audio.get_playback_device_name", "[5]"},
      {"che.video.user.params", nullptr},
      {"che.video.user.params", "4294967296"},
      {"che.video.user.params", "-1"},
      {"che.audio.enum_playback ", nullptr},
      {nullptr, nullptr},
  };
  // The rows cover a negative index, one just above INT_MAX, an empty list, missing arguments, a
  // device that does not exist, a key with a trailing space (keys must match exactly) and a null
  // key.
  for (const Bad& b : bad) {
    SCOPED_TRACE(std::string(b.key ? b.key : "(null)") + " " + (b.args ? b.args : "(null)"));
    EXPECT_EQ(Get(b.key, b.args), "error -22");
  }
  audio()->unterminated = true;
  EXPECT_EQ(Get("che.audio.get_playback_device_name", "[0]"), "error -22")
      << "a name that does not end within 512 bytes is not read past";
}

TEST_F(ChatEngineTest, BatchQuery) {
  ASSERT_EQ(chat_->init(nullptr), 0);
  // A plain string asks for a value, and a nested list carries a name with its argument. The
  // unknown "nothing" is left out of the answer without failing the rest.
  const char* request = R"({"audioEngine":["codecCount","playoutDevices",["playoutDeviceName",1],"codecs","nothing"]})";
  const std::string expected =
      R"({"audioEngine":{"codecCount":3,"playoutDevices":[[0,"spk-0","Speaker 0"],[1,"spk-1","Speaker 1"]],"playoutDeviceName":[1,"spk-1","Speaker 1"],"codecs":["codec0","codec1","codec2"]}})";
  char small[10];
  std::memset(small, '#', sizeof small);
  // The length is the buffer's capacity on the way in and the needed size, terminator included, on
  // the way out. A short buffer therefore still returns 0, and a caller must compare the sizes.
  // The second call uses the reported length exactly.
  size_t length = sizeof small;
  EXPECT_EQ(chat_->getParameters(request, small, &length), 0);
  EXPECT_EQ(length, expected.size() + 1);
  EXPECT_EQ(small[0], '#') << "too small a buffer is not written";
  std::vector<char> buffer(length);
  EXPECT_EQ(chat_->getParameters(request, buffer.data(), &length), 0);
  EXPECT_EQ(std::string(buffer.data()), expected);
  // A nonzero start shows that failure resets the length to 0.
  length = 50;
  EXPECT_EQ(chat_->getParameters(R"({"other":[]})", nullptr, &length), -1);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(chat_->getParameters(nullptr, nullptr, &length), -1);
  EXPECT_EQ(chat_->getParameters(request, nullptr, nullptr), -1);
  EXPECT_EQ(chat_->getParameters(R"({"audioEngine":[{"video":{}}]})", nullptr, &length), -19);
}

class SizeVideoEngine : public testing::FakeVideoEngine {
 public:
  // Keeps the sizes as text in call order. They arrive as unsigned short, so an unchecked 65536
  // would show up here as 0.
  int setCodecResolution(unsigned short width, unsigned short height) override {
    sizes.push_back(std::to_string(width) + "x" + std::to_string(height));
    return 0;
  }
  int setCaptureDevice(int index) override { return cameras.push_back(index), 0; }
  std::vector<std::string> sizes;
  std::vector<int> cameras;
};

TEST_F(ChatEngineTest, VideoBatchSettingsSkipOutOfRangeSizes) {
  // With no engines to act on, the settings are refused with -19, whatever the values.
  ChatEngineParameterHelper none(nullptr, nullptr);
  cJSON* json = cJSON_Parse(R"({"width":0,"height":70000,"cameraIndex":2})");
  EXPECT_EQ(none.setVideoParameters(json), -19);
  cJSON_Delete(json);

  SizeVideoEngine video;
  struct WithVideo : testing::FakeChatEngine {
    IVideoEngine* v = nullptr;
    IVideoEngine* getVideoEngine() override { return v; }
  } withVideo;
  withVideo.v = &video;
  ChatEngineParameterHelper helper(&withVideo, nullptr);
  // A bad size is skipped, not reported: width 0 yields no resolution call, yet the same object's
  // cameraIndex 2 is applied and the result is 0. 65535 is the largest side accepted, and the
  // string "640" does not count as a number.
  for (const char* text :
       {R"({"width":0,"height":360,"cameraIndex":2})", R"({"width":640,"height":65536})",
        R"({"width":640,"height":360})", R"({"setVideoCodecResolution":{"videoCodecWidth":-1,"videoCodecHeight":5}})",
        R"({"setVideoCodecResolution":{"videoCodecWidth":65535,"videoCodecHeight":1}})",
        R"({"width":"640","height":360})"}) {
    cJSON* node = cJSON_Parse(text);
    EXPECT_EQ(helper.setVideoParameters(node), 0) << text;
    // The test frees each tree itself, so the helper must neither delete the node nor keep a
    // pointer into it.
    cJSON_Delete(node);
  }
  EXPECT_EQ(video.sizes, (std::vector<std::string>{"640x360", "65535x1"}));
  EXPECT_EQ(video.cameras, std::vector<int>{2});
}

}  // namespace
}  // namespace media
}  // namespace tavix
