/*
 * Connects the video engine to the users of the call and to the capture devices. One directory
 * forwards to the process-wide managers, while the other keeps its own records under a recursive
 * mutex; in both, a record from Lock() comes with a lock held that Unlock() must give back. The
 * capture side passes device calls to the input manager and wraps a capturer in an Adapter when it
 * is first looked up. That adapter is kept by capture id until DestroyCaptureDevice() drops it, so
 * a pointer from Capturer() must not be used after that.
 */
#include "chat_engine/video_engine/video_engine_faces.h"

namespace tavix {
namespace media {

// Looks the user up and, when asked to, creates the record and locks again. The uid is noted
// because Unlock() takes no argument and needs it to release the right record.
VideoUser* ProcessVideoUserDirectory::Lock(unsigned uid, bool create) {
  ParticipantManager& manager = theParticipantManager();
  VideoUser* user = manager.LockParameters(uid);
  if (user == nullptr && create) {
    manager.CreateUser(uid);
    user = manager.LockParameters(uid);
  }
  // The manager's lock is recursive and held while the record is out.
  if (user != nullptr) lockedUid_ = uid;
  return user;
}

bool ProcessVideoUserDirectory::RemoveUser(unsigned uid) {
  // The lookup comes first so that an unknown uid can be answered with false.
  if (theParticipantManager().GetParameters(uid) == nullptr) return false;
  theParticipantManager().RemoveUser(uid);
  return true;
}

void ProcessVideoUserDirectory::RemoteUids(std::deque<unsigned>* uids) {
  std::deque<uint32_t> list;
  theParticipantManager().GetRemoteParticipantList(list);
  // Adds to the caller's list without clearing it.
  for (uint32_t uid : list) uids->push_back(uid);
}

IVideoUserDirectory& processVideoUserDirectory() {
  // Created on first use and never deleted, so the reference stays valid even while other static
  // objects are destroyed at exit.
  static ProcessVideoUserDirectory* directory = new ProcessVideoUserDirectory();
  return *directory;
}

VideoUser* LocalVideoUserDirectory::Lock(unsigned uid, bool create) {
  // Locked by hand because the lock has to outlast this call. The same thread may lock again, but
  // it owes one Unlock() for each record it was given.
  mutex_.lock();
  auto it = users_.find(uid);
  if (it == users_.end()) {
    if (!create) {
      // No record means no lock: the caller must not call Unlock() after a null result.
      mutex_.unlock();
      return nullptr;
    }
    it = users_.emplace(uid, std::make_unique<VideoUser>(uid)).first;
  }
  return it->second.get();
}

// Erasing destroys the record. Other threads wait here until a record in use is unlocked, but the
// recursive mutex lets the holding thread through, so that thread must not touch its pointer
// afterwards.
bool LocalVideoUserDirectory::RemoveUser(unsigned uid) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return users_.erase(uid) > 0;
}

void LocalVideoUserDirectory::RemoteUids(std::deque<unsigned>* uids) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const auto& user : users_) {
    if (user.first != 0) uids->push_back(user.first);
  }
}

void LocalVideoUserDirectory::SetDestination(PipelineDestination* engine) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Only the pointer is kept; the directory never deletes the engine.
  destination_ = engine;
}

PipelineDestination* LocalVideoUserDirectory::destination() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return destination_;
}

// The input manager's capturer behind the capture face; lives as long as the
// capture id does.
class InputManagerVideoInput::Adapter : public IVideoCapturer {
 public:
  explicit Adapter(TavixRTC::ViECapturer* capturer) : capturer_(capturer) {}
  int RegisterFrameCallback(int id, TavixRTC::ViEFrameCallback* callback) override {
    return capturer_->RegisterFrameCallback(id, callback);
  }
  int DeregisterFrameCallback(const TavixRTC::ViEFrameCallback* callback) override {
    return capturer_->DeregisterFrameCallback(callback);
  }
  void GetWindowSize(int* width, int* height) override { capturer_->GetWindowSize(width, height); }
  int SetTargetWidthHeight(int width, int height) override {
    return capturer_->SetTargetWidthHeight(width, height);
  }
  int EnableCapturePreDecimator(bool enable) override {
    return capturer_->EnableCapturePreDecimator(enable);
  }
  int SetCaptureRotation(int degrees) override { return capturer_->SetCaptureRotation(degrees); }
  int Start(const TavixRTC::CaptureCapability& capability) override {
    return capturer_->Start(capability);
  }
  int Stop() override { return capturer_->Stop(); }
  TavixRTC::ViECapturer* capturer() const { return capturer_; }

