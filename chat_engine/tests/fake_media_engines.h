// Audio and video engines for tests of the chat engine, the parameter
// collection and the bridge: every operation answers 0 (false), and the ones
// those tests look at count their calls and keep their arguments.
#pragma once

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "chat_engine/include/chat_engine.h"

namespace tavix {
namespace media {
namespace testing {

// Most operations ignore their arguments and leave output parameters untouched. Tests steer the
// outcome through the public result fields and read the counters and lists directly; a test that
// needs real device answers overrides single methods in a subclass.
class FakeAudioEngine : public IAudioEngine {
 public:
  // |inited| becomes true even when |initResult| is an error, so isInited tells that init was
  // called, not that it succeeded.
  int init() override { ++inits; inited = true; return initResult; }
  // Only counts the call: |inited| and |calling| keep their values, so isInited still answers true
  // afterwards.
  int terminate() override { ++terminates; return 0; }
  int startCall() override { ++startCalls; calling = true; return 0; }
  int stopCall() override { ++stopCalls; calling = false; return 0; }
  bool isCalling() override { return calling; }
  int setCodec(int index) override { codecs.push_back(index); return 0; }
  // Notes which thread delivered the packet, so a test can check that packets arrive on the
  // expected one. The payload is not kept, only its length.
  int receiveNetPacket(unsigned uid, const unsigned char* data, unsigned short length, int codec,
                       unsigned timestamp, unsigned short sequence) override {
    (void)uid, (void)data, (void)codec, (void)timestamp, (void)sequence;
    // Zeroed first, so if the name cannot be read the buffer is still a valid empty string.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    {
      // The lock covers just the string, which a test thread may copy while a packet is being
      // delivered.
      std::lock_guard<std::mutex> guard(threadLock);
      receiveThread = name;
    }
    lastLength = length;
    // Counted last: a test that waits for the counter to move then finds the thread name and
    // length of that packet already stored.
    ++received;
    return 0;
  }
  // Returns a copy made under the lock. Reading |receiveThread| directly could meet a string that
  // is being assigned.
  std::string lastReceiveThread() {
    std::lock_guard<std::mutex> guard(threadLock);
    return receiveThread;
  }
  int prepareCall() override { ++prepares; return 0; }
  int restoreProfile() override { ++restores; return 0; }
  // Packs the module and the switch into one number: module 3 on gives 31, and off gives 30. The
  // last digit is the state and the rest is the module.
  int enableAPMmodules(int module, bool on) override {
    apm.push_back(module * 10 + (on ? 1 : 0));
    return 0;
  }
  // Counts the attempt whatever |restartResult| says, so failed restarts are included.
  int restart() override { ++restarts; return restartResult; }
  int updateClientRole(int role) override { roles.push_back(role); return 0; }
  bool isInited() const override { return inited; }

