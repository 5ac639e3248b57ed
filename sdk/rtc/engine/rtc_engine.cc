/*
 * Carries the public engine API from the application's threads to the one engine thread. Calls
 * check their arguments and the started state where they are made, then queue a task or write a
 * parameter, so a returned 0 mostly means "accepted" and the real outcome comes later through
 * report(). startService builds the context, the queue and the thread in that order, and onStart
 * then creates the call context on that thread. stopService runs the way back: it queues onStop,
 * joins the thread and frees what the thread used. Stream messages have a queue of their own
 * behind a lock, and the process log is shared by counting its openers.
 */
#include "sdk/rtc/engine/rtc_engine.h"

#include <event2/http.h>

#include <sys/stat.h>

#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "chat_engine/loader/log_callback.h"
#include "platform/systemconfiguration/network_environment.h"
#include "chat_engine/loader/media_engine_entries.h"
#include "sdk/commons/log.h"
#include "sdk/commons/plugin_manager.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/commons/utils.h"
#include "sdk/protocol/commands.h"
#include "sdk/rtc/call_base/signal_collection.h"
#include "sdk/rtc/engine/api/rtc_engine_parameter.h"
#include "sdk/rtc/engine/call_context_api.h"
#include "sdk/rtc/engine/device_manager.h"
#include "sdk/rtc/engine/engine_settings.h"
#include "sdk/rtc/engine/join_limits.h"
#include "sdk/rtc/engine/json_text.h"
#include "sdk/rtc/engine/media_engine_impl.h"
#include "sdk/rtc/engine/network_monitor.h"
#include "sdk/rtc/engine/parameter_check.h"
#include "sdk/rtc/engine/parameter_road.h"
#include "sdk/rtc/engine/rtc_context.h"
#include "sdk/rtc/engine/rtc_engine_parameter_impl.h"

#ifndef KOLVANE_SOURCE_REVISION
// Used when the build does not define a revision; getSourceVersion() returns it.
#define KOLVANE_SOURCE_REVISION "0000000"
#endif

