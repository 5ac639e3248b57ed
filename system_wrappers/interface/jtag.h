// Named 32-bit registers that count what happens to video, per remote user and
// for the local side. Counting is off until the first report is asked for; the
// report (jtagScan) also resets the counters.
#pragma once

#include <pthread.h>

// A recursive lock; the register table has one.
class CriticalSection {
 public:
  CriticalSection();
  virtual ~CriticalSection();
  virtual void Enter();
  virtual void Leave();

  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

 private:
  pthread_mutex_t mutex_;
};

// Register ids.
enum JtagRegister {
  kJtagLastTimeStampHigh = 100,
  kJtagLastTimeStampLow = 101,
  kJtagReqCameraSize = 120,
  kJtagReqCameraFps = 122,
  kJtagCameraSize = 124,
  kJtagLocalVideoMuted = 132,
  kJtagDisableLocalVidTx = 133,
  kJtagNoListener = 134,
  kJtagMyUid = 135,
  kJtagUserBase = 200,  // + slot; the slot's register groups follow every 40 ids
  kJtagRenderOutLocal = 520,
  kJtagRenderSizeLocal = 561,
  kJtagPrPFrames = 562,
  kJtagPrPDuration = 563,
  kJtagCamOutFrames = 2500,
  kJtagEncInFrames = 2501,
  kJtagEncOutFramesMaster = 2502,
  kJtagEncOutFramesSmall = 2503,
  kJtagToSendVPacksMaster = 2504,
  kJtagToSendVPacksSmall = 2505,
  kJtagSentVPacksMaster = 2506,
  kJtagSentVPacksSmall = 2507,
  kJtagSdkSentVPacksMaster = 2508,
  kJtagSdkSentVPacksSmall = 2509,
  kJtagVosTimeout = 3000,
};

// Remote users with a slot of their own; the last slot collects the rest.
constexpr int kJtagUserSlots = 40;

void jtagEnable();
void jtagDisable();
void jtagLockedWriteRegister(int id, unsigned value);
void jtagLockedIncreaseCounter(int id);
void jtagAllocUserCounters(unsigned uid);
void jtagReleaseUserCounters(unsigned uid);
void jtagRecvVideoPacket(unsigned uid, const unsigned char* packet, unsigned length, int small,
                         unsigned reserved);
void jtagSdkRxVideoPacket(unsigned uid, int small);
void jtagSdkTxVideoPacket(unsigned uid, int small);
void jtagDecoderInputOneFrame(unsigned uid);
void jtagDecoderOutputOneFrame(unsigned uid);
void jtagRenderInputOneFrame(unsigned uid, int width, int height);
void jtagPrPProcessedOneFrame(int duration_ms);
void jtagSdkVosTimeout();
// The text report; the buffer is shared and overwritten by the next report.
const char* jtagScan(int unused = 0);
