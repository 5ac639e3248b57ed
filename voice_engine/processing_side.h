// The engine's processing side: its two audio-processing instances with
// their settings, and the output mixer.
#pragma once

#include <cstdint>

namespace TavixRTC {

class AudioProcessing;
class AudioSendPath;
struct AudioPacketLevels;
class ChENetJitter;
class PlayoutMixerFace;
class Config;
class Statistics;

AudioProcessing* CreateEngineAudioProcessing(const Config* config, int id);
void DeleteEngineAudioProcessing(AudioProcessing* apm);

// The near-end defaults; the first refusal logs its call and gives -1 (a
// disabled stand-in component's -4 is recorded as 8097 and passed over).
// On success the record is cleared and |agc_drives_device| tells whether the
// device's own AGC must follow (adaptive analog mode, enabled).
int ConfigureNearEndProcessing(AudioProcessing* apm, Statistics& stats, int trace_id, bool* agc_drives_device);
// The far-end settings; failures are recorded as warnings only.
void ConfigureFarEndProcessing(AudioProcessing* apm, Statistics& stats);

void SetMixerJitterSource(PlayoutMixerFace* mixer, ChENetJitter* source);

// The first two header bytes of the next packet, from the near-end
// processing: the level estimator's energy byte with the exception
// detector's instant howling decision, and the second noise suppressor's
// background-noise byte.
AudioPacketLevels ReadPacketLevels(AudioProcessing* near_end);
// The exception detector's howling state (1024 per step) for the event
// record, and the far end's howling flag from a received packet.
int ReadHowlingState(AudioProcessing* near_end);
void PassFarendHowling(AudioProcessing* near_end, bool howling);

}  // namespace TavixRTC
