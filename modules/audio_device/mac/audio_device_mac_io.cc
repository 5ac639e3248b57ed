// The real-time half of the platform device: formats, converters, the I/O
// procedures and the two worker threads.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/mac/audio_device_mac.h"
#include "platform/coregraphics/event_source.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/tick_time.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

constexpr uint32_t kBlockFrames = 320;       // 10 ms at 32 kHz
// Sets how much engine audio the render ring is topped up to: three blocks are 960 samples in mono
// and 1920 in stereo, 30 ms either way.
constexpr int32_t kRenderBlocksQueued = 3;   // render delay offset: 3 blocks
// Must stay equal to the length of renderConvertData_: implOutConverterProc limits a request with
// this number before it reads into that array. 1920 samples are 960 stereo frames, or 30 ms at the
// engine rate.
constexpr uint32_t kRenderConvertSamples = 1920;
// How long a stopping thread waits for the I/O procedure to acknowledge before it stops and
// destroys the procedure itself.
constexpr unsigned long kStopTimeoutMs = 2000;
constexpr int64_t kLossTraceIntervalMs = 1000;
// Must match the length of prevKeyState_, which KeyPressed indexes with every code from 0 to 92.
constexpr int kKeyCodes = 93;
// The capture converter's input ends early because its format is changing.
constexpr OSStatus kFormatChanging = 2;

// The longest a worker sleeps before it looks again. Both workers test their device-alive flag
// when this wait times out, so it also bounds how late they notice a stop once the signals have
// ceased.
platform::mach_timespec_t Timeout40Ms() { return {0, 40 * 1000 * 1000}; }

// Fills in packed, interleaved 16-bit PCM at the engine rate. One packet is one frame, which is
// why the converter callbacks can use packet counts as frame counts. Stereo gives 4 bytes per
// frame and per packet, mono gives 2.
void DesiredFormat(AudioStreamBasicDescription* f, UInt32 channels) {
  memset(f, 0, sizeof(*f));
  f->mSampleRate = kEngineSampleRate;
  f->mFormatID = kAudioFormatLinearPCM;
  f->mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
  f->mBitsPerChannel = 16;
  f->mChannelsPerFrame = channels;
  f->mFramesPerPacket = 1;
  f->mBytesPerFrame = 2 * channels;
  f->mBytesPerPacket = 2 * channels;
}

AudioObjectPropertyScope ScopeOf(bool input) {
  return input ? kAudioDevicePropertyScopeInput : kAudioDevicePropertyScopeOutput;
}

}  // namespace

#define TRACE(level, ...) Trace::Add(level, kTraceAudioDevice, id_, __VA_ARGS__)

// Adds a loss to its running total and traces that total, not the single loss. Each counter comes
// with its own lastTraceMs, so underruns and overruns are limited independently. The kNever test
// has to precede the subtraction, since now minus INT64_MIN would overflow.
void AudioDeviceMac::CountLoss(std::atomic<uint32_t>& counter, int64_t& lastTraceMs, uint32_t samples,
                               const char* what) {
  counter += samples;
  const int64_t now = TickTime::MillisecondTimestamp();
  // At most once a second: the real-time paths must not flood the trace.
  if (lastTraceMs == kNever || now - lastTraceMs >= kLossTraceIntervalMs) {
    lastTraceMs = now;
    TRACE(kTraceWarning, "%s: %u samples so far", what, counter.load());
  }
}

// Answers by running the whole cycle of initialise, start and stop on the selected device. The
// verdict is in available; the return value is 0 even when the device cannot be used.
int32_t AudioDeviceMac::PlayoutIsAvailable(bool& available) {
  // A direction in use answers from its state; the probe's stop would tear it down.
  if (playIsInitialized_ || playing_) {
    available = true;
    return 0;
  }
  available = true;
  // The chain ends at the first step that fails. If the start failed, the direction is still
  // initialised and the StopPlayout below releases its converter and listeners; after a complete
  // cycle that second call finds nothing initialised and returns 0.
  if (InitPlayout() == -1 || StartPlayout() == -1 || StopPlayout() == -1) available = false;
  StopPlayout();
  return 0;
}

// The capture twin of PlayoutIsAvailable: a full trial run whose verdict is in available, with 0
// returned either way. With no input device specified InitRecording gives -1, so the answer is
// false.
int32_t AudioDeviceMac::RecordingIsAvailable(bool& available) {
  if (recIsInitialized_ || recording_) {
    available = true;
    return 0;
  }
  available = true;
  if (InitRecording() == -1 || StartRecording() == -1 || StopRecording() == -1) available = false;
  StopRecording();
  return 0;
}

// Counts samples, not frames: one queued stereo block reads as 640. Without a ring the level is 0.
int32_t AudioDeviceMac::RenderQueuedSamples() const {
  return paRenderBuffer_ ? PaUtil_GetRingBufferReadAvailable(paRenderBuffer_) : 0;
}

bool AudioDeviceMac::PlayoutIsInitialized() const { return playIsInitialized_; }
bool AudioDeviceMac::RecordingIsInitialized() const { return recIsInitialized_; }
bool AudioDeviceMac::Playing() const { return playing_; }
bool AudioDeviceMac::Recording() const { return recording_; }

// Picks stereo only if the device has at least two channels and playChannels_ asks for two, then
// derives from that choice the engine format, the copies read by the real-time code, the buffer's
// settings and the ring threshold. outStreamFormat_ must be filled in first, and the converter
// must be created afterwards, because it is built from outDesiredFormat_.
void AudioDeviceMac::SetDesiredPlayoutFormat() {
  UInt32 channels = 1;
  if (outStreamFormat_.mChannelsPerFrame >= 2 && playChannels_ == 2) {
    channels = 2;
  } else {
    // The fallback to mono is kept: after a change to a mono device format, a later change back to
    // stereo still finds playChannels_ at 1 here and stays mono.
    playChannels_ = 1;
  }
  DesiredFormat(&outDesiredFormat_, channels);
  // The I/O procedure and the render worker use these atomic copies, so that they need not read
  // the format structure while it is being rewritten.
  outDesiredChannels_ = channels;
  outStreamBytesPerFrame_ = outStreamFormat_.mBytesPerFrame;
  outStreamRate_ = static_cast<uint32_t>(outStreamFormat_.mSampleRate);
  if (ptrAudioBuffer_) {
    ptrAudioBuffer_->SetPlayoutSampleRate(kEngineSampleRate);
    ptrAudioBuffer_->SetPlayoutChannels(static_cast<uint8_t>(channels));
  }
  // The part of the ring the render worker leaves unused. Stereo: 2048 - 3 * 640 = 128, mono: 2048
  // - 3 * 320 = 1088. The worker subtracts it from the free space, so writing pauses once three
  // blocks are queued, which keeps the playout delay near 30 ms instead of a full ring.
  renderDelayOffsetSamples_ =
      kRenderRingElements - static_cast<int32_t>(kRenderBlocksQueued * kBlockFrames * channels);
}

// The capture counterpart: stereo needs both a device with two or more channels and recChannels_
// at 2, otherwise recChannels_ drops to 1 and stays there. Reads inStreamFormat_ and writes
// inDesiredFormat_, so it belongs between reading the device format and creating the converter.
void AudioDeviceMac::SetDesiredRecordingFormat() {
  UInt32 channels = 1;
  if (inStreamFormat_.mChannelsPerFrame >= 2 && recChannels_ == 2) {
    channels = 2;
  } else {
    recChannels_ = 1;
  }
  DesiredFormat(&inDesiredFormat_, channels);
  inDesiredChannels_ = channels;
  // implInDeviceIOProc writes to the ring without taking the converter lock, so it works from
  // these three atomic copies rather than from inStreamFormat_.
  inStreamChannels_ = inStreamFormat_.mChannelsPerFrame;
  inStreamBytesPerPacket_ = inStreamFormat_.mBytesPerPacket;
  inStreamRate_ = static_cast<uint32_t>(inStreamFormat_.mSampleRate);
  if (ptrAudioBuffer_) {
    ptrAudioBuffer_->SetRecordingSampleRate(kEngineSampleRate);
    ptrAudioBuffer_->SetRecordingChannels(static_cast<uint8_t>(channels));
  }
}

