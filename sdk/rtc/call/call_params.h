// The call's "rtc." values as typed parameter objects with hooks. A filter
// sees the proposed value (and may rewrite it) before the change and refuses
// it with a non-zero result; observers run after the value changed. The
// owner of a value may also write it directly, and then no hook runs.
//
// Hooks belong to a CallParamOwner; destroying or disconnecting the owner
// removes them all. Values outlive every owner that hooks them (the call
// context owns both and disconnects itself first). Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace tavix {
namespace rtc {

class CallParamOwner {
 public:
  CallParamOwner() = default;
  CallParamOwner(const CallParamOwner&) = delete;
  CallParamOwner& operator=(const CallParamOwner&) = delete;
  virtual ~CallParamOwner() { disconnectAllParams(); }

  void disconnectAllParams() {
    auto undo = std::move(disconnectors_);
    disconnectors_.clear();
    for (auto& f : undo) f();
  }
  void addDisconnector(std::function<void()> f) { disconnectors_.push_back(std::move(f)); }

 private:
  std::vector<std::function<void()>> disconnectors_;
};

template <class T>
class CallParam {
 public:
  using Filter = std::function<int(T&)>;
  using Observer = std::function<void(const T&)>;

  // A trigger runs its hooks with each given value and stores nothing.
  CallParam(const char* key, T initial, bool trigger = false)
      : key_(key), value_(std::move(initial)), trigger_(trigger) {}
  CallParam(const CallParam&) = delete;
  CallParam& operator=(const CallParam&) = delete;

  const char* key() const { return key_; }
  const T& value() const { return value_; }
  // A direct write: no hook runs.
  void setValue(const T& v) { value_ = v; }

  // The hooked write: 0 when the value was taken, else the refusing filter's result.
  int set(T proposed) {
    for (auto& h : copyOf(filters_)) {
      int r = h.second(proposed);
      if (r != 0) return r;
    }
    if (!trigger_) value_ = proposed;
    for (auto& h : copyOf(observers_)) h.second(proposed);
    return 0;
  }

  void connectFilter(CallParamOwner* owner, Filter f) { add(filters_, owner, std::move(f)); }
  void connectObserver(CallParamOwner* owner, Observer f) { add(observers_, owner, std::move(f)); }
  void disconnect(CallParamOwner* owner) {
    filters_.remove_if([owner](const auto& h) { return h.first == owner; });
    observers_.remove_if([owner](const auto& h) { return h.first == owner; });
  }
  bool hooked() const { return !filters_.empty() || !observers_.empty(); }

 private:
  template <class F>
  using Hooks = std::list<std::pair<CallParamOwner*, F>>;

  template <class F>
  void add(Hooks<F>& hooks, CallParamOwner* owner, F f) {
    hooks.emplace_back(owner, std::move(f));
    owner->addDisconnector([this, owner] { disconnect(owner); });
  }
  // Hooks may connect or disconnect while a write runs; the write walks a copy.
  template <class F>
  static Hooks<F> copyOf(const Hooks<F>& hooks) {
    return hooks;
  }

  const char* key_;
  T value_;
  bool trigger_;
  Hooks<Filter> filters_;
  Hooks<Observer> observers_;
};

struct VideoProfileValue {
  int profile = 30;
  bool swap = false;
};
struct ClientRoleValue {
  int role = 2;
  std::string permissionKey;
};
struct PortRangeValue {
  int low = -1;
  int high = -1;
};
struct ProxyValue {
  int type = -1;
  std::string address;
  int port = 0;
};
struct PeerMuteValue {
  uint32_t uid = 0;
  bool mute = false;
};

// The "rtc." keys that the call layer reads, writes or hooks, with their defaults.
struct CallParams {
  CallParam<bool> audioEnabled{"rtc.audio.enabled", true};
  CallParam<bool> audioMuteMe{"rtc.audio.mute_me", false};
  CallParam<bool> audioMutePeers{"rtc.audio.mute_peers", false};
  CallParam<PeerMuteValue> audioMutePeer{"rtc.audio.mute_peer", {}, true};
  CallParam<int> audioMinPlayoutDelay{"rtc.audio.min_playout_delay", 100};
  CallParam<std::string> audioCodec{"rtc.audio.codec", ""};
  CallParam<int> audioDtx{"rtc.audio.dtx", 2};
  CallParam<int> audioFramesPerPacket{"rtc.audio.frames_per_packet", -1};
  CallParam<int> audioInterleavesPerPacket{"rtc.audio.interleaves_per_packet", -1};
  CallParam<int> audioMaxPlayoutDelay{"rtc.audio.max_playout_delay", -1};
  CallParam<bool> videoEnabled{"rtc.video.enabled", false};
  CallParam<bool> videoMuteMe{"rtc.video.mute_me", false};
  CallParam<bool> videoMutePeers{"rtc.video.mute_peers", false};
  CallParam<PeerMuteValue> videoMutePeer{"rtc.video.mute_peer", {}, true};
  CallParam<bool> videoPreview{"rtc.video.preview", false};
  CallParam<bool> videoCapture{"rtc.video.capture", true};
  CallParam<std::string> videoCodec{"rtc.video.codec", ""};
  CallParam<bool> webH264Interop{"rtc.video.web_h264_interop_enable", false};
  CallParam<bool> videoLocalMirrored{"rtc.video.local_mirrored", true};
  CallParam<VideoProfileValue> videoProfile{"rtc.video.profile", {}};
  CallParam<int> videoMinPlayoutDelay{"rtc.video.min_playout_delay", 500};
  CallParam<bool> videoPreferFrameRate{"rtc.video.prefer_frame_rate", false};
  CallParam<int> connectionLostPeriod{"rtc.connection_lost_period", 10000};
  CallParam<int> peerOfflinePeriod{"rtc.peer.offline_period", 20000};
  CallParam<int> channelMode{"rtc.channel_mode", 0};
  CallParam<int> channelProfile{"rtc.channel_profile", 0};
  CallParam<ClientRoleValue> clientRole{"rtc.client_role", {}};
  CallParam<int> clientType{"rtc.client_type", 1};
  CallParam<bool> compatibleMode{"rtc.compatible_mode", true};
  CallParam<bool> lastmileTest{"rtc.lastmile_test", false};
  CallParam<bool> resend{"rtc.resend", true};
  CallParam<std::vector<std::string>> vocsList{"rtc.vocs_list", {}};
  CallParam<uint16_t> vocsPort{"rtc.vocs_port", 0};
  CallParam<std::vector<std::string>> vosList{"rtc.vos_list", {}};
  CallParam<uint16_t> vosPort{"rtc.vos_port", 4001};
  CallParam<std::string> iceList2{"rtc.ice_list2", ""};  // JSON object text
  CallParam<std::string> renewChannelKey{"rtc.renew_channel_key", "", true};
  CallParam<std::string> netob{"rtc.netob", ""};  // JSON object text
  CallParam<PortRangeValue> udpPortRange{"rtc.udp_port_range", {}};
  CallParam<ProxyValue> proxyServer{"rtc.proxy_server", {}};
  CallParam<std::string> encryptionMode{"rtc.encryption.mode", "aes-128-xts"};
  CallParam<std::string> encryptionMasterKey{"rtc.encryption.master_key", ""};
  CallParam<int> videoBitrateLimit{"rtc.video.bitrate_limit", 0};
  CallParam<bool> dualStreamMode{"rtc.dual_stream_mode", false};
};

}  // namespace rtc
}  // namespace tavix
