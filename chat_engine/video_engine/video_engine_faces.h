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
#include "chat_engine/pipeline/pipeline_manager.h"

namespace tavix {
namespace media {

// A user of the call as the engine keeps it (uid 0 is the local user).
using VideoUser = ::tavix::Participant;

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
  // The view layout that picks the users' streams.
  virtual void SetLayoutType(int type) = 0;
  virtual int LayoutType() = 0;

  // The pipeline: the engine that pushed frames go to (null: none), whether
  // an application source is registered, and the rotation of its last frame.
  virtual void SetDestination(PipelineDestination* engine) = 0;
  virtual bool HasExternalSource() = 0;
  virtual int ExternalSourceRotation() = 0;
};

// The process-wide participant records and pipeline: every engine's
// directory unless it is given another.
class ProcessVideoUserDirectory : public IVideoUserDirectory {
 public:
  void SetEngine(bool exists) override { theParticipantManager().SetEngine(exists); }
  VideoUser* Lock(unsigned uid, bool create) override;
  void Unlock() override { theParticipantManager().UnlockParameters(lockedUid_); }
  bool RemoveUser(unsigned uid) override;
  void RemoteUids(std::deque<unsigned>* uids) override;
  void SetLayoutType(int type) override { theParticipantManager().SetLayoutType(type); }
  int LayoutType() override { return theParticipantManager().GetLayoutType(); }
  void SetDestination(PipelineDestination* engine) override {
    thePipelineManager().SetDest(engine);
  }
  bool HasExternalSource() override { return thePipelineManager().ExistsExtSource(); }
  int ExternalSourceRotation() override { return thePipelineManager().LastRotation(); }

 private:
  unsigned lockedUid_ = 0;
};
IVideoUserDirectory& processVideoUserDirectory();

// A directory of the engine's own records and an imitation pipeline, for
// engines that must not share the process's users (two engines in one
// process, tests).
class LocalVideoUserDirectory : public IVideoUserDirectory {
 public:
  void SetEngine(bool exists) override { engineExists_ = exists; }
  VideoUser* Lock(unsigned uid, bool create) override;
  void Unlock() override { mutex_.unlock(); }
  bool RemoveUser(unsigned uid) override;
  void RemoteUids(std::deque<unsigned>* uids) override;
  void SetLayoutType(int type) override { layoutType_ = type; }
  int LayoutType() override { return layoutType_; }
  void SetDestination(PipelineDestination* engine) override;
  bool HasExternalSource() override { return externalSource_; }
  int ExternalSourceRotation() override { return externalRotation_; }

  // For tests and the stand-in's own source registration.
  void SetExternalSource(bool on, int rotation) {
    externalSource_ = on;
    externalRotation_ = rotation;
  }
  bool engineExists() const { return engineExists_; }
  PipelineDestination* destination();

 private:
  std::recursive_mutex mutex_;
  std::map<unsigned, std::unique_ptr<VideoUser>> users_;
  bool engineExists_ = false;
  bool externalSource_ = false;
  int externalRotation_ = 0;
  int layoutType_ = 0;
  PipelineDestination* destination_ = nullptr;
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
