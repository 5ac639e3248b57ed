/*
 * Decodes H.264 samples into NV12 pixel buffers with libavcodec, on a thread owned by each
 * session. Calling threads rewrite a sample into start-code form and queue it; the session thread
 * feeds it to the decoder, copies finished pictures out and runs the callback. The mutex guards
 * the queue and its counters, while decoder state and held frames belong to the session thread.
 * Callbacks for decoded frames follow the order of queueing, not the order in which the decoder
 * releases pictures. Waiting queues a drain job that forces out delayed pictures; invalidation
 * ends the thread and frees the decoder.
 */
#include "platform/videotoolbox/decompression_session.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

struct DecodeJob {
  enum Kind { kFrame, kDrain } kind = kFrame;
  std::vector<uint8_t> annex_b;  // the sample as start-code separated units
  void* refcon = nullptr;
  CMTime presentation = {0, 0, 0, 0};
  CMTime duration = {0, 0, 0, 0};
  bool drop = false;
  // Position among frames only; it travels through the decoder as the packet's pts and keys
  // |held|.
  uint64_t number = 0;
};

// A frame handed to the library and not yet out: its picture once decoded.
struct Held {
  void* refcon = nullptr;
  CMTime presentation = {0, 0, 0, 0};
  CMTime duration = {0, 0, 0, 0};
  // Ready to be delivered. Done with no picture means either a drop or bad data, told apart by
  // |dropped|.
  bool done = false;
  bool dropped = false;
  // Owned here until EmitInOrder releases it, just after the callback returns.
  CVPixelBufferRef picture = nullptr;
};

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

}  // namespace

struct KvVTDecompressionSession : KvVTSession {
  KvVTDecompressionSession() : KvVTSession(kKvVTDecompressionSessionTypeID) {}
  // The thread has to be stopped before the members go: destroying a std::thread that is still
  // joinable terminates the process.
  ~KvVTDecompressionSession() override {
    Invalidate();
    CFRelease(format);
  }

  OSStatus SetProperty(CFStringRef, CFTypeRef) override { return kVTPropertyNotSupportedErr; }
  OSStatus Decode(CMSampleBufferRef sample, void* refcon);
  OSStatus Wait();
  void Invalidate();
  void Run();
  void DecodeJobNow(const DecodeJob& job);
  void Receive();
  void EmitInOrder();
  void Deliver(Held* held);
  CVPixelBufferRef ToPixelBuffer(const AVFrame* frame) const;

  CMFormatDescriptionRef format = nullptr;
  OSType pixel_format = kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
  VTDecompressionOutputCallbackRecord callback = {nullptr, nullptr};
  KvVTBehaviour behaviour;
  int frames_accepted = 0;  // under |mutex|, for the behaviour
  // Each parameter set with a start code in front, ready to be put before a frame's units. Filled
  // before the thread starts and only read after that.
  std::vector<uint8_t> parameter_sets;

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  std::deque<DecodeJob> queue;
  // |queued| and |finished| count drains as well as frames, whereas |numbered| counts frames
  // alone. After a frame, a drain and a frame, |queued| is 3 and |numbered| is 2, so frame numbers
  // have no gaps for EmitInOrder to stall on.
  uint64_t queued = 0;
  uint64_t finished = 0;
  uint64_t numbered = 0;
  bool stopping = false;
  bool invalidated = false;
  std::thread worker;

  // Session thread only.
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  bool parameter_sets_sent = false;
  std::map<uint64_t, Held> held;
  // Number of the next frame due at the callback; every lower number has been delivered.
  uint64_t next_out = 0;
};

