#include "platform/ppapi/host/call_recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/avfoundation/camera_source.h"

namespace ppapi_host {

int64_t MonotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

namespace {

// The whole of a small file of /proc, "" when it cannot be read. Read with
// the system's calls: a thread's file whose thread ends between the listing
// and the read fails with ESRCH, and the C++ library's file buffer throws
// from inside a stream iterator then (that ended a host whose engine made and
// ended a thread per user while a hostile member invented users).
std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) text.clear();
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// One half of the area: the bounding box of the drawn video (the area is
// cleared to black, and the video's darkest luma is 16), as luma rows.
struct Crop {
  int width = 0, height = 0;
  std::vector<uint8_t> y;
};

// The pixels [x0, x1) x [y0, y1) of the picture, top row first.
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The bounding box of what is not the cleared black in rows [top, bottom):
// only a guess at the drawn video, as a picture whose edge columns are black
// (the synthetic pattern's black bar at its left or right edge) looks
// narrower than it is.
Box Drawn(const ppapi_host::Picture& p, int top, int bottom) {
  Box b{p.width, bottom, -1, top - 1};
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = p.at(x, y);
      if (px[0] > 6 || px[1] > 6 || px[2] > 6) {
        b.x0 = std::min(b.x0, x);
        b.x1 = std::max(b.x1, x);
        b.y0 = std::min(b.y0, y);
        b.y1 = std::max(b.y1, y);
      }
    }
  }
  ++b.x1;
  ++b.y1;
  return b;
}

// The quad the renderer drew (clip coordinates) as pixels of a W x H picture.
Box FromQuad(const std::array<double, 4>& quad, int width, int height) {
  Box b;
  b.x0 = static_cast<int>(std::lround((quad[0] + 1) / 2 * width));
  b.x1 = static_cast<int>(std::lround((quad[1] + 1) / 2 * width));
  b.y0 = static_cast<int>(std::lround((1 - quad[2]) / 2 * height));
  b.y1 = static_cast<int>(std::lround((1 - quad[3]) / 2 * height));
  b.x0 = std::max(0, b.x0);
  b.y0 = std::max(0, b.y0);
  b.x1 = std::min(width, b.x1);
  b.y1 = std::min(height, b.y1);
  return b;
}

// Studio-range BT.601 luma, as the camera's planes carry it:
// 16 + (65.481 r + 128.553 g + 24.966 b) / 255, rounded half away from zero.
uint8_t LumaInDoubles(const uint8_t* px) {
  const double v = 16 + (65.481 * px[0] + 128.553 * px[1] + 24.966 * px[2]) / 255.0;
  return static_cast<uint8_t>(std::lround(std::min(255.0, v)));
}

// One row of |width| RGB pixels to luma (at most 235, no clamp needed). In
// integers (thousandths, times 255) the sum is exact, and one division
// rounds it, but for the sums that land on a half exactly, where the
// arithmetic in doubles falls just short of it: a row holding one takes the
// doubles' answer there, so the luma keeps its bits.
void LumaRow(const uint8_t* rgb, int width, uint8_t* out) {
  constexpr int32_t kScale = 255000, kOffset = 16 * kScale + kScale / 2;
  bool half = false;
  for (int x = 0; x < width; ++x) {
    const int32_t sum = 65481 * rgb[3 * x] + 128553 * rgb[3 * x + 1] + 24966 * rgb[3 * x + 2] + kOffset;
    const int32_t luma = sum / kScale;
    half |= luma * kScale == sum;
    out[x] = static_cast<uint8_t>(luma);
  }
  if (!half) return;
  for (int x = 0; x < width; ++x) {
    const int32_t sum = 65481 * rgb[3 * x] + 128553 * rgb[3 * x + 1] + 24966 * rgb[3 * x + 2] + kOffset;
    if (sum % kScale == 0) out[x] = LumaInDoubles(rgb + 3 * x);
  }
}

// The luma of box |b|, mirrored left to right when asked; only the rows
// |wanted| says yes to (all when null) are filled, the others left 0.
Crop Luma(const ppapi_host::Picture& p, const Box& b, bool mirrored = false,
          bool (*wanted)(int row, int height) = nullptr) {
  Crop c;
  if (b.x1 <= b.x0 || b.y1 <= b.y0) return c;
  c.width = b.x1 - b.x0;
  c.height = b.y1 - b.y0;
  c.y.assign(static_cast<size_t>(c.width) * c.height, 0);
  for (int y = 0; y < c.height; ++y) {
    if (wanted != nullptr && !wanted(y, c.height)) continue;
    uint8_t* row = &c.y[static_cast<size_t>(y) * c.width];
    LumaRow(p.at(b.x0, b.y0 + y), c.width, row);
    if (mirrored) std::reverse(row, row + c.width);
  }
  return c;
}

