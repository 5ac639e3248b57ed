/*
 * Checks the typed parameter store that a media engine context exposes and that a Config reaches
 * through a plain pointer. Values are stored under string keys, and each read returns whether the
 * key exists and can be given in the requested type. The context uses the caller's collection, so
 * both must outlive the Config's use of them.
 */
#include "system_wrappers/interface/media_engine_context.h"

#include "gtest/gtest.h"
#include "system_wrappers/interface/config.h"

namespace {

using tavix::media::MediaEngineContext;
using tavix::media::MediaEngineParameterCollection;

TEST(MediaEngineContext, DefaultsAndStoredValues) {
  MediaEngineParameterCollection collection;
  MediaEngineContext context(&collection);
  TavixRTC::Config config;
  EXPECT_EQ(nullptr, config.Context());
  config.SetContext(&context);
  MediaEngineParameterCollection* p = config.Context()->parameter_collection();
  ASSERT_EQ(&collection, p);

  EXPECT_EQ(0, p->audio_application_mode());
  EXPECT_EQ(0, p->engine_mode());
  EXPECT_FALSE(p->engine_mode2());

  // Starts as true so that the false seen after reading che.audio.bssOn must come from the store.
  bool b = true;
  EXPECT_FALSE(p->GetBool("che.audio.bypass.apm", &b));  // absent until set
  EXPECT_TRUE(p->GetBool("che.audio.bssOn", &b));        // declared default
  EXPECT_FALSE(b);

  EXPECT_TRUE(p->SetValue("che.audio.bypass.apm", true));
  EXPECT_TRUE(p->GetBool("che.audio.bypass.apm", &b));
  EXPECT_TRUE(b);
  p->ClearValue("che.audio.bypass.apm");
  EXPECT_FALSE(p->GetBool("che.audio.bypass.apm", &b));

  // Only engine keys are kept.
  EXPECT_FALSE(p->SetValue("rtc.audio.codec", std::string("x")));
  std::string s;
  // The refused SetValue left nothing behind.
  EXPECT_FALSE(p->GetString("rtc.audio.codec", &s));
}

TEST(MediaEngineContext, TypedReadsConvertOnlyWhereSafe) {
  MediaEngineParameterCollection p;
  ASSERT_TRUE(p.SetValue("che.a", 3));
  ASSERT_TRUE(p.SetValue("che.b", std::string("text")));
  ASSERT_TRUE(p.SetValue("che.c", 0.5));
  int i = 0;
  double d = 0;
  bool b = false;
  std::string s;
  EXPECT_TRUE(p.GetInt("che.a", &i));
  EXPECT_EQ(3, i);
  EXPECT_TRUE(p.GetNumber("che.a", &d));
  EXPECT_EQ(3.0, d);
  // A nonzero integer reads as true. An integer also widens to a double, but 0.5 is not given as
  // an int because its fraction would be lost.
  EXPECT_TRUE(p.GetBool("che.a", &b));
  EXPECT_TRUE(b);
  EXPECT_FALSE(p.GetInt("che.b", &i));
  EXPECT_FALSE(p.GetBool("che.b", &b));
  EXPECT_TRUE(p.GetString("che.b", &s));
  EXPECT_EQ("text", s);
  EXPECT_FALSE(p.GetInt("che.c", &i));
  EXPECT_TRUE(p.GetNumber("che.c", &d));
  EXPECT_EQ(0.5, d);
}

}  // namespace
