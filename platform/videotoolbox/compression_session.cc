/*
 * Implements the VideoToolbox compression session interface on top of x264. Callers queue frames
 * and flush requests under a mutex; one worker thread per session takes them in order, feeds the
 * encoder and calls the output callback without holding the lock. Settings are checked and stored
 * by SetProperty(), and the worker encodes with a copy of its own. An accepted frame holds a
 * reference to its pixel buffer until its job is done. Invalidate() lets the worker hand back what
 * is still queued, joins it and then closes the encoder.
 */
#include "platform/videotoolbox/compression_session.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <x264.h>
}

// SetProperty() compares keys with CFEqual(), so a string with the same text matches as well as
// this very object.
const CFStringRef kVTCompressionPropertyKey_RealTime = KvCFConstantString("RealTime");
const CFStringRef kVTCompressionPropertyKey_ProfileLevel = KvCFConstantString("ProfileLevel");
const CFStringRef kVTCompressionPropertyKey_AllowFrameReordering =
    KvCFConstantString("AllowFrameReordering");
const CFStringRef kVTCompressionPropertyKey_MaxKeyFrameIntervalDuration =
    KvCFConstantString("MaxKeyFrameIntervalDuration");
const CFStringRef kVTCompressionPropertyKey_MaxKeyFrameInterval =
    KvCFConstantString("MaxKeyFrameInterval");
const CFStringRef kVTCompressionPropertyKey_AverageBitRate = KvCFConstantString("AverageBitRate");
const CFStringRef kVTCompressionPropertyKey_DataRateLimits = KvCFConstantString("DataRateLimits");
const CFStringRef kVTCompressionPropertyKey_ExpectedFrameRate =
    KvCFConstantString("ExpectedFrameRate");
const CFStringRef kVTProfileLevel_H264_Baseline_AutoLevel =
    KvCFConstantString("H264_Baseline_AutoLevel");
const CFStringRef kVTProfileLevel_H264_Main_AutoLevel = KvCFConstantString("H264_Main_AutoLevel");
const CFStringRef kVTProfileLevel_H264_High_AutoLevel = KvCFConstantString("H264_High_AutoLevel");
// Read from the options of a single frame in Encode(); as a session property it is not supported.
const CFStringRef kVTEncodeFrameOptionKey_ForceKeyFrame = KvCFConstantString("ForceKeyFrame");

namespace {

void SilentLog(void*, int, const char*, va_list) {}

// Reads a CFNumber or a CFBoolean as a double, with true as 1 and false as 0. A null or any other
// type gives false and leaves the output alone.
bool NumberValue(CFTypeRef value, double* out) {
  if (value == nullptr) return false;
  if (CFGetTypeID(value) == CFBooleanGetTypeID()) {
    *out = CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? 1 : 0;
    return true;
  }
  if (CFGetTypeID(value) != CFNumberGetTypeID()) return false;
  // An integer too large for a double still gives its nearest value.
  CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, out);
  return true;
}

// A plain value that is copied whole under the mutex, so the worker does not see a half-made
// change.
struct Settings {
  bool real_time = false;
  std::string profile = "high";
  bool allow_reordering = true;
  double max_key_interval_s = 0;  // 0: no limit
  int max_key_interval_frames = 0;
  int64_t average_bps = 0;        // 0: constant quality
  double limit_bytes = 0;         // 0: no VBV
  double limit_seconds = 0;
  double expected_fps = 30;
};

// One entry of the queue. The buffer is a reference taken in Encode() and given back by Run()
// after the job; a flush has none.
struct Job {
  enum Kind { kFrame, kFlush } kind = kFrame;
  CVPixelBufferRef buffer = nullptr;
  CMTime presentation = {0, 0, 0, 0};
  CMTime duration = {0, 0, 0, 0};
  bool force_key = false;
  // Decided when the frame is accepted; the worker then reports it as dropped without encoding it.
  bool drop = false;
  void* refcon = nullptr;
};

}  // namespace

// The encoder, the applied settings and the pending list belong to the worker and are used without
// the lock. The queue, the counters and the wanted settings are shared under |mutex|.
struct KvVTCompressionSession : KvVTSession {
  KvVTCompressionSession() : KvVTSession(kKvVTCompressionSessionTypeID) {}
  ~KvVTCompressionSession() override {
    // The worker has to be ended first, because destroying a std::thread that is still joinable
    // ends the process.
    Invalidate();
    CVPixelBufferPoolRelease(pool);
  }