// Asks the device for an I/O buffer of about bufByteCount bytes. The request is rounded up to a
// multiple of the frames per packet (no change for the usual PCM value of 1), then held to the
// range the device reports. The stream format of that direction must already have been read.
int32_t AudioDeviceMac::SetHardwareBuffer(AudioDeviceID device, bool input, UInt32 bufByteCount) {
  const AudioStreamBasicDescription& f = input ? inStreamFormat_ : outStreamFormat_;
  if (f.mFramesPerPacket != 0 && bufByteCount % f.mFramesPerPacket != 0) {
    bufByteCount = (bufByteCount / f.mFramesPerPacket + 1) * f.mFramesPerPacket;
  }
  AudioObjectPropertyAddress address = {kAudioDevicePropertyBufferSizeRange, ScopeOf(input), 0};
  AudioValueRange range;
  UInt32 size = sizeof(range);
  if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &range) != 0) {
    TRACE(kTraceError, input ? "Error in AudioObjectGetPropertyData(_inputDeviceID, &propertyAddress, 0, NULL, &size, &range)"
                             : "Error in AudioObjectGetPropertyData(_outputDeviceID, &propertyAddress, 0, NULL, &size, &range)");
    return -1;
  }
  // The device decides the limits: a request outside them is moved to the nearest bound instead of
  // being sent as it is, so the buffer may end up shorter or longer than the caller wanted.
  if (range.mMinimum > bufByteCount) {
    bufByteCount = static_cast<UInt32>(range.mMinimum);
  } else if (range.mMaximum < bufByteCount) {
    bufByteCount = static_cast<UInt32>(range.mMaximum);
  }
  address.mSelector = kAudioDevicePropertyBufferSize;
  if (AudioObjectSetPropertyData(device, &address, 0, nullptr, sizeof(bufByteCount), &bufByteCount) != 0) {
    TRACE(kTraceError, input ? "Error in AudioObjectSetPropertyData(_inputDeviceID, &propertyAddress, 0, NULL, size, &bufByteCount)"
                             : "Error in AudioObjectSetPropertyData(_outputDeviceID, &propertyAddress, 0, NULL, size, &bufByteCount)");
    return -1;
  }
  return 0;
}

// Adds the device's own latency and that of its first stream, both reported in frames, and
// converts them to microseconds with the stream's sample rate. On failure latencyUs may hold only
// the device part; both callers pass a local and publish it after success.
int32_t AudioDeviceMac::ReadLatency(AudioDeviceID device, bool input, uint32_t& latencyUs) {
  const AudioStreamBasicDescription& f = input ? inStreamFormat_ : outStreamFormat_;
  AudioObjectPropertyAddress address = {kAudioDevicePropertyLatency, ScopeOf(input), 0};
  UInt32 latency = 0, size = sizeof(latency);
  if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &latency) != 0) {
    TRACE(kTraceError, input ? "Error in AudioObjectGetPropertyData(_inputDeviceID, &propertyAddress, 0, NULL, &size, &latency)"
                             : "Error in AudioObjectGetPropertyData(_outputDeviceID, &propertyAddress, 0, NULL, &size, &latency)");
    return -1;
  }
  // For example, 480 frames at 48000 Hz give 1.0e6 * 480 / 48000 = 10000 microseconds.
  latencyUs = static_cast<uint32_t>(1.0e6 * latency / f.mSampleRate);
  address.mSelector = kAudioDevicePropertyStreams;
  AudioStreamID stream = 0;
  // The size has room for a single stream ID, so on a device with several streams just the first
  // one is returned and measured.
  size = sizeof(stream);
  if (AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &stream) != 0) {
    TRACE(kTraceError, input ? "Error in AudioObjectGetPropertyData(_inputDeviceID, &propertyAddress, 0, NULL, &size, &stream)"
                             : "Error in AudioObjectGetPropertyData(_outputDeviceID, &propertyAddress, 0, NULL, &size, &stream)");
    return -1;
  }
  address.mSelector = kAudioDevicePropertyLatency;
  size = sizeof(latency);
  latency = 0;
  if (AudioObjectGetPropertyData(stream, &address, 0, nullptr, &size, &latency) != 0) {
    TRACE(kTraceError, input ? "Error in AudioObjectGetPropertyData(_inputDeviceID, &propertyAddress, 0, NULL, &size, &latency)"
                             : "Error in AudioObjectGetPropertyData(_outputDeviceID, &propertyAddress, 0, NULL, &size, &latency)");
    return -1;
  }
  latencyUs += static_cast<uint32_t>(1.0e6 * latency / f.mSampleRate);
  return 0;
}

// Prepares playout without making sound: reads and checks the device format, builds the converter
// from engine to device format, sizes the hardware buffer, reads the latency, registers listeners
// and creates the I/O procedure if needed. Runs under critSect_. Returns -1 while playing or with
// no output device specified, and 0 at once if already initialised.
int32_t AudioDeviceMac::InitPlayout() {
  CriticalSectionScoped lock(&critSect_);
  if (playing_ || !outputDeviceIsSpecified_) return -1;
  if (playIsInitialized_) return 0;
  // A missing mixer side is only traced: playout can go on without volume control.
  if (InitSpeaker() == -1) TRACE(kTraceWarning, "  InitSpeaker() failed");
  if (!mixerManager_.MicrophoneIsInitialized()) {
    bool available = false;
    if (MicrophoneIsAvailable(available) == -1) TRACE(kTraceWarning, "  MicrophoneIsAvailable() failed");
  }
  // Flushing resets both ring indices, so neither side may be using the ring. That holds here:
  // with playing_ false the I/O procedure returns before it pulls, and the render worker is
  // started later, by StartPlayout.
  PaUtil_FlushRingBuffer(paRenderBuffer_);
  renderDelayOffsetSamples_ = 0;
  renderDelayUs_ = 0;
  renderRingAfterPull_ = 0;
  renderLatencyUs_ = 0;
  // The render worker returns false when it finds 0 here, and StopPlayout leaves 0 behind, so the
  // flag must be raised again before the next start.
  renderDeviceIsAlive_ = 1;
  doStop_ = false;

  AudioObjectPropertyAddress address = {kAudioDevicePropertyDataSource, kAudioDevicePropertyScopeOutput, 0};
  // On these models the data source tells whether sound leaves through the built-in speaker. If it
  // does, macBookProPanRight_ makes RenderWorkerThread mix both channels into the right one. If
  // the read fails, dataSource stays 0 and the routing becomes kRoutingOther.
  if (macBookPro_ || macBookAir_) {
    macBookProPanRight_ = false;
    if (AudioObjectHasProperty(outputDeviceID_, &address)) {
      UInt32 dataSource = 0, size = sizeof(dataSource);
      if (AudioObjectGetPropertyData(outputDeviceID_, &address, 0, nullptr, &size, &dataSource) != 0) {
        TRACE(kTraceWarning, "Error in AudioObjectGetPropertyData(_outputDeviceID, &propertyAddress, 0, NULL, &size, &dataSource)");
      }
      if (dataSource == AudioFourCC("ispk")) {
        macBookProPanRight_ = true;
        routingMode_ = kRoutingBuiltInSpeaker;
      } else {
        routingMode_ = kRoutingOther;
      }
      routingChanged_ = true;
      // The source can change during playout, for instance when headphones are plugged in, so the
      // property is watched as well as read once.
      if (AudioObjectAddPropertyListener(outputDeviceID_, &address, &objectListenerProc, this) != 0) {
        TRACE(kTraceWarning, "Error in AudioObjectAddPropertyListener(_outputDeviceID, &propertyAddress, &objectListenerProc, this)");
      }
    }
  }

  address.mSelector = kAudioDevicePropertyStreamFormat;
  UInt32 size = sizeof(outStreamFormat_);
  if (AudioObjectGetPropertyData(outputDeviceID_, &address, 0, nullptr, &size, &outStreamFormat_) != 0) {
    TRACE(kTraceError, "Error in AudioObjectGetPropertyData(_outputDeviceID, &propertyAddress, 0, NULL, &size, &_outStreamFormat)");
    return -1;
  }
  // The checks on the format come before anything is built from it: the code below assumes linear
  // PCM with a bounded channel count.
  if (outStreamFormat_.mFormatID != kAudioFormatLinearPCM) {
    TRACE(kTraceError, "Unacceptable output stream format -> mFormatID");
    return -1;
  }
  if (outStreamFormat_.mChannelsPerFrame > kMaxDeviceChannels) {
    TRACE(kTraceError, "Too many channels on output device (mChannelsPerFrame = %d)",
          static_cast<int>(outStreamFormat_.mChannelsPerFrame));
    return -1;
  }
  // implDeviceIOProc takes its frame count from mBuffers[0] alone, which is right only when all
  // channels are interleaved in that one buffer.
  if (outStreamFormat_.mFormatFlags & kAudioFormatFlagIsNonInterleaved) {
    TRACE(kTraceError, "Non-interleaved audio data is not supported.");
    return -1;
  }
  // Must run before the converter is created, since it fills in outDesiredFormat_, the converter's
  // source format.
  SetDesiredPlayoutFormat();
  {
    // In shared mode the I/O procedure may already be running for the recording, so the converter
    // is swapped only under the lock that guards its use.
    CriticalSectionScoped converterLock(&renderConverterLock_);
    if (renderConverter_ != nullptr) AudioConverterDispose(renderConverter_);
    renderConverter_ = nullptr;
    if (AudioConverterNew(&outDesiredFormat_, &outStreamFormat_, &renderConverter_) != 0) {
      TRACE(kTraceError, "Error in AudioConverterNew(&_outDesiredFormat, &_outStreamFormat, &_renderConverter)");
      return -1;
    }
  }
  // Bytes for playBufDelayFixed_ milliseconds of float samples. With 20 ms at 48000 Hz in stereo:
  // 48 * 20 * 2 * 4 = 7680 bytes, or 960 frames.
  const UInt32 bufByteCount = static_cast<UInt32>((outStreamFormat_.mSampleRate / 1000.0) * playBufDelayFixed_ *
                                                  outStreamFormat_.mChannelsPerFrame * sizeof(Float32));
  if (SetHardwareBuffer(outputDeviceID_, false, bufByteCount) == -1) return -1;
  uint32_t latency = 0;
  if (ReadLatency(outputDeviceID_, false, latency) == -1) return -1;
  renderLatencyUs_ = latency;

  address.mSelector = kAudioDevicePropertyStreamFormat;
  if (AudioObjectAddPropertyListener(outputDeviceID_, &address, &objectListenerProc, this) != 0) {
    TRACE(kTraceError, "Error in AudioObjectAddPropertyListener(_outputDeviceID, &propertyAddress, &objectListenerProc, this)");
    return -1;
  }
  // An overload is merely reported, so failing to listen for it is a warning; without the format
  // listener above, a format change would go unnoticed, and that fails the initialisation.
  address.mSelector = kAudioDeviceProcessorOverload;
  if (AudioObjectAddPropertyListener(outputDeviceID_, &address, &objectListenerProc, this) != 0) {
    TRACE(kTraceWarning, "Error in AudioObjectAddPropertyListener(_outputDeviceID, &propertyAddress, &objectListenerProc, this)");
  }
  // One device serving both directions has one I/O procedure. If recording was initialised first
  // on that device, InitRecording has already created it and it is reused; a second one would
  // overwrite deviceIOProcID_.
  if (twoDevices_ || !recIsInitialized_) {
    if (AudioDeviceCreateIOProcID(outputDeviceID_, deviceIOProc, this, &deviceIOProcID_) != 0) {
      TRACE(kTraceError, "Error in AudioDeviceCreateIOProcID(_outputDeviceID, deviceIOProc, this, &_deviceIOProcID)");
      return -1;
    }
  }
  // Set last: StartPlayout refuses to run without this flag, so a failure in any earlier step
  // cannot lead to a started device.
  playIsInitialized_ = true;
  return 0;
}