// Parses and copies the sample on the caller's thread, so the job doesn't depend on the sample
// afterwards. An error returned here means nothing was queued and no callback will come for
// |refcon|.
OSStatus KvVTDecompressionSession::Decode(CMSampleBufferRef sample, void* refcon) {
  if (sample == nullptr) return kVTParameterErr;
  CMBlockBufferRef data = CMSampleBufferGetDataBuffer(sample);
  if (data == nullptr) return kVTParameterErr;
  int nal_length_size = 4;
  if (CMVideoFormatDescriptionGetH264ParameterSetAtIndex(format, 0, nullptr, nullptr, nullptr,
                                                         &nal_length_size) != 0)
    return kVTParameterErr;
  const size_t length = CMBlockBufferGetDataLength(data);
  std::vector<uint8_t> bytes(length);
  if (length > 0 && CMBlockBufferCopyDataBytes(data, 0, length, bytes.data()) != 0)
    return kVTParameterErr;
  DecodeJob job;
  // Length-prefixed units into start-code separated ones; a length past the
  // end is bad data.
  for (size_t at = 0; at < length;) {
    if (length - at < static_cast<size_t>(nal_length_size)) return kVTVideoDecoderBadDataErr;
    size_t unit = 0;
    // The prefix is big-endian: with four bytes, 00 00 01 02 gives a unit of 258 bytes.
    for (int i = 0; i < nal_length_size; ++i) unit = (unit << 8) | bytes[at + i];
    at += nal_length_size;
    // Comparing with what remains, rather than adding |unit| to |at|, can't overflow on a huge
    // length.
    if (unit == 0 || unit > length - at) return kVTVideoDecoderBadDataErr;
    job.annex_b.insert(job.annex_b.end(), kStartCode, kStartCode + 4);
    job.annex_b.insert(job.annex_b.end(), bytes.begin() + at, bytes.begin() + at + unit);
    at += unit;
  }
  job.refcon = refcon;
  job.presentation = CMSampleBufferGetPresentationTimeStamp(sample);
  job.duration = CMSampleBufferGetDuration(sample);
  std::lock_guard<std::mutex> lock(mutex);
  if (invalidated) return kVTInvalidSessionErr;
  // With |frames| at 3, the first three frames are accepted and the fourth is refused here. In
  // kDropAfter mode the fourth is queued instead, marked as dropped, and so keeps its place in the
  // callback order.
  if (behaviour.mode == KvVTBehaviour::kFailAfter && frames_accepted >= behaviour.frames)
    return kVTVideoDecoderMalfunctionErr;
  job.drop = behaviour.mode == KvVTBehaviour::kDropAfter && frames_accepted >= behaviour.frames;
  ++frames_accepted;
  // Numbered and queued under the same lock, so number order and queue order agree even with
  // several calling threads.
  job.number = numbered++;
  queue.push_back(std::move(job));
  ++queued;
  wake.notify_one();
  return 0;
}

// Blocks until the drain job and everything queued before it have been processed. It must not be
// called from the callback: the session thread would be waiting for a count that only it can
// raise.
OSStatus KvVTDecompressionSession::Wait() {
  std::unique_lock<std::mutex> lock(mutex);
  if (invalidated) return kVTInvalidSessionErr;
  DecodeJob drain;
  drain.kind = DecodeJob::kDrain;
  queue.push_back(std::move(drain));
  const uint64_t target = ++queued;
  wake.notify_one();
  // Jobs discarded on shutdown don't raise |finished|, so |invalidated| is what releases a waiter
  // then.
  done.wait(lock, [&] { return finished >= target || invalidated; });
  return 0;
}

// Later calls return at once. The lock is given up before the join because the session thread
// needs it to empty the queue and leave its loop.
void KvVTDecompressionSession::Invalidate() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (invalidated) return;
    invalidated = true;
    stopping = true;
    wake.notify_one();
    done.notify_all();
  }
  if (worker.joinable()) {
    // The last reference may go on the session's own thread (from the
    // callback); it cannot wait for itself.
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
  for (auto& entry : held) CVPixelBufferRelease(entry.second.picture);
  held.clear();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}

void KvVTDecompressionSession::Run() {
  for (;;) {
    DecodeJob job;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [&] { return stopping || !queue.empty(); });
      // Reached with an empty queue only when stopping, so leftover jobs are gone through before
      // the thread ends.
      if (queue.empty()) break;
      job = std::move(queue.front());
      queue.pop_front();
      if (stopping) {
        // Frames still queued are told that the session ended.
        lock.unlock();
        if (job.kind == DecodeJob::kFrame && callback.decompressionOutputCallback != nullptr) {
          callback.decompressionOutputCallback(callback.decompressionOutputRefCon, job.refcon,
                                               kVTInvalidSessionErr, 0, nullptr,
                                               job.presentation, job.duration);
        }
        continue;
      }
    }
    // Runs without the lock, so other threads can queue frames during decoding and the callback
    // can queue more itself.
    DecodeJobNow(job);
    std::lock_guard<std::mutex> lock(mutex);
    // Counted only after the job's callbacks have returned, which lets Wait promise that they have
    // run.
    ++finished;
    done.notify_all();
  }
}

