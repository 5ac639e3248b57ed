// Base of every component of the audio processing module: one opaque handle
// per channel, made, initialised, configured and freed through operations
// each component supplies, and the enabled state.
#pragma once

#include <atomic>
#include <vector>

namespace TavixRTC {

class AudioProcessingImpl;
class Config;

class ProcessingComponent {
 public:
  ProcessingComponent();
  explicit ProcessingComponent(const AudioProcessingImpl* apm);
  virtual ~ProcessingComponent();

  virtual int Initialize();
  virtual void SetExtraOptions(const Config& /*config*/) {}
  virtual int Destroy();

  bool is_component_enabled() const { return component_enabled_; }

 protected:
  virtual int Configure();
  int EnableComponent(bool enable);
  void* handle(int index) const { return handles_[index]; }
  int num_handles() const { return num_handles_; }
  bool get_enabled() const { return enabled_; }

  const AudioProcessingImpl* apm_;

 private:
  virtual void* CreateHandle() const = 0;
  virtual int InitializeHandle(void* handle) const = 0;
  virtual int ConfigureHandle(void* handle) const = 0;
  virtual int DestroyHandle(void* handle) const = 0;
  virtual int num_handles_required() const = 0;
  virtual int GetHandleError(void* handle) const = 0;

  std::vector<void*> handles_;
  bool initialized_ = false;
  bool enabled_ = false;
  // Read without the module's lock by the capture thread's lock-free
  // queries (the exception detector's howling state) while the engine
  // thread turns the component on or off.
  std::atomic<bool> component_enabled_{false};
  int handles_required_ = 0;
  int num_handles_ = 0;
};

}  // namespace TavixRTC
