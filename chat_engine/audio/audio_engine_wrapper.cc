/*
 * Drives the voice engine for one chat engine: it creates the engine, starts and stops calls,
 * carries packets both ways and passes reports and events on to registered sinks. init creates the
 * engine and its interfaces, prepareCall derives mode and codec from the parameters, startCall and
 * stopCall frame the call, and terminate releases it all. Encoded audio leaves through SendPacket,
 * which may also change codec and packing by network state; received audio enters through
 * receiveNetPacket. Codec, packing and DTX state is shared with the policy methods under
 * policyMutex_, which must not be held when calling them.
 */
#include "chat_engine/audio/audio_engine_wrapper.h"

#include <algorithm>
#include <cstring>

#include "system_wrappers/interface/trace.h"
#include "common_video/media_globals.h"
#include "voice_engine/include/audio_frame_observer.h"
#include "voice_engine/include/engine_event_data.h"

namespace tavix {
namespace media {

using TavixRTC::Trace;

// Null until a hook is set. receiveNetPacket consults it only while the raw stream key is on.
std::atomic<CodingModuleFileObserver*> codingModuleFileObserver{nullptr};

// One flag for the whole process. SendPacket takes and clears it in a single step, so one request
// restarts the file once.
std::atomic<bool>& fileInputRestartRequested() {
  static std::atomic<bool> requested{false};
  return requested;
}

// The factory's methods are the wrapper's only way to an engine and its interfaces, so another
// factory given to the constructor can replace them all.
TavixRTC::AudioEngine* ProcessVoiceEngineFactory::Create(MediaEngineContext& context) {
  return TavixRTC::AudioEngine::Create(&context);
}
void ProcessVoiceEngineFactory::Delete(TavixRTC::AudioEngine*& engine) { TavixRTC::AudioEngine::Delete(engine); }
// Each interface obtained this way has to be given back with Release before the engine is deleted;
// releaseViews does that.
TavixRTC::ChEBase* ProcessVoiceEngineFactory::Base(TavixRTC::AudioEngine* e) {
  return TavixRTC::ChEBase::GetInterface(e);
}
TavixRTC::ChECodec* ProcessVoiceEngineFactory::Codec(TavixRTC::AudioEngine* e) {
  return TavixRTC::ChECodec::GetInterface(e);
}
TavixRTC::ChEAudioProcessing* ProcessVoiceEngineFactory::Processing(TavixRTC::AudioEngine* e) {
  return TavixRTC::ChEAudioProcessing::GetInterface(e);
}
TavixRTC::ChEVolumeControl* ProcessVoiceEngineFactory::Volume(TavixRTC::AudioEngine* e) {
  return TavixRTC::ChEVolumeControl::GetInterface(e);
}
TavixRTC::ChEHardware* ProcessVoiceEngineFactory::Hardware(TavixRTC::AudioEngine* e) {
  return TavixRTC::ChEHardware::GetInterface(e);
}
TavixRTC::ChENetwork* ProcessVoiceEngineFactory::Network(TavixRTC::AudioEngine* e) {
  return TavixRTC::ChENetwork::GetInterface(e);
}
TavixRTC::ChEVideoSync* ProcessVoiceEngineFactory::VideoSync(TavixRTC::AudioEngine* e) {
  return TavixRTC::ChEVideoSync::GetInterface(e);
}

// Shared by the wrappers that were given no factory of their own. It is static, so no wrapper
// deletes it.
VoiceEngineFactory& RealVoiceEngineFactory() {
  static ProcessVoiceEngineFactory factory;
  return factory;
}


// Creates no engine yet; that is left to init. A null factory or clock selects the real one, and
// neither is owned by the wrapper.
AudioEngineWrapper::AudioEngineWrapper(MediaEngineContext& context, IChatEngineObserver* observer,
                                       VoiceEngineFactory* factory, TavixRTC::Clock* clock)
    : context_(context),
      collection_(context.parameter_collection()),
      connector_(config::MakeParameterConnector(context.parameter_collection())),
      factory_(factory != nullptr ? factory : &RealVoiceEngineFactory()),
      clock_(clock != nullptr ? clock : TavixRTC::Clock::GetRealTimeClock()),
      observer_(observer),
      gate_(std::make_shared<ObserverGate>()) {}

// The order matters: shut the gate, wait for running observers, disconnect, then take the engine
// down. Must not run inside one of the wrapper's own observers, as the wait would then include its
// caller.
AudioEngineWrapper::~AudioEngineWrapper() {
  {
    std::unique_lock<std::mutex> l(gate_->mutex);
    gate_->open = false;
    // The wait releases the mutex, which ThroughGate needs in order to count itself out.
    gate_->idle.wait(l, [this] { return gate_->running == 0; });
  }
  // Calls that still arrive before this point find the gate shut and do not touch the wrapper.
  connector_->disconnect(this);
  terminate();
}

// |fallback| is returned for a missing collection or a failed read. It is returned by name, not
// through |v|, so nothing a failed read may have left there gets out. The other readers do the
// same.
bool AudioEngineWrapper::readBool(const char* key, bool fallback) const {
  bool v = fallback;
  if (collection_ == nullptr || !collection_->GetBool(key, &v)) return fallback;
  return v;
}

int AudioEngineWrapper::readInt(const char* key, int fallback) const {
  int v = fallback;
  if (collection_ == nullptr || !collection_->GetInt(key, &v)) return fallback;
  return v;
}

double AudioEngineWrapper::readNumber(const char* key, double fallback) const {
  double v = fallback;
  if (collection_ == nullptr || !collection_->GetNumber(key, &v)) return fallback;
  return v;
}

std::string AudioEngineWrapper::readString(const char* key) const {
  std::string v;
  if (collection_ == nullptr || !collection_->GetString(key, &v)) return "";
  return v;
}

bool AudioEngineWrapper::write(const char* key, bool v) {
  return connector_->write(key, config::AnyValue(v));
}

bool AudioEngineWrapper::write(const char* key, int v) {
  return connector_->write(key, config::AnyValue(v));
}

// Without a collection the mode is 0, the same as a real mode 0.
int AudioEngineWrapper::engineMode() const {
  return collection_ != nullptr ? collection_->engine_mode() : 0;
}

int AudioEngineWrapper::appMode() const {
  return collection_ != nullptr ? collection_->audio_application_mode() : 0;
}

int64_t AudioEngineWrapper::nowMs() { return clock_->TimeInMilliseconds(); }

// Gives the interfaces back in the reverse of the order init fetched them. The null tests let init
// call it with a partly filled set, and clearing the pointers makes later calls take their paths
// for a missing engine.
void AudioEngineWrapper::releaseViews() {
  if (sync_) sync_->Release();
  if (network_) network_->Release();
  if (hardware_) hardware_->Release();
  if (volume_) volume_->Release();
  if (apm_) apm_->Release();
  if (codec_) codec_->Release();
  if (base_) base_->Release();
  sync_ = nullptr;
  network_ = nullptr;
  hardware_ = nullptr;
  volume_ = nullptr;
  apm_ = nullptr;
  codec_ = nullptr;
  base_ = nullptr;
}

// Creates the engine if needed and initialises it. Calling it again after success does nothing;
// after terminate it builds a new engine.
int AudioEngineWrapper::init() {
  if (engine_ != nullptr && inited_) return 0;
  if (engine_ == nullptr) {
    engine_ = factory_->Create(context_);
    if (engine_ == nullptr) return -1;
    base_ = factory_->Base(engine_);
    codec_ = factory_->Codec(engine_);
    apm_ = factory_->Processing(engine_);
    volume_ = factory_->Volume(engine_);
    hardware_ = factory_->Hardware(engine_);
    network_ = factory_->Network(engine_);
    sync_ = factory_->VideoSync(engine_);
    // All seven interfaces or none: the other methods test engine_ alone and then use several of
    // them without a test.
    if (!base_ || !codec_ || !apm_ || !volume_ || !hardware_ || !network_ || !sync_) {
      releaseViews();
      factory_->Delete(engine_);
      engine_ = nullptr;
      return -1;
    }
    const int mode = engineMode();
    // The first role follows the engine mode: 1 gives 2, 2 gives 4, anything else 0.
    // updateClientRole compares later roles with it.
    clientRole_ = mode == 1 ? 2 : mode == 2 ? 4 : 0;
    // Inside the creation block, so that a second init after a failed one does not register the
    // callbacks twice.
    base_->registerJitterStatisticsCallBack(*this);
    base_->RegisterAudioEngineObserver(*this);
  }
  // A failed Init keeps the engine: a later init tries Init again.
  if (base_->Init(readBool("che.audio.use.dualmic", false)) != 0) return -1;
  {
    std::lock_guard<std::mutex> l(policyMutex_);
    // A switch left from an earlier session would make setCodec drop its requests.
    codecSwitchTimeMs_ = -1;
  }
  inited_ = true;
  // The connections belong to the wrapper and not to the engine, so they are made once and remain
  // through terminate and a new init.
  if (!observersConnected_) {
    observersConnected_ = true;
    connectObservers();
  }
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1, "Audio Engine Init success");
  return 0;
}

// May be called twice: the destructor runs it again after an explicit call and then finds no
// engine.
int AudioEngineWrapper::terminate() {
  if (engine_ == nullptr) return 0;
  // The recordings are stopped while the base interface is still there; the interfaces go next and
  // the engine last.
  base_->StopCallRecording();
  base_->StopNearEndRecording();
  base_->StopFarEndRecording();
  base_->Terminate();
  releaseViews();
  factory_->Delete(engine_);
  engine_ = nullptr;
  inited_ = false;
  calling_ = false;
  return 0;
}

// Takes the engine down and up again within a call. Outside a call it does nothing and returns 0.
int AudioEngineWrapper::restart() {
  if (!calling_ || base_ == nullptr) return 0;
  restarting_ = true;
  // Has to come before stopCall, which stops the far-end file and would leave no state to store.
  base_->StoreFarendAudioFileState();
  stopCall();
  base_->Terminate();
  base_->Init(readBool("che.audio.use.dualmic", false));
  // Asks for a fresh choice, which an override in force may drop; startCall then sends the row
  // recorded before.
  setCodec(0);
  const int result = startCall();
  // Comes after startCall, so that the file resumes on playout that is already running.
  base_->RestoreFarendAudioFileState();
  return result;
}

// The pointer is kept but not owned. The transport must stay alive until it is deregistered and a
// SendPacket already under way has returned, since that call works with its own copy of the
// pointer.
int AudioEngineWrapper::registerTransport(IAudioTransport* transport) {
  transport_ = transport;
  return 0;
}
int AudioEngineWrapper::deRegisterTransport() {
  transport_ = nullptr;
  return 0;
}
int AudioEngineWrapper::registerNetJitterStatistics(IJitterStatistics* statistics) {
  jitter_ = statistics;
  return 0;
}
int AudioEngineWrapper::deRegisterNetJitterStatistics() {
  jitter_ = nullptr;
  return 0;
}
int AudioEngineWrapper::registerChatEngineObserver(IChatEngineObserver* observer) {
  observer_ = observer;
  return 0;
}
int AudioEngineWrapper::deRegisterChatEngineObserver() {
  observer_ = nullptr;
  return 0;
}

int AudioEngineWrapper::setVideoStatus(bool on) {
  // Read by setBssStatus when it is called; changing it here does not reapply that setting.
  videoEnabled_ = on;
  return 0;
}

// Passes uid 0; the variants with a uid name one speaker. Without an engine the call is only
// logged and returns 0.
int AudioEngineWrapper::setNetJitterMaximumPlayoutDelay(int ms) {
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
             "setNetJitterMaximumPlayoutDelay delay(%d)", ms);
  return base_ ? base_->SetNetJitterMaximumPlayoutDelay(0, ms) : 0;
}
int AudioEngineWrapper::setNetJitterMinimumPlayoutDelay(int ms) {
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
             "setNetJitterMinimumPlayoutDelay delay(%d)", ms);
  return base_ ? base_->SetNetJitterMinimumPlayoutDelay(0, ms) : 0;
}
int AudioEngineWrapper::setNetJitterMaxPlayoutDelayWithUid(unsigned uid, int ms) {
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
             "setNetJitterMaxPlayoutDelayWithUid delay(%d) uid %u", ms, uid);
  return base_ ? base_->SetNetJitterMaximumPlayoutDelay(uid, ms) : 0;
}
int AudioEngineWrapper::setNetJitterMinPlayoutDelayWithUid(unsigned uid, int ms) {
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1,
             "setNetJitterMinPlayoutDelayWithUid delay(%d) uid %u", ms, uid);
  return base_ ? base_->SetNetJitterMinimumPlayoutDelay(uid, ms) : 0;
}

