/*
 * Carries captured video frames to the encoder side and keeps the call's participants with their
 * views. A source calls Deliver, which crops the frame to the encoder's aspect, converts it to
 * I420, optionally scales and preprocesses it, stamps it and hands it to the destination. The
 * participant manager owns its users in a map under a recursive lock and takes them out of it
 * before tearing them down. A view is first announced as pending, which takes a reference, and
 * then bound, which moves that reference to the user. Both managers are reached through
 * process-wide instances.
 */
#include "chat_engine/pipeline/pipeline_manager.h"

#include <libyuv/scale.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/appkit/appkit.h"
#include "system_wrappers/interface/trace.h"
#include "common_video/video_frame_utils.h"

namespace tavix {
namespace media {

using TavixRTC::Trace;

namespace {

// Clears the lowest bit, so 271 becomes 270. I420 has one chroma sample for two pixels each way,
// and an even position or size halves without a remainder.
int Even(int v) { return v & ~1; }

// Maps the source's format number to the converter's type. Numbers not listed are treated as I420;
// DeliverFrame handles kPipelineSplitNv itself and does not come here for it.
TavixRTC::VideoType ConverterType(int format) {
  switch (format) {
    case 1:
      return TavixRTC::kI420;
    case 4:
      return TavixRTC::kABGR;
    case 2:
    case 6:
      return TavixRTC::kARGB;
    case 3:
      return TavixRTC::kNV21;
    case 7:
      return TavixRTC::kBGRA;
    case 8:
      return TavixRTC::kNV12;
    default:
      return TavixRTC::kI420;
  }
}

// Function-local statics are built on first use, so the counts work even when called during the
// start-up of other static objects.
std::mutex& RetainMutex() {
  static std::mutex m;
  return m;
}
std::map<void*, int>& RetainCounts() {
  static std::map<void*, int> counts;
  return counts;
}

}  // namespace

// Counts one more reference and stores the pointer. The slot is overwritten without releasing what
// it held, so a slot in use has to be released first. A null object only clears the slot.
void RetainOCObject(void** slot, void* object) {
  if (slot == nullptr) return;
  if (object != nullptr) {
    std::lock_guard<std::mutex> l(RetainMutex());
    ++RetainCounts()[object];
  }
  *slot = object;
}

// Empties the slot at once, so a second call on the same slot does nothing. The count drops later,
// when the main thread runs the task, and until then OCObjectRetainCount can still include this
// reference.
void ReleaseOCObject(void** slot) {
  if (slot == nullptr || *slot == nullptr) return;
  void* object = *slot;
  *slot = nullptr;
  // The toolkit's objects are dropped on its main thread.
  platform::dispatch_async_main([object] {
    std::lock_guard<std::mutex> l(RetainMutex());
    auto it = RetainCounts().find(object);
    // The entry goes with its last reference, so a later object at the same address starts again
    // from zero.
    if (it != RetainCounts().end() && --it->second <= 0) RetainCounts().erase(it);
  });
}

int OCObjectRetainCount(void* object) {
  std::lock_guard<std::mutex> l(RetainMutex());
  auto it = RetainCounts().find(object);
  return it == RetainCounts().end() ? 0 : it->second;
}

PipelineManager::PipelineManager(TavixRTC::Clock* clock)
    : clock_(clock != nullptr ? clock : TavixRTC::Clock::GetRealTimeClock()),
      sourceLock_(TavixRTC::CriticalSectionWrapper::CreateCriticalSection()),
      destLock_(TavixRTC::CriticalSectionWrapper::CreateCriticalSection()) {}

PipelineManager::~PipelineManager() = default;

void PipelineManager::setEnable(bool on) {
  TavixRTC::CriticalSectionScoped l(sourceLock_.get());
  enabled_ = on;
}

// Forgets the time base, so the next frame is taken as happening now and sets a new offset.
// DeliverFrame holds the same lock for its whole run, so a call from another thread returns only
// once the frame in hand has finished with the old source.
void PipelineManager::SetSource(PipelineVideoSource* source, bool preprocess) {
  TavixRTC::CriticalSectionScoped l(sourceLock_.get());
  timeBaseSet_ = false;
  timeBaseOffset_ = 0;
  source_ = source;
  preprocess_ = preprocess;
}

void PipelineManager::RegisterSource(PipelineVideoSource* source, bool preprocess) {
  if (source != nullptr) {
    // The callback and its context are filled in before the source is published. The source keeps
    // a plain pointer to this manager, which must therefore outlive its deliveries. A null source
    // only clears the current one.
    source->deliver = &PipelineManager::Deliver;
    source->context = this;
  }
  SetSource(source, preprocess);
}

void PipelineManager::SetDest(PipelineDestination* destination) {
  TavixRTC::CriticalSectionScoped l(destLock_.get());
  destination_ = destination;
}

bool PipelineManager::ExistsExtSource() {
  TavixRTC::CriticalSectionScoped l(sourceLock_.get());
  return source_ != nullptr;
}

// Finds the largest centred part of the cropped picture that has the encoder's aspect. For 640x480
// and a 640x360 encoder, the full height would need 480 * 640 / 360 = 853 columns, more than 640,
// so the width stays 640 and the height becomes 360, starting at row 60. Returns false and leaves
// region alone for sizes out of range, negative crops or a result under 2 pixels.
bool PipelineManager::ComputeRegion(int width, int height, int cropLeft, int cropTop,
                                    int cropRight, int cropBottom, int rotation, int encW,
                                    int encH, bool serverMode, Region* region) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
  if (cropLeft < 0 || cropTop < 0 || cropRight < 0 || cropBottom < 0) return false;
  if (encW <= 0 || encH <= 0) return false;
  const int cw = width - cropLeft - cropRight;
  const int ch = height - cropTop - cropBottom;
  if (cw < 2 || ch < 2) return false;
  // In server mode a quarter turn swaps the wanted aspect, as the picture is still unturned here.
  // A 640x480 frame turned by 90 for a 640x360 encoder gives 480 * 360 / 640 = 270 columns by 480
  // rows.
  const bool turned = rotation != 0 && rotation != 180 && serverMode;
  // Aspect as a ratio of integers: no rounding before the floor.
  const int64_t num = turned ? encH : encW;
  const int64_t den = turned ? encW : encH;
  int64_t outH = ch;
  int64_t outW = ch * num / den;
  if (outW > cw) {
    outW = cw;
    outH = cw * den / num;
  }
  // Rounded down, so the region cannot grow past the cropped picture.
  outW = Even(static_cast<int>(outW));
  outH = Even(static_cast<int>(outH));
  if (outW < 2 || outH < 2) return false;
  region->width = static_cast<int>(outW);
  region->height = static_cast<int>(outH);
  // Centred within the crop and then moved to an even position, so that x / 2 and y / 2 hit the
  // matching chroma sample. A margin of 185 becomes 184.
  region->x = Even((cw - region->width) / 2 + cropLeft);
  region->y = Even((ch - region->height) / 2 + cropTop);
  return true;
}

// Static, so that it fits the source's plain function pointer; context is the manager that
// RegisterSource stored.
void PipelineManager::Deliver(void* context, const uint8_t* buffer, int width, int height,
                              int cropLeft, int cropTop, int cropRight, int cropBottom,
                              int rotation, long long timestamp, int format) {
  if (context == nullptr || buffer == nullptr) return;
  static_cast<PipelineManager*>(context)->DeliverFrame(buffer, width, height, cropLeft, cropTop,
                                                       cropRight, cropBottom, rotation, timestamp,
                                                       format);
}

// Runs on the caller's thread with the source lock held to the end, which also guards frame_,
// scaled_ and the time base against a second delivery. A frame that cannot be used is dropped
// without telling the source.
void PipelineManager::DeliverFrame(const uint8_t* buffer, int width, int height, int cropLeft,
                                   int cropTop, int cropRight, int cropBottom, int rotation,
                                   long long timestamp, int format) {
  TavixRTC::CriticalSectionScoped source(sourceLock_.get());
  if (!enabled_) return;
  int encW = 640, encH = 360;
  bool serverMode = false;
  {
    // Held only for the questions to the destination, so SetDest need not wait for the conversion.
    // The order is source lock, then destination lock, here and at the end; code that takes both
    // must keep to it.
    TavixRTC::CriticalSectionScoped l(destLock_.get());
    if (destination_ == nullptr) return;
    destination_->GetSendCodecSize(&encW, &encH);
    serverMode = destination_->ServerMode();
  }
  if (encW <= 0 || encH <= 0) {
    Trace::Add(TavixRTC::kTraceError, TavixRTC::kTraceVideo, -1, "Invalid encoder size!");
    return;
  }
  Region r;
  if (!ComputeRegion(width, height, cropLeft, cropTop, cropRight, cropBottom, rotation, encW, encH,
                     serverMode, &r)) {
    return;
  }
  if (format == kPipelineSplitNv) {
    // One centred region of both planes: luma rows of the source width,
    // behind them rows holding U in the first half and V in the second.
    const int cw = r.width / 2, chh = r.height / 2;
    // Each chroma plane has a quarter of the region's samples: 640x360 gives two planes of
    // 320x180.
    std::vector<uint8_t> u(static_cast<size_t>(cw) * chh), v(u.size());
    const uint8_t* chroma = buffer + static_cast<size_t>(width) * height;
    const int half = width / 2;
    for (int row = 0; row < chh; ++row) {
      // A chroma row is as long as a luma row, with U from column 0 and V from column width / 2,
      // so both halves use the same x / 2 offset.
      const uint8_t* line = chroma + static_cast<size_t>(r.y / 2 + row) * width;
      memcpy(&u[static_cast<size_t>(row) * cw], line + r.x / 2, cw);
      memcpy(&v[static_cast<size_t>(row) * cw], line + half + r.x / 2, cw);
    }
    const uint8_t* luma = buffer + static_cast<size_t>(r.y) * width + r.x;
    // The last luma row needs only the region's width.
    const int lumaSize = width * (r.height - 1) + r.width;
    if (frame_.CreateFrame(lumaSize, luma, static_cast<int>(u.size()), u.data(),
                           static_cast<int>(v.size()), v.data(), r.width, r.height, width, cw,
                           cw) != 0) {
      // The frame's own check wants whole rows: copy the luma rows apart.
      std::vector<uint8_t> y(static_cast<size_t>(r.width) * r.height);
      for (int row = 0; row < r.height; ++row) {
        memcpy(&y[static_cast<size_t>(row) * r.width], luma + static_cast<size_t>(row) * width, r.width);
      }
      if (frame_.CreateFrame(static_cast<int>(y.size()), y.data(), static_cast<int>(u.size()),
                             u.data(), static_cast<int>(v.size()), v.data(), r.width, r.height,
                             r.width, cw, cw) != 0) {
        return;
      }
    }
  } else {
    int strideY = 0, strideUv = 0;
    // The new frame's rows are aligned to 16 bytes, so its strides can exceed the region's width.
    TavixRTC::Calc16ByteAlignedStride(r.width, &strideY, &strideUv);
    if (frame_.CreateEmptyFrame(r.width, r.height, strideY, strideUv, strideUv) != 0) return;
    const TavixRTC::VideoType type = ConverterType(format);
    // Four bytes a pixel for the packed formats, else 4:2:0 planes.
    const bool packed = type == TavixRTC::kARGB || type == TavixRTC::kABGR || type == TavixRTC::kBGRA;
    // Describes the whole source picture, not the region. Odd sides round up for chroma: 5x3 gives
    // 15 + 2 * 6 = 27 bytes. 64 bits keep the product from overflowing.
    const int64_t size = packed ? int64_t{4} * width * height
                                : int64_t{width} * height + int64_t{(height + 1) / 2} * ((width + 1) & ~1);
    if (TavixRTC::ConvertToI420(type, buffer, r.x, r.y, width, height, static_cast<size_t>(size), 0,
                                &frame_) < 0) {
      return;
    }
  }
  if (preprocess_ && source_ != nullptr && source_->preprocess != nullptr) {
    int strideY = 0, strideUv = 0;
    TavixRTC::Calc16ByteAlignedStride(encW, &strideY, &strideUv);
    // Any failure in this chain skips the preprocessing, and the cropped frame goes on at its own
    // size.
    if (scaled_.CreateEmptyFrame(encW, encH, strideY, strideUv, strideUv) == 0 &&
        libyuv::I420Scale(frame_.buffer(TavixRTC::kYPlane), frame_.stride(TavixRTC::kYPlane),
                          frame_.buffer(TavixRTC::kUPlane), frame_.stride(TavixRTC::kUPlane),
                          frame_.buffer(TavixRTC::kVPlane), frame_.stride(TavixRTC::kVPlane),
                          frame_.width(), frame_.height(), scaled_.buffer(TavixRTC::kYPlane),
                          scaled_.stride(TavixRTC::kYPlane), scaled_.buffer(TavixRTC::kUPlane),
                          scaled_.stride(TavixRTC::kUPlane), scaled_.buffer(TavixRTC::kVPlane),
                          scaled_.stride(TavixRTC::kVPlane), encW, encH,
                          libyuv::kFilterBilinear) == 0) {
      source_->preprocess(scaled_.buffer(TavixRTC::kYPlane), scaled_.buffer(TavixRTC::kUPlane),
                          scaled_.buffer(TavixRTC::kVPlane), scaled_.stride(TavixRTC::kYPlane),
                          scaled_.stride(TavixRTC::kUPlane), encW, encH, rotation, timestamp);
      // The callback worked on the scaled planes in place; swapping makes them the frame to
      // deliver without another copy.
      frame_.SwapFrame(&scaled_);
    }
  }
  // The first frame after a change of source ties the source's clock to the local one. With the
  // local clock at 10000 and a stamp of 400 the offset is 9600, so a later stamp of 433 gives a
  // render time of 10033.
  if (!timeBaseSet_) {
    timeBaseSet_ = true;
    timeBaseOffset_ = clock_->TimeInMilliseconds() - timestamp;
  }
  renderTimeMs_ = timeBaseOffset_ + timestamp;
  // 90 kHz in 64 bits, then cut to the 32 bits the stamp carries.
  rtpTimestamp_ = static_cast<uint32_t>(static_cast<uint64_t>(renderTimeMs_) * 90u);
  frame_.set_render_time_ms(renderTimeMs_);
  frame_.set_timestamp(rtpTimestamp_);
  frame_.set_rotation(rotation);
  // The destination may have been changed or cleared during the conversion, so it is checked
  // again. Holding the lock through the call keeps SetDest from returning to another thread while
  // the old destination is in use.
  TavixRTC::CriticalSectionScoped l(destLock_.get());
  if (destination_ != nullptr) destination_->DeliverFrame(-1, frame_, 0, nullptr);
  lastRotation_ = rotation;
}

PipelineManager& thePipelineManager() {
  static PipelineManager manager;
  return manager;
}

}  // namespace media

