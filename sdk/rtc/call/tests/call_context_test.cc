/*
 * Drives a real CallContext through its public calls and checks the result codes, the notices left
 * in the fake host and the state of the fake components. Most cases run on the shared fixture,
 * whose context exists before the test body starts. The two plain TEST cases at the end build
 * their context themselves, because one needs its own factory and the other needs a file on disk
 * first. Time is simulated; only the server time case starts a second thread.
 */
#include "sdk/rtc/call/call_context.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <thread>

#include "sdk/commons/tests/log_capture.h"
#include "sdk/rtc/call_base/video_profile.h"
#include "sdk/rtc/call/tests/call_fixture.h"

namespace tavix {
namespace rtc {
namespace {

using testing::CallFixture;

// The context is built in SetUp, so a test body can change host and factory fields only for what
// happens after construction.
class CallContextTest : public ::testing::Test, public CallFixture {
 protected:
  void SetUp() override { make(); }
};

// The key is checked first: with both fields empty only 101 is reported, and 102 appears once a
// key is given. The caller gets the negative code while the notifier gets the positive one. A
// refused start leaves the call idle, so it can be tried again at once.
TEST_F(CallContextTest, EmptyKeyIsRefusedBeforeTheChannelNameIsRead) {
  protocol::CmdJoinChannel cmd;  // key and channel both empty
  EXPECT_EQ(call->startCall(cmd), -101);
  EXPECT_EQ(host.count("error 101"), 1);
  EXPECT_EQ(host.count("error 102"), 0);
  cmd.key = "k";
  EXPECT_EQ(call->startCall(cmd), -102);
  EXPECT_EQ(call->callMode(), Config::CALL_MODE_IDLE);
}

// Each stop works only on its own mode: stopEchoTest() in a call answers -5 and stopCall() in an
// echo test answers -18. The refused calls leave the running mode as it was. Once the echo test is
// stopped, both managers are gone.
TEST_F(CallContextTest, ModesRefuseWhatTheyCannotDo) {
  ASSERT_EQ(join(), 0);
  EXPECT_EQ(join(), -17);
  EXPECT_EQ(host.count("error 17"), 1);
  EXPECT_EQ(call->stopEchoTest(), -5);
  EXPECT_EQ(call->callMode(), Config::CALL_MODE_CALL);
  EXPECT_EQ(call->stopCall(), 0);
  ASSERT_EQ(call->startEchoTest(), 0);
  EXPECT_EQ(call->stopCall(), -18);
  EXPECT_EQ(call->stopEchoTest(), 0);
  EXPECT_EQ(call->callManager(), nullptr);
  EXPECT_EQ(call->peerManager(), nullptr);
}

// Lookup answers set the service's time on the engine thread while packet
// encryption on receive threads reads it: each read sees one answer whole
// (every answer here puts the service 7 ms ahead of the local clock).
TEST_F(CallContextTest, ServerTimeIsReadWholeWhileAnAnswerReplacesIt) {
  // Set before the thread starts, so that even the first read finds an answer with the offset of
  // 7.
  call->setServerTimeReference(1007, 1000);
  std::atomic<bool> done{false};
  std::thread answers([&] {
    // Each pair differs by 7, but neighbouring pairs lie 1000 apart. Server time 2007 combined
    // with local time 3000 would turn 5000 into 4007, so a mixed read shows up as a wrong result.
    for (uint64_t k = 2; k < 200000; ++k) call->setServerTimeReference(1000 * k + 7, 1000 * k);
    done = true;
  });
  int torn = 0;
  while (!done) torn += call->serverTimeAt(5000) != 5007;
  answers.join();
  EXPECT_EQ(torn, 0);
  // The last round has k = 199999, which gives 199999000 locally and 199999007 for the service.
  EXPECT_EQ(call->serverTimeMs(), 199999007u);
  EXPECT_EQ(call->serverTimeLocalMs(), 199999000u);
}

// The first two and last two characters stay readable and the ones between become stars. An id of
// four characters has nothing in between and comes back unchanged.
TEST_F(CallContextTest, AppIdIsMaskedInTheCallBeginLine) {
  EXPECT_EQ(CallContext::maskAppId("abcdefghij"), "ab******ij");
  EXPECT_EQ(CallContext::maskAppId("abcd"), "abcd");
  // The capture has to exist before join(), since the line is logged while the call starts.
  commons::testing::LogCapture logs;
  host.appId_ = "abcdefghij";
  ASSERT_EQ(join(), 0);
  bool found = false;
  for (const auto& line : logs.taken()) {
    if (line.second.find("***CALL BEGIN: appid:'ab******ij' cname:'demo'") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found);
}

// The low end must be above 0 and below the high end, and the high end must fit in 16 bits. An
// accepted range creates the allocator, and from then on even a valid range is refused. Allocation
// begins at the low end, here 5000.
TEST_F(CallContextTest, PortRangeIsSetOnceWithAValidRange) {
  CallParams& p = call->params();
  EXPECT_EQ(p.udpPortRange.set({5000, 5000}), -2);
  EXPECT_EQ(p.udpPortRange.set({0, 6000}), -2);
  EXPECT_EQ(p.udpPortRange.set({5000, 65536}), -2);
  EXPECT_EQ(p.udpPortRange.set({5000, 6000}), 0);
  ASSERT_NE(call->portAllocator(), nullptr);
  EXPECT_EQ(p.udpPortRange.set({7000, 8000}), -2);
  unsigned short port = 0;
  ASSERT_TRUE(call->portAllocator()->alloc_port(port));
  EXPECT_EQ(port, 5000);
}

TEST_F(CallContextTest, ProxyNeedsAUsableAddress) {
  struct Case {
    ProxyValue value;
    int result;
  };
  const Case refused[] = {
      {{0, "0.0.0.0", 1080}, -2},  {{0, "10.0.1", 1080}, -2},   {{0, "300.1.1.1", 1080}, -2},
      {{0, "a.b.c.d", 1080}, -2},  {{0, "fe80::zz", 1080}, -2}, {{1, "10.0.0.1", 1080}, -2},
      {{0, "10.0.0.1", 0}, -2},    {{0, "", 1080}, -2},         {{0, "10.0.0.1", 70000}, -2},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(call->params().proxyServer.set(c.value), c.result) << c.value.address;
    // A refused value must leave no proxy behind; otherwise the valid address after the loop would
    // be turned down as a second one.
    EXPECT_EQ(call->proxyServer(), nullptr) << c.value.address;
  }
  EXPECT_EQ(call->params().proxyServer.set({0, "10.0.0.1", 1080}), 0);
  ASSERT_NE(call->proxyServer(), nullptr);
  EXPECT_TRUE(call->proxyServer()->address.is_ipv4());
  EXPECT_EQ(call->proxyServer()->address.host_port(), 1080);
  EXPECT_EQ(call->params().proxyServer.set({0, "10.0.0.2", 1080}), -2) << "a proxy is already set";
}

// A running call refuses a new profile or encryption mode with -5, but a port range with -2, the
// same code as for a bad value. The proxy is set before the join, while changes are still
// accepted.
TEST_F(CallContextTest, Ipv6ProxyAndRefusalsDuringACall) {
  EXPECT_EQ(call->params().proxyServer.set({0, "::1", 1080}), 0);
  EXPECT_TRUE(call->proxyServer()->address.is_ipv6());
  ASSERT_EQ(join(), 0);
  EXPECT_EQ(call->params().channelProfile.set(1), -5);
  EXPECT_EQ(call->params().encryptionMode.set("aes-256-xts"), -5);
  EXPECT_EQ(call->params().udpPortRange.set({5000, 6000}), -2);
}

// A refused value does not disturb the stored one, which is still the initial 0. Both neighbours
// of the accepted range are tried, -1 and 3.
TEST_F(CallContextTest, ChannelProfileOutsideTheKnownOnesIsRefused) {
  EXPECT_EQ(call->params().channelProfile.set(3), -2);
  EXPECT_EQ(call->params().channelProfile.set(-1), -2);
  EXPECT_EQ(call->params().channelProfile.value(), 0);
  EXPECT_EQ(call->params().channelProfile.set(2), 0);
}

// The mode is matched without regard to case and kept in lower case, so readers of value() meet
// one spelling. The empty string is accepted as well, unlike an unknown name.
TEST_F(CallContextTest, EncryptionModeIsStoredLowerCase) {
  EXPECT_EQ(call->params().encryptionMode.set("AES-128-XTS"), 0);
  EXPECT_EQ(call->params().encryptionMode.value(), "aes-128-xts");
  EXPECT_EQ(call->params().encryptionMode.set("des"), -2);
  EXPECT_EQ(call->params().encryptionMode.set(""), 0);
}

// Values that belong to one call must not leak into the next. They are put back without telling
// observers, while the media engine parameters are still sent to the host.
TEST_F(CallContextTest, CallEndResetsMuteAndKeyValuesWithoutObservers) {
  ASSERT_EQ(join(), 0);
  int observed = 0;
  CallParamOwner watcher;
  call->params().audioMutePeers.connectObserver(&watcher, [&](const bool&) { ++observed; });
  call->params().videoMutePeers.connectObserver(&watcher, [&](const bool&) { ++observed; });
  call->params().audioMutePeers.set(true);
  call->params().videoMutePeers.set(true);
  call->params().encryptionMasterKey.setValue("secret");
  call->muteLocalAudioStream(true);
  // The set(true) calls above may notify the watcher, so the counter starts again here and
  // measures stopCall() alone.
  observed = 0;
  ASSERT_EQ(call->stopCall(), 0);
  EXPECT_FALSE(call->params().audioMutePeers.value());
  EXPECT_FALSE(call->params().videoMutePeers.value());
  EXPECT_FALSE(call->params().audioMuteMe.value());
  EXPECT_TRUE(call->params().encryptionMasterKey.value().empty());
  EXPECT_EQ(observed, 0);
  EXPECT_EQ(host.media["che.video.local.send"], true);
  EXPECT_EQ(host.media["che.audio.mute_me"], false);
}

// The answers differ by cause: -4 for an unknown key, -2 for a known key with a value of the wrong
// type. The clear key accepts a null value. The test owns the number node, passes it twice and
// frees it once.
TEST_F(CallContextTest, ClearCompositingLayoutAnswersZero) {
  EXPECT_EQ(call->onSetParameter("rtc.api.clear_video_compositing_layout", nullptr), 0);
  EXPECT_EQ(call->onSetParameter("rtc.unknown.key", nullptr), -4);
  cJSON* number = cJSON_CreateNumber(5);
  EXPECT_EQ(call->onSetParameter("rtc.log_file", number), -2);
  EXPECT_EQ(call->onSetParameter("rtc.log_filter", number), 0);
  EXPECT_EQ(host.logFilter, 5u);
  cJSON_Delete(number);
}

// Six requests are made, five through the parameter and one direct, and only uid 42 with stream 1
// may reach the signal. Requests that change nothing still answer 0; only a value that is not an
// object gives -2.
TEST_F(CallContextTest, RemoteStreamChoiceAndCallId) {
  ASSERT_EQ(join(7), 0);
  std::vector<std::pair<unsigned, int>> switched;
  sigslot::has_slots<> owner;
  call->signals().switchVideoStream.connect(&owner, [&](unsigned uid, int type) { switched.emplace_back(uid, type); });
  struct Case {
    const char* json;
    int result;
  };
  const Case cases[] = {
      {"{\"uid\":42,\"stream\":1}", 0},  // switches
      {"{\"uid\":7,\"stream\":1}", 0},   // the own uid: nothing
      {"{\"uid\":0,\"stream\":1}", 0},   // no uid: nothing
      {"{\"uid\":42,\"stream\":4}", 0},  // no such stream: nothing
      {"5", -2},
  };
  for (const Case& c : cases) {
    cJSON* value = cJSON_Parse(c.json);
    EXPECT_EQ(call->onSetParameter("rtc.video.set_remote_video_stream", value), c.result) << c.json;
    cJSON_Delete(value);
  }
  // The fake peer manager now reports 0 as the expected stream of uid 43, so asking for 0 has
  // nothing to switch.
  factory.peers->expected[43] = 0;
  call->switchVideoStream(43, 0);  // already the expected stream: nothing
  EXPECT_EQ(switched, (std::vector<std::pair<unsigned, int>>{{42, 1}}));
  commons::cjson::JsonWrapper out;
  EXPECT_EQ(call->onGetParameter("rtc.call_id", nullptr, out), 0);
  // The answer is JSON text, so the 32 character id comes back inside quotes.
  EXPECT_EQ(out.toString(false), "\"" + call->sid() + "\"");
  EXPECT_EQ(call->sid().size(), 32u);
  EXPECT_EQ(call->onGetParameter("rtc.nothing", nullptr, out), -2);
}

// The count is unsigned, so one release too many would turn 0 into 4294967295 and the engine would
// seem to be in use. Releasing at 0 therefore leaves 0. The engine exists while the count is above
// 0 and is gone when it returns there.
TEST_F(CallContextTest, MediaEngineReferencesNeverWrapBelowZero) {
  commons::cjson::JsonWrapper out;
  EXPECT_EQ(call->onGetParameter("rtc.delref_media_engine", nullptr, out), 0);
  EXPECT_EQ(call->sharedMediaEngine().count(), 0u);
  EXPECT_EQ(call->onGetParameter("rtc.addref_media_engine", nullptr, out), 0);
  EXPECT_EQ(call->sharedMediaEngine().count(), 1u);
  EXPECT_NE(call->mediaEngine(), nullptr);
  call->sharedMediaEngine().delRef();
  call->sharedMediaEngine().delRef();
  EXPECT_EQ(call->sharedMediaEngine().count(), 0u);
  EXPECT_EQ(call->mediaEngine(), nullptr);
}

// The count is compared with its value after the join, not with a fixed number, so the test does
// not depend on how many references a call takes.
TEST_F(CallContextTest, PreviewDuringACallChangesNoReference) {
  ASSERT_EQ(join(), 0);
  uint32_t before = call->sharedMediaEngine().count();
  call->params().videoPreview.set(true);
  EXPECT_EQ(call->sharedMediaEngine().count(), before);
}

// Setting profile 1 twice must not connect the hooks twice: one mirror change then gives one mode
// change, not two. Going back to profile 0 disconnects them, and the same kind of change gives
// none.
TEST_F(CallContextTest, ProfileOneConnectsItsHooksOnce) {
  ASSERT_EQ(call->params().channelProfile.set(1), 0);
  ASSERT_EQ(call->params().channelProfile.set(1), 0);
  // The first reference makes the factory create the fake engine; before that factory.media is
  // null and the next line could not read it.
  call->sharedMediaEngine().addRef(*call);
  int before = factory.media->modeChanges;
  call->params().videoLocalMirrored.set(false);
  EXPECT_EQ(factory.media->modeChanges - before, 1);
  ASSERT_EQ(call->params().channelProfile.set(0), 0);
  before = factory.media->modeChanges;
  call->params().videoLocalMirrored.set(true);
  EXPECT_EQ(factory.media->modeChanges, before);
}

// An accepted choice replaces the options as a whole, and setVideoProfileEx() marks its custom
// values by setting the profile number to -1.
TEST_F(CallContextTest, VideoProfileChoicesAndCustomProfile) {
  EXPECT_EQ(call->params().videoProfile.set({-1, false}), -2);
  EXPECT_EQ(call->params().videoProfile.set({1, false}), -2);
  EXPECT_EQ(call->params().videoProfile.set({33, true}), 0);
  VideoNetOptions o;
  ASSERT_TRUE(call->getVideoProfileOptions(o));
  EXPECT_EQ(o.width, 360);
  protocol::CmdSetVideoProfileEx cmd{320, 240, 15, 300};
  EXPECT_EQ(call->setVideoProfileEx(cmd), 0);
  EXPECT_EQ(call->params().videoProfile.value().profile, -1);
  ASSERT_TRUE(call->getVideoProfileOptions(o));
  EXPECT_EQ(o.bitrate, 300);
  // This is called on the class and not on the context, so its effect outlasts the test. Writing
  // zeros keeps 320x240 from reaching later tests.
  VideoProfile::setVideoProfile(-1, 0, 0, 0, 0);
}

// Video raises the default to 5, so peer 99 at 5 is left out and peer 1234 at 3 is listed. With a
// single listed peer the text does not depend on the order of the unordered map.
TEST_F(CallContextTest, DataSetTextAndVersions) {
  EXPECT_EQ(call->dataSet().generateDataset(), "{\"streamType\":1}");
  // A broadcaster with video and one peer that takes audio and low video.
  call->params().videoEnabled.set(true);
  ASSERT_EQ(call->params().channelProfile.set(1), 0);
  call->onClientRoleChanged(1);
  ASSERT_EQ(join(), 0);
  factory.peers->subs = {{1234, 3}, {99, 5}};
  EXPECT_EQ(call->dataSet().generateDataset(), "{\"streamType\":5,\"clientRole\":1,\"peers\":[[1234,3]]}");
}

// incVersion() gives version 1 and the first signal, clear() goes back to 0 silently, and the role
// change gives version 1 and the second signal.
TEST_F(CallContextTest, ClearThenRoleChangeGivesVersionOne) {
  int syncs = 0;
  sigslot::has_slots<> owner;
  call->signals().syncDataset.connect(&owner, [&] { ++syncs; });
  ASSERT_EQ(call->params().channelProfile.set(1), 0);
  call->dataSet().incVersion();
  call->dataSet().clear();
  call->onClientRoleChanged(1);
  EXPECT_EQ(call->dataSet().version(), 1u);
  EXPECT_EQ(syncs, 2);
  // Unchanged video enabling raises nothing.
  call->dataSet().updateSubscribedStreams();
  EXPECT_EQ(syncs, 2);
}

// The host answers true throughout, so the result rests on the pointer and length alone. A null
// pointer, a zero length and a negative length each give an empty result; a negative length taken
// as a size would be huge.
TEST_F(CallContextTest, CustomizedSeiNeedsRealBytes) {
  host.seiGiven = true;
  host.seiData = nullptr;
  host.seiLength = 10;
  EXPECT_TRUE(call->getSeiInfo().empty());
  static const char bytes[] = "sei!";
  host.seiData = bytes;
  host.seiLength = 0;
  EXPECT_TRUE(call->getSeiInfo().empty());
  host.seiLength = -3;
  EXPECT_TRUE(call->getSeiInfo().empty());
  host.seiLength = 4;
  EXPECT_EQ(call->getSeiInfo(), (std::vector<uint8_t>{'s', 'e', 'i', '!'}));
}

// Notes which profile each check was made for. It accepts everything for communication and shrinks
// widths above 640 otherwise.
struct ValidatingFactory : testing::FakeFactory {
  using FakeFactory::FakeFactory;
  int validateVideoParameters(int& width, int& height, int& frameRate, int& bitrate, bool communication) override {
    seen.push_back(communication);
    if (!communication && width > 640) {
      // The arguments are references, so the caller sees the smaller values. The bitrate written
      // as 500000 here is read back as 500 from the options below.
      width = 640, height = 360, bitrate = 500000;
      return 1;
    }
    (void)height, (void)frameRate;
    return 0;
  }
  std::vector<bool> seen;
};

// 1280x720 passes under communication but not under profile 1, so changing the profile has to run
// the check again. The flag must be false: checking against the old profile would keep the width
// of 1280.
TEST(CallContextProfile, ChannelProfileChangeRevalidatesAgainstTheNewProfile) {
  commons::sim_timer_source sim;
  commons::scoped_clock_source use(sim);
  testing::FakeHost host(sim);
  ValidatingFactory factory(sim);
  CallContext call(host, factory, "/nonexistent-config-dir");
  protocol::CmdSetVideoProfileEx cmd{1280, 720, 30, 2000};
  ASSERT_EQ(call.setVideoProfileEx(cmd), 0);  // communication: accepted as it is
  // Drops the entry left by setVideoProfileEx(), so that seen holds only the check caused by the
  // profile change.
  factory.seen.clear();
  ASSERT_EQ(call.params().channelProfile.set(1), 0);
  ASSERT_EQ(factory.seen, (std::vector<bool>{false})) << "checked for live broadcasting, the new profile";
  VideoNetOptions o;
  ASSERT_TRUE(call.getVideoProfileOptions(o));
  EXPECT_EQ(o.width, 640);
  EXPECT_EQ(o.bitrate, 500);
  VideoProfile::setVideoProfile(-1, 0, 0, 0, 0);
}

// Uses the fixture as a local object because the context reads its configuration while it is
// built, and the file must be there first.
TEST(CallContextConfig, ConfigurationFileIsAppliedWhole) {
  CallFixture f;
  // A folder of this process alone: runs of the suite may overlap.
  std::string dir = ::testing::TempDir() + "call_config_" + std::to_string(getpid());
  // A folder left by an earlier run with the same process id is accepted.
  ASSERT_EQ(mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST, true);
  {
    // The stream closes at the end of this block, so the text is on disk before make() reads it.
    std::ofstream out(dir + "/tavixsdk.json");
    out << "{\"rtc.log_filter\": 15}";
  }
  f.make(dir);
  ASSERT_EQ(f.host.applied.size(), 1u);
  // The space after the colon is gone: the host receives the parsed content printed again, not the
  // raw file text.
  EXPECT_EQ(f.host.applied[0], "{\"rtc.log_filter\":15}");
  // The file goes first, since rmdir() removes only an empty folder.
  std::remove((dir + "/tavixsdk.json").c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