// Video jitter counts only in engine mode 1, when video was received and its figure is not
// negative. Audio 40 and video 90 then give 90; in another mode the same figures give 40.
int AudioEngineWrapper::setExternalJitterInfo(unsigned uid, int audioJitter, int videoJitter,
                                              bool videoReceived) {
  if (base_ == nullptr) return 0;
  int jitter = audioJitter;
  if (videoReceived && engineMode() == 1 && videoJitter >= 0) jitter = std::max(audioJitter, videoJitter);
  return base_->SetExternalJitterInfo(uid, jitter, videoReceived);
}

// Returns 1 in every case, so the result does not tell whether |ts| was filled. Without an engine
// |ts| keeps its old value.
int AudioEngineWrapper::getPlayoutTS(unsigned uid, int* ts) {
  if (base_ != nullptr && ts != nullptr) {
    unsigned int t = 0;
    base_->GetPlayoutTimestampNir(uid, &t);
    *ts = static_cast<int>(t);
  }
  return 1;
}

int AudioEngineWrapper::setupAudioMode() {
  if (hardware_ == nullptr) return -1;
  // Clears the postponement before the mode is applied, as this call is the delayed setting
  // itself.
  write("che.audio.postpone.setmode", false);
  hardware_->SetAudioMode(readInt("che.audio.audioMode", 0));
  return 0;
}

