// The "che.video." keys through a store-backed collection reach the engine's
// operations once init has connected them.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>

#include "chat_engine/parameters/parameter_collection.h"
#include "chat_engine/video_engine/tests/video_engine_test_support.h"
#include "sdk/rtc/engine/rtc_parameters.h"

namespace tavix {
namespace media {
namespace testing {
namespace {

struct StoreEngine {
  StoreEngine() {
    collection.write("che.video.local.capture", config::AnyValue(true), true);
    collection.write("che.video.local.send", config::AnyValue(true), true);
    collection.write("che.video.videoCodecIndex", config::AnyValue(0), true);
    VideoEngineFaces faces;
    faces.users = &users;
    faces.input = &input;
    engine = std::make_unique<VideoEngine>(context, nullptr, nullptr, faces);
    engine->init();
  }
  ~StoreEngine() {
    engine.reset();
    g_tv_fec = oldMode;
  }
  // Writes a JSON object (given as text) to |key|.
  bool writeJson(const char* key, const char* text) {
    cJSON* node = cJSON_Parse(text);
    const bool ok = collection.write(key, config::AnyValue(node), false);
    cJSON_Delete(node);
    return ok;
  }
  uint8_t oldMode = g_tv_fec;
  rtc::RtcParameters store{nullptr};
  CheParameterCollection collection{&store};
  MediaEngineContext context{&collection};
  LocalVideoUserDirectory users;
  SteppedInput input;
  std::unique_ptr<VideoEngine> engine;
};

TEST(VideoEngineParameters, KeysReachTheirOperations) {
  StoreEngine s;
  VideoEngine& engine = *s.engine;
  ASSERT_GT(engine.connectedCount(), 20u);
  // A resolution: the codec takes it; a member missing changes nothing.
  s.writeJson("che.video.local.resolution", "{\"width\":480,\"height\":272}");
  EXPECT_EQ(480, engine.sendWidth());
  s.writeJson("che.video.local.resolution", "{\"width\":640}");
  EXPECT_EQ(480, engine.sendWidth());
  // The live delay filter keeps 200..10000 only.
  s.collection.write("che.video.live.default_min_delay", config::AnyValue(100), false);
  EXPECT_EQ(200, engine.getDefaultLiveVideoDelay());
  s.collection.write("che.video.live.default_min_delay", config::AnyValue(3000), false);
  EXPECT_EQ(3000, engine.getDefaultLiveVideoDelay());
  // Plain and trigger keys.
  s.collection.write("che.video.local.max_bitrate", config::AnyValue(700000), false);
  EXPECT_EQ(700000, engine.maxBitrate());
  s.collection.write("che.video.enableLowBitRateStream", config::AnyValue(true), false);
  EXPECT_FALSE(engine.singleStream());
  s.collection.write("che.video.layout.type", config::AnyValue(3), false);
  EXPECT_EQ(3, s.users.LayoutType());
  s.collection.write("che.video.local.capture", config::AnyValue(false), false);
  s.collection.write("che.video.local.capture", config::AnyValue(true), false);
  EXPECT_TRUE(engine.isCapturing());
}

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix
