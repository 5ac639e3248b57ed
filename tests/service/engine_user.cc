// One user of the engine as a host would run it: loads libKolvane.so with
// dlopen, points the engine at the local test service's lookup role, joins a
// channel and prints every event it gets as one line on standard output,
// until its time is up, standard input closes or a termination signal comes;
// then it leaves, prints the error lines of the engine's log ("log error:
// TEXT" lines, then "log errors N") and removes its folder (under $TMPDIR).
// With --stream-messages it opens a reliable, ordered data stream once another
// user joined and sends that many numbered messages ("m1", "m2", ...) every
// --stream-interval-ms (default 40); received messages and stream errors are
// lines too.
//
// The program exports the media engine's entry point createMediaEngine. By
// default it forwards to the module's own (the real media engine: voice and
// video engines over the platform layers' virtual devices, never the
// machine's: --mic WAV plays a 16-bit WAV file in real time as the
// microphone, --speaker WAV writes what the speaker plays; without them the
// microphone is silent and the speaker writes nothing). --packet-log FILE
// writes every audio packet the engine sends or receives, as the packet
// observer sees it, one line each: "send|recv MONOTONIC_MS HEX";
// --capture-wav FILE writes what the engine captured (the audio frame
// observer's recorded frames, first channel) as a 16-bit WAV at the leave.
// With --fake-media on|print|report every call gets a stand-in media engine
// instead (the network tactics, peer-to-peer and reporter tests use it). With
// --audio-packets N (stand-in only) it sends,
// as a capturing media engine does, a 20 ms audio frame every 20 ms while in
// the call, so that the others learn of this user from its first frame
// rather than from its first self-state announcement (3 s after its join):
// silence ("s", counted by nobody), and once another user joined N numbered
// packets ("aN"; "audio sent N" after the last). Without it the user sends
// no audio, as a muted one. Whatever audio arrives is counted by number per
// sender and printed as "audio from UID COUNT" (distinct numbers) when the
// count moved (every half second, and before the leave), followed by
// "audio again UID D highest H": D packets whose number had come already (a
// call that filters what two links both carry lets none through) and the
// highest number heard. With --test-audio N the call runs instead on the
// module's own media-engine bridge (its createMediaEngine, found in the
// module), whose chat engine takes this program's test audio engine
// (kolvaneTestAudioEngine): it sends N numbered frames the same way and
// counts the same lines.
// With --fake-media print the stand-in prints each settings record the call
// hands it; with --fake-media report it also tells the call, as a media
// engine's jitter statistics do, each sender's audio delay (its numbered
// packets carry their send time on the machine's steady clock) and loss, and the
// round trips of the peers' status records in the engine's log are printed
// as "peer record UID rtt R" when they change.
//
// Every service the engine reaches is on loopback: the lookup role on
// --vocs-port, the policy and recording servers on --http-port and the report
// collector (with report-server discovery) on --report-port; one not given
// points at a loopback port where nothing listens.
//
//   engine_user --vocs-port N --uid U [--channel NAME] [--seconds S] [--param JSON]...
//               [--stream-messages N] [--stream-interval-ms MS] [--audio-packets N]
//               [--http-port N] [--report-port N] [--video-packets N] [--video-after-ms MS]
//
// With --local-address IP the engine sees a machine whose one network port
// holds IP (the module's setTavixRtcEngineNetworkForTesting) and binds its
// UDP sockets there, so two users can stand on two loopback addresses.
//
// With --plugins DIR the files of DIR (links kept as links) are put in the
// engine's plug-in folder before it starts; with --no-symbol-loader 1 the
// module's built-in symbol loader is removed first, so that the engine loads
// its encryption library from that folder.
#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/entry_points.h"
#include "chat_engine/tests/fake_media_engines.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "tests/support/local_services.h"
#include "tests/support/null_event_handler.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"
#include "voice_engine/include/audio_frame_observer.h"

namespace {

using namespace tavix::rtc;

std::mutex g_out;

void say(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_out);
  fprintf(stdout, "%s\n", line.c_str());
  fflush(stdout);
}

// Another user is in the channel.
std::atomic<bool> g_otherJoined{false};
// The user leaves: no frame may follow its quit.
std::atomic<bool> g_leaving{false};

// The stand-in media engine's audio: what to send, and what came from whom.
struct Audio {
  long packets = 0;  // to send
  std::mutex lock;
  std::map<unsigned, std::set<long>> heard;  // numbers by sender
  std::map<unsigned, long> duplicates;       // numbers heard again, by sender
  std::map<unsigned, std::pair<size_t, long>> printed;  // figures last printed

