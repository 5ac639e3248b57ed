// The centre of the media engine's video road: it owns the send coding
// module, the video processing module, the packer with the send RTP/RTCP
// module, the engine's unpacker, the capture side, the render manager, the
// sync module and the back-channel manager, and implements the callbacks of
// all of them. Packets and events leave through IVideoListener, status codes
// through IChatEngineObserver.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat_engine/include/audio_engine.h"
#include "chat_engine/include/video_engine.h"
#include "chat_engine/parameters/config_templates.h"
#include "chat_engine/video_engine/video_engine_faces.h"
#include "chat_engine/video_engine/video_frame_observer.h"
#include "modules/bitrate_controller/bitrate_controller.h"
#include "modules/rtp_rtcp/interface/remote_bitrate_estimator.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "modules/video_coding/video_coding.h"
#include "modules/video_coding/video_receiver.h"
#include "video_engine/render/external_render_factory.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "system_wrappers/interface/process_thread.h"
#include "video_engine/processing/video_processing.h"
#include "video_engine/render/vie_render_manager.h"
#include "video_engine/vie_packer.h"
#include "video_engine/vie_remb.h"
#include "video_engine/vie_sync_module.h"
#include "video_engine/vie_unpacker.h"
#include "voice_engine/include/che_video_sync.h"

namespace tavix {
namespace media {

// The receiver-side bandwidth estimator of the send RTP/RTCP module: the
// single-stream kind, switching to the absolute-send-time kind while packets
// carry that extension and back after 30 packets without it.
class WrappingBitrateEstimator : public TavixRTC::RemoteBitrateEstimator {
 public:
  static constexpr int kStreamTimeOutPackets = 30;
  WrappingBitrateEstimator(TavixRTC::RemoteBitrateObserver* observer, TavixRTC::Clock* clock,
                           TavixRTC::RateControlType controlType, uint32_t minBitrate);
  ~WrappingBitrateEstimator() override;
  void OnRttUpdate(uint32_t rtt) override;
  void IncomingPacket(int64_t arrivalTimeMs, size_t payloadSize,
                      const TavixRTC::RTPHeader& header) override;
  void RemoveStream(unsigned int ssrc) override;
  bool LatestEstimate(std::vector<unsigned int>* ssrcs, unsigned int* bitrate) const override;
  bool GetStats(void* output) const override;
  int32_t Process() override;
  int32_t TimeUntilNextProcess() override;
  bool usingAbsoluteSendTime() const { return usingAbsoluteSendTime_; }

 private:
  void PickEstimator();
  TavixRTC::RemoteBitrateObserver* observer_;
  TavixRTC::Clock* clock_;
  mutable std::mutex lock_;
  TavixRTC::RateControlType controlType_;
  uint32_t minBitrate_;
  std::unique_ptr<TavixRTC::RemoteBitrateEstimator> estimator_;
  bool usingAbsoluteSendTime_ = false;
  int packetsSinceAbsoluteSendTime_ = 0;
};

// What the coding modules and the back-channel manager read of the engine
// through its Config: the engine mode, the low-network mode, the network
// types and whether the own FEC-protected video mode is on.
class VideoEngineEnvironment : public TavixRTC::BcEngineEnvironment {
 public:
  explicit VideoEngineEnvironment(MediaEngineContext& context) : context_(context) {}
  int EngineMode() const override;
  bool DovnMode() const override;
  int LocalNetworkType() const override;
  int RemoteNetworkType() const override;
  bool OwnVideoMode() const override;

