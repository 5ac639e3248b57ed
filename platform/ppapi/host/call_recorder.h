// What kolvane_host records of a call its plug-in instance holds (--call-out
// DIR --user NAME), all times on CLOCK_MONOTONIC in milliseconds:
//   NAME_events.csv          event,monotonic_ms,detail: record_start (t_s 0 of the
//                            statistics rows), join, joined, mic_start,
//                            speaker_start, first_audio_decoded, first_video_decoded,
//                            user_joined, user_offline, mute_audio, mute_video,
//                            rows (detail: the row set, its tag, terms and reason),
//                            message_posted (detail: the --message-at's index), leave
//   NAME_stats.csv           one row a second of the engine's statistics events as
//                            the plug-in logs them (t_s,user,state,audio_send_kbps,...,
//                            quality,came,rows,rows_tag,rows_since_s,rows_reason): each
//                            figure is the latest one, came names the kinds that came
//                            in that second (see Came()), and the rows columns name the
//                            network tactics' rows the call is on (the row set: audio,
//                            video, poor-device, web-peer; its tag), the second the
//                            call moved to them and the reason the tactics gave
//   NAME_sent_frames.csv     monotonic_ms,frame_number of each new local preview frame
//   NAME_rendered_frames.csv monotonic_ms,frame_number,psnr_db,mark of each new remote
//                            frame (mark: the sender camera's mark, when it draws one)
//   NAME_cpu.txt             utime_s stime_s call_seconds of this process
//   NAME_cpu_threads.txt     host_main_s rasteriser_s engine_s call_seconds: the same
//                            CPU apart by thread (user plus system): the main thread
//                            (this host's loop, the plug-in's main-thread work, the
//                            recording), the software rasteriser's threads drawing the
//                            area, and every other thread (the engine's), each up to
//                            its last once-a-second look
// The frame numbers are read from the presented pixels: the plug-in draws the
// remote video in the area's top half and the local preview in its bottom
// half, each scaled to fit and centred, and logs each quad it draws ("left:
// ... bottom: ..."): the pixels are cut where it says, as a black edge of the
// picture cannot be told from the cleared area around it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "platform/ppapi/host/host.h"

namespace ppapi_host {

int64_t MonotonicMs();

class CallRecorder {
 public:
  CallRecorder(std::string dir, std::string user);
  ~CallRecorder();
  bool ok() const { return ok_; }

  void Event(const std::string& event, const std::string& detail = "", int64_t ms = MonotonicMs());
  // New console lines of the instance, read for events and statistics; |ms|
  // is when the plug-in logged the line (its events carry that time).
  void Console(const std::string& line, int64_t ms = MonotonicMs());
  // The presented picture, when it changed.
  void Picture(const ppapi_host::Picture& picture);
  // Once a second (and at the end): a statistics row and its printed line.
  void Tick();
  // At the leave: the device times the virtual devices noted, and the CPU.
  void Finish(int64_t call_start_ms);

 private:
  std::string Path(const char* suffix) const;
  void Fresh(const char* kind);
  std::string SecondLine() const;
  std::string Came() const;
  // Notes each thread's CPU so far (see NAME_cpu_threads.txt).
  void LookAtThreads();

  std::string dir_, user_;
  bool ok_ = false;
  FILE* events_ = nullptr;
  FILE* stats_ = nullptr;
  FILE* sent_ = nullptr;
  FILE* rendered_ = nullptr;
  int64_t start_ms_ = 0;
  int64_t next_tick_ms_ = 0;
  std::string state_ = "joining";
  bool first_audio_ = false, first_video_ = false;
  int64_t last_sent_ = -1, last_rendered_ = -1;
  int bad_kept_ = 0;
  // The renderer's last quad (left, right, top, bottom in clip coordinates)
  // of the local preview [0] and of the remote video [1].
  std::array<double, 4> quad_[2] = {};
  bool have_quad_[2] = {false, false};
  // The latest figure of each kind of statistics event.
  std::map<std::string, double> figures_;
  // The printed line shows a figure once, in the second its event came: the
  // kinds of statistics events ("rtc", "video", "audio", "network") that came
  // since the last line, how many rtc events came (the first one's rates are
  // not measured yet: they are the difference between two of them), when the
  // last came and the other's frames drawn since the last line.
  std::map<std::string, bool> fresh_;
  int rtc_events_ = 0;
  double last_statistics_s_ = -1;
  int drawn_since_tick_ = 0;
  // The tactics' rows the call is on, from the plug-in's "Tactics: rows"
  // lines: the row set, its tag, the terms, why, and since when (t_s).
  std::string rows_, rows_tag_, rows_terms_, rows_reason_;
  double rows_since_s_ = -1;
  // Each thread's name and CPU seconds at its last look, by thread id.
  std::map<long, std::pair<std::string, double>> thread_cpu_;
};

}  // namespace ppapi_host