// Against the synthetic camera's frame n with the sender's look: the noise
// as this host's camera has it (a call's hosts share that setting), the mark
// as read from the picture.
double LumaPsnr(const Crop& c, int64_t n, int64_t mark) {
  platform::SyntheticLook look = platform::SyntheticLookFromEnvironment();
  look.mark = mark;
  const platform::Nv12Image want = platform::MakeSyntheticFrame(n, c.width, c.height, look);
  if (want.y.size() != c.y.size() || c.y.empty()) return -1;
  // In integers, a loop the compiler can vectorise: the sum is exact either
  // way (below 2^53 for any picture up to 8192 x 8192), so the figure is the
  // one the sum in doubles gave.
  int64_t sum = 0;
  for (size_t i = 0; i < c.y.size(); ++i) {
    const int32_t d = static_cast<int32_t>(c.y[i]) - static_cast<int32_t>(want.y[i]);
    sum += d * d;
  }
  const double mse = static_cast<double>(sum) / static_cast<double>(c.y.size());
  return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The number in parentheses after |label| in |line|.
bool Field(const std::string& line, const char* label, double* value) {
  const std::string key = std::string(label) + " (";
  const size_t at = line.find(key);
  if (at == std::string::npos) return false;
  *value = std::strtod(line.c_str() + at + key.size(), nullptr);
  return true;
}

}  // namespace

CallRecorder::CallRecorder(std::string dir, std::string user) : dir_(std::move(dir)), user_(std::move(user)) {
  events_ = std::fopen(Path("_events.csv").c_str(), "w");
  stats_ = std::fopen(Path("_stats.csv").c_str(), "w");
  sent_ = std::fopen(Path("_sent_frames.csv").c_str(), "w");
  rendered_ = std::fopen(Path("_rendered_frames.csv").c_str(), "w");
  ok_ = events_ != nullptr && stats_ != nullptr && sent_ != nullptr && rendered_ != nullptr;
  if (!ok_) return;
  std::fprintf(events_, "event,monotonic_ms,detail\n");
  std::fprintf(sent_, "monotonic_ms,frame_number\n");
  std::fprintf(rendered_, "monotonic_ms,frame_number,psnr_db,mark\n");
  start_ms_ = MonotonicMs();
  next_tick_ms_ = start_ms_ + 1000;
  // The statistics rows' times count from here.
  Event("record_start", "", start_ms_);
}

CallRecorder::~CallRecorder() {
  for (FILE* f : {events_, stats_, sent_, rendered_}) {
    if (f != nullptr) std::fclose(f);
  }
}

std::string CallRecorder::Path(const char* suffix) const { return dir_ + "/" + user_ + suffix; }

void CallRecorder::Event(const std::string& event, const std::string& detail, int64_t ms) {
  if (!ok_) return;
  std::fprintf(events_, "%s,%lld,%s\n", event.c_str(), static_cast<long long>(ms), detail.c_str());
  std::fflush(events_);
  std::printf("call: %s: %s%s%s at %.3f s\n", user_.c_str(), event.c_str(), detail.empty() ? "" : " ",
              detail.c_str(), (ms - start_ms_) / 1000.0);
  std::fflush(stdout);
}