 private:
  MediaEngineContext& context_;
};

// Every new engine's listener until one is set, so that the engine never
// calls through a null listener before deregisterTransport.
class DummyVideoListener : public IVideoListener {
 public:
  int sendVideoPacket(const PacketInfo&) override { return 0; }
  int sendVideoRtcpPacket(unsigned, const uint8_t*, uint16_t, bool) override { return 0; }
  void onRemoteFirstFrameDrawed(int, unsigned, int, int) override {}
  void onLocalFirstFrameDrawed(int, int) override {}
  void onRemoteFirstFrameDecoded(unsigned, int, int) override {}
  void onRemoteVideoInterrupted(unsigned, int) override {}
  void onVideoStat(const LocalVideoStat&, RemoteVideoStat*, int) override {}
  void switchVideoStream(unsigned, VideoStreamType) override {}
  void onBandWidthLevelChanged(int) override {}
  void onVideoViewSizeChanged(int, int, int) override {}
  void onEncodeVideoSEI(char**, int*) override {}
  void onVideoSizeChanged(unsigned, int, int, int) override {}
};
extern DummyVideoListener dummyVideoListener;

// The coding module's quality-mode wish applied to the preprocessor.
class QMVideoSettingsCallback : public TavixRTC::VCMQMSettingsCallback {
 public:
  explicit QMVideoSettingsCallback(TavixRTC::VideoProcessingModule* vpm) : vpm_(vpm) {}
  int32_t SetVideoQMSettings(uint32_t frameRate, uint32_t width, uint32_t height) override {
    return vpm_->SetTargetResolution(width, height, frameRate);
  }

