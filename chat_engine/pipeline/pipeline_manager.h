// The video engine's two process-wide services: the pipeline that takes the
// frames an application-side video source pushes (crop, convert to I420 at
// the encoder's shape, optional pre-processing, time stamps) and hands them
// to the video engine, and the participant records of the call's users with
// their views and receive parts.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "common_video/i420_video_frame.h"

namespace tavix {
namespace media {

// Pixel layouts a source may push (the record's format argument).
enum PipelineFormat {
  kPipelineI420 = 1,
  kPipelineArgbA = 2,   // converted as ARGB
  kPipelineNv21 = 3,
  kPipelineAbgr = 4,
  kPipelineSplitNv = 5,  // luma plane, then rows of U half and V half
  kPipelineArgbB = 6,   // converted as ARGB
  kPipelineBgra = 7,
  kPipelineNv12 = 8,
};

// Called by the source with every frame; |context| is the record's context.
// Sizes in pixels, crops from each edge, rotation in degrees, timestamp in
// ms on the source's own time base.
typedef void (*PipelineDeliverFunction)(void* context, const uint8_t* buffer, int width,
                                        int height, int cropLeft, int cropTop, int cropRight,
                                        int cropBottom, int rotation, long long timestamp,
                                        int format);
// The source's pre-processing of an I420 frame at the encoder size, in place.
typedef void (*PipelinePreprocessFunction)(uint8_t* y, uint8_t* u, uint8_t* v, int strideY,
                                           int strideUv, int width, int height, int rotation,
                                           long long timestamp);

// The application's video source as the pipeline sees it: the engine fills
// deliver and context at registration, the application fills preprocess.
struct PipelineVideoSource {
  PipelineDeliverFunction deliver = nullptr;
  void* context = nullptr;
  PipelinePreprocessFunction preprocess = nullptr;
};

// Where the converted frames go: the video engine.
class PipelineDestination {
 public:
  // The current send codec's size; 0 for a side not yet known.
  virtual void GetSendCodecSize(int* width, int* height) = 0;
  // Set by the engine's server (mosaic) mode: a rotated frame keeps the
  // encoder's shape turned.
  virtual bool ServerMode() = 0;
  // A captured frame of the external source.
  virtual int DeliverFrame(int captureId, TavixRTC::I420VideoFrame& frame, int flags,
                           void* extra) = 0;

 protected:
  virtual ~PipelineDestination() {}
};

class PipelineManager {
 public:
  // Limits of the pushed frames: each side 1..kMaxSide pixels.
  static constexpr int kMaxSide = 8192;

  // |clock| gives the time base; null uses the real-time clock.
  explicit PipelineManager(TavixRTC::Clock* clock = nullptr);
  ~PipelineManager();
  PipelineManager(const PipelineManager&) = delete;
  PipelineManager& operator=(const PipelineManager&) = delete;

  void setEnable(bool on);
  // Restarts the time base; |source| may be null (no source).
  void SetSource(PipelineVideoSource* source, bool preprocess);
  void SetDest(PipelineDestination* destination);
  bool ExistsExtSource();
  // The rotation (degrees) of the source's last frame; read without the
  // source lock by the video engine's encode thread.
  int LastRotation() const { return lastRotation_.load(); }
  // Fills the record's deliver and context fields and sets it as source.
  void RegisterSource(PipelineVideoSource* source, bool preprocess);

  // The record's deliver function; |context| is the manager.
  static void Deliver(void* context, const uint8_t* buffer, int width, int height, int cropLeft,
                      int cropTop, int cropRight, int cropBottom, int rotation,
                      long long timestamp, int format);

  // The centred region that Deliver takes of a width x height source with
  // the given crops, for an encoder of encW x encH. False for geometry that
  // Deliver refuses.
  struct Region {
    int x = 0, y = 0, width = 0, height = 0;
  };
  static bool ComputeRegion(int width, int height, int cropLeft, int cropTop, int cropRight,
                            int cropBottom, int rotation, int encW, int encH, bool serverMode,
                            Region* region);