  OSStatus SetProperty(CFStringRef key, CFTypeRef value) override;
  OSStatus Encode(CVPixelBufferRef buffer, CMTime presentation, CMTime duration,
                  CFDictionaryRef properties, void* refcon);
  OSStatus Complete();
  void Invalidate();

  void Run();
  void EncodeJob(const Job& job);
  void Flush();
  bool OpenEncoder();
  void FillParameters(x264_param_t* p) const;
  void Deliver(x264_nal_t* nals, int count, const x264_picture_t& out);

  int32_t width = 0;
  int32_t height = 0;
  OSType format = kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
  VTCompressionOutputCallback callback = nullptr;
  void* output_refcon = nullptr;
  CVPixelBufferPoolRef pool = nullptr;
  KvVTBehaviour behaviour;
  int frames_accepted = 0;  // encode thread's count, for the behaviour

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  std::deque<Job> queue;
  // The two counters let Complete() wait for one point in the queue rather than for an empty
  // queue.
  uint64_t queued = 0;     // jobs ever queued
  uint64_t finished = 0;   // jobs ever finished
  bool stopping = false;
  bool invalidated = false;
  Settings settings;       // under |mutex|
  bool settings_changed = false;
  std::thread worker;

  // Session thread only.
  x264_t* encoder = nullptr;
  // The worker's copy, which FillParameters() reads without locking.
  Settings applied;
  CMFormatDescriptionRef description = nullptr;
  // Frames handed to the library and not yet out, in input order, with the
  // dropped ones among them: the library holds a frame back (it needs the
  // next time stamp), and callbacks keep the input order.
  struct Pending {
    // Also the key by which an encoded picture is matched to its entry.
    void* refcon;
    bool dropped;
  };
  std::deque<Pending> pending;
  void DeliverDroppedBefore(void* refcon);
  void DeliverLeadingDropped();
  // Time stamp of the last forced key picture, on the same millisecond scale as the encoder's time
  // base.
  int64_t last_idr_ms = 0;
  int frames_since_idr = 0;
  // False until the current encoder has been given a frame; the next frame is then made a key
  // picture.
  bool any_frame = false;
};

OSStatus KvVTCompressionSession::SetProperty(CFStringRef key, CFTypeRef value) {
  // Values are checked before they are stored, so a refused one leaves the old setting in place.
  // The encoder is not touched here, since it belongs to the worker.
  std::lock_guard<std::mutex> lock(mutex);
  if (invalidated) return kVTInvalidSessionErr;
  double number = 0;
  Settings& s = settings;
  if (CFEqual(key, kVTCompressionPropertyKey_RealTime)) {
    if (!NumberValue(value, &number)) return kVTParameterErr;
    s.real_time = number != 0;
  } else if (CFEqual(key, kVTCompressionPropertyKey_AllowFrameReordering)) {
    if (!NumberValue(value, &number)) return kVTParameterErr;
    s.allow_reordering = number != 0;
  } else if (CFEqual(key, kVTCompressionPropertyKey_ProfileLevel)) {
    if (CFEqual(value, kVTProfileLevel_H264_High_AutoLevel)) s.profile = "high";
    else if (CFEqual(value, kVTProfileLevel_H264_Main_AutoLevel)) s.profile = "main";
    else if (CFEqual(value, kVTProfileLevel_H264_Baseline_AutoLevel)) s.profile = "baseline";
    else return kVTParameterErr;
  } else if (CFEqual(key, kVTCompressionPropertyKey_MaxKeyFrameIntervalDuration)) {
    if (!NumberValue(value, &number) || number < 0) return kVTParameterErr;
    s.max_key_interval_s = number;
  } else if (CFEqual(key, kVTCompressionPropertyKey_MaxKeyFrameInterval)) {
    if (!NumberValue(value, &number) || number < 0) return kVTParameterErr;
    s.max_key_interval_frames = static_cast<int>(number);
  } else if (CFEqual(key, kVTCompressionPropertyKey_ExpectedFrameRate)) {
    // Written as a negated comparison so that NaN is refused too. The upper bound keeps the rate
    // times 1000, as FillParameters() uses it, at no more than 1000000.
    if (!NumberValue(value, &number) || !(number > 0) || number > 1000) return kVTParameterErr;
    s.expected_fps = number;
  } else if (CFEqual(key, kVTCompressionPropertyKey_AverageBitRate)) {
    // At the upper bound the rate is 4000000 kbit/s, which still fits the encoder's int.
    if (!NumberValue(value, &number) || number < 0 || number > 4e9) return kVTParameterErr;
    s.average_bps = static_cast<int64_t>(number);
  } else if (CFEqual(key, kVTCompressionPropertyKey_DataRateLimits)) {
    auto array = static_cast<CFArrayRef>(value);
    // The array must hold exactly two numbers, a byte count and the seconds it applies to.
    if (array == nullptr || CFGetTypeID(array) != CFArrayGetTypeID() ||
        CFArrayGetCount(array) != 2)
      return kVTParameterErr;
    double bytes = 0, seconds = 0;
    // The seconds become a divisor in FillParameters(), so zero, negative values and NaN are
    // refused. Both numbers are read before either is stored.
    if (!NumberValue(static_cast<CFTypeRef>(CFArrayGetValueAtIndex(array, 0)), &bytes) ||
        !NumberValue(static_cast<CFTypeRef>(CFArrayGetValueAtIndex(array, 1)), &seconds) ||
        bytes < 0 || !(seconds > 0) || bytes > 1e12)
      return kVTParameterErr;
    s.limit_bytes = bytes;
    s.limit_seconds = seconds;
  } else {
    return kVTPropertyNotSupportedErr;
  }
  settings_changed = true;
  return noErr;
}

