/*
 * Runs one plugin instance's video call on the Tavix RTC engine: the page's attributes start it,
 * the page's messages steer devices and engine parameters, and the engine's events are logged and
 * decide which remote user the single remote view shows. Init works in a fixed order, from logger
 * to engine, device manager, renderer and render factory, and joins the channel last. Engine
 * events come on the notification thread, so the user lists and the shown uid are kept under
 * users_lock_ and the renderer pointer under renderer_lock_. The destructor leaves the channel
 * first and then waits for that thread while releasing the engine.
 */
#include "plugin/engine_instance.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <map>

#include "plugin/kolvane_module.h"
#include "plugin/logger.h"

namespace quenlow {
namespace {

using tavix::rtc::IRtcEngine;
using tavix::rtc::VideoCanvas;

constexpr int kRenderModeFit = 2;
// Goes into the local canvases whatever uid the user joins as; the join itself uses join_uid_.
constexpr uint32_t kLocalUid = 0;

// Building a std::string from a null pointer or printing one with %s is undefined, so texts from
// the engine and the browser pass through here first.
const char* Text(const char* text) {
  return text != nullptr ? text : "";
}

// A failed engine call: what was called, its result and the result's text.
void LogFailure(const char* call, int result) {
  Logger::Error("Error: %s failed with %d", call, result);
  // The description is looked up by the positive code, -7 as 7. INT_MIN has no positive
  // counterpart in an int, and negating it would overflow, so it becomes INT_MAX.
  const int code = result == INT_MIN ? INT_MAX : -result;
  Logger::Error("Description: %s", Text(getTavixRtcEngineErrorDescription(code)));
}

// Only negative results count as failures and are logged. The result is handed back as it came, so
// a caller can still tell 0 from a positive value.
int Check(const char* call, int result) {
  if (result < 0) LogFailure(call, result);
  return result;
}

VideoCanvas Canvas(void* view, uint32_t uid) {
  VideoCanvas canvas;
  canvas.view = view;
  canvas.renderMode = kRenderModeFit;
  canvas.uid = uid;
  return canvas;
}

}  // namespace

EngineInstance::EngineInstance(PP_Instance instance) : pp::Instance(instance) {}

EngineInstance::~EngineInstance() {
  // Set first because onFirstRemoteVideoDecoded and onUserOffline read it on the notification
  // thread and, once they see it true, set up no further remote canvas.
  destroying_ = true;
  // engine_ is empty when Init refused an attribute or could not create the engine; LeaveChannel
  // uses it without a test.
  if (engine_) LeaveChannel();
  if (KolvaneModule* module = KolvaneModule::Get()) module->InstanceGoing(this);
  Logger::Destroy(this);
  {
    // The notification thread is still running at this point, so the lists are emptied under the
    // same lock its callbacks take.
    std::lock_guard<std::mutex> guard(users_lock_);
    remote_users_.clear();
    decoded_users_.clear();
    area_uid_ = 0;
    video_seen_ms_.clear();
  }
  device_manager_.reset();
  {
    // This drops the instance's own share only. A createRenderInstance call under way on another
    // thread has its own shared_ptr and can finish with it.
    std::lock_guard<std::mutex> guard(renderer_lock_);
    renderer_.reset();
  }
  if (engine_) {
    // Waits for the notification thread, so no callback runs on a freed
    // instance; the engine pointer stays valid for callbacks until then.
    engine_.get()->release(true);
    // release(true) has already given the engine up, so the holder must let go of the pointer
    // instead of releasing it a second time.
    engine_.detach();
  }
}

// A missing channel or a malformed uid or profile gives false. A failure to create the engine
// gives true: the instance lives on with engine_ and device_manager_ empty, which is why the
// command handling tests its pointers.
bool EngineInstance::Init(uint32_t argc, const char* argn[], const char* argv[]) {
  std::map<std::string, std::string> attributes;
  for (uint32_t i = 0; i < argc; ++i) {
    if (argn[i] == nullptr) continue;
    // A name given twice keeps its last value, and a null value counts as empty text.
    attributes[argn[i]] = Text(argv[i]);
  }
  auto logging = attributes.find("logging");
  // Set up before the other attributes are looked at, so that the errors below have somewhere to
  // go. Only the exact text "on" turns logging on.
  Logger::Initialize(this, logging != attributes.end() && logging->second == "on");

  auto channel = attributes.find("channel");
  if (channel == attributes.end() || channel->second.empty()) return false;
  auto secret_attribute = attributes.find("secret");
  const std::string secret = secret_attribute != attributes.end() ? secret_attribute->second : "";

  // Optional: the user to join as, and the video profile (20 without it).
  auto uid_attribute = attributes.find("uid");
  if (uid_attribute != attributes.end()) {
    char* end = nullptr;
    const unsigned long long uid = std::strtoull(uid_attribute->second.c_str(), &end, 10);
    // The end pointer catches trailing text such as "12ab". 4294967295 is accepted and 4294967296
    // refused; a number too large even for strtoull comes back as its maximum and is refused as
    // well. The minus sign needs its own test because strtoull wraps negatives round:
    // "-18446744073709551615" would read as 1.
    if (uid_attribute->second.empty() || *end != '\0' || uid > 0xFFFFFFFFull || uid_attribute->second[0] == '-') {
      Logger::Error("Invalid uid attribute: %s", uid_attribute->second.c_str());
      return false;
    }
    join_uid_ = static_cast<uint32_t>(uid);
  }
  int profile = 20;
  auto profile_attribute = attributes.find("profile");
  if (profile_attribute != attributes.end()) {
    char* end = nullptr;
    const long value = std::strtol(profile_attribute->second.c_str(), &end, 10);
    // "20" is taken and "20p" refused, since parsing stops at the p. A number too large for a long
    // comes back as LONG_MAX or LONG_MIN and so fails the range test.
    if (profile_attribute->second.empty() || *end != '\0' || value < 0 || value > 1000) {
      Logger::Error("Invalid profile attribute: %s", profile_attribute->second.c_str());
      return false;
    }
    profile = static_cast<int>(value);
  }

  KolvaneModule* module = KolvaneModule::Get();
  const char* app_id = module != nullptr ? module->ApplicationId() : "";

  engine_.reset(createTavixRtcEngine());
  if (!engine_) {
    Logger::Error("Error: createTavixRtcEngine() failed.");
    return true;
  }
  // An engine that takes an extended handler hands this instance its log
  // lines (onLogEvent), where the tactics' rows are picked out for the
  // console; the start is the same as initialize's otherwise.
  auto* extended = dynamic_cast<tavix::rtc::IRtcEngineEx*>(engine_.get());
  if (extended != nullptr) {
    tavix::rtc::RtcEngineContextEx context;
    context.eventHandler = static_cast<tavix::rtc::IRtcEngineEventHandlerEx*>(this);
    context.isExHandler = true;
    context.appId = app_id;
    // A failed start is logged but does not end Init: the steps below run all the same. The log
    // callback is turned on only after a result of exactly 0.
    if (Check("engine_->initialize(context)", extended->initializeEx(context)) == 0) extended->setLogCallback(true);
  } else {
    tavix::rtc::RtcEngineContext context;
    context.eventHandler = this;
    context.appId = app_id;
    Check("engine_->initialize(context)", engine_->initialize(context));
  }

  // Made from the engine, so it comes after the engine here and is dropped before it in the
  // destructor.
  device_manager_.reset(new DeviceManager(*engine_));
  {
    // The renderer has to be in place before the factory is registered and the channel joined,
    // because createRenderInstance returns null while renderer_ is empty. It is built outside the
    // lock, which then covers only the pointer's move.
    std::shared_ptr<VideoRenderer> renderer = VideoRenderer::Create(this);
    std::lock_guard<std::mutex> guard(renderer_lock_);
    renderer_ = std::move(renderer);
  }

  void* media = nullptr;
  engine_->queryInterface(tavix::rtc::RTC_IID_MEDIA_ENGINE, &media);
  auto* media_engine = static_cast<tavix::media::IMediaEngine*>(media);
  // Without the media interface the factory is not registered, yet the channel is still joined.
  if (media_engine != nullptr) {
    // The module is told only when the engine took the factory, so a refused registration leaves
    // no mark there.
    if (Check("mediaEngine->registerVideoRenderFactory(this)",
              media_engine->registerVideoRenderFactory(this)) >= 0 &&
        module != nullptr)
      module->RenderFactoryRegistered(this);
  }

  EnableVideo(profile);
  // The secret alone picks the mode: with one the call uses aes-256-xts, and with an absent or
  // empty one SetupEncryption makes no engine call.
  JoinChannel("", channel->second, secret.empty() ? kEncryptionNone : kEncryptionAes256Xts, secret);
  if (media_engine != nullptr) media_engine->release();
  return true;
}

// Registers the factory the caller passes, which need not be this instance, although the log text
// says "this" either way. The media interface is fetched for this one call and released again
// whether or not the registration succeeds.
bool EngineInstance::RegisterRenderFactory(tavix::media::IExternalVideoRenderFactory* factory) {
  if (!engine_) return false;
  void* media = nullptr;
  engine_->queryInterface(tavix::rtc::RTC_IID_MEDIA_ENGINE, &media);
  auto* media_engine = static_cast<tavix::media::IMediaEngine*>(media);
  if (media_engine == nullptr) return false;
  int result = Check("mediaEngine->registerVideoRenderFactory(this)",
                     media_engine->registerVideoRenderFactory(factory));
  media_engine->release();
  return result >= 0;
}

void EngineInstance::DidChangeView(const pp::View& view) {
  Logger::Info("EngineInstance::DidChangeView() called.");
  // The pointer is copied under the lock and used outside it: the copy keeps the renderer alive
  // for this call, and createRenderInstance does not have to wait while the size is set.
  std::shared_ptr<VideoRenderer> renderer;
  {
    std::lock_guard<std::mutex> guard(renderer_lock_);
    renderer = renderer_;
  }
  if (!renderer) return;
  pp::Rect rect = view.GetRect();
  // Negative sides become 0, so a rectangle of -1 by 480 reaches the renderer as 0 by 480.
  renderer->SetPositionSize(pp::Size(std::max(rect.width(), 0), std::max(rect.height(), 0)),
                            view.GetDeviceScale());
}

// The engine comes here for something to draw on, with the view that was put in a canvas. That
// pointer is only compared with RemoteView() and LocalView() to choose the proxy. The proxy is
// made with new and not kept here, so it belongs to the caller.
tavix::media::IExternalVideoRender* EngineInstance::createRenderInstance(
    const tavix::media::ExternalVideoRenerContext& context) {
  Logger::Info("EngineInstance::createRenderInstance() called.");
  std::shared_ptr<VideoRenderer> renderer;
  {
    std::lock_guard<std::mutex> guard(renderer_lock_);
    renderer = renderer_;
  }
  if (context.view == nullptr) {
    Logger::Error("EngineInstance::createRenderInstance() failed: context.view is null.");
  } else if (renderer && context.view == RemoteView()) {
    renderer->SetRenderContext(kRemoteProxy, context);
    return new RenderProxy(renderer, kRemoteProxy);
  } else if (renderer && context.view == LocalView()) {
    renderer->SetRenderContext(kLocalProxy, context);
    return new RenderProxy(renderer, kLocalProxy);
  }
  // Reached for an unknown view, but also for a null one, which is then logged twice, and for a
  // known view while there is no renderer.
  Logger::Error("EngineInstance::createRenderInstance() called with unknown view: (%p)",
                context.view);
  return nullptr;
}

// ---- page messages ----

void EngineInstance::HandleMessage(const pp::Var& message) {
  Logger::Info("EngineInstance::HandleMessage() called.");
  if (!message.is_dictionary()) {
    Logger::Error("Invalid message: not object.");
    return;
  }
  pp::VarDictionary request(message);
  if (!request.HasKey(pp::Var("type"))) {
    Logger::Error("Invalid message: no type.");
    return;
  }
  if (request.Get(pp::Var("type")).AsString() != "Request") {
    Logger::Error("Invalid message: only request supported.");
    return;
  }
  if (!request.HasKey(pp::Var("command"))) {
    Logger::Error("Invalid message: no command.");
    return;
  }
  const std::string command = request.Get(pp::Var("command")).AsString();
  bool ok = false;
  pp::Var result = HandleCommand(command, request, &ok);
  // A request that is unknown or lacks its argument is only logged, and the page gets no answer. A
  // command that was understood but failed has ok true and is answered, for instance with false.
  if (!ok) return;
  pp::VarDictionary response;
  response.Set(pp::Var("type"), pp::Var("Response"));
  response.Set(pp::Var("command"), pp::Var(command));
  // The field's name follows from the result's type alone, so a new command that returns a string
  // would be answered under "deviceId". Volumes must stay doubles for the same reason: an integer
  // would go out as "result".
  response.Set(pp::Var(result.is_dictionary() ? "devices"
                       : result.is_string()   ? "deviceId"
                       : result.is_double()   ? "volume"
                                              : "result"),
               result);
  PostMessage(response);
}

pp::Var EngineInstance::HandleCommand(const std::string& command, const pp::VarDictionary& request,
                                      bool* ok) {
  *ok = true;
  // Null when the engine could not be created. Reads then answer with an empty value or -1/255,
  // and the setters with false.
  DeviceManager* devices = device_manager_.get();
  // A failed read (-1) is answered on the same scale, as -1/255: the page
  // tells it from a real volume by its sign, and always finds "volume".
  auto volume_answer = [](int volume) { return pp::Var(volume / 255.0); };
  // Shared by the three device setters: the member pointer says which one to call, and the name
  // serves only the log.
  auto set_device = [&](const char* name, bool (DeviceManager::*set)(const std::string&)) {
    if (!request.HasKey(pp::Var("deviceId"))) {
      Logger::Error("Invalid command: %s without specificing a deviceId.", name);
      *ok = false;
      return pp::Var();
    }
    std::string id = request.Get(pp::Var("deviceId")).AsString();
    return pp::Var(devices != nullptr && (devices->*set)(id));
  };
  auto set_volume = [&](const char* name, bool (DeviceManager::*set)(int)) {
    if (!request.HasKey(pp::Var("volume"))) {
      Logger::Error("Invalid command: %s without specificing volume.", name);
      *ok = false;
      return pp::Var();
    }
    pp::Var value = request.Get(pp::Var("volume"));
    // A volume that is not a number, or one off the device's scale of 0 to
    // 255 (0.0 to 1.0 here), is refused and nothing is set: read as the
    // nearest end it would silence the device or blast it at full.
    if (!value.is_number()) return pp::Var(false);
    const double volume = value.AsDouble();
    // The limits allow for rounding: 0.5 gives 127.5 and so level 128, 1.001 gives 255.255 and so
    // 255, while 1.002 gives 255.51 and is refused. Written as a negated test so that NaN, for
    // which every comparison is false, is refused too and never reaches lround.
    if (!(volume * 255.0 >= -0.5 && volume * 255.0 < 255.5)) return pp::Var(false);
    const int level = static_cast<int>(std::lround(volume * 255.0));
    return pp::Var(devices != nullptr && (devices->*set)(level));
  };

  if (command == "GetAllDevices")
    return devices ? pp::Var(devices->GetAllDevices()) : pp::Var(pp::VarDictionary());
  if (command == "GetCurrentRecordingDevice")
    return pp::Var(devices ? devices->GetCurrentRecordingDevice() : std::string());
  if (command == "GetCurrentPlaybackDevice")
    return pp::Var(devices ? devices->GetCurrentPlaybackDevice() : std::string());
  if (command == "GetCurrentVideoDevice")
    return pp::Var(devices ? devices->GetCurrentVideoDevice() : std::string());
  if (command == "GetRecordingDeviceVolume")
    return volume_answer(devices ? devices->GetRecordingDeviceVolume() : -1);
  if (command == "GetPlaybackDeviceVolume")
    return volume_answer(devices ? devices->GetPlaybackDeviceVolume() : -1);
  if (command == "SetCurrentRecordingDevice")
    return set_device("SetCurrentRecordingDevice", &DeviceManager::SetCurrentRecordingDevice);
  if (command == "SetCurrentPlaybackDevice")
    return set_device("SetCurrentPlaybackDevice", &DeviceManager::SetCurrentPlaybackDevice);
  if (command == "SetCurrentVideoDevice")
    return set_device("SetCurrentVideoDevice", &DeviceManager::SetCurrentVideoDevice);
  if (command == "SetRecordingDeviceVolume")
    return set_volume("SetRecordingDeviceVolume", &DeviceManager::SetRecordingDeviceVolume);
  if (command == "SetPlaybackDeviceVolume")
    return set_volume("SetPlaybackDeviceVolume", &DeviceManager::SetPlaybackDeviceVolume);
  if (command == "SetParameters") {
    // The engine's parameters as one JSON text ("rtc.audio.mute_me", ...).
    if (!request.HasKey(pp::Var("parameters"))) {
      Logger::Error("Invalid command: SetParameters without parameters.");
      *ok = false;
      return pp::Var();
    }
    // Parameters given as anything but their text are answered as refused:
    // the page would otherwise wait for an answer that never comes.
    if (!request.Get(pp::Var("parameters")).is_string()) {
      Logger::Error("Invalid command: SetParameters with parameters that are not a JSON text.");
      return pp::Var(false);
    }
    const std::string parameters = request.Get(pp::Var("parameters")).AsString();
    void* p = nullptr;
    if (engine_) engine_->queryInterface(tavix::rtc::RTC_IID_RTC_ENGINE_PARAMETER, &p);
    auto* engine_parameters = static_cast<tavix::rtc::IRtcEngineParameter*>(p);
    // Covers both a missing engine, where the query is skipped and p stays null, and an engine
    // that did not hand out the interface.
    if (engine_parameters == nullptr) return pp::Var(false);
    const int result = Check("params.setParameters(parameters)", engine_parameters->setParameters(parameters.c_str()));
    engine_parameters->release();
    // Stricter than Check, which logs only negative results: a positive one is answered with false
    // and leaves no line in the log.
    return pp::Var(result == 0);
  }
  Logger::Error("Invalid message: unknown command (%s).", command.c_str());
  *ok = false;
  return pp::Var();
}

// ---- operations over the engine ----

void EngineInstance::EnableVideo(int profile) {
  // The operations from here to LeaveChannel use engine_ without testing it. Init gets this far
  // only with an engine and the destructor tests for one, so a new caller has to do the same.
  Check("engine_->enableVideo()", engine_->enableVideo());
  Check("engine_->setVideoProfile(videoProfile, false)", engine_->setVideoProfile(profile, false));
}

void EngineInstance::JoinChannel(const std::string& key, const std::string& channel,
                                 int encryptionType, const std::string& secret) {
  if (channel.empty()) {
    Logger::Error("channel name is empty.");
    return;
  }
  // Preview and encryption are set up ahead of joinChannel, so the engine has its canvas, mode and
  // secret when the call begins.
  StartLocalVideo();
  SetupEncryption(encryptionType, secret);
  // The log text says LOCAL_UID, but the uid passed is join_uid_, taken from the page's attribute.
  Check("engine_->joinChannel(key.c_str(), channel.c_str(), nullptr, LOCAL_UID)",
        engine_->joinChannel(key.c_str(), channel.c_str(), nullptr, join_uid_));
}

void EngineInstance::SetupEncryption(int type, const std::string& secret) {
  if (type == kEncryptionNone || secret.empty()) return;
  // Any type other than kEncryptionNone and kEncryptionAes128Xts ends up as aes-256-xts, so a new
  // mode needs a case of its own here.
  Check("engine_->setEncryptionMode(mode)",
        engine_->setEncryptionMode(type == kEncryptionAes128Xts ? "aes-128-xts" : "aes-256-xts"));
  Check("engine_->setEncryptionSecret(secret.c_str())",
        engine_->setEncryptionSecret(secret.c_str()));
}

void EngineInstance::StartLocalVideo() {
  Check("engine_->setupLocalVideo(canvas)",
        engine_->setupLocalVideo(Canvas(LocalView(), kLocalUid)));
  Check("engine_->startPreview()", engine_->startPreview());
}

void EngineInstance::StopLocalVideo() {
  // The reverse of StartLocalVideo: the canvas gets a null view before the preview is stopped.
  Check("engine_->setupLocalVideo(canvas)", engine_->setupLocalVideo(Canvas(nullptr, kLocalUid)));
  Check("engine_->stopPreview()", engine_->stopPreview());
}

void EngineInstance::SetupLocalVideo(void* view) {
  Check("engine_->setupLocalVideo(canvas)", engine_->setupLocalVideo(Canvas(view, kLocalUid)));
}

void EngineInstance::SetupRemoteVideo(void* view, unsigned int uid) {
  Check("engine_->setupRemoteVideo(canvas)", engine_->setupRemoteVideo(Canvas(view, uid)));
}

void EngineInstance::StopAllRemoteVideo() {
  // Holding the lock keeps onUserJoined and onUserOffline from changing the list during the loop.
  // The loop covers everyone in remote_users_, not just the user the view shows.
  std::lock_guard<std::mutex> guard(users_lock_);
  for (unsigned int uid : remote_users_) SetupRemoteVideo(nullptr, uid);
}

void EngineInstance::LeaveChannel() {
  // The canvases are cleared while the channel is still joined, and leaving comes last.
  StopAllRemoteVideo();
  StopLocalVideo();
  Check("engine_->leaveChannel()", engine_->leaveChannel());
}

void EngineInstance::MuteAllRemotePeers() {
  MuteRemotePeers(true);
}

void EngineInstance::UnmuteAllRemotePeers() {
  MuteRemotePeers(false);
}

void EngineInstance::MuteRemotePeers(bool mute) {
  const char* video_call =
      mute ? "params.muteAllRemoteVideoStreams(true)" : "params.muteAllRemoteVideoStreams(false)";
  const char* audio_call =
      mute ? "params.muteAllRemoteAudioStreams(true)" : "params.muteAllRemoteAudioStreams(false)";
  void* p = nullptr;
  if (engine_) engine_->queryInterface(tavix::rtc::RTC_IID_RTC_ENGINE_PARAMETER, &p);
  auto* parameters = static_cast<tavix::rtc::IRtcEngineParameter*>(p);
  // Without the parameter interface neither setting can be made, so both are logged as failed with
  // -7, in the same form as a real engine failure.
  if (parameters == nullptr) {
    LogFailure(video_call, -7);
    LogFailure(audio_call, -7);
    return;
  }
  // Video and audio are set one after the other on their own, so a failure of the first does not
  // keep the second from being tried.
  Check(video_call, parameters->setBool("rtc.video.mute_peers", mute));
  Check(audio_call, parameters->setBool("rtc.audio.mute_peers", mute));
  parameters->release();
}

// ---- engine events, on the engine's notification thread ----

void EngineInstance::onJoinChannelSuccess(const char* channel, unsigned int uid, int) {
  Logger::Info("Channel (%s) joined. uid (%u)", Text(channel), uid);
}

void EngineInstance::onRejoinChannelSuccess(const char* channel, unsigned int uid, int) {
  Logger::Info("Channel (%s) rejoined. uid (%u)", Text(channel), uid);
}

void EngineInstance::onWarning(int warn, const char* msg) {
  Logger::Warning("Warning occured: %d, %s", warn, Text(msg));
}

void EngineInstance::onError(int err, const char* msg) {
  Logger::Error("Error occured: %d, %s", err, Text(msg));
}

void EngineInstance::onAudioVolumeIndication(const tavix::rtc::AudioVolumeInfo* speakers,
                                             unsigned int speakerCount, int totalVolume) {
  Logger::Info("EngineInstance::onAudioVolumeIndication() called.");
  if (speakers != nullptr) {
    for (unsigned int i = 0; i < speakerCount; ++i)
      Logger::Info("AudioVolumeInfo: uid: (%u). volume: (%u).", speakers[i].uid,
                   speakers[i].volume);
  }
  Logger::Info("TotalVolume: (%d).", totalVolume);
}

// The engine's statistics, one console line each, for a page (or a host)
// that shows the call's figures.
void EngineInstance::onRtcStats(const tavix::rtc::RtcStats& stats) {
  Logger::Info("Stats: rtc duration (%u) users (%u) tx audio kbps (%u) rx audio kbps (%u) tx video kbps (%u) "
               "rx video kbps (%u)",
               stats.duration, stats.users, stats.txAudioKBitrate, stats.rxAudioKBitrate, stats.txVideoKBitrate,
               stats.rxVideoKBitrate);
}

// A move of the network tactics to other rows (the row set and its tag, the
// terms and the reason), one console line, so that a page (or a host) can
// tell why the call's codec or delay changed.
void EngineInstance::onLogEvent(int, const char* message, int length) {
  static constexpr char kRows[] = "[tactics] rows ";
  // The text is taken by its length and not by a closing zero, so a null message or a length of 0
  // or less has to be turned away before the string is built.
  if (message == nullptr || length <= 0) return;
  const std::string line(message, static_cast<size_t>(length));
  const size_t at = line.find(kRows);
  if (at == std::string::npos) return;
  // sizeof counts the closing zero, so the tag's length is 16 - 1 = 15: found at position 4, the
  // rows begin at 19.
  std::string rows = line.substr(at + sizeof(kRows) - 1);
  while (!rows.empty() && (rows.back() == '\n' || rows.back() == '\r')) rows.pop_back();
  Logger::Info("Tactics: rows %s", rows.c_str());
}

void EngineInstance::onRemoteVideoStats(const tavix::rtc::RemoteVideoStats& stats) {
  Logger::Info("Stats: remote video uid (%u) delay (%d) width (%d) height (%d) kbps (%d) fps (%d)", stats.uid,
               stats.delay, stats.width, stats.height, stats.receivedBitrate, stats.receivedFrameRate);
  if (stats.receivedFrameRate > 0) {
    std::lock_guard<std::mutex> guard(users_lock_);
    // Only a user already in the map is refreshed. Statistics that arrive after onUserOffline
    // erased the user must not bring the entry back, and a frame rate of 0 leaves the old time to
    // age.
    if (video_seen_ms_.count(stats.uid) != 0) video_seen_ms_[stats.uid] = SteadyMs();
  }
}

int64_t EngineInstance::SteadyMs() {
  // The steady clock does not jump when the system's time is set, so differences between two
  // readings hold as ages.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The caller must hold users_lock_, since both the map and area_uid_ are read here. An age of
// exactly kAreaStillMs still counts as flowing; a shown user with no entry does not.
bool EngineInstance::AreaVideoFlows() const {
  auto seen = video_seen_ms_.find(area_uid_);
  return seen != video_seen_ms_.end() && SteadyMs() - seen->second <= kAreaStillMs;
}

void EngineInstance::onAudioQuality(unsigned int uid, int quality, unsigned short delay, unsigned short lost) {
  Logger::Info("Stats: audio quality uid (%u) quality (%d) delay (%u) lost (%u)", uid, quality, delay, lost);
}

void EngineInstance::onNetworkQuality(unsigned int uid, int txQuality, int rxQuality) {
  Logger::Info("Stats: network quality uid (%u) tx (%d) rx (%d)", uid, txQuality, rxQuality);
}

void EngineInstance::onLeaveChannel(const tavix::rtc::RtcStats&) {
  Logger::Info("RtcEngine::onLeaveChannel() called.");
}

void EngineInstance::onAudioDeviceStateChanged(const char* deviceId, int deviceType,
                                               int deviceState) {
  Logger::Info("EngineInstance::onAudioDeviceStateChanged() called.");
  Logger::Info("deviceId: (%s). devictType: (%d). deviceState: (%d).", Text(deviceId), deviceType,
               deviceState);
}

void EngineInstance::onAudioMixingFinished() {
  Logger::Info("EngineInstance::onAudioMixingFinished() called.");
}

void EngineInstance::onVideoDeviceStateChanged(const char* deviceId, int deviceType,
                                               int deviceState) {
  Logger::Info("EngineInstance::onVideoDeviceStateChanged() called.");
  Logger::Info("deviceId: (%s). devictType: (%d). deviceState: (%d).", Text(deviceId), deviceType,
               deviceState);
}

void EngineInstance::onFirstLocalVideoFrame(int width, int height, int) {
  Logger::Info("EngineInstance::onFirstLocalVideoFrame() called.");
  Logger::Info("width: (%d). height: (%d).", width, height);
}

void EngineInstance::onFirstRemoteVideoDecoded(unsigned int uid, int width, int height, int) {
  Logger::Info("EngineInstance::onFirstRemoteVideoDecoded() called.");
  Logger::Info("uid: (%u). width: (%d). height: (%d).", uid, width, height);
  if (destroying_) return;
  {
    std::lock_guard<std::mutex> guard(users_lock_);
    // Removing before appending keeps each uid in the list once and moves it to the end, so back()
    // is the user decoded latest.
    decoded_users_.remove(uid);
    decoded_users_.push_back(uid);
    // Noted even when the view stays with someone else. If 11 is shown and flowing when 22 first
    // decodes, 22 waits in the lists and can get the view once 11 leaves; had 11 been still for
    // longer than kAreaStillMs, 22 would take it at once.
    video_seen_ms_[uid] = SteadyMs();
    // The area keeps the user it shows while that user's video flows: a
    // uid anybody can stamp on a few packets must not take it from them.
    if (area_uid_ != 0 && area_uid_ != uid && AreaVideoFlows()) return;
    area_uid_ = uid;
  }
  // Called with users_lock_ already given back, so the lock is not held across the engine call.
  SetupRemoteVideo(RemoteView(), uid);
}

void EngineInstance::onVideoSizeChanged(unsigned int uid, int width, int height, int) {
  Logger::Info("EngineInstance::onVideoSizeChanged() called.");
  Logger::Info("uid: (%u). width: (%d). height: (%d).", uid, width, height);
}

void EngineInstance::onFirstRemoteVideoFrame(unsigned int uid, int width, int height, int) {
  Logger::Info("EngineInstance::onFirstRemoteVideoFrame() called.");
  Logger::Info("uid: (%u). width: (%d). height: (%d).", uid, width, height);
}

void EngineInstance::onUserJoined(unsigned int uid, int) {
  Logger::Info("User joined: (%u).", uid);
  // Joining alone does not move the view. The order of this list matters, though, as onUserOffline
  // falls back on its last entry.
  std::lock_guard<std::mutex> guard(users_lock_);
  remote_users_.push_back(uid);
}

void EngineInstance::onUserOffline(unsigned int uid, tavix::rtc::USER_OFFLINE_REASON_TYPE) {
  Logger::Info("User offline: (%u).", uid);
  unsigned int next = 0;
  {
    std::lock_guard<std::mutex> guard(users_lock_);
    remote_users_.remove(uid);
    decoded_users_.remove(uid);
    video_seen_ms_.erase(uid);
    // When somebody other than the shown user leaves, only the lists change and the view stays as
    // it is.
    if (area_uid_ != uid) return;
    // The area showed the user who left: it shows the user decoded latest of
    // those still here, else the one who joined last, rather than nobody.
    if (!decoded_users_.empty()) {
      next = decoded_users_.back();
    } else if (!remote_users_.empty()) {
      // A user chosen here has no decoded video yet and so no entry in video_seen_ms_, which means
      // the next user whose video decodes can take the view straight away.
      next = remote_users_.back();
    }
    area_uid_ = next;
  }
  // 0 means that nobody is left to show. area_uid_ is then 0 as well, and the next first decoded
  // picture takes the view without a contest.
  if (next == 0 || destroying_) return;
  Logger::Info("Remote view now shows user (%u).", next);
  SetupRemoteVideo(RemoteView(), next);
}

// Muting changes nothing in the lists or the view: a shown user who mutes video keeps the view
// until another user's first picture finds it still, or until they leave.
void EngineInstance::onUserMuteAudio(unsigned int uid, bool muted) {
  Logger::Info("EngineInstance::onUserMuteAudio() called. user: (%u). flag: (%d).", uid, muted);
}

void EngineInstance::onUserMuteVideo(unsigned int uid, bool muted) {
  Logger::Info("EngineInstance::onUserMuteVideo() called. user: (%u). flag: (%d).", uid, muted);
}

void EngineInstance::onUserEnableVideo(unsigned int uid, bool enabled) {
  Logger::Info("EngineInstance::onUserEnableVideo() called. user: (%u). flag: (%d).", uid, enabled);
}

void EngineInstance::onCameraReady() {
  Logger::Info("EngineInstance::onCameraReady() called.");
}

void EngineInstance::onVideoStopped() {
  Logger::Info("EngineInstance::onVideoStopped() called.");
}

// The loss is only logged. No list is cleared and no new join is made here; a return to the
// channel would show up through onRejoinChannelSuccess.
void EngineInstance::onConnectionLost() {
  Logger::Warning("Connection Lost.");
}

void EngineInstance::onConnectionInterrupted() {
  Logger::Warning("Connection Interrupted.");
}

void EngineInstance::onRefreshRecordingServiceStatus(int status) {
  Logger::Info("EngineInstance::onRefreshRecordingServiceStatus() called: (%d)", status);
}

// Of the five values the engine passes, only the error code is logged.
void EngineInstance::onStreamMessageError(unsigned int, int, int code, int, int) {
  Logger::Error("Data Channel Error: %d.", code);
}

void EngineInstance::onMediaEngineLoadSuccess() {
  Logger::Info("EngineInstance::onMediaEngineLoadSuccess() called.");
}

void EngineInstance::onMediaEngineStartCallSuccess() {
  Logger::Info("EngineInstance::onMediaEngineStartCallSuccess() called.");
}

void EngineInstance::onRequestChannelKey() {
  Logger::Info("EngineInstance::onRequestChannelKey() called.");
}

void EngineInstance::onFirstLocalAudioFrame(int) {
  Logger::Info("EngineInstance::onFirstLocalAudioFrame() called.");
}

// First sound does not affect the remote view, which is moved by decoded video and by departures.
void EngineInstance::onFirstRemoteAudioFrame(unsigned int uid, int) {
  Logger::Info("EngineInstance::onFirstRemoteAudioFrame() from (%u)", uid);
}

}  // namespace quenlow