  int registerTransport(IAudioTransport* transport) override { (void)transport; return 0; }
  int deRegisterTransport() override { return 0; }
  int registerNetJitterStatistics(IJitterStatistics* statistics) override { (void)statistics; return 0; }
  int deRegisterNetJitterStatistics() override { return 0; }
  int registerChatEngineObserver(IChatEngineObserver* observer) override { (void)observer; return 0; }
  int deRegisterChatEngineObserver() override { return 0; }
  bool isCallInterrupted() override { return false; }
  int startPlayoutNearendAudioFile(const char* file, int loop) override { (void)file; (void)loop; return 0; }
  int numOfCodecs() override { return 0; }
  int getCodecInfo(int index, char* buffer, int length) override { (void)index; (void)buffer; (void)length; return 0; }
  // Writes both numbers into the shared log, so frames 8 and interleave 5 read "frames 8 5". One
  // log for several setters lets a test check their order as well as their values.
  int setMultiFrameInterleave(int frames, int interleave) override {
    calls.push_back("frames " + std::to_string(frames) + " " + std::to_string(interleave));
    return 0;
  }
  int setREDStatus(bool on) override { (void)on; return 0; }
  // The mode is logged by its enum value before |dtxResult| is returned, so a refused mode appears
  // in the log too.
  int setDTXStatus(DTX_MODE mode) override {
    calls.push_back("dtx " + std::to_string(static_cast<int>(mode)));
    return dtxResult;
  }
  int setAecType(AEC_TYPE type) override { (void)type; return 0; }
  int setAudioOutputRouting(AUDIO_OUTPUT_ROUTING routing) override { (void)routing; return 0; }
  int setAgcStatus(bool on) override { (void)on; return 0; }
  int setNsStatus(bool on) override { (void)on; return 0; }
  int getJitterBufferMaxMetric() override { return 0; }
  int startDebugRecording(const char* file) override { (void)file; return 0; }
  int stopDebugRecording() override { return 0; }
  int startRecapPlaying() override { return 0; }
  int setRecapStatus(int status) override { (void)status; return 0; }
  int setNetJitterMaximumPlayoutDelay(int ms) override {
    calls.push_back("max delay " + std::to_string(ms));
    return 0;
  }
  int setNetJitterMinimumPlayoutDelay(int ms) override {
    calls.push_back("min delay " + std::to_string(ms));
    return 0;
  }
  // Unlike the two setters above, the variants for a single uid leave no entry in |calls|.
  int setNetJitterMaxPlayoutDelayWithUid(unsigned uid, int ms) override { (void)uid; (void)ms; return 0; }
  int setNetJitterMinPlayoutDelayWithUid(unsigned uid, int ms) override { (void)uid; (void)ms; return 0; }
  int setSpeakerStatus(bool on) override { (void)on; return 0; }
  int getPlayoutTS(unsigned uid, int* ts) override { (void)uid; (void)ts; return 0; }
  int queryGameSoundStatus(bool& on) override { (void)on; return 0; }
  int setSpeakersReportStatus(int interval, int smooth) override { (void)interval; (void)smooth; return 0; }
  int startCallRecording(const char* file) override { (void)file; return 0; }
  int stopCallRecording() override { return 0; }
  int startDecodeRecording(const char* file, int uid) override { (void)file; (void)uid; return 0; }
  int stopDecodeRecording() override { return 0; }
  int setMuteStatus(bool mute) override { (void)mute; return 0; }
  int setAudioDeviceLayer(AUDIO_LAYERS layer) override { (void)layer; return 0; }
  int getNumOfRecordingDevices(int& count) override { (void)count; return 0; }
  // Reports success without writing |count|, so a caller sees whatever it put there; it must start
  // from a known value such as 0.
  int getNumOfPlayoutDevices(int& count) override { (void)count; return 0; }
  int getRecordingDeviceName(int index, char* name, char* id) override { (void)index; (void)name; (void)id; return 0; }
  // Success here does not mean the buffers were filled. A caller that reads them has to clear them
  // first or use a subclass that writes names.
  int getPlayoutDeviceName(int index, char* name, char* id) override { (void)index; (void)name; (void)id; return 0; }
  int getRecordingDeviceStatus(bool& ok) override { (void)ok; return 0; }
  int getPlayoutDeviceStatus(bool& ok) override { (void)ok; return 0; }
  int setRecordingDevice(int index, bool keep) override { (void)index; (void)keep; return 0; }
  int setRecordingDevice(const char* id, bool keep) override { (void)id; (void)keep; return 0; }
  int setPlayoutDevice(int index, bool keep) override { (void)index; (void)keep; return 0; }
  int setPlayoutDevice(const char* id, bool keep) override { (void)id; (void)keep; return 0; }
  int getCurrentRecordingDevice(char* id) override { (void)id; return 0; }
  int getCurrentPlayoutDevice(char* id) override { (void)id; return 0; }