// Mirrors InitPlayout for capture, with the converter going from device format to engine format.
// It fails while recording or with no input device specified, and does nothing if already
// initialised. Which I/O procedure is created depends on whether both directions share a device.
int32_t AudioDeviceMac::InitRecording() {
  CriticalSectionScoped lock(&critSect_);
  if (recording_ || !inputDeviceIsSpecified_) return -1;
  if (recIsInitialized_) return 0;
  if (InitMicrophone() == -1) TRACE(kTraceWarning, "  InitMicrophone() failed");
  if (!mixerManager_.SpeakerIsInitialized()) {
    bool available = false;
    if (SpeakerIsAvailable(available) == -1) TRACE(kTraceWarning, "  SpeakerIsAvailable() failed");
  }
  // Both indices may be reset because recording_ is false, so no I/O procedure is writing, and the
  // capture worker is started only by StartRecording.
  PaUtil_FlushRingBuffer(paCaptureBuffer_);
  captureDelayUs_ = 0;
  captureLatencyUs_ = 0;
  captureDeviceIsAlive_ = 1;
  // A stop request left from an earlier session would make the first callback of a separate input
  // device shut that device down again.
  doStopRec_ = false;

  AudioObjectPropertyAddress address = {kAudioDevicePropertyStreamFormat, kAudioDevicePropertyScopeInput, 0};
  UInt32 size = sizeof(inStreamFormat_);
  if (AudioObjectGetPropertyData(inputDeviceID_, &address, 0, nullptr, &size, &inStreamFormat_) != 0) {
    TRACE(kTraceError, "Error in AudioObjectGetPropertyData(_inputDeviceID, &propertyAddress, 0, NULL, &size, &_inStreamFormat)");
    return -1;
  }
  if (inStreamFormat_.mFormatID != kAudioFormatLinearPCM) {
    TRACE(kTraceError, "Unacceptable input stream format -> mFormatID");
    return -1;
  }
  // captureBounce_ holds one frame of at most kMaxDeviceChannels floats, so a wider device would
  // overrun it in implInConverterProc.
  if (inStreamFormat_.mChannelsPerFrame > kMaxDeviceChannels) {
    TRACE(kTraceError, "Too many channels on input device (mChannelsPerFrame = %d)",
          static_cast<int>(inStreamFormat_.mChannelsPerFrame));
    return -1;
  }
  // Samples in 20 ms of input, the hardware buffer requested below; one such block has to fit in
  // the ring. 64 channels at 48000 Hz make 61440 and pass, while 64 channels at 96000 Hz make
  // 122880 and are refused.
  const int io_block_size_samples =
      static_cast<int>(inStreamFormat_.mChannelsPerFrame * inStreamFormat_.mSampleRate / 100 * 2);
  if (io_block_size_samples > kCaptureRingElements) {
    TRACE(kTraceError, "Input IO block size (%d) is larger than ring buffer (%u)", io_block_size_samples,
          static_cast<unsigned>(kCaptureRingElements));
    return -1;
  }
  // Fills in inDesiredFormat_, the converter's target, so it has to come before the converter is
  // created.
  SetDesiredRecordingFormat();
  {
    CriticalSectionScoped converterLock(&captureConverterLock_);
    if (captureConverter_ != nullptr) AudioConverterDispose(captureConverter_);
    captureConverter_ = nullptr;
    if (AudioConverterNew(&inStreamFormat_, &inDesiredFormat_, &captureConverter_) != 0) {
      TRACE(kTraceError, "Error in AudioConverterNew(&_inStreamFormat, &_inDesiredFormat, &_captureConverter)");
      return -1;
    }
  }
  // Two 10 ms blocks of float samples in bytes. At 48000 Hz in mono: 48 * 10 * 2 * 1 * 4 = 3840
  // bytes, or 960 frames.
  const UInt32 bufByteCount = static_cast<UInt32>((inStreamFormat_.mSampleRate / 1000.0) * 10.0 * 2 *
                                                  inStreamFormat_.mChannelsPerFrame * sizeof(Float32));
  if (SetHardwareBuffer(inputDeviceID_, true, bufByteCount) == -1) return -1;
  uint32_t latency = 0;
  if (ReadLatency(inputDeviceID_, true, latency) == -1) return -1;
  captureLatencyUs_ = latency;
  // address still names the stream format in the input scope; SetHardwareBuffer and ReadLatency
  // work on addresses of their own.
  if (AudioObjectAddPropertyListener(inputDeviceID_, &address, &objectListenerProc, this) != 0) {
    TRACE(kTraceError, "Error in AudioObjectAddPropertyListener(_inputDeviceID, &propertyAddress, &objectListenerProc, this)");
    return -1;
  }
  address.mSelector = kAudioDeviceProcessorOverload;
  if (AudioObjectAddPropertyListener(inputDeviceID_, &address, &objectListenerProc, this) != 0) {
    TRACE(kTraceWarning, "Error in AudioObjectAddPropertyListener(_inputDeviceID, &propertyAddress, &objectListenerProc, this)");
  }
  // Three cases: a separate input device gets its own procedure; a shared device gets the common
  // one if playout has not created it yet; and if playout has, nothing is created, because
  // implDeviceIOProc serves capture too.
  if (twoDevices_) {
    if (AudioDeviceCreateIOProcID(inputDeviceID_, inDeviceIOProc, this, &inDeviceIOProcID_) != 0) {
      TRACE(kTraceError, "Error in AudioDeviceCreateIOProcID(_inputDeviceID, inDeviceIOProc, this, &_inDeviceIOProcID)");
      return -1;
    }
  } else if (!playIsInitialized_) {
    if (AudioDeviceCreateIOProcID(inputDeviceID_, deviceIOProc, this, &deviceIOProcID_) != 0) {
      TRACE(kTraceError, "Error in AudioDeviceCreateIOProcID(_inputDeviceID, deviceIOProc, this, &_deviceIOProcID)");
      return -1;
    }
  }
  recIsInitialized_ = true;
  return 0;
}

