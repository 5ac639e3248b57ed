/*
 * Builds, starts, stops and tears down the engine's send and receive machinery, and holds the
 * process-wide hooks that the C entry points set. The constructor creates the long-lived modules
 * and reads the local video switches. init() then reads the mode and codec parameters, rebuilds
 * the RTP and bandwidth objects, wires the callbacks and starts the process thread. terminate()
 * undoes the running state but keeps the modules, so init() can follow it again, while the
 * destructor releases everything in dependency order. The mode flags, the observers and the H.264
 * parameter sets are shared by the whole process, not held per engine.
 */
#include "chat_engine/video_engine/video_engine_impl.h"
#include "chat_engine/video_engine/video_engine_trace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "chat_engine/parameters/parameter_collection.h"
#include "modules/bitrate_controller/remote_bitrate_estimator_single_stream.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/cpu_info.h"
#include "system_wrappers/interface/trace.h"
#include "common_video/media_globals.h"
#include "video_engine/render/external_render_factory.h"

namespace tavix {
namespace media {

using namespace TavixRTC;  // NOLINT: the modules' names throughout

DummyVideoListener dummyVideoListener;
const char kCaptureInvalidId[] = "TavixCapInvalid";

namespace {

constexpr unsigned kLocalBcUid = 0xFFFFFFFF;

// Both hooks are set from one thread and read from others without a lock, hence the atomics. They
// are plain pointers that nothing here deletes, so a registered observer has to outlive its use.
std::atomic<IVideoFrameObserver*> g_frameObserver{nullptr};
std::atomic<VideoFileObserver*> g_videoFileObserver{nullptr};

// Covers the bytes and their length together, so that a reader cannot pair a new length with old
// bytes.
std::mutex g_spsPpsLock;
uint8_t g_serverSpsPps[256];
int g_serverSpsPpsLength = 0;

}  // namespace


IVideoFrameObserver* externalVideoFrameObserver() { return g_frameObserver.load(); }

// init() asks this observer for its file callback once, so an observer registered later is not
// picked up by an init that has already run.
void registerVideoFileObserver(VideoFileObserver* observer) { g_videoFileObserver = observer; }
VideoFileObserver* videoFileObserver() { return g_videoFileObserver.load(); }

// The answer is the stored length, not the number of bytes copied. With 180 bytes stored and a
// size of 100, 100 bytes are copied and 180 is returned, which tells the caller that its buffer
// was too small. A null buffer just asks for the length.
int serverSpsPps(uint8_t* out, int size) {
  std::lock_guard<std::mutex> lock(g_spsPpsLock);
  const int n = std::min(size, g_serverSpsPpsLength);
  if (out != nullptr && n > 0) memcpy(out, g_serverSpsPps, static_cast<size_t>(n));
  return g_serverSpsPpsLength;
}

int VideoEngineEnvironment::EngineMode() const {
  MediaEngineParameterCollection* collection = context_.parameter_collection();
  return collection != nullptr ? collection->engine_mode() : 0;
}

// False unless the collection exists, the key is present and its value is true.
bool VideoEngineEnvironment::DovnMode() const {
  MediaEngineParameterCollection* collection = context_.parameter_collection();
  bool on = false;
  return collection != nullptr && collection->GetBool("che.dovn_mode", &on) && on;
}

int VideoEngineEnvironment::LocalNetworkType() const { return gLocalNetworkType; }
int VideoEngineEnvironment::RemoteNetworkType() const { return gRemoteNetworkType; }
// Reads the same global as customMode(), so the choice init() makes through setCustomMode() shows
// here at once, even to modules created earlier with this environment.
bool VideoEngineEnvironment::OwnVideoMode() const { return g_tv_fec != 0; }

// ---------------------------------------------------------------- lifecycle

VideoEngine::VideoEngine(MediaEngineContext& context, IChatEngineObserver* observer,
                         ChEVideoSync* voiceSync, const VideoEngineFaces& faces)
    : ViEFrameProviderBase(0, 0),
      context_(context),
      numberOfCores_(static_cast<int>(CpuInfo::DetectNumberOfCores())),
      voiceSync_(voiceSync),
      observer_(observer),
      environment_(context),
      users_(faces.users != nullptr ? faces.users : &processVideoUserDirectory()),
      clock_(faces.clock != nullptr ? faces.clock : Clock::GetRealTimeClock()) {
  localSendEnabled_ = readBool("che.video.local.send");
  localCaptureEnabled_ = readBool("che.video.local.capture");
  localRenderEnabled_ = readBool("che.video.local.render");
  captureRotateSetting_ = readInt("che.video.capture.rotate");
  // The portrait swap needs the concrete store. With any other collection, or none, it stays off;
  // with the store it is the inverse of the state's first member.
  auto* store = dynamic_cast<CheParameterCollection*>(parameters());
  swapPortrait_ = store != nullptr ? !store->videoState().first : false;
  {
    std::lock_guard<std::mutex> lock(deviceIdLock_);
    captureDeviceId_ = kCaptureInvalidId;
  }

  // The config is filled before any module is created because the coding module, packer and
  // back-channel manager are all constructed from it and reach the engine's environment through
  // it.
  vcmConfig_.reset(new Config());
  vcmConfig_->SetContext(&context_);
  auto* option = new BcEnvironmentOption();
  option->environment = &environment_;
  vcmConfig_->Set<BcEnvironmentOption>(option);
  sendVcm_ = VideoCodingModule::Create(vcmConfig_.get(), traceId_);
  vpm_ = VideoProcessingModule::Create(traceId_);
  processThread_ = ProcessThread::CreateProcessThread("VideoProcessThread");

  // The order follows the constructor arguments: the packer needs the coding module and process
  // thread, and the unpacker needs the back-channel manager.
  packer_ = new ViEPacker(traceId_, numberOfCores_, vcmConfig_.get(), processThread_, sendVcm_);
  bcManager_ = new BcManager(vcmConfig_.get(), kLocalBcUid);
  unpacker_ = new ViEUnpacker(traceId_, bcManager_);
  sendVcm_->SetGlobalBcManager(bcManager_);

  if (faces.input != nullptr) {
    // input_ is the pointer used everywhere. ownInput_ is filled only when the engine made the
    // input itself, so a caller's input is never deleted here.
    input_ = faces.input;
  } else {
    ownInput_.reset(new InputManagerVideoInput(traceId_, vcmConfig_.get()));
    input_ = ownInput_.get();
  }
  renderManager_ = new ViERenderManager(traceId_);

  syncModule_ = new ViESyncModule(sendVcm_, unpacker_, this, voiceSync_);
  syncModule_->EnableAvSync(avSyncEnabled_);
  input_->SetModuleProcessThread(processThread_);

  // The engine hands itself to the user directory last, when the members that incoming calls could
  // touch exist.
  users_->SetEngine(true);
  users_->SetDestination(this);
}

VideoEngine::~VideoEngine() {
  // No parameter reaches the engine while it goes.
  disconnectAll();
  users_->SetDestination(nullptr);
  // The users' decode threads call back into this engine: they end first.
  teardownRemotePaths();
  // Stops the process thread and deregisters the sync module before the objects they work on are
  // deleted. It does nothing but warn if the engine is not initialised.
  terminate();
  ownInput_.reset();
  delete renderManager_;
  renderManager_ = nullptr;
  VideoCodingModule::Destroy(sendVcm_);
  sendVcm_ = nullptr;
  VideoProcessingModule::Destroy(vpm_);
  vpm_ = nullptr;
  delete packer_;
  packer_ = nullptr;
  delete unpacker_;
  unpacker_ = nullptr;
  ProcessThread::DestroyProcessThread(processThread_);
  processThread_ = nullptr;
  users_->SetEngine(false);
  delete rtpRtcp_;
  // The observer goes before the controller that created it, and the estimator before the remb_
  // object it was given.
  bandwidthObserver_.reset();
  delete bcManager_;
  delete rembEstimator_;
  delete remb_;
  delete bitrateController_;
  delete syncModule_;
  // Released last, since the modules above were created with a raw pointer to it.
  vcmConfig_.reset();
}

bool VideoEngine::readBool(const char* key, bool fallback) const {
  bool value = fallback;
  // Returns the fallback itself instead of the local, so a failed lookup cannot pass on a
  // half-written value.
  if (parameters() == nullptr || !parameters()->GetBool(key, &value)) return fallback;
  return value;
}

int VideoEngine::readInt(const char* key, int fallback) const {
  int value = fallback;
  if (parameters() == nullptr || !parameters()->GetInt(key, &value)) return fallback;
  return value;
}

std::string VideoEngine::readString(const char* key) const {
  std::string value;
  if (parameters() == nullptr || !parameters()->GetString(key, &value)) return std::string();
  return value;
}

void VideoEngine::writeParameter(const char* key,
                                 const MediaEngineParameterCollection::Value& value) {
  if (parameters() != nullptr) parameters()->SetValue(key, value);
}

bool VideoEngine::customMode() const { return g_tv_fec != 0; }
void VideoEngine::setCustomMode(bool on) { g_tv_fec = on ? 1 : 0; }

int64_t VideoEngine::nowMs() const { return clock_->TimeInMilliseconds(); }

// Packs both numbers into one int: the module above bit 24, the number in the low 24 bits. Module
// 3 with number 1003 gives 0x30003EB, or 50332651. The mask stops a large or negative number from
// spilling into the module part, and modules up to 127 fit a 32-bit int.
void VideoEngine::OnStatus(int module, int number) {
  if (observer_ != nullptr) observer_->OnChatEngineStatus(module * 0x1000000 + (number & 0xFFFFFF));
}

void VideoEngine::OnDeviceStateChanged(const char* name, int state) {
  if (observer_ != nullptr) observer_->OnVideoDeviceStateChange(name, 3, state);
}

void VideoEngine::resetBcManager() {
  // The reset also clears the manager's good, bad and intra counters.
  bcManager_->Reset();
}

int VideoEngine::init() {
  // A repeated call succeeds without reading the parameters again; terminate() has to come first
  // for new values to take effect.
  if (initialised_) {
    Trace::Add(kTraceWarning, kTraceVideo, traceId_,
               "VideoEngine::Init() VideoEngine have already init");
    return 0;
  }
  MediaEngineParameterCollection* collection = parameters();
  const int engineMode = collection != nullptr ? collection->engine_mode() : 0;
  const bool solo = collection != nullptr && collection->engine_mode2();
  const bool audience = readBool("che.audienceMode");
  // These are process-wide, so the engine initialised last decides them for all engines.
  gSoloMode = solo;
  gAudienceMode = audience;
  gApplicationMode = engineMode;

  if (engineMode == 1) {
    // Audience outranks solo: in engine mode 1 with both set the role is 3, with solo alone 2,
    // with neither 1. Every other engine mode gives role 0.
    roleMode_ = audience ? 3 : (solo ? 2 : 1);
    // With swapPortrait_ set the flag keeps its earlier value, which is false on a new engine.
    if (!swapPortrait_) preRotation_ = true;
  } else {
    roleMode_ = 0;
    preRotation_ = false;
  }
  VE_TRACE(kTraceStateInfo, "%s: feature prerotation %s", preRotation_ ? "enabled" : "disabled");
  VE_TRACE(kTraceStateInfo, readBool("che.video.customRotation") ? "%s: custom rotation"
                                                                  : "%s: no custom rotation");
  // A missing key reads as false and so turns custom mode on. This has to precede the mode checks
  // and the RTP setup below, which both depend on it.
  setCustomMode(!readBool("che.video.standardVP8"));

  // Only writes a trace line. A contradictory set of parameters is reported, and init() carries on
  // with it.
  auto assertion = [this](const char* message, int line) {
    Trace::Add(kTraceError, kTraceVideo, traceId_, "ASSERTION FAILED! %s (%s:%d)", message,
               "src/chat_engine/video_engine", line);
  };
  if (roleMode_ >= 1 && roleMode_ <= 3) {
    if (customMode()) assertion("should set standardVP8() for live mode!", __LINE__);
  } else if (roleMode_ == 0) {
    if (solo) assertion("should not set solo mode: it is for live", __LINE__);
    if (audience) assertion("should not set audience mode: it is for live", __LINE__);
  } else {
    assertion("Not supported mode!", __LINE__);
  }

  // A camera id wins over an index; with neither given, index 0 is looked up.
  const std::string cameraId = readString("che.video.local.camera_id");
  if (!cameraId.empty()) {
    setCaptureDeviceIdLocked(cameraId);
  } else {
    setCaptureDeviceIdLocked(captureIdFromIndex(readInt("che.video.local.camera_index", 0)));
  }

  Trace::Add(kTraceStateInfo, kTraceVideo, traceId_,
             "Tavix Engine video codec set to %s mode role mode %d",
             customMode() ? "custom" : "standard", roleMode_);
  codecIndex_ = readInt("che.video.videoCodecIndex", 0);
  Trace::Add(kTraceStateInfo, kTraceVideo, traceId_, "Tavix Engine video codec index %d",
             codecIndex_.load());
  gVideoStreamType = 0;
  Trace::Add(kTraceStateInfo, kTraceVideo, traceId_, "Tavix Engine video stream type = %d",
             gVideoStreamType.load());

  if (sendVcm_->InitializeSender() != 0) {
    VE_TRACE(kTraceError, "%s VCM::InitializeSender failure");
    return -1;
  }
  vpm_->EnableTemporalDecimation(true);
  vpm_->EnableContentAnalysis(false);
  if (sendVcm_->SetVideoProtection(kProtectionKeyOnLoss, true) != 0) {
    VE_TRACE(kTraceError, "%s: VCM::SetVideoProtection failure");
    return -1;
  }

  // A later init after a failed one runs the sequence again on fresh objects.
  delete rtpRtcp_;
  // The RTP module goes first because it was configured with raw pointers to the bandwidth
  // observer and estimator released next.
  rtpRtcp_ = nullptr;
  bandwidthObserver_.reset();
  delete rembEstimator_;
  delete remb_;
  delete bitrateController_;
  // These objects run on real time even when the caller supplied a clock of its own; that one
  // serves nowMs().
  bitrateController_ = BitrateController::CreateBitrateController(Clock::GetRealTimeClock(), false);
  remb_ = new VieRemb();
  rembEstimator_ = new WrappingBitrateEstimator(remb_, Clock::GetRealTimeClock(), kAimdControl, 100000);

  RtpRtcp::Configuration configuration;
  configuration.id = 0;
  configuration.audio = false;
  // The unpacker supplies the receive statistics and the packer is both transport and source of
  // the pacer, so the two must exist before this module is created.
  configuration.receive_statistics = unpacker_->GetReceiveStatistics();
  configuration.outgoing_transport = packer_;
  configuration.paced_sender = packer_->paced_sender();
  configuration.remote_bitrate_estimator = rembEstimator_;
  bandwidthObserver_.reset(bitrateController_->CreateRtcpBandwidthObserver());
  configuration.bandwidth_callback = bandwidthObserver_.get();
  configuration.bc_manager = bcManager_;
  rtpRtcp_ = RtpRtcp::CreateRtpRtcp(configuration);
  rtpRtcp_->SetREMBStatus(false);
  if (customMode()) rtpRtcp_->SetStartTimestamp(0);
  rtpRtcp_->SetGenericFECStatus(false, 116, 117);
  auto* store = dynamic_cast<CheParameterCollection*>(collection);
  // Without the concrete store the rotation extension falls back to id 4. The extension is
  // registered in standard mode only.
  const uint8_t extensionId = store != nullptr ? static_cast<uint8_t>(store->videoState().values[1]) : 4;
  if (!customMode()) rtpRtcp_->RegisterSendRtpHeaderExtension(kRtpExtensionVideoRotation, extensionId);

  packer_->SetRtpRtcpModule(rtpRtcp_);
  packer_->SetBitrateController(bitrateController_);
  packer_->Init();
  unpacker_->SetRemoteBitrateEstimator(rembEstimator_);

  // If no observer is registered the field keeps what it held, null on a new engine, and that is
  // what the coding module gets.
  if (VideoFileObserver* hook = videoFileObserver()) videoFileCallback_ = hook->FileCallback(0);
  sendVcm_->RegisterVideoFileCallback(videoFileCallback_);

  VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  const int index = codecIndex_;
  // Only indexes 0 and 1 are registered here for sending and receiving. For any other index, codec
  // 0 is looked up just to give the preprocessor a target size below, and setCodec() near the end
  // receives the real index.
  if (index == 0 || index == 1) {
    if (VideoCodingModule::Codec(vcmConfig_.get(), index, &codec) != 0) return -1;
    sendVcm_->RegisterSendCodec(&codec, static_cast<uint32_t>(numberOfCores_),
                                static_cast<uint32_t>(packer_->MaxDataPayloadLength()));
    packer_->RegisterSendPayload(codec, true);
    unpacker_->SetReceiveCodec(codec);
  } else {
    VideoCodingModule::Codec(vcmConfig_.get(), 0, &codec);
  }
  packer_->RegisterReceiver(this);
  unpacker_->RegisterReceiver(this);
  unpacker_->RegisterEncoderMsg(this);
  unpacker_->SetRtpRtcpModule(rtpRtcp_);

  // A missing key sets both rates to 0, replacing the default of 15.
  maxFrameRate_ = frameRate_ = readInt("che.video.maxVideoFrameRate", 0);
  if (vpm_->SetTargetResolution(codec.width, codec.height, static_cast<uint32_t>(frameRate_)) != 0) {
    VE_TRACE(kTraceError, "%s :Could not set VPM target dimensions");
    return -1;
  }
  // Puts back the starting size that setCodec() is given below, whatever an earlier session left
  // behind.
  sendWidth_ = 640;
  sendHeight_ = 360;

  qmCallback_.reset(new QMVideoSettingsCallback(vpm_));
  if (registerSendCallbacks() != 0) return -1;
  if (sendVcm_->RegisterVideoQMCallback(qmCallback_.get()) != 0) {
    VE_TRACE(kTraceError, "%s: VCM::RegisterQMCallback failure");
    return -1;
  }
  if (processThread_->RegisterModule(syncModule_) != 0) {
    VE_TRACE(kTraceError, "%s: VSM::RegisterModule(vsm) failure");
    return -1;
  }
  // Unlike the registrations above, a failed start is only logged and init() still succeeds.
  if (processThread_->Start() != 0) VE_TRACE(kTraceWarning, "%s: ModuleProcessThread::Start failure");

  // Set before the calls below, so the bitrate and codec setters run on an engine already marked
  // as initialised.
  sendAllowed_ = true;
  initialised_ = true;

  maxBitrateSupported_ = readInt("che.video.maxBitRateSupported", 0);
  // Zero or a negative value means no limit is applied at this point.
  if (maxBitrateSupported_ > 0) setMaxVideoBitrate(static_cast<unsigned>(maxBitrateSupported_));
  unpacker_->FecDecoderBufferingEnable(readBool("che.video.recording"));
  resetBcManager();
  setCodec(codecIndex_, static_cast<unsigned short>(sendWidth_.load()),
           static_cast<unsigned short>(sendHeight_.load()));
  dualStream_ = readBool("che.video.enableLowBitRateStream");
  gVideoBandwidthEst = -1;
  // On a first init the observers are connected only after the state they act on is in place, so a
  // parameter change cannot reach a half-built engine through them.
  setupParameterObservers();
  packer_->UpdateProtectionMethod(false);
  Trace::Add(kTraceApiCall, kTraceVideo, traceId_, "%s", "init");
  return 0;
}

int VideoEngine::registerSendCallbacks() {
  if (sendVcm_->RegisterTransportCallback(this) != 0) {
    Trace::Add(kTraceError, kTraceVideo, traceId_, "%s: VCM::RegisterTransportCallback failure",
               "init");
    return -1;
  }
  if (sendVcm_->RegisterSendStatisticsCallback(this) != 0) {
    Trace::Add(kTraceError, kTraceVideo, traceId_,
               "%s: VCM::RegisterSendStatisticsCallback failure", "init");
    return -1;
  }
  return 0;
}

int VideoEngine::terminate() {
  if (!initialised_) {
    VE_TRACE(kTraceWarning, "%s: VideoEngine haven't init");
    return 0;
  }
  // Sending is switched off while the call is stopped, and the setting is restored at the end so
  // that a later init() starts with the same choice.
  const bool sendEnabled = localSendEnabled_;
  localSendEnabled_ = false;
  stopCall();
  bcManager_->SetSender(nullptr);
  processThread_->DeRegisterModule(syncModule_);
  if (processThread_->Stop() != 0) VE_TRACE(kTraceWarning, "%s: failed to stop module process thread");
  // The coding module keeps the QM callback: a fresh one is registered by init.
  sendVcm_->RegisterVideoQMCallback(nullptr);
  qmCallback_.reset();
  // Cleared only after stopCall(), which returns early and would leave capture and rendering
  // running on an engine not marked as initialised.
  initialised_ = false;
  Trace::Add(kTraceApiCall, kTraceVideo, traceId_, "%s", "terminate");
  localSendEnabled_ = sendEnabled;
  return 0;
}

int VideoEngine::stopCall() {
  if (!initialised_) {
    VE_TRACE(kTraceWarning, "%s: VideoEngine haven't init");
    return 0;
  }
  stopLocalRender();
  stopRemoteRender();
  stopCapture();
  return 0;
}

// A null listener is stored as it is, so code that loads the listener must check it, just as after
// deregisterTransport().
int VideoEngine::setListener(IVideoListener* listener) {
  if (listener_.load() != listener) listener_ = listener;
  return 0;
}

int VideoEngine::deregisterTransport() {
  // Stores null and not the dummy listener, so from here on there is no listener object to call.
  listener_ = nullptr;
  return 0;
}

void VideoEngine::GetRemoteUserListForSync(std::deque<uint32_t>& uids) {
  std::deque<unsigned> remote;
  users_->RemoteUids(&remote);
  // Appends to the caller's list without clearing it first.
  for (unsigned uid : remote) uids.push_back(uid);
}

// --------------------------------------------------------------- entry points

VideoEngine* createVideoEngine(MediaEngineContext& context, IChatEngineObserver* observer,
                               ChEVideoSync* voiceSync) {
  return new VideoEngine(context, observer, voiceSync);
}

}  // namespace media
}  // namespace tavix