 private:
  TavixRTC::VideoProcessingModule* vpm_;
};

// Capture kinds beside the camera indexes.
enum VideoCaptureKind {
  kCaptureExternal = 1024,
  kCaptureExternalPush = 1025,
  kCaptureScreen = 2048,
  kCaptureWindow = 2049,
};
extern const char kCaptureInvalidId[];

// Optional neighbours given at construction; null members take the
// defaults (the engine's own capture side, the process-wide users).
struct VideoEngineFaces {
  IVideoUserDirectory* users = nullptr;
  IVideoInput* input = nullptr;  // owned by the caller when given
  // The engine's tick clock (time-outs, periods); null: real time.
  TavixRTC::Clock* clock = nullptr;
};

class VideoEngine : public IVideoEngine,
                    public TavixRTC::ViEFrameCallback,
                    public TavixRTC::VCMPacketizationCallback,
                    public TavixRTC::VCMSendStatisticsCallback,
                    public TavixRTC::VCMFrameTypeCallback,
                    public TavixRTC::VCMReceiveCallback,
                    public TavixRTC::ViEPackerReceiver,
                    public TavixRTC::ViEUnpackerReceiver,
                    public TavixRTC::VideoQualityListener,
                    public TavixRTC::ViEUnpackerBcManager,
                    public TavixRTC::ViEDelaySyncCallback,
                    public PipelineDestination,
                    public TavixRTC::ViEFrameProviderBase,
                    public TavixRTC::VideoRenderListener,
                    public config::ExternalParameterHasSlots {
 public:
  VideoEngine(MediaEngineContext& context, IChatEngineObserver* observer,
              TavixRTC::ChEVideoSync* voiceSync, const VideoEngineFaces& faces = {});
  ~VideoEngine() override;
  VideoEngine(const VideoEngine&) = delete;
  VideoEngine& operator=(const VideoEngine&) = delete;

  // --- IVideoEngine ---
  int init() override;
  int terminate() override;
  int receiveNetPacket(unsigned uid, const IVideoListener::PacketInfo& info) override;
  int receiveRtcpPacket(unsigned uid, const unsigned char* data, unsigned length,
                        bool fromServer) override;
  int setListener(IVideoListener* listener) override;
  int deregisterTransport() override;
  int checkUserOffline() override;
  int startCapture(CaptureCapability* capability) override;
  int stopCapture() override;
  bool isCapturing() override { return capturing_; }
  int setRotateCapturedFrames(int, int) override { return 0; }
  int startRemoteRender(unsigned uid) override;
  int stopRemoteRender() override;
  bool isRemoteRendering() override { return remoteRendering_; }
  int startLocalRender() override;
  int stopLocalRender() override;
  int numOfCodecs() override;
  int getCodecInfo(int index, char* buffer, int length) override;
  int numOfCodecSizes() override;
  int getCodecSizeInfo(int index, char* buffer, int length) override;
  int setCodec(VideoCodecType type) override;
  int setCodecResolution(unsigned short width, unsigned short height) override;
  int setMaxVideoBitrate(unsigned int bitrate) override;
  int getSendTargetBitRate() override;
  int RequestEncodeKeyFrame() override;
  int setVideoParameters(int width, int height, int frameRate, int bitrate) override;
  int setCodecRates(unsigned int bitrate, unsigned int frameRate) override;
  int RequestSendKeyFrame(unsigned uid) override;
  int numberOfCaptureDevices() override;
  int getCaptureDevice(int index, char* name, int nameSize, char* id, int idSize) override;
  int setCaptureDevice(int index) override;
  int setCaptureDevice(const char* id) override;
  int requestEncodeStreamByUser(unsigned uid, VideoStreamType type) override;
  int setVideoMinimumPlayout(unsigned uid, int ms) override;
  int setActualSendBitrate(int first, int second) override;
  int notifyNetworkType(unsigned uid, int networkType) override;
  int setClientRole(int role, bool videoEnabled) override;
  int getCaptureDeviceId(char* id, int size) override;
  // A user's line of the diagnostic text (its rendered count restarts), and
  // the whole text: at most 60 users, then the send settings. Both by value.
  std::string getUserParams(unsigned uid) override;
  std::string getUserParams();
  void refreshCaptureDevices() override { refreshCaptureDeviceList(); }

  // --- lifecycle and status ---
  int stopCall();
  void OnWarning(int module, int number) { OnStatus(module, number); }
  void OnError(int module, int number) { OnStatus(module, number); }
  void OnStatus(int module, int number);
  void OnDeviceStateChanged(const char* name, int state);

  // --- capture and local video ---
  int refreshCaptureDeviceList();
  std::string captureIdFromIndex(int index);
  int captureIndexFromDeviceId(const std::string& id);
  int findCaptureIndexByCaptureId(const char* id);
  int getCaptureDeviceIndex() { return captureIndexFromDeviceId(captureDeviceId()); }
  bool getCaptureDeviceId(std::string& id);
  int setCameraParameter(std::string& key, std::string& value);
  int getCameraParameter(std::string& key, std::string& value);
  int startDesktopCapture(bool window);
  int stopDesktopCapture();
  int setWindowSharingID(int window) {
    windowId_ = window;
    return 0;
  }
  int EnableCropping(bool on) {
    cropping_ = on;
    return 0;
  }
  int setCaptureRotation(int rotation);
  int EnableLocalVideoCapture(bool on);
  int enableLocalVideoRender(bool on);
  int enableLocalVideoSend(bool on);
  int EnableLocalVideo(bool on);
  int doStartLocalRender();
  bool isLocalRendering() { return localRendering_; }
  int setLocalRendererRotation(int rotation);
  int GetVideoSourceRotation();
  int getEncoderResolution(int& width, int& height, bool& preRotation);
  int EnableColorEnhancement(bool on) {
    colorEnhancement_ = on;
    return 0;
  }
  int ScaleInputImage(bool on);
  // (width, height) of a shared screen or window made fit for sending, and
  // the bitrate for it.
  static void chooseSharingSize(int& width, int& height, int& bitrate);

  // --- encoding and sending ---
  int setCodec(int index, unsigned short width, unsigned short height);
  void CheckEncoderResolution();
  bool needSwapEncoderWidthAndHeight(int width, int height);
  int adjustCodecFrameRates(int fps);
  int validateVideoParameters(int& width, int& height, int& frameRate, int& bitrate);
  int setFecMode(int mode, int interval);
  int setSendFecLevel(unsigned int level);
  int setCodecSEI(const void* data, unsigned int length);
  int EnableLowBitRateStream(bool on);
  int setCodecResolutionLow(int width, int height);
  int setCodecFramerateLow(int fps);
  int setMaxVideoBitrateLow(int kbps);
  void EnableManyParties(bool on);
  void requestPeriodicKeyFrame();
  int LiveModeSwitchToAudience();
  int LiveModeSwitchToBroadcaster();
  int switchServerMode(bool mosaic);
  int h264WebInteropEnable(bool on);
  int SetSenderBufferingMode(int ms);
  int GetCodecConfigParameters(unsigned char* buffer, unsigned char& size);
  int SendCodecStatistics(unsigned int* key, unsigned int* delta);
  void StatLocal(int bytes, bool isHigh, uint32_t frameNumber);

  // --- ViEFrameCallback ---
  void DeliverFrame(int id, TavixRTC::I420VideoFrame* frame, int numCsrcs = 0,
                    const uint32_t* csrcs = nullptr) override;
  bool ProcessVideoFrame(TavixRTC::I420VideoFrame* frame) override;
  void DelayChanged(int, int) override {}
  int GetPreferedFrameSettings(int* width, int* height, int* fps) override;
  void ProviderDestroyed(int) override {}

  // --- VCMPacketizationCallback, VCMSendStatisticsCallback, VCMFrameTypeCallback ---
  int32_t SendData(TavixRTC::FrameType frameType, uint8_t payloadType, uint32_t timestamp,
                   int64_t captureTimeMs, const uint8_t* payload, uint32_t length,
                   const TavixRTC::RTPFragmentationHeader& fragmentation,
                   const TavixRTC::RTPVideoHeader* videoHeader, unsigned int frameIndex,
                   int stream) override;
  int32_t onEncodeVideoSEI(char** data, int* length) override;
  int32_t SendStatistics(uint32_t, uint32_t, double*) override { return 0; }
  int32_t RequestKeyFrame(uint32_t uid) override { return RequestSendKeyFrame(uid); }
  int32_t SliceLossIndicationRequest(uint64_t) override { return 0; }

  // --- VCMReceiveCallback: decoded frames of a remote user ---
  int32_t FrameToRender(unsigned int uid, TavixRTC::I420VideoFrame& frame) override;
  int32_t ReceivedDecodedReferenceFrame(uint64_t) override { return 0; }
  void IncomingCodecChanged(const TavixRTC::VideoCodec&) override {}

  // --- ViEFrameProviderBase: renderers register under a remote uid ---
  void FrameCallbackChanged() override {}

  // Connects the "che.video." keys' observers (once; a collection without
  // the store's keys has none).
  void setupParameterObservers();

  // --- rendering ---
  int doStartRemoteRender(unsigned uid);
  void stopInvisibleRenderers();
  void checkLayoutAndAssignStreams();
  int flushRenderer(unsigned uid);
  int setRenderMode(unsigned uid, int mode);
  int setViewOrientation(unsigned uid, int orientation);
  int setRenderRotation(int rotation);
  int SwitchViewByUid(unsigned uid1, unsigned uid2);
  int setViewLayoutType(int type) {
    users_->SetLayoutType(type);
    return 0;
  }
  int EnableRemoteVideo(bool on);
  int EnableRemoteVideo(unsigned uid, bool on);
  bool doesRendererExists(unsigned uid);

  // --- VideoRenderListener ---
  void onFirstVideoFrameDrawed(uint32_t uid, int width, int height) override;
  void onRemoteVideoRenderStat(uint32_t uid, int width, int height, int delayMs) override;
  void onViewSizeChanged(uint32_t uid, int width, int height) override;
  void onNewPicRendered(uint32_t uid, int width, int height) override;
  void onRemoteVideoRenderRecvStat(uint32_t uid) override;
  void onRendererError(uint32_t, TavixRTC::VideoRenderType) override {}

  // --- receiving and decoding ---
  int FindCodecType(uint8_t* data, const IVideoListener::PacketInfo& info);
  TavixRTC::VideoCodingModule* GetCodingModule(unsigned uid, bool create, int streamType,
                                               int codecType);
  int resetDecoderOrNot(unsigned uid, int result);
  int stopRemoteVideo(unsigned uid);
  int stopRemoteRenderWithUid(unsigned uid);
  void removeRemoteStat(unsigned uid);
  void switchStream(unsigned uid, int type, bool fromNetworkObserver);
  int SetUserStream(unsigned uid, int stream);
  int setDefaultLiveVideoDelay(int ms);
  int getDefaultLiveVideoDelay() const { return defaultLiveDelayMs_; }
  int enableAvSync(bool on);
  bool SetRembStatus();
  // At most this many remote users get a receive path.
  static constexpr int kMaxReceivePaths = 128;
  // What the engine counts of one remote user's packets this period.
  struct RemoteReceiveStat {
    int64_t bytes = 0;
    int packets = 0;
    int lossAfterFec = 0;
    bool lowStream = false;
    bool haveFrameNumbers = false;
    uint32_t minFrameNumber = 0xFFFFFFFF;
    uint32_t maxFrameNumber = 0;
    int decodedFrames = 0;
    int width = 0, height = 0;  // of the last decoded frame
    int renderedFrames = 0;
    int largestRenderDelayMs = 0;
    int64_t lastRenderMs = 0;
    int largestIntervalMs = 0;
    int freezes = 0;
    int64_t freezeMs = 0;
    int decodeFailures = 0;
    int missingReference = 0;  // frames the parser found without their references
    int renderQueued = 0;
    int64_t decodeMs = 0;
    int64_t quantiserSum = 0;  // over the decoded frames
    bool hardware = false;
    int takenForDecoding = 0;
  };
  RemoteReceiveStat remoteReceiveStat(unsigned uid);
  int64_t statElapsedMs() const { return statElapsedMs_; }
  // The statistics tick: the period's local and remote records to the
  // listener, the automatic stream switch, and whether sending keeps up.
  void onLocalVideoSendStat();
  void remoteUserNetAnalyze(const std::vector<IVideoListener::RemoteVideoStat>& list);
  bool sendAllowed() const { return sendAllowed_; }

  // --- ViEPackerReceiver ---
  int SendVideoPacket(const void* data, int length, int frameType, uint32_t frameNumber,
                      int packerByte, int packetIndex, int isLowStream) override;
  int SendVideoRTCPPacket(uint32_t uid, const void* data, int length) override;

  // --- ViEUnpackerReceiver, ViEUnpackerBcManager ---
  int32_t OnReceivePayload(uint32_t uid, const uint8_t* payload, uint32_t length,
                           const TavixRTC::TavixRtcRTPHeader* header, int flag) override;
  void RegisterDecoderBcManager(uint32_t uid, TavixRTC::BcManager* bc) override;
  int32_t OnInitializeDecoder(int32_t, int8_t, const char[32], int, uint8_t, uint32_t) override {
    return 0;
  }
  void RegisterBcManager2Encoder(uint32_t uid, TavixRTC::BcManager* bc) override;

  // --- VideoQualityListener ---
  void onLocalVideoQualityStat(int quality) override;
  void onRequestVideoFrameResize(int width, int height) override { requestVideoFrameResize(width, height); }
  int requestVideoFrameResize(int width, int height);
  // Tells the listener of a user's new picture size or rotation; whether the
  // user was known.
  bool CheckVideoSizeChanged(unsigned uid, int width, int height, int rotation);
  int bandwidthLevel() const { return bandwidthLevel_; }
  void onReportVideoFile() override;
  void onParserStat(unsigned int uid, bool missingReference) override;
  void onDecoderStat(unsigned int uid, bool ok, unsigned int decodeMs, int quantiser,
                     bool hardware) override;
  void onDecoderIn(unsigned int uid) override;
  // The periodic QoS log: on for a positive interval, every (s + 1) / 2 ticks.
  void SetVideoQosInterval(int seconds);

  // --- ViEDelaySyncCallback ---
  int GetVideoDelayInMs(uint32_t uid) override;
  void SetVideoMinimumDelay(uint32_t uid, int ms, bool alsoMaximum) override;
  void SetVideoMaximumDelay(uint32_t uid, int ms) override;
  void GetRemoteUserListForSync(std::deque<uint32_t>& uids) override;

  // --- PipelineDestination: the application source's frames ---
  void GetSendCodecSize(int* width, int* height) override;
  bool ServerMode() override { return serverMode_; }
  int DeliverFrame(int captureId, TavixRTC::I420VideoFrame& frame, int flags, void* extra) override;

  // --- read-outs for the bridge's queries and tests ---
  bool initialised() const { return initialised_; }
  int roleMode() const { return roleMode_; }
  int codecIndex() const { return codecIndex_; }
  int captureKind() const { return captureKind_; }
  int captureId() const { return captureId_; }
  std::string captureDeviceId();
  int sendWidth() const { return sendWidth_; }
  int sendHeight() const { return sendHeight_; }
  int maxFrameRate() const { return maxFrameRate_; }
  int frameRate() const { return frameRate_; }
  int maxBitrate() const { return maxBitrate_; }
  bool singleStream() const { return singleStream_; }
  bool dualStream() const { return dualStream_; }
  bool preRotation() const { return preRotation_; }
  bool cropping() const { return cropping_; }
  int lowWidth() const { return lowWidth_; }
  int lowHeight() const { return lowHeight_; }
  int localFrameWidth() const { return localFrameWidth_; }
  int localFrameHeight() const { return localFrameHeight_; }
  // The send counters of one stream (width, height, last frame number,
  // bytes, frames, packets).
  struct StreamCounters {
    int width = 640, height = 360;
    uint32_t lastFrameNumber = 0;
    int64_t bytes = 0;
    int frames = 0;
    int packets = 0;
  };
  StreamCounters streamCounters(bool high);
  int framesDelivered() const { return framesDelivered_; }
  TavixRTC::VideoCodingModule* sendVcm() const { return sendVcm_; }
  TavixRTC::RtpRtcp* rtpRtcp() const { return rtpRtcp_; }
  TavixRTC::ViEUnpacker* unpacker() const { return unpacker_; }
  IVideoInput* input() const { return input_; }

 private:
  MediaEngineParameterCollection* parameters() const { return context_.parameter_collection(); }
  bool readBool(const char* key, bool fallback = false) const;
  int readInt(const char* key, int fallback = 0) const;
  std::string readString(const char* key) const;
  // A write that the key's observers hear.
  void writeParameter(const char* key, const MediaEngineParameterCollection::Value& value);
  bool customMode() const;
  void setCustomMode(bool on);
  bool isSpecialKind(int kind) const {
    return kind == kCaptureExternal || kind == kCaptureExternalPush || kind == kCaptureScreen ||
           kind == kCaptureWindow;
  }
  bool sharingKind(int kind) const { return kind == kCaptureScreen || kind == kCaptureWindow; }
  void setCaptureDeviceIdLocked(const std::string& id);
  void setCapturerTarget(IVideoCapturer* capturer, int width, int height);
  int startCaptureDevice(int kind);
  int configureCapturer(int kind, CaptureCapability* capability);
  int registerSendCodec(TavixRTC::VideoCodec& codec);
  // The coding module's transport and send-statistics callbacks: this engine.
  int registerSendCallbacks();
  int teardownRemotePaths();
  void resetBcManager();
  int64_t nowMs() const;
  struct ReceiveParts;
  int InitVideoDecodeModule(VideoUser* user, unsigned uid, int codecType);
  int resetCodingModule(unsigned uid);
  void teardownUser(unsigned uid);
  int setVideoMinimumDelay(unsigned uid, int ms, bool alsoMaximum);
  // One rendered frame of |uid| in its record (under statsLock_).
  void countRendered(RemoteReceiveStat& stat, int64_t now);
  IVideoListener* listener() const { return listener_.load(); }

  int roleMode_ = 0;
  MediaEngineContext& context_;
  int numberOfCores_;
  int traceId_ = 0;
  std::atomic<bool> localSendEnabled_{false};
  int64_t lastStatTimeMs_ = 0;
  std::atomic<bool> initialised_{false};
  std::atomic<bool> qosLogEnabled_{false};
  std::atomic<int> qosLogEvery_{1};
  int qosLogCount_ = 0;  // ticks so far (the tick's thread only)
  std::atomic<bool> remoteRenderStarted_{false};
  std::atomic<bool> capturing_{false};
  std::atomic<bool> remoteRendering_{false};
  std::atomic<bool> localRendering_{false};
  std::atomic<bool> colorEnhancement_{false};
  std::atomic<int> captureId_{-1};
  std::atomic<int> captureKind_{-1};
  std::mutex deviceIdLock_;  // captureDeviceId_ is read on the API threads and the bridge's
  std::string captureDeviceId_;
  std::string savedDeviceId_ = kCaptureInvalidId;
  int savedSendWidth_ = 640, savedSendHeight_ = 360, savedMaxBitrate_ = 0;
  bool capturingBeforeDesktop_ = false;
  int windowId_ = 0;
  std::atomic<bool> cropping_{true};
  std::atomic<int> codecIndex_{-1};
  std::atomic<uint8_t> hardwareEncoding_{0};
  TavixRTC::ChEVideoSync* voiceSync_;
  std::atomic<IVideoListener*> listener_{&dummyVideoListener};
  IChatEngineObserver* observer_;
  VideoEngineEnvironment environment_;
  IVideoUserDirectory* users_;
  TavixRTC::Clock* clock_;
  std::unique_ptr<IVideoInput> ownInput_;
  IVideoInput* input_;
  std::unique_ptr<TavixRTC::Config> vcmConfig_;
  TavixRTC::VideoCodingModule* sendVcm_ = nullptr;
  std::unique_ptr<QMVideoSettingsCallback> qmCallback_;
  // The host's file callback for the send coding module (not owned).
  TavixRTC::VCMVideoFileCallback* videoFileCallback_ = nullptr;
  TavixRTC::VideoProcessingModule* vpm_ = nullptr;
  TavixRTC::ProcessThread* processThread_ = nullptr;
  TavixRTC::ViEPacker* packer_ = nullptr;
  TavixRTC::BcManager* bcManager_ = nullptr;
  TavixRTC::ViEUnpacker* unpacker_ = nullptr;
  TavixRTC::ViERenderManager* renderManager_ = nullptr;
  TavixRTC::ViESyncModule* syncModule_ = nullptr;
  TavixRTC::BitrateController* bitrateController_ = nullptr;
  TavixRTC::VieRemb* remb_ = nullptr;
  TavixRTC::RemoteBitrateEstimator* rembEstimator_ = nullptr;
  TavixRTC::RtpRtcp* rtpRtcp_ = nullptr;
  // The bitrate controller's observer that the RTP/RTCP module reports to.
  std::unique_ptr<TavixRTC::RtcpBandwidthObserver> bandwidthObserver_;
  std::mutex statsLock_;
  StreamCounters highStream_, lowStream_;
  std::atomic<int> framesDelivered_{0};
  std::atomic<int> bandwidthLevel_{1};
  std::atomic<int64_t> lowQualitySinceMs_{-1};
  std::atomic<int> localFrameWidth_{640}, localFrameHeight_{360};
  std::atomic<int> sendWidth_{640}, sendHeight_{360};
  std::atomic<int> lastRemoteWidth_{0}, lastRemoteHeight_{0};
  // The registered send codec's size, for the pipeline (which asks holding
  // its own locks, so the coding module's lock is not taken for it).
  std::atomic<int> codecWidth_{640}, codecHeight_{360};
  // What decoded frames need of each user, kept apart from the users' records
  // so that a decode thread holding its module's lock never waits on the
  // records' lock (which packet threads hold while calling the module).
  struct RenderState {
    bool removed = false;
    bool videoActive = false;
    bool hasView = false;
    int videoWidth = 0, videoHeight = 0, videoRotation = 0;
  };
  // Whether the running capture is the application's source: read on the
  // encode thread, which must not take the pipeline's locks (the pipeline
  // holds them while handing frames to the coding module).
  std::atomic<bool> externalSourceCapture_{false};
  std::mutex renderStateLock_;
  std::map<unsigned, RenderState> renderState_;
  std::atomic<int> maxFrameRate_{15};
  std::atomic<int> frameRate_{15};
  int maxBitrateSupported_ = 0;
  std::atomic<int> maxBitrate_{0};
  std::atomic<int> captureRotateSetting_{0};
  std::atomic<int> renderRotation_{0};
  // The bar orientation the source rotation was worked out for, and that
  // rotation: they change together.
  std::mutex rotationLock_;
  int cachedBarOrientation_ = -1;
  int cachedSourceRotation_ = -1;
  std::atomic<int> captureRotation_{90};
  std::atomic<bool> singleStream_{true};
  uint16_t lowWidth_ = 0, lowHeight_ = 0, lowFrameRate_ = 0;
  int lowBitrate_ = 0;
  int fecMode_ = 0;
  bool avSyncEnabled_ = true;
  std::atomic<bool> notManyParties_{true};
  std::atomic<bool> manyParties_{false};
  std::atomic<int> defaultLiveDelayMs_{200};
  std::atomic<int64_t> lastPeriodicKeyFrameMs_{0};
  std::atomic<bool> sendAllowed_{false};
  bool dualStream_ = false;
  std::atomic<bool> preRotation_{false};
  bool swapPortrait_;
  bool localRenderEnabled_;
  bool localCaptureEnabled_;
  std::atomic<bool> webInterop_{false};
  std::atomic<bool> serverMode_{false};
  std::map<unsigned, RemoteReceiveStat> remoteReceiveStats_;  // under statsLock_
  int64_t statElapsedMs_ = 0;
  std::mutex resetLock_;
  std::set<unsigned> resetting_;  // users whose module is out for a reset
  std::set<unsigned> refusedUsers_;  // warned once: no receive path left
  // Pictures the renderers drew per user and their size (under statsLock_).
  struct DrawnPictures {
    int count = 0, width = 0, height = 0;
  };
  std::map<unsigned, DrawnPictures> drawn_;
};

// The application's video source record: the engine fills the record's
// deliver and context fields at registration, the application may fill its
// pre-process field.
class VideoSource {
 public:
  virtual ~VideoSource() {}
  virtual const char* className() const = 0;
  PipelineVideoSource record;
};

// The exported maker of the chat engine's video engine.
VideoEngine* createVideoEngine(MediaEngineContext& context, IChatEngineObserver* observer,
                               TavixRTC::ChEVideoSync* voiceSync);

// The process-wide H.264 parameter sets the bridge hands over (at most 256
// bytes); copies into |out|, answers the length.
int serverSpsPps(uint8_t* out, int size);

}  // namespace media
}  // namespace tavix

extern "C" {
// The media engine's video entry points.
int registerVideoFrameObserver(tavix::media::IVideoFrameObserver* observer);
int registerVideoRenderFactory(tavix::media::IExternalVideoRenderFactory* factory);
int Set264SPSPPS(char* data, int length);
// A null source removes the external source.
void registerVideoSource(tavix::media::VideoSource* source);
void registerVideoSourceEx(tavix::media::VideoSource* source);
int userManagerPendingView(void* context, void* view, unsigned uid);
int userManagerBindUserView(unsigned uid, void* view, int mode, void* context);
int userManagerClearUserViews(void* context);
}
