// The report messages of the engine: every quality or event report is one
// ReportItem, whose uri names the one member it carries. Sent in the compact
// protocol behind the report datagram's header. Fields in id order; every
// field is optional except ReportItem.uri and QuarmoErrorCodeItem's two.

namespace cpp io.tavix.varnel
namespace py quarmo_report_items

struct QuarmoHeader {
  1: optional string sid,
  2: optional string cname,
  3: optional i64 cid,
  4: optional i64 lts,
  5: optional string ip,
  6: optional i64 uid,
  7: optional bool success,
  8: optional i64 elapse,
  9: optional i64 peer,
}

struct QuarmoCounterItem {
  1: optional string name,
  2: optional i64 lts,
  3: optional i32 value,
  4: optional i32 id,
  5: optional i32 tagErrorCode,
}

struct QuarmoCounter {
  1: optional QuarmoHeader header,
  2: optional list<QuarmoCounterItem> items,
}

struct EncryptedItem {
  1: optional i32 encType,
  2: optional binary key1,
  3: optional binary key2,
  4: optional binary key3,
  5: optional binary key4,
  10: optional binary payload,
}

struct QuarmoSession {
  1: optional QuarmoHeader header,
  5: optional string vk,
  6: optional string ver,
  7: optional i32 net1,
  8: optional i32 net2,
  9: optional string localIp,
  10: optional string ssid,
  11: optional string bssid,
  12: optional i32 siglevel,
  13: optional i32 rssi,
  14: optional i32 os1,
  15: optional string did,
  16: optional i32 pnq,
  17: optional i32 lost,
  18: optional string info,
  19: optional string lsid,
  20: optional i32 channelMode,
  21: optional string cheVer,
  22: optional i32 sdkBuildNumber,
  23: optional i32 cheBuildNumber,
  24: optional string fsid,
  25: optional i32 channelProfile,
  26: optional i32 netSubType,
  27: optional i32 clientType,
  28: optional i32 appCategory,
  29: optional i32 clientRole,
  30: optional string installId,
}

struct QuarmoVocs {
  1: optional QuarmoHeader header,
  5: optional i32 ec,
  6: optional i32 sc,
  7: optional string serverIp,
  8: optional bool firstSuccess,
  9: optional i32 responseTime,
  10: optional list<string> serverIpList,
  11: optional string ssid,
  12: optional string bssid,
  13: optional string localWanIp,
  14: optional string ispName,
  15: optional bool minorIsp,
}

struct QuarmoVos {
  1: optional QuarmoHeader header,
  5: optional i32 ec,
  6: optional i32 sc,
  7: optional string serverIp,
  8: optional list<string> vosList,
  9: optional bool firstSuccess,
  10: optional i32 channelCount,
  11: optional i32 responseTime,
}

struct QuarmoChan {
  1: optional QuarmoHeader header,
  5: optional i32 chm,
}

struct QuarmoQuit {
  1: optional QuarmoHeader header,
  2: optional i32 dnsParsedTime,
}

struct QuarmoPeer {
  1: optional QuarmoHeader header,
  2: optional i64 peerUid,
}

struct QuarmoViLocalFrame {
  1: optional QuarmoHeader header,
  2: optional i32 height,
  3: optional i32 width,
}

struct QuarmoViRemoteFrame {
  1: optional QuarmoHeader header,
  2: optional i64 peerUid,
  3: optional i32 height,
  4: optional i32 width,
  5: optional string codec,
}

struct QuarmoRating {
  1: optional QuarmoHeader header,
  2: optional string vk,
  3: optional i32 rating,
  4: optional string description,
}

struct QuarmoACodec {
  1: optional QuarmoHeader header,
  2: optional string codec,
  3: optional i32 frames,
  4: optional i32 interleaves,
}

struct QuarmoNetOb {
  1: optional QuarmoHeader header,
  2: optional binary payload,
}

struct QuarmoDeviceStatChange {
  1: optional QuarmoHeader header,
  2: optional i32 deviceType,
  3: optional i32 StateType,
}

struct QuarmoP2POpen {
  1: optional QuarmoHeader header,
}

struct QuarmoP2PJoinIce {
  1: optional QuarmoHeader header,
  2: optional i64 peerUid,
  3: optional i64 openTs,
  4: optional map<string, string> externalAddresses,
  5: optional list<string> localAddress,
}

struct QuarmoP2PStartStun {
  1: optional QuarmoHeader header,
  2: optional i64 peerUid,
  3: optional i64 openTs,
  4: optional i64 joinIceTs,
}