  // The return values for init, restart and setDTXStatus. Set a nonzero value before the call to
  // play a failure.
  int initResult = 0;
  int restartResult = 0;
  int dtxResult = 0;
  // The settings calls in order ("dtx 2", "frames 8 5", "min delay 80").
  std::vector<std::string> calls;
  bool inited = false;
  bool calling = false;
  int inits = 0, terminates = 0, startCalls = 0, stopCalls = 0, prepares = 0, restores = 0;
  int restarts = 0;
  // Atomic because packets may come in on another thread than the one that reads the count; the
  // other counters are plain integers.
  std::atomic<int> received{0};
  unsigned short lastLength = 0;  // written before |received| counts it
  // The name of the thread of the last receiveNetPacket.
  std::mutex threadLock;
  // Guarded by |threadLock|; read it through lastReceiveThread.
  std::string receiveThread;
  std::vector<int> codecs;
  std::vector<int> apm;  // module * 10 + on
  std::vector<int> roles;
};

// Capture, local rendering and the codec and size setters leave a trace, either in |calls| or in a
// list of their own. Queries such as numOfCodecs answer 0, which reads as an empty list.
class FakeVideoEngine : public IVideoEngine {
 public:
  int init() override { ++inits; return initResult; }
  int terminate() override { ++terminates; return 0; }
  // The type is recorded by its enum value even when |codecResult| makes the call fail, so the
  // list holds attempts rather than accepted codecs.
  int setCodec(VideoCodecType type) override { codecs.push_back(static_cast<int>(type)); return codecResult; }
  int receiveNetPacket(unsigned uid, const IVideoListener::PacketInfo& info) override {
    (void)uid;
    ++received;
    lastFrame = info.frameNumber;
    return 0;
  }
  // Roles are kept as a history, but |videoEnabledSeen| holds just the flag of the latest call.
  int setClientRole(int role, bool videoEnabled) override {
    roles.push_back(role);
    videoEnabledSeen = videoEnabled;
    return 0;
  }

  int receiveRtcpPacket(unsigned uid, const unsigned char* data, unsigned length, bool fromServer) override { (void)uid; (void)data; (void)length; (void)fromServer; return 0; }
  int setListener(IVideoListener* listener) override { (void)listener; return 0; }
  int deregisterTransport() override { return 0; }
  int checkUserOffline() override { return 0; }
  // The attempt is logged first, and |capturing| turns true only if |captureResult| is 0. After a
  // failed start the log has "start capture" while isCapturing keeps its earlier answer.
  int startCapture(CaptureCapability* capability) override {
    (void)capability;
    calls.push_back("start capture");
    if (captureResult == 0) capturing = true;
    return captureResult;
  }
  // Logs and succeeds even if nothing was being captured, so a needless stop shows up in |calls|.
  int stopCapture() override {
    calls.push_back("stop capture");
    capturing = false;
    return 0;
  }
  bool isCapturing() override { return capturing; }
  int setRotateCapturedFrames(int rotation, int flags) override { (void)rotation; (void)flags; return 0; }
  // Logs the uid but keeps no state: isRemoteRendering answers false even after this call.
  int startRemoteRender(unsigned uid) override {
    calls.push_back("remote render " + std::to_string(uid));
    return 0;
  }
  int stopRemoteRender() override { return 0; }
  bool isRemoteRendering() override { return false; }
  // Sets |localRendering|, which has no getter in this class; tests read the field itself.
  int startLocalRender() override {
    calls.push_back("local render");
    localRendering = true;
    return 0;
  }
  int stopLocalRender() override {
    calls.push_back("stop local render");
    localRendering = false;
    return 0;
  }
  int numOfCodecs() override { return 0; }
  int getCodecInfo(int index, char* buffer, int length) override { (void)index; (void)buffer; (void)length; return 0; }
  int numOfCodecSizes() override { return 0; }
  int getCodecSizeInfo(int index, char* buffer, int length) override { (void)index; (void)buffer; (void)length; return 0; }
  int setCodecResolution(unsigned short width, unsigned short height) override {
    calls.push_back("resolution " + std::to_string(width) + "x" + std::to_string(height));
    return 0;
  }
  int setMaxVideoBitrate(unsigned int bitrate) override {
    calls.push_back("max bitrate " + std::to_string(bitrate));
    return 0;
  }
  int getSendTargetBitRate() override { return 0; }
  int RequestEncodeKeyFrame() override { return 0; }
  // Keeps the four values in the order size, frame rate, bitrate: 640, 360, 15 and 400 become
  // "parameters 640x360 15 400".
  int setVideoParameters(int width, int height, int frameRate, int bitrate) override {
    calls.push_back("parameters " + std::to_string(width) + "x" + std::to_string(height) + " " +
                    std::to_string(frameRate) + " " + std::to_string(bitrate));
    return 0;
  }
  // Here the bitrate comes before the frame rate, the reverse of the "parameters" entry.
  int setCodecRates(unsigned int bitrate, unsigned int frameRate) override {
    calls.push_back("rates " + std::to_string(bitrate) + " " + std::to_string(frameRate));
    return 0;
  }
  int RequestSendKeyFrame(unsigned uid) override { (void)uid; return 0; }
  int numberOfCaptureDevices() override { return 0; }
  int getCaptureDevice(int index, char* name, int nameSize, char* id, int idSize) override { (void)index; (void)name; (void)nameSize; (void)id; (void)idSize; return 0; }
  // Neither form of camera choice is logged; a test that cares overrides the one it needs.
  int setCaptureDevice(int index) override { (void)index; return 0; }
  int setCaptureDevice(const char* id) override { (void)id; return 0; }
  // The stream type is written as its enum value after the uid.
  int requestEncodeStreamByUser(unsigned uid, VideoStreamType type) override {
    calls.push_back("stream " + std::to_string(uid) + " " + std::to_string(static_cast<int>(type)));
    return 0;
  }
  int setVideoMinimumPlayout(unsigned uid, int ms) override { (void)uid; (void)ms; return 0; }
  int setActualSendBitrate(int first, int second) override { (void)first; (void)second; return 0; }
  int notifyNetworkType(unsigned uid, int networkType) override { (void)uid; (void)networkType; return 0; }

