// The media engine layer's audio engine: the chat engine's IAudioEngine over
// the voice engine. It turns "che.audio." parameters into voice engine calls,
// chooses the send codec by application mode, drives devices, volumes,
// recordings and effects, and carries every audio packet both ways.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "chat_engine/audio/parameter_connector.h"
#include "chat_engine/include/audio_engine.h"
#include "chat_engine/include/media_engine_makers.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "voice_engine/include/audio_engine_observer.h"
#include "voice_engine/include/audio_frame_observer.h"
#include "voice_engine/include/che_audio_processing.h"
#include "voice_engine/include/che_base.h"
#include "voice_engine/include/che_codec.h"
#include "voice_engine/include/che_hardware.h"
#include "voice_engine/include/che_network.h"
#include "voice_engine/include/che_transport.h"
#include "voice_engine/include/che_video_sync.h"
#include "voice_engine/include/che_volume_control.h"
#include "voice_engine/include/netjitter.h"

namespace tavix {
namespace media {

// Makes the voice engine and hands out its views; tests give doubles.
class VoiceEngineFactory {
 public:
  virtual ~VoiceEngineFactory() {}
  virtual TavixRTC::AudioEngine* Create(MediaEngineContext& context) = 0;
  virtual void Delete(TavixRTC::AudioEngine*& engine) = 0;
  virtual TavixRTC::ChEBase* Base(TavixRTC::AudioEngine* e) = 0;
  virtual TavixRTC::ChECodec* Codec(TavixRTC::AudioEngine* e) = 0;
  virtual TavixRTC::ChEAudioProcessing* Processing(TavixRTC::AudioEngine* e) = 0;
  virtual TavixRTC::ChEVolumeControl* Volume(TavixRTC::AudioEngine* e) = 0;
  virtual TavixRTC::ChEHardware* Hardware(TavixRTC::AudioEngine* e) = 0;
  virtual TavixRTC::ChENetwork* Network(TavixRTC::AudioEngine* e) = 0;
  virtual TavixRTC::ChEVideoSync* VideoSync(TavixRTC::AudioEngine* e) = 0;
};

// The voice engine of this process, its views by their GetInterface; a test
// may make the engine another way and keep the views.
class ProcessVoiceEngineFactory : public VoiceEngineFactory {
 public:
  TavixRTC::AudioEngine* Create(MediaEngineContext& context) override;
  void Delete(TavixRTC::AudioEngine*& engine) override;
  TavixRTC::ChEBase* Base(TavixRTC::AudioEngine* e) override;
  TavixRTC::ChECodec* Codec(TavixRTC::AudioEngine* e) override;
  TavixRTC::ChEAudioProcessing* Processing(TavixRTC::AudioEngine* e) override;
  TavixRTC::ChEVolumeControl* Volume(TavixRTC::AudioEngine* e) override;
  TavixRTC::ChEHardware* Hardware(TavixRTC::AudioEngine* e) override;
  TavixRTC::ChENetwork* Network(TavixRTC::AudioEngine* e) override;
  TavixRTC::ChEVideoSync* VideoSync(TavixRTC::AudioEngine* e) override;
};

// The process's voice engine.
VoiceEngineFactory& RealVoiceEngineFactory();

// The raw packet hook that nothing installs: with "che.audio.use_raw_stream"
// set, received packets go to it instead of the voice engine.
class CodingModuleFileObserver {
 public:
  virtual int OnPacket(unsigned uid, const unsigned char* data, unsigned short len, int codec,
                       unsigned ts, unsigned short seq) = 0;