void KvVTCompressionSession::FillParameters(x264_param_t* p) const {
  const Settings& s = applied;
  // This fills the whole structure with defaults, so the assignments that follow must come after
  // it. Without reordering, the zerolatency tuning removes lookahead and B-frames, which would
  // hold pictures back.
  x264_param_default_preset(p, "veryfast", s.allow_reordering ? nullptr : "zerolatency");
  p->pf_log = SilentLog;
  p->i_log_level = X264_LOG_NONE;
  p->i_threads = 1;
  p->i_width = width;
  p->i_height = height;
  p->i_csp = X264_CSP_NV12;
  // Frame timing follows the time stamps instead of a fixed rate. The zerolatency tuning switches
  // this off, so it is set again here.
  p->b_vfr_input = 1;
  // One tick is a millisecond, matching the time stamps made in EncodeJob() and read back in
  // Deliver().
  p->i_timebase_num = 1;
  p->i_timebase_den = 1000;
  // The rate is given in thousandths, rounded: 29.97 becomes 29970 over 1000.
  p->i_fps_num = static_cast<uint32_t>(s.expected_fps * 1000 + 0.5);
  p->i_fps_den = 1000;
  // Key pictures are placed by the session from the interval settings.
  p->i_keyint_max = X264_KEYINT_MAX_INFINITE;
  // Keeps the library from adding key pictures at scene changes, which the interval counters in
  // EncodeJob() would not know about.
  p->i_scenecut_threshold = 0;
  // Units come out with a 4-byte length in front instead of a start code, the form that the format
  // description and the samples use.
  p->b_annexb = 0;
  // Keeps the parameter sets out of the pictures; OpenEncoder() fetches them once and puts them in
  // the format description.
  p->b_repeat_headers = 0;
  p->i_bframe = s.allow_reordering ? 2 : 0;
  p->vui.b_fullrange = format == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
  if (s.average_bps > 0) {
    p->rc.i_rc_method = X264_RC_ABR;
    // The library counts in kbit/s: 1500000 becomes 1500, and anything under 1000 would become 0
    // and is raised to 1.
    p->rc.i_bitrate = static_cast<int>(std::max<int64_t>(1, s.average_bps / 1000));
  } else {
    p->rc.i_rc_method = X264_RC_CRF;
    p->rc.f_rf_constant = 23;
  }
  if (s.limit_bytes > 0 && s.limit_seconds > 0) {
    // Turns bytes per period into a buffer size and a rate. 250000 bytes in 2 seconds are 2000
    // kbit, so the buffer is 2000 kbit and the highest rate 1000 kbit/s.
    double kbits = s.limit_bytes * 8 / 1000;
    p->rc.i_vbv_buffer_size = std::max(1, static_cast<int>(kbits));
    p->rc.i_vbv_max_bitrate = std::max(1, static_cast<int>(kbits / s.limit_seconds));
  }
  // Comes last because it cuts back what was chosen above: baseline, for example, has no B-frames
  // and sets their number to 0 again.
  x264_param_apply_profile(p, s.profile.c_str());
}

