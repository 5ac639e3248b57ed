// Fills the voice engine's service table with the mixing library's output
// mixer, raw-audio handlers, recordings, input file reader and device test.
#pragma once

namespace TavixRTC {

// Also run when the library is loaded whole (its registrar object); tests
// and the media engine layer call it to be sure the table is filled.
void RegisterVoiceMixingServices();

}  // namespace TavixRTC