 protected:
  virtual ~CodingModuleFileObserver() {}
};
extern std::atomic<CodingModuleFileObserver*> codingModuleFileObserver;

// Raised by the video engine when its file input restarts; the next packet
// sent starts a file used as audio input again, so both stay together.
std::atomic<bool>& fileInputRestartRequested();

class AudioEngineWrapper : public IAudioEngine,
                           public TavixRTC::ChETransport,
                           public TavixRTC::ChENetJitter,
                           public TavixRTC::AudioEngineObserver,
                           public config::ExternalParameterHasSlots {
 public:
  // Pairs of the speakers report the wrapper keeps and passes on.
  static constexpr int kSpeakerPairs = 16;
  // Temporary codec switch of "che.dovn_mode": estimates (kbit/s) and the
  // least time before switching back.
  static constexpr int kDovnSwitchBelow = 80;
  static constexpr int kDovnBackFrom = 101;
  static constexpr int64_t kDovnBackAfterMs = 12001;

  AudioEngineWrapper(MediaEngineContext& context, IChatEngineObserver* observer,
                     VoiceEngineFactory* factory = nullptr, TavixRTC::Clock* clock = nullptr);
  ~AudioEngineWrapper() override;

  // IAudioEngine, in its order.
  int init() override;
  int terminate() override;
  int registerTransport(IAudioTransport* transport) override;
  int deRegisterTransport() override;
  int receiveNetPacket(unsigned uid, const unsigned char* data, unsigned short len, int codec,
                       unsigned ts, unsigned short seq) override;
  int registerNetJitterStatistics(IJitterStatistics* statistics) override;
  int deRegisterNetJitterStatistics() override;
  int registerChatEngineObserver(IChatEngineObserver* observer) override;
  int deRegisterChatEngineObserver() override;
  int startCall() override;
  int stopCall() override;
  bool isCalling() override { return calling_.load(); }
  bool isCallInterrupted() override { return callInterrupted_.load(); }
  int startPlayoutNearendAudioFile(const char* file, int loop) override;
  int numOfCodecs() override;
  int getCodecInfo(int index, char* buffer, int length) override;
  int setCodec(int index) override;
  int setMultiFrameInterleave(int frames, int interleave) override;
  int setREDStatus(bool on) override;
  int setDTXStatus(DTX_MODE mode) override;
  int setAecType(AEC_TYPE type) override;
  int setAudioOutputRouting(AUDIO_OUTPUT_ROUTING routing) override;
  int setAgcStatus(bool on) override;
  int setNsStatus(bool on) override;
  int getJitterBufferMaxMetric() override { return 15; }
  int startDebugRecording(const char* file) override;
  int stopDebugRecording() override;
  int startRecapPlaying() override;
  int setRecapStatus(int status) override;
  int setNetJitterMaximumPlayoutDelay(int ms) override;
  int setNetJitterMinimumPlayoutDelay(int ms) override;
  int setNetJitterMaxPlayoutDelayWithUid(unsigned uid, int ms) override;
  int setNetJitterMinPlayoutDelayWithUid(unsigned uid, int ms) override;
  int setSpeakerStatus(bool on) override;
  int getPlayoutTS(unsigned uid, int* ts) override;
  int queryGameSoundStatus(bool& needed) override;
  int setSpeakersReportStatus(int interval, int smooth) override;
  int startCallRecording(const char* file) override;
  int stopCallRecording() override;
  int startDecodeRecording(const char* file, int rate) override;
  int stopDecodeRecording() override;
  int setMuteStatus(bool mute) override;
  int setAudioDeviceLayer(AUDIO_LAYERS layer) override;
  int getNumOfRecordingDevices(int& count) override;
  int getNumOfPlayoutDevices(int& count) override;
  int getRecordingDeviceName(int index, char* name, char* id) override;
  int getPlayoutDeviceName(int index, char* name, char* id) override;
  int getRecordingDeviceStatus(bool& ok) override;
  int getPlayoutDeviceStatus(bool& ok) override;
  int setRecordingDevice(int index, bool flag) override;
  int setRecordingDevice(const char* id, bool flag) override;
  int setPlayoutDevice(int index, bool flag) override;
  int setPlayoutDevice(const char* id, bool flag) override;
  int getCurrentRecordingDevice(char* id) override;
  int getCurrentPlayoutDevice(char* id) override;

  // The chat engine's and the collection's calls beyond the table.
  int prepareCall() override;
  int restoreProfile() override;
  int enableAPMmodules(int module, bool on) override;
  int restart() override;
  int updateClientRole(int role) override;
  bool isInited() const override { return inited_.load(); }
  int getAudioValue(AudioQuery query, int& value) override;

  // ChETransport.
  int SendPacket(const uint8_t* data, uint16_t len, uint32_t payloadType, int16_t frameClass,
                 uint32_t timestamp) override;
  // ChENetJitter.
  int GetJitterStatistics(int uid, JitterStatistics* stats) override;
  int GetJitterStatisticsByPkt(int uid, int64_t* values, uint16_t* count) override;
  int GetRecapStatistics(uint8_t* data, int length) override;
  int GetSpeakersReport(int* speakers, int count, int totalLevel) override;
  // AudioEngineObserver.
  void OnEvent(int event, int value) override;
  void OnError(int error) override;
  void OnWarning(int warning) override;
  void OnDeviceStateChange(const char* deviceId, int type, int state) override;
  void OnCallInterrupted(bool interrupted) override;
  void OnStatus(uint32_t a, uint32_t b) override;
  void OnSourceChange(TavixRTC::RoutingMode routing) override;

  // Wrapper operations of its own.
  int setVideoStatus(bool on);
  int setExternalJitterInfo(unsigned uid, int audioJitter, int videoJitter, bool videoReceived);
  int setupAudioMode();
  int resetUplinkModuleStatus();
  int setCodecByName(const char* name);
  int findCodecByName(const char* name);
  int setAppModeForEngine();
  int switchServerMode(bool mosaic);
  int setAudioExternalDevice(bool on);
  int setBssStatus(bool on);
  int setMusicDetect(bool on);
  int setExceptionDetection(bool on);
  int specifyCodec(const char* name);
  int disableAudio(bool disable);
  int bweStatus(bool on);
  // 1 transient suppression, 2 intelligibility, 3 downlink compression.
  int processingSwitch(int which, bool on);
  int setMuteOutput(bool mute);

  // Devices, volumes, recordings, files, effects, raw audio.
  int setMicrophoneDeviceVolume(int volume);
  int setSpeakerDeviceVolume(int volume);
  int getMicrophoneDeviceVolume(int& volume);
  int getSpeakerDeviceVolume(int& volume);
  int setRecordSignalMultiplier(int multiplier);
  int getRecordSignalMultiplier();
  int setPlayoutSignalMultiplier(int multiplier);
  int notifyAudioOutputRouting(int routing);
  int startNearEndRecording(const char* file);
  int stopNearEndRecording();
  int startFarEndRecording(const char* file);
  int stopFarEndRecording();
  int startPlayoutFarendAudioFile(const char* path, int cycle, bool toFarEndOnly, bool replace);
  int stopRenderFarendAudioFile();
  int pauseRenderFarendAudioFile(bool pause);
  int setRenderFarendAudioFileMode(bool replace);
  int setRenderFarendAudioFileVolume(int volume);
  int getRenderFarendAudioFileVolume();
  int getRenderFarendAudioFileLengthMs();
  int getRenderFarendAudioFilePlayedMs();
  int setAudioFilePositionMillisecond(int ms);
  int getAudioFilePositionMillisecond();
  int playEffect(unsigned id, const char* path, bool loop, double pitch, double pan, double gain);
  int preloadEffect(unsigned id, const char* path);
  int stopEffect(unsigned id);
  int unloadEffect(unsigned id);
  int pauseEffect(unsigned id);
  int resumeEffect(unsigned id);
  int stopAllEffects(bool);
  int pauseAllEffects(bool);
  int resumeAllEffects(bool);
  double getEffectsVolume();
  int setEffectsVolume(double volume);
  int placeSoundPosition(unsigned uid, double x, double y, double z);
  int setCaptureRawDataFormat(int rate, int channels, int mode);
  int setCaptureRawDataInterval(int samples);
  int setRenderRawDataFormat(int rate, int channels, int mode);
  int setRenderRawDataInterval(int samples);
  int setMixedRawDataFormat(int rate, int samples);
  int setAudioEarsBack(bool on);
  int switchRecordingMicSource() { return 0; }
  int setMicSensitivity(int level);
  int startMicrophoneTest(int interval);
  int stopMicrophoneTest();
  int startSpeakerTest(const char* path);
  int stopSpeakerTest();
  int startRecordIntro(const char* path, int a, int b);
  int stopRecordIntro();
  int queryUrlFileSampleRate(const char* url);
  int preselectAudioDevices();
  int setProfiledAgcConfig(int device, int routing, TavixRTC::AgcConfig& config);

  // The profiled AEC delay offset (ms) of a device; 0 outside the table.
  static int ProfiledAecDelayOffset(int device, bool useOpensl);

  // State read by tests and the parameter queries.
  int codecIndex();
  int framesPerPacket();
  int interleave();
  int dtxMode();
  int64_t codecSwitchTime();
  bool codecOverride();
  bool codecSpecified();
  int loudspeakerStatus() const { return loudspeakerStatus_.load(); }
  bool videoEnabled() const { return videoEnabled_.load(); }
  int clientRole() const { return clientRole_.load(); }
  unsigned short sendSequence() const { return sendSequence_.load(); }
  uint32_t sentPacketCount() const { return sentPackets_.load(); }
  uint32_t receivedPacketCount() const { return receivedPackets_.load(); }
  TavixRTC::ChEVideoSync* videoSync() const { return sync_; }
  // Copies of the last speakers report (at most kSpeakerPairs).
  int speakerList(IJitterStatistics::SpeakerInfo* out, int max);

 private:
  // Observers run on whichever thread sets a parameter; the destructor
  // closes the gate and waits for a running one before the engine goes.
  struct ObserverGate {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    bool open = true;
  };
  bool readBool(const char* key, bool fallback) const;
  int readInt(const char* key, int fallback) const;
  double readNumber(const char* key, double fallback) const;
  std::string readString(const char* key) const;
  bool write(const char* key, bool v);
  bool write(const char* key, int v);
  int engineMode() const;
  int appMode() const;
  void releaseViews();
  void connectObservers();
  int presetDevices(bool flag);
  int selectDeviceById(bool recording, const char* id, bool flag);
  void applyProfiledDelayOffset(int device);
  int64_t nowMs();

  MediaEngineContext& context_;
  MediaEngineParameterCollection* collection_;
  std::unique_ptr<config::ParameterConnector> connector_;
  VoiceEngineFactory* factory_;
  TavixRTC::Clock* clock_;

  std::atomic<bool> calling_{false};
  // Policy state: one lock, never held across a voice engine call or a
  // parameter write (capture sends under the engine's callback lock; writes
  // run observers).
  std::mutex policyMutex_;
  int codecIndex_ = 0;
  int framesPerPacket_ = 1;
  int interleave_ = 0;
  int dtxMode_ = 0;
  int64_t codecSwitchTimeMs_ = -1;
  bool codecOverride_ = false;
  int pinnedIndex_ = -1;  // "che.audio.specify.codec" resolved; -1 none

  std::atomic<bool> red_{false};
  int audioMode_ = 3;
  int sampleRate_ = 0;
  int recordingDevice_ = 7;
  bool useBuiltinAec_ = false;
  bool howlingControl_ = true;
  std::atomic<int> aecType_{5};
  std::atomic<int> loudspeakerStatus_{1};
  std::atomic<bool> aecOn_{false}, agcOn_{false}, nsOn_{false}, bssOn_{false};
  std::atomic<bool> speakerphone_{false};
  std::atomic<bool> musicDetection_{false}, exceptionDetection_{true};
  int agcGain_ = 0;
  std::atomic<bool> inited_{false};
  std::atomic<bool> audioStoppedByParameter_{false};
  std::atomic<bool> callInterrupted_{false};
  int aecDelayOffset_ = 0;
  std::atomic<bool> videoEnabled_{false};
  std::atomic<int> clientRole_{0};
  std::atomic<bool> restarting_{false};
  std::atomic<uint32_t> receivedPackets_{0};
  std::atomic<unsigned short> sendSequence_{0};
  std::atomic<uint32_t> sentPackets_{0};
  std::atomic<int> lastNetworkType_{2};
  std::atomic<bool> earsBack_{false};
  bool observersConnected_ = false;

  TavixRTC::AudioEngine* engine_ = nullptr;
  TavixRTC::ChEBase* base_ = nullptr;
  TavixRTC::ChECodec* codec_ = nullptr;
  TavixRTC::ChEAudioProcessing* apm_ = nullptr;
  TavixRTC::ChEVolumeControl* volume_ = nullptr;
  TavixRTC::ChEHardware* hardware_ = nullptr;
  TavixRTC::ChENetwork* network_ = nullptr;
  TavixRTC::ChEVideoSync* sync_ = nullptr;

  std::atomic<IAudioTransport*> transport_{nullptr};
  std::atomic<IJitterStatistics*> jitter_{nullptr};
  std::atomic<IChatEngineObserver*> observer_;
  std::mutex speakerMutex_;
  IJitterStatistics::SpeakerInfo speakers_[kSpeakerPairs];
  std::shared_ptr<ObserverGate> gate_;
};

// Exported makers of the wrapper (the chat engine reaches them through its
// makers table, filled when this library is linked in).
IAudioEngine* createAudioEngine(MediaEngineContext& context, IChatEngineObserver* observer);
void* queryVideoSyncInterface(IAudioEngine* engine);
int setEnableVideoInAudio(IAudioEngine* engine);

}  // namespace media
}  // namespace tavix

extern "C" int registerAudioFrameObserver(tavix::media::IAudioFrameObserver* observer);
