// The module's component for the fixed-point mobile echo controller: one
// controller instance per pair of capture output channel and render channel,
// fed the far end on the playout path and run on the near end in place on
// the capture path.
#pragma once

#include <atomic>
#include <memory>

#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace TavixRTC {

class AudioBuffer;

class EchoControlMobileImpl : public EchoControlMobile, public ProcessingComponent {
 public:
  explicit EchoControlMobileImpl(const AudioProcessingImpl* apm);
  ~EchoControlMobileImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_routing_mode(RoutingMode mode) override;
  int enable_comfort_noise(bool enable) override;
  bool is_comfort_noise_enabled() const override;
  int set_magic_id(DeviceIndex id) override;
  int echo_state() const override;
  int db_suppressed() const override;
  int SetEchoPath(const void* echo_path, size_t size_bytes) override;
  int GetEchoPath(void* echo_path, size_t size_bytes) const override;

  int Initialize() override;
  int ProcessRenderAudio(const AudioBuffer* audio, int dump);
  int ProcessCaptureAudio(AudioBuffer* audio, int dump);
  int ProcessRenderFrame(AudioFrame* frame);

  RoutingMode routing_mode() const { return routing_mode_; }
  DeviceIndex magic_id() const { return magic_id_; }

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;

  // Whether the module's blocks carry two split bands for the controller.
  bool split_bands() const;

  RoutingMode routing_mode_ = kSpeakerphone;
  DeviceIndex magic_id_ = 0;
  bool comfort_noise_enabled_ = true;
  std::unique_ptr<unsigned char[]> external_echo_path_;
  // Read without the lock by the voice engine's status queries.
  std::atomic<int16_t> echo_state_{0};
};

}  // namespace TavixRTC
