// The audio side of the media engine layer: the engine core's packet sink,
// statistics source and event sink, and the audio engine the chat engine
// owns.
#pragma once

#include <cstdint>

namespace tavix {
namespace media {

// Outgoing audio packets, called on the voice engine's capture thread.
class IAudioTransport {
 public:
  virtual int sendAudioPacket(const unsigned char* data, unsigned short length, int payloadType,
                              int flag, unsigned timestamp, unsigned short sequence) = 0;

 protected:
  virtual ~IAudioTransport() {}
};

// Statistics the audio engine asks the engine core for, and the speakers
// report it hands over.
class IJitterStatistics {
 public:
  // j0..j14 by position: j1 the loss in percent, j4 0xFFFFFFFF when absent.
  struct JitterStatistics {
    uint16_t j0 = 0;
    uint16_t j1 = 0;
    uint32_t j2 = 0;
    uint32_t j3 = 0;
    uint32_t j4 = 0xFFFFFFFF;
    uint32_t j5 = 0;
    uint16_t j6 = 0;
    uint16_t j7 = 0;
    uint16_t j8 = 0, j9 = 0, j10 = 0, j11 = 0, j12 = 0, j13 = 0, j14 = 0;
  };
  // Laid out as the engine's AudioVolumeInfo.
  struct SpeakerInfo {
    uint32_t uid = 0;
    uint32_t volume = 0;
  };

  virtual ~IJitterStatistics() {}
  virtual int GetJitterStatistics(int uid, JitterStatistics* stats) = 0;
  virtual int GetRecapStatistics(unsigned char* buffer, int length) = 0;
  virtual int GetJitterStatisticsByPkt(int uid, long long* value, unsigned short* count) = 0;
  virtual int GetSpeakersReport(SpeakerInfo* list, int count, int totalVolume) = 0;
};

// Events, errors, warnings, status and device changes of the media engine.
class IChatEngineObserver {
 public:
  virtual void OnChatEngineEvent(int event) = 0;
  virtual void OnChatEngineError(int error) = 0;
  virtual void OnChatEngineWarning(int warning) = 0;
  virtual void OnChatEngineStatus(int status) = 0;
  virtual void OnAudioDeviceStateChange(const char* deviceId, int deviceType, int state) = 0;
  virtual void OnVideoDeviceStateChange(const char* deviceId, int deviceType, int state) = 0;

