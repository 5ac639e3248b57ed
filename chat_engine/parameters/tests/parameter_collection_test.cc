/*
 * Drives the collection from both ends: settings go into the store as JSON text, and the tests
 * read back the collection's copy, its write counts and what connected observers saw. Table tests
 * walk the expected keys and give each one a sample value chosen by its type letter. Other tests
 * bind fake audio and video engines and check the calls that the collection's own observers make
 * on them. The last two cover destruction order and typed reads while another thread writes. The
 * store has to outlive the collection, and fakes are unbound before they go.
 */
#include "chat_engine/parameters/parameter_collection.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/parameters/tests/expected_keys.h"
#include "chat_engine/tests/fake_media_engines.h"
#include "sdk/rtc/engine/rtc_parameters.h"

namespace tavix {
namespace media {
namespace {

using config::AnyValue;
using config::ExternalParameterHasSlots;

// The copy's value of |key| as text: "true"/"false", an integer, a number
// with one decimal at least, the text itself, the compact JSON; "" for none.
std::string Read(const CheParameterCollection& c, const std::string& key) {
  MediaEngineParameterCollection::Value v;
  if (!c.GetValue(key, &v)) return "";
  // get_if gives null unless exactly that alternative is held, so a bool is not mistaken for an
  // int and the order of these tests is free.
  if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (const int* i = std::get_if<int>(&v)) return std::to_string(*i);
  if (const double* d = std::get_if<double>(&v)) {
    char text[32];
    // Exactly one decimal is printed: 2.5 reads "2.5" and 3 reads "3.0". A sample with more digits
    // would be rounded and fail its comparison.
    snprintf(text, sizeof text, "%.1f", *d);
    return text;
  }
  // std::get throws for any other alternative, so a new value type needs its own branch above.
  return std::get<std::string>(v);
}

// GoogleTest builds a new fixture for each test, so write counts and values start from the
// defaults each time.
class CollectionTest : public ::testing::Test {
 protected:
  int Set(const std::string& json) { return store_.setParameters(json.c_str()); }