void CallRecorder::Console(const std::string& line, int64_t ms) {
  double uid = 0, flag = 0;
  if (line.find("Channel (") == 0 && line.find(") joined. uid (") != std::string::npos) {
    Field(line, "uid", &uid);
    state_ = "joined";
    Event("joined", std::to_string(static_cast<long long>(uid)), ms);
  } else if (line.find("User joined: (") == 0) {
    Event("user_joined", std::to_string(std::strtoll(line.c_str() + 14, nullptr, 10)), ms);
  } else if (line.find("User offline: (") == 0) {
    Event("user_offline", std::to_string(std::strtoll(line.c_str() + 15, nullptr, 10)), ms);
  } else if (!first_audio_ && line.find("onFirstRemoteAudioFrame() from (") != std::string::npos) {
    first_audio_ = true;
    Event("first_audio_decoded", "", ms);
  } else if (!first_video_ && line.find("onFirstRemoteVideoDecoded() called") != std::string::npos) {
    first_video_ = true;
    Event("first_video_decoded", "", ms);
  } else if (line.find("onUserMuteAudio() called. user: (") != std::string::npos ||
             line.find("onUserMuteVideo() called. user: (") != std::string::npos) {
    Field(line, "user:", &uid);
    Field(line, "flag:", &flag);
    Event(line.find("MuteAudio") != std::string::npos ? "mute_audio" : "mute_video",
          std::to_string(static_cast<long long>(uid)) + " " + std::to_string(static_cast<int>(flag)), ms);
  } else if (line.find("left: ") == 0 && line.find(". bottom: ") != std::string::npos) {
    // The renderer's quad of one stream: the remote one in the area's top
    // half (bottom at or above the middle), the local preview below.
    std::array<double, 4> q{};
    if (std::sscanf(line.c_str(), "left: %lf. right: %lf. top: %lf. bottom: %lf.", &q[0], &q[1], &q[2], &q[3]) == 4) {
      const int which = q[3] >= 0 ? 1 : 0;
      quad_[which] = q;
      have_quad_[which] = true;
    }
  } else if (line.find("Tactics: rows ") == 0) {
    // "Tactics: rows SET (TAG) TERMS: REASON"
    const std::string rest = line.substr(14);
    const size_t open = rest.find(" ("), close = rest.find(") ");
    const size_t colon = rest.find(": ");
    if (open != std::string::npos && close != std::string::npos && close > open) {
      rows_ = rest.substr(0, open);
      rows_tag_ = rest.substr(open + 2, close - open - 2);
      rows_terms_ = colon != std::string::npos && colon > close ? rest.substr(close + 2, colon - close - 2) : "";
      rows_reason_ = colon != std::string::npos ? rest.substr(colon + 2) : "";
      rows_since_s_ = (ms - start_ms_) / 1000.0;
      // Kept to one CSV field in the events file.
      std::string detail = rows_ + " (" + rows_tag_ + ") " + rows_terms_ + ": " + rows_reason_;
      for (char& ch : detail) {
        if (ch == ',') ch = ';';
      }
      Event("rows", detail, ms);
    }
  } else if (line.find("Stats: rtc ") == 0) {
    double v = 0;
    Fresh("rtc");
    ++rtc_events_;
    if (Field(line, "tx audio kbps", &v)) figures_["audio_send_kbps"] = v;
    if (Field(line, "rx audio kbps", &v)) figures_["audio_recv_kbps"] = v;
    if (Field(line, "tx video kbps", &v)) figures_["video_send_kbps"] = v;
    if (Field(line, "rx video kbps", &v)) figures_["video_recv_kbps"] = v;
    if (Field(line, "users", &v)) figures_["users"] = v;
  } else if (line.find("Stats: remote video ") == 0) {
    double v = 0;
    Fresh("video");
    if (Field(line, "fps", &v)) figures_["recv_fps"] = v;
    if (Field(line, "width", &v)) figures_["recv_width"] = v;
    if (Field(line, "height", &v)) figures_["recv_height"] = v;
  } else if (line.find("Stats: audio quality ") == 0) {
    double v = 0;
    Fresh("audio");
    if (Field(line, "lost", &v)) figures_["loss_pct"] = v;
    if (Field(line, "delay", &v)) figures_["jb_delay_ms"] = v;
    if (Field(line, "quality", &v)) figures_["quality"] = v;
  } else if (line.find("Stats: network quality ") == 0) {
    double v = 0;
    // The local user's receive grade, when no audio grade came.
    if (Field(line, "uid", &uid) && uid == 0 && Field(line, "rx", &v) && figures_.count("quality") == 0) {
      figures_["network_quality"] = v;
      Fresh("network");
    }
  }
}

