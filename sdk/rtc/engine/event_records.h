// The event records: each callback of the event handler travels as one of
// these, packed little-endian behind a u16 total length. The record number
// (RTC_EVENT) travels beside it. The layouts are part of the application
// interface: an extended handler sees every record in its onEvent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/protocol/message.h"

namespace tavix {
namespace rtc {
namespace protocol {
namespace evt {

// onError and onWarning; a null text travels as the empty string.
struct PError {
  int32_t code = 0;
  std::string text;
  // The names follow the order of the members, here and in the records below; a layout change has
  // to keep both in step.
  TAVIX_PROTOCOL_RECORD(PError, code, text)
};

// Packed, the fields take 1 + 4 + 4 + 2 + 2 = 13 bytes, fewer than the padded struct in memory, so
// the struct can't be copied out as raw bytes.
struct PTransportQuality {
  uint8_t audio = 0;  // 1 audio, 0 video
  uint32_t uid = 0;
  uint32_t bitrate = 0;
  // Sixteen bits hold at most 65535; a larger value assigned here wraps, 70000 becoming 4464.
  uint16_t delay = 0;
  uint16_t lost = 0;
  TAVIX_PROTOCOL_RECORD(PTransportQuality, audio, uid, bitrate, delay, lost)
};

struct PAudioQuality {
  uint32_t uid = 0;
  int32_t quality = 0;
  uint16_t delay = 0;
  uint16_t lost = 0;
  TAVIX_PROTOCOL_RECORD(PAudioQuality, uid, quality, delay, lost)
};

// The same bytes as the other records of a single int32, such as PLastmileQuality and
// PFirstAudioFrame: only the record number beside them tells these apart.
struct PMediaEngineEvent {
  int32_t code = 0;
  TAVIX_PROTOCOL_RECORD(PMediaEngineEvent, code)
};

// The leading text varies in length, so the two numbers after it have no fixed offset and must be
// read in order.
struct PMediaDeviceStateChanged {
  std::string deviceId;
  int32_t deviceType = 0;
  int32_t deviceState = 0;
  TAVIX_PROTOCOL_RECORD(PMediaDeviceStateChanged, deviceId, deviceType, deviceState)
};

struct PApiCallExecuted {
  std::string api;
  int32_t error = 0;
  TAVIX_PROTOCOL_RECORD(PApiCallExecuted, api, error)
};

struct PJoinChannel {
  std::string channel;
  uint32_t uid = 0;
  int32_t elapsed = 0;
  // One layout serves both outcomes; a record left at its defaults reports a first join.
  uint8_t firstJoin = 1;  // 1 join, 0 rejoin
  TAVIX_PROTOCOL_RECORD(PJoinChannel, channel, uid, elapsed, firstJoin)
};

// CPU usages as whole per cent; the rates tx before rx.
struct PCallStats {
  uint32_t duration = 0;
  uint32_t txBytes = 0;
  uint32_t rxBytes = 0;
  // The six rates are 16 bits wide, unlike the 32-bit byte totals above, so a rate above 65535
  // doesn't fit.
  uint16_t txKBitrate = 0;
  uint16_t rxKBitrate = 0;
  uint16_t txAudioKBitrate = 0;
  uint16_t rxAudioKBitrate = 0;
  uint16_t txVideoKBitrate = 0;
  uint16_t rxVideoKBitrate = 0;
  // Holds bytes 24 to 27 of the packed fields; without it the CPU usages and the user count would
  // move down by four bytes.
  uint32_t reserved = 0;  // written 0, not read
  uint32_t cpuTotalUsage = 0;
  uint32_t cpuAppUsage = 0;
  uint32_t users = 0;
  TAVIX_PROTOCOL_RECORD(PCallStats, duration, txBytes, rxBytes, txKBitrate, rxKBitrate,
                        txAudioKBitrate, rxAudioKBitrate, txVideoKBitrate, rxVideoKBitrate,
                        reserved, cpuTotalUsage, cpuAppUsage, users)
};

struct PNetworkQuality {
  uint32_t uid = 0;
  int32_t txQuality = 0;
  int32_t rxQuality = 0;
  TAVIX_PROTOCOL_RECORD(PNetworkQuality, uid, txQuality, rxQuality)
};

// Laid out like PPeerJoined and PPeerFirstAudioFrame, but the second number is a reason here and
// an elapsed time there.
struct PPeerDropped {
  uint32_t uid = 0;
  int32_t reason = 0;
  TAVIX_PROTOCOL_RECORD(PPeerDropped, uid, reason)
};

struct PPeerJoined {
  uint32_t uid = 0;
  int32_t elapsed = 0;
  TAVIX_PROTOCOL_RECORD(PPeerJoined, uid, elapsed)
};

// Any non-zero state byte reads as true.
struct PPeerState {
  uint32_t uid = 0;
  uint8_t state = 0;
  TAVIX_PROTOCOL_RECORD(PPeerState, uid, state)
};

struct PLastmileQuality {
  int32_t quality = 0;
  TAVIX_PROTOCOL_RECORD(PLastmileQuality, quality)
};

struct PRecap {
  std::string data;
  TAVIX_PROTOCOL_RECORD(PRecap, data)
};

// The element of the speaker list in PPeerVolume, 8 bytes packed; it has to be declared before
// that record.
struct PVolumeInfo {
  uint32_t uid = 0;
  uint32_t volume = 0;
  TAVIX_PROTOCOL_RECORD(PVolumeInfo, uid, volume)
};

struct PPeerVolume {
  int32_t totalVolume = 0;
  // The u16 total length bounds the list: 8192 speakers would already need 65536 bytes, one more
  // than it can express.
  std::vector<PVolumeInfo> speakers;
  TAVIX_PROTOCOL_RECORD(PPeerVolume, totalVolume, speakers)
};

struct PPeerFirstVideoFrame {
  uint32_t uid = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t elapsed = 0;
  TAVIX_PROTOCOL_RECORD(PPeerFirstVideoFrame, uid, width, height, elapsed)
};

struct PLocalVideoStats {
  int32_t sentBitrate = 0;
  int32_t sentFrameRate = 0;
  TAVIX_PROTOCOL_RECORD(PLocalVideoStats, sentBitrate, sentFrameRate)
};

struct PPeerVideoStats {
  uint32_t uid = 0;
  int32_t delay = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t receivedBitrate = 0;
  int32_t receivedFrameRate = 0;
  int32_t rxStreamType = 0;
  TAVIX_PROTOCOL_RECORD(PPeerVideoStats, uid, delay, width, height, receivedBitrate,
                        receivedFrameRate, rxStreamType)
};

// Carries no uid, unlike PPeerFirstVideoFrame, so width comes first and the two layouts aren't
// interchangeable.
struct PFirstVideoFrame {
  int32_t width = 0;
  int32_t height = 0;
  int32_t elapsed = 0;
  TAVIX_PROTOCOL_RECORD(PFirstVideoFrame, width, height, elapsed)
};

struct PStreamMessage {
  uint32_t uid = 0;
  int32_t streamId = 0;
  // A string used as a byte buffer: it can hold zero bytes, so take its length from size(), not
  // from a terminator. Together with uid and streamId it must fit the u16 total length.
  std::string data;
  TAVIX_PROTOCOL_RECORD(PStreamMessage, uid, streamId, data)
};

struct PRecordingServiceStatus {
  int32_t status = 0;
  TAVIX_PROTOCOL_RECORD(PRecordingServiceStatus, status)
};

struct PStreamMessageError {
  uint32_t uid = 0;
  int32_t streamId = 0;
  int32_t code = 0;
  int32_t missed = 0;
  int32_t cached = 0;
  TAVIX_PROTOCOL_RECORD(PStreamMessageError, uid, streamId, code, missed, cached)
};

// Same field widths as PPeerFirstVideoFrame, with rotation where that one has elapsed; decoding
// one as the other would succeed with a wrong last value.
struct PVideoSizeChanged {
  uint32_t uid = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rotation = 0;
  TAVIX_PROTOCOL_RECORD(PVideoSizeChanged, uid, width, height, rotation)
};

struct PFirstAudioFrame {
  int32_t elapsed = 0;
  TAVIX_PROTOCOL_RECORD(PFirstAudioFrame, elapsed)
};

struct PPeerFirstAudioFrame {
  uint32_t uid = 0;
  int32_t elapsed = 0;
  TAVIX_PROTOCOL_RECORD(PPeerFirstAudioFrame, uid, elapsed)
};

}  // namespace evt
}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