// Starts the capture worker first and the device second, so that a reader is there when input
// arrives. Needs InitRecording before it; returns 0 if already recording.
int32_t AudioDeviceMac::StartRecording() {
  CriticalSectionScoped lock(&critSect_);
  if (!recIsInitialized_) return -1;
  if (recording_) return 0;
  if (!initialized_) {
    TRACE(kTraceError, " Recording worker thread has not been started");
    return -1;
  }
  unsigned int threadID = 0;
  captureWorkerThread_->Start(threadID);
  OSStatus err = 0;
  // With a shared device that is already playing, nothing is started: the running implDeviceIOProc
  // begins to pass on input as soon as recording_ turns true.
  if (twoDevices_) {
    err = AudioDeviceStart(inputDeviceID_, inDeviceIOProcID_);
    if (err != 0) TRACE(kTraceError, "Error in AudioDeviceStart(_inputDeviceID, _inDeviceIOProcID)");
  } else if (!playing_) {
    err = AudioDeviceStart(inputDeviceID_, deviceIOProcID_);
    if (err != 0) TRACE(kTraceError, "Error in AudioDeviceStart(_inputDeviceID, _deviceIOProcID)");
  }
  if (err != 0) {
    // The worker started for nothing would spin on a device that never runs.
    captureDeviceIsAlive_ = 0;
    // The scoped lock owns critSect_, so it is released by hand for the wait on the worker and
    // must be entered again before returning, or the scope's end would release a lock that is not
    // held.
    critSect_.Leave();
    captureWorkerThread_->Stop();
    critSect_.Enter();
    // Raised again so that another StartRecording can work without a new InitRecording: the
    // direction is still initialised.
    captureDeviceIsAlive_ = 1;
    return -1;
  }
  // Input is ignored until this is set, and from here on the I/O procedure writes to the ring.
  recording_ = true;
  return 0;
}

// Needs InitPlayout before it and returns 0 if already playing. On a shared device that is already
// recording only the worker is started, since the common procedure is running and renders once
// playing_ is true.
int32_t AudioDeviceMac::StartPlayout() {
  CriticalSectionScoped lock(&critSect_);
  if (!playIsInitialized_) return -1;
  if (playing_) return 0;
  // Without Init there are no rings, threads or semaphores to run on.
  if (!initialized_) {
    TRACE(kTraceError, " Playout worker thread has not been started");
    return -1;
  }
  unsigned int threadID = 0;
  // Started before the device, the worker can fill the empty ring ahead of the first pull. In
  // stereo it writes three blocks, 1920 samples, and then waits because just the 128 reserved
  // samples are free.
  renderWorkerThread_->Start(threadID);
  if (twoDevices_ || !recording_) {
    if (AudioDeviceStart(outputDeviceID_, deviceIOProcID_) != 0) {
      TRACE(kTraceError, "Error in AudioDeviceStart(_outputDeviceID, _deviceIOProcID)");
      // The worker's signal to end: it tests the flag after each 40 ms timeout. The lock is given
      // up while waiting for it and taken back for the scoped lock, and the flag is restored so
      // that a later start can succeed.
      renderDeviceIsAlive_ = 0;
      critSect_.Leave();
      renderWorkerThread_->Stop();
      critSect_.Enter();
      renderDeviceIsAlive_ = 1;
      return -1;
    }
  }
  playing_ = true;
  return 0;
}

// Undoes the registrations of InitPlayout or InitRecording. A listener is identified by device,
// address, procedure and client data together, so these must match the ones it was added with, and
// the direction's device ID must not have changed in between. Failures are only traced, as the
// device may be gone.
void AudioDeviceMac::RemoveDirectionListeners(bool input) {
  const AudioDeviceID device = input ? inputDeviceID_ : outputDeviceID_;
  const char* message = input ? "Error in AudioObjectRemovePropertyListener(_inputDeviceID, &propertyAddress, &objectListenerProc, this)"
                              : "Error in AudioObjectRemovePropertyListener(_outputDeviceID, &propertyAddress, &objectListenerProc, this)";
  AudioObjectPropertyAddress address = {kAudioDevicePropertyStreamFormat, ScopeOf(input), 0};
  if (AudioObjectRemovePropertyListener(device, &address, &objectListenerProc, this) != 0) {
    TRACE(kTraceWarning, "%s", message);
  }
  address.mSelector = kAudioDeviceProcessorOverload;
  if (AudioObjectRemovePropertyListener(device, &address, &objectListenerProc, this) != 0) {
    TRACE(kTraceWarning, "%s", message);
  }
  // The data-source listener is added by InitPlayout alone and only on these models when the
  // device has the property, so its removal follows the same conditions.
  if (!input && (macBookPro_ || macBookAir_)) {
    address.mSelector = kAudioDevicePropertyDataSource;
    if (AudioObjectHasProperty(device, &address) &&
        AudioObjectRemovePropertyListener(device, &address, &objectListenerProc, this) != 0) {
      TRACE(kTraceWarning, "%s", message);
    }
  }
}

// Stops in a fixed order: the I/O procedure that writes the ring, then the worker that reads it,
// then the converter and the listeners. Returns 0 if nothing is initialised. critSect_ is entered
// and left by hand because the method must not hold it while it waits for the procedure or the
// worker, and the procedure takes it to handle the stop.
int32_t AudioDeviceMac::StopRecording() {
  critSect_.Enter();
  if (!recIsInitialized_) {
    critSect_.Leave();
    return 0;
  }
  if (captureDeviceIsAlive_ == 1 && recording_) {
    // Turned off before the stop is requested: on a shared device implDeviceIOProc stops the
    // hardware only if it sees both recording_ and playing_ false.
    recording_ = false;
    doStopRec_ = true;
    AudioDeviceIOProcID proc = twoDevices_ ? inDeviceIOProcID_ : deviceIOProcID_;
    // In shared mode both IDs name the same device, and the common procedure is stopped through
    // the output one.
    const AudioDeviceID device = twoDevices_ ? inputDeviceID_ : outputDeviceID_;
    // While playout still uses the shared device its procedure has to go on running, so no stop is
    // requested; capture ends simply because recording_ is false.
    if (!twoDevices_) doStop_ = !playing_;
    critSect_.Leave();
    // Each procedure acknowledges on its own event: implInDeviceIOProc on stopEventRec_,
    // implDeviceIOProc on stopEvent_.
    EventWrapper& stopped = twoDevices_ ? stopEventRec_ : stopEvent_;
    if (twoDevices_ || !playing_) {
      if (stopped.Wait(kStopTimeoutMs) == kEventTimeout) {
        // Without the device lock: destroying waits for a call of the
        // procedure in progress, which may be waiting for the lock.
        TRACE(kTraceWarning, twoDevices_ ? " Timed out stopping the capture IOProc. We may have failed to detect a device removal."
                                         : " Timed out stopping the shared IOProc. We may have failed to detect a device removal.");
        if (AudioDeviceStop(device, proc) != 0) TRACE(kTraceWarning, "Error in AudioDeviceStop(_inputDeviceID, _inDeviceIOProcID)");
        if (AudioDeviceDestroyIOProcID(device, proc) != 0) {
          TRACE(kTraceWarning, "Error in AudioDeviceDestroyIOProcID(_inputDeviceID, _inDeviceIOProcID)");
        }
        // The ID is cleared under the lock so that no later stop destroys the same procedure
        // again.
        critSect_.Enter();
        if (twoDevices_) {
          inDeviceIOProcID_ = nullptr;
        } else {
          deviceIOProcID_ = nullptr;
        }
        critSect_.Leave();
      }
    }
    critSect_.Enter();
    // Needed for the shared device, where implInDeviceIOProc does not act on this flag and leaves
    // it set.
    doStopRec_ = false;
    TRACE(kTraceDebug, twoDevices_ ? " Recording stopped" : " Recording stopped (shared)");
  } else if (twoDevices_ && inDeviceIOProcID_ != nullptr) {
    // Never started, or the device is gone: the procedure is ours to remove.
    AudioDeviceIOProcID proc = inDeviceIOProcID_;
    // Taken over and cleared under the lock before the lock is released, so that no one else can
    // destroy the same procedure meanwhile.
    inDeviceIOProcID_ = nullptr;
    critSect_.Leave();
    AudioDeviceStop(inputDeviceID_, proc);
    AudioDeviceDestroyIOProcID(inputDeviceID_, proc);
    critSect_.Enter();
  } else if (!twoDevices_ && !playIsInitialized_ && deviceIOProcID_ != nullptr) {
    // The shared procedure is removed here only if playout is not initialised; otherwise it still
    // belongs to playout.
    AudioDeviceIOProcID proc = deviceIOProcID_;
    deviceIOProcID_ = nullptr;
    critSect_.Leave();
    AudioDeviceStop(inputDeviceID_, proc);
    AudioDeviceDestroyIOProcID(inputDeviceID_, proc);
    critSect_.Enter();
  }
  // Has to come before the worker is stopped: in implInConverterProc a worker short of data leaves
  // its loop only when a wait times out and this flag is 0, or when the format changes.
  captureDeviceIsAlive_ = 0;
  critSect_.Leave();
  if (!captureWorkerThread_->Stop()) TRACE(kTraceError, " Timed out waiting for the render worker thread to stop.");
  CriticalSectionScoped lock(&critSect_);
  {
    // If the wait for the worker timed out, it may still be converting; the lock keeps the
    // converter from being disposed of underneath it.
    CriticalSectionScoped converterLock(&captureConverterLock_);
    if (captureConverter_ != nullptr && AudioConverterDispose(captureConverter_) != 0) {
      TRACE(kTraceWarning, "Error in AudioConverterDispose(_captureConverter)");
    }
    captureConverter_ = nullptr;
  }
  RemoveDirectionListeners(true);
  recIsInitialized_ = false;
  recording_ = false;
  return 0;
}