// The role only triggers the work: setAppModeForEngine reads the audience key and not |role|, so
// that key must be up to date before this is called. Outside a call the role is just stored.
int AudioEngineWrapper::updateClientRole(int role) {
  if (role != clientRole_) {
    clientRole_ = role;
    if (calling_ && !readBool("che.audio.live_for_comm", false)) setAppModeForEngine();
  }
  return 0;
}

// Reads the parameters for the next call and fixes mode, codec and packing. It must run after init
// and before startCall, and is refused during a call.
int AudioEngineWrapper::prepareCall() {
  if (engine_ == nullptr || calling_) return -1;
  audioMode_ = readInt("che.audio.audioMode", 0);
  recordingDevice_ = readInt("che.audio.recordingDevice", 0);
  sampleRate_ = readInt("che.audio.audioSampleRate", 0);
  useBuiltinAec_ = readBool("che.audio.useBuiltinAEC", false);
  // Saved before setAppModeForEngine, which may write false to this key; restoreProfile later
  // writes the saved value back.
  howlingControl_ = readBool("che.audio.enable.howling_control", true);
  agcGain_ = readInt("che.audio.agc_gain", 0);
  aecDelayOffset_ = readInt("che.audio.aec_delay_offset", 0);
  aecType_ = 3;
  agcOn_ = true;
  nsOn_ = true;
  // Comes before the codec, DTX and packing calls, which all go by the application mode it stores.
  setAppModeForEngine();
  // An unset name is empty and leaves the codec unchanged.
  setCodecByName(readString("che.audio.codec.name").c_str());
  if (engineMode() == 1) {
    if (readBool("che.audio.live_for_comm", false)) {
      write("che.audio.quality.streaming", false);
    } else {
      // Engine mode 1 starts with DTX off and one frame per packet, unless the live_for_comm key
      // is on.
      setDTXStatus(DTX_OFF);
      setMultiFrameInterleave(1, 0);
    }
  }
  return 0;
}

