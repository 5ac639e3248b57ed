// Fills the voice engine's service table with the mixing library's output
// mixer, raw-audio handlers, recordings, input file reader and device test.
#pragma once

namespace TavixRTC {

class Clock;

// Also run when the library is loaded whole (its registrar object); tests
// and the media engine layer call it to be sure the table is filled.
void RegisterVoiceMixingServices();

// The clock the output mixers made from now on give their players (null:
// the real-time clock). Tests that step their devices by hand set their
// simulated clock, so the players' jitter buffers see the packets arrive
// on the test's time, not in one burst of real time.
void SetVoiceMixingClock(Clock* clock);

}  // namespace TavixRTC
