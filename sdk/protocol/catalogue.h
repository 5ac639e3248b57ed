// Every message class of the catalogue in one type list, for code that must treat
// them all alike (the catalogue's tests, the dispatch fuzzer).
#pragma once

#include "sdk/protocol/broadcast_messages.h"
#include "sdk/protocol/commands.h"
#include "sdk/protocol/media_messages.h"
#include "sdk/protocol/p2p_messages.h"
#include "sdk/protocol/report_messages.h"
#include "sdk/protocol/vocs_messages.h"
#include "sdk/protocol/vos_messages.h"

namespace tavix {
namespace rtc {
namespace protocol {

template <typename... Messages>
struct message_list {};

// Messages carried inside a broadcast, named by broadcast::key.
using BroadcastInnerMessages =
    message_list<broadcast::PMuteAudio, broadcast::PPeerState, broadcast::PVideoRtcp,
                 broadcast::PMuteVideo, broadcast::PQuit, broadcast::PUnmuteAudio,
                 broadcast::PUnmuteVideo, broadcast::PNetOb, broadcast::PUnsupportedAudioCodec,
                 broadcast::PUnsupportedVideoCodec>;

// Messages that travel on their own over UDP or TCP.
using LinkMessages = message_list<
    PGetVos_v1, PGetVos_Res_v1, PCreateChannelAndGetAddrs_v3, PCreateChannelAndGetAddrs_Res_v3,
    PGetVos_v2, PGetVos_Res_v2, PCreateChannelAndGetAddrs_v4, PCreateChannelAndGetAddrs_Res_v4,
    vocs_join_info5, vocs_join_info7, PQuitVos, PPing2_v2, PTestCommand, PPongET, PLoginVos_v6,
    PLoginVosRes_v2, PVideoBitrateReq, PVideoBitrateRes, PStreamSubscriptionReq,
    PStreamSubscriptionRes, PVideoSwitchStreamReq, PVideoStreamSwitchReq, PVideoStreamSwitchRes,
    PPing2ET, PClientRoleChangeReq, PClientRoleChangeRes, PPing1_v5, PPong1_v5,
    PSynchronizeStatus, PAudioData_v2, PAudioData_p2p, PAudioRexferReq_v2, PAudioRexferRes_v2,
    PVideoDataHigh, PVideoDataLow, PVideoDataMedium, PVideoData3, PVideoRexferReq4,
    PVideoRexferRes4, PTavixRTCPToClient, PTavixRTCPToVos, PStreamMessage, PStreamMessageNak,
    PStreamMessageRexferred, PStreamMessageSync, PBroadcastPacket, PBroadcastPacket3, p_quit_ice,
    p_quit_ice_reply, p_ping_ice2, p_pong_ice2, p_join_ice3, p_join_ice3_reply, p_stun_request3,
    p_start_stun3, p_peer_change_addr, p_ping_peer2, p_pong_peer2, PJoinReq, PJoinRes,
    PSpeakerReport, PListenerAudioReport_v2, PUserReport, PAudioReport_v4, PListenerVideoReport,
    PVideoDownlinkStat, PPresenterReport, PVideoBilling_v3, CmdSeiLayout>;

}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