using TavixRTC::Trace;

Participant::~Participant() { teardownReceive(); }

// Ends the receiving side and leaves uid, view, window size and stream choice as they are. The
// decoding thread is told to end and waited for before the coding module and hook object are
// destroyed. It may run twice, as it does when DeleteParticipant is followed by the destructor:
// the second run finds null pointers and only resets the fields again.
void Participant::teardownReceive() {
  unpacker.reset();
  if (decodingThread) {
    // Comes before the wait, which retries Stop every 5 ms without a limit until the thread has
    // ended. A caller must therefore not hold a lock that thread needs.
    decodingThread->SetNotAlive();
    while (!decodingThread->Stop()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    decodingThread.reset();
  }
  codingModule.reset();
  hookObject.reset();
  hasDecoder = false;
  videoActive = false;
  removed = false;
  rotation = 0;
  videoWidth = videoHeight = videoRotation = 0;
}

// Replaces an entry for the same uid without releasing its reference, so
// ParticipantManager::PendingView takes the earlier entry out first.
void PendingViewManager::Enqueue(uint32_t uid, const PendingView& view) {
  std::lock_guard<std::mutex> l(mutex_);
  views_[uid] = view;
}

// Hands the entry and its reference to the caller. For an unknown uid the result is -1 and view is
// left untouched.
int PendingViewManager::Dequeue(uint32_t uid, PendingView* view) {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = views_.find(uid);
  if (it == views_.end()) return -1;
  if (view != nullptr) *view = it->second;
  views_.erase(it);
  return 0;
}

int PendingViewManager::GetSize() {
  std::lock_guard<std::mutex> l(mutex_);
  return static_cast<int>(views_.size());
}

// Empties the store of entries; their references are not released here but pass to the caller.
std::vector<PendingView> PendingViewManager::TakeAll() {
  std::lock_guard<std::mutex> l(mutex_);
  std::vector<PendingView> out;
  for (auto& kv : views_) out.push_back(kv.second);
  views_.clear();
  return out;
}

ParticipantManager::ParticipantManager() = default;

ParticipantManager::~ParticipantManager() {
  std::map<uint32_t, Participant*> users;
  {
    std::lock_guard<std::recursive_mutex> l(lock_);
    users.swap(users_);
  }
  for (auto& kv : users) DeleteParticipant(kv.second, externalRender_);
}

// Must be called for a participant already out of the map and without the manager's lock, since
// teardownReceive waits for the decoding thread.
void ParticipantManager::DeleteParticipant(Participant* p, bool externalRender) {
  if (p == nullptr) return;
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVideo, -1, "Delete participant %u", p->uid);
  p->teardownReceive();
  // With external rendering the view was stored as it came, without a counted reference, so there
  // is nothing to give back. The setting has to be the same as when the reference was made, or the
  // counts no longer match.
  if (!externalRender) {
    Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVideo, -1,
               "[DEBUG] release participant: mode %d window %lld", p->renderMode,
               static_cast<long long>(reinterpret_cast<intptr_t>(p->view)));
    media::ReleaseOCObject(&p->view);
  }
  delete p;
}