// Starts media on an initialised engine: codec and transport first, then devices, then the
// streams. The codec was chosen earlier, by prepareCall or setCodec, and is only sent again here.
int AudioEngineWrapper::startCall() {
  if (engine_ == nullptr || calling_) return -1;
  if (base_->Init(readBool("che.audio.use.dualmic", false)) != 0) return -1;
  if (readBool("che.disable.audio", false)) {
    Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1, "Audio is manually disabled");
    // Reports success although no call is running: calling_ stays false, so a following stopCall
    // returns -1.
    return 0;
  }
  TavixRTC::CodecInst record{};
  if (codec_->GetCodec(codecIndex(), record) == 0) codec_->SetSendCodec(record);
  codec_->SetREDStatus(red_);
  // Registered before StartSend, so that the first encoded packet already finds its way to
  // SendPacket.
  network_->RegisterChETransport(*this);
  presetDevices(true);
  base_->StartReceive();
  base_->StartPlayout();
  base_->StartSend();
  // Set only after the streams were started; methods such as setAgcStatus apply their value only
  // from here on.
  calling_ = true;
  int status = 0;
  // If the query fails, the last known status is kept and used for the routing below. Status 3 is
  // the one counted as speakerphone.
  if (base_->QueryLoudspeakerStatus(&status) == 0) {
    speakerphone_ = status == 3;
    loudspeakerStatus_ = status;
  }
  setAudioOutputRouting(static_cast<AUDIO_OUTPUT_ROUTING>(loudspeakerStatus_.load()));
  char type[128] = {0};
  if (hardware_->GetCurrentPlayoutDeviceType(type) == 0 && strcmp(type, "Bluetooth") == 0) {
    char name[128] = {0};
    // Selects the current device once more by its name when it is a Bluetooth one.
    if (getCurrentPlayoutDevice(name) == 0) setPlayoutDevice(name, false);
  }
  codec_->StartAudioFileRecord();
  restarting_ = false;
  return 0;
}

