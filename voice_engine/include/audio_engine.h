// The voice engine as its user sees it: one reference-counted object made by
// AudioEngine::Create and reached only through its seven views (ChEBase,
// ChEAudioProcessing, ChECodec, ChEHardware, ChENetwork, ChEVolumeControl,
// ChEVideoSync), each obtained with that view's GetInterface and given back
// with its Release.
#pragma once

#include "system_wrappers/interface/trace.h"

namespace tavix {
namespace media {
class MediaEngineContext;
}  // namespace media
}  // namespace tavix

namespace TavixRTC {

class Config;

class AudioEngine {
 public:
  // The engine owns a new configuration pointing at |context|.
  static AudioEngine* Create(tavix::media::MediaEngineContext* context);
  // The caller keeps |config| alive for the engine's life.
  static AudioEngine* Create(const Config& config);
  // Gives back the creator's reference and nulls |engine|; false for null.
  static bool Delete(AudioEngine*& engine);

  static int SetTraceFilter(unsigned int filter);
  static int SetTraceFile(const char* fileNameUTF8, bool addFileCounter = false);
  static int SetTraceCallback(TraceCallback* callback);

 protected:
  AudioEngine() {}
  virtual ~AudioEngine() {}
};

}  // namespace TavixRTC