// Returns the existing user for a known uid. The manager keeps ownership, and the pointer is good
// until the user is removed.
Participant* ParticipantManager::CreateUser(uint32_t uid) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  auto it = users_.find(uid);
  if (it != users_.end()) return it->second;
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVideo, -1, "Create participant %u", uid);
  Participant* p = new Participant(uid);
  users_[uid] = p;
  return p;
}

void ParticipantManager::RemoveUser(uint32_t uid) {
  Participant* p = nullptr;
  // Out of the map under the lock, torn down after it: the user's decoding
  // thread may be waiting on this lock.
  if (PopUser(uid, &p)) DeleteParticipant(p, externalRender_);
}

// Moves ownership to the caller through out; false means there was no such user.
bool ParticipantManager::PopUser(uint32_t uid, Participant** out) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  auto it = users_.find(uid);
  if (it == users_.end()) return false;
  if (out != nullptr) *out = it->second;
  users_.erase(it);
  return true;
}

// The lock is released on return, so the pointer holds only while no other thread removes the
// user. LockParameters keeps the lock for longer work.
Participant* ParticipantManager::GetParameters(uint32_t uid) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  auto it = users_.find(uid);
  return it == users_.end() ? nullptr : it->second;
}

// Returns with the lock held when the user exists, and the same thread must then call
// UnlockParameters once. On null the lock has already been released and must not be unlocked
// again. The holder can still call other methods, as the lock is recursive.
Participant* ParticipantManager::LockParameters(uint32_t uid) {
  lock_.lock();
  auto it = users_.find(uid);
  if (it == users_.end()) {
    lock_.unlock();
    return nullptr;
  }
  return it->second;
}

