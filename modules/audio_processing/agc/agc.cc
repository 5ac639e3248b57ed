#include "modules/audio_processing/agc/agc.h"

#include <cmath>
#include <vector>

namespace TavixRTC {
namespace {

const int kDefaultLevelDbfs = -18;
const int kNumAnalysisFrames = 100;
const double kActivityThreshold = 30;
const double kLoudnessScale = 5.8195460575138;
const double kDbScale = 8.6858896380803;

}  // namespace

double Dbfs2Loudness(double dbfs) { return (dbfs + 90) * kLoudnessScale / kDbScale; }
double Db2Loudness(double db) { return db * kLoudnessScale / kDbScale; }
double Loudness2Db(double loudness) { return loudness * kDbScale / kLoudnessScale; }
double Linear2Loudness(double rms) {
  if (rms == 0) return -15.0;
  return std::log(rms) * kLoudnessScale;
}

Agc::Agc()
    : target_level_loudness_(Dbfs2Loudness(kDefaultLevelDbfs)),
      target_level_dbfs_(kDefaultLevelDbfs),
      histogram_(Histogram::Create(kNumAnalysisFrames)),
      inactive_histogram_(Histogram::Create()) {}

Agc::~Agc() {}

float Agc::AnalyzePreproc(const int16_t* audio, size_t length) {
  if (audio == nullptr || length == 0) return 0.f;
  size_t clipped = 0;
  for (size_t i = 0; i < length; ++i) {
    if (audio[i] == 32767 || audio[i] == -32768) ++clipped;
  }
  return static_cast<float>(static_cast<double>(clipped) / static_cast<double>(length));
}

int Agc::Process(const int16_t* audio, size_t length, int sample_rate_hz) {
  if (vad_.ProcessChunk(audio, length, sample_rate_hz) < 0) return -1;
  const std::vector<double>& rms = vad_.chunkwise_rms();
  const std::vector<double>& probabilities = vad_.chunkwise_voice_probabilities();
  for (size_t i = 0; i < probabilities.size() && i < rms.size(); ++i)
    histogram_->Update(rms[i], probabilities[i]);
  return 0;
}

bool Agc::GetRmsErrorDb(int* error) {
  if (error == nullptr) return false;
  if (histogram_->num_updates() < kNumAnalysisFrames) return false;
  if (histogram_->AudioContent() < kActivityThreshold) return false;
  const double loudness = Linear2Loudness(histogram_->CurrentRms());
  *error = static_cast<int>(std::floor(Loudness2Db(target_level_loudness_ - loudness) + 0.5));
  histogram_->Reset();
  return true;
}

void Agc::Reset() { histogram_->Reset(); }

int Agc::set_target_level_dbfs(int level) {
  if (level >= 0 || level <= -100) return -1;
  target_level_dbfs_ = level;
  target_level_loudness_ = Dbfs2Loudness(level);
  return 0;
}

float Agc::voice_probability() const {
  return static_cast<float>(vad_.last_voice_probability());
}

}  // namespace TavixRTC