  void onHeard(unsigned uid, long number) {
    std::lock_guard<std::mutex> guard(lock);
    if (!heard[uid].insert(number).second) ++duplicates[uid];
  }
  void printChanges() {
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& h : heard) {
      const long again = duplicates[h.first];
      std::pair<size_t, long> now{h.second.size(), again};
      if (printed[h.first] == now) continue;
      printed[h.first] = now;
      const long highest = h.second.empty() ? 0 : *h.second.rbegin();
      say("audio from " + std::to_string(h.first) + " " + std::to_string(now.first));
      say("audio again " + std::to_string(h.first) + " " + std::to_string(again) + " highest " +
          std::to_string(highest));
    }
  }
} g_audio;

constexpr std::chrono::milliseconds kAudioFrame{20};

// The stand-in's high-stream video (--video-packets N): numbered packets
// ("vN") every 20 ms once another user joined; what arrives is counted by
// number per sender, also how many came over the direct path (link 9), and
// printed as "video from UID COUNT direct D" when a count moved.
struct Video {
  long packets = 0;  // to send
  long afterMs = 0;  // how long after the other user's join the first goes
  std::mutex lock;
  std::map<unsigned, std::set<long>> heard;   // numbers by sender
  std::map<unsigned, std::set<long>> direct;  // of them, over the direct path
  std::map<unsigned, std::pair<size_t, size_t>> printed;

  void onHeard(unsigned uid, long number, bool overDirectPath) {
    std::lock_guard<std::mutex> guard(lock);
    heard[uid].insert(number);
    if (overDirectPath) direct[uid].insert(number);
  }
  void printChanges() {
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& h : heard) {
      std::pair<size_t, size_t> now{h.second.size(), direct[h.first].size()};
      if (printed[h.first] == now) continue;
      printed[h.first] = now;
      say("video from " + std::to_string(h.first) + " " + std::to_string(now.first) + " direct " +
          std::to_string(now.second));
    }
  }
} g_video;

// --test-audio N (see TestAudioEngine).
long g_testAudio = 0;

// Whether the calls get the stand-in media engine (--fake-media).
std::atomic<bool> g_fakeMedia{false};

// Whether the stand-in media engine prints the settings it is given.
std::atomic<bool> g_printOptions{false};
// Whether it also reports, as a media engine's jitter statistics do, the
// delay of each sender's audio (each numbered packet carries its send time
// on the steady clock, which both processes of a machine share), and the
// program prints the round trips of the peers' status records.
std::atomic<bool> g_reportAudio{false};

// Every 50 numbered packets of a sender (a second of audio), their average
// transit time and the share of numbers missing in their span go to the
// call as that sender's network delay and loss.
struct Transit {
  struct Window {
    long long sumMs = 0;
    int packets = 0;
    long first = 0, last = 0;
  };
  std::map<unsigned, Window> windows;  // engine thread only

  // True with |delay| and |lossPercent| when a window is full.
  bool add(unsigned uid, long number, long long ms, long long& delay, int& lossPercent) {
    Window& w = windows[uid];
    if (w.packets == 0 || number < w.first) w.first = number;
    if (w.packets == 0 || number > w.last) w.last = number;
    w.sumMs += ms < 0 ? 0 : ms;
    if (++w.packets < 50) return false;
    const long span = w.last - w.first + 1;
    delay = w.sumMs / w.packets;
    lossPercent = span > w.packets ? static_cast<int>((span - w.packets) * 100 / span) : 0;
    w = Window();
    return true;
  }
} g_transit;

long long steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The engine log's status records of the peers ("[tactics] audio peer uid U
// ... rtt R"): each new round trip of a user is printed as "peer record U
// rtt R", and a poor-device verdict as "poor device". The log is read from
// where the last call stopped.
class PeerRecordReader {
 public:
  void poll(const std::string& path) {
    std::ifstream in(path);
    if (!in) return;
    in.seekg(offset_);
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written: read it whole next time
      offset_ = in.tellg();
      // The system monitor called this device poor (a busy machine): the
      // tactic is reset to the lowest loss band, not moved a band.
      if (line.find("[tactics] onEndpointQuality for poor quality") != std::string::npos) say("poor device");
      const size_t at = line.find("[tactics] audio peer uid ");
      if (at == std::string::npos) continue;
      const unsigned long uid = std::strtoul(line.c_str() + at + 25, nullptr, 10);
      const size_t rtt = line.find(" rtt ", at);
      if (rtt == std::string::npos) continue;
      const long value = std::strtol(line.c_str() + rtt + 5, nullptr, 10);
      if (last_.count(uid) != 0 && last_[uid] == value) continue;
      last_[uid] = value;
      say("peer record " + std::to_string(uid) + " rtt " + std::to_string(value));
    }
  }

 private:
  std::streamoff offset_ = 0;
  std::map<unsigned long, long> last_;
};

