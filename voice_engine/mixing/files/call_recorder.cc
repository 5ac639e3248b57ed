#include "voice_engine/mixing/files/call_recorder.h"

#include <algorithm>

#include "common_audio/include/audio_util.h"
#include "common_audio/resampler/include/simple_resampler.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/mixing/files/audio_file_utility.h"

namespace TavixRTC {

CallRecorder::~CallRecorder() {
  for (int d = 0; d < 3; d++) Stop(static_cast<Direction>(d));
}

AudioFileWriter* CallRecorder::MakeWriter(const std::string& name) {
  if (AudioFileUtility::CheckFileExtension(name, "aac")) return new AudioFileWriterMac();
  return new AudioFileWriterWave(4000);
}

int CallRecorder::Start(Direction d, const char* name) {
  if (name == nullptr) return -1;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  AudioFileWriter* current = writers_[d].get();
  if (current && !(d == kCall && current->IsDummyImplementation())) return 0;
  const std::string file = AudioFileUtility::ToLowerFileExtension(name);
  // Two writers on one file would interleave their headers and blocks.
  for (int other = 0; other < 3; other++) {
    if (other != d && writers_[other] && names_[other] == file) {
      Trace::Add(kTraceWarning, kTraceVoice, -1,
                 "Recording file %s is already recorded in another direction", file.c_str());
      return 0;
    }
  }
  std::unique_ptr<AudioFileWriter> writer(MakeWriter(name));
  if (d == kCall) writers_[kCall].reset();
  for (int b = 0; b < 2; b++) {
    if ((d == kCall || d == b) && !buffers_[b]) buffers_[b].reset(new AudioFilePCMBuffer(kBufferSamples));
  }
  if (!writer->AudioFileOpen(file.c_str(), kRate, 1)) return 0;
  writers_[d] = std::move(writer);
  names_[d] = file;
  return 0;
}

int CallRecorder::Stop(Direction d) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (writers_[d]) writers_[d]->AudioFileClose();
  writers_[d].reset();
  names_[d].clear();
  return 0;
}

int CallRecorder::StartNearEndRecording(const char* name) { return Start(kNear, name); }
int CallRecorder::StartFarEndRecording(const char* name) { return Start(kFar, name); }
int CallRecorder::StartCallRecording(const char* name) { return Start(kCall, name); }
int CallRecorder::StopNearEndRecording() { return Stop(kNear); }
int CallRecorder::StopFarEndRecording() { return Stop(kFar); }
int CallRecorder::StopCallRecording() { return Stop(kCall); }

void CallRecorder::InstallDummyCallWriter() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (writers_[kCall]) return;
  writers_[kCall].reset(new DummyAudioFileWriter());
  for (auto& b : buffers_)
    if (!b) b.reset(new AudioFilePCMBuffer(kBufferSamples));
}

bool CallRecorder::has_writer() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return writers_[0] || writers_[1] || writers_[2];
}

bool CallRecorder::has_call_writer() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return writers_[kCall] != nullptr;
}

int CallRecorder::Push(Direction d, short* samples, int n, int channels) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (blocks_[d].empty()) blocks_[d].assign(kBlock, 0);
  if (!buffers_[d]) return 0;
  // 200 ms that nobody drained are dropped at once rather than kept growing.
  if (buffers_[d]->count() >= kBufferSamples) buffers_[d]->Reset();
  std::vector<int16_t> converted(3840);
  const int got = Simple_Resampler::ProcessResample(samples, n, static_cast<int8_t>(channels),
                                                    n * 100, converted.data(), kBlock, 1, kRate,
                                                    resamplers_[d]);
  if (got < 0) return got;
  buffers_[d]->Push(converted.data(), got);
  return got;
}

int CallRecorder::PushToNearendBuffer(short* samples, int n) { return Push(kNear, samples, n, 1); }
int CallRecorder::PushToFarendBuffer(short* samples, int n, int channels) {
  return Push(kFar, samples, n, channels);
}

void CallRecorder::ProcessBidirectionalRecording() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (auto& b : blocks_)
    if (b.empty()) b.assign(kBlock, 0);
  for (;;) {
    const bool near = buffers_[kNear] && buffers_[kNear]->dataAvailable(kBlock);
    const bool far = buffers_[kFar] && buffers_[kFar]->dataAvailable(kBlock);
    if (writers_[kCall] && !near) return;
    if (!near && !far) return;
    std::fill(blocks_[kNear].begin(), blocks_[kNear].end(), 0);
    std::fill(blocks_[kFar].begin(), blocks_[kFar].end(), 0);
    if (near) buffers_[kNear]->Pop(blocks_[kNear].data(), kBlock);
    if (far) buffers_[kFar]->Pop(blocks_[kFar].data(), kBlock);
    if (near && writers_[kNear]) writers_[kNear]->AudioFileWrite(blocks_[kNear].data());
    if (far && writers_[kFar]) writers_[kFar]->AudioFileWrite(blocks_[kFar].data());
    if (writers_[kCall] && near && far) {
      SaturateAddS16(blocks_[kNear].data(), blocks_[kFar].data(), kBlock);
      writers_[kCall]->AudioFileWrite(blocks_[kNear].data());
      if (ExternalAudioFrameObserver.load()) {
        if (!mixed_handler_) mixed_handler_.reset(new RawAudioHandler());
        RawAudioHandler& h = *mixed_handler_;
        if (h.sample_rate_ == -1) h.sample_rate_ = kRate;
        h.channels_ = 1;
        if (h.required_samples_ == -1) h.required_samples_ = h.sample_rate_ / 100;
        if (h.required_samples_ < h.sample_rate_ / 100) {
          Trace::Add(kTraceError, kTraceVoice, -1,
                     "The required mixed raw format is not supported, required samples = %d",
                     h.required_samples_);
          return;
        }
        RawAudioHandler::RawFrame raw;
        raw.bytesPerSample = 2;
        raw.channels = 1;
        h.ProcessMixedRawAudioData(raw, blocks_[kNear].data(), kRate, kBlock);
      }
    }
    const bool more = (buffers_[kNear] && buffers_[kNear]->dataAvailable(kBlock)) ||
                      (buffers_[kFar] && buffers_[kFar]->dataAvailable(kBlock));
    if (!more) return;
  }
}

}  // namespace TavixRTC