void ParticipantManager::UnlockParameters(uint32_t uid) {
  (void)uid;
  lock_.unlock();
}

// Opens a method with the lock held until it returns, and leaves at once with the absent value for
// an unknown uid. It declares guard, found and p in the method's own scope, so it can stand only
// once there.
#define WITH_USER(uid, absent)                            \
  std::lock_guard<std::recursive_mutex> guard(lock_);     \
  auto found = users_.find(uid);                          \
  if (found == users_.end()) return absent;               \
  Participant* p = found->second

int ParticipantManager::SetEnabled(uint32_t uid, bool on) {
  WITH_USER(uid, -1);
  p->enabled = on ? 1 : 0;
  return 0;
}
int ParticipantManager::SetRotate(uint32_t uid, int rotation) {
  WITH_USER(uid, -1);
  p->rotation = rotation;
  // The hook object exists only at times; without one the value is just kept, and teardownReceive
  // sets it back to 0.
  if (p->hookObject) p->hookObject->SetRotation(rotation);
  return 0;
}
int ParticipantManager::GetRotate(uint32_t uid) {
  WITH_USER(uid, -1);
  return p->rotation;
}
int ParticipantManager::SetWindowSize(uint32_t uid, int width, int height) {
  WITH_USER(uid, -1);
  p->windowWidth = width;
  p->windowHeight = height;
  return 0;
}
int ParticipantManager::GetWindowSize(uint32_t uid, int& width, int& height) {
  WITH_USER(uid, -1);
  width = p->windowWidth;
  height = p->windowHeight;
  return 0;
}
int ParticipantManager::SetLastFrame(uint32_t uid, const TavixRTC::I420VideoFrame& frame) {
  WITH_USER(uid, -1);
  return p->lastFrame.CopyFrame(frame);
}
int ParticipantManager::GetLastFrame(uint32_t uid, TavixRTC::I420VideoFrame& frame) {
  WITH_USER(uid, -1);
  return frame.CopyFrame(p->lastFrame);
}
int ParticipantManager::GetCurrentStreamType(uint32_t uid) {
  WITH_USER(uid, -1);
  return p->currentStreamType;
}
int ParticipantManager::GetLastRequestedStreamType(uint32_t uid, int& count) {
  // Cleared before the lookup, because the macro can return early and the caller would then read
  // an unset count.
  count = 0;
  WITH_USER(uid, -1);
  count = p->requestCount;
  return p->requestedStreamType;
}
// Counts how often the same type is asked for in a row. With high (0) stored, requests for 1, 1
// and 0 leave the count at 1, 2 and 1.
int ParticipantManager::SetRequestedStreamType(uint32_t uid, int type) {
  WITH_USER(uid, -1);
  if (p->requestedStreamType != type) {
    p->requestedStreamType = type;
    p->requestCount = 1;
    Trace::Add(TavixRTC::kTraceWarning, TavixRTC::kTraceVideo, -1, "[MYDEBUG] set wanted stream %s for %u",
               type == 0 ? "high" : "low", uid);
  } else {
    ++p->requestCount;
  }
  return 0;
}
int ParticipantManager::SetRenderMode(uint32_t uid, int mode) {
  WITH_USER(uid, -1);
  p->renderMode = mode;
  return 0;
}
int ParticipantManager::GetVideoSize(uint32_t uid, int& width, int& height, int& rotation) {
  WITH_USER(uid, -1);
  width = p->videoWidth;
  height = p->videoHeight;
  rotation = p->videoRotation;
  return 0;
}
int ParticipantManager::SetVideoSize(uint32_t uid, int width, int height, int rotation) {
  WITH_USER(uid, -1);
  p->videoWidth = width;
  p->videoHeight = height;
  p->videoRotation = rotation;
  return 0;
}
bool ParticipantManager::isNewViewBound(uint32_t uid) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto found = users_.find(uid);
  if (found == users_.end()) {
    Trace::Add(TavixRTC::kTraceError, TavixRTC::kTraceVideo, -1, "%s: cannot find participant %u",
               "isNewViewBound", uid);
    return false;
  }
  // True from the moment the user's view changes until the renderer's view matches it.
  return found->second->view != found->second->rendererView;
}