// Copies planar 4:2:0 into a new two-plane buffer that the caller must release. Rows are copied
// one at a time because the strides of source and destination may differ. Null on failure, which
// Deliver then reports as bad data.
CVPixelBufferRef KvVTDecompressionSession::ToPixelBuffer(const AVFrame* picture) const {
  CVPixelBufferRef buffer = nullptr;
  if (CVPixelBufferCreate(nullptr, picture->width, picture->height, pixel_format, nullptr,
                          &buffer) != kCVReturnSuccess)
    return nullptr;
  CVPixelBufferLockBaseAddress(buffer, 0);
  uint8_t* y = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
  uint8_t* uv = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 1));
  const size_t y_stride = CVPixelBufferGetBytesPerRowOfPlane(buffer, 0);
  const size_t uv_stride = CVPixelBufferGetBytesPerRowOfPlane(buffer, 1);
  if (y == nullptr || uv == nullptr) {
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    CVPixelBufferRelease(buffer);
    return nullptr;
  }
  for (int row = 0; row < picture->height; ++row)
    memcpy(y + row * y_stride, picture->data[0] + row * picture->linesize[0], picture->width);
  // Chroma rounds up so that odd sizes keep their last column and row: a 5x3 picture has 3x2
  // chroma samples.
  const int chroma_width = (picture->width + 1) / 2;
  for (int row = 0; row < (picture->height + 1) / 2; ++row) {
    const uint8_t* u = picture->data[1] + row * picture->linesize[1];
    const uint8_t* v = picture->data[2] + row * picture->linesize[2];
    uint8_t* out = uv + row * uv_stride;
    for (int x = 0; x < chroma_width; ++x) {
      out[2 * x] = u[x];
      out[2 * x + 1] = v[x];
    }
  }
  CVPixelBufferUnlockBaseAddress(buffer, 0);
  return buffer;
}

// A picture goes out with status 0, a dropped frame with status 0 and the dropped flag, and
// anything else as bad data. The buffer is only lent, so a callback that keeps it must retain it.
void KvVTDecompressionSession::Deliver(Held* entry) {
  if (callback.decompressionOutputCallback == nullptr) return;
  if (entry->picture != nullptr) {
    callback.decompressionOutputCallback(callback.decompressionOutputRefCon, entry->refcon, 0,
                                         kVTDecodeInfo_Asynchronous, entry->picture,
                                         entry->presentation, entry->duration);
    return;
  }
  const OSStatus status = entry->dropped ? OSStatus{0} : OSStatus{kVTVideoDecoderBadDataErr};
  VTDecodeInfoFlags flags = kVTDecodeInfo_Asynchronous;
  if (entry->dropped) flags |= kVTDecodeInfo_FrameDropped;
  callback.decompressionOutputCallback(callback.decompressionOutputRefCon, entry->refcon, status,
                                       flags, nullptr, entry->presentation, entry->duration);
}

// Delivers the unbroken run of done frames starting at |next_out|. If pictures come out as 0, 2,
// 1, then 2 stays in |held| until 1 is done, and both follow together.
void KvVTDecompressionSession::EmitInOrder() {
  for (auto it = held.find(next_out); it != held.end() && it->second.done;
       it = held.find(next_out)) {
    Deliver(&it->second);
    CVPixelBufferRelease(it->second.picture);
    held.erase(it);
    ++next_out;
  }
}

void KvVTDecompressionSession::Receive() {
  while (avcodec_receive_frame(context, frame) == 0) {
    auto it = held.find(static_cast<uint64_t>(frame->pts));
    // A second picture for the same number is ignored; storing it would leak the first.
    if (it != held.end() && !it->second.done) {
      it->second.picture = ToPixelBuffer(frame);
      it->second.done = true;
    }
    av_frame_unref(frame);
  }
  EmitInOrder();
}

void KvVTDecompressionSession::DecodeJobNow(const DecodeJob& job) {
  if (context == nullptr) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context = avcodec_alloc_context3(codec);
    // A single thread avoids the extra frames of delay that libavcodec's frame threading brings.
    context->thread_count = 1;
    if (avcodec_open2(context, codec, nullptr) != 0) avcodec_free_context(&context);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
  }
  if (job.kind == DecodeJob::kDrain) {
    if (context != nullptr) {
      // A null packet signals end of stream and makes the decoder give up its delayed pictures. It
      // then refuses input until flushed, hence the flush after Receive.
      avcodec_send_packet(context, nullptr);
      Receive();
      avcodec_flush_buffers(context);
      // The first frame after a drain carries the parameter sets again.
      parameter_sets_sent = false;
    }
    // What the library never gave back counts as bad data, in order.
    for (auto& entry : held) entry.second.done = true;
    EmitInOrder();
    return;
  }
  Held& entry = held[job.number];
  entry.refcon = job.refcon;
  entry.presentation = job.presentation;
  entry.duration = job.duration;
  if (job.drop || context == nullptr) {
    entry.done = true;
    entry.dropped = job.drop;
    EmitInOrder();
    return;
  }
  std::vector<uint8_t> input;
  // The decoder is opened without extradata, so the parameter sets must reach it in the stream,
  // ahead of the first frame.
  if (!parameter_sets_sent) {
    input = parameter_sets;
    parameter_sets_sent = true;
  }
  input.insert(input.end(), job.annex_b.begin(), job.annex_b.end());
  const size_t size = input.size();
  // libavcodec may read past the end of a packet and requires zeroed padding there; |size| leaves
  // the padding out.
  input.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  // The packet has no reference-counted buffer, so the library copies the bytes it needs and
  // |input| can go at return.
  packet->data = input.data();
  packet->size = static_cast<int>(size);
  packet->pts = static_cast<int64_t>(job.number);
  // A refused packet will yield no picture, so it is marked done now and Receive reports it in its
  // turn as bad data.
  if (avcodec_send_packet(context, packet) != 0) entry.done = true;
  Receive();
}