// The call's media engine as the engine finds it in the process: received
// audio is counted, numbered 20 ms packets go out through the call's packet
// sender on a thread of its own, as an encoder hands them over.
class FakeMediaEngine : public MediaEngine {
 public:
  explicit FakeMediaEngine(IMediaPacketSender* sender) : sender_(sender) {
    if (sender_ != nullptr && g_audio.packets > 0) talker_ = std::thread([this] { talk(); });
    if (sender_ != nullptr && g_video.packets > 0) shower_ = std::thread([this] { show(); });
  }
  ~FakeMediaEngine() override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (talker_.joinable()) talker_.join();
    if (shower_.joinable()) shower_.join();
  }

  int onFilterAudioPacket(audio_packet_t& p) override {
    if (p.payload.size() > 1 && p.payload[0] == 'a') {
      char* end = nullptr;
      const long number = std::strtol(p.payload.c_str() + 1, &end, 10);
      g_audio.onHeard(p.uid, number);
      const long long sent = std::strtoll(end, nullptr, 10);
      long long delay = 0;
      int loss = 0;
      if (g_reportAudio && sender_ != nullptr && sent > 0 && g_transit.add(p.uid, number, steadyMs() - sent, delay, loss)) {
        const uint16_t lost = static_cast<uint16_t>(loss);
        sender_->reportAudioStat(p.uid, static_cast<uint16_t>(std::min<long long>(delay, 65535)), 0, lost, lost);
      }
    }
    return 0;
  }
  int onFilterVideoPacket(video_packet_t& p) override {
    if (p.payload.size() > 1 && p.payload[0] == 'v') {
      g_video.onHeard(p.uid, std::strtol(p.payload.c_str() + 1, nullptr, 10), p.link_id == 9);
    }
    return 0;
  }
  void onRecvVideoRtcpPacket(unsigned, std::string&, bool) override {}
  void startVideoRenderer(unsigned) override {}
  // With --fake-media print, each settings record the call hands over is a line.
  int setAudioNetOptions(const AudioNetOptions& o) override {
    if (g_printOptions) {
      say("audio options codec " + std::string(o.codec ? o.codec : "-") + " dtx " + std::to_string(o.dtxMode) +
          " frames " + std::to_string(o.framesPerPacket) + " interleave " + std::to_string(o.interleave) +
          " min " + std::to_string(o.minPlayoutDelay) + " max " + std::to_string(o.maxPlayoutDelay));
    }
    return 0;
  }
  int setVideoNetOptions(const VideoNetOptions& o) override {
    if (g_printOptions) {
      say("video options codec " + std::to_string(o.codec) + " size " + std::to_string(o.width) + "x" +
          std::to_string(o.height) + " bitrate " + std::to_string(o.bitrate) + " fps " +
          std::to_string(o.frameRate) + " adjust " + std::to_string(o.adjustedFrameRate) + " fec " +
          std::to_string(o.fecLevel) + " resize " + std::to_string(o.autoResize) + " low " +
          std::to_string(o.lowBitrateStream));
    }
    return 0;
  }
  void onRequestPeerKeyFrame(unsigned) override {}
  int getSendTargetBitrate(unsigned& bitrate) const override {
    bitrate = 0;
    return 0;
  }
  int requestSwitchVideoStream(unsigned, video_packet_t::VIDEO_STREAM_TYPE) override { return 0; }
  int setVideoMinimumPlayout(unsigned, int) override { return 0; }
  void setActualSendBitrate(int, int) override {}
  void onApplicationModeChanged(bool) override {}
  int applyVideoProfile() override { return 0; }
  void notifyPeerNetworkType(unsigned, int) override {}

 private:
  // A frame every 20 ms: numbered ones once another user is there, silence
  // before and after them. A frame the call refuses (not joined yet) keeps
  // its sequence number, and a numbered one its number, for the next turn.
  void talk() {
    long next = 1;
    uint32_t frame = 1;
    auto due = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> guard(lock_);
    while (!g_leaving.load()) {
      if (wake_.wait_until(guard, due, [this] { return stop_; })) return;
      due += kAudioFrame;
      if (g_leaving.load()) return;
      const bool numbered = next <= g_audio.packets && g_otherJoined.load();
      audio_packet_t p;
      p.sequence = static_cast<uint16_t>(frame);
      p.ts = frame * 960;
      p.vad = numbered ? 1 : 0;
      p.payload = numbered ? "a" + std::to_string(next) + " " + std::to_string(steadyMs()) + " " : std::string("s ");
      p.payload.resize(80, '.');
      if (sender_->sendAudioPacket(p) != 0) continue;
      ++frame;
      if (!numbered) continue;
      if (next == g_audio.packets) say("audio sent " + std::to_string(next));
      ++next;
    }
  }

  // A numbered high-stream packet every 20 ms once another user is there;
  // one the call refuses keeps its number for the next turn.
  void show() {
    long next = 1;
    auto due = std::chrono::steady_clock::now();
    bool waited = false;
    std::unique_lock<std::mutex> guard(lock_);
    while (!g_leaving.load() && next <= g_video.packets) {
      if (wake_.wait_until(guard, due, [this] { return stop_; })) return;
      due += kAudioFrame;
      if (g_leaving.load() || !g_otherJoined.load()) continue;
      if (!waited) {
        waited = true;
        due = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_video.afterMs);
        continue;
      }
      video_packet_t p;
      p.sequence = static_cast<uint16_t>(next);
      p.frame = static_cast<uint32_t>(next);
      p.setStreamType(video_packet_t::VIDEO_STREAM_HIGH);
      p.payload = "v" + std::to_string(next) + " ";
      p.payload.resize(400, '.');
      if (sender_->sendVideoPacket(p) != 0) continue;
      if (next == g_video.packets) say("video sent " + std::to_string(next));
      ++next;
    }
  }

  IMediaPacketSender* sender_;
  std::thread shower_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread talker_;
};