void CallRecorder::Picture(const ppapi_host::Picture& picture) {
  if (!ok_ || picture.empty()) return;
  const int64_t now = MonotonicMs();
  const int half = picture.height / 2;
  // Where the renderer said it drew each stream; the guess from the pixels
  // only until it has said so.
  const Crop remote = Luma(picture, have_quad_[1] ? FromQuad(quad_[1], picture.width, picture.height)
                                                  : Drawn(picture, 0, half));
  // The preview is drawn mirrored, as a person sees themselves; only its
  // number is read, so only the rows that carry it are made.
  const Crop local = Luma(picture, have_quad_[0] ? FromQuad(quad_[0], picture.width, picture.height)
                                                 : Drawn(picture, half, picture.height),
                          true, platform::FrameNumberRow);
  if (!local.y.empty()) {
    const int64_t n = platform::ReadFrameNumber(local.y.data(), local.width, local.width, local.height);
    if (n >= 0 && n != last_sent_) {
      last_sent_ = n;
      std::fprintf(sent_, "%lld,%lld\n", static_cast<long long>(now), static_cast<long long>(n));
    }
  }
  if (!remote.y.empty()) {
    const int64_t n = platform::ReadFrameNumber(remote.y.data(), remote.width, remote.width, remote.height);
    if (n >= 0 && n != last_rendered_) {
      last_rendered_ = n;
      ++drawn_since_tick_;
      const int64_t mark = platform::ReadMarkCode(remote.y.data(), remote.width, remote.width, remote.height);
      const double psnr = LumaPsnr(remote, n, mark);
      // A poorly matching picture is kept for a person to look at, when asked.
      static const char* keep_bad = std::getenv("KOLVANE_KEEP_BAD_FRAMES");
      if (keep_bad != nullptr && psnr >= 0 && psnr < 30 && bad_kept_ < 8) {
        ++bad_kept_;
        WritePngFile(picture, Path(("_bad_" + std::to_string(n) + ".png").c_str()));
      }
      const std::string mark_text = mark >= 0 ? std::to_string(mark) : std::string();
      if (psnr >= 0) {
        std::fprintf(rendered_, "%lld,%lld,%.2f,%s\n", static_cast<long long>(now), static_cast<long long>(n), psnr,
                     mark_text.c_str());
      } else {
        std::fprintf(rendered_, "%lld,%lld,,%s\n", static_cast<long long>(now), static_cast<long long>(n),
                     mark_text.c_str());
      }
    }
  }
}

void CallRecorder::Tick() {
  if (!ok_) return;
  const int64_t now = MonotonicMs();
  if (now < next_tick_ms_) return;
  next_tick_ms_ += 1000;
  if (next_tick_ms_ <= now) next_tick_ms_ = now + 1000;
  auto f = [this](const char* name) {
    auto it = figures_.find(name);
    return it == figures_.end() ? std::string() : std::to_string(static_cast<long long>(std::lround(it->second)));
  };
  const std::string quality = figures_.count("quality") != 0 ? f("quality") : f("network_quality");
  const double t = (now - start_ms_) / 1000.0;
  std::string reason = rows_reason_;
  for (char& ch : reason) {
    if (ch == ',') ch = ';';
  }
  char since[32] = "";
  if (rows_since_s_ >= 0) std::snprintf(since, sizeof since, "%.1f", rows_since_s_);
  std::fprintf(stats_, "%.1f,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s\n", t, user_.c_str(), state_.c_str(),
               f("audio_send_kbps").c_str(), f("audio_recv_kbps").c_str(), f("video_send_kbps").c_str(),
               f("video_recv_kbps").c_str(), f("loss_pct").c_str(), f("jb_delay_ms").c_str(), f("recv_fps").c_str(),
               f("recv_width").c_str(), f("recv_height").c_str(), quality.c_str(), Came().c_str(), rows_.c_str(),
               rows_tag_.c_str(), since, reason.c_str());
  std::fflush(stats_);
  // A host that dies keeps its frames up to the last second.
  std::fflush(sent_);
  std::fflush(rendered_);
  std::printf("call: %5.1f s user %s %-7s %s\n", t, user_.c_str(), state_.c_str(), SecondLine().c_str());
  std::fflush(stdout);
  fresh_.clear();
  drawn_since_tick_ = 0;
  LookAtThreads();
}

void CallRecorder::LookAtThreads() {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string text = ReadProcFile(std::string("/proc/self/task/") + entry->d_name + "/stat");
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    double utime = 0, stime = 0;
    // After the name: state, then fields 4 to 13, then utime and stime (14, 15).
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::strtod(field.c_str(), nullptr);
      if (i == 15) stime = std::strtod(field.c_str(), nullptr);
    }
    thread_cpu_[std::strtol(entry->d_name, nullptr, 10)] = {text.substr(open + 1, close - open - 1),
                                                            (utime + stime) / tick};
  }
  closedir(dir);
}

void CallRecorder::Fresh(const char* kind) {
  fresh_[kind] = true;
  last_statistics_s_ = (MonotonicMs() - start_ms_) / 1000.0;
}

// The kinds of figures that came since the last row, for the row's last
// column: "rates" (bitrates that measure something: from the second rtc
// statistics on), "audio" (loss after repair, jitter buffer, grade), "video"
// (the received rate and size), "network" (the grade when no audio one came).
std::string CallRecorder::Came() const {
  std::string out;
  auto add = [&out](const char* kind) { out += (out.empty() ? "" : " ") + std::string(kind); };
  if (fresh_.count("rtc") != 0 && rtc_events_ >= 2) add("rates");
  if (fresh_.count("audio") != 0) add("audio");
  if (fresh_.count("video") != 0) add("video");
  if (fresh_.count("network") != 0 && fresh_.count("audio") == 0) add("network");
  return out;
}

