// The faces the video engine is given at construction for its neighbours: the
// users of the call with the external-source pipeline, and the capture side.
// Production passes the process-wide objects; tests pass their own.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "video_engine/capture/vie_capturer.h"
#include "video_engine/capture/vie_frame_provider_base.h"
#include "video_engine/capture/vie_input_manager.h"

namespace tavix {
namespace media {

class VideoEngine;

// What the engine keeps of one user of the call (uid 0 is the local user).
struct VideoUser {
  unsigned uid = 0;
  int enabled = 1;
  void* view = nullptr;          // null: invisible
  void* attachedView = nullptr;  // the view the renderer was started with
  int renderMode = 3;
  int rotation = 0;
  int currentStreamType = 0;
  int requestedStreamType = -1;
  int requestCount = 0;
  int videoWidth = 0, videoHeight = 0, videoRotation = 0;
};

// The users of the call and the external-source pipeline. Lock() hands out a
// user's record with the directory's lock held (null, lock released, when
// the user is absent and |create| is false); Unlock() gives the lock back.
class IVideoUserDirectory {
 public:
  virtual ~IVideoUserDirectory() {}
  virtual void SetEngine(bool exists) = 0;
  virtual VideoUser* Lock(unsigned uid, bool create) = 0;
  virtual void Unlock() = 0;
  virtual bool RemoveUser(unsigned uid) = 0;
  // Every uid but 0.
  virtual void RemoteUids(std::deque<unsigned>* uids) = 0;

  // The pipeline: the engine that pushed frames go to (null: none), whether
  // an application source is registered, and the rotation of its last frame.
  virtual void SetDestination(VideoEngine* engine) = 0;
  virtual bool HasExternalSource() = 0;
  virtual int ExternalSourceRotation() = 0;
};

// A plain directory of the engine's own, used where no process-wide one is
// wired (a stand-in until the process-wide participant and pipeline
// managers are linked in).
class LocalVideoUserDirectory : public IVideoUserDirectory {
 public:
  void SetEngine(bool exists) override { engineExists_ = exists; }
  VideoUser* Lock(unsigned uid, bool create) override;
  void Unlock() override { mutex_.unlock(); }
  bool RemoveUser(unsigned uid) override;
  void RemoteUids(std::deque<unsigned>* uids) override;
  void SetDestination(VideoEngine* engine) override;
  bool HasExternalSource() override { return externalSource_; }
  int ExternalSourceRotation() override { return externalRotation_; }

  // For tests and the stand-in's own source registration.
  void SetExternalSource(bool on, int rotation) {
    externalSource_ = on;
    externalRotation_ = rotation;
  }
  bool engineExists() const { return engineExists_; }
  VideoEngine* destination();

 private:
  std::recursive_mutex mutex_;
  std::map<unsigned, std::unique_ptr<VideoUser>> users_;
  bool engineExists_ = false;
  bool externalSource_ = false;
  int externalRotation_ = 0;
  VideoEngine* destination_ = nullptr;
};

// One running capture source as the engine drives it.
class IVideoCapturer {
 public:
  virtual ~IVideoCapturer() {}
  virtual int RegisterFrameCallback(int id, TavixRTC::ViEFrameCallback* callback) = 0;
  virtual int DeregisterFrameCallback(const TavixRTC::ViEFrameCallback* callback) = 0;
  virtual void GetWindowSize(int* width, int* height) = 0;
  virtual int SetTargetWidthHeight(int width, int height) = 0;
  virtual int EnableCapturePreDecimator(bool enable) = 0;
  virtual int SetCaptureRotation(int degrees) = 0;
  virtual int Start(const TavixRTC::CaptureCapability& capability) = 0;
  virtual int Stop() = 0;
};

// The capture side: device enumeration and the capturers by capture id.
// Results follow the input manager's (0, -1 or its numbered errors).
class IVideoInput {
 public:
  virtual ~IVideoInput() {}
  virtual void SetModuleProcessThread(TavixRTC::ProcessThread* thread) = 0;
  virtual int NumberOfCaptureDevices() = 0;
  virtual int GetDeviceName(uint32_t index, char* name, uint32_t nameLength, char* id,
                            uint32_t idLength) = 0;
  virtual int GetOrientation(const char* id, int& degrees) = 0;
  virtual int RefreshCaptureList() = 0;
  virtual int CreateCaptureDevice(const char* id, uint32_t idLength, int& captureId) = 0;
  virtual int CreateExternalCaptureDevice(int& captureId, bool push) = 0;
  virtual int CreateScreenCaptureDevice(int& captureId) = 0;
  virtual int CreateWindowCaptureDevice(int& captureId, int window) = 0;
  virtual int DestroyCaptureDevice(int captureId) = 0;
  // Null when no capturer has that id.
  virtual IVideoCapturer* Capturer(int captureId) = 0;
};

// The input manager and its capturers behind the capture face.
class InputManagerVideoInput : public IVideoInput {
 public:
  InputManagerVideoInput(int engineId, const TavixRTC::Config* config);
  ~InputManagerVideoInput() override;
  void SetModuleProcessThread(TavixRTC::ProcessThread* thread) override;
  int NumberOfCaptureDevices() override;
  int GetDeviceName(uint32_t index, char* name, uint32_t nameLength, char* id,
                    uint32_t idLength) override;
  int GetOrientation(const char* id, int& degrees) override;
  int RefreshCaptureList() override;
  int CreateCaptureDevice(const char* id, uint32_t idLength, int& captureId) override;
  int CreateExternalCaptureDevice(int& captureId, bool push) override;
  int CreateScreenCaptureDevice(int& captureId) override;
  int CreateWindowCaptureDevice(int& captureId, int window) override;
  int DestroyCaptureDevice(int captureId) override;
  IVideoCapturer* Capturer(int captureId) override;
  // The input manager's own capturer (the pushed sources' side), or null.
  TavixRTC::ViECapturer* ViECapturer(int captureId);

 private:
  class Adapter;
  TavixRTC::ViEInputManager manager_;
  std::mutex mutex_;
  std::map<int, std::unique_ptr<Adapter>> adapters_;
};

}  // namespace media
}  // namespace tavix