// The playout twin of StopRecording, in the same order: I/O procedure, worker, converter,
// listeners. One difference is that it waits for an acknowledgement even when a shared device goes
// on recording. Returns 0 if playout is not initialised.
int32_t AudioDeviceMac::StopPlayout() {
  critSect_.Enter();
  if (!playIsInitialized_) {
    critSect_.Leave();
    return 0;
  }
  if (renderDeviceIsAlive_ == 1 && playing_) {
    playing_ = false;
    // implDeviceIOProc answers this on its next call. If recording still uses the shared device it
    // clears the flag, signals stopEvent_ and leaves the hardware running; otherwise it stops and
    // destroys itself first.
    doStop_ = true;
    critSect_.Leave();
    if (stopEvent_.Wait(kStopTimeoutMs) == kEventTimeout) {
      TRACE(kTraceWarning, " Timed out stopping the render IOProc. We may have failed to detect a device removal.");
      if (AudioDeviceStop(outputDeviceID_, deviceIOProcID_) != 0) {
        TRACE(kTraceWarning, "Error in AudioDeviceStop(_outputDeviceID, _deviceIOProcID)");
      }
      if (AudioDeviceDestroyIOProcID(outputDeviceID_, deviceIOProcID_) != 0) {
        TRACE(kTraceWarning, "Error in AudioDeviceDestroyIOProcID(_outputDeviceID, _deviceIOProcID)");
      }
      critSect_.Enter();
      deviceIOProcID_ = nullptr;
      critSect_.Leave();
    }
    critSect_.Enter();
    // Normally the procedure has cleared it already; after a timeout it has not, and the request
    // must not reach a later session.
    doStop_ = false;
    TRACE(kTraceDebug, "Playout stopped");
  } else if (deviceIOProcID_ != nullptr && (twoDevices_ || !recording_)) {
    // Reached when playout was never started or its device is marked dead, and no recording is
    // running on the shared procedure. The ID is cleared under the lock before the calls that are
    // made without it.
    AudioDeviceIOProcID proc = deviceIOProcID_;
    deviceIOProcID_ = nullptr;
    critSect_.Leave();
    AudioDeviceStop(outputDeviceID_, proc);
    AudioDeviceDestroyIOProcID(outputDeviceID_, proc);
    critSect_.Enter();
  }
  // Tells the render worker to end at its next check, so it must precede the wait for that thread.
  renderDeviceIsAlive_ = 0;
  critSect_.Leave();
  if (!renderWorkerThread_->Stop()) TRACE(kTraceError, " Timed out waiting for the render worker thread to stop.");
  CriticalSectionScoped lock(&critSect_);
  {
    CriticalSectionScoped converterLock(&renderConverterLock_);
    if (renderConverter_ != nullptr && AudioConverterDispose(renderConverter_) != 0) {
      TRACE(kTraceWarning, "Error in AudioConverterDispose(_renderConverter)");
    }
    renderConverter_ = nullptr;
  }
  RemoveDirectionListeners(false);
  playIsInitialized_ = false;
  playing_ = false;
  return 0;
}

uint16_t AudioDeviceMac::DelayMsOf(int64_t microseconds) {
  // An I/O callback that runs late reads a time stamp already in the past:
  // on a busy machine the render delay came out as -152 ms, whose conversion
  // to an unsigned count is undefined (a wrapped 65 s at best).
  if (microseconds <= 0) return 0;
  // Adding 500 rounds to the nearest millisecond: 20499 gives 20 and 20500 gives 21. The cap is
  // applied in 64 bits, before the conversion to 16 bits could wrap.
  return static_cast<uint16_t>(std::min<int64_t>((microseconds + 500) / 1000, 65535));
}

int32_t AudioDeviceMac::PlayoutDelay(uint16_t& delayMS) const {
  // The changing delay measured by the I/O procedure plus the fixed hardware latency. Both are
  // widened to signed 64 bits first: added as they are, a negative int32_t would be converted to a
  // huge unsigned value. -152000 + 10000 stays negative and is reported as 0.
  delayMS = DelayMsOf(static_cast<int64_t>(renderDelayUs_) + static_cast<int64_t>(renderLatencyUs_));
  return 0;
}

int32_t AudioDeviceMac::RecordingDelay(uint16_t& delayMS) const {
  delayMS = DelayMsOf(static_cast<int64_t>(captureDelayUs_) + static_cast<int64_t>(captureLatencyUs_));
  return 0;
}