// Opens the library with the applied settings and builds the format description from its SPS and
// PPS, which samples need before the first one can be made.
bool KvVTCompressionSession::OpenEncoder() {
  x264_param_t p;
  FillParameters(&p);
  encoder = x264_encoder_open(&p);
  if (encoder == nullptr) return false;
  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(encoder, &nals, &count) < 0) return false;
  std::vector<const uint8_t*> pointers;
  std::vector<size_t> sizes;
  for (int i = 0; i < count; ++i) {
    int type = nals[i].i_type;
    if (type != NAL_SPS && type != NAL_PPS) continue;
    // Length-prefixed output: the unit follows its 4-byte length.
    pointers.push_back(nals[i].p_payload + 4);
    sizes.push_back(static_cast<size_t>(nals[i].i_payload - 4));
  }
  CFRelease(description);
  description = nullptr;
  // The 4 tells readers of the stream how long the length in front of each unit is, and must agree
  // with b_annexb = 0.
  return CMVideoFormatDescriptionCreateFromH264ParameterSets(
             kCFAllocatorDefault, pointers.size(), pointers.data(), sizes.data(), 4,
             &description) == noErr;
}

void KvVTCompressionSession::DeliverDroppedBefore(void* refcon) {
  // With reordering the library's output order differs from the input
  // order: the frame is taken out wherever it is, and the dropped frames
  // queued ahead of it go first.
  auto it = pending.begin();
  while (it != pending.end() && (it->dropped || it->refcon != refcon)) ++it;
  if (it == pending.end()) return;
  // With A, dropped D and B pending, an output of B is removed from behind D. A at the front is
  // still waiting, so the loop stops at once and D stays; it goes out after A, through
  // DeliverLeadingDropped().
  size_t ahead = static_cast<size_t>(it - pending.begin());
  pending.erase(it);
  for (size_t i = 0; i < ahead && !pending.empty(); ++i) {
    if (!pending.front().dropped) break;
    void* dropped = pending.front().refcon;
    pending.pop_front();
    callback(output_refcon, dropped, noErr, kVTEncodeInfo_FrameDropped, nullptr);
  }
}

// Called after a frame's own callback: dropped frames now at the front have no earlier frame left
// to wait for.
void KvVTCompressionSession::DeliverLeadingDropped() {
  while (!pending.empty() && pending.front().dropped) {
    // The entry is taken off the list before the callback runs, so the list is already up to date
    // during the call.
    void* dropped = pending.front().refcon;
    pending.pop_front();
    callback(output_refcon, dropped, noErr, kVTEncodeInfo_FrameDropped, nullptr);
  }
}

