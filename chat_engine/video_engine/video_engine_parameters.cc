// The "che.video." keys the engine connects to at the end of init: each runs
// one operation; JSON values missing a member answer -22 and change nothing.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "chat_engine/parameters/parameter_collection.h"
#include "chat_engine/video_engine/video_engine_impl.h"
#include "chat_engine/video_engine/video_engine_trace.h"

namespace tavix {
namespace media {

using namespace TavixRTC;  // NOLINT: the modules' names throughout

namespace {

// An integer member of a JSON object; false when absent or not a number.
bool Member(const void* json, const char* name, int* out) {
  // cJSON answers null for a null object or an absent name, and its type checks take null as
  // false, so neither case needs a test of its own. On a false answer the caller's variable keeps
  // the value it had.
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(static_cast<const cJSON*>(json), name);
  // The number need not be whole: cJSON's valueint drops the fraction, so 2.7 is read as 2.
  if (!cJSON_IsNumber(item)) return false;
  *out = item->valueint;
  return true;
}

// Strict about the type: only JSON true or false will do. {"enabled":1} holds a number, so it
// answers false here and the caller turns that into -22.
bool BoolMember(const void* json, const char* name, bool* out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(static_cast<const cJSON*>(json), name);
  if (!cJSON_IsBool(item)) return false;
  *out = cJSON_IsTrue(item);
  return true;
}

// Connects one key's helper to a callback. T picks the helper type that is looked up, so it has to
// match the type the key is stored with; a key without such a helper is skipped silently and the
// others still connect. The callbacks below capture the engine by raw pointer, so no connection
// may outlive the engine passed as owner.
template <typename T>
void Observe(CheParameterCollection* store, config::ExternalParameterHasSlots* owner, const char* key,
             bool now, std::function<int(const T&)> function) {
  if (auto* h = store->helper<config::ExternalParameterHelper<T>>(key)) {
    h->connect(owner, std::move(function), nullptr, now);
  }
}

}  // namespace

void VideoEngine::setupParameterObservers() {
  // The cast also yields null when there is no collection at all. The connectedCount() test makes
  // a second call do nothing; without it each key would be connected twice and run its operation
  // twice.
  auto* store = dynamic_cast<CheParameterCollection*>(parameters());
  // A collection without the store's keys has nothing to observe.
  if (store == nullptr || connectedCount() > 0) return;
  using Json = const void*;
  // For the plain switches both values reach the operation: true turns it on, false turns it off,
  // and the operation's own result is the callback's answer.
  Observe<bool>(store, this, "che.video.local.capture", false, [this](const bool& on) { return EnableLocalVideoCapture(on); });
  Observe<bool>(store, this, "che.video.local.render", false, [this](const bool& on) { return enableLocalVideoRender(on); });
  Observe<bool>(store, this, "che.video.local.send", false, [this](const bool& on) { return enableLocalVideoSend(on); });
  // Reacts to true only; false answers 0 and leaves capture and rendering as they are. Capture
  // goes back to device 0, and the answer is that of the local render start, since the result of
  // setCaptureDevice is dropped.
  Observe<bool>(store, this, "che.video.stop_screen_capture", true, [this](const bool& on) {
    if (!on) return 0;
    setCaptureDevice(0);
    Trace::Add(kTraceApiCall, kTraceVideo, traceId_, "%s: enable=%d", "enableLocalVideoRender", 1);
    // Set before the start call, the same way round as an ordinary enable: first the flag, then
    // the work.
    localRenderEnabled_ = true;
    return doStartLocalRender();
  });
  // Works as a trigger: true stops the remote renderers, while false is accepted with 0 and does
  // not start them again.
  Observe<bool>(store, this, "che.video.peer.stop_all_renders", true, [this](const bool& on) { return on ? stopRemoteRender() : 0; });
  // The value is ignored, so writing false stops the file just as true does. StopVideoFile's
  // outcome is not passed on; the answer is 0.
  Observe<bool>(store, this, "che.video.stopVideoFile", true, [this](const bool&) {
    sendVcm_->StopVideoFile();
    return 0;
  });
  Observe<bool>(store, this, "che.video.enableLowBitRateStream", false, [this](const bool& on) { return EnableLowBitRateStream(on); });
  Observe<bool>(store, this, "che.video.server_mode", false, [this](const bool& on) { return switchServerMode(on); });
  Observe<bool>(store, this, "che.video.web_h264_interop_enable", true, [this](const bool& on) { return h264WebInteropEnable(on); });
  Observe<bool>(store, this, "che.video.avsync", true, [this](const bool& on) { return enableAvSync(on); });
  Observe<int>(store, this, "che.video.local.camera_index", false, [this](const int& i) { return setCaptureDevice(i); });
  // The window is stored first because startDesktopCapture is told only whether there is one: 0
  // gives false, and any other id gives true.
  Observe<int>(store, this, "che.video.start_screen_capture", true, [this](const int& window) {
    windowId_ = window;
    return startDesktopCapture(window != 0);
  });
  Observe<int>(store, this, "che.video.local.max_bitrate", true, [this](const int& bps) { return setMaxVideoBitrate(static_cast<unsigned>(bps)); });
  Observe<int>(store, this, "che.video.local.adjust.frame_rate", true, [this](const int& fps) { return adjustCodecFrameRates(fps); });
  Observe<int>(store, this, "che.video.capture.rotate", false, [this](const int& r) { return setCaptureRotation(r); });
  Observe<unsigned>(store, this, "che.video.peer.stop_render", true, [this](const unsigned& uid) { return stopRemoteVideo(uid); });
  Observe<int>(store, this, "che.video.window_share.window_id", true, [this](const int& w) { return setWindowSharingID(w); });
  Observe<int>(store, this, "che.video.LogcatVideoQoS", true, [this](const int& s) {
    SetVideoQosInterval(s);
    return 0;
  });
  Observe<unsigned>(store, this, "che.video.set_send_fec_level", true, [this](const unsigned& l) { return setSendFecLevel(l); });
  Observe<int>(store, this, "che.video.layout.type", true, [this](const int& t) { return setViewLayoutType(t); });
  Observe<int>(store, this, "che.video.live.default_min_delay", false, [this](const int& ms) { return setDefaultLiveVideoDelay(ms); });
  // Ends in the same integer setCaptureDevice as "che.video.local.camera_index"; the two keys
  // differ only in the flag handed to connect.
  Observe<int>(store, this, "che.video.set_screen_capture_window", true, [this](const int& i) { return setCaptureDevice(i); });
  Observe<const char*>(store, this, "che.video.start_video_file", true, [this](const char* const& name) {
    sendVcm_->StartVideoFile(name);
    return 0;
  });
  // The string argument selects another setCaptureDevice overload than the integer camera index
  // does.
  Observe<const char*>(store, this, "che.video.local.camera_id", false, [this](const char* const& id) { return setCaptureDevice(id); });
  // Both members are read before anything is switched, so an object with only uid1 is refused as a
  // whole.
  Observe<Json>(store, this, "che.video.switch_view_by_uid", true, [this](const Json& json) {
    int a = 0, b = 0;
    if (!Member(json, "uid1", &a) || !Member(json, "uid2", &b)) return -22;
    return SwitchViewByUid(static_cast<unsigned>(a), static_cast<unsigned>(b));
  });
  Observe<Json>(store, this, "che.video.local.resolution", true, [this](const Json& json) {
    int width = 0, height = 0;
    if (!Member(json, "width", &width) || !Member(json, "height", &height)) return -22;
    Trace::Add(kTraceApiCall, kTraceVideo, traceId_, "VideoEngine::setResolution %d * %d", width, height);
    // Negative sizes become 0 before the narrowing cast; without that a width of -5 would turn
    // into 65531.
    return setCodecResolution(static_cast<unsigned short>(std::max(width, 0)),
                              static_cast<unsigned short>(std::max(height, 0)));
  });
  Observe<Json>(store, this, "che.video.local.bitrate", true, [this](const Json& json) {
    int bitrate = 0, fps = 0;
    if (!Member(json, "bitrate", &bitrate) || !Member(json, "frame_rate", &fps)) return -22;
    Trace::Add(kTraceApiCall, kTraceVideo, traceId_, "VideoEngine::setVideoBitrate b/f %d/%d", bitrate, fps);
    // Only the frame rate is raised to 0 when negative; the trace above shows both numbers as they
    // came in.
    return setCodecRates(static_cast<unsigned>(bitrate), static_cast<unsigned>(std::max(fps, 0)));
  });
  Observe<Json>(store, this, "che.video.peer.receive", true, [this](const Json& json) {
    bool enabled = false;
    int uid = 0;
    if (!BoolMember(json, "enabled", &enabled) || !Member(json, "uid", &uid)) return -22;
    return EnableRemoteVideo(static_cast<unsigned>(uid), enabled);
  });
  Observe<Json>(store, this, "che.video.render_mode", true, [this](const Json& json) {
    int uid = 0, mode = 0;
    if (!Member(json, "uid", &uid) || !Member(json, "mode", &mode)) return -22;
    Trace::Add(kTraceApiCall, kTraceVideo, traceId_, "VideoEngine::setRenderMode for uid %u mode %d",
               static_cast<unsigned>(uid), mode);
    return setRenderMode(static_cast<unsigned>(uid), mode);
  });
  Observe<Json>(store, this, "che.video.view_orientation", true, [this](const Json& json) {
    int uid = 0, orientation = 0;
    if (!Member(json, "uid", &uid) || !Member(json, "orientation", &orientation)) return -22;
    Trace::Add(kTraceApiCall, kTraceVideo, traceId_, "VideoEngine::setViewOrientation for uid %u orientation %d",
               static_cast<unsigned>(uid), orientation);
    return setViewOrientation(static_cast<unsigned>(uid), orientation);
  });
  // Neither member has a default: {"mode":1} without an interval answers -22 and the mode in force
  // stays.
  Observe<Json>(store, this, "che.video.fec.mode", true, [this](const Json& json) {
    int mode = 0, interval = 0;
    if (!Member(json, "mode", &mode) || !Member(json, "interval", &interval)) return -22;
    return setFecMode(mode, interval);
  });
  // Here -22 can come from two places: a missing member, or SetUserStream refusing a stream above
  // 1.
  Observe<Json>(store, this, "che.video.setstream", true, [this](const Json& json) {
    int uid = 0, stream = 0;
    if (!Member(json, "uid", &uid) || !Member(json, "stream", &stream)) return -22;
    return SetUserStream(static_cast<unsigned>(uid), stream);
  });
  // Unlike the other JSON keys this one asks for no particular member: the whole value is printed
  // back to compact text and that text is the payload.
  Observe<Json>(store, this, "che.video.codec.sei", false, [this](const Json& json) {
    if (json == nullptr) return -22;
    char* text = cJSON_PrintUnformatted(static_cast<const cJSON*>(json));
    if (text == nullptr) return -22;
    // The length leaves out the closing zero byte: {"a":1} is passed as 7. The text belongs to
    // this callback and is released after the call, with cJSON's own free to match its allocation.
    const int r = setCodecSEI(text, static_cast<unsigned>(strlen(text)));
    cJSON_free(text);
    return r;
  });
}

}  // namespace media
}  // namespace tavix