OSStatus VTDecompressionSessionCreate(CFAllocatorRef, CMFormatDescriptionRef format,
                                      CFDictionaryRef, CFDictionaryRef destination_attributes,
                                      const VTDecompressionOutputCallbackRecord* callback,
                                      VTDecompressionSessionRef* out) {
  if (out == nullptr) return kVTParameterErr;
  *out = nullptr;
  if (format == nullptr || callback == nullptr || callback->decompressionOutputCallback == nullptr)
    return kVTParameterErr;
  const KvVTBehaviour behaviour = KvVTDecompressionBehaviour();
  if (CMFormatDescriptionGetMediaSubType(format) != kCMVideoCodecType_H264 ||
      behaviour.mode == KvVTBehaviour::kUnavailable)
    return kVTCouldNotFindVideoDecoderErr;
  OSType pixel_format = kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
  if (destination_attributes != nullptr) {
    auto n = static_cast<CFNumberRef>(
        CFDictionaryGetValue(destination_attributes, kCVPixelBufferPixelFormatTypeKey));
    int64_t value = 0;
    if (n != nullptr && CFNumberGetValue(n, kCFNumberSInt64Type, &value)) {
      pixel_format = static_cast<OSType>(value);
      if (pixel_format != kCVPixelFormatType_420YpCbCr8BiPlanarFullRange &&
          pixel_format != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange)
        return kVTPixelTransferNotSupportedErr;
    }
  }
  auto* session = new KvVTDecompressionSession;
  session->format = static_cast<CMFormatDescriptionRef>(CFRetain(format));
  session->pixel_format = pixel_format;
  session->callback = *callback;
  session->behaviour = behaviour;
  size_t count = 0;
  // Stops at the reported count or at the first failed lookup. With two sets, indexes 0 and 1 are
  // read and the loop ends.
  for (size_t i = 0;; ++i) {
    const uint8_t* set = nullptr;
    size_t size = 0;
    if (CMVideoFormatDescriptionGetH264ParameterSetAtIndex(format, i, &set, &size, &count,
                                                           nullptr) != 0)
      break;
    session->parameter_sets.insert(session->parameter_sets.end(), kStartCode, kStartCode + 4);
    session->parameter_sets.insert(session->parameter_sets.end(), set, set + size);
    if (i + 1 >= count) break;
  }
  // This level applies to the whole process, not just to this session.
  av_log_set_level(AV_LOG_QUIET);
  // Started last, because the thread reads the callback and parameter sets without the lock.
  session->worker = std::thread([session] { session->Run(); });
  *out = session;
  return 0;
}

// The status covers queueing only; errors found while decoding arrive through the callback.
OSStatus VTDecompressionSessionDecodeFrame(VTDecompressionSessionRef session,
                                           CMSampleBufferRef sample, VTDecodeFrameFlags,
                                           void* source_frame_refcon,
                                           VTDecodeInfoFlags* info_flags_out) {
  if (session == nullptr) return kVTInvalidSessionErr;
  const OSStatus status = session->Decode(sample, source_frame_refcon);
  if (info_flags_out != nullptr) {
    *info_flags_out = status == 0 ? VTDecodeInfoFlags{kVTDecodeInfo_Asynchronous} : 0;
  }
  return status;
}

OSStatus VTDecompressionSessionWaitForAsynchronousFrames(VTDecompressionSessionRef session) {
  if (session == nullptr) return kVTInvalidSessionErr;
  return session->Wait();
}

// Still answers after invalidation, since the format is held until the session is destroyed.
Boolean VTDecompressionSessionCanAcceptFormatDescription(VTDecompressionSessionRef session,
                                                         CMFormatDescriptionRef format) {
  if (session == nullptr || format == nullptr) return false;
  return CMFormatDescriptionEqual(session->format, format);
}

// Stops the session but leaves the caller's reference to be released separately.
void VTDecompressionSessionInvalidate(VTDecompressionSessionRef session) {
  if (session != nullptr) session->Invalidate();
}