 protected:
  virtual ~IChatEngineObserver() {}
};

enum DTX_MODE { DTX_OFF = 0, DTX_ON = 2 };
enum AEC_TYPE { AEC_TYPE_0 = 0, AEC_TYPE_1, AEC_TYPE_2, AEC_TYPE_3, AEC_TYPE_4, AEC_TYPE_5 };
enum AUDIO_OUTPUT_ROUTING { AUDIO_OUTPUT_ROUTING_DEFAULT = -1 };
enum AUDIO_LAYERS { AUDIO_LAYER_DEFAULT = 0 };

// The media engine's audio engine, members in their table order.
class IAudioEngine {
 public:
  virtual ~IAudioEngine() {}
  virtual int init() = 0;
  virtual int terminate() = 0;
  virtual int registerTransport(IAudioTransport* transport) = 0;
  virtual int deRegisterTransport() = 0;
  virtual int receiveNetPacket(unsigned uid, const unsigned char* data, unsigned short length,
                               int codec, unsigned timestamp, unsigned short sequence) = 0;
  virtual int registerNetJitterStatistics(IJitterStatistics* statistics) = 0;
  virtual int deRegisterNetJitterStatistics() = 0;
  virtual int registerChatEngineObserver(IChatEngineObserver* observer) = 0;
  virtual int deRegisterChatEngineObserver() = 0;
  virtual int startCall() = 0;
  virtual int stopCall() = 0;
  virtual bool isCalling() = 0;
  virtual bool isCallInterrupted() = 0;
  virtual int startPlayoutNearendAudioFile(const char* file, int loop) = 0;
  virtual int numOfCodecs() = 0;
  virtual int getCodecInfo(int index, char* buffer, int length) = 0;
  virtual int setCodec(int index) = 0;
  virtual int setMultiFrameInterleave(int frames, int interleave) = 0;
  virtual int setREDStatus(bool on) = 0;
  virtual int setDTXStatus(DTX_MODE mode) = 0;
  virtual int setAecType(AEC_TYPE type) = 0;
  virtual int setAudioOutputRouting(AUDIO_OUTPUT_ROUTING routing) = 0;
  virtual int setAgcStatus(bool on) = 0;
  virtual int setNsStatus(bool on) = 0;
  virtual int getJitterBufferMaxMetric() = 0;
  virtual int startDebugRecording(const char* file) = 0;
  virtual int stopDebugRecording() = 0;
  virtual int startRecapPlaying() = 0;
  virtual int setRecapStatus(int status) = 0;
  virtual int setNetJitterMaximumPlayoutDelay(int ms) = 0;
  virtual int setNetJitterMinimumPlayoutDelay(int ms) = 0;
  virtual int setNetJitterMaxPlayoutDelayWithUid(unsigned uid, int ms) = 0;
  virtual int setNetJitterMinPlayoutDelayWithUid(unsigned uid, int ms) = 0;
  virtual int setSpeakerStatus(bool on) = 0;
  virtual int getPlayoutTS(unsigned uid, int* ts) = 0;
  virtual int queryGameSoundStatus(bool& on) = 0;
  virtual int setSpeakersReportStatus(int interval, int smooth) = 0;
  virtual int startCallRecording(const char* file) = 0;
  virtual int stopCallRecording() = 0;
  virtual int startDecodeRecording(const char* file, int uid) = 0;
  virtual int stopDecodeRecording() = 0;
  virtual int setMuteStatus(bool mute) = 0;
  virtual int setAudioDeviceLayer(AUDIO_LAYERS layer) = 0;
  virtual int getNumOfRecordingDevices(int& count) = 0;
  virtual int getNumOfPlayoutDevices(int& count) = 0;
  virtual int getRecordingDeviceName(int index, char* name, char* id) = 0;
  virtual int getPlayoutDeviceName(int index, char* name, char* id) = 0;
  virtual int getRecordingDeviceStatus(bool& ok) = 0;
  virtual int getPlayoutDeviceStatus(bool& ok) = 0;
  virtual int setRecordingDevice(int index, bool keep) = 0;
  virtual int setRecordingDevice(const char* id, bool keep) = 0;
  virtual int setPlayoutDevice(int index, bool keep) = 0;
  virtual int setPlayoutDevice(const char* id, bool keep) = 0;
  virtual int getCurrentRecordingDevice(char* id) = 0;
  virtual int getCurrentPlayoutDevice(char* id) = 0;

  // The wrapper's own operations that the chat engine and the parameter
  // collection call. They follow the interface's members so that its order
  // stays as it is; an engine without them answers 0 or false.
  virtual int prepareCall() { return 0; }
  virtual int restoreProfile() { return 0; }
  // Module 1 echo cancellation, 2 gain control, 3 noise suppression.
  virtual int enableAPMmodules(int module, bool on) {
    (void)module, (void)on;
    return 0;
  }
  virtual int restart() { return 0; }
  virtual int updateClientRole(int role) {
    (void)role;
    return 0;
  }
  virtual bool isInited() const { return false; }

  // Values the parameter queries ask the wrapper for; 0 with |value| set, or
  // non-zero when the engine cannot tell.
  enum AudioQuery {
    kSpeakerVolume,
    kMicrophoneVolume,
    kMixingFileLengthMs,
    kMixingFilePlayedMs,
    kMixingFilePositionMs,
    kFileAsPlayoutVolume,
    kEffectsVolumePercent,
    kRecordSignalMultiplier,
    kAgcStatus,
    kNsStatus,
    kAecStatus,
  };
  virtual int getAudioValue(AudioQuery query, int& value) {
    (void)query, (void)value;
    return -1;
  }
};

}  // namespace media
}  // namespace tavix