#undef WITH_USER

void ParticipantManager::SetLayoutType(int type) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  layoutType_ = type;
}
int ParticipantManager::GetLayoutType() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return layoutType_;
}

// With external rendering the view is its own reference and is not counted; otherwise the caller
// owes one ReleaseViewReference for each result.
void* ParticipantManager::CreateViewReference(void* context, void* view) {
  (void)context;
  if (view == nullptr) return nullptr;
  if (externalRender_) return view;
  void* reference = nullptr;
  media::RetainOCObject(&reference, view);
  return reference;
}

void ParticipantManager::ReleaseViewReference(void* reference) {
  if (reference == nullptr || externalRender_) return;
  media::ReleaseOCObject(&reference);
}

// The caller holds the lock, and the user takes over the new reference. With releasing false the
// old one is not given back here, so the caller has to see to it. Mode -1 selects 0.
int ParticipantManager::setViewLocked(Participant* p, void* reference, int mode, bool releasing) {
  if (releasing && p->view != reference) ReleaseViewReference(p->view);
  p->view = reference;
  p->renderMode = mode == -1 ? 0 : mode;
  return 0;
}

int ParticipantManager::SetView(uint32_t uid, void* reference, int mode) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  auto it = users_.find(uid);
  if (it == users_.end()) return -1;
  return setViewLocked(it->second, reference, mode, false);
}