 private:
  void DeliverFrame(const uint8_t* buffer, int width, int height, int cropLeft, int cropTop,
                    int cropRight, int cropBottom, int rotation, long long timestamp, int format);

  TavixRTC::Clock* clock_;
  bool enabled_ = true;
  std::unique_ptr<TavixRTC::CriticalSectionWrapper> sourceLock_;
  std::unique_ptr<TavixRTC::CriticalSectionWrapper> destLock_;
  PipelineVideoSource* source_ = nullptr;
  bool preprocess_ = false;
  PipelineDestination* destination_ = nullptr;
  TavixRTC::I420VideoFrame frame_;
  TavixRTC::I420VideoFrame scaled_;
  int64_t timeBaseOffset_ = 0;
  bool timeBaseSet_ = false;
  int64_t renderTimeMs_ = 0;
  uint32_t rtpTimestamp_ = 0;
  std::atomic<int> lastRotation_{0};
};

// The process's pipeline.
PipelineManager& thePipelineManager();

// Platform view objects are reference counted; these hold and drop them. The
// drop runs on the main queue.
void RetainOCObject(void** slot, void* object);
void ReleaseOCObject(void** slot);
// References held on |object| now (tests and diagnostics).
int OCObjectRetainCount(void* object);

}  // namespace media

// A user's receive parts, made by the video engine and owned by the record.
class ParticipantUnpacker {
 public:
  virtual ~ParticipantUnpacker() {}
};
class ParticipantCodingModule {
 public:
  virtual ~ParticipantCodingModule() {}
};
class ParticipantHookObject {
 public:
  virtual ~ParticipantHookObject() {}
  virtual void SetRotation(int rotation) { (void)rotation; }
};
class ParticipantDecodingThread {
 public:
  virtual ~ParticipantDecodingThread() {}
  virtual void SetNotAlive() = 0;
  // True once the thread has stopped.
  virtual bool Stop() = 0;
};

// One network sample of the receive side's observer.
struct ParticipantNetworkSample {
  int64_t timeMs = 0;
  int value = 0;
};

struct Participant {
  explicit Participant(uint32_t id) : uid(id) {}
  ~Participant();
  Participant(const Participant&) = delete;
  Participant& operator=(const Participant&) = delete;

  uint32_t uid;
  int enabled = 1;
  std::unique_ptr<ParticipantUnpacker> unpacker;
  std::unique_ptr<ParticipantCodingModule> codingModule;
  std::unique_ptr<ParticipantHookObject> hookObject;
  std::unique_ptr<ParticipantDecodingThread> decodingThread;
  int64_t lastPacketMs = 0;
  int64_t lastVideoMs = 0;
  bool hasDecoder = false;
  bool videoActive = false;
  bool removed = false;
  void* rendererView = nullptr;  // the view attached to the renderer
  void* view = nullptr;          // null: invisible
  int windowWidth = 0;
  int windowHeight = 0;
  TavixRTC::I420VideoFrame lastFrame;
  int renderMode = 3;
  int rotation = 0;
  int currentStreamType = 0;
  int requestedStreamType = -1;
  int requestCount = 0;
  int reserved = 0;
  int64_t networkOverrideMs = -1;  // when the analysis switched the user down; -1: not
  std::vector<ParticipantNetworkSample> networkSamples;
  bool sampleFlag = false;
  int videoWidth = 0;
  int videoHeight = 0;
  int videoRotation = 0;

  // True while the receive pipeline exists.
  bool online() const { return unpacker != nullptr || codingModule != nullptr || decodingThread != nullptr; }
  // Tears the receive pipeline down (stops the decoding thread first).
  void teardownReceive();
};

struct PendingView {
  uint32_t uid = 0;
  void* view = nullptr;
  void* reference = nullptr;
};

class PendingViewManager {
 public:
  void Enqueue(uint32_t uid, const PendingView& view);
  // 0 and the entry removed when present, else -1.
  int Dequeue(uint32_t uid, PendingView* view);
  int GetSize();
  // Drops every entry, giving back their references.
  std::vector<PendingView> TakeAll();

