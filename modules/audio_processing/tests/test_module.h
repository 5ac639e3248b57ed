// A processing module made as the engine makes one: with a parameter
// collection behind its configuration, at a chosen rate.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "modules/audio_processing/include/audio_processing.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace TavixRTC {
namespace test {

struct TestModule {
  tavix::media::MediaEngineParameterCollection parameters;
  tavix::media::MediaEngineContext context{&parameters};
  Config config;
  std::unique_ptr<AudioProcessing> apm;
  explicit TestModule(int rate = 16000) {
    config.SetContext(&context);
    apm.reset(AudioProcessing::Create(&config, 0));
    EXPECT_NE(nullptr, apm);
    EXPECT_EQ(0, apm->set_sample_rate_hz(rate));
  }
};

}  // namespace test
}  // namespace TavixRTC
