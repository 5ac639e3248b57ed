// The engine's audio paths put together as the engine object does, over the
// shared part and the lifecycle, without the engine object: a hand-stepped
// device calls the capture and playout paths, the send path packs what the
// send coding module encodes, and the receive path takes packets in.
#pragma once

#include <memory>

#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/config.h"
#include "tests/support/fake_audio_device.h"
#include "voice_engine/audio_send_path.h"
#include "voice_engine/capture_path.h"
#include "voice_engine/engine_lifecycle.h"
#include "voice_engine/engine_send_callback.h"
#include "voice_engine/playout_path.h"
#include "voice_engine/receive_path.h"
#include "voice_engine/shared_data.h"
#include "voice_engine/tests/quiet_device_events.h"

namespace TavixRTC {
namespace test {

class PathEngine : public AudioTransport, public QuietDeviceEvents {
 public:
  PathEngine(const Config* config, AudioDeviceModule* device, Clock* clock = nullptr)
      : callback_lock_(CriticalSectionWrapper::CreateCriticalSection()),
        shared_(config, device),
        send_path_(callback_lock_.get()),
        send_callback_(&send_path_, shared_.audio_processing()) {
    if (shared_.services().make_recordings != nullptr) {
      recordings_ = shared_.services().make_recordings(shared_.service_context());
    }
    EngineCallbacks callbacks;
    callbacks.audio = this;
    callbacks.device_events = this;
    callbacks.packets = &send_callback_;
    callbacks.vad = &send_callback_;
    lifecycle_.reset(new EngineLifecycle(&shared_, callback_lock_.get(), &send_path_, callbacks));
    capture_.reset(new CapturePath(&shared_, lifecycle_.get(), &send_path_, &counters_, recordings_.get(), clock));
    playout_.reset(new PlayoutPath(&shared_, lifecycle_.get(), &counters_, recordings_.get(), callback_lock_.get(),
                                   clock));
    receive_.reset(new ReceivePath(&shared_));
  }
  ~PathEngine() override {
    // Terminated first: the device's callbacks go before the paths do.
    lifecycle_->Terminate();
  }

  // A send codec from the table by name, rate and channels.
  int SetSendCodec(const char* name, int rate, int channels = 1, int pacsize = -1) {
    CodecInst codec{};
    if (AudioCodingModule::Codec(name, &codec, rate, channels, -1) != 0) return -1;
    if (pacsize > 0) codec.pacsize = pacsize;
    return shared_.coding_module()->RegisterSendCodec(codec);
  }

  int32_t RecordedDataIsAvailable(const void* samples, const uint32_t n, const uint8_t bytes, const uint8_t channels,
                                  const uint32_t rate, const uint32_t delay, const int32_t drift,
                                  const uint32_t level, const bool key, uint32_t& new_level) override {
    return capture_->RecordedDataIsAvailable(samples, n, bytes, channels, rate, delay, drift, level, key, new_level);
  }
  int32_t NeedMorePlayData(const uint32_t n, const uint8_t bytes, const uint8_t channels, const uint32_t rate,
                           void* samples, uint32_t& out) override {
    return playout_->NeedMorePlayData(n, bytes, channels, rate, samples, out);
  }
  int32_t LoopbackDataIsAvailable(const void* samples, const uint32_t n, const uint8_t bytes, const uint8_t channels,
                                  const uint32_t rate) override {
    return playout_->LoopbackDataIsAvailable(samples, n, bytes, channels, rate);
  }


  SharedData& shared() { return shared_; }
  EngineLifecycle& lifecycle() { return *lifecycle_; }
  AudioSendPath& send_path() { return send_path_; }
  CapturePath& capture() { return *capture_; }
  PlayoutPath& playout() { return *playout_; }
  ReceivePath& receive() { return *receive_; }
  AudioPathCounters& counters() { return counters_; }
  RecordingsFace* recordings() { return recordings_.get(); }

 private:
  std::unique_ptr<CriticalSectionWrapper> callback_lock_;
  SharedData shared_;
  AudioSendPath send_path_;
  EngineSendCallback send_callback_;
  AudioPathCounters counters_;
  std::unique_ptr<RecordingsFace> recordings_;
  std::unique_ptr<EngineLifecycle> lifecycle_;
  std::unique_ptr<CapturePath> capture_;
  std::unique_ptr<PlayoutPath> playout_;
  std::unique_ptr<ReceivePath> receive_;
};

}  // namespace test
}  // namespace TavixRTC
