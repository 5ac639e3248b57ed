// A playout mixer for the engine's tests: each remote user gets a receive
// coding module of its own, the users' 10 ms blocks are summed with
// saturation at the near-end processing's rate, the sum is handed to the
// near-end processing as its reverse stream and then resampled to the
// device's format. Installed in the service table, it stands in for the
// mixing library so the engine's paths are tested on their own.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "system_wrappers/interface/clock.h"
#include "voice_engine/include/voice_engine_services.h"

namespace TavixRTC {
namespace test {

// Turns the payloads pushed for each user into device audio, and records the calls so that a test
// can read them back. PushPayload makes a user's receiver on first sight and feeds it, and
// PullMixedData later draws 10 ms from each receiver, mixes it and writes it out. Both hold lock_
// for the whole call, so pushing and pulling can run on different threads. Install has to run
// before the engine under test is made, because the maker it puts in the table is what creates the
// mixer.
class TestMixer : public PlayoutMixerFace {
 public:
  // Every pushed frame, as the engine handed it over.
  struct Push {
    uint32_t uid;
    std::vector<uint8_t> payload;
    int payload_type;
    uint32_t timestamp;
    uint16_t sequence_number;
    uint8_t background_noise;
    int64_t time_ms;  // on the mixer's clock, -1 without one
  };
  struct PackSize {
    uint32_t uid;
    int samples, frames, interleave;
  };

  TestMixer(const VoiceServiceContext& context, Clock* clock) : context_(context), clock_(clock) {}

  // Installs this mixer's maker in the process's service table (the other
  // services left empty); its receivers' jitter buffers run on |clock| (the
  // real-time clock when null).
  static void Install(Clock* clock = nullptr) {
    // Stored before the table is set, because the maker below captures nothing and reads the clock
    // back when a mixer is made. The mixer keeps the bare pointer, so the clock must outlive it.
    InstallClock() = clock;
    VoiceEngineServices services;
    services.make_mixer = [](const VoiceServiceContext& context) {
      return std::unique_ptr<PlayoutMixerFace>(new TestMixer(context, InstallClock()));
    };
    VoiceEngineServiceTable::Set(services);
  }
  static void Uninstall() { VoiceEngineServiceTable::Set(VoiceEngineServices()); }

  // Returns the receiver's result when it is zero or more and folds each failure into -1. A first
  // push for a uid creates its user even when the payload is then refused.
  int PushPayload(uint32_t uid, const uint8_t* payload, uint16_t length, int payload_type, uint32_t timestamp,
                  uint16_t sequence_number, uint8_t background_noise) override {
    std::lock_guard<std::mutex> hold(lock_);
    // Recorded ahead of the checks below, so a push that returns -1 still shows up in pushes().
    if (keep_pushes_) {
      pushes_.push_back(Push{uid, std::vector<uint8_t>(payload, payload + length), payload_type, timestamp,
                             sequence_number, background_noise, clock_ != nullptr ? clock_->TimeInMilliseconds() : -1});
    }
    User& user = UserFor(uid);
    if (!user.acm) return -1;
    // Only the low seven bits name the type: 236 (128 + 108) is looked up as 108.
    int effective = payload_type & 127;
    // Type 127 wraps another payload, so the decoder is chosen from the low seven bits of its
    // first byte. An empty one has no such byte and is refused before the read.
    if (effective == 127) {
      if (length == 0) return -1;
      effective = payload[0] & 127;
    }
    // A decoder is registered only when the type changes. Comfort noise is left out, so
    // user.payload_type keeps the speech type: 108, 13, 108 registers 108 once, not twice.
    if (effective != user.payload_type && !IsComfortNoise(effective)) {
      if (RegisterDecoder(*user.acm, effective) != 0) return -1;
      user.payload_type = effective;
    }
    // The receiver gets the type as it was pushed, not the effective one, so a wrapped payload
    // still arrives marked as 127.
    const int r = user.acm->IncomingPayload(payload, length, static_cast<uint8_t>(payload_type), timestamp,
                                            sequence_number);
    return r >= 0 ? r : -1;
  }

  int SetOriginalPackSize(uint32_t uid, int samples, int frames, int interleave) override {
    std::lock_guard<std::mutex> hold(lock_);
    pack_sizes_.push_back(PackSize{uid, samples, frames, interleave});
    return 0;
  }