// Rebuilds the converter of one direction for the device's new format, leaving the I/O procedure
// and the worker running. The format is checked before anything is replaced, so a refused one
// returns -1 with the old converter and description still in place.
int32_t AudioDeviceMac::HandleStreamFormatChange(AudioObjectID objectId,
                                                 const AudioObjectPropertyAddress& address) {
  TRACE(kTraceDebug, "Stream format changed");
  // The device lock and that direction's converter lock: no conversion is in
  // progress while the converter is replaced.
  CriticalSectionScoped lock(&critSect_);
  // A notification may still arrive for a device that is no longer selected; it is ignored.
  if (objectId != inputDeviceID_ && objectId != outputDeviceID_) return 0;
  AudioStreamBasicDescription streamFormat;
  UInt32 size = sizeof(streamFormat);
  if (AudioObjectGetPropertyData(objectId, &address, 0, nullptr, &size, &streamFormat) != 0) {
    TRACE(kTraceError, "Error in AudioObjectGetPropertyData(objectId, &propertyAddress, 0, NULL, &size, &streamFormat)");
    return -1;
  }
  if (streamFormat.mFormatID != kAudioFormatLinearPCM) {
    TRACE(kTraceError, "Unacceptable input stream format -> mFormatID");
    return -1;
  }
  if (streamFormat.mChannelsPerFrame > kMaxDeviceChannels) {
    TRACE(kTraceError, "Too many channels on device (mChannelsPerFrame = %d)",
          static_cast<int>(streamFormat.mChannelsPerFrame));
    return -1;
  }
  // A shared device has the same ID in both directions, so the scope has to be compared as well to
  // pick the right converter.
  if (address.mScope == kAudioDevicePropertyScopeInput && objectId == inputDeviceID_) {
    // The same 20 ms limit as in InitRecording, since the new rate and channel count may need more
    // room in the ring.
    const int io_block_size_samples =
        static_cast<int>(streamFormat.mChannelsPerFrame * streamFormat.mSampleRate / 100 * 2);
    if (io_block_size_samples > kCaptureRingElements) {
      TRACE(kTraceError, "Input IO block size (%d) is larger than ring buffer (%u)", io_block_size_samples,
            static_cast<unsigned>(kCaptureRingElements));
      return -1;
    }
    // The capture worker may hold the converter lock while it waits for input in
    // implInConverterProc. The flag makes it give up with kFormatChanging, and the signal spares
    // it the rest of its 40 ms wait. Taking the lock without this first could block until enough
    // input had arrived.
    captureFormatChanging_ = true;
    platform::semaphore_signal_all(captureSemaphore_);
    CriticalSectionScoped converterLock(&captureConverterLock_);
    // Cleared once the lock is held: the worker cannot enter a conversion before this scope ends,
    // and it then finds the new converter.
    captureFormatChanging_ = false;
    inStreamFormat_ = streamFormat;
    SetDesiredRecordingFormat();
    // Samples of the old format must not reach the new converter. Holding the
    // converter lock makes this thread the ring's reader, so it drops them by
    // moving the read index; resetting both indices would race the writer.
    PaUtil_AdvanceRingBufferReadIndex(paCaptureBuffer_, PaUtil_GetRingBufferReadAvailable(paCaptureBuffer_));
    if (captureConverter_ != nullptr && AudioConverterDispose(captureConverter_) != 0) {
      TRACE(kTraceError, "Error in AudioConverterDispose(_captureConverter)");
      return -1;
    }
    // Cleared before the new one is created: if that fails, the worker finds a null pointer and
    // ends instead of using a converter that was disposed of.
    captureConverter_ = nullptr;
    if (AudioConverterNew(&streamFormat, &inDesiredFormat_, &captureConverter_) != 0) {
      TRACE(kTraceError, "Error in AudioConverterNew(&streamFormat, &_inDesiredFormat, &_captureConverter)");
      return -1;
    }
  } else if (address.mScope == kAudioDevicePropertyScopeOutput && objectId == outputDeviceID_) {
    if (streamFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved) {
      TRACE(kTraceError, "Non-interleaved audio data is not supported.");
      return -1;
    }
    // No flag is needed on this side: the render conversion runs inside the I/O procedure and its
    // input callback does not wait for data, so the lock is soon free.
    CriticalSectionScoped converterLock(&renderConverterLock_);
    outStreamFormat_ = streamFormat;
    SetDesiredPlayoutFormat();
    // The queued samples may have a different channel count from the one just chosen. The render
    // worker may be writing, so only the read index is moved, as for capture.
    PaUtil_AdvanceRingBufferReadIndex(paRenderBuffer_, PaUtil_GetRingBufferReadAvailable(paRenderBuffer_));
    if (renderConverter_ != nullptr && AudioConverterDispose(renderConverter_) != 0) {
      TRACE(kTraceError, "Error in AudioConverterDispose(_renderConverter)");
      return -1;
    }
    renderConverter_ = nullptr;
    if (AudioConverterNew(&outDesiredFormat_, &streamFormat, &renderConverter_) != 0) {
      TRACE(kTraceError, "Error in AudioConverterNew(&_outDesiredFormat, &streamFormat, &_renderConverter)");
      return -1;
    }
  }
  return 0;
}

OSStatus AudioDeviceMac::deviceIOProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* inputData,
                                      const AudioTimeStamp* inputTime, AudioBufferList* outputData,
                                      const AudioTimeStamp* outputTime, void* clientData) {
  // clientData is the this pointer given when the procedure was created. The result is dropped, so
  // a failed conversion is not passed on to the audio layer.
  static_cast<AudioDeviceMac*>(clientData)->implDeviceIOProc(inputData, inputTime, outputData, outputTime);
  return 0;
}

OSStatus AudioDeviceMac::inDeviceIOProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* inputData,
                                        const AudioTimeStamp* inputTime, AudioBufferList*,
                                        const AudioTimeStamp*, void* clientData) {
  static_cast<AudioDeviceMac*>(clientData)->implInDeviceIOProc(inputData, inputTime);
  return 0;
}

OSStatus AudioDeviceMac::outConverterProc(AudioConverterRef, UInt32* ioNumberDataPackets, AudioBufferList* ioData,
                                          AudioStreamPacketDescription**, void* userData) {
  // Unlike the I/O procedures, the converter callbacks return their status: a value other than 0
  // ends the fill and comes back from AudioConverterFillComplexBuffer.
  return static_cast<AudioDeviceMac*>(userData)->implOutConverterProc(ioNumberDataPackets, ioData);
}

OSStatus AudioDeviceMac::inConverterProc(AudioConverterRef, UInt32* ioNumberDataPackets, AudioBufferList* ioData,
                                         AudioStreamPacketDescription**, void* userData) {
  return static_cast<AudioDeviceMac*>(userData)->implInConverterProc(ioNumberDataPackets, ioData);
}

// The output callback, and on a shared device the input one as well. It passes captured audio on,
// then handles a stop request, then has the converter fill the hardware buffer from the render
// ring and updates the playout delay.
OSStatus AudioDeviceMac::implDeviceIOProc(const AudioBufferList* inputData, const AudioTimeStamp* inputTime,
                                          AudioBufferList* outputData, const AudioTimeStamp* outputTime) {
  // Host ticks are converted to nanoseconds so that the buffer's play time and the current time
  // can be compared.
  const uint64_t outputTimeNs = AudioConvertHostTimeToNanos(outputTime->mHostTime);
  const uint64_t nowNs = AudioConvertHostTimeToNanos(AudioGetCurrentHostTime());
  if (!twoDevices_ && recording_) implInDeviceIOProc(inputData, inputTime);
  // Tested without the lock first, so a normal callback does not take critSect_, and tested again
  // under it because the request may have been withdrawn in the meantime.
  if (doStop_) {
    CriticalSectionScoped lock(&critSect_);
    if (doStop_) {
      // A shared device is stopped only when neither direction needs it. Otherwise the request is
      // just acknowledged and the callbacks go on.
      if (twoDevices_ || (!recording_ && !playing_)) {
        if (AudioDeviceStop(outputDeviceID_, deviceIOProcID_) != 0) {
          TRACE(kTraceError, "Error in AudioDeviceStop(_outputDeviceID, _deviceIOProcID)");
        }
        if (AudioDeviceDestroyIOProcID(outputDeviceID_, deviceIOProcID_) != 0) {
          TRACE(kTraceWarning, "Error in AudioDeviceDestroyIOProcID(_outputDeviceID, _deviceIOProcID)");
        } else {
          TRACE(kTraceDebug, " Playout or shared device stopped");
        }
        // Lets a later stop see that nothing is left to destroy.
        deviceIOProcID_ = nullptr;
      }
      // Cleared before the event is set, since the thread it wakes may go on at once to start a
      // new session.
      doStop_ = false;
      stopEvent_.Set();
      return 0;
    }
  }
  if (!playing_ || outputData->mNumberBuffers == 0) return 0;
  // For example, 7680 bytes at 8 bytes per frame are 960 frames. The converter takes this as the
  // number wanted and leaves in it the number produced.
  UInt32 frames = outputData->mBuffers[0].mDataByteSize / outStreamBytesPerFrame_;
  {
    CriticalSectionScoped converterLock(&renderConverterLock_);
    // A conversion that fails to be set up after a format change leaves no converter, and a stop
    // disposes of it.
    if (renderConverter_ == nullptr) return 0;
    OSStatus err = AudioConverterFillComplexBuffer(renderConverter_, outConverterProc, this, &frames,
                                                   outputData, nullptr);
    if (err != 0) {
      TRACE(kTraceError, err == 1 ? " Error in AudioConverterFillComplexBuffer()" : "Error in AudioConverterFillComplexBuffer()");
      return 1;
    }
  }
  // Audio the render worker hands over now plays after what the ring still
  // holds, and that only after the whole buffer just filled has played from
  // outputTime on: that buffer counts too (without it the delay given to the
  // echo canceller was one hardware buffer, 20 ms, short of the loop's).
  const int32_t available = renderRingAfterPull_;
  // Guards the division below against a rate of 0.
  const uint32_t streamRate = outStreamRate_ == 0 ? 1 : outStreamRate_.load();
  // Sums three parts in microseconds: time until the buffer starts, its length, and the audio left
  // in the ring. With a start 15 ms ahead, 960 frames at 48000 Hz and 1280 stereo samples queued:
  // 15000 + 20000 + 20000 = 55000. The times are subtracted as doubles because a late callback
  // gives a negative difference, which unsigned values would wrap.
  const int32_t delay = static_cast<int32_t>(0.001 * (static_cast<double>(outputTimeNs) - static_cast<double>(nowNs)) + 0.5) +
                        static_cast<int32_t>(1.0e6 * frames / streamRate + 0.5) +
                        static_cast<int32_t>(1.0e6 * available / outDesiredChannels_ /
                                                 kEngineSampleRate + 0.5);
  renderDelayUs_ = delay;
  return 0;
}

