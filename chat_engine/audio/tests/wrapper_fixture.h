// A wrapper over recording views of the voice engine and the chat engine's
// real "che." collection on a real parameter store.
#pragma once

#include <gtest/gtest.h>

#include "chat_engine/audio/tests/wrapper_doubles.h"

namespace tavix {
namespace media {
namespace test {

class WrapperTest : public ::testing::Test {
 protected:
  // The wrapper is made here and not in its member initializer, so that the collection is bound,
  // to no chat engine, before the wrapper gets the context.
  WrapperTest() {
    collection_->bindChatEngine(nullptr);
    wrapper_ = std::make_unique<AudioEngineWrapper>(context_, &observer_, &factory_, &clock_);
  }
  int Set(const std::string& json) { return store_.setParameters(json.c_str()); }
  bool Called(const std::string& call) {
    auto calls = log_.Calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  // rfind from position 0 can match only at the start, so "SetSendCodec(" counts calls with
  // whatever arguments but not "SetSendCodec returned".
  int CountPrefix(const std::string& prefix) {
    int n = 0;
    for (const std::string& c : log_.Calls()) n += c.rfind(prefix, 0) == 0;
    return n;
  }
  // A failed ASSERT leaves only this helper; the test body goes on.
  void StartCall() {
    ASSERT_EQ(wrapper_->init(), 0);
    wrapper_->registerTransport(&transport_);
    ASSERT_EQ(wrapper_->prepareCall(), 0);
    ASSERT_EQ(wrapper_->startCall(), 0);
  }

  // Members die in reverse order: the wrapper goes first, while the log, factory, clock and
  // context it was given still exist.
  CallLog log_;
  RecordingFactory factory_{&log_};
  TavixRTC::SimulatedClock clock_{1000000};
  rtc::RtcParameters store_{nullptr};
  std::unique_ptr<CheParameterCollection> collection_ = std::make_unique<CheParameterCollection>(&store_);
  MediaEngineContext context_{collection_.get()};
  RecordingObserver observer_;
  RecordingTransport transport_;
  std::unique_ptr<AudioEngineWrapper> wrapper_;
};

}  // namespace test
}  // namespace media
}  // namespace tavix
