// The decisions and modes shared by the jitter buffer's stages and its control.
#pragma once

namespace TavixRTC {

enum Operations {
  kNormal = 0,
  kMerge = 1,
  kExpand = 2,
  kAccelerate = 3,
  kPreemptiveExpand = 4,
  kRfc3389Cng = 5,
  kRfc3389CngNoPacket = 6,
  kCodecInternalCng = 7,
  kDtmf = 8,
  kAlternativePlc = 9,
  kAlternativePlcIncreaseTimestamp = 10,
  kAudioRepetition = 11,
  kAudioRepetitionIncreaseTimestamp = 12,
  kUndefined = -1,
};

enum Modes {
  kModeNormal = 0,
  kModeExpand = 1,
  kModeMerge = 2,
  kModeAccelerateSuccess = 3,
  kModeAccelerateLowEnergy = 4,
  kModeAccelerateFail = 5,
  kModePreemptiveExpandSuccess = 6,
  kModePreemptiveExpandLowEnergy = 7,
  kModePreemptiveExpandFail = 8,
  kModeRfc3389Cng = 9,
  kModeCodecInternalCng = 10,
  kModeDtmf = 11,
  kModeError = 12,
};

}  // namespace TavixRTC