// Feeds the render converter from the ring and wakes the worker to refill it. It runs inside
// AudioConverterFillComplexBuffer, so renderConverterLock_ is held and outDesiredFormat_ cannot be
// changed by a format notification meanwhile.
OSStatus AudioDeviceMac::implOutConverterProc(UInt32* numberDataPackets, AudioBufferList* data) {
  const UInt32 channels = outDesiredFormat_.mChannelsPerFrame;
  // Requests above the conversion buffer are served in passes: the converter
  // asks again for the rest.
  if (*numberDataPackets * channels > kRenderConvertSamples) *numberDataPackets = kRenderConvertSamples / channels;
  const int32_t samples = static_cast<int32_t>(*numberDataPackets * channels);
  data->mBuffers[0].mNumberChannels = channels;
  data->mBuffers[0].mDataByteSize = *numberDataPackets * outDesiredFormat_.mBytesPerPacket;
  data->mBuffers[0].mData = renderConvertData_;
  // Clearing first turns a short read into silence. The full packet count is still reported,
  // because fewer packets would leave the hardware buffer partly unfilled and none would mean the
  // end of the input.
  memset(renderConvertData_, 0, sizeof(renderConvertData_));
  const int32_t got = PaUtil_ReadRingBuffer(paRenderBuffer_, renderConvertData_, samples);
  // A ring that runs dry while playout is being stopped is expected and not counted as a loss.
  if (got < samples && playing_) CountLoss(underrunSamples_, lastUnderrunTraceMs_, static_cast<uint32_t>(samples - got), "playout underrun");
  renderRingAfterPull_ = PaUtil_GetRingBufferReadAvailable(paRenderBuffer_);
  // The worker rechecks the ring level after each wake-up and wakes by itself after 40 ms, so a
  // signal that finds it busy does not stall playout.
  platform::kern_return_t kernErr = platform::semaphore_signal_all(renderSemaphore_);
  if (kernErr != platform::KERN_SUCCESS) {
    TRACE(kTraceError, " semaphore_signal_all() error: %d", kernErr);
    return 1;
  }
  return 0;
}

// Moves one hardware input buffer into the capture ring and wakes the worker. It is called through
// inDeviceIOProc for a separate input device and from implDeviceIOProc for a shared one.
OSStatus AudioDeviceMac::implInDeviceIOProc(const AudioBufferList* inputData, const AudioTimeStamp* inputTime) {
  const uint64_t inputTimeNs = AudioConvertHostTimeToNanos(inputTime->mHostTime);
  const uint64_t nowNs = AudioConvertHostTimeToNanos(AudioGetCurrentHostTime());
  if (doStopRec_) {
    CriticalSectionScoped lock(&critSect_);
    // Only a separate input device is stopped here. A shared one is stopped by implDeviceIOProc,
    // which also has to consider playout.
    if (doStopRec_ && twoDevices_) {
      if (AudioDeviceStop(inputDeviceID_, inDeviceIOProcID_) != 0) {
        TRACE(kTraceError, "Error in AudioDeviceStop(_inputDeviceID, _inDeviceIOProcID)");
      }
      if (AudioDeviceDestroyIOProcID(inputDeviceID_, inDeviceIOProcID_) != 0) {
        TRACE(kTraceWarning, "Error in AudioDeviceDestroyIOProcID(_inputDeviceID, _inDeviceIOProcID)");
      } else {
        TRACE(kTraceDebug, " Recording device stopped");
      }
      inDeviceIOProcID_ = nullptr;
      doStopRec_ = false;
      // Wakes StopRecording. The ID and the flag are already cleared, so it finds the final state.
      stopEventRec_.Set();
      return 0;
    }
  }
  if (!recording_ || inputData->mNumberBuffers == 0) return 0;
  // Read before the write, so it counts what the worker still has to convert ahead of this buffer.
  const int32_t available = PaUtil_GetRingBufferReadAvailable(paCaptureBuffer_);
  // Age of the new input plus the time its predecessors take up in the ring. Input stamped 20 ms
  // ago behind 960 stereo samples at 48000 Hz gives 20000 + 960 / 2 / 48000 s = 30000
  // microseconds.
  captureDelayUs_ = static_cast<int32_t>(0.001 * (static_cast<double>(nowNs) - static_cast<double>(inputTimeNs)) + 0.5) +
                    static_cast<int32_t>(1.0e6 * available / inStreamChannels_ / inStreamRate_ + 0.5);
  // Bytes to samples: 7680 bytes with 2 channels and 8 bytes per packet are 1920 samples.
  // Multiplying first keeps the integer division exact for whole packets.
  const int32_t samples = static_cast<int32_t>(inputData->mBuffers[0].mDataByteSize * inStreamChannels_ /
                                               inStreamBytesPerPacket_);
  // A full ring takes only what fits; the rest of this buffer is dropped and counted, while older
  // samples stay queued.
  const int32_t written = PaUtil_WriteRingBuffer(paCaptureBuffer_, inputData->mBuffers[0].mData, samples);
  if (written < samples) CountLoss(overrunSamples_, lastOverrunTraceMs_, static_cast<uint32_t>(samples - written), "capture overrun");
  platform::kern_return_t kernErr = platform::semaphore_signal_all(captureSemaphore_);
  if (kernErr != platform::KERN_SUCCESS) TRACE(kTraceError, " semaphore_signal_all() error: %d", kernErr);
  return 0;
}

// Gives the capture converter its input, waiting until the ring holds the whole request. It runs
// on the worker inside AudioConverterFillComplexBuffer with captureConverterLock_ held, which is
// why a format change must be able to interrupt the wait.
OSStatus AudioDeviceMac::implInConverterProc(UInt32* numberDataPackets, AudioBufferList* data) {
  const UInt32 channels = inStreamFormat_.mChannelsPerFrame;
  const int32_t samples = static_cast<int32_t>(*numberDataPackets * channels);
  while (PaUtil_GetRingBufferReadAvailable(paCaptureBuffer_) < samples) {
    if (captureFormatChanging_) {
      *numberDataPackets = 0;
      return kFormatChanging;
    }
    platform::kern_return_t kernErr = platform::semaphore_timedwait(captureSemaphore_, Timeout40Ms());
    if (kernErr == platform::KERN_OPERATION_TIMED_OUT) {
      // Looked at only after a timeout: as long as input keeps arriving the loop goes on. The
      // result 1 marks this expected end, and CaptureWorkerThread does not trace it as an error.
      if (captureDeviceIsAlive_ == 0) {
        *numberDataPackets = 0;
        return 1;
      }
    } else if (kernErr != platform::KERN_SUCCESS) {
      TRACE(kTraceError, " semaphore_wait() error: %d", kernErr);
    }
  }
  void *data1, *data2;
  ring_buffer_size_t size1, size2;
  // Returns up to two pieces: one up to the end of the ring and, if the request crosses the wrap,
  // one from its beginning.
  PaUtil_GetRingBufferReadRegions(paCaptureBuffer_, samples, &data1, &size1, &data2, &size2);
  // Zero copy: the converter reads straight out of the ring; at the wrap it
  // asks again for the rest.
  *numberDataPackets = static_cast<UInt32>(size1) / channels;
  if (*numberDataPackets == 0) {
    // Less than one frame before the wrap (a channel count that does not
    // divide the ring): handed out in place, that frame was never consumed and
    // the capture thread spun on it. It is copied out whole instead.
    const ring_buffer_size_t first = size1;
    // With 6 channels, 65536 leaves 4 samples before the wrap: those 4 and the first 2 of the
    // second piece make up the frame. The second piece has them because the wait above ensured
    // that the full request is available.
    memcpy(captureBounce_, data1, sizeof(float) * first);
    memcpy(captureBounce_ + first, data2, sizeof(float) * (channels - first));
    *numberDataPackets = 1;
    data1 = captureBounce_;
  }
  data->mBuffers[0].mData = data1;
  data->mBuffers[0].mNumberChannels = channels;
  data->mBuffers[0].mDataByteSize = *numberDataPackets * inStreamFormat_.mBytesPerPacket;
  // Advances by what was handed out, whole frames only, so the read position stays on a frame
  // boundary even after a wrap.
  PaUtil_AdvanceRingBufferReadIndex(paCaptureBuffer_, static_cast<ring_buffer_size_t>(*numberDataPackets * channels));
  return 0;
}