class Printer : public kolvane::test::NullEventHandler {
 public:
  void onJoinChannelSuccess(const char* channel, unsigned int uid, int) override {
    say(std::string("joined ") + (channel ? channel : "") + " " + std::to_string(uid));
  }
  void onRejoinChannelSuccess(const char*, unsigned int uid, int) override { say("rejoined " + std::to_string(uid)); }
  void onWarning(int code, const char*) override { say("warning " + std::to_string(code)); }
  // With the module's bridge (--test-audio) its notices are lines too.
  void onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned int count, int total) override {
    if (g_testAudio <= 0) return;
    std::string l = "volume " + std::to_string(total);
    for (unsigned i = 0; speakers != nullptr && i < count; ++i) {
      l += " " + std::to_string(speakers[i].uid) + ":" + std::to_string(speakers[i].volume);
    }
    say(l);
  }
  void onAudioDeviceStateChanged(const char* id, int type, int state) override {
    if (g_testAudio <= 0) return;
    say(std::string("device ") + (id != nullptr ? id : "") + " " + std::to_string(type) + " " + std::to_string(state));
  }
  void onRtcStats(const RtcStats&) override {
    if (g_testAudio <= 0) return;
    say("rtc stats " + std::to_string(steadyMs()));
  }
  void onError(int code, const char*) override { say("error " + std::to_string(code)); }
  void onUserJoined(unsigned int uid, int) override {
    say("user joined " + std::to_string(uid));
    otherJoined = true;
    g_otherJoined.store(true);
  }
  void onStreamMessage(unsigned int uid, int streamId, const char* data, size_t length) override {
    say("stream message " + std::to_string(uid) + " " + std::to_string(streamId) + " " +
        std::string(data != nullptr ? data : "", data != nullptr ? length : 0));
  }
  void onStreamMessageError(unsigned int uid, int streamId, int code, int missed, int cached) override {
    say("stream error " + std::to_string(uid) + " " + std::to_string(streamId) + " " + std::to_string(code) + " " +
        std::to_string(missed) + " " + std::to_string(cached));
  }
  void onUserOffline(unsigned int uid, USER_OFFLINE_REASON_TYPE reason) override {
    say("user offline " + std::to_string(uid) + " " + std::to_string(static_cast<int>(reason)));
  }
  void onConnectionLost() override { say("connection lost"); }
  void onConnectionInterrupted() override { say("connection interrupted"); }
  void onLeaveChannel(const RtcStats&) override { say("left"); }

  std::atomic<bool> otherJoined{false};
};