// Wraps one encoded picture in a sample buffer and hands it to the callback, with the dropped
// frames that belong before and after it.
void KvVTCompressionSession::Deliver(x264_nal_t* nals, int count, const x264_picture_t& out) {
  // The library returns the pointer given with the input picture. It names the frame this output
  // belongs to, which need not be the one just submitted.
  void* refcon = out.opaque;
  DeliverDroppedBefore(refcon);
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    // Parameter sets travel in the format description; the library's own
    // SEI (its version text) is not part of the stream we hand out.
    if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS || nals[i].i_type == NAL_SEI)
      continue;
    // Units are simply joined, since each already carries its length.
    bytes.insert(bytes.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
  }
  CMBlockBufferRef block = nullptr;
  CMSampleBufferRef sample = nullptr;
  // kCFAllocatorNull tells the block buffer not to free the memory, which belongs to the vector.
  OSStatus status = CMBlockBufferCreateWithMemoryBlock(kCFAllocatorDefault, bytes.data(),
                                                       bytes.size(), kCFAllocatorNull, nullptr, 0,
                                                       bytes.size(), 0, &block);
  if (status == noErr) {
    // The duration is left invalid. With reordering the decode time can differ from the
    // presentation time, so both are passed on.
    CMSampleTimingInfo timing = {kCMTimeInvalid, CMTimeMake(out.i_pts, 1000),
                                 CMTimeMake(out.i_dts, 1000)};
    status = CMSampleBufferCreate(kCFAllocatorDefault, block, true, nullptr, nullptr, description,
                                  1, 1, &timing, 0, nullptr, &sample);
  }
  CFRelease(block);
  if (status == noErr) {
    // Every sample has its attachments; only non-key samples say NotSync.
    CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample, true);
    if (!out.b_keyframe) {
      auto d = static_cast<CFMutableDictionaryRef>(
          const_cast<void*>(CFArrayGetValueAtIndex(attachments, 0)));
      CFDictionarySetValue(d, kCMSampleAttachmentKey_NotSync, kCFBooleanTrue);
    }
  }
  // The sample is lent to the callback: the session gives up its own reference directly
  // afterwards. On an error the frame is still reported, with a null sample, so its owner can
  // clean up.
  callback(output_refcon, refcon, status == noErr ? OSStatus(noErr) : OSStatus(kVTAllocationFailedErr), 0,
           status == noErr ? sample : nullptr);
  CFRelease(sample);
  DeliverLeadingDropped();
}

void KvVTCompressionSession::EncodeJob(const Job& job) {
  if (job.drop) {
    // With nothing pending the drop can be reported at once. Otherwise it waits in line behind the
    // frames the library still holds, so that callbacks keep the input order.
    if (pending.empty()) callback(output_refcon, job.refcon, noErr, kVTEncodeInfo_FrameDropped, nullptr);
    else pending.push_back({job.refcon, true});
    return;
  }
  // The encoder is opened by the first frame that is not dropped, and again after Run() has closed
  // it for a change of settings.
  if (encoder == nullptr && !OpenEncoder()) {
    callback(output_refcon, job.refcon, kVTVideoEncoderMalfunctionErr, 0, nullptr);
    return;
  }
  x264_picture_t in, out;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_NV12;
  // NV12 has two planes, brightness first and then the interleaved colour samples; the loop below
  // fills in both.
  in.img.i_plane = 2;
  if (CVPixelBufferLockBaseAddress(job.buffer, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
    callback(output_refcon, job.refcon, kVTVideoEncoderMalfunctionErr, 0, nullptr);
    return;
  }
  for (int p = 0; p < 2; ++p) {
    in.img.plane[p] = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(job.buffer, p));
    in.img.i_stride[p] = static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(job.buffer, p));
  }
  // Converts to milliseconds with the fraction cut off: 3003 at a timescale of 90000 gives 33. A
  // time without a positive timescale counts as 0.
  int64_t pts_ms = job.presentation.timescale > 0
                       ? job.presentation.value * 1000 / job.presentation.timescale
                       : 0;
  in.i_pts = pts_ms;
  in.opaque = job.refcon;
  bool key = job.force_key || !any_frame;
  // With a limit of 2 seconds and the last key picture at 1000 ms, a frame at 3000 ms reaches 2000
  // and becomes the next one.
  if (applied.max_key_interval_s > 0 && pts_ms - last_idr_ms >= applied.max_key_interval_s * 1000)
    key = true;
  // The count includes the key picture itself, because it is raised after the reset below. With a
  // limit of 30, frames 0, 30 and 60 become key pictures.
  if (applied.max_key_interval_frames > 0 && frames_since_idr >= applied.max_key_interval_frames)
    key = true;
  // An IDR picture lets decoding start there, as nothing after it refers to earlier pictures. AUTO
  // leaves the choice of type to the library.
  in.i_type = key ? X264_TYPE_IDR : X264_TYPE_AUTO;
  if (key) {
    last_idr_ms = pts_ms;
    frames_since_idr = 0;
  }
  ++frames_since_idr;
  any_frame = true;
  x264_nal_t* nals = nullptr;
  int count = 0;
  // A negative result is an error, 0 means the library kept the frame for now, and a positive one
  // is the size of a finished picture, possibly an earlier frame described by |out|.
  int bytes = x264_encoder_encode(encoder, &nals, &count, &in, &out);
  // The library has copied the picture by now, so the buffer can be unlocked and later released
  // even if the frame is still held back.
  CVPixelBufferUnlockBaseAddress(job.buffer, kCVPixelBufferLock_ReadOnly);
  if (bytes < 0) {
    callback(output_refcon, job.refcon, kVTVideoEncoderMalfunctionErr, 0, nullptr);
    return;
  }
  // Entered before Deliver() runs, which looks the frame up here when it comes out straight away.
  pending.push_back({job.refcon, false});
  if (bytes > 0) Deliver(nals, count, out);
}

