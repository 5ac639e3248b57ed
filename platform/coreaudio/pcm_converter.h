// Sample-rate, channel and sample-format conversion between two linear PCM
// formats (interleaved 16-bit signed or 32-bit float, 1 to 64 channels, any
// rate), over libswresample, behind the audio converter calls. Stereo to mono
// averages the two channels and mono to stereo copies the channel, so levels
// are kept; up to 8 channels mix by their standard layouts, beyond that mono
// is the mean of all channels and stereo pairs the even and the odd ones.
#pragma once

namespace platform {
namespace coreaudio {

// Installs the converters; idempotent, and done by the hardware layer's users
// before they create one.
void InstallPcmConverters();

}  // namespace coreaudio
}  // namespace platform
