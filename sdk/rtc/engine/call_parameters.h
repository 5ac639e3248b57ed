// The engine core's own "rtc." keys: 49 typed parameters with their defaults
// in four groups. The call context builds the collection before anything
// reads a parameter; each member registers its key as it is built, taking a
// value written earlier (kept by the store) without any callback. Readers use
// the members' values directly; owners connect their callbacks to them.
#pragma once

#include <list>
#include <string>

#include "sdk/commons/json_wrapper.h"
#include "sdk/rtc/engine/parameter_helper.h"
#include "sdk/rtc/engine/rtc_parameters.h"

namespace tavix {
namespace rtc {

class CallParameterCollection {
 public:
  using StringList = std::list<std::string>;

  struct Audio {
    explicit Audio(RtcParameters& p);
    ParameterHelperWithObserver<bool> muteMe;                  // "rtc.audio.mute_me"
    ParameterHelperWithObserver<bool> mutePeers;               // "rtc.audio.mute_peers"
    TriggerParameterHelperWithObserver<JsonWrapper> mutePeer;  // "rtc.audio.mute_peer"
    ParameterHelperWithObserver<bool> enabled;                 // "rtc.audio.enabled"
    ParameterHelper<std::string> codec;                        // "rtc.audio.codec"
    ParameterHelper<int> dtx;                                  // "rtc.audio.dtx"
    ParameterHelper<int> framesPerPacket;                      // "rtc.audio.frames_per_packet"
    ParameterHelper<int> interleavesPerPacket;                 // "rtc.audio.interleaves_per_packet"
    ParameterHelper<int> minPlayoutDelay;                      // "rtc.audio.min_playout_delay", ms
    ParameterHelper<int> maxPlayoutDelay;                      // "rtc.audio.max_playout_delay"
  };

  struct Video {
    explicit Video(RtcParameters& p);
    ParameterHelperWithObserver<bool> muteMe;                  // "rtc.video.mute_me"
    ParameterHelperWithObserver<bool> mutePeers;               // "rtc.video.mute_peers"
    TriggerParameterHelperWithObserver<JsonWrapper> mutePeer;  // "rtc.video.mute_peer"
    ParameterHelperWithObserver<bool> capture;                 // "rtc.video.capture"
    ParameterHelperWithObserver<bool> enabled;                 // "rtc.video.enabled"
    ParameterHelperWithObserver<bool> preview;                 // "rtc.video.preview"
    ParameterHelperWithObserver<bool> localMirrored;           // "rtc.video.local_mirrored"
    ParameterHelper<int> bitrateLimit;                         // "rtc.video.bitrate_limit"
    ParameterHelperWithFilter2<int, bool> profile;             // "rtc.video.profile" [profile, swap]
    ParameterHelperWithObserver<std::string> codec;            // "rtc.video.codec"
    ParameterHelper<int> minPlayoutDelay;                      // "rtc.video.min_playout_delay", ms
    ParameterHelper<int> maxPlayoutDelay;                      // "rtc.video.max_playout_delay"
    ParameterHelper<bool> preferFrameRate;                     // "rtc.video.prefer_frame_rate"
    ParameterHelper<bool> webH264InteropEnable;                // "rtc.video.web_h264_interop_enable"
  };

  struct Network {
    explicit Network(RtcParameters& p);
    ParameterHelper<int> connectionLostPeriod;                      // "rtc.connection_lost_period", ms
    ParameterHelper<int> peerOfflinePeriod;                         // "rtc.peer.offline_period", ms
    ParameterHelper<int> channelMode;                               // "rtc.channel_mode"
    ParameterHelper<unsigned short> vocsPort;                       // "rtc.vocs_port"
    ParameterHelper<unsigned short> vosPort;                        // "rtc.vos_port"
    ParameterHelperWithObserver<bool> lastmileTest;                 // "rtc.lastmile_test"
    ListParameterHelper2<StringList> vocsList;                      // "rtc.vocs_list"
    ListParameterHelper2<StringList> vosList;                       // "rtc.vos_list"
    ListParameterHelper2<StringList> iceList;                       // "rtc.ice_list"
    TriggerParameterHelperWithObserver<std::string> renewChannelKey;  // "rtc.renew_channel_key"
    ParameterHelper<JsonWrapper> netob;                             // "rtc.netob"
    ParameterHelper<JsonWrapper> iceList2;                          // "rtc.ice_list2"
    ParameterHelper<bool> resend;                                   // "rtc.resend"
    ParameterHelperWithFilter2<int, int> udpPortRange;              // "rtc.udp_port_range" [low, high]
    ParameterHelperWithFilter3<int, std::string, int> proxyServer;  // "rtc.proxy_server" [kind, host, port]
  };

  struct Misc {
    explicit Misc(RtcParameters& p);
    ParameterHelper<bool> audioQualityIndication;                // "rtc.audio_quality_indication"
    ParameterHelper<bool> transportQualityIndication;            // "rtc.transport_quality_indication"
    ParameterHelper<bool> compatibleMode;                        // "rtc.compatible_mode"
    ParameterHelper<int> clientType;                             // "rtc.client_type"
    ParameterHelper<int> reportLevel;                            // "rtc.report_level"
    ParameterHelperWithFilter<int> channelProfile;               // "rtc.channel_profile"
    ParameterHelperWithFilter2<int, std::string> clientRole;     // "rtc.client_role" [role, permission key]
    ParameterHelper<bool> dualStreamMode;                        // "rtc.dual_stream_mode"
    ParameterHelper<std::string> encryptionMasterKey;            // "rtc.encryption.master_key"
    ParameterHelperWithFilter<std::string> encryptionMode;       // "rtc.encryption.mode"
  };

  explicit CallParameterCollection(RtcParameters& parameters);
  CallParameterCollection(const CallParameterCollection&) = delete;
  CallParameterCollection& operator=(const CallParameterCollection&) = delete;

  // Every key of the four groups, in order.
  static constexpr int kKeyCount = 49;
  static const char* const kKeys[kKeyCount];

  Audio audio;
  Video video;
  Network network;
  Misc misc;
};

}  // namespace rtc
}  // namespace tavix