// Empties the library and the pending list, so each frame submitted so far has had its callback on
// return. Runs on the worker, for Complete() and before the encoder is replaced.
void KvVTCompressionSession::Flush() {
  while (encoder != nullptr && x264_encoder_delayed_frames(encoder) > 0) {
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    // A null picture means no more input and makes the library release the frames it was holding
    // back.
    int bytes = x264_encoder_encode(encoder, &nals, &count, nullptr, &out);
    if (bytes < 0) break;
    if (bytes > 0) Deliver(nals, count, out);
  }
  // Whatever the library did not give back is reported dropped, in order.
  while (!pending.empty()) {
    Pending p = pending.front();
    pending.pop_front();
    callback(output_refcon, p.refcon, noErr, kVTEncodeInfo_FrameDropped, nullptr);
  }
}

void KvVTCompressionSession::Run() {
  pthread_setname_np(pthread_self(), "vt-compress");
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    // The condition is tested under the lock, so a job queued just before the wait is not missed.
    wake.wait(lock, [&] { return stopping || !queue.empty(); });
    // Leaves only when the queue is empty as well, so jobs queued before the stop still pass
    // through the loop and are counted as finished.
    if (queue.empty() && stopping) {
      // Frames the library still held never come out: hand them back too.
      lock.unlock();
      for (const Pending& p : pending)
        callback(output_refcon, p.refcon, p.dropped ? noErr : OSStatus(kVTInvalidSessionErr),
                 p.dropped ? VTEncodeInfoFlags(kVTEncodeInfo_FrameDropped) : 0u, nullptr);
      pending.clear();
      lock.lock();
      break;
    }
    Job job = queue.front();
    queue.pop_front();
    bool changed = settings_changed;
    settings_changed = false;
    // Copied under the lock and used after it is released, so SetProperty() can go on changing the
    // original during an encode.
    Settings wanted = settings;
    bool stop = stopping;
    // Encoding and callbacks run unlocked: they may take long, and a callback may itself queue the
    // next frame.
    lock.unlock();
    if (stop) {
      // Invalidated: every queued frame still reaches the callback, so its
      // owner can free what it attached.
      if (job.kind == Job::kFrame)
        callback(output_refcon, job.refcon, kVTInvalidSessionErr, 0, nullptr);
    } else if (job.kind == Job::kFlush) {
      Flush();
    } else {
      if (changed) {
        applied = wanted;
        if (encoder != nullptr) {
          x264_param_t p;
          FillParameters(&p);
          // Changes such as bit rate can be taken over in place, which keeps the stream going
          // without a new key picture.
          if (x264_encoder_reconfig(encoder, &p) < 0) {
            // Settings the library cannot change while running: start over.
            Flush();
            // Closed after the flush, because closing would discard the frames still held.
            // EncodeJob() then opens a new encoder, with a new format description.
            x264_encoder_close(encoder);
            encoder = nullptr;
            // Makes the next frame a key picture, since a new encoder has no earlier pictures to
            // refer to.
            any_frame = false;
          }
        }
      }
      EncodeJob(job);
    }
    CVPixelBufferRelease(job.buffer);
    lock.lock();
    // Counted for flushes and for jobs turned away after a stop too; otherwise a caller waiting in
    // Complete() would hang when the session is invalidated.
    ++finished;
    // Several callers may wait for different tickets, so all of them are woken to check their own.
    done.notify_all();
  }
}