// Stops files and recordings first, then the streams, and removes the transport last, when sending
// has stopped. Returns -1 if no call is running, and leaves the engine initialised.
int AudioEngineWrapper::stopCall() {
  if (engine_ == nullptr || !calling_) return -1;
  codec_->StopAudioFileRecord();
  base_->StopRenderFarendAudioFile();
  base_->StopRecapPlaying();
  apm_->StopDebugRecording();
  base_->StopSend();
  base_->StopReceive();
  base_->StopPlayout();
  network_->DeRegisterChETransport();
  calling_ = false;
  return 0;
}

// Puts the parameters back after a call. Built-in echo control and howling control return to what
// prepareCall saved; the others get fixed values.
int AudioEngineWrapper::restoreProfile() {
  write("che.audio.useBuiltinAEC", useBuiltinAec_);
  write("che.audio.headset_quality_mode", false);
  write("che.audio.enable.howling_control", howlingControl_);
  write("che.audio.AESforSpeaker", false);
  write("che.audio.enable.aec", true);
  write("che.audio.agcOn", true);
  write("che.audio.enable.ns", true);
  write("che.audio.override_apm", false);
  std::lock_guard<std::mutex> l(policyMutex_);
  // Ends the override but keeps a pin, so the next request to setCodec that reaches the pin takes
  // it again.
  codecOverride_ = false;
  return 0;
}

int AudioEngineWrapper::resetUplinkModuleStatus() {
  if (apm_ == nullptr || base_ == nullptr) return -1;
  apm_->ClearAudioPacketQueue();
  base_->ClearCodecInternalBuffer();
  return 0;
}