int ParticipantManager::SetViewReleasing(uint32_t uid, void* reference, int mode) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  auto it = users_.find(uid);
  if (it == users_.end()) {
    // The reference is used up even when the user is unknown, unlike SetView, which leaves it with
    // the caller on -1.
    ReleaseViewReference(reference);
    return -1;
  }
  return setViewLocked(it->second, reference, mode, true);
}

void ParticipantManager::PendingView(void* context, void* view, uint32_t uid) {
  if (view == nullptr) return;
  // The qualified name is needed because inside this class PendingView means the method, not the
  // struct.
  tavix::PendingView entry;
  entry.uid = uid;
  entry.view = view;
  // Taken before the earlier entry is released, so announcing the same view twice moves its count
  // from 1 to 2 and back and does not touch 0.
  entry.reference = CreateViewReference(context, view);
  tavix::PendingView earlier;
  if (pending_.Dequeue(uid, &earlier) == 0) ReleaseViewReference(earlier.reference);
  pending_.Enqueue(uid, entry);
}

// Needs a PendingView call for the same uid beforehand and uses up its reference; without one the
// result is -1. A null view unbinds. When the view passed here differs from the announced one, the
// announced one is bound.
int ParticipantManager::BindUserView(uint32_t uid, void* view, int mode, int ignored) {
  (void)ignored;
  if (view == nullptr) return UnBindUserView(uid);
  tavix::PendingView entry;
  if (pending_.Dequeue(uid, &entry) != 0) {
    Trace::Add(TavixRTC::kTraceError, TavixRTC::kTraceVideo, -1, "Empty pending queue! Bind new view failed.");
    return -1;
  }
  if (entry.uid != uid || entry.view != view) {
    Trace::Add(TavixRTC::kTraceError, TavixRTC::kTraceVideo, -1,
               "Mismatched binding and pending commands! Use pending view instead.");
  }
  std::lock_guard<std::recursive_mutex> l(lock_);
  for (auto& kv : users_) {
    if (kv.second->view != nullptr && SameView(kv.second->view, entry.reference)) {
      if (kv.first == uid) {
        // The user already shows this view and holds a reference to it, so the pending one is
        // surplus.
        ReleaseViewReference(entry.reference);
        return 0;
      }
      // The view moves: its former user shows nothing.
      setViewLocked(kv.second, nullptr, 0, true);
      break;
    }
  }
  // Creates the user if it does not exist yet, so a view can be bound before anything else is
  // known of the uid. CreateUser takes the lock again, which works because it is recursive.
  Participant* p = CreateUser(uid);
  return setViewLocked(p, entry.reference, mode, true);
}