struct QuarmoP2PSuccStun {
  1: optional QuarmoHeader header,
  2: optional i64 peerUid,
  3: optional i64 openTs,
  4: optional i64 joinIceTs,
  5: optional i64 startStunTs,
  6: optional i32 peerIP,
  7: optional i16 peerPort,
  8: optional string peerAddr,
}

struct QuarmoP2PSendDataBeginning {
  1: optional QuarmoHeader header,
  2: optional i64 peerUid,
  3: optional i64 openTs,
  4: optional i64 joinIceTs,
  5: optional i64 startStunTs,
  6: optional i64 succStunTs,
}

struct QuarmoP2PSwitch {
  1: optional QuarmoHeader header,
  2: optional i16 status,
  3: optional i64 reportTs,
}

struct QuarmoP2PStunStat {
  1: optional QuarmoHeader header,
  2: optional i16 code,
  3: optional string stunId,
  4: optional string resource,
  5: optional string fromId,
  6: optional string toId,
  7: optional string sourceIp,
  8: optional string destIp,
}

struct QuarmoErrorCodeItem {
  1: i64 lts,
  2: i32 error,
}

struct QuarmoErrorCode {
  1: optional QuarmoHeader header,
  2: optional list<QuarmoErrorCodeItem> errorList,
}

struct QuarmoNetworkInformation {
  1: optional QuarmoHeader header,
  2: optional i32 networkType,
  3: optional i32 networkSubType,
  4: optional string localIp,
  5: optional string ssid,
  6: optional string bssid,
  7: optional i32 siglevel,
  8: optional i32 rssi,
}

struct QuarmoNetOb2 {
  1: optional QuarmoHeader header,
  2: optional binary payload,
}

struct QuarmoNetOb3 {
  1: optional QuarmoHeader header,
  2: optional list<i8> payload,
}

struct QuarmoNetOb4 {
  1: optional QuarmoHeader header,
  2: optional list<i8> payload,
}

struct QuarmoViRemoteFrameDecoded {
  1: optional QuarmoHeader header,
  2: optional i64 peerUid,
  3: optional i32 height,
  4: optional i32 width,
}

struct QuarmoSwitchVideoStream {
  1: optional QuarmoHeader header,
  2: optional i16 eventType,
  3: optional i16 expectedStream,
  4: optional i32 requestId,
  5: optional i64 beginTs,
  6: optional i64 endTs,
}

struct Vosb2s {
  1: optional i32 vid,
  2: optional i64 cid,
  3: optional i64 uid,
  4: optional i32 vos_id,
  5: optional i32 source_ip,
  6: optional i16 source_port,
  7: optional i32 dest_ip,
  8: optional i16 dest_port,
  9: optional i16 delay,
  10: optional i16 jitter100,
  11: optional i16 jitter95,
  12: optional i16 jitter90,
  13: optional i16 lost_ratio,
  14: optional i16 lost_ratio2,
  15: optional i16 lost_ratio3,
  16: optional i64 lts,
}

struct WrtcBrowser2Gateway {
  1: optional i32 vid,
  2: optional i64 cid,
  3: optional i64 uid,
  4: optional i32 vos_id,
  5: optional i32 source_ip,
  6: optional i16 source_port,
  7: optional i32 dest_ip,
  8: optional i16 dest_port,
  9: optional i16 delay,
  10: optional i16 jitter100,
  11: optional i16 jitter95,
  12: optional i16 jitter90,
  13: optional i16 lost_ratio,
  14: optional i16 lost_ratio2,
  15: optional i16 lost_ratio3,
  16: optional i64 lts,
}

struct WrtcProfile {
  1: optional QuarmoHeader header,
  2: optional i16 framerate,
  3: optional i32 bitrate,
  4: optional i32 width,
  5: optional i32 height,
}

struct WrtcPubStream {
  1: optional QuarmoHeader header,
  2: optional bool audio,
  3: optional bool video,
}

struct WrtcUnpubStream {
  1: optional QuarmoHeader header,
}

struct WrtcSubStream {
  1: optional QuarmoHeader header,
  2: optional i64 peerUid,
}

struct WrtcUnsubStream {
  1: optional QuarmoHeader header,
  2: optional i64 peerUid,
}

struct WhiteBoardJoinCenter {
  1: optional QuarmoHeader header,
  2: optional string cname,
  3: optional string uid,
  4: optional i32 vid,
  5: optional i32 code,
  6: optional string server,
  7: optional string uip,
}

struct WhiteBoardJoinEdge {
  1: optional QuarmoHeader header,
  2: optional string cname,
  3: optional string uid,
  4: optional i32 vid,
  5: optional i32 code,
  6: optional string mode,
  7: optional string role,
  8: optional string uip,
}