extern "C" {

// Null removes the observer. The swap is atomic but does not wait for a thread that has already
// loaded the old pointer.
int registerVideoFrameObserver(tavix::media::IVideoFrameObserver* observer) {
  tavix::media::g_frameObserver = observer;
  return 0;
}

int registerVideoRenderFactory(tavix::media::IExternalVideoRenderFactory* factory) {
  tavix::media::setExternalVideoRenderFactory(factory);
  return 0;
}

// A null buffer or a negative length stores nothing (the old sets stay).
int Set264SPSPPS(char* data, int length) {
  // The negative check must come before the cast to size_t, which would turn such a length into a
  // huge copy.
  if (data == nullptr || length < 0) return -1;
  // Longer input is cut to the buffer: 300 bytes are stored as 256, and the call still returns 0.
  // A length of zero empties the stored sets.
  const int n = std::min(length, 256);
  std::lock_guard<std::mutex> lock(tavix::media::g_spsPpsLock);
  memcpy(tavix::media::g_serverSpsPps, data, static_cast<size_t>(n));
  tavix::media::g_serverSpsPpsLength = n;
  return 0;
}

void registerVideoSource(tavix::media::VideoSource* source) {
  // Passes a pointer into the source object, not a copy of its record, so the source has to stay
  // alive while it is registered.
  tavix::media::thePipelineManager().RegisterSource(source != nullptr ? &source->record : nullptr,
                                                    false);
}

// Same as registerVideoSource() except for the flag handed to the pipeline manager.
void registerVideoSourceEx(tavix::media::VideoSource* source) {
  tavix::media::thePipelineManager().RegisterSource(source != nullptr ? &source->record : nullptr,
                                                    true);
}

int userManagerPendingView(void* context, void* view, unsigned uid) {
  // The window is logged by way of intptr_t and long long so that the argument matches %lld on
  // both 32-bit and 64-bit platforms.
  TavixRTC::Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVideo,
                       0, "[API] %s: user %d window %lld", __func__, uid,
                       static_cast<long long>(reinterpret_cast<intptr_t>(view)));
  tavix::theParticipantManager().PendingView(context, view, uid);
  return 0;
}

// The context argument is ignored, and the participant manager gets a fixed 0 as its last
// argument.
int userManagerBindUserView(unsigned uid, void* view, int mode, void*) {
  TavixRTC::Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVideo, 0,
                       "[API] %s: user %d mode %d window %lld", __func__, uid, mode,
                       static_cast<long long>(reinterpret_cast<intptr_t>(view)));
  tavix::theParticipantManager().BindUserView(uid, view, mode, 0);
  return 0;
}

// Clears the views of the one process-wide participant manager; the context does not narrow this
// to a single owner.
int userManagerClearUserViews(void*) {
  TavixRTC::Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVideo, 0, "[API] %s", __func__);
  tavix::theParticipantManager().Clear();
  return 0;
}

}  // extern "C"