 private:
  std::mutex mutex_;
  std::map<uint32_t, PendingView> views_;
};

class ParticipantManager {
 public:
  ParticipantManager();
  ~ParticipantManager();
  ParticipantManager(const ParticipantManager&) = delete;
  ParticipantManager& operator=(const ParticipantManager&) = delete;

  Participant* CreateUser(uint32_t uid);
  void RemoveUser(uint32_t uid);
  bool PopUser(uint32_t uid, Participant** out);
  Participant* GetParameters(uint32_t uid);
  // The record with the manager lock held when found (null, lock released,
  // otherwise); UnlockParameters releases it.
  Participant* LockParameters(uint32_t uid);
  void UnlockParameters(uint32_t uid);

  int SetEnabled(uint32_t uid, bool on);
  int SetRotate(uint32_t uid, int rotation);
  int GetRotate(uint32_t uid);
  int SetWindowSize(uint32_t uid, int width, int height);
  int GetWindowSize(uint32_t uid, int& width, int& height);
  int SetLastFrame(uint32_t uid, const TavixRTC::I420VideoFrame& frame);
  int GetLastFrame(uint32_t uid, TavixRTC::I420VideoFrame& frame);
  int GetCurrentStreamType(uint32_t uid);
  int GetLastRequestedStreamType(uint32_t uid, int& count);
  int SetRequestedStreamType(uint32_t uid, int type);
  int SetRenderMode(uint32_t uid, int mode);
  int GetVideoSize(uint32_t uid, int& width, int& height, int& rotation);
  int SetVideoSize(uint32_t uid, int width, int height, int rotation);
  bool isNewViewBound(uint32_t uid);

  void SetLayoutType(int type);
  int GetLayoutType();

  static bool SameView(void* a, void* b) { return a == b; }
  void* CreateViewReference(void* context, void* view);
  void ReleaseViewReference(void* reference);
  // Stores the view and mode (-1 stores 0); the releasing form first drops
  // the user's previous reference (and |reference| itself for an absent
  // user).
  int SetView(uint32_t uid, void* reference, int mode);
  int SetViewReleasing(uint32_t uid, void* reference, int mode);
  void PendingView(void* context, void* view, uint32_t uid);
  int BindUserView(uint32_t uid, void* view, int mode, int ignored);
  int UnBindUserView(uint32_t uid);
  // The uid whose view is |reference|; false when none.
  bool findParticipantByView(void* reference, uint32_t* uid);

  int getRemoteParticipants();
  void GetRemoteParticipantList(std::deque<uint32_t>& list);
  int getOnlineRemotePartipants();
  void GetOnlineRemoteParticipantList(std::deque<uint32_t>& list);
  void GetInvisibleParticipantList(std::deque<uint32_t>& list);

  void SetEngine(bool on);
  // Waits (at most 5 s) until the engine is unset, then drops every record.
  void Clear();

  // Whether an external render factory is registered (views are then the
  // factory's and are not retained).
  void SetExternalRenderFactory(bool on) { externalRender_ = on; }
  int PendingViewCount() { return pending_.GetSize(); }

 private:
  static void DeleteParticipant(Participant* p, bool externalRender);
  int setViewLocked(Participant* p, void* reference, int mode, bool releasing);

  PendingViewManager pending_;
  std::mutex dropMutex_;
  std::deque<void*> dropQueue_;
  int layoutType_ = 0;
  std::map<uint32_t, Participant*> users_;
  std::recursive_mutex lock_;
  bool engineSet_ = false;
  bool externalRender_ = false;
};

// The process's participant records.
ParticipantManager& theParticipantManager();

}  // namespace tavix
