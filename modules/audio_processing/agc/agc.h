// The loudness measure of the gain manager: a voice activity detector feeds
// each 10 ms frame's rms into a windowed loudness histogram; the error is
// the distance of its voiced loudness from the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "modules/audio_processing/agc/histogram.h"
#include "modules/audio_processing/vad/voice_activity_detector.h"

namespace TavixRTC {

double Dbfs2Loudness(double dbfs);
double Db2Loudness(double db);
double Loudness2Db(double loudness);
double Linear2Loudness(double rms);

class Agc {
 public:
  Agc();
  virtual ~Agc();

  // Fraction of the samples at full scale (either sign).
  virtual float AnalyzePreproc(const int16_t* audio, size_t length);
  // One 10 ms block; 0, or -1 when the detector refuses it.
  virtual int Process(const int16_t* audio, size_t length, int sample_rate_hz);
  // The error of the voiced loudness in whole dB once enough has been
  // heard (the histogram then starts again); false until then.
  virtual bool GetRmsErrorDb(int* error);
  virtual void Reset();
  // -99 to -1; else -1.
  virtual int set_target_level_dbfs(int level);
  virtual int target_level_dbfs() const { return target_level_dbfs_; }
  virtual float voice_probability() const;

 private:
  double target_level_loudness_;
  int target_level_dbfs_;
  std::unique_ptr<Histogram> histogram_;
  std::unique_ptr<Histogram> inactive_histogram_;
  VoiceActivityDetector vad_;
};

}  // namespace TavixRTC