OSStatus KvVTCompressionSession::Encode(CVPixelBufferRef buffer, CMTime presentation,
                                        CMTime duration, CFDictionaryRef properties,
                                        void* refcon) {
  if (buffer == nullptr) return kVTParameterErr;
  OSType f = CVPixelBufferGetPixelFormatType(buffer);
  // The size and format are checked without the lock; width and height are set before the worker
  // starts and do not change afterwards.
  if ((f != kCVPixelFormatType_420YpCbCr8BiPlanarFullRange &&
       f != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) ||
      CVPixelBufferGetWidth(buffer) != static_cast<size_t>(width) ||
      CVPixelBufferGetHeight(buffer) != static_cast<size_t>(height))
    return kVTParameterErr;
  Job job;
  job.presentation = presentation;
  job.duration = duration;
  job.refcon = refcon;
  if (properties != nullptr) {
    auto v = static_cast<CFTypeRef>(
        CFDictionaryGetValue(properties, kVTEncodeFrameOptionKey_ForceKeyFrame));
    double number = 0;
    // A missing option gives a null value, for which NumberValue() returns false, so the frame is
    // not forced.
    job.force_key = NumberValue(v, &number) && number != 0;
  }
  std::lock_guard<std::mutex> lock(mutex);
  if (invalidated) return kVTInvalidSessionErr;
  // With a limit of 3, frames 0 to 2 are accepted and the next call fails directly. A frame
  // refused here is not queued and gets no callback.
  if (behaviour.mode == KvVTBehaviour::kFailAfter && frames_accepted >= behaviour.frames)
    return kVTVideoEncoderMalfunctionErr;
  // Such a frame is accepted all the same: the call succeeds, and the drop is reported through the
  // callback.
  job.drop = behaviour.mode == KvVTBehaviour::kDropAfter && frames_accepted >= behaviour.frames;
  ++frames_accepted;
  // Retained after the last check, so a refused call leaves no reference behind.
  job.buffer = CVPixelBufferRetain(buffer);
  queue.push_back(job);
  ++queued;
  wake.notify_one();
  return noErr;
}

// Queues a flush and waits until the worker has done it, by which time the frames accepted before
// the call have had their callbacks.
OSStatus KvVTCompressionSession::Complete() {
  std::unique_lock<std::mutex> lock(mutex);
  if (invalidated) return kVTInvalidSessionErr;
  // The worker would be waiting for itself if a callback called this, so the call is refused.
  if (worker.get_id() == std::this_thread::get_id()) return kVTParameterErr;
  Job flush;
  flush.kind = Job::kFlush;
  queue.push_back(flush);
  // Jobs finish in queue order. After five earlier jobs the ticket is 6, and six finished jobs
  // mean all of them are done; frames queued later do not lengthen the wait.
  uint64_t ticket = ++queued;
  wake.notify_one();
  done.wait(lock, [&] { return finished >= ticket; });
  return noErr;
}

void KvVTCompressionSession::Invalidate() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Repeated calls return here, so the destructor can call this after a client has already done
    // so.
    if (invalidated) return;
    invalidated = true;
    stopping = true;
    wake.notify_one();
  }
  // The mutex is released by now, because the worker needs it to notice the stop and finish the
  // queue.
  if (worker.joinable()) {
    // The last reference may go on the session's own thread (from the
    // callback); it cannot wait for itself.
    if (worker.get_id() == std::this_thread::get_id()) worker.detach();
    else worker.join();
  }
  // Closed after the join, when the worker no longer uses the encoder.
  if (encoder != nullptr) x264_encoder_close(encoder);
  encoder = nullptr;
  CFRelease(description);
  description = nullptr;
}

