// The devices the hardware layer reports, described by tests: name, transport,
// channels, rate, buffer range, latency, master or per-channel volume and
// mute, data source and hog owner. Devices can be added, removed, fail and
// change format; every change fires the listeners on the notification thread.
#pragma once

#include <string>
#include <vector>

#include "platform/coreaudio/audio_hardware.h"

namespace platform {
namespace coreaudio {

// Where a device offers its volume and mute: on the master element, on each
// channel element 1..channels, or not at all.
enum class ControlPlacement { kMaster, kPerChannel, kNone };

struct VirtualDeviceDescription {
  std::string name = "Virtual Device";
  std::string manufacturer = "Kolvane";
  UInt32 transport = kAudioDeviceTransportTypeVirtual;
  UInt32 inputChannels = 0;   // at most 64 per direction
  UInt32 outputChannels = 2;
  Float64 sampleRate = 48000;
  bool nonInterleaved = false;
  UInt32 bufferFramesMin = 15;
  UInt32 bufferFramesMax = 4096;
  UInt32 latencyFrames = 0;
  UInt32 streamLatencyFrames = 0;
  ControlPlacement volume = ControlPlacement::kMaster;
  ControlPlacement mute = ControlPlacement::kMaster;
  // Property data-source of the output scope; 0: the device has none.
  UInt32 dataSource = 0;
  pid_t hogOwner = -1;
  // An unsettable control still reads.
  bool volumeSettable = true;
  bool muteSettable = true;
};

// The id of the new device (ids are never reused); 0 when the description is
// refused (no channels, more than 64 in a direction, rate not positive).
AudioDeviceID AddVirtualDevice(const VirtualDeviceDescription& description);
// Gone from the list; reads of it give kAudioHardwareBadDeviceError.
bool RemoveVirtualDevice(AudioDeviceID device);
// Still listed, but dead: alive reads 0 and other reads fail. |notify| false
// fails it quietly, with no listener called: its I/O just stops, as with a
// removal the system never reported.
bool FailVirtualDevice(AudioDeviceID device, bool notify = true);
bool SetVirtualDeviceFormat(AudioDeviceID device, bool input, Float64 sampleRate, UInt32 channels);
bool SetVirtualDeviceDataSource(AudioDeviceID device, UInt32 dataSource);
// 0 clears the default of that direction.
bool SetDefaultVirtualDevice(bool input, AudioDeviceID device);
// Per-channel (element 1..n) or master (element 0) control values.
Float32 VirtualDeviceVolume(AudioDeviceID device, bool input, UInt32 element);
bool SetVirtualDeviceVolume(AudioDeviceID device, bool input, UInt32 element, Float32 volume);
bool VirtualDeviceMute(AudioDeviceID device, bool input, UInt32 element);
// What a device's input hears: silence, a sine, a looped WAV file (16-bit,
// its channels spread or cut to the device's), or the output of another
// virtual device (a loopback pair).
struct InputSource {
  enum Kind { kSilence, kSine, kWav, kLoopback } kind = kSilence;
  double frequency = 1000;
  double amplitude = 0.5;
  std::string wavPath;
  AudioDeviceID loopbackFrom = 0;
};
bool SetVirtualDeviceInput(AudioDeviceID device, const InputSource& source);
// What the device's output played since the last take, interleaved at the
// device's output format: everything of the last minute at least (older
// samples are let go), nothing of an output that writes a WAV file.
std::vector<float> TakeVirtualDeviceOutput(AudioDeviceID device);
// The most frames of an output's played history (what a paired input hears,
// about a second) held at once: a test hook.
size_t VirtualDeviceLoopbackPeakFrames(AudioDeviceID device);

// The clock: a thread steps every started device by 10 ms of real time; a
// stepped clock moves only when a test calls StepVirtualClock.
void UseSteppedVirtualClock(bool stepped);
void StepVirtualClock(int milliseconds);
// Puts the stepped clock's own time (from 1 s on by default) at |nanos|, for
// tests of a switch to the running clock, which reads the host's steady clock.
void SetSteppedVirtualClockNanos(uint64_t nanos);

// Writes everything the device's output plays to a 16-bit WAV file at its
// format (the header kept up to date as it grows); an empty path stops.
bool SetVirtualDeviceOutputWav(AudioDeviceID device, const std::string& path);

// The process's default pair from the environment, once: KOLVANE_VIRTUAL_MIC
// (a WAV file looped as the default input) and KOLVANE_VIRTUAL_SPEAKER (a WAV
// file the default output writes). Either may be missing. First the backend
// named by KOLVANE_AUDIO_BACKEND is chosen (see pulse_backend.h); with the
// server's devices in use the pair is not made.
void InstallProcessDefaultDevices();

// Removes every device and listener and forgets the defaults.
void ResetVirtualDevices();
// Returns once every notification queued so far has been delivered.
void FlushNotificationsForTesting();

}  // namespace coreaudio
}  // namespace platform
