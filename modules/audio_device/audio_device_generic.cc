#include "modules/audio_device/audio_device_generic.h"

#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "system_wrappers/interface/tick_time.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
int32_t NotSupported(const char* what) {
  Trace::Add(kTraceError, kTraceAudioDevice, -1, "%s", what);
  return -1;
}
}  // namespace

int32_t AudioDeviceGeneric::SetRecordingSampleRate(const uint32_t /*samplesPerSec*/) {
  return NotSupported("Set recording sample rate not supported on this platform");
}
int32_t AudioDeviceGeneric::SetPlayoutSampleRate(const uint32_t /*samplesPerSec*/) {
  return NotSupported("Set playout sample rate not supported on this platform");
}
int32_t AudioDeviceGeneric::SetLoudspeakerStatus(bool /*enable*/) {
  return NotSupported("Set loudspeaker status not supported on this platform");
}
int32_t AudioDeviceGeneric::GetLoudspeakerStatus(bool& /*enable*/) const {
  return NotSupported("Get loudspeaker status not supported on this platform");
}
int32_t AudioDeviceGeneric::ResetAudioDevice() {
  return NotSupported("Reset audio device not supported on this platform");
}
int32_t AudioDeviceGeneric::SoundDeviceControl(unsigned int, void*, unsigned int, void*,
                                               unsigned int*) {
  return NotSupported("Sound device control not supported on this platform");
}
bool AudioDeviceGeneric::BuiltInAECIsAvailable() const {
  NotSupported("Built-in AEC not supported on this platform");
  return false;
}
int32_t AudioDeviceGeneric::EnableBuiltInAEC(bool /*enable*/) {
  return NotSupported("Built-in AEC not supported on this platform");
}
bool AudioDeviceGeneric::BuiltInAECIsEnabled() const {
  NotSupported("Built-in AEC not supported on this platform");
  return false;
}
int32_t AudioDeviceGeneric::SetAudioMode(int /*mode*/) {
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, -1, "SetAudioMode not supported on this platform");
  return 0;
}
int AudioDeviceGeneric::GetAudioMode() const {
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, -1, "GetAudioMode not supported on this platform");
  return 0;
}

uint32_t AudioDeviceUtility::GetTimeInMS() {
  // The engine's monotonic tick clock (tests may run it as a fake clock).
  return static_cast<uint32_t>(TickTime::MillisecondTimestamp());
}

void AudioDeviceUtility::WaitForKey() {
  struct termios old_settings;
  const bool terminal = tcgetattr(STDIN_FILENO, &old_settings) == 0;
  if (terminal) {
    struct termios quiet = old_settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  int c = std::getchar();
  if (c != '\n' && c != EOF) {
    int next = std::getchar();
    if (next != '\n' && next != EOF) std::ungetc(next, stdin);
  }
  if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &old_settings);
}

bool AudioDeviceUtility::StringCompare(const char* str1, const char* str2, const uint32_t length) {
  return strncasecmp(str1, str2, length) == 0;
}

}  // namespace TavixRTC