// Sends the numbered messages on one data stream, paced; a message the
// stream's rate limit refuses is tried again at the next turn.
class StreamSender {
 public:
  StreamSender(IRtcEngine& engine, long count, long intervalMs)
      : engine_(engine), count_(count), interval_(std::chrono::milliseconds(intervalMs)) {}
  void poll(bool otherJoined) {
    if (count_ <= 0 || next_ > count_ || !otherJoined) return;
    auto now = std::chrono::steady_clock::now();
    if (stream_ < 0) {
      int r = engine_.createDataStream(&stream_, true, true);
      say("data stream " + std::to_string(r) + " " + std::to_string(stream_));
      if (r != 0) {
        stream_ = -1;
        count_ = 0;
        return;
      }
      due_ = now;
    }
    if (now < due_) return;
    const std::string text = "m" + std::to_string(next_);
    int r = engine_.sendStreamMessage(stream_, text.data(), text.size());
    if (r != 0) {
      say("stream send " + std::to_string(next_) + " " + std::to_string(r));
      due_ = now + interval_;
      return;
    }
    if (next_ == count_) say("stream sent " + std::to_string(count_));
    ++next_;
    due_ += interval_;
  }

 private:
  IRtcEngine& engine_;
  long count_;
  std::chrono::milliseconds interval_;
  int stream_ = -1;
  long next_ = 1;
  std::chrono::steady_clock::time_point due_;
};

// --test-audio N: the call runs on the module's own media-engine bridge, and
// the chat engine takes this audio engine (exported as kolvaneTestAudioEngine,
// taken only with KOLVANE_TEST_AUDIO_ENGINE=1, which the option sets): from
// its capture thread it hands the bridge a 20 ms frame every 20 ms while the
// media call runs, N numbered ones ("aN") once another user joined and
// silence around them, and counts the numbered frames the bridge delivers
// (g_testAudio, above, holds N).

class TestAudioEngine : public tavix::media::testing::FakeAudioEngine {
 public:
  ~TestAudioEngine() override { stopTalking(); }
  int registerTransport(tavix::media::IAudioTransport* t) override {
    transport_.store(t);
    return 0;
  }
  int deRegisterTransport() override {
    stopTalking();
    transport_.store(nullptr);
    return 0;
  }
  int registerChatEngineObserver(tavix::media::IChatEngineObserver* o) override {
    observer_.store(o);
    return 0;
  }
  int deRegisterChatEngineObserver() override {
    observer_.store(nullptr);
    return 0;
  }
  int registerNetJitterStatistics(tavix::media::IJitterStatistics* s) override {
    statistics_.store(s);
    return 0;
  }
  int deRegisterNetJitterStatistics() override {
    statistics_.store(nullptr);
    return 0;
  }
  int startCall() override {
    FakeAudioEngine::startCall();
    stopTalking();
    stop_ = false;
    talker_ = std::thread([this] { talk(); });
    return 0;
  }
  int stopCall() override {
    stopTalking();
    return FakeAudioEngine::stopCall();
  }
  int receiveNetPacket(unsigned uid, const unsigned char* data, unsigned short length, int, unsigned,
                       unsigned short) override {
    if (data != nullptr && length > 1 && data[0] == 'a') {
      std::string text(reinterpret_cast<const char*>(data), length);
      g_audio.onHeard(uid, std::strtol(text.c_str() + 1, nullptr, 10));
    }
    return 0;
  }

 private:
  void stopTalking() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (talker_.joinable()) talker_.join();
  }
  void talk() {
    long next = 1;
    unsigned short frame = 1;
    auto due = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> guard(lock_);
    while (true) {
      if (wake_.wait_until(guard, due, [this] { return stop_; })) return;
      due += kAudioFrame;
      tavix::media::IAudioTransport* t = transport_.load();
      if (t == nullptr) continue;
      const bool numbered = next <= g_testAudio && g_otherJoined.load();
      std::string payload = numbered ? "a" + std::to_string(next) + " " : std::string("s ");
      payload.resize(80, '.');
      if (t->sendAudioPacket(reinterpret_cast<const unsigned char*>(payload.data()),
                             static_cast<unsigned short>(payload.size()), 0, numbered ? 1 : 0, frame * 960u,
                             frame) != 0) {
        continue;
      }
      ++frame;
      if (!numbered) continue;
      if (next == g_testAudio) say("audio sent " + std::to_string(next));
      // A second into the talk, the notices a voice engine gives: a device
      // warning, a speakers report, a device change.
      if (next == 50) notify();
      ++next;
    }
  }
  void notify() {
    if (tavix::media::IChatEngineObserver* o = observer_.load()) {
      o->OnChatEngineError(1019);
      o->OnAudioDeviceStateChange("test-microphone", 1, 1);
    }
    if (tavix::media::IJitterStatistics* s = statistics_.load()) {
      tavix::media::IJitterStatistics::SpeakerInfo speakers[1];
      speakers[0].uid = 0;
      speakers[0].volume = 120;
      s->GetSpeakersReport(speakers, 1, 120);
    }
  }

  std::atomic<tavix::media::IChatEngineObserver*> observer_{nullptr};
  std::atomic<tavix::media::IJitterStatistics*> statistics_{nullptr};
  std::atomic<tavix::media::IAudioTransport*> transport_{nullptr};
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread talker_;
};