  // The outcomes of init, setCodec and startCapture, which a test sets before the call it wants to
  // fail.
  int initResult = 0;
  int codecResult = 0;
  int captureResult = 0;
  bool capturing = false, localRendering = false;
  // The settings and render calls in order ("resolution 640x360").
  std::vector<std::string> calls;
  int inits = 0, terminates = 0;
  std::atomic<int> received{0};
  unsigned lastFrame = 0;
  bool videoEnabledSeen = false;
  std::vector<int> codecs;
  std::vector<int> roles;
};

// A chat engine that owns one fake audio and one fake video engine.
class FakeChatEngine : public IChatEngine {
 public:
  // Only sets a flag and frees nothing, so the fake can live on the stack or as a member, and can
  // still be inspected after its user has released it.
  void release() override { released = true; }
  // The observer is ignored, and a failure set in |audio.initResult| comes back as the failure of
  // the chat engine.
  int init(IChatEngineObserver*) override { return audio.init(); }
  // Does not call init on the video engine, so |video.inits| stays 0 here. Failure depends on
  // |videoFails| alone, and repeated calls give the same answer.
  int initVideo() override { return videoFails ? -2 : 0; }
  int terminate() override {
    // Takes the packet count at the moment of shutdown. If |audio.received| is higher later,
    // packets still came in after terminate. The audio and video engines are not terminated
    // themselves, so their own counters do not move.
    audioReceivedAtTerminate = audio.received.load();
    return ++terminates, 0;
  }
  // Goes straight to the audio fake's startCall, so |startCalls| grows and |prepares| does not.
  int startCall() override { return audio.startCall(); }
  int stopCall() override { return audio.stopCall(); }
  bool isCalling() override { return audio.calling; }
  int setParameters(const char*) override { return -1; }
  int getParameters(const char*, char*, size_t*) override { return -1; }
  IAudioEngine* getAudioEngine() override { return &audio; }
  // With |videoFails| set this gives null, in step with the -2 from initVideo, so callers meet
  // both signs of a missing video engine.
  IVideoEngine* getVideoEngine() override { return videoFails ? nullptr : &video; }
  int getEngineEvents(ChatEngineEventData&) override { return 0; }
  // The setters refuse with -22 and store nothing, the same code the tests expect from the real
  // chat engine.
  int setBoolParameter(const char*, bool) override { return -22; }
  int setIntParameter(const char*, int) override { return -22; }
  int setNumberParameter(const char*, double) override { return -22; }
  int setStringParameter(const char*, const char*) override { return -22; }
  int setObjectParameter(const char*, const char*) override { return -22; }
  // Leaves the result pointer as it was, so a caller must check the code before using it.
  int getParameter(const char*, const char*, util::AutoPtr<util::IString>&) override { return -22; }

  // Held by value: pointers from the getters stay valid as long as this object and must not be
  // deleted.
  FakeAudioEngine audio;
  FakeVideoEngine video;
  bool videoFails = false;
  bool released = false;
  int terminates = 0;
  // The audio packets received when terminate came.
  int audioReceivedAtTerminate = -1;
};

}  // namespace testing
}  // namespace media
}  // namespace tavix