bool AudioDeviceMac::RunRender(void* ptrThis) { return static_cast<AudioDeviceMac*>(ptrThis)->RenderWorkerThread(); }
bool AudioDeviceMac::RunCapture(void* ptrThis) { return static_cast<AudioDeviceMac*>(ptrThis)->CaptureWorkerThread(); }

// One pass of the render worker: waits until less than three blocks are queued, fetches 10 ms from
// the engine and writes them to the ring. It returns true to be run again and false when the
// device is no longer alive or there is no audio buffer.
bool AudioDeviceMac::RenderWorkerThread() {
  const int32_t channels = static_cast<int32_t>(outDesiredChannels_.load());
  // In stereo a block is 640 samples and the reserve 128, so the wait below ends when at least 768
  // samples are free, that is with at most two blocks queued in a ring of 2048.
  const int32_t block = static_cast<int32_t>(kBlockFrames) * channels;
  while (PaUtil_GetRingBufferWriteAvailable(paRenderBuffer_) - renderDelayOffsetSamples_ < block) {
    platform::kern_return_t kernErr = platform::semaphore_timedwait(renderSemaphore_, Timeout40Ms());
    if (kernErr == platform::KERN_OPERATION_TIMED_OUT) {
      if (renderDeviceIsAlive_ == 0) return false;
    } else if (kernErr != platform::KERN_SUCCESS) {
      TRACE(kTraceError, " semaphore_timedwait() error: %d", kernErr);
    }
  }
  // The loop tests the flag only after a timeout. A pass that did not have to wait, or was woken
  // by a signal, is caught here.
  if (renderDeviceIsAlive_ == 0) return false;
  int16_t playBuffer[4 * kBlockFrames];
  if (ptrAudioBuffer_ == nullptr) {
    TRACE(kTraceError, "  capture AudioBuffer is invalid");
    return false;
  }
  // The request makes the buffer obtain the block from the engine; GetPlayoutData then copies it
  // out, so the two calls have to stay in this order.
  ptrAudioBuffer_->RequestPlayoutData(kBlockFrames);
  const int32_t frames = ptrAudioBuffer_->GetPlayoutData(playBuffer);
  if (frames != static_cast<int32_t>(kBlockFrames)) {
    TRACE(kTraceError, "  invalid number of output samples(%d)", frames);
    // A negative count cannot be used as a length, so the pass ends without writing. Any other
    // unexpected count is traced and its frames are still queued.
    if (frames < 0) return true;
  }
  const int32_t n = frames * channels;
  // Both channels are averaged into the right one and the left is silenced. Two samples of 20000
  // sum to 40000, beyond 16 bits, and come out as 20000.
  if (macBookProPanRight_ && channels == 2) {
    for (int32_t i = 0; i < n; i += 2) {
      // Summed in 32 bits: two loud channels overflowed 16.
      const int32_t mixed = (static_cast<int32_t>(playBuffer[i]) + playBuffer[i + 1]) / 2;
      playBuffer[i] = 0;
      playBuffer[i + 1] = static_cast<int16_t>(mixed);
    }
  }
  // The result needs no check for a normal block, as the loop above waited for that much room and
  // this thread is the ring's only writer.
  PaUtil_WriteRingBuffer(paRenderBuffer_, playBuffer, n);
  return true;
}

// One pass of the capture worker: pulls one 10 ms block through the converter, which waits for
// input as needed, hands it to the engine with the current delays and applies the microphone level
// the engine asks for.
bool AudioDeviceMac::CaptureWorkerThread() {
  const UInt32 channels = inDesiredChannels_;
  // Room for one stereo block. SetDesiredRecordingFormat chooses no more than two channels, so the
  // byte size set below stays within it.
  int16_t recordBuffer[2 * kBlockFrames];
  AudioBufferList engineBuffer;
  engineBuffer.mNumberBuffers = 1;
  engineBuffer.mBuffers[0].mData = recordBuffer;
  engineBuffer.mBuffers[0].mDataByteSize = 2 * channels * kBlockFrames;
  engineBuffer.mBuffers[0].mNumberChannels = channels;
  // On the way in the frames wanted, on the way out the frames delivered.
  UInt32 frames = kBlockFrames;
  if (captureFormatChanging_) {
    // Let the change take the converter: this thread would otherwise take
    // the lock back at once, pass after pass.
    platform::semaphore_timedwait(captureSemaphore_, Timeout40Ms());
    return true;
  }
  {
    CriticalSectionScoped converterLock(&captureConverterLock_);
    if (captureConverter_ == nullptr) return false;
    OSStatus err = AudioConverterFillComplexBuffer(captureConverter_, inConverterProc, this, &frames,
                                                   &engineBuffer, nullptr);
    // The block was cut short by a format change, so it is discarded and the next pass begins with
    // the new converter.
    if (err == kFormatChanging) return true;
    if (err != 0) {
      if (err != 1) TRACE(kTraceError, "Error in AudioConverterFillComplexBuffer()");
      return false;
    }
  }
  // The engine is told kBlockFrames further down, so an incomplete block is dropped rather than
  // passed on with stale samples at its end.
  if (frames < kBlockFrames) return true;
  // Rounded to whole milliseconds: a delay of 55000 and a latency of 10000 microseconds give 65.
  // Both sides go to the engine together with the block they belong to.
  const int32_t msecOnPlaySide = static_cast<int32_t>((renderDelayUs_ + static_cast<int32_t>(renderLatencyUs_)) * 0.001 + 0.5);
  const int32_t msecOnRecordSide = static_cast<int32_t>((captureDelayUs_ + static_cast<int32_t>(captureLatencyUs_)) * 0.001 + 0.5);
  if (ptrAudioBuffer_ == nullptr) {
    TRACE(kTraceError, "  capture AudioBuffer is invalid");
    return false;
  }
  ptrAudioBuffer_->SetRecordedBuffer(recordBuffer, kBlockFrames);
  uint32_t currentMicLevel = 0;
  // Once a block: the engine turns it on and off while the thread captures.
  const bool agc = AGC_;
  if (agc) {
    // The counter grows by 10 per block, so the volume is read once in 100 blocks, about once a
    // second. On the other passes currentMicLevel stays 0, which is then also the old value in the
    // trace below.
    if (getMicVolumeCounterMs_ % 1000 == 0) {
      getMicVolumeCounterMs_ = 0;
      if (MicrophoneVolume(currentMicLevel) == 0) ptrAudioBuffer_->SetCurrentMicLevel(currentMicLevel);
    }
    getMicVolumeCounterMs_ += 10;
  }
  // Delays, typing status and microphone level are set before DeliverRecordedData, so that they
  // accompany this block and not the next.
  ptrAudioBuffer_->SetVQEData(msecOnPlaySide, msecOnRecordSide, 0);
  ptrAudioBuffer_->SetTypingStatus(KeyPressed());
  ptrAudioBuffer_->DeliverRecordedData();
  if (agc) {
    // Asked after the delivery, so it reflects the engine's reaction to this block. 0 means that
    // no change is wanted.
    const uint32_t newMicLevel = ptrAudioBuffer_->NewMicLevel();
    if (newMicLevel != 0) {
      TRACE(kTraceStream, "  AGC change of volume: old=%u => new=%u", currentMicLevel, newMicLevel);
      if (SetMicrophoneVolume(newMicLevel) == -1) {
        TRACE(kTraceWarning, "  the required modification of the microphone volume failed");
      }
    }
  }
  return true;
}

// Reports whether a key went down since the last call, by comparing each key's state with the
// stored one. A key held over three blocks gives true, false, false. It is polled once per
// captured block.
bool AudioDeviceMac::KeyPressed() {
  bool keyDown = false;
  for (int key = 0; key < kKeyCodes; key++) {
    const bool down = platform::CGEventSourceKeyState(platform::kCGEventSourceStateHIDSystemState,
                                                      static_cast<platform::CGKeyCode>(key));
    // The loop does not end at the first new key: the states of the remaining keys must be stored
    // too, or they would be reported as newly pressed on a later call.
    keyDown |= down && !prevKeyState_[key];
    prevKeyState_[key] = down;
  }
  return keyDown;
}

}  // namespace TavixRTC