int ParticipantManager::UnBindUserView(uint32_t uid) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  auto it = users_.find(uid);
  // An unknown user has no view to lose, so this counts as success, where most setters answer -1.
  if (it == users_.end()) return 0;
  return setViewLocked(it->second, nullptr, 0, true);
}

bool ParticipantManager::findParticipantByView(void* reference, uint32_t* uid) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  for (auto& kv : users_) {
    // Compares the stored reference by address. A null reference finds the first user without a
    // view.
    if (kv.second->view == reference) {
      if (uid != nullptr) *uid = kv.first;
      return true;
    }
  }
  return false;
}

int ParticipantManager::getRemoteParticipants() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  int n = 0;
  // Uid 0 is the local user and is left out of the remote counts and lists.
  for (auto& kv : users_) n += kv.first != 0;
  return n;
}
void ParticipantManager::GetRemoteParticipantList(std::deque<uint32_t>& list) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  for (auto& kv : users_) {
    // Appends to what the caller's list already holds; the other list methods do the same.
    if (kv.first != 0) list.push_back(kv.first);
  }
}
int ParticipantManager::getOnlineRemotePartipants() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  int n = 0;
  for (auto& kv : users_) n += kv.first != 0 && kv.second->online();
  return n;
}
void ParticipantManager::GetOnlineRemoteParticipantList(std::deque<uint32_t>& list) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  for (auto& kv : users_) {
    if (kv.first != 0 && kv.second->online()) list.push_back(kv.first);
  }
}
void ParticipantManager::GetInvisibleParticipantList(std::deque<uint32_t>& list) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  for (auto& kv : users_) {
    // Unlike the remote lists, this one includes uid 0 when the local user has no view.
    if (kv.second->view == nullptr) list.push_back(kv.first);
  }
}