  // Declared before the collection so that it is destroyed after it; the collection removes its
  // keys from the store when it ends.
  rtc::RtcParameters store_{nullptr};
  std::unique_ptr<CheParameterCollection> collection_ =
      std::make_unique<CheParameterCollection>(&store_);
};

TEST_F(CollectionTest, EveryKeyHasItsTypeKindAndDefault) {
  size_t n = 0;
  for (const ExpectedKey& e : kExpectedKeys) {
    SCOPED_TRACE(e.key);
    ++n;
    config::ExternalParameterBase* h = collection_->find(e.key);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->valid());
    EXPECT_NE(store_.findHandler(e.key), nullptr) << "registered on the store";
    // Indexed by the numeric value of the type, so the letters must stay in the order of the
    // AnyValue::Type enumerators; the kinds array below works the same way.
    const char types[] = {'i', 'u', 'b', 'd', 's', 'j'};
    EXPECT_EQ(types[h->type()], e.type);
    const char kinds[] = {'p', 'o', 'f', 't'};
    EXPECT_EQ(kinds[static_cast<int>(h->kind())], e.kind);
    EXPECT_EQ(Read(*collection_, e.key), e.read);
    EXPECT_EQ(collection_->WriteCount(e.key), 0u) << "defaults are not writes";
  }
  // Counts the rows of the expected table, so deleting a row there fails here instead of quietly
  // shrinking the test.
  EXPECT_EQ(n, 160u);
  // The stand-in's default differs; the collection's follows the settings.
  bool howling = false;
  EXPECT_TRUE(collection_->GetBool("che.audio.enable.howling_control", &howling));
  EXPECT_TRUE(howling);
}

// A value of the key's type different from its default, and one of another
// type that the store must refuse (null for JSON keys, which take any node).
struct Sample {
  std::string good, goodRead;
  const char* wrong;
};
// The good value must differ from the key's default, or a write that was lost would read the same
// as one that worked. JSON keys get a null wrong value, which makes the round-trip test skip its
// refusal step.
Sample SampleFor(const ExpectedKey& e) {
  switch (e.type) {
    case 'b':
      // Flips the default: a key that reads "true" is set to false, and the reverse. The number 7
      // is the wrong-typed value for both.
      return std::string(e.read) == "true" ? Sample{"false", "false", "7"}
                                           : Sample{"true", "true", "7"};
    case 'i':
      return {"4321", "4321", "\"x\""};
    case 'u':
      return {"77", "77", "true"};
    case 'd':
      return {"2.5", "2.5", "\"x\""};
    case 's':
      return {"\"some text\"", "some text", "5"};
    default:
      return {"{\"a\":1}", "{\"a\":1}", nullptr};
  }
}

// Keys whose own observer in the collection acts on other keys or refuses.
bool CollectionActs(const char* key) {
  // A listed key only goes without the counting observer in the round-trip test; its value and
  // write count are still checked.
  for (const char* k : {"che.audio.codec.hq", "che.engine_mode", "che.audio.enable.aec",
                        "che.audio.agcOn", "che.audio.enable.ns", "che.audio.do.setmode",
                        "che.audio.postpone.setmode",
                        "che.audio.set_preferred_audio_device_frequency"}) {
    if (std::strcmp(k, key) == 0) return true;
  }
  return false;
}

// T must be the exact value type the key's object was built with. helper() is a dynamic_cast, so
// another T gives null and the function returns false instead of connecting. The lambda keeps the
// address of calls, which therefore has to live as long as the connection.
template <typename T>
bool ConnectCounting(CheParameterCollection& c, const ExpectedKey& e, ExternalParameterHasSlots* owner,
                     int* calls) {
  auto count = [calls](const T&) {
    ++*calls;
    return 0;
  };
  // Triggers have a class template of their own, so the cast to the plain observer template is not
  // used for them.
  if (e.kind == 't') {
    auto* h = c.helper<config::ExternalTriggerParameterHelperWithObserver<T>>(e.key);
    return h != nullptr && h->connect(owner, count, nullptr, false);
  }
  auto* h = c.helper<config::ExternalParameterHelperWithObserver<T>>(e.key);
  return h != nullptr && h->connect(owner, count, nullptr, false);
}

// Maps the table's type letter to the template argument: strings travel as const char* and JSON
// nodes as const void*.
bool ConnectByType(CheParameterCollection& c, const ExpectedKey& e, ExternalParameterHasSlots* owner,
                   int* calls) {
  switch (e.type) {
    case 'b':
      return ConnectCounting<bool>(c, e, owner, calls);
    case 'i':
      return ConnectCounting<int>(c, e, owner, calls);
    case 'u':
      return ConnectCounting<unsigned int>(c, e, owner, calls);
    case 'd':
      return ConnectCounting<double>(c, e, owner, calls);
    case 's':
      return ConnectCounting<const char*>(c, e, owner, calls);
    default:
      return ConnectCounting<const void*>(c, e, owner, calls);
  }
}

// All keys share one store, so the values set for earlier keys stay in place while later ones are
// tested. Each key goes through a refused write, a first write, a repeat and a write after
// disconnecting, for a count of 0, 1 and 2 at the checks.
TEST_F(CollectionTest, EveryKeyRoundTripsAndReachesItsObserverOncePerWrite) {
  for (const ExpectedKey& e : kExpectedKeys) {
    SCOPED_TRACE(e.key);
    const Sample s = SampleFor(e);
    ExternalParameterHasSlots owner;
    int calls = 0;
    // Filter and plain keys take part too, but only for their value and write count.
    const bool observed = (e.kind == 'o' || e.kind == 't') && !CollectionActs(e.key);
    if (observed) {
      ASSERT_TRUE(ConnectByType(*collection_, e, &owner, &calls));
    }
    EXPECT_EQ(calls, 0) << "a default never reaches an observer";
    if (s.wrong != nullptr) {
      Set(std::string("{\"") + e.key + "\":" + s.wrong + "}");
      EXPECT_EQ(Read(*collection_, e.key), e.read) << "a wrong-typed value changes nothing";
      EXPECT_EQ(collection_->WriteCount(e.key), 0u);
      EXPECT_EQ(calls, 0);
    }
    Set(std::string("{\"") + e.key + "\":" + s.good + "}");
    EXPECT_EQ(Read(*collection_, e.key), s.goodRead);
    EXPECT_EQ(collection_->WriteCount(e.key), 1u);
    if (observed) {
      EXPECT_EQ(calls, 1);
    }
    Set(std::string("{\"") + e.key + "\":" + s.good + "}");
    EXPECT_EQ(collection_->WriteCount(e.key), 2u) << "the same value again is a write";
    if (observed) {
      EXPECT_EQ(calls, 2);
    }
    // The counter ends with this loop round, so the connection is cut here; the write that follows
    // proves that it is.
    owner.disconnectAll();
    Set(std::string("{\"") + e.key + "\":" + s.good + "}");
    if (observed) {
      EXPECT_EQ(calls, 2) << "nothing after disconnectAll";
    }
  }
}

// A trigger set with nobody connected keeps one waiting value. Two sets come first, then three
// connects: without deliver-now nothing arrives, with it the later path arrives, and a further one
// finds nothing left.
TEST_F(CollectionTest, TriggerSetBeforeAnyConnectionIsDeliveredOnADeliverNowConnect) {
  using Trigger = config::ExternalTriggerParameterHelperWithObserver<const char*>;
  Set(R"({"che.audio.start_recording":"/tmp/a.wav"})");
  Set(R"({"che.audio.start_recording":"/tmp/b.wav"})");
  Trigger* t = collection_->helper<Trigger>("che.audio.start_recording");
  ASSERT_NE(t, nullptr);
  ExternalParameterHasSlots owner;
  std::vector<std::string> seen;
  // The text is copied into a std::string, so the check does not depend on how long the delivered
  // pointer stays valid.
  auto record = [&seen](const char* const& v) {
    seen.push_back(v);
    return 0;
  };
  ASSERT_TRUE(t->connect(&owner, record, nullptr, false));
  EXPECT_TRUE(seen.empty()) << "only a deliver-now connection takes the waiting value";
  ASSERT_TRUE(t->connect(&owner, record, nullptr, true));
  EXPECT_EQ(seen, std::vector<std::string>{"/tmp/b.wav"}) << "the later set replaced the first";
  ASSERT_TRUE(t->connect(&owner, record, nullptr, true));
  EXPECT_EQ(seen.size(), 1u) << "a trigger delivers once";
  Set(R"({"che.audio.start_recording":"/tmp/c.wav"})");
  // Looks at the last element only, which leaves open how many of the three connects record the
  // new path.
  EXPECT_EQ(seen.back(), "/tmp/c.wav");

  // A JSON trigger's waiting value is owned by the collection, not borrowed
  // from the write that set it.
  using JsonTrigger = config::ExternalTriggerParameterHelperWithObserver<const void*>;
  Set(R"({"che.video.setstream":{"uid":5,"stream":1}})");
  Set(R"({"rtc.unrelated":1})");
  std::string text;
  ASSERT_TRUE(collection_->helper<JsonTrigger>("che.video.setstream")
                  ->connect(&owner,
                            [&text](const void* const& v) {
                              // cJSON_PrintUnformatted allocates the text, so it is copied into
                              // the string before cJSON_free gives it back.
                              char* t = cJSON_PrintUnformatted(static_cast<const cJSON*>(v));
                              text = t;
                              cJSON_free(t);
                              return 0;
                            },
                            nullptr, true));
  EXPECT_EQ(text, R"({"uid":5,"stream":1})");
}

TEST_F(CollectionTest, ObserverConnectedWithDeliverNowGetsTheCurrentValue) {
  using Observer = config::ExternalParameterHelperWithObserver<int>;
  ExternalParameterHasSlots owner;
  std::vector<int> seen;
  ASSERT_TRUE(collection_->helper<Observer>("che.audio.codec.bitrate")
                  ->connect(&owner, [&seen](const int& v) { seen.push_back(v); return 0; },
                            nullptr, true));
  // 52000 is the default: no write has happened, yet a deliver-now connection receives it. Without
  // that flag a default stays silent.
  EXPECT_EQ(seen, std::vector<int>{52000});
}

TEST_F(CollectionTest, FilterRefusalKeepsTheStoredValue) {
  ExternalParameterHasSlots videoEngine;
  auto* f = collection_->helper<config::ExternalParameterHelperWithFilter>(
      "che.video.live.default_min_delay");
  ASSERT_NE(f, nullptr);
  // Accepts 200 to 10000 inclusive. Of the values tried below, 150 and 20000 are refused and 300
  // is stored.
  ASSERT_TRUE(f->connect(&videoEngine, [](const int& v) { return v < 200 || v > 10000 ? -1 : 0; },
                         nullptr, false));
  Set(R"({"che.video.live.default_min_delay":150})");
  EXPECT_EQ(Read(*collection_, "che.video.live.default_min_delay"), "200");
  // Reads through the key's object as well as the copy, since a refusal has to leave both at 200.
  AnyValue stored;
  ASSERT_TRUE(f->read(stored));
  EXPECT_EQ(stored.value.intValue, 200) << "the store holds the old value again";
  EXPECT_FALSE(collection_->write("che.video.live.default_min_delay", AnyValue(20000), false));
  EXPECT_EQ(Read(*collection_, "che.video.live.default_min_delay"), "200");
  Set(R"({"che.video.live.default_min_delay":300})");
  EXPECT_EQ(Read(*collection_, "che.video.live.default_min_delay"), "300");
}

class WithEngines : public CollectionTest {
 protected:
  void SetUp() override { collection_->bindChatEngine(&chat_); }
  // chat_ belongs to this derived class and is destroyed before the base's collection_, so the
  // pointer is cleared while the engine still exists.
  void TearDown() override { collection_->bindChatEngine(nullptr); }
  testing::FakeChatEngine chat_;
  testing::FakeAudioEngine& audio_ = chat_.audio;
};

// Expected results of one write of "che.engine_mode" for each mode. Mode 3, for example, gives
// engine mode 1 with the audience flag and standard VP8 on, and passes role 3 to the video engine.
TEST_F(WithEngines, EngineModeTable) {
  struct Case {
    const char* json;
    int engineMode;
    bool solo, audience, standardVp8;
    int videoRole;  // -1: not called
  } cases[] = {
      {R"({"mode":2,"videoEnabled":true})", 1, true, false, true, 2},
      {R"({"mode":1})", 1, false, false, true, 1},
      {R"({"mode":3})", 1, false, true, true, 3},
      {R"({"mode":0})", 0, false, false, false, 0},
      {R"({"mode":4})", 2, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Every case gets its own store, collection and engines, so a role list of size one means
    // exactly one call for this write.
    rtc::RtcParameters store(nullptr);
    CheParameterCollection collection(&store);
    testing::FakeChatEngine chat;
    testing::FakeAudioEngine& audio = chat.audio;
    testing::FakeVideoEngine& video = chat.video;
    collection.bindChatEngine(&chat);
    store.setParameters((std::string(R"({"che.engine_mode":)") + c.json + "}").c_str());
    EXPECT_EQ(collection.engine_mode(), c.engineMode);
    EXPECT_EQ(collection.engine_mode2(), c.solo);
    EXPECT_EQ(Read(collection, "che.audienceMode"), c.audience ? "true" : "false");
    EXPECT_EQ(Read(collection, "che.video.standardVP8"), c.standardVp8 ? "true" : "false");
    EXPECT_EQ(Read(collection, "che.video.videoCodecIndex"), "1");
    ASSERT_EQ(audio.roles.size(), 1u);
    ASSERT_EQ(video.roles.size(), 1u);
    EXPECT_EQ(video.roles[0], c.videoRole);
    // The local chat engine is destroyed before the collection, being declared after it, hence the
    // unbinding first.
    collection.bindChatEngine(nullptr);
  }
}

// Calls the observer directly to see its result code. The nodes hold a mode above 4, one below 0,
// none at all and one given as text; the empty role list shows that the refusal comes before any
// engine is called.
TEST_F(WithEngines, EngineModeRefusalsChangeNothing) {
  EXPECT_EQ(collection_->setupMediaEngineMode(nullptr), -22);
  for (const char* json : {R"({"mode":5})", R"({"mode":-1})", R"({"videoEnabled":true})",
                           R"({"mode":"2"})"}) {
    SCOPED_TRACE(json);
    cJSON* node = cJSON_Parse(json);
    EXPECT_EQ(collection_->setupMediaEngineMode(node), -22);
    cJSON_Delete(node);
    EXPECT_EQ(collection_->engine_mode(), 0);
    EXPECT_EQ(Read(*collection_, "che.video.standardVP8"), "false");
    EXPECT_TRUE(audio_.roles.empty());
  }
}

// The cases run on one collection in sequence, so the third also shows the bitrate going back from
// 96000 to 52000. Full bitrate means 192000 for stereo and 96000 for mono; without it the result
// is 52000 whatever the stereo flag says.
TEST_F(WithEngines, HighQualityCodecSwitch) {
  struct Case {
    const char* json;
    const char* bitrate;
    const char* fullband;
    const char* stereo;
  } cases[] = {
      {R"({"fullband":true,"stereo":true,"fullBitrate":true})", "192000", "true", "true"},
      {R"({"fullband":true,"stereo":false,"fullBitrate":true})", "96000", "true", "false"},
      {R"({"fullband":true,"stereo":true,"fullBitrate":false})", "52000", "true", "true"},
      {R"({"fullband":false,"stereo":false,"fullBitrate":false})", "52000", "false", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Set(std::string(R"({"che.audio.codec.hq":)") + c.json + "}");
    EXPECT_EQ(Read(*collection_, "che.audio.codec.bitrate"), c.bitrate);
    EXPECT_EQ(Read(*collection_, "che.audio.fullband.codec"), c.fullband);
    EXPECT_EQ(Read(*collection_, "che.audio.stereo.codec"), c.stereo);
  }
  EXPECT_EQ(audio_.codecs, std::vector<int>(4, 0)) << "an engine not yet initialised gets codec 0";
  // From here the switch goes through a restart of the audio engine, which is made to fail with
  // -3.
  audio_.inited = true;
  audio_.restartResult = -3;
  cJSON* node = cJSON_Parse(R"({"fullband":true,"stereo":false,"fullBitrate":true})");
  // Goes through onSetValue so that the switch's own result is visible.
  EXPECT_EQ(collection_->helper<config::ExternalParameterHelperWithObserver<const void*>>(
                               "che.audio.codec.hq")
                ->onSetValue(AnyValue(node)),
            false) << "the restart's failure is the switch's result";
  cJSON_Delete(node);
  EXPECT_EQ(audio_.restarts, 1);
  // Without "stereo" nothing changes.
  Set(R"({"che.audio.codec.hq":{"fullband":false,"fullBitrate":false}})");
  // 96000 comes from the switch whose restart failed: its values stay stored, and the incomplete
  // object neither changes them nor causes another restart.
  EXPECT_EQ(Read(*collection_, "che.audio.codec.bitrate"), "96000");
  EXPECT_EQ(audio_.restarts, 1);
}

TEST_F(WithEngines, ApmSwitchesMarkTheOverrideAndReachTheAudioEngine) {
  Set(R"({"che.audio.enable.aec":false,"che.audio.agcOn":true,"che.audio.enable.ns":false})");
  // The entries fit module times ten plus the switch: echo cancellation off gives 10, gain control
  // on 21, noise suppression off 30. They follow the order of the keys in the JSON text.
  EXPECT_EQ(audio_.apm, (std::vector<int>{10, 21, 30}));
  EXPECT_EQ(Read(*collection_, "che.audio.override_apm"), "true");
}

// No chat engine is bound, so the mode observer also has to work without engines. Hardware coding
// needs the setting at 1 and a fitting mode: 1 passes in mode 1 but not in modes 0 and 4, and a
// decoding value of 2 does not pass in mode 2. The encoder fault flag overrides an encoding
// setting of 1.
TEST_F(CollectionTest, HardwareCodingRules) {
  struct Case {
    const char* settings;
    const char* mode;
    bool encoder, decoder;
  } cases[] = {
      {R"({"che.hardware_encoding":1,"che.hardware_decoding":1})", R"({"mode":0})", false, false},
      {R"({"che.hardware_encoding":1,"che.hardware_decoding":1})", R"({"mode":1})", true, true},
      {R"({"che.hardware_encoding":1,"che.audio.faultHwEncoder":true})", R"({"mode":1})", false,
       false},
      {R"({"che.hardware_encoding":0,"che.hardware_decoding":2})", R"({"mode":2})", false, false},
      {R"({})", R"({"mode":1})", false, false},
      {R"({"che.hardware_encoding":1,"che.hardware_decoding":1})", R"({"mode":4})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + c.mode);
    rtc::RtcParameters store(nullptr);
    CheParameterCollection collection(&store);
    store.setParameters(c.settings);
    store.setParameters((std::string(R"({"che.engine_mode":)") + c.mode + "}").c_str());
    EXPECT_EQ(collection.canUseHardwareEncoder(), c.encoder);
    EXPECT_EQ(collection.canUseHardwareDecoder(), c.decoder);
  }
}

// The owner is declared outside the block, so it is still alive when the collection and its keys
// go.
TEST(CollectionLifetime, ReleasingTheCollectionFreesItsKeysAndOutlivingOwnersAreSafe) {
  rtc::RtcParameters store(nullptr);
  ExternalParameterHasSlots outliving;
  {
    CheParameterCollection collection(&store);
    auto* h = collection.helper<config::ExternalParameterHelperWithObserver<bool>>(
        "che.audio.mute_me");
    ASSERT_TRUE(h->connect(&outliving, [](const bool&) { return 0; }, nullptr, false));
    EXPECT_EQ(outliving.connectedCount(), 1u);
    // A second collection on the same store finds every key taken.
    CheParameterCollection second(&store);
    // A refused key still has an object, so find() is not null; valid() tells the difference, and
    // both connecting and writing fail.
    EXPECT_FALSE(second.find("che.audio.mute_me")->valid());
    EXPECT_FALSE(second.helper<config::ExternalParameterHelperWithObserver<bool>>(
                           "che.audio.mute_me")
                     ->connect(&outliving, [](const bool&) { return 0; }, nullptr, false));
    EXPECT_FALSE(second.write("che.audio.mute_me", AnyValue(true), false));
  }
  // A key that ends takes its connection out of the owner's list too, so the later disconnectAll
  // has no freed key to visit.
  EXPECT_EQ(outliving.connectedCount(), 0u);
  EXPECT_EQ(store.findHandler("che.audio.mute_me"), nullptr);
  outliving.disconnectAll();
}

// One thread writes through the store while eight read the copy. The readers stay off the store
// itself, which belongs to the writing thread.
TEST(CollectionThreads, TypedReadsFromEightThreadsDuringWrites) {
  rtc::RtcParameters store(nullptr);
  CheParameterCollection collection(&store);
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        int bitrate = 0;
        std::string name;
        bool mute = false;
        if (collection.GetInt("che.audio.codec.bitrate", &bitrate) &&
            collection.GetString("che.audio.codec.name", &name) &&
            collection.GetBool("che.audio.mute_me", &mute)) {
          // Holds for any complete value: the default is 52000 and the writer only adds i to it.
          EXPECT_GE(bitrate, 52000);
          EXPECT_FALSE(name.empty());
        }
        // These results are ignored; the calls are here to run against the writer.
        collection.WriteCount("che.audio.mute_me");
        collection.engine_mode();
        ++reads;
      }
    });
  }
  // Goes on until both limits are met, at least 2000 writes and 1000 reader rounds, so slowly
  // starting readers still overlap with writes.
  for (int i = 0; i < 2000 || reads.load() < 1000; ++i) {
    store.setParameters(("{\"che.audio.codec.bitrate\":" + std::to_string(52000 + i) +
                         ",\"che.audio.codec.name\":\"n" + std::to_string(i) +
                         "\",\"che.audio.mute_me\":" + (i % 2 ? "true" : "false") +
                         ",\"che.engine_mode\":{\"mode\":" + std::to_string(i % 5) + "}}")
                            .c_str());
  }
  stop = true;
  // Joined before the collection leaves scope, as the readers hold references to it and to the
  // counters.
  for (std::thread& t : readers) t.join();
  // One write of this key per round, so 2000 rounds give at least that count.
  EXPECT_GE(collection.WriteCount("che.audio.mute_me"), 2000u);
}

}  // namespace
}  // namespace media
}  // namespace tavix