  int PullMixedData(uint32_t samples_per_channel, uint8_t bytes_per_sample, uint8_t channels, uint32_t sample_rate,
                    void* samples, uint32_t& samples_out) override {
    std::lock_guard<std::mutex> hold(lock_);
    // Any channel count other than 2 is written as mono. The room in the output is counted in
    // interleaved samples: 480 per channel in stereo gives 960.
    const int device_channels = channels == 2 ? 2 : 1;
    const size_t room = static_cast<size_t>(samples_per_channel) * device_channels;
    int16_t* out = static_cast<int16_t*>(samples);
    samples_out = samples_per_channel;
    // Below 100 Hz the 10 ms block would come to zero samples, as 99 / 100 is 0 in whole numbers.
    if (out == nullptr || sample_rate < 100 || bytes_per_sample == 0) return -1;
    // Asked for on each pull, so the mix follows the near end if its rate changes between blocks.
    const int mix_rate = context_.near_end != nullptr ? context_.near_end->sample_rate_hz() : 16000;
    mix_.sample_rate_hz_ = mix_rate;
    mix_.num_channels_ = 1;
    mix_.length_per_channel_ = mix_rate / 100;
    // The rate, channel and length fields are set first because the size to clear is taken from
    // the frame: at 16000 Hz, 160 mono samples.
    std::memset(mix_.samples_, 0, sizeof(int16_t) * static_cast<size_t>(mix_.SampleCount()));
    for (auto& entry : users_) {
      User& user = entry.second;
      if (!user.acm) continue;
      user.frame.sample_rate_hz_ = mix_rate;
      // A receiver that fails, or whose block has another length than the mix, is left out of this
      // block only; the other users are still heard.
      if (user.acm->PlayoutData10Ms(mix_rate, &user.frame) != 0) continue;
      if (user.frame.num_channels_ == 2) Downmix(user.frame);
      if (user.frame.length_per_channel_ != mix_.length_per_channel_) continue;
      for (int i = 0; i < mix_.length_per_channel_; ++i) {
        const int32_t sum = static_cast<int32_t>(mix_.samples_[i]) + user.frame.samples_[i];
        // Clamped after each user, in rising uid order, not once at the end: 30000 + 10000 gives
        // 32767, and a third user's -10000 then leaves 22767.
        mix_.samples_[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, sum)));
      }
    }
    if (context_.near_end != nullptr) {
      // The near end is given a copy through a pointer it may write to, so mix_ stays as summed
      // for last_ and the device.
      reverse_.CopyFrom(mix_);
      context_.near_end->AnalyzeReverseStream(&reverse_);
    }
    // Kept at the mixing rate, before resampling, which is why LastMix reports the rate of mix_
    // and not the device's.
    last_.assign(mix_.samples_, mix_.samples_ + mix_.length_per_channel_);
    ++pulls_;
    // To the device: resampled and, for a stereo device, both sides alike.
    std::vector<int16_t> mono(static_cast<size_t>(sample_rate / 100));
    int n = mix_.length_per_channel_;
    // Equal rates are copied straight across. If the resampler can't be set up or fails, n is 0
    // and the device gets silence, with the call still returning 0.
    if (static_cast<int>(sample_rate) == mix_rate) {
      std::memcpy(mono.data(), mix_.samples_, sizeof(int16_t) * static_cast<size_t>(n));
    } else if (resampler_.InitializeIfNeeded(mix_rate, static_cast<int>(sample_rate), 1) == 0) {
      n = resampler_.Resample(mix_.samples_, mix_.length_per_channel_, mono.data(), static_cast<int>(mono.size()));
      if (n < 0) n = 0;
    } else {
      n = 0;
    }
    // The smaller of what was made and what was asked for. A request for 960 per channel at 48000
    // Hz gets 480, and the remainder is zeroed below so no stale samples are left in the buffer.
    const size_t frames = std::min(static_cast<size_t>(n), static_cast<size_t>(samples_per_channel));
    for (size_t i = 0; i < frames; ++i) {
      for (int c = 0; c < device_channels; ++c) out[i * device_channels + c] = mono[i];
    }
    std::fill(out + frames * device_channels, out + room, static_cast<int16_t>(0));
    // Counted per channel, not interleaved.
    samples_out = static_cast<uint32_t>(frames);
    return 0;
  }

  // The block points into last_ and owns nothing, so it must be read before the next
  // PullMixedData. Before the first pull it holds zero samples.
  MixedBlock LastMix() const override {
    MixedBlock block;
    block.samples = last_.data();
    block.samples_per_channel = static_cast<int>(last_.size());
    block.channels = 1;
    block.sample_rate = mix_.sample_rate_hz_;
    return block;
  }

