// Showing remote users: their renderers, decoded frames handed to them, the
// view layout that picks each user's stream, view switches, render mode,
// orientation and rotation.
#include <algorithm>

#include "chat_engine/video_engine/video_engine_impl.h"
#include "chat_engine/video_engine/video_engine_trace.h"
#include "system_wrappers/interface/jtag.h"
#include "common_video/media_globals.h"
#include "video_engine/render/external_render_factory.h"

namespace tavix {
namespace media {

using namespace TavixRTC;  // NOLINT: the modules' names throughout

// Renderers are keyed by render id, not by uid. For remote users the two are the same number, but
// uid 0, the local user, is looked up under captureId_.
bool VideoEngine::doesRendererExists(unsigned uid) {
  if (!initialised_) {
    VE_TRACE(kTraceError, "%s: VideoEngine haven't init");
    return false;
  }
  const int32_t id = uid == 0 ? captureId_.load() : static_cast<int32_t>(uid);
  return renderManager_->ViERenderPtr(id) != nullptr;
}

// Brings the screen in line with the user table: renderers whose user lost its view go first,
// streams are reassigned, then this user's renderer is created, or rebuilt if its view changed. A
// renderer already drawing into the right view is left running.
int VideoEngine::startRemoteRender(unsigned uid) {
  stopInvisibleRenderers();
  checkLayoutAndAssignStreams();
  ViERenderer* renderer = renderManager_->ViERenderPtr(static_cast<int32_t>(uid));
  if (renderer != nullptr) {
    bool newView = false;
    if (VideoUser* user = users_->Lock(uid, false)) {
      // rendererView is the view recorded at the last doStartRemoteRender, so a difference means
      // the application has set another view since then.
      newView = user->view != user->rendererView;
      users_->Unlock();
    }
    if (newView) {
      // Stopping first saves the last drawn frame in the user record, and the start that follows
      // paints it into the new view.
      stopRemoteRenderWithUid(uid);
      doStartRemoteRender(uid);
    }
  } else {
    doStartRemoteRender(uid);
  }
  remoteRenderStarted_ = true;
  return 0;
}

// Builds a user's renderer in steps: copy the settings, add the stream, start it, then connect it
// to the decoded frames. Each early exit reports its own status code, and a failure after the
// stream was added removes it again.
int VideoEngine::doStartRemoteRender(unsigned uid) {
  if (!initialised_) return -1;
  VE_TRACE(kTraceApiCall, "%s: uid %u", uid);
  void* view = nullptr;
  int mode = 0, rotation = 0, enabled = 0;
  I420VideoFrame lastFrame;
  {
    // Everything needed from the record is copied while it is locked, frame included, because the
    // user pointer must not be used after Unlock. The renderer calls below then run without
    // holding the user lock.
    VideoUser* user = users_->Lock(uid, false);
    if (user == nullptr) {
      OnStatus(1, 0xf);
      VE_TRACE(kTraceError, "%s: cannot find participant %u", uid);
      return -1;
    }
    view = user->view;
    mode = user->renderMode;
    rotation = user->rotation;
    enabled = user->enabled;
    // This and hasView are recorded before the enabled and view checks, so they are updated even
    // when no renderer gets created. With a null view, hasView becomes false and FrameToRender
    // counts the user's frames as rendered itself.
    user->rendererView = view;
    {
      // renderStateLock_ is taken here inside the user lock. Code that holds renderStateLock_ must
      // therefore not lock a user, or the two orders could deadlock.
      std::lock_guard<std::mutex> lock(renderStateLock_);
      renderState_[uid].hasView = view != nullptr;
    }
    if (!user->lastFrame.IsZeroSize()) lastFrame.CopyFrame(user->lastFrame);
    users_->Unlock();
  }
  // A disabled user is not an error: the call returns 0 without creating a renderer, and enabling
  // the user later starts it.
  if (!enabled) {
    OnStatus(1, 0x10);
    VE_TRACE(kTraceStateInfo, "%s: participant %u not enabled", uid);
    return 0;
  }
  if (view == nullptr) {
    OnStatus(1, 0x11);
    VE_TRACE(kTraceError, "%s: cannot render user %u with empty view", uid);
    return -1;
  }
  const bool mirror = readBool("che.video.enableRemoteViewMirror");
  // Mirroring swaps the left and right edges of the target area: normally it runs from 0.0 to 1.0,
  // mirrored from 1.0 to 0.0.
  ViERenderer* renderer =
      renderManager_->AddRenderStream(this, static_cast<int32_t>(uid), view, 0, mirror ? 1.0f : 0.0f, 0.0f,
                                      mirror ? 0.0f : 1.0f, 1.0f, mode, static_cast<VideoRenderType>(-1));
  if (renderer == nullptr) {
    OnStatus(1, 0x12);
    VE_TRACE(kTraceError, "%s: Add render stream failed");
    return -1;
  }
  // The saved frame is handed over before StartRender, so a restarted view has a picture to begin
  // with instead of waiting for the next decoded frame.
  if (!lastFrame.IsZeroSize()) {
    renderer->SetRenderStartImage(lastFrame);
    Trace::Add(kTraceStateInfo, kTraceVideo, traceId_, "Restore last frame for uid (%u)", uid);
  }
  if (renderer->StartRender() != 0) {
    OnStatus(1, 0x13);
    VE_TRACE(kTraceError, "%s: Start render failed");
    renderManager_->RemoveRenderStream(static_cast<int32_t>(uid));
    return -1;
  }
  // Frames are connected after the renderer has started, so a delivery does not reach one that is
  // not yet running. If this fails, both earlier steps are undone.
  if (RegisterFrameCallback(static_cast<int>(uid), renderer) != 0) {
    OnStatus(1, 0x14);
    VE_TRACE(kTraceError, "%s: RegisterFrameCallback failed");
    renderer->StopRender();
    renderManager_->RemoveRenderStream(static_cast<int32_t>(uid));
    return -1;
  }
  int cachedBar;
  {
    std::lock_guard<std::mutex> lock(rotationLock_);
    cachedBar = cachedBarOrientation_;
  }
  // A negative user rotation means none was chosen, and the capture setting is used. With rotation
  // -1 and a capture setting of 2, the renderer gets 2; a rotation of 0 counts as a choice and is
  // passed on.
  renderer->SetRotateInfo(rotation >= 0 ? rotation : captureRotateSetting_.load(), renderRotation_);
  renderer->SetViewOrientation(uid, cachedBar);
  Trace::Add(kTraceApiCall, kTraceVideo, traceId_, "%s", "doStartRemoteRender");
  remoteRendering_ = true;
  return 0;
}

// Removes one user's renderer and keeps its last picture for the next start. remoteRendering_
// stays set, since other users may still be drawing. Returns 0 if remote rendering is not running
// at all, -1 if just this user has no renderer.
int VideoEngine::stopRemoteRenderWithUid(unsigned uid) {
  if (!initialised_) return -1;
  if (!remoteRendering_) {
    OnStatus(1, 0xd);
    Trace::Add(kTraceWarning, kTraceVideo, traceId_,
               "VideoEngine::StopRender() VideoEngine haven't StartRender");
    return 0;
  }
  VE_TRACE(kTraceApiCall, "%s: uid: %u", uid);
  ViERenderer* renderer = renderManager_->ViERenderPtr(static_cast<int32_t>(uid));
  if (renderer == nullptr) {
    OnStatus(1, 0xe);
    VE_TRACE(kTraceWarning, "%s No render exist with render_id: %u", uid);
    return -1;
  }
  I420VideoFrame last;
  // An empty frame is not stored, so a renderer that has drawn nothing does not overwrite a
  // picture saved earlier.
  if (renderer->GetLastRenderedFrame(static_cast<int32_t>(uid), last) == 0 && !last.IsZeroSize()) {
    if (VideoUser* user = users_->Lock(uid, false)) {
      user->lastFrame.CopyFrame(last);
      users_->Unlock();
    }
    Trace::Add(kTraceError, kTraceVideo, traceId_, "Save last frame for uid (%u)", uid);
  }
  // After this no delivery reaches the renderer: deliveries hold the
  // provider's lock that the deregistration takes.
  DeregisterFrameCallback(renderer);
  renderManager_->RemoveRenderStream(static_cast<int32_t>(uid));
  return 0;
}

// Works on a copy of the uid list, so the table is not being walked while users are stopped.
// Clearing remoteRenderStarted_ makes both EnableRemoteVideo calls return -22 until
// startRemoteRender runs again.
int VideoEngine::stopRemoteRender() {
  VE_TRACE(kTraceApiCall, "%s");
  std::deque<unsigned> uids;
  users_->RemoteUids(&uids);
  for (unsigned uid : uids) stopRemoteVideo(uid);
  remoteRendering_ = false;
  remoteRenderStarted_ = false;
  return 0;
}

void VideoEngine::stopInvisibleRenderers() {
  std::deque<unsigned> uids;
  users_->RemoteUids(&uids);
  // The remote list lacks the local user, so uid 0 is added to have its renderer checked as well.
  uids.push_front(0);
  for (unsigned uid : uids) {
    // A uid with no record any more stays false here and is skipped; only a record with a null
    // view counts as invisible.
    bool invisible = false;
    if (VideoUser* user = users_->Lock(uid, false)) {
      invisible = user->view == nullptr;
      users_->Unlock();
    }
    if (!invisible || !doesRendererExists(uid)) continue;
    VE_TRACE(kTraceStateInfo, "%s: user %d is invisible, stop rendering", static_cast<int>(uid));
    if (uid == 0) {
      stopLocalRender();
    } else {
      stopRemoteRenderWithUid(uid);
    }
  }
}

// Picks a stream for each user who is online and not removed. A single such user gets stream 0
// whatever the layout; with more, the layout type decides, and a type outside 0 to 3 leaves the
// streams as they are.
void VideoEngine::checkLayoutAndAssignStreams() {
  if (!notManyParties_ || !customMode()) return;
  std::deque<unsigned> uids;
  users_->RemoteUids(&uids);
  // A snapshot of what the choice needs, so that switchStream is called with no user locked.
  struct Online {
    unsigned uid;
    int width, height;
  };
  std::vector<Online> online;
  for (unsigned uid : uids) {
    if (VideoUser* user = users_->Lock(uid, false)) {
      if (user->online() && !user->removed) online.push_back({uid, user->windowWidth, user->windowHeight});
      users_->Unlock();
    }
  }
  if (online.empty()) return;
  if (online.size() == 1) {
    switchStream(online[0].uid, 0, false);
    return;
  }
  const int layout = users_->LayoutType();
  for (const Online& o : online) {
    if (layout == 0 || layout == 1) {
      // The shorter window side decides: 320x240 gives 240, below 280, so stream 1; 640x360 gives
      // 360, so stream 0. A window whose size is not yet known keeps its current stream.
      if (o.width > 0 && o.height > 0) switchStream(o.uid, std::min(o.width, o.height) < 280 ? 1 : 0, false);
    } else if (layout == 2) {
      switchStream(o.uid, 2, false);
    } else if (layout == 3) {
      switchStream(o.uid, 1, false);
    }
  }
}

// The record is unlocked before the layout check, which locks the users again one by one. The
// local user receives no remote stream, so a resize of its view needs no reassignment.
void VideoEngine::onViewSizeChanged(uint32_t uid, int width, int height) {
  if (VideoUser* user = users_->Lock(uid, false)) {
    user->windowWidth = width;
    user->windowHeight = height;
    users_->Unlock();
  }
  if (uid != 0) checkLayoutAndAssignStreams();
}

void VideoEngine::onFirstVideoFrameDrawed(uint32_t uid, int width, int height) {
  IVideoListener* l = listener();
  // The local picture is recognised by the id 4097 here, not by uid 0 as in most other methods.
  if (uid == 4097) {
    Trace::Add(kTraceStateInfo, kTraceVideo, traceId_,
               "Local stream (%u) first rendered with resolution %d * %d", uid, width, height);
    if (l != nullptr) l->onLocalFirstFrameDrawed(width, height);
  } else {
    Trace::Add(kTraceStateInfo, kTraceVideo, traceId_,
               "FIRST_FRAME_ARRIVED: Remote stream (%u) first rendered with resolution %d * %d", uid,
               width, height);
    if (l != nullptr) l->onRemoteFirstFrameDrawed(0, uid, width, height);
  }
}

// Remembers the last size and rotation per user and tells the listener when one of them differs.
// The result does not say whether anything changed: false means a remote uid without render state,
// true covers all other cases.
bool VideoEngine::CheckVideoSizeChanged(unsigned uid, int width, int height, int rotation) {
  // For the local user the caller's rotation is replaced: 0 if frames are already rotated,
  // otherwise quarter turns converted to degrees, so 3 becomes 270.
  if (uid == 0) rotation = preRotation_ ? 0 : GetVideoSourceRotation() * 90;
  bool changed = false;
  {
    // The sizes live beside the render state: decode threads come here.
    std::lock_guard<std::mutex> lock(renderStateLock_);
    auto it = renderState_.find(uid);
    if (it == renderState_.end()) {
      if (uid != 0) return false;
      // The local entry is created on first use, while a remote uid must already have one; this
      // keeps late frames from bringing back a user who is gone.
      it = renderState_.emplace(0u, RenderState()).first;
    }
    RenderState& state = it->second;
    if (state.videoWidth != width || state.videoHeight != height || state.videoRotation != rotation) {
      state.videoWidth = width;
      state.videoHeight = height;
      state.videoRotation = rotation;
      changed = true;
    }
  }
  // The listener is called after the lock is released, so it may call back into the engine without
  // blocking on renderStateLock_.
  if (changed) {
    if (IVideoListener* l = listener()) l->onVideoSizeChanged(uid, width, height, rotation);
  }
  return true;
}

// Takes each decoded remote frame through statistics, size check, observer and colour enhancement,
// then delivers it to the registered renderer. The frame counts as decoded even if a later step
// drops it.
int32_t VideoEngine::FrameToRender(unsigned int uid, I420VideoFrame& frame) {
  {
    std::lock_guard<std::mutex> lock(statsLock_);
    RemoteReceiveStat& stat = remoteReceiveStats_[uid];
    stat.decodedFrames += 1;
    stat.width = frame.width();
    stat.height = frame.height();
  }
  CheckVideoSizeChanged(uid, frame.width(), frame.height(), frame.get_rotation());
  if (IVideoFrameObserver* observer = externalVideoFrameObserver()) {
    IVideoFrameObserver::ObservedFrame observed;
    observed.width = frame.width();
    observed.height = frame.height();
    observed.yStride = frame.stride(kYPlane);
    observed.uStride = frame.stride(kUPlane);
    observed.vStride = frame.stride(kVPlane);
    // The observer is given the frame's own planes, not copies, and sees them before colour
    // enhancement.
    observed.yBuffer = frame.buffer(kYPlane);
    observed.uBuffer = frame.buffer(kUPlane);
    observed.vBuffer = frame.buffer(kVPlane);
    observed.renderTimeMs = syncModule_ != nullptr ? syncModule_->GetRenderTimeMs(uid, frame.timestamp())
                                                   : nowMs();
    // An observer that returns false drops the frame: it is not delivered, not counted as
    // rendered, and does not use up the first-frame report below.
    if (!observer->onRemoteFrame(uid, observed)) return -1;
  }
  lastRemoteWidth_ = frame.width();
  lastRemoteHeight_ = frame.height();
  if (colorEnhancement_) VideoProcessingModule::ColorEnhancement(&frame);
  bool first = false, hasView = false;
  {
    std::lock_guard<std::mutex> lock(renderStateLock_);
    auto it = renderState_.find(uid);
    // A user whose path is gone (or never was) gets no frame to any renderer.
    if (it == renderState_.end() || it->second.removed) return 0;
    // Testing and setting the flag under one lock means a single frame is reported as the first,
    // even with several decode threads.
    first = !it->second.videoActive;
    it->second.videoActive = true;
    hasView = it->second.hasView;
  }
  if (!hasView) {
    // No renderer will report this frame: it counts as rendered here.
    std::lock_guard<std::mutex> lock(statsLock_);
    countRendered(remoteReceiveStats_[uid], nowMs());
  }
  if (first) {
    // The flush comes before delivery, so the first frame is not itself flushed away.
    flushRenderer(uid);
    if (IVideoListener* l = listener()) l->onRemoteFirstFrameDecoded(uid, frame.width(), frame.height());
  }
  uint32_t csrcs[16];
  int count = unpacker_->GetCsrcs(csrcs);
  // Without contributing sources the sender's own SSRC is passed, so the list handed on has at
  // least one entry.
  if (count <= 0) {
    csrcs[0] = unpacker_->GetRemoteSsrc();
    count = 1;
  }
  jtagDecoderOutputOneFrame(uid);
  ViEFrameProviderBase::DeliverFrame(&frame, static_cast<int>(uid), count, csrcs);
  return 0;
}

// Updates the render count, the largest gap and the freeze totals. The caller must hold
// statsLock_.
void VideoEngine::countRendered(RemoteReceiveStat& stat, int64_t now) {
  // The gap is 0 for the first frame and when the clock has gone backwards, so neither shows up as
  // a freeze.
  const int64_t interval = stat.lastRenderMs == 0 || stat.lastRenderMs > now ? 0 : now - stat.lastRenderMs;
  stat.lastRenderMs = now;
  // The gap is capped at 1 << 30 before the cast so that it fits an int.
  stat.largestIntervalMs = std::max(stat.largestIntervalMs, static_cast<int>(std::min<int64_t>(interval, 1 << 30)));
  // A gap of 600 ms is still normal; 601 ms adds one freeze and the full 601 ms to freezeMs, not
  // just the part above the limit.
  if (interval >= 601) {
    stat.freezes += 1;
    stat.freezeMs += interval;
  }
  stat.renderedFrames += 1;
}

// Counts frames reported as drawn by a renderer. Frames of users without a view are counted in
// FrameToRender instead, so that a frame is not counted twice.
void VideoEngine::onRemoteVideoRenderStat(uint32_t uid, int width, int height, int delayMs) {
  std::lock_guard<std::mutex> lock(statsLock_);
  RemoteReceiveStat& stat = remoteReceiveStats_[uid];
  countRendered(stat, nowMs());
  stat.width = width;
  stat.height = height;
  stat.largestRenderDelayMs = std::max(stat.largestRenderDelayMs, delayMs);
}

int VideoEngine::flushRenderer(unsigned uid) {
  ViERenderer* renderer = renderManager_->ViERenderPtr(static_cast<int32_t>(uid));
  return renderer != nullptr ? renderer->Flush(uid) : 0;
}

// The mode is stored in the user record, where the next doStartRemoteRender reads it, and is also
// applied to the renderer that exists now.
int VideoEngine::setRenderMode(unsigned uid, int mode) {
  VideoUser* user = users_->Lock(uid, false);
  if (user == nullptr) return -1;
  user->renderMode = mode;
  users_->Unlock();
  return renderManager_->SetRenderOverflowMode(uid == 0 ? captureId_.load() : static_cast<int32_t>(uid), mode);
}

int VideoEngine::setViewOrientation(unsigned uid, int orientation) {
  gBarOrientation = orientation;
  VE_TRACE(kTraceApiCall, "%s: called from sdk, uid(%u) ori(%d)", uid, orientation);
  return renderManager_->SetViewOrientation(static_cast<int32_t>(uid), orientation);
}

// The value is kept in renderRotation_ for renderers started later and pushed to those already
// running, the local one included. Users without a renderer are skipped.
int VideoEngine::setRenderRotation(int rotation) {
  VE_TRACE(kTraceApiCall, "%s: %d", rotation);
  renderRotation_ = rotation;
  std::deque<unsigned> uids;
  users_->RemoteUids(&uids);
  uids.push_back(0);
  for (unsigned uid : uids) {
    int userRotation = 0;
    if (VideoUser* user = users_->Lock(uid, false)) {
      userRotation = user->rotation;
      users_->Unlock();
    }
    const int32_t id = uid == 0 ? captureId_.load() : static_cast<int32_t>(uid);
    if (ViERenderer* renderer = renderManager_->ViERenderPtr(id)) renderer->SetRotateInfo(userRotation, rotation);
  }
  return 0;
}

// Swaps the views of two users and restarts both renderers on them. If either user is unknown,
// nothing is changed and -22 is returned.
int VideoEngine::SwitchViewByUid(unsigned uid1, unsigned uid2) {
  if (uid1 == uid2) {
    Trace::Add(kTraceWarning, kTraceVideo, traceId_,
               "VideoEngine::SwitchViewByUid() passing in two identical uids : %u", uid1);
    OnStatus(1, 0x15);
    return -22;
  }
  // Normalised so that the local user, if involved, is a: uids 7 and 0 give a = 0 and b = 7, in
  // either argument order.
  const unsigned a = uid2 == 0 ? 0 : uid1;
  const unsigned b = uid2 == 0 ? uid1 : uid2;
  // Both records are taken in uid order, so that two switches never wait on
  // each other.
  const unsigned first = std::min(a, b), second = std::max(a, b);
  VideoUser* userFirst = users_->Lock(first, false);
  if (userFirst == nullptr) {
    VE_TRACE(kTraceError, "%s empty participant %u", first);
    OnStatus(1, 0x17);
    return -22;
  }
  VideoUser* userSecond = users_->Lock(second, false);
  if (userSecond == nullptr) {
    // The first record is still locked at this point and must be released before leaving.
    users_->Unlock();
    VE_TRACE(kTraceError, "%s empty participant %u", second);
    OnStatus(1, 0x17);
    return -22;
  }
  std::swap(userFirst->view, userSecond->view);
  // One Unlock for each of the two Lock calls. Both must be done before the restarts below, which
  // lock the users themselves.
  users_->Unlock();
  users_->Unlock();
  // Both renderers are stopped before either is started, so no view has two renderers attached
  // during the exchange.
  if (a == 0) {
    stopLocalRender();
    stopRemoteRenderWithUid(b);
    doStartLocalRender();
  } else {
    stopRemoteRenderWithUid(a);
    stopRemoteRenderWithUid(b);
    doStartRemoteRender(a);
  }
  doStartRemoteRender(b);
  return 0;
}

int VideoEngine::EnableRemoteVideo(bool on) {
  if (!remoteRenderStarted_) return -22;
  VE_TRACE(kTraceApiCall, "%s %d rendering remote? %d", on ? 1 : 0, remoteRendering_ ? 1 : 0);
  if (!on && remoteRendering_) {
    stopRemoteRender();
  } else if (on && !remoteRendering_) {
    // Reached when rendering was requested but no remote renderer is up. Each user is enabled
    // first, because doStartRemoteRender returns early for a disabled one.
    std::deque<unsigned> uids;
    users_->RemoteUids(&uids);
    for (unsigned uid : uids) {
      if (VideoUser* user = users_->Lock(uid, false)) {
        user->enabled = 1;
        users_->Unlock();
      }
      doStartRemoteRender(uid);
    }
  }
  return 0;
}

int VideoEngine::EnableRemoteVideo(unsigned uid, bool on) {
  VideoUser* user = users_->Lock(uid, false);
  if (user == nullptr) {
    VE_TRACE(kTraceWarning, "%s participant %u not found enabled? %d rendering? %d", uid, on ? 1 : 0,
             remoteRendering_ ? 1 : 0);
    return -22;
  }
  // The flag is stored even if rendering has not been started and -22 is returned, so a later
  // startRemoteRender respects the choice.
  user->enabled = on ? 1 : 0;
  users_->Unlock();
  if (!remoteRenderStarted_) return -22;
  if (on) {
    doStartRemoteRender(uid);
  } else if (remoteRendering_) {
    stopRemoteRenderWithUid(uid);
  }
  return 0;
}

}  // namespace media
}  // namespace tavix