// Called with an encoded packet. It first lets the network policy change codec and packing, then
// counts the packet and hands it to the transport in the shape the DTX mode asks for. Without a
// transport it returns -1 before any of that.
int AudioEngineWrapper::SendPacket(const uint8_t* data, uint16_t len, uint32_t payloadType,
                                   int16_t frameClass, uint32_t timestamp) {
  if (sync_ != nullptr && base_ != nullptr) {
    // The video engine raises the request when its file input restarts, so
    // that a file used as audio input starts together with it.
    if (fileInputRestartRequested().exchange(false)) base_->ReStartFileAsInput();
  }
  // Loaded once, so that a deregistration between the test and the use cannot turn the pointer
  // null.
  IAudioTransport* transport = transport_.load();
  if (transport == nullptr) return -1;
  if (readBool("che.dovn_mode", false)) {
    const int network = gLocalNetworkType.load();
    // The decision is made under the lock and carried out after it, because setCodecByName and
    // setMultiFrameInterleave take the same mutex.
    enum { kNone, kSwitch, kSwitchKeepPacking, kBack } action = kNone;
    int storedFrames = 1, storedInterleave = 0;
    {
      std::lock_guard<std::mutex> l(policyMutex_);
      // Read before the switch overwrites them, so that the earlier packing can be restored.
      storedFrames = framesPerPacket_;
      storedInterleave = interleave_;
      if (network == 3) {
        // Only a change to type 3 starts a switch; later packets on the same network do not repeat
        // it.
        if (lastNetworkType_ != 3) action = kSwitch;
      } else {
        const int estimate = gVideoBandwidthEst.load();
        const int64_t now = nowMs();
        if (codecSwitchTimeMs_ < 0) {
          // An estimate of -1 means there is no figure yet, and must not be read as a very low
          // bandwidth.
          if (estimate != -1 && estimate < kDovnSwitchBelow) action = kSwitchKeepPacking;
        } else if (estimate >= kDovnBackFrom && now - codecSwitchTimeMs_ >= kDovnBackAfterMs) {
          // Cleared before the codec and packing calls, which are bypassed
          // while a switch is in force.
          codecSwitchTimeMs_ = -1;
          action = kBack;
        }
      }
    }
    if (action == kSwitch || action == kSwitchKeepPacking) {
      setCodecByName("ZUBE");
      setMultiFrameInterleave(8, 0);
      std::lock_guard<std::mutex> l(policyMutex_);
      if (action == kSwitchKeepPacking) {
        // The engine now packs eight frames, but the stored pair goes back to its earlier value.
        // With 2 and 0 stored, the return to normal finds 2 and 0 and not 8 and 0.
        framesPerPacket_ = storedFrames;
        interleave_ = storedInterleave;
      }
      // Stamped last: once the time is set, the two calls above would be bypassed.
      codecSwitchTimeMs_ = nowMs();
    } else if (action == kBack) {
      // "QELW" is not in the codec table: the policy is asked with "QELT".
      setCodecByName("QELT");
      // Puts the stored packing into effect again, unless the application mode fixes another.
      setMultiFrameInterleave(storedFrames, storedInterleave);
    }
  }
  lastNetworkType_ = gLocalNetworkType.load();
  // fetch_add gives the count before this packet, so the first packet reports 0.
  TavixRTC::EngineEvents().Set(29, static_cast<int32_t>(sentPackets_.fetch_add(1)));
  // Muted packets are dropped here and reported as sent. The policy and the count above still ran,
  // but the sequence number does not move, so the receiver sees no gap.
  if (readBool("che.audio.mute_me", false)) return 0;
  // A set top bit in the low byte of the payload type marks a packet that is not primary. Such a
  // packet goes out under the current sequence number: after a primary packet with number 11 it
  // carries 11 too.
  const bool primary = (payloadType & 0x80) == 0;
  int dtx;
  {
    std::lock_guard<std::mutex> l(policyMutex_);
    dtx = dtxMode_;
  }
  const int pt = static_cast<int>(payloadType);
  // Outside DTX mode 2 the frame class from the encoder is ignored and 1 is sent.
  if (dtx != 2) {
    if (primary) sendSequence_.fetch_add(1);
    return transport->sendAudioPacket(data, len, pt, 1, timestamp, sendSequence_.load());
  }
  // With DTX, class 0 goes out without data and class 2 with its data marked 0; neither advances
  // the sequence number. Other classes are sent as they are and count like ordinary packets.
  if (frameClass == 0) return transport->sendAudioPacket(nullptr, 0, pt, 0, timestamp, sendSequence_.load());
  if (frameClass == 2) return transport->sendAudioPacket(data, len, pt, 0, timestamp, sendSequence_.load());
  if (primary) sendSequence_.fetch_add(1);
  return transport->sendAudioPacket(data, len, pt, frameClass, timestamp, sendSequence_.load());
}

// Passes a received packet to the raw-stream hook or to the engine. In engine mode 1 it first
// turns DTX off; if that fails, the recorded mode stays and the next packet tries again.
int AudioEngineWrapper::receiveNetPacket(unsigned uid, const unsigned char* data,
                                         unsigned short len, int codec, unsigned ts,
                                         unsigned short seq) {
  if (dtxMode() != 0 && engineMode() == 1) {
    Trace::Add(TavixRTC::kTraceWarning, TavixRTC::kTraceVoice, -1,
               "Temporarily not to support dtx mode with live mode, curr mode %d", dtxMode());
    setDTXStatus(DTX_OFF);
  }
  if (readBool("che.audio.use_raw_stream", false)) {
    if (CodingModuleFileObserver* hook = codingModuleFileObserver.load()) {
      // The hook takes the packet in place of the engine: it is not counted and its result is
      // returned. With the key on but no hook set, the packet goes on to the engine.
      return hook->OnPacket(uid, data, len, codec, ts, seq);
    }
  }
  TavixRTC::EngineEvents().Set(30, static_cast<int32_t>(receivedPackets_.fetch_add(1)));
  if (network_ == nullptr) return -1;
  return network_->ReceivedRawPacket(uid, data, len, codec, ts, seq);
}