 private:
  // Not owned: destroying the adapter leaves the capturer to the input manager.
  TavixRTC::ViECapturer* capturer_;
};

InputManagerVideoInput::InputManagerVideoInput(int engineId, const TavixRTC::Config* config)
    : manager_(engineId, config) {}

// Defined here, where Adapter is a complete type, because the map's unique_ptrs need that to
// delete their adapters.
InputManagerVideoInput::~InputManagerVideoInput() = default;

void InputManagerVideoInput::SetModuleProcessThread(TavixRTC::ProcessThread* thread) {
  manager_.SetModuleProcessThread(thread);
}
int InputManagerVideoInput::NumberOfCaptureDevices() { return manager_.NumberOfCaptureDevices(); }
int InputManagerVideoInput::GetDeviceName(uint32_t index, char* name, uint32_t nameLength,
                                          char* id, uint32_t idLength) {
  return manager_.GetDeviceName(index, name, nameLength, id, idLength);
}
int InputManagerVideoInput::GetOrientation(const char* id, int& degrees) {
  return manager_.GetOrientation(id, degrees);
}
int InputManagerVideoInput::RefreshCaptureList() { return manager_.RefreshCaptureList(); }
int InputManagerVideoInput::CreateCaptureDevice(const char* id, uint32_t idLength,
                                                int& captureId) {
  return manager_.CreateCaptureDevice(id, idLength, captureId);
}
int InputManagerVideoInput::CreateExternalCaptureDevice(int& captureId, bool push) {
  return manager_.CreateExternalCaptureDevice(captureId, push);
}
int InputManagerVideoInput::CreateScreenCaptureDevice(int& captureId) {
  return manager_.CreateScreenCaptureDevice(captureId);
}
int InputManagerVideoInput::CreateWindowCaptureDevice(int& captureId, int window) {
  return manager_.CreateWindowCaptureDevice(captureId,
                                            static_cast<TavixRTC::WindowCapturer::WindowId>(window));
}
int InputManagerVideoInput::DestroyCaptureDevice(int captureId) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The cached adapter goes before its capturer does, so a capture id that is used again gets a
    // fresh adapter. The lock covers only the map, not the manager's own work.
    adapters_.erase(captureId);
  }
  return manager_.DestroyCaptureDevice(captureId);
}

// The lock is held from search to insertion, so two threads asking for the same id share one
// adapter. A missing capturer is not remembered, and the next call asks the manager again.
IVideoCapturer* InputManagerVideoInput::Capturer(int captureId) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = adapters_.find(captureId);
  if (it != adapters_.end()) return it->second.get();
  TavixRTC::ViECapturer* capturer = nullptr;
  {
    // The scoped accessor lasts only for the lookup, while the adapter keeps the raw pointer
    // beyond it.
    TavixRTC::ViEInputManagerScoped scoped(manager_);
    capturer = scoped.Capture(captureId);
  }
  if (capturer == nullptr) return nullptr;
  return adapters_.emplace(captureId, std::make_unique<Adapter>(capturer)).first->second.get();
}

TavixRTC::ViECapturer* InputManagerVideoInput::ViECapturer(int captureId) {
  IVideoCapturer* face = Capturer(captureId);
  // The downcast holds because Capturer() in this class hands out nothing but Adapter objects.
  return face != nullptr ? static_cast<Adapter*>(face)->capturer() : nullptr;
}

}  // namespace media
}  // namespace tavix