struct WhiteBoardJoinWebSocket {
  1: optional QuarmoHeader header,
  2: optional string cname,
  3: optional string uid,
  4: optional i32 vid,
  5: optional string uip,
}

struct WhiteBoardUploadFile {
  1: optional QuarmoHeader header,
  2: optional string cname,
  3: optional string uid,
  4: optional string filename,
  5: optional i32 code,
  6: optional i32 elapse,
  7: optional string uip,
}

struct WhiteBoardQuitWebSocket {
  1: optional QuarmoHeader header,
  2: optional string cname,
  3: optional string uid,
  4: optional i32 vid,
  5: optional string uip,
}

struct BCPushEvent {
  1: optional i64 ts,
  2: optional i32 vid,
  3: optional i32 cdnId,
  4: optional string channelName,
  5: optional string dispatcherIp,
  6: optional string streamId,
  7: optional i32 status,
  8: optional i32 errorCode,
}

struct BCPeriodicUsage {
  1: optional i64 ts,
  2: optional i32 vid,
  3: optional i32 cdnId,
  4: optional string channelName,
  5: optional i32 trafficTavixKb,
  6: optional i32 trafficCDNKb,
}

struct VOSClientPeriodicState {
  1: optional i64 ts,
  2: optional i64 cid,
  3: optional i64 uid,
  4: optional string sid,
  5: optional i32 vosId,
  6: optional i32 state,
}

// The member whose field id equals uri is the one filled.
struct ReportItem {
  1: i32 uri,
  900: optional EncryptedItem encryptedItem,
  1000: optional QuarmoCounter quarmoCounter,
  1001: optional QuarmoSession quarmoSession,
  1002: optional QuarmoVocs quarmoVocs,
  1003: optional QuarmoVos quarmoVos,
  1004: optional QuarmoChan quarmoChan,
  1005: optional QuarmoQuit quarmoQuit,
  1006: optional QuarmoPeer quarmoPeer,
  1007: optional QuarmoViLocalFrame quarmoViLocalFrame,
  1008: optional QuarmoViRemoteFrame quarmoViRemoteFrame,
  1009: optional QuarmoRating quarmoRating,
  1010: optional QuarmoACodec quarmoACodec,
  1011: optional QuarmoNetOb quarmoNetOb,
  1012: optional QuarmoP2PStartStun quarmoStartStun,
  1013: optional QuarmoP2PSendDataBeginning quarmoSendDataBeginning,
  1014: optional QuarmoP2PJoinIce quarmoJoinIce,
  1015: optional QuarmoP2PSuccStun quarmoSuccStun,
  1016: optional QuarmoP2POpen quarmoP2POpen,
  1017: optional QuarmoErrorCode quarmoErrorCode,
  1018: optional QuarmoP2PSwitch quarmoP2PSwitch,
  1019: optional QuarmoP2PStunStat quarmoP2PStunStat,
  1020: optional QuarmoNetworkInformation quarmoNetworkInformation,
  1021: optional QuarmoNetOb2 quarmoNetOb2,
  1022: optional QuarmoNetOb3 quarmoNetOb3,
  1023: optional QuarmoNetOb4 quarmoNetOb4,
  1024: optional QuarmoViRemoteFrameDecoded quarmoViRemoteFrameDecoded,
  1025: optional QuarmoSwitchVideoStream quarmoSwitchVideoStream,
  1026: optional QuarmoDeviceStatChange quarmoDeviceStatChange,
  2000: optional Vosb2s vosB2s,
  2001: optional WrtcBrowser2Gateway wrtcBrowser2Gateway,
  2002: optional WrtcProfile wrtcProfile,
  2003: optional WrtcPubStream wrtcPubStream,
  2004: optional WrtcUnpubStream wrtcUnpubStream,
  2005: optional WrtcSubStream wrtcSubStream,
  2006: optional WrtcUnsubStream wrtcUnsubStream,
  2101: optional WhiteBoardJoinCenter whiteBoardJoinCenter,
  2102: optional WhiteBoardJoinEdge whiteBoardJoinEdge,
  2103: optional WhiteBoardJoinWebSocket whiteBoardJoinWebSocket,
  2104: optional WhiteBoardUploadFile whiteBoardUploadFile,
  2105: optional WhiteBoardQuitWebSocket whiteBoardQuitWebSocket,
  3000: optional BCPushEvent bcPushEvent,
  3001: optional BCPeriodicUsage bcPeriodicUsage,
  4000: optional VOSClientPeriodicState vosClientPeriodicState,
}