// --packet-log: every audio packet as the packet observer sees it, sent and
// received, with the time on CLOCK_MONOTONIC (the steady clock), the bytes
// in hex; video packets pass unlogged.
class PacketLog : public IPacketObserver {
 public:
  bool open(const std::string& path) {
    out_ = std::fopen(path.c_str(), "w");
    return out_ != nullptr;
  }
  ~PacketLog() override {
    if (out_ != nullptr) std::fclose(out_);
  }
  bool onSendAudioPacket(Packet& p) override { return write("send", p); }
  bool onSendVideoPacket(Packet&) override { return true; }
  bool onReceiveAudioPacket(Packet& p) override { return write("recv", p); }
  bool onReceiveVideoPacket(Packet&) override { return true; }

 private:
  bool write(const char* way, const Packet& p) {
    static const char kHex[] = "0123456789abcdef";
    std::string line = std::string(way) + " " + std::to_string(steadyMs()) + " ";
    for (uint32_t i = 0; p.buffer != nullptr && i < p.size; ++i) {
      line += kHex[p.buffer[i] >> 4];
      line += kHex[p.buffer[i] & 15];
    }
    line += "\n";
    std::lock_guard<std::mutex> guard(lock_);
    if (out_ != nullptr) {
      std::fputs(line.c_str(), out_);
      std::fflush(out_);
    }
    return true;
  }
  std::mutex lock_;
  FILE* out_ = nullptr;
};

// --capture-wav: the recorded frames, kept until the leave.
class CaptureRecorder : public tavix::media::IAudioFrameObserver {
 public:
  bool onRecordAudioFrame(AudioFrame& f) override {
    if (f.buffer == nullptr || f.channels <= 0 || f.samples <= 0) return true;
    std::lock_guard<std::mutex> guard(lock_);
    rate_ = f.samplesPerSec;
    for (int i = 0; i < f.samples; ++i) samples_.push_back(f.buffer[i * f.channels]);
    return true;
  }
  bool onPlaybackAudioFrame(AudioFrame&) override { return true; }
  bool onMixedAudioFrame(AudioFrame&) override { return true; }
  bool onPlaybackAudioFrameBeforeMixing(unsigned int, AudioFrame&) override { return true; }
  bool write(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    return kolvane::test::WriteWav(path, samples_, rate_ > 0 ? rate_ : 16000, 1);
  }

 private:
  std::mutex lock_;
  std::vector<int16_t> samples_;
  int rate_ = 0;
};

// The module's own media-engine maker, found in it after it is loaded.
MediaEngine* (*g_moduleMediaEngine)(CallContext&) = nullptr;

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

// The error lines of the engine's log, as "log error: TEXT" lines (a healthy
// call has none), then how many there were.
void sayLogErrors(const std::string& path) {
  constexpr size_t kShown = 20;
  std::ifstream in(path);
  size_t errors = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 5, "ERROR") != 0) continue;
    if (++errors > kShown) continue;
    // The text follows the level, the time and the thread: "ERROR (..) 123; text".
    size_t text = line.find("; ");
    say("log error: " + (text == std::string::npos ? line : line.substr(text + 2)));
  }
  say("log errors " + std::to_string(errors));
}

int usage() {
  fprintf(stderr,
          "usage: engine_user --vocs-port N --uid U [--channel NAME] [--seconds S] [--param JSON]... "
          "[--stream-messages N] [--stream-interval-ms MS] [--audio-packets N] [--http-port N] [--report-port N] "
          "[--video-packets N] [--video-after-ms MS] [--fake-media on|print|report] [--test-audio N] [--local-address IP] "
          "[--mic WAV] [--speaker WAV] [--packet-log FILE] [--capture-wav FILE]\n");
  return 2;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) MediaEngine* createMediaEngine(CallContext& call) {
  say("media engine");
  // The stand-in only when asked for; otherwise the module's bridge (with the
  // test audio engine under --test-audio, else the real engines).
  if (g_fakeMedia.load() || g_moduleMediaEngine == nullptr) return new FakeMediaEngine(call.mediaPacketSender());
  return g_moduleMediaEngine(call);
}