void ParticipantManager::SetEngine(bool on) {
  if (on) {
    std::deque<void*> drop;
    {
      std::lock_guard<std::mutex> l(dropMutex_);
      // Swapped out under its own mutex and released after it, so the releases hold up neither the
      // queue nor the participants' lock.
      drop.swap(dropQueue_);
    }
    for (void* r : drop) ReleaseViewReference(r);
    std::lock_guard<std::recursive_mutex> l(lock_);
    engineSet_ = true;
    return;
  }
  std::vector<Participant*> gone;
  {
    std::lock_guard<std::recursive_mutex> l(lock_);
    Participant* local = nullptr;
    for (auto& kv : users_) {
      if (kv.first == 0) {
        local = kv.second;
      } else {
        gone.push_back(kv.second);
      }
    }
    // Switching off keeps only the local user. The others leave the map under the lock and are
    // deleted after it, since their decoding threads may need the lock to finish.
    users_.clear();
    if (local != nullptr) users_[0] = local;
  }
  for (Participant* p : gone) DeleteParticipant(p, externalRender_);
  const int pending = pending_.GetSize();
  if (pending > 0) {
    Trace::Add(TavixRTC::kTraceError, TavixRTC::kTraceVideo, -1,
               "%d pending views exists. Possible causes memory leak.", pending);
  }
  std::lock_guard<std::recursive_mutex> l(lock_);
  // Set last, so that Clear, which waits for this flag, goes on only after the remote users are
  // gone.
  engineSet_ = false;
}

void ParticipantManager::Clear() {
  // At most 5 s: an engine never unset must not hang the caller.
  for (int i = 0; i < 50; ++i) {
    {
      // Taken afresh in each round and released before the sleep; otherwise SetEngine could not
      // get the lock to clear the flag.
      std::lock_guard<std::recursive_mutex> l(lock_);
      if (!engineSet_) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::map<uint32_t, Participant*> users;
  {
    std::lock_guard<std::recursive_mutex> l(lock_);
    auto it = users_.find(0);
    // The local user's view goes back while the user is still in the map, so DeleteParticipant
    // later finds a null view and does not release it twice.
    if (it != users_.end()) setViewLocked(it->second, nullptr, 0, true);
    users.swap(users_);
  }
  for (auto& kv : users) DeleteParticipant(kv.second, externalRender_);
}

// Built on first use and destroyed at process exit, when the destructor deletes the users still in
// the map.
ParticipantManager& theParticipantManager() {
  static ParticipantManager manager;
  return manager;
}

}  // namespace tavix