  int SetNetJitterStatistics(ChENetJitter* source) override {
    std::lock_guard<std::mutex> hold(lock_);
    jitter_source_ = source;
    return 0;
  }

  int GetPlayoutTimestampNir(uint32_t uid, unsigned int* timestamp) override {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = users_.find(uid);
    if (it == users_.end() || !it->second.acm || timestamp == nullptr) return -1;
    // Read into a local so that the caller's value is left alone when the receiver fails.
    uint32_t ts = 0;
    if (it->second.acm->PlayoutTimestamp(&ts) != 0) return -1;
    *timestamp = ts;
    return 0;
  }

  // What the tests look at.
  std::vector<Push> pushes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return pushes_;
  }
  std::vector<PackSize> pack_sizes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return pack_sizes_;
  }
  void keep_pushes(bool keep) {
    std::lock_guard<std::mutex> hold(lock_);
    keep_pushes_ = keep;
  }
  ChENetJitter* jitter_source() const {
    std::lock_guard<std::mutex> hold(lock_);
    return jitter_source_;
  }
  size_t user_count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return users_.size();
  }
  int pulls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return pulls_;
  }
  // The mixer keeps ownership. Users are never removed, so the pointer holds as long as the mixer
  // does, but calls made through it are not covered by lock_.
  AudioCodingModule* receiver(uint32_t uid) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = users_.find(uid);
    return it == users_.end() ? nullptr : it->second.acm.get();
  }

 private:
  // The payload type starts at -1, which no seven-bit type equals, so the first speech payload
  // registers its decoder.
  struct User {
    std::unique_ptr<AudioCodingModule> acm;
    int payload_type = -1;
    AudioFrame frame;
  };

  static bool IsComfortNoise(int payload_type) {
    return payload_type == 13 || payload_type == 98 || payload_type == 99;
  }
  // Takes the first codec in the module's list with this payload type, and returns -1 when there
  // is none, which makes PushPayload refuse the payload.
  static int RegisterDecoder(AudioCodingModule& acm, int payload_type) {
    for (int i = 0; i < AudioCodingModule::NumberOfCodecs(); ++i) {
      CodecInst codec{};
      if (AudioCodingModule::Codec(i, &codec) == 0 && codec.pltype == payload_type) {
        return acm.RegisterReceiveCodec(codec);
      }
    }
    return -1;
  }
  // Works in place because sample i is written only after 2i and 2i + 1 are read, and later reads
  // lie further on. The sum is formed as int, so two full-scale samples don't overflow: 101 and
  // 200 give 150.
  static void Downmix(AudioFrame& frame) {
    for (int i = 0; i < frame.length_per_channel_; ++i) {
      frame.samples_[i] = static_cast<int16_t>((frame.samples_[2 * i] + frame.samples_[2 * i + 1]) / 2);
    }
    frame.num_channels_ = 1;
  }

  // The caller must hold lock_. Map entries don't move when others are added, so the reference
  // stays good. If no receiver could be made, the entry stays without one and is not retried.
  User& UserFor(uint32_t uid) {
    auto it = users_.find(uid);
    if (it != users_.end()) return it->second;
    User& user = users_[uid];
    user.acm.reset(clock_ != nullptr ? AudioCodingModule::Create(context_.config, static_cast<int>(uid), clock_)
                                     : AudioCodingModule::Create(context_.config, static_cast<int>(uid)));
    if (user.acm) {
      user.acm->InitializeReceiver();
      // Comfort noise and redundancy are understood from the start.
      for (int i = 0; i < AudioCodingModule::NumberOfCodecs(); ++i) {
        CodecInst codec{};
        if (AudioCodingModule::Codec(i, &codec) != 0) continue;
        if (IsComfortNoise(codec.pltype) || codec.pltype == 127) user.acm->RegisterReceiveCodec(codec);
      }
    }
    return user;
  }

  // A static inside a function gives this header one shared variable without a definition in a
  // source file.
  static Clock*& InstallClock() {
    static Clock* clock = nullptr;
    return clock;
  }

  const VoiceServiceContext context_;
  Clock* const clock_;
  // Mutable so that the const getters can lock it.
  mutable std::mutex lock_;
  std::map<uint32_t, User> users_;
  AudioFrame mix_;
  AudioFrame reverse_;
  std::vector<int16_t> last_;
  PushResampler resampler_;
  ChENetJitter* jitter_source_ = nullptr;
  bool keep_pushes_ = true;
  std::vector<Push> pushes_;
  std::vector<PackSize> pack_sizes_;
  int pulls_ = 0;
};

}  // namespace test
}  // namespace TavixRTC