int AudioEngineWrapper::GetJitterStatistics(int uid, JitterStatistics* stats) {
  IJitterStatistics* sink = jitter_.load();
  if (sink == nullptr || stats == nullptr) return -1;
  // The two records hold the same fields in the same order; the media
  // layer's is the first fifteen of them.
  IJitterStatistics::JitterStatistics out;
  out.j0 = stats->kind;
  out.j1 = stats->extra1;
  // The jitter-buffer delay the report carries is what the audio waited in
  // the interval, on average: the interval's largest was the peak of one
  // bunch of arrivals, 30-60 % above the wait the audio had (565 ms reported
  // beside 410 on average and 433 measured in the call). Zero still means
  // too few figures to say (the largest is cleared then).
  out.j2 = stats->max_delay_ms == 0 ? 0 : stats->average_delay_ms;
  out.j3 = stats->extra2;
  out.j4 = stats->sequence_second;
  out.j5 = stats->sequence_first;
  out.j6 = stats->redundancy_shortfall;
  out.j7 = stats->interval_ms;
  out.j8 = stats->extra5_to_8[0];
  out.j9 = stats->extra5_to_8[1];
  out.j10 = stats->extra5_to_8[2];
  out.j11 = stats->extra5_to_8[3];
  out.j12 = stats->extra9;
  out.j13 = stats->extra3;
  out.j14 = stats->extra4;
  // |out| lives on this stack frame, so the sink must copy what it wants to keep.
  return sink->GetJitterStatistics(uid, &out);
}

int AudioEngineWrapper::GetJitterStatisticsByPkt(int uid, int64_t* values, uint16_t* count) {
  IJitterStatistics* sink = jitter_.load();
  // No sink is an error here, while the recap and speaker reports return 0 in that case.
  if (sink == nullptr) return -1;
  return sink->GetJitterStatisticsByPkt(uid, reinterpret_cast<long long*>(values), count);
}

int AudioEngineWrapper::GetRecapStatistics(uint8_t* data, int length) {
  IJitterStatistics* sink = jitter_.load();
  if (sink == nullptr) return 0;
  return sink->GetRecapStatistics(data, length);
}

// Turns a flat array of uid and volume pairs into records. A count of 2 with {7, 120, 9, 80} gives
// uid 7 at 120 and uid 9 at 80. The list is also kept for speakerList, but only while a sink is
// registered.
int AudioEngineWrapper::GetSpeakersReport(int* speakers, int count, int totalLevel) {
  IJitterStatistics* sink = jitter_.load();
  if (sink == nullptr) return 0;
  IJitterStatistics::SpeakerInfo list[kSpeakerPairs];
  // |count| counts pairs, not integers. It is held to the size of the list, and a null array
  // counts as empty.
  const int n = speakers == nullptr ? 0 : std::clamp(count, 0, kSpeakerPairs);
  for (int i = 0; i < n; ++i) {
    list[i].uid = static_cast<uint32_t>(speakers[2 * i]);
    list[i].volume = static_cast<uint32_t>(speakers[2 * i + 1]);
  }
  {
    std::lock_guard<std::mutex> l(speakerMutex_);
    std::copy(list, list + kSpeakerPairs, speakers_);
  }
  // Called after the lock is released, so the sink may call speakerList from its callback.
  return sink->GetSpeakersReport(list, n, totalLevel);
}

// Copies from the last stored report. The result is |max| held to the list's size, not the number
// of speakers heard; |out| needs room for that many.
int AudioEngineWrapper::speakerList(IJitterStatistics::SpeakerInfo* out, int max) {
  std::lock_guard<std::mutex> l(speakerMutex_);
  const int n = std::clamp(max, 0, static_cast<int>(kSpeakerPairs));
  std::copy(speakers_, speakers_ + n, out);
  return n;
}