// What the engine told since the last line, each figure once: the statistics
// come every 2 s, and a figure repeated in the second between reads as news
// it is not. Before the first statistics the line says it is waiting for them.
std::string CallRecorder::SecondLine() const {
  auto f = [this](const char* name) {
    auto it = figures_.find(name);
    return it == figures_.end() ? std::string("-") : std::to_string(static_cast<long long>(std::lround(it->second)));
  };
  std::string text;
  auto add = [&text](const std::string& piece) { text += (text.empty() ? "" : "; ") + piece; };
  if (fresh_.count("rtc") != 0) {
    // The engine's rates are the bytes between two of its statistics: the
    // first ones carry zeros that measure nothing.
    if (rtc_events_ < 2) {
      add("bitrates waiting (measured from the second statistics on)");
    } else {
      add("audio " + f("audio_send_kbps") + "/" + f("audio_recv_kbps") + " kbit/s, video " + f("video_send_kbps") +
          "/" + f("video_recv_kbps") + " kbit/s (send/receive)");
    }
  }
  if (fresh_.count("audio") != 0) {
    add("loss after repair " + f("loss_pct") + " %, jitter buffer " + f("jb_delay_ms") + " ms, audio quality " +
        f("quality") + " (1 excellent .. 5 very bad)");
  } else if (fresh_.count("network") != 0) {
    add("network quality " + f("network_quality") + " (0 unknown, 1 excellent .. 5 very bad, 6 down)");
  }
  if (fresh_.count("video") != 0) {
    add("video received " + f("recv_fps") + " fps " + f("recv_width") + "x" + f("recv_height"));
  }
  if (text.empty()) {
    char since[96];
    if (last_statistics_s_ < 0) {
      std::snprintf(since, sizeof since, "waiting for the engine's first statistics (they come every 2 s)");
    } else {
      std::snprintf(since, sizeof since, "no new statistics (the last came at %.1f s)", last_statistics_s_);
    }
    text = since;
  }
  text += "; drew " + std::to_string(drawn_since_tick_) + " of the other's frames";
  if (rows_since_s_ >= 0) {
    char since[32];
    std::snprintf(since, sizeof since, "%.1f", rows_since_s_);
    text += "; on the " + rows_ + " rows (" + rows_tag_ + ") since " + since + " s: " + rows_reason_;
  }
  return text;
}

void CallRecorder::Finish(int64_t call_start_ms) {
  if (!ok_) return;
  // The first sample the microphone gave and the first the speaker wrote,
  // as the virtual devices noted them.
  std::ifstream times(Path("_device_times.txt"));
  for (std::string event; times >> event;) {
    long long ms = 0;
    if (!(times >> ms)) break;
    Event(event, "", ms);
  }
  // utime and stime: fields 14 and 15 of /proc/self/stat, after the name's ')'.
  const std::string text = ReadProcFile("/proc/self/stat");
  const size_t close = text.rfind(')');
  std::istringstream rest(close == std::string::npos ? std::string() : text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  if (fields.size() > 12) {
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    FILE* cpu = std::fopen(Path("_cpu.txt").c_str(), "w");
    if (cpu != nullptr) {
      std::fprintf(cpu, "%.2f %.2f %.2f\n", std::strtod(fields[11].c_str(), nullptr) / tick,
                   std::strtod(fields[12].c_str(), nullptr) / tick, (MonotonicMs() - call_start_ms) / 1000.0);
      std::fclose(cpu);
    }
  }
  LookAtThreads();
  double main_s = 0, rasteriser_s = 0, engine_s = 0;
  const long self = static_cast<long>(getpid());
  for (const auto& [tid, named] : thread_cpu_) {
    if (tid == self) {
      main_s += named.second;
    } else if (named.first.rfind("llvmpipe", 0) == 0) {
      rasteriser_s += named.second;
    } else {
      engine_s += named.second;
    }
  }
  const double seconds = (MonotonicMs() - call_start_ms) / 1000.0;
  if (FILE* parts = std::fopen(Path("_cpu_threads.txt").c_str(), "w")) {
    std::fprintf(parts, "%.2f %.2f %.2f %.2f\n", main_s, rasteriser_s, engine_s, seconds);
    std::fclose(parts);
  }
  if (seconds > 0) {
    std::printf("call: %s: cpu per call-second: host main thread %.3f, rasteriser %.3f, engine threads %.3f\n",
                user_.c_str(), main_s / seconds, rasteriser_s / seconds, engine_s / seconds);
    std::fflush(stdout);
  }
}

}  // namespace ppapi_host