namespace tavix {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;

namespace {

constexpr unsigned long kLogFileLimit = 0x40000;
// The largest stream message in bytes: 1024 passes, 1025 is answered with -114.
constexpr size_t kMaxStreamMessage = 1024;
constexpr size_t kMaxReportMessage = 1200;

// The process log is one: it stays open while any engine that opened it
// lives, and closes with the last.
std::mutex g_logLock;
// Counts engines and not files: with two engines open it is 2, the first to go leaves 1 and the
// log open, and the second closes it.
int g_logOpeners = 0;

void openProcessLog(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_logLock);
  // A running service keeps its file: a later opener changes nothing.
  commons::open_log(path.c_str(), kLogFileLimit);
  // Counted even when another engine had already opened the log, so that closeProcessLog() finds
  // one count for each opener.
  ++g_logOpeners;
}

void closeProcessLog() {
  std::lock_guard<std::mutex> guard(g_logLock);
  // The test for a positive count keeps an unmatched close from driving it below zero.
  if (g_logOpeners > 0 && --g_logOpeners == 0) commons::close_log();
}

bool isDirectory(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a folder passes; a missing path or a plain file does
  // not.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Atomic because an application thread may store them while an engine thread reads. The call
// context maker is read once, in onStart, so it must be set before the engine starts; the report
// maker is read when a report service is first wanted.
std::atomic<CallContextFactory> g_callContextFactory{nullptr};
std::atomic<ReportServiceFactory> g_reportServiceFactory{nullptr};

// Percent-encodes every byte outside the unreserved characters.
std::string uriEncode(const std::string& text) {
  // libevent returns a string from malloc, which has to go back through free. A failed encoding
  // gives an empty text.
  char* encoded = evhttp_encode_uri(text.c_str());
  if (encoded == nullptr) return std::string();
  std::string result(encoded);
  std::free(encoded);
  return result;
}

}  // namespace

void setCallContextFactory(CallContextFactory factory) { g_callContextFactory.store(factory); }
CallContextFactory callContextFactory() { return g_callContextFactory.load(); }
void setReportServiceFactory(ReportServiceFactory factory) { g_reportServiceFactory.store(factory); }
ReportServiceFactory reportServiceFactory() { return g_reportServiceFactory.load(); }

// The media engine's trace callback (LogCallback, which this object
// installs) hands each line here.
void deliverLogEvent(IRtcEngineEventHandlerEx* handler, int level, const char* message, int length) {
  if (handler != nullptr) handler->onLogEvent(level, message, length);
}

const char* IRtcEngineEx::getSdkVersion(int* build) {
  if (build != nullptr) *build = RtcEngine::kBuild;
  return RtcEngine::kVersion;
}

RtcEngine::RtcEngine() = default;

// Also covers an engine whose start failed or that was never started. After release() the
// stopService call finds the engine stopped and does nothing.
RtcEngine::~RtcEngine() {
  stopService(false);
  // Closed here and not in stopService: a start that failed later has opened the log too, and a
  // stopped engine keeps its count until it is destroyed.
  if (logOpened_) {
    logOpened_ = false;
    closeProcessLog();
  }
  media_.reset();
  DestroyTraceCallback(traceCallback_);
  traceCallback_ = nullptr;
  road_.reset();
  context_.reset();
  dataStreamQueue_.reset();
  queue_.reset();
  thread_.reset();
  // Cuts the signal connections made in onStart, so that no signal can reach this object once it
  // is gone.
  disconnect_all();
}

// The object deletes itself, so the pointer is dead after this. Must not be called on the engine
// thread, which stopService joins.
void RtcEngine::release(bool sync) {
  stopService(sync);
  delete this;
}

// The folder is a sibling of the data folder: "/a/Data" gives "/a/Data/../Logs/tavixsdk.log", that
// is, a file in "/a/Logs". The ".." can be resolved only if the data folder exists.
std::string RtcEngine::logFilePath(const std::string& dataDir) {
  std::string dir = dataDir + "/../Logs";
  return dir + "/tavixsdk.log";
}

// The short form: everything but the handler and the application id keeps its default, so folders
// and addresses are filled in further on.
int RtcEngine::initialize(const RtcEngineContext& context) {
  RtcEngineContextEx ex;
  ex.eventHandler = context.eventHandler;
  ex.appId = context.appId;
  return static_cast<IRtcEngineEx*>(this)->initializeEx(ex);
}

// Everything is checked before anything is opened or started, so a refused call leaves the engine
// as it was. The application id must have exactly 32 characters; a wrong one gives -101, the other
// refusals -2.
int RtcEngine::initializeEx(const RtcEngineContextEx& context) {
  if (context.appId == nullptr || std::strlen(context.appId) != 32) return -101;
  if (context.eventHandler == nullptr) return -2;
  // An address that cannot be read must not leave the service at its
  // built-in server: the host asked for another.
  ServiceAddresses addresses;
  // Read for the verdict alone; the context reads the same settings again for itself.
  if (!RtcContext::readServiceAddresses(context, &addresses)) return -2;
  std::string localAddress;
  if (!RtcContext::readLocalAddress(context, &localAddress)) return -2;
  // The log and the caches live beside the data folder: one the host names
  // must be there, else nothing the engine writes would be kept.
  if (!context.dataDir.empty() && !isDirectory(context.dataDir)) {
    log(LOG_FILTER_ERROR, "API call to initialize: data folder '%s' is not a folder", context.dataDir.c_str());
    return -2;
  }
  if (!context.configDir.empty() && !context.dataDir.empty() && !context.pluginDir.empty()) {
    return startService(context);
  }
  // The caller's settings are const, so the defaults go into a copy, and only into the folders
  // left empty.
  RtcEngineContextEx copy = context;
  if (copy.configDir.empty()) copy.configDir = commons::get_config_dir();
  if (copy.dataDir.empty()) copy.dataDir = commons::get_data_dir();
  if (copy.pluginDir.empty()) copy.pluginDir = PluginManager::getDefaultPluginDir();
  return startService(copy);
}

int RtcEngine::startService(const RtcEngineContextEx& context) {
  // A second start is answered as a success, and its settings are ignored.
  if (started_.load()) return 0;
  // After a stop and a new start the log is still open, so it is not counted twice and keeps its
  // first path.
  if (!logOpened_) {
    openProcessLog(logFilePath(context.dataDir));
    logOpened_ = true;
  }
  log(LOG_FILTER_INFO, "Tavix Rtc Engine SDK ver %s build %d, built on %s %s", kVersion, kBuild, __DATE__,
      __TIME__);

  // The road holds a pointer to the old context's parameters and goes first. The old context in
  // turn is freed before the new one is built, so the two do not overlap.
  road_.reset();
  context_.reset();
  context_.reset(new RtcContext(*this, context));
  // Here the outcome of the constructor's engine creation is seen. Neither thread nor queue exists
  // yet, so dropping the context undoes the start.
  if (context_->ioEngine() == nullptr || !context_->ioEngine()->is_valid()) {
    log(LOG_FILTER_ERROR, "cannot initialize net engine");
    context_.reset();
    return -21;
  }
  // Replaces the id found by the context, and must come before onStart, which looks up the device
  // profile by it.
  if (!context.deviceId.empty()) context_->setDeviceId(context.deviceId);
  context_->setMediaEngineContext(IMediaEngineContext::create());

  commons::io_engine_factory* factory = context_->ioEngineFactory();
  // Tasks put here from any thread run on the io engine's loop. JsonWrapper is the type of answer
  // a waiting caller can get back, as getProfile() does.
  queue_.reset(factory->create_promise_async_queue<std::function<void()>, JsonWrapper>(
      context_->ioEngine(), [](std::function<void()>& task) { task(); }));
  if (!queue_) {
    context_.reset();
    return -21;
  }
  queue_->set_priority(0);
  // Needs both the queue and the context's parameters, hence its place after them.
  road_.reset(new ParameterRoad(queue_.get(), &context_->parameters()));

  // run() reads context_ and road_ without a lock. That works because both are set before the
  // thread is created, which makes the writes visible to it.
  thread_.reset(new std::thread(&RtcEngine::run, this));
  // Started before the start task is queued: the plug-ins it starts call the
  // API (registerPacketObserver) from the engine thread, which may run the
  // task before this thread goes on.
  started_.store(true);
  // The settings are copied, as the task may run after the host's own have gone out of scope.
  int result = queue_->async_call([this, copy = context] { onStart(copy); }, 0);
  if (startQueuedHook_) startQueuedHook_();
  return result;
}

int RtcEngine::stopService(bool sync) {
  // The exchange lets a single caller through: a second or simultaneous stop gets 0 and touches
  // nothing. From here on, API calls that test started_ answer -7.
  if (!started_.exchange(false)) return 0;
  // Queued and not called, because the call context and the services must be taken down on the
  // thread that uses them. The task also breaks the loop, without which the join below would not
  // end.
  if (queue_) queue_->async_call([this] { onStop(); }, 0);
  if (thread_) {
    // Once this returns, the engine thread no longer touches the context or the queue, and they
    // can be freed from here.
    if (thread_->joinable()) thread_->join();
    thread_.reset();
  }
  // Before the queue goes: no thread may post to it any more.
  if (context_) context_->notifier().clearEngineThread();
  road_.reset();
  {
    // sendStreamMessage() uses this queue under the same lock, so it sees either a living queue or
    // none.
    std::lock_guard<std::mutex> guard(dataStreamQueueLock_);
    dataStreamQueue_.reset();
  }
  // The queue was made on the context's io engine and so goes before the context does.
  queue_.reset();
  if (sync && context_) context_->notifier().stopAsyncHandler(true);
  context_.reset();
  return 0;
}

// The body of the engine thread. It sets up what has to know this thread's id, then stays in the
// loop until onStop breaks it.
void RtcEngine::run() {
  log(LOG_FILTER_INFO, "Tavix Rtc Engine started");
  commons::set_thread_name("RtcEngineThread");
  // Lets getProfile() recognise a call from this thread, where waiting for the answer would block
  // the very loop that gives it.
  loopThread_.store(std::this_thread::get_id());
  // Errors reported from receive threads reach the call's statistics here.
  context_->notifier().setEngineThread(std::this_thread::get_id(),
                                       [this](std::function<void()>&& task) { return post(std::move(task)) == 0; });
  if (road_) road_->setLoopThread(std::this_thread::get_id());
  context_->ioEngine()->run();
  log(LOG_FILTER_INFO, "Tavix Rtc Engine stopped");
}

// The first task on the engine thread. The services come first, because the call context is built
// on the same context and may need them.
void RtcEngine::onStart(const RtcEngineContextEx& context) {
  context_->startService(context);
  // Without a maker, or when it returns null, the engine runs on without a call context, and tasks
  // such as a join report -7.
  if (CallContextFactory make = callContextFactory()) {
    IEngineCallContext* call = make(*context_, context.configDir);
    if (call != nullptr) {
      context_->resetTaskContext(call);
      // The call asks for queue figures through these signals; the slots add the engine's own to
      // whatever the call passes in.
      call->signals().collectInboundPerfCounters.connect(this, &RtcEngine::collectInbound);
      call->signals().collectOutboundPerfCounters.connect(this, &RtcEngine::collectOutbound);
    }
  }
  // A profile known for this device is applied at once. The context takes a valid one over; an
  // invalid one is still ours and is deleted.
  if (const char* text = FindChatEngineProfile(context_->deviceId().c_str())) {
    auto* profile = new JsonWrapper(text);
    if (profile->isValid()) {
      context_->setProfile(profile);
      context_->applyProfile();
    } else {
      delete profile;
    }
  }
  report("rtc.api.start_engine", 0);
}

void RtcEngine::onStop() {
  // The call goes first, while name resolution, the network monitor and the io engine that it may
  // use are still there.
  context_->removeTaskContext(kCallTaskContextId);
  context_->stopService();
  // The notifier still exists at this point, since the context is freed only after the thread has
  // been joined.
  report("rtc.api.stop_engine", 0);
}

namespace {
// Counts are added, but delays keep the larger value: 3 waiting with an average of 5 and 2 waiting
// with an average of 4 give 5 waiting and 5, not a new average.
void addCounters(commons::perf_counter_data& into, const commons::perf_counter_data& d) {
  into.waiting += d.waiting;
  into.taken += d.taken;
  if (d.avg_delay > into.avg_delay) into.avg_delay = d.avg_delay;
  if (d.max_delay > into.max_delay) into.max_delay = d.max_delay;
}
}  // namespace

// Adds the queue that carries calls into the engine; collectOutbound() does the same for the
// notifier's queue of events going out. Without figures the data stays unchanged.
void RtcEngine::collectInbound(commons::perf_counter_data& data) {
  commons::perf_counter_data d;
  if (queue_ && queue_->get_perf_counter_data(d)) addCounters(data, d);
}

void RtcEngine::collectOutbound(commons::perf_counter_data& data) {
  commons::perf_counter_data d;
  if (context_ && context_->notifier().getQueuePerfCounters(d)) addCounters(data, d);
}

// The result tells whether the task was queued, not how it went. Tasks report their own outcome
// through report().
int RtcEngine::post(std::function<void()>&& task) {
  if (!queue_) return -7;
  return queue_->async_call(std::move(task), 0);
}

// For tasks on the engine thread, as the table behind it has no lock. It is null until onStart has
// made the call context and again after onStop.
IEngineCallContext* RtcEngine::callContext() { return context_ ? context_->callContext() : nullptr; }

void RtcEngine::report(const char* name, int result) {
  if (context_) context_->notifier().onApiCallExecuted(name, result);
}

int RtcEngine::writeBool(const char* key, bool value) {
  AParameter parameter(this);
  if (!parameter) return -7;
  return parameter->setBool(key, value);
}

// Device managers and the parameter object are new with each query, while the media engine and the
// engine itself are shared. Every pointer is cast to its interface before it becomes void*,
// because the caller casts back from exactly that type.
int RtcEngine::queryInterface(INTERFACE_ID_TYPE iid, void** inter) {
  if (!started_.load()) return -7;
  if (inter == nullptr) return -2;
  switch (static_cast<int>(iid)) {
    case RTC_IID_AUDIO_DEVICE_MANAGER: {
      int result = 0;
      // A constructor cannot return an error, so it is passed out through the reference. A failed
      // manager is released, and the caller's pointer stays untouched.
      auto* manager = new AudioDeviceManager(this, result);
      if (result != 0) {
        manager->release();
        return result;
      }
      *inter = static_cast<IAudioDeviceManager*>(manager);
      return 0;
    }
    case RTC_IID_VIDEO_DEVICE_MANAGER: {
      int result = 0;
      auto* manager = new VideoDeviceManager(this, result);
      if (result != 0) {
        manager->release();
        return result;
      }
      *inter = static_cast<IVideoDeviceManager*>(manager);
      return 0;
    }
    case RTC_IID_RTC_ENGINE_PARAMETER:
      *inter = static_cast<IRtcEngineParameter*>(new RtcEngineParameterImpl(*this));
      return 0;
    case RTC_IID_MEDIA_ENGINE: {
      // Queries may come from several threads; the lock keeps two of them from each making a media
      // engine. The engine keeps ownership.
      std::lock_guard<std::mutex> guard(mediaLock_);
      if (!media_) media_.reset(new media::MediaEngineImpl());
      *inter = static_cast<media::IMediaEngine*>(media_.get());
      return 0;
    }
    case RTC_IID_RTC_ENGINE:
      *inter = static_cast<IRtcEngineEx*>(this);
      return 0;
    default:
      return -2;
  }
}

const char* RtcEngine::getVersion(int* build) { return IRtcEngineEx::getSdkVersion(build); }

const char* RtcEngine::getErrorDescription(int code) { return errorDescription(code); }

const char* RtcEngine::getSourceVersion() const { return KOLVANE_SOURCE_REVISION; }

// Takes 1 to 64 printable ASCII characters other than the two quotes, the asterisk and the two
// slashes. The literal name "null" is refused as well.
bool RtcEngine::isValidChannelName(const char* name) {
  static const std::bitset<256> allowed = [] {
    std::bitset<256> set;
    for (int c = ' '; c <= '~'; ++c) {
      if (c != '"' && c != '\'' && c != '*' && c != '/' && c != '\\') set.set(c);
    }
    return set;
  }();
  if (name == nullptr) return false;
  size_t n = std::strlen(name);
  if (n < 1 || n > 64 || std::strcmp(name, "null") == 0) return false;
  for (size_t i = 0; i < n; ++i) {
    // Without the cast a byte above 127 could turn negative and index far outside the set. As it
    // is, such a byte, for instance from a UTF-8 letter, is simply not allowed.
    if (!allowed.test(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// What can be judged from the arguments is refused here, while the caller can still hear it. The
// join itself runs on the engine thread, and its outcome arrives through report().
int RtcEngine::joinChannel(const char* channelKey, const char* channelName, const char* info, uint32_t uid) {
  if (!started_.load()) return -7;
  if (channelKey == nullptr && context_->appId().empty()) {
    log(LOG_FILTER_ERROR, "API call to join: Invalid app id or channel key");
    return -2;
  }
  if (!isValidChannelName(channelName)) {
    log(LOG_FILTER_ERROR, "API call to join: Invalid channel name");
    return -102;
  }
  // The join task puts the application id into an empty key.
  const std::string key = channelKey != nullptr && *channelKey != '\0' ? channelKey : context_->appId();
  const std::string infoText = info != nullptr ? info : "";
  // Measured with the key that will really be sent, so the application id counts when the caller
  // gave none.
  if (!lookupRequestFits(key, channelName, infoText) || !loginFits(channelName, infoText, std::string())) {
    log(LOG_FILTER_ERROR, "API call to join: channel key (%zu bytes) or info (%zu bytes) too long to send",
        key.size(), infoText.size());
    return -2;
  }
  log(LOG_FILTER_INFO, "API call to join channel '%s' uid %u, SDK ver %s build %d", channelName, uid, kVersion,
      kBuild);
  protocol::CmdJoinChannel cmd;
  // Taken at the moment of the API call, so the time the task waits in the queue is included in
  // what is measured from it.
  cmd.ts = static_cast<int64_t>(commons::steady_now_ms());
  cmd.key = channelKey != nullptr ? channelKey : "";
  cmd.channel = channelName;
  cmd.info = info != nullptr ? info : "";
  cmd.uid = uid;
  return post([this, cmd]() mutable {
    IEngineCallContext* call = callContext();
    if (call == nullptr) return report("rtc.api.join_channel", -7);
    // The command is the task's own copy, which the mutable lambda may still fill in.
    if (cmd.key.empty()) cmd.key = context_->appId();
    report("rtc.api.join_channel", call->startCall(cmd));
  });
}

int RtcEngine::leaveChannel() {
  if (!started_.load()) return -7;
  log(LOG_FILTER_INFO, "API call to leave channel");
  return post([this] {
    IEngineCallContext* call = callContext();
    int result = call != nullptr ? call->stopCall() : -7;
    // Written out now, so that the lines about the finished call are on file even if the process
    // ends soon after.
    commons::flush_log();
    report("rtc.api.leave_channel", result);
  });
}

// Goes through the parameter store like a setting, so unlike a join it posts no task of its own
// here.
int RtcEngine::renewChannelKey(const char* channelKey) {
  if (!started_.load()) return -7;
  if (channelKey == nullptr) return -2;
  log(LOG_FILTER_INFO, "API call to renewChannelKey");
  AParameter parameter(this);
  if (!parameter) return -7;
  return parameter->setString("rtc.renew_channel_key", channelKey);
}

int RtcEngine::setChannelProfile(CHANNEL_PROFILE_TYPE profile) {
  if (!started_.load()) return -7;
  if (profile < 0 || profile > 2) return -2;
  log(LOG_FILTER_INFO, "API call to setChannelProfile %d", static_cast<int>(profile));
  AParameter parameter(this);
  if (!parameter) return -7;
  return parameter->setInt("rtc.channel_profile", profile);
}

// Role and key travel as one array, [role, "key"], so they cannot be applied apart. A missing key
// becomes an empty string, which keeps the array at two elements.
int RtcEngine::setClientRole(CLIENT_ROLE_TYPE role, const char* permissionKey) {
  if (role != CLIENT_ROLE_BROADCASTER && role != CLIENT_ROLE_AUDIENCE) return -2;
  log(LOG_FILTER_INFO, "API call to setClientRole %d", static_cast<int>(role));
  JsonWrapper value(cJSON_CreateArray(), true);
  value.addIntValueToArray(role);
  value.addStringValueToArray(permissionKey != nullptr ? permissionKey : "");
  return RtcEngineParameterImpl(*this).setArray("rtc.client_role", value);
}

int RtcEngine::startEchoTest() {
  if (!started_.load()) return -7;
  log(LOG_FILTER_INFO, "API call to start echo test");
  return post([this] {
    IEngineCallContext* call = callContext();
    report("rtc.api.start_echo_test", call != nullptr ? call->startEchoTest() : -7);
  });
}

int RtcEngine::stopEchoTest() {
  if (!started_.load()) return -7;
  log(LOG_FILTER_INFO, "API call to stop echo test");
  return post([this] {
    IEngineCallContext* call = callContext();
    int result = call != nullptr ? call->stopEchoTest() : -7;
    commons::flush_log();
    report("rtc.api.stop_echo_test", result);
  });
}

int RtcEngine::enableLastmileTest() {
  if (!started_.load()) return -7;
  log(LOG_FILTER_INFO, "API call to enable network test");
  return writeBool("rtc.lastmile_test", true);
}

int RtcEngine::disableLastmileTest() {
  if (!started_.load()) return -7;
  log(LOG_FILTER_INFO, "API call to disable network test");
  return writeBool("rtc.lastmile_test", false);
}

int RtcEngine::enableVideo() {
  if (!started_.load()) return -7;
  log(LOG_FILTER_INFO, "API call to enable video");
  return writeBool("rtc.video.enabled", true);
}

int RtcEngine::disableVideo() {
  if (!started_.load()) return -7;
  log(LOG_FILTER_INFO, "API call to disable video");
  return writeBool("rtc.video.enabled", false);
}

int RtcEngine::startPreview() {
  if (!started_.load()) return -7;
  log(LOG_FILTER_INFO, "API call to start preview");
  return writeBool("rtc.video.preview", true);
}

int RtcEngine::stopPreview() {
  if (!started_.load()) return -7;
  log(LOG_FILTER_INFO, "API call to stop preview");
  return writeBool("rtc.video.preview", false);
}

int RtcEngine::setVideoProfile(VIDEO_PROFILE_TYPE profile, bool swapWidthAndHeight) {
  if (profile < 0) return -2;
  log(LOG_FILTER_INFO, "API call to setVideoProfile %d swap %s", profile, swapWidthAndHeight ? "true" : "false");
  // These numbers are refused with -4 before the started state is tested: profile 10 gives -4 even
  // on a stopped engine.
  switch (profile) {
    case 2:
    case 10:
    case 12:
    case 22:
    case 32:
    case 42:
      return -4;
    default:
      break;
  }
  if (!started_.load()) return -7;
  // The two values form one parameter: profile 30 with swapping becomes [30,true].
  JsonWrapper value(cJSON_CreateArray(), true);
  value.addIntValueToArray(profile);
  value.addBoolValueToArray(swapWidthAndHeight);
  return RtcEngineParameterImpl(*this).setArray("rtc.video.profile", value);
}

int RtcEngine::setupRemoteVideo(const VideoCanvas& canvas) {
  // Zero stands for the local view, as setupLocalVideo() shows, so it cannot name a remote user.
  if (canvas.uid == 0) return -2;
  if (!started_.load()) return -7;
  log(LOG_FILTER_INFO, "API call to setupRemoteVideo uid %u", canvas.uid);
  return static_cast<IRtcEngineEx*>(this)->setVideoCanvas(canvas);
}

int RtcEngine::setupLocalVideo(const VideoCanvas& canvas) {
  if (!started_.load()) return -7;
  log(LOG_FILTER_INFO, "API call to setupLocalVideo %p", canvas.view);
  VideoCanvas local = canvas;
  // Whatever uid the caller put in is overwritten; the caller's own canvas is not changed.
  local.uid = 0;
  return static_cast<IRtcEngineEx*>(this)->setVideoCanvas(local);
}

int RtcEngine::setVideoCanvas(const VideoCanvas& canvas) {
  if (!started_.load()) return -7;
  // Called at once on the caller's thread, while the binding itself waits for the engine thread.
  // Only the pointer to the view is copied into the task.
  pendingUserView(canvas.priv, canvas.view, canvas.uid);
  return post([this, canvas] {
    bindUserView(canvas.uid, canvas.view, canvas.renderMode, nullptr);
    IEngineCallContext* call = callContext();
    // Without a media engine the view is still bound, but no renderer is started.
    if (call != nullptr && call->hasMediaEngine()) call->startVideoRenderer(canvas.uid);
    report("rtc.api.set_video_canvas", 0);
  });
}

int RtcEngine::enableAudio() {
  if (!started_.load()) return -7;
  log(LOG_FILTER_INFO, "API call to enable audio");
  AParameter parameter(this);
  if (!parameter) return -7;
  // Both keys go in one text, so that they are written together. They have opposite senses:
  // enabling sets the first to true and the second to false.
  return parameter->setParameters("{\"rtc.audio.enabled\":true,\"che.disable.audio\":false}");
}

int RtcEngine::disableAudio() {
  if (!started_.load()) return -7;
  log(LOG_FILTER_INFO, "API call to disable audio");
  AParameter parameter(this);
  if (!parameter) return -7;
  return parameter->setParameters("{\"rtc.audio.enabled\":false,\"che.disable.audio\":true}");
}

// An error from the store leaves callId alone. An empty id is handed over too, but with -1, so
// callers must look at the result before using it.
int RtcEngine::getCallId(util::AutoPtr<util::IString>& callId) {
  if (!started_.load()) return -7;
  AParameter parameter(this);
  if (!parameter) return -7;
  util::AutoPtr<util::IString> text;
  int r = parameter->getString("rtc.call_id", text);
  if (r != 0) return r;
  // Tested before the move, which leaves the text pointer empty.
  bool empty = !text || text->empty();
  callId = std::move(text);
  return empty ? -1 : 0;
}

int RtcEngine::rate(const char* callId, int rating, const char* description) {
  if (callId == nullptr || *callId == '\0') {
    log(LOG_FILTER_ERROR, "API call failed rate() due to callId is invalid");
    return -2;
  }
  if (!started_.load()) return -7;
  log(LOG_FILTER_INFO, "API call to rate: callId='%s' rating=%d", callId, rating);
  // The strings are copied, because the caller's pointers need not outlive this call.
  return post([this, id = std::string(callId), rating, text = std::string(description ? description : "")] {
    IEngineCallContext* call = callContext();
    report("rtc.api.rate", call != nullptr ? call->sendCallRating(id, rating, text) : -7);
  });
}

// A complaint is a rating of -1 and so gets the same checks and the same task.
int RtcEngine::complain(const char* callId, const char* description) { return rate(callId, -1, description); }

// Takes effect at once on the calling thread, without a task; the context keeps the pointer in an
// atomic and does not own the observer.
int RtcEngine::registerPacketObserver(IPacketObserver* observer) {
  if (!started_.load() || !context_) return -7;
  context_->setPacketObserver(observer);
  return 0;
}

int RtcEngine::setEncryptionMode(const char* encryptionMode) {
  if (!started_.load()) return -7;
  log(LOG_FILTER_INFO, "API call to setEncryptionMode: '%s'", encryptionMode != nullptr ? encryptionMode : "");
  AParameter parameter(this);
  if (!parameter) return -7;
  return parameter->setString("rtc.encryption.mode", encryptionMode != nullptr ? encryptionMode : "");
}

int RtcEngine::setEncryptionSecret(const char* secret) {
  if (!started_.load()) return -7;
  // Logs that the call was made, but not the secret itself.
  log(LOG_FILTER_INFO, "API call to setEncryptionSecret");
  AParameter parameter(this);
  if (!parameter) return -7;
  return parameter->setString("rtc.encryption.master_key", secret != nullptr ? secret : "");
}

int RtcEngine::createDataStream(int* streamId, bool reliable, bool ordered) {
  if (streamId == nullptr) return -2;
  if (!started_.load() || !context_) return -7;
  // Ids start above zero: 0 means that no stream could be had, and the caller gets -116.
  uint16_t id = context_->dataStreams().allocStreamId(reliable, ordered);
  if (id == 0) {
    log(LOG_FILTER_ERROR, "failed to allocate stream id");
    return -116;
  }
  log(LOG_FILTER_INFO, "API call to create data stream, id = %d", id);
  {
    std::lock_guard<std::mutex> guard(dataStreamQueueLock_);
    // Made with the first stream and shared by later ones. Should it not come about, the stream is
    // still valid, and sendStreamMessage() falls back on the engine's own queue.
    if (!dataStreamQueue_) {
      dataStreamQueue_.reset(context_->ioEngineFactory()->create_promise_async_queue<std::function<void()>, JsonWrapper>(
          context_->ioEngine(), [](std::function<void()>& task) { task(); }));
      // The engine's own queue has priority 0, so stream messages are told apart from API tasks.
      if (dataStreamQueue_) dataStreamQueue_->set_priority(3);
    }
  }
  *streamId = id;
  return 0;
}

int RtcEngine::sendStreamMessage(int streamId, const char* data, size_t length) {
  if (data == nullptr || length == 0) return -2;
  if (length > kMaxStreamMessage) return -114;
  if (!started_.load() || !context_) return -7;
  uint32_t sequence = 0;
  uint16_t id = static_cast<uint16_t>(streamId);
  // Called on the caller's thread, so the sequence number is fixed by the order of the calls and
  // an error can still be returned directly.
  int r = context_->dataStreams().onSendStreamMessage(id, length, sequence);
  if (r != 0) return r;
  std::function<void()> task = [this, id, sequence, payload = std::string(data, length)] {
    IEngineCallContext* call = callContext();
    // Tested when the task runs, as the call may have ended since the message was queued.
    if (call != nullptr && call->mode() == CALL_MODE_IN_CALL && call->hasCallManager()) {
      call->sendStreamMessage(id, sequence, payload);
    } else {
      report("rtc.api.send_stream_message", 113);
    }
  };
  // Held until the task is queued, since stopService() could otherwise free the queue between the
  // test and the call.
  std::lock_guard<std::mutex> guard(dataStreamQueueLock_);
  if (dataStreamQueue_) return dataStreamQueue_->async_call(std::move(task), 0);
  return post(std::move(task));
}

int RtcEngine::setVideoCompositingLayout(const VideoCompositingLayout& layout) {
  if (!started_.load()) return -7;
  // A negative count is as empty as none at all.
  if (layout.regions == nullptr || layout.regionCount <= 0) {
    log(LOG_FILTER_ERROR, "API call to setVideoCompositingLayout: user list cannot be empty");
    return -2;
  }
  log(LOG_FILTER_INFO, "API call to setVideoCompositingLayout");
  protocol::CmdSeiLayout cmd;
  cmd.canvasWidth = static_cast<uint32_t>(layout.canvasWidth);
  cmd.canvasHeight = static_cast<uint32_t>(layout.canvasHeight);
  if (layout.backgroundColor != nullptr) cmd.backgroundColor = layout.backgroundColor;
  if (layout.appData != nullptr && layout.appDataLength > 0) {
    // Copied by length and not as a C string, so zero bytes within the data are kept.
    cmd.appData.assign(layout.appData, static_cast<size_t>(layout.appDataLength));
  }
  for (int i = 0; i < layout.regionCount; ++i) {
    const VideoCompositingLayout::Region& r = layout.regions[i];
    // One bad region refuses the whole layout, and nothing has been posted by then. The negated
    // comparison also turns away a NaN, which "<= 0" would let through.
    if (r.uid == 0 || !(r.width > 0) || !(r.height > 0)) return -2;
    protocol::PSeiRegion region;
    region.uid = r.uid;
    region.x = r.x;
    region.y = r.y;
    region.width = r.width;
    region.height = r.height;
    region.zOrder = static_cast<uint32_t>(r.zOrder);
    region.alpha = r.alpha;
    region.renderMode = static_cast<uint32_t>(r.renderMode);
    cmd.regions.push_back(region);
  }
  return setVideoCompositingLayout2(cmd);
}

int RtcEngine::setVideoCompositingLayout2(protocol::CmdSeiLayout& layout) {
  if (!started_.load()) return -7;
  // The layout is copied into the task, so the caller may change or drop its own right away.
  return post([this, cmd = layout] {
    IEngineCallContext* call = callContext();
    if (call == nullptr) return report("rtc.api.set_sei_info", -3);
    call->setSeiInfo(cmd);
  });
}

int RtcEngine::clearVideoCompositingLayout() {
  if (!started_.load()) return -7;
  log(LOG_FILTER_INFO, "API call to clearVideoCompositingLayout");
  return writeBool("rtc.api.clear_video_compositing_layout", true);
}

int RtcEngine::setParameters(const char* parameters) {
  if (!started_.load() || !road_) return -7;
  // Checked here, where the caller still hears the answer: once queued, a
  // text that is not an object, or a value a key would hold as another one,
  // would be dropped or changed with no word to the caller.
  std::string refused;
  // On a refused value the check names the key in "refused", which decides between the two log
  // lines. The code is passed on to the caller unchanged.
  const int checked = checkParameterText(parameters, &refused, this);
  if (checked != 0) {
    if (!refused.empty()) {
      log(LOG_FILTER_ERROR, "API call to setParameters: value of '%s' refused", refused.c_str());
    } else {
      log(LOG_FILTER_ERROR, "API call to setParameters: %s", checked == -1 ? "no parameter given" : "not a JSON object");
    }
    return checked;
  }
  return road_->setParameters(parameters);
}

int RtcEngine::getParameters(const char* parameters, JsonWrapper& result) {
  if (!started_.load() || !road_) return -7;
  return road_->getParameters(parameters, result);
}

int RtcEngine::setProfile(const char* profile, bool merge) {
  if (profile == nullptr) return -2;
  if (!started_.load()) return -7;
  // A profile is a JSON object; any other text would leave none behind.
  commons::cjson::JsonWrapper parsed;
  // Parsed here just to judge the text; the task parses it again on the engine thread, where the
  // profile lives.
  if (!parseJsonStrict(profile, parsed) || !parsed.isObject()) {
    log(LOG_FILTER_ERROR, "API call to setProfile: not a JSON object");
    return -2;
  }
  return post([this, text = std::string(profile), merge] {
    if (merge) {
      // getProfile() makes an empty profile if there is none, so a merge also works as the first
      // call. Either way the profile is only stored, not applied to the parameters as in onStart.
      context_->getProfile()->merge(text.c_str());
    } else {
      context_->setProfile(new JsonWrapper(text.c_str()));
    }
    report("rtc.api.set_profile", 0);
  });
}

// Blocks the caller until the engine thread answers or kProfileTimeoutMs has passed.
int RtcEngine::getProfile(JsonWrapper& result) {
  if (!started_.load() || !queue_) return -7;
  // The answer would come from this very thread, which is busy waiting.
  if (loopThread_.load() == std::this_thread::get_id()) return -60;
  std::function<void()> task = [this] {
    // Passed on as text and parsed anew, so the caller gets a tree of its own and shares no node
    // with the profile the engine thread goes on changing.
    std::string text = context_->getProfile()->toString(false);
    queue_->set_promise_result(JsonWrapper(text.c_str()));
  };
  return queue_->await_async_call(std::move(task), result, kProfileTimeoutMs);
}

int RtcEngine::notifyNetworkChange(commons::network::network_info_t&& info) {
  if (!started_.load()) return -7;
  // A std::function must be copyable; the shared pointer lets it be copied without copying the
  // reading. The task moves the reading out, so it can run only once.
  auto moved = std::make_shared<commons::network::network_info_t>(std::move(info));
  return post([this, moved] {
    if (NetworkMonitor* monitor = context_->networkMonitor()) monitor->onNetworkChange(std::move(*moved));
  });
}

int RtcEngine::sendReportMessage(const char* data, size_t length, int type) {
  (void)type;
  if (data == nullptr || length < 1 || length > kMaxReportMessage) return -2;
  if (!started_.load()) return -7;
  return post([this, bytes = std::string(data, length)] {
    // The report service is made on first use, and this keeps its making on the engine thread.
    // Without one the task reports -7.
    IReportService* service = context_->getReportService();
    int result = bytes.empty() ? -2 : service != nullptr ? service->sendReport(bytes.data(), bytes.size(), 10, 3) : -7;
    report("rtc.api.send_report_message", result);
  });
}

int RtcEngine::getOptionsByVideoProfile(int profile, VideoNetOptions& options) {
  if (!started_.load() || !context_) return -7;
  return context_->getVideoOptionsByProfile(profile, false, options) ? 0 : -2;
}

// The pointer is borrowed and ends with stopService(), so it must not be kept across a stop.
RtcContext* RtcEngine::getRtcContext() { return started_.load() ? context_.get() : nullptr; }

int RtcEngine::setLogCallback(bool enabled) {
  if (!started_.load() || !context_) return -7;
  if (enabled) {
    RtcEngineNotification& notifier = context_->notifier();
    // The cast below is valid only for the extended handler type, the one that has onLogEvent(),
    // so a plain handler is refused first.
    if (!notifier.isExHandler()) return -2;
    // Asking twice replaces the callback and does not add a second one.
    DestroyTraceCallback(traceCallback_);
    traceCallback_ = CreateTraceCallback(static_cast<IRtcEngineEventHandlerEx*>(notifier.getEventHandler()));
    return 0;
  }
  DestroyTraceCallback(traceCallback_);
  traceCallback_ = nullptr;
  return 0;
}

int RtcEngine::makeQualityReportUrl(const char* channel, uint32_t listenerUid, uint32_t speakerUid,
                                    QUALITY_REPORT_FORMAT_TYPE format, util::AutoPtr<util::IString>& url) {
  if (!started_.load() || !context_) return -7;
  if (channel == nullptr || listenerUid == 0) {
    log(LOG_FILTER_ERROR, "Invalid parameters to make report url");
    return -2;
  }
  // Both texts come from the caller: encoded whole, so no character of
  // theirs can add query keys, and never cut.
  std::string vendor = uriEncode(context_->appId());
  std::string name = uriEncode(channel);
  std::string text = engineSettings().reportUrlBase + "/quarmo/public/report?";
  // Speaker 0 means no particular one, and the key is left out. Speaker 7 and listener 5 give
  // "speaker=7&listener=5&venderID=...", with "&needHtml=1" at the end for HTML.
  if (speakerUid != 0) text += "speaker=" + std::to_string(speakerUid) + "&";
  text += "listener=" + std::to_string(listenerUid) + "&venderID=" + vendor + "&channelName=" + name;
  if (format == QUALITY_REPORT_HTML) text += "&needHtml=1";
  url.reset(new util::RtcString(std::move(text)));
  return 0;
}

int RtcEngine::reportWebAgentVideoStats(const WebAgentVideoStats& stats) {
  if (!started_.load()) return -7;
  protocol::CmdWebAgentVideoStats cmd;
  cmd.uid = stats.uid;
  cmd.value1 = stats.value1;
  cmd.value2 = stats.value2;
  cmd.value3 = stats.value3;
  cmd.value4 = stats.value4;
  return post([this, cmd] {
    IEngineCallContext* call = callContext();
    // Checked on the engine thread, after the caller already has its answer; outside a call the
    // figures are dropped with a log line.
    if (call != nullptr && call->mode() == CALL_MODE_IN_CALL && call->hasCallReporter()) {
      call->sendWebAgentVideoStats(cmd);
    } else {
      log(LOG_FILTER_ERROR, "failed to report web agent video stats");
    }
  });
}

int RtcEngine::printLog(int level, const char* message) {
  if (message == nullptr) return -2;
  // Takes one of the listed levels and no combination of them: 3 gives -2.
  switch (level) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 2048:
    case 32768:
      break;
    default:
      return -2;
  }
  // The message is an argument and not the format, so percent signs in it are printed as they are.
  log(static_cast<commons::log_filters>(level), "%s", message);
  return 0;
}

int RtcEngine::setVideoProfileEx(int width, int height, int frameRate, int bitrate) {
  if (!started_.load() || !context_) return -7;
  // All four must be positive; the task would otherwise carry a size or rate that means nothing.
  if (width <= 0 || height <= 0 || frameRate <= 0 || bitrate <= 0) return -2;
  log(LOG_FILTER_INFO, "API call to setVideoProfileEx %dx%d %d fps %d kbps", width, height, frameRate, bitrate);
  protocol::CmdSetVideoProfileEx cmd;
  cmd.width = width;
  cmd.height = height;
  cmd.frameRate = frameRate;
  cmd.bitrate = bitrate;
  return post([this, cmd]() mutable {
    IEngineCallContext* call = callContext();
    report("rtc.api.set_video_profile_ex", call != nullptr ? call->setVideoProfileEx(cmd) : 0);
  });
}

int RtcEngine::runOnWorkerThread(std::function<void()>&& task) {
  if (!started_.load()) return -7;
  // An empty function would throw when the queue calls it on the engine thread, far from the one
  // who passed it.
  if (!task) return -2;
  return post(std::move(task));
}

int RtcEngine::reportVarnelCounters(int* counterIds, int* values, int count, uint32_t uid) {
  if (counterIds == nullptr || values == nullptr || count < 1) return -2;
  if (!started_.load()) return -7;
  protocol::CmdReportVarnelCounters cmd;
  cmd.uid = uid;
  // The arrays run in parallel and must both hold count entries: ids {5, 9} and values {1, 2}
  // become {5, 1} and {9, 2}. They are copied, so the caller may free them.
  for (int i = 0; i < count; ++i) cmd.counters.push_back({counterIds[i], values[i]});
  return post([this, cmd] {
    IEngineCallContext* call = callContext();
    if (call != nullptr && call->mode() == CALL_MODE_IN_CALL && call->hasCallReporter()) {
      call->sendExternalVarnelCounters(cmd);
    } else {
      log(LOG_FILTER_ERROR, "failed to report varnel counters");
    }
  });
}

}  // namespace rtc
}  // namespace tavix

// The exported C entry points.
extern "C" {

// The engine does nothing until it is initialized, and it ends through release(), which deletes
// it.
tavix::rtc::IRtcEngine* createTavixRtcEngine() { return new tavix::rtc::RtcEngine(); }

const char* getTavixRtcEngineErrorDescription(int code) { return tavix::rtc::errorDescription(code); }

const char* getTavixRtcEngineVersion(int* build) { return tavix::rtc::IRtcEngineEx::getSdkVersion(build); }

int registerTavixPacketObserver(tavix::rtc::IRtcEngine* engine, tavix::rtc::IPacketObserver* observer) {
  // Other errors come from the engine itself, such as -7 before it is started.
  if (engine == nullptr) return -2;
  return engine->registerPacketObserver(observer);
}

tavix::config::IConfigEngine* createTavixConfigEngine() {
  return tavix::rtc::RtcParameters::createConfigEngine();
}

// Replaces the process's network picture with loopback and one interface that holds the given
// address; null or an empty text restores the real one. Contexts read the default address when
// they are built, so this has to come before an engine is initialized.
int setTavixRtcEngineNetworkForTesting(const char* localAddress) {
  // Static because the platform layer is handed its address, which must stay valid after this
  // function returns.
  static platform::NetworkEnvironment environment;
  if (localAddress == nullptr || *localAddress == '\0') {
    platform::SetNetworkEnvironmentForTesting(nullptr);
    tavix::rtc::RtcContext::setDefaultLocalAddress("");
    return 0;
  }
  const std::string address = localAddress;
  tavix::rtc::RtcEngineContextEx check;
  check.localAddress = address;
  std::string read;
  // The address stands in the settings, so neither the environment variable nor an earlier default
  // is consulted, and the verdict is about the argument alone.
  if (!tavix::rtc::RtcContext::readLocalAddress(check, &read)) return -2;
  // Enough to tell the families apart, since the text is already known to be an address and only
  // the IPv6 form contains colons.
  const bool v4 = address.find(':') == std::string::npos;
  environment = platform::NetworkEnvironment();
  environment.addresses = {{"lo", "127.0.0.1"}, {"lo", "::1"}, {"test0", address}};
  environment.lan_interfaces = {"test0"};
  environment.primary_interface = "test0";
  environment.routes = {{"test0", v4 ? "0.0.0.0" : "::", address, true, false}};
  platform::SetNetworkEnvironmentForTesting(&environment);
  tavix::rtc::RtcContext::setDefaultLocalAddress(address);
  return 0;
}

}  // extern "C"