// Checks the request, builds a pixel buffer pool for the session's size and format, and starts the
// worker.
OSStatus VTCompressionSessionCreate(CFAllocatorRef, int32_t width, int32_t height,
                                    CMVideoCodecType codec, CFDictionaryRef,
                                    CFDictionaryRef source_attributes, CFAllocatorRef,
                                    VTCompressionOutputCallback callback, void* output_refcon,
                                    VTCompressionSessionRef* out) {
  if (out == nullptr) return kVTParameterErr;
  *out = nullptr;
  // Sizes must be even because the colour plane has half the width and height.
  if (callback == nullptr || width < 16 || height < 16 || width > 4096 || height > 4096 ||
      (width & 1) || (height & 1))
    return kVTParameterErr;
  // Copied into the session further down, so a later change of the setting does not affect
  // sessions already made.
  KvVTBehaviour behaviour = KvVTCompressionBehaviour();
  if (codec != kCMVideoCodecType_H264 || behaviour.mode == KvVTBehaviour::kUnavailable)
    return kVTCouldNotFindVideoEncoderErr;
  OSType format = kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
  // Of the source attributes just the pixel format is read; without it the full-range format stays
  // in force.
  if (source_attributes != nullptr) {
    auto n = static_cast<CFNumberRef>(
        CFDictionaryGetValue(source_attributes, kCVPixelBufferPixelFormatTypeKey));
    int64_t value = 0;
    if (n != nullptr && CFNumberGetValue(n, kCFNumberSInt64Type, &value)) {
      format = static_cast<OSType>(value);
      if (format != kCVPixelFormatType_420YpCbCr8BiPlanarFullRange &&
          format != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange)
        return kVTPixelTransferNotSupportedErr;
    }
  }
  // Copied to 64-bit variables because kCFNumberSInt64Type makes CFNumberCreate() read eight bytes
  // from each address.
  int64_t f64 = format, w64 = width, h64 = height;
  CFNumberRef values[3] = {CFNumberCreate(nullptr, kCFNumberSInt64Type, &f64),
                           CFNumberCreate(nullptr, kCFNumberSInt64Type, &w64),
                           CFNumberCreate(nullptr, kCFNumberSInt64Type, &h64)};
  const void* keys[3] = {kCVPixelBufferPixelFormatTypeKey, kCVPixelBufferWidthKey,
                         kCVPixelBufferHeightKey};
  const void* vals[3] = {values[0], values[1], values[2]};
  CFDictionaryRef attributes = CFDictionaryCreate(nullptr, keys, vals, 3,
                                                  &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
  // The dictionary was made with the standard callbacks and holds its own references, so these can
  // go.
  for (auto v : values) CFRelease(v);
  CVPixelBufferPoolRef pool = nullptr;
  CVReturn pool_status = CVPixelBufferPoolCreate(nullptr, nullptr, attributes, &pool);
  CFRelease(attributes);
  if (pool_status != kCVReturnSuccess) return kVTAllocationFailedErr;
  auto* s = new KvVTCompressionSession;
  s->width = width;
  s->height = height;
  s->format = format;
  s->callback = callback;
  s->output_refcon = output_refcon;
  s->pool = pool;
  s->behaviour = behaviour;
  // Started last, when the fields that the worker reads have been set.
  s->worker = std::thread([s] { s->Run(); });
  *out = s;
  return noErr;
}

CVPixelBufferPoolRef VTCompressionSessionGetPixelBufferPool(VTCompressionSessionRef session) {
  if (session == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(session->mutex);
  // The pool stays owned by the session; no reference is added for the caller.
  return session->invalidated ? nullptr : session->pool;
}

OSStatus VTCompressionSessionEncodeFrame(VTCompressionSessionRef session, CVImageBufferRef buffer,
                                         CMTime presentation, CMTime duration,
                                         CFDictionaryRef frame_properties, void* frame_refcon,
                                         VTEncodeInfoFlags* info_flags) {
  if (info_flags) *info_flags = 0;
  if (session == nullptr) return kVTParameterErr;
  OSStatus s = session->Encode(buffer, presentation, duration, frame_properties, frame_refcon);
  // Success means the frame was queued, not encoded. Its result, a drop included, arrives through
  // the callback.
  if (s == noErr && info_flags) *info_flags = kVTEncodeInfo_Asynchronous;
  return s;
}

// The time argument is ignored, so frames are completed whatever their time stamp.
OSStatus VTCompressionSessionCompleteFrames(VTCompressionSessionRef session, CMTime) {
  if (session == nullptr) return kVTParameterErr;
  return session->Complete();
}

// Ends the session's work without freeing the object; later calls on it get kVTInvalidSessionErr
// or a null pool.
void VTCompressionSessionInvalidate(VTCompressionSessionRef session) {
  if (session != nullptr) session->Invalidate();
}