extern "C" __attribute__((visibility("default"))) tavix::media::IAudioEngine* kolvaneTestAudioEngine() {
  return new TestAudioEngine();
}

int main(int argc, char** argv) {
  long port = -1;
  unsigned long uid = 0;
  std::string channel = "demo";
  long seconds = 10;
  std::vector<std::string> params;
  long streamMessages = 0;
  long streamIntervalMs = 40;
  kolvane::test::LocalServices services;
  std::string pluginSource;
  bool removeSymbolLoader = false;
  std::string localAddress;
  std::string mic, speaker, packetLogPath, captureWavPath;
  bool badPort = false;
  auto portOf = [&badPort](const std::string& text) {
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value <= 0 || value > 65535) badPort = true;
    return static_cast<uint16_t>(value);
  };
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i], value = argv[i + 1];
    if (arg == "--vocs-port") {
      port = std::strtol(value.c_str(), nullptr, 10);
    } else if (arg == "--uid") {
      uid = std::strtoul(value.c_str(), nullptr, 10);
    } else if (arg == "--channel") {
      channel = value;
    } else if (arg == "--seconds") {
      seconds = std::strtol(value.c_str(), nullptr, 10);
    } else if (arg == "--param") {
      params.push_back(value);
    } else if (arg == "--stream-messages") {
      streamMessages = std::strtol(value.c_str(), nullptr, 10);
    } else if (arg == "--stream-interval-ms") {
      streamIntervalMs = std::strtol(value.c_str(), nullptr, 10);
    } else if (arg == "--http-port") {
      services.httpPort = portOf(value);
    } else if (arg == "--report-port") {
      services.reportPort = portOf(value);
    } else if (arg == "--plugins") {
      pluginSource = value;
    } else if (arg == "--no-symbol-loader") {
      removeSymbolLoader = value == "1";
    } else if (arg == "--audio-packets") {
      g_audio.packets = std::strtol(value.c_str(), nullptr, 10);
    } else if (arg == "--video-packets") {
      g_video.packets = std::strtol(value.c_str(), nullptr, 10);
    } else if (arg == "--test-audio") {
      g_testAudio = std::strtol(value.c_str(), nullptr, 10);
    } else if (arg == "--fake-media") {
      if (value != "on" && value != "print" && value != "report") return usage();
      g_fakeMedia = true;
      g_printOptions = value == "print" || value == "report";
      g_reportAudio = value == "report";
    } else if (arg == "--mic") {
      mic = value;
    } else if (arg == "--speaker") {
      speaker = value;
    } else if (arg == "--packet-log") {
      packetLogPath = value;
    } else if (arg == "--capture-wav") {
      captureWavPath = value;
    } else if (arg == "--local-address") {
      localAddress = value;
    } else if (arg == "--video-after-ms") {
      g_video.afterMs = std::strtol(value.c_str(), nullptr, 10);
    } else {
      return usage();
    }
  }
  if (argc % 2 == 0 || port <= 0 || port > 65535 || uid == 0 || streamMessages < 0 || streamIntervalMs < 1 ||
      g_audio.packets < 0 || g_testAudio < 0 || g_video.packets < 0 || g_video.afterMs < 0 || badPort) {
    return usage();
  }
  // Numbered packets are the stand-in's; the test audio engine is the
  // module's bridge; devices are the real engines'.
  if ((!g_fakeMedia && (g_audio.packets > 0 || g_video.packets > 0)) ||
      (g_fakeMedia && (g_testAudio > 0 || !mic.empty() || !speaker.empty()))) {
    return usage();
  }
  // The platform layers' virtual devices, never the machine's own (an
  // engine that names no backend would take the desktop's sound server).
  setenv("KOLVANE_AUDIO_BACKEND", "virtual", 1);
  if (!g_fakeMedia && g_testAudio == 0) {
    if (!mic.empty()) setenv("KOLVANE_VIRTUAL_MIC", mic.c_str(), 1);
    if (!speaker.empty()) setenv("KOLVANE_VIRTUAL_SPEAKER", speaker.c_str(), 1);
  }

  if (g_testAudio > 0) setenv("KOLVANE_TEST_AUDIO_ENGINE", "1", 1);
  void* module = dlopen(KOLVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    fprintf(stderr, "engine_user: %s\n", dlerror());
    return 1;
  }
  g_moduleMediaEngine = reinterpret_cast<MediaEngine* (*)(CallContext&)>(dlsym(module, "createMediaEngine"));
  auto create = reinterpret_cast<IRtcEngine* (*)()>(dlsym(module, "createTavixRtcEngine"));
  if (create == nullptr) return 1;
  // The engine's folders live under $TMPDIR and go at the end, also when
  // the parent ends us with a signal.
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  const std::string root = kolvane::test::MakeTempDir("engine_user.");
  if (root.empty()) return 1;
  mkdir((root + "/Data").c_str(), 0700);
  mkdir((root + "/Logs").c_str(), 0700);
  mkdir((root + "/Config").c_str(), 0700);
  if (!pluginSource.empty()) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(pluginSource, error)) {
      std::filesystem::copy(entry.path(), root + "/" + entry.path().filename().string(),
                            std::filesystem::copy_options::copy_symlinks, error);
      if (error) return 1;
    }
    if (error) return 1;
  }
  if (!localAddress.empty()) {
    // The engine sees a machine whose one network port holds this address,
    // and binds its UDP sockets to it.
    auto setNetwork = reinterpret_cast<int (*)(const char*)>(dlsym(module, "setTavixRtcEngineNetworkForTesting"));
    if (setNetwork == nullptr || setNetwork(localAddress.c_str()) != 0) return usage();
  }
  if (removeSymbolLoader) {
    auto setLoader = reinterpret_cast<int (*)(void* (*)(const char*))>(
        dlsym(module, "setTavixRtcEngineExternalSymbolLoader"));
    if (setLoader == nullptr) return 1;
    setLoader(nullptr);
  }

  Printer printer;
  IRtcEngine* engine = create();
  PacketLog packetLog;
  RtcEngineContextEx context;
  context.eventHandler = &printer;
  context.appId = "0123456789abcdef0123456789abcdef";
  context.dataDir = root + "/Data";
  context.configDir = root + "/Config";
  context.pluginDir = root;
  services.lookupPort = static_cast<uint16_t>(port);
  services.apply(context);
  auto* ex = static_cast<IRtcEngineEx*>(engine);
  int r = ex->initializeEx(context);
  say("initialize " + std::to_string(r));
  if (!packetLogPath.empty()) {
    // The observer is the initialised engine's.
    auto observe = reinterpret_cast<int (*)(IRtcEngine*, IPacketObserver*)>(dlsym(module, "registerTavixPacketObserver"));
    const int observed = packetLog.open(packetLogPath) && observe != nullptr ? observe(engine, &packetLog) : -1;
    say("packet log " + std::to_string(observed));
  }
  CaptureRecorder capture;
  if (!captureWavPath.empty()) {
    auto observe = reinterpret_cast<int (*)(tavix::media::IAudioFrameObserver*)>(dlsym(module, "registerAudioFrameObserver"));
    say("capture " + std::to_string(observe != nullptr ? observe(&capture) : -1));
  }
  say("parameters " + std::to_string(ex->setParameters(services.lookupParameters().c_str())));
  for (const auto& p : params) say("parameters " + std::to_string(ex->setParameters(p.c_str())));
  r = engine->joinChannel(nullptr, channel.c_str(), "", static_cast<uint32_t>(uid));
  say("join " + std::to_string(r));
  StreamSender sender(*engine, streamMessages, streamIntervalMs);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  auto nextCount = std::chrono::steady_clock::now();
  PeerRecordReader peerRecords;
  while (!g_stop && std::chrono::steady_clock::now() < end) {
    sender.poll(printer.otherJoined.load());
    if (std::chrono::steady_clock::now() >= nextCount) {
      g_audio.printChanges();
      g_video.printChanges();
      if (g_reportAudio) peerRecords.poll(root + "/Logs/tavixsdk.log");
      nextCount += std::chrono::milliseconds(500);
    }
    pollfd in{0, POLLIN, 0};
    if (poll(&in, 1, 5) == 1) {
      char c;
      if (read(0, &c, 1) <= 0) break;  // the parent closed our input: leave now
    }
  }
  g_audio.printChanges();
  g_video.printChanges();
  g_leaving.store(true);
  say("leave " + std::to_string(engine->leaveChannel()));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  engine->release(true);
  if (!captureWavPath.empty()) {
    auto observe = reinterpret_cast<int (*)(tavix::media::IAudioFrameObserver*)>(dlsym(module, "registerAudioFrameObserver"));
    if (observe != nullptr) observe(nullptr);
    say(std::string("capture written ") + (capture.write(captureWavPath) ? "1" : "0"));
  }
  sayLogErrors(root + "/Logs/tavixsdk.log");
  kolvane::test::RemoveTree(root);
  return 0;
}