// Only the event number is passed on. The observer is loaded once, so a deregistration in between
// cannot make the pointer null.
void AudioEngineWrapper::OnEvent(int event, int value) {
  (void)value;
  if (IChatEngineObserver* o = observer_.load()) o->OnChatEngineEvent(event);
}
void AudioEngineWrapper::OnError(int error) {
  if (IChatEngineObserver* o = observer_.load()) o->OnChatEngineError(error);
}
void AudioEngineWrapper::OnWarning(int warning) {
  if (IChatEngineObserver* o = observer_.load()) o->OnChatEngineWarning(warning);
}
void AudioEngineWrapper::OnDeviceStateChange(const char* deviceId, int type, int state) {
  if (IChatEngineObserver* o = observer_.load()) o->OnAudioDeviceStateChange(deviceId, type, state);
}
void AudioEngineWrapper::OnCallInterrupted(bool interrupted) {
  Trace::Add(TavixRTC::kTraceStateInfo, TavixRTC::kTraceVoice, -1, "call is %s",
             interrupted ? "interrupted" : "uninterrupted");
  callInterrupted_ = interrupted;
}
void AudioEngineWrapper::OnStatus(uint32_t a, uint32_t b) {
  // Packs both values into one number: the low 8 bits of |a| on top, the low 24 bits of |b| below.
  // 2 and 5 give 0x02000005, which is 33554437. Higher bits are dropped.
  const uint32_t packed = ((a & 0xFFu) << 24) | (b & 0xFFFFFFu);
  if (IChatEngineObserver* o = observer_.load()) o->OnChatEngineStatus(static_cast<int>(packed));
}
void AudioEngineWrapper::OnSourceChange(TavixRTC::RoutingMode routing) {
  // A route change reported by the engine takes the same path as one asked for through the routing
  // key.
  setAudioOutputRouting(static_cast<AUDIO_OUTPUT_ROUTING>(routing));
}

// This and the getters after it take policyMutex_ themselves, so they must not be called with it
// held. Two calls in a row are not one consistent snapshot.
int AudioEngineWrapper::codecIndex() {
  std::lock_guard<std::mutex> l(policyMutex_);
  return codecIndex_;
}
int AudioEngineWrapper::framesPerPacket() {
  std::lock_guard<std::mutex> l(policyMutex_);
  return framesPerPacket_;
}
int AudioEngineWrapper::interleave() {
  std::lock_guard<std::mutex> l(policyMutex_);
  return interleave_;
}
int AudioEngineWrapper::dtxMode() {
  std::lock_guard<std::mutex> l(policyMutex_);
  return dtxMode_;
}
int64_t AudioEngineWrapper::codecSwitchTime() {
  std::lock_guard<std::mutex> l(policyMutex_);
  return codecSwitchTimeMs_;
}
bool AudioEngineWrapper::codecOverride() {
  std::lock_guard<std::mutex> l(policyMutex_);
  return codecOverride_;
}
bool AudioEngineWrapper::codecSpecified() {
  std::lock_guard<std::mutex> l(policyMutex_);
  return pinnedIndex_ >= 0;
}

// The caller owns the result. The engine inside it exists only after init.
IAudioEngine* createAudioEngine(MediaEngineContext& context, IChatEngineObserver* observer) {
  return new AudioEngineWrapper(context, observer);
}

// Gives null for a null engine, one of another class, or one that is not initialised. The pointer
// belongs to the wrapper and becomes invalid at terminate; being void, it must be cast back to the
// type videoSync() returns.
void* queryVideoSyncInterface(IAudioEngine* engine) {
  auto* w = dynamic_cast<AudioEngineWrapper*>(engine);
  return w != nullptr ? static_cast<void*>(w->videoSync()) : nullptr;
}

// Returns 0 even when the engine is null or of another class and nothing was set.
int setEnableVideoInAudio(IAudioEngine* engine) {
  if (auto* w = dynamic_cast<AudioEngineWrapper*>(engine)) w->setVideoStatus(true);
  return 0;
}

namespace {
// Fills the chat engine's makers table before main when this library is
// linked in.
struct Registrar {
  Registrar() {
    // The table is reached through a function call and not as a global object.
    MediaEngineMakers& m = mediaEngineMakers();
    m.createAudioEngine = createAudioEngine;
    m.queryVideoSyncInterface = queryVideoSyncInterface;
    m.setEnableVideoInAudio = setEnableVideoInAudio;
  }
};
// Exists for its constructor alone. No other code here refers to it, so a static archive must have
// this object file pulled in by another symbol for the registration to happen.
const Registrar registrar;
}  // namespace

}  // namespace media
}  // namespace tavix

// C linkage keeps the name unmangled, so it can be looked up as plain text. The observer is
// stored, not owned; null removes the current one.
extern "C" int registerAudioFrameObserver(tavix::media::IAudioFrameObserver* observer) {
  ExternalAudioFrameObserver.store(observer);
  return 0;
}
