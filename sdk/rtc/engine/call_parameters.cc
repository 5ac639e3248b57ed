/*
 * Ties each typed parameter to its key string and its starting value. One flat table holds the key
 * strings, and four base pointers cut it into consecutive runs, one for each group. The group
 * constructors pick their keys by position within their run, so the order of the table, the base
 * offsets and the indices in the initialiser lists must change together. A key inserted in the
 * middle of the table shifts every later index of its group and the base of each group after it.
 */
#include "sdk/rtc/engine/call_parameters.h"

namespace tavix {
namespace rtc {

// The runs are 0 to 9 audio, 10 to 23 video, 24 to 38 network and 39 to 48 misc. The strings are
// literals, so a pointer to one stays valid for the life of the process.
const char* const CallParameterCollection::kKeys[CallParameterCollection::kKeyCount] = {
    "rtc.audio.mute_me",
    "rtc.audio.mute_peers",
    "rtc.audio.mute_peer",
    "rtc.audio.enabled",
    "rtc.audio.codec",
    "rtc.audio.dtx",
    "rtc.audio.frames_per_packet",
    "rtc.audio.interleaves_per_packet",
    "rtc.audio.min_playout_delay",
    "rtc.audio.max_playout_delay",
    "rtc.video.mute_me",
    "rtc.video.mute_peers",
    "rtc.video.mute_peer",
    "rtc.video.capture",
    "rtc.video.enabled",
    "rtc.video.preview",
    "rtc.video.local_mirrored",
    "rtc.video.bitrate_limit",
    "rtc.video.profile",
    "rtc.video.codec",
    "rtc.video.min_playout_delay",
    "rtc.video.max_playout_delay",
    "rtc.video.prefer_frame_rate",
    "rtc.video.web_h264_interop_enable",
    "rtc.connection_lost_period",
    "rtc.peer.offline_period",
    "rtc.channel_mode",
    "rtc.vocs_port",
    "rtc.vos_port",
    "rtc.lastmile_test",
    "rtc.vocs_list",
    "rtc.vos_list",
    "rtc.ice_list",
    "rtc.renew_channel_key",
    "rtc.netob",
    "rtc.ice_list2",
    "rtc.resend",
    "rtc.udp_port_range",
    "rtc.proxy_server",
    "rtc.audio_quality_indication",
    "rtc.transport_quality_indication",
    "rtc.compatible_mode",
    "rtc.client_type",
    "rtc.report_level",
    "rtc.channel_profile",
    "rtc.client_role",
    "rtc.dual_stream_mode",
    "rtc.encryption.master_key",
    "rtc.encryption.mode",
};
static_assert(sizeof(CallParameterCollection::kKeys) / sizeof(CallParameterCollection::kKeys[0]) ==
                  CallParameterCollection::kKeyCount,
              "one key per member");

namespace {
// Each base is the sum of the sizes of the groups before it: 10 audio keys, then 14 video keys
// give 24, then 15 network keys give 39.
const char* const* kAudioKeys = CallParameterCollection::kKeys;
const char* const* kVideoKeys = CallParameterCollection::kKeys + 10;
const char* const* kNetworkKeys = CallParameterCollection::kKeys + 24;
const char* const* kMiscKeys = CallParameterCollection::kKeys + 39;
}  // namespace

// mutePeer is a trigger and gets no starting value, unlike its neighbours.
CallParameterCollection::Audio::Audio(RtcParameters& p)
    : muteMe(p, kAudioKeys[0], false),
      mutePeers(p, kAudioKeys[1], false),
      mutePeer(p, kAudioKeys[2]),
      enabled(p, kAudioKeys[3], true),
      codec(p, kAudioKeys[4], std::string()),
      dtx(p, kAudioKeys[5], 2),
      framesPerPacket(p, kAudioKeys[6], -1),
      interleavesPerPacket(p, kAudioKeys[7], -1),
      minPlayoutDelay(p, kAudioKeys[8], 100),
      maxPlayoutDelay(p, kAudioKeys[9], -1) {}

// Indices count from the video base: kVideoKeys[8] is kKeys[18], "rtc.video.profile", whose two
// defaults stand for profile 30 and swap off.
CallParameterCollection::Video::Video(RtcParameters& p)
    : muteMe(p, kVideoKeys[0], false),
      mutePeers(p, kVideoKeys[1], false),
      mutePeer(p, kVideoKeys[2]),
      capture(p, kVideoKeys[3], true),
      enabled(p, kVideoKeys[4], false),
      preview(p, kVideoKeys[5], false),
      localMirrored(p, kVideoKeys[6], true),
      bitrateLimit(p, kVideoKeys[7], -1),
      profile(p, kVideoKeys[8], 30, false),
      codec(p, kVideoKeys[9], std::string()),
      minPlayoutDelay(p, kVideoKeys[10], 500),
      maxPlayoutDelay(p, kVideoKeys[11], -1),
      preferFrameRate(p, kVideoKeys[12], false),
      webH264InteropEnable(p, kVideoKeys[13], false) {}

// renewChannelKey, netob and iceList2 are given no default here, while the three older lists start
// out empty. The port range and the proxy take one default for each element of their JSON array.
CallParameterCollection::Network::Network(RtcParameters& p)
    : connectionLostPeriod(p, kNetworkKeys[0], 10000),
      peerOfflinePeriod(p, kNetworkKeys[1], 20000),
      channelMode(p, kNetworkKeys[2], 0),
      vocsPort(p, kNetworkKeys[3], 0),
      vosPort(p, kNetworkKeys[4], 4001),
      lastmileTest(p, kNetworkKeys[5], false),
      vocsList(p, kNetworkKeys[6], StringList()),
      vosList(p, kNetworkKeys[7], StringList()),
      iceList(p, kNetworkKeys[8], StringList()),
      renewChannelKey(p, kNetworkKeys[9]),
      netob(p, kNetworkKeys[10]),
      iceList2(p, kNetworkKeys[11]),
      resend(p, kNetworkKeys[12], true),
      udpPortRange(p, kNetworkKeys[13], -1, -1),
      proxyServer(p, kNetworkKeys[14], 0, std::string(), 0) {}

// clientRole starts as role 2 with an empty permission key.
CallParameterCollection::Misc::Misc(RtcParameters& p)
    : audioQualityIndication(p, kMiscKeys[0], true),
      transportQualityIndication(p, kMiscKeys[1], false),
      compatibleMode(p, kMiscKeys[2], true),
      clientType(p, kMiscKeys[3], 1),
      reportLevel(p, kMiscKeys[4], 20),
      channelProfile(p, kMiscKeys[5], 0),
      clientRole(p, kMiscKeys[6], 2, std::string()),
      dualStreamMode(p, kMiscKeys[7], false),
      encryptionMasterKey(p, kMiscKeys[8], std::string()),
      encryptionMode(p, kMiscKeys[9], std::string("aes-128-xts")) {}

// Members are built in the order the class declares them, so keys register group by group, audio
// first.
CallParameterCollection::CallParameterCollection(RtcParameters& parameters)
    : audio(parameters), video(parameters), network(parameters), misc(parameters) {}

}  // namespace rtc
}  // namespace tavix
