/*
 * Presents the sinks and sources of a PulseAudio server as audio hardware objects with properties,
 * listeners and I/O procedures. Server callbacks on the mainloop thread keep a mirror of devices,
 * volumes and defaults under one mutex, and property reads are answered from that mirror without
 * asking the server. Calls that have to reach the server change the mirror and queue a command,
 * and an eventfd wakes the mainloop thread to run it. Stream callbacks on that same thread call
 * the I/O procedures. Selecting a backend takes the old connection down before a new one is made.
 */
#include "platform/coreaudio/pulse_backend.h"

#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/coreaudio/property_notifier.h"

namespace platform {
namespace coreaudio {
namespace {

// The hardware buffer range offered, in frames; a request or record
// fragment is 10 ms whatever the buffer.
constexpr UInt32 kMinBufferFrames = 64;
constexpr UInt32 kMaxBufferFrames = 8192;

// The mirror of one sink or source. After a removal the entry stays in the map with removed set,
// so its id answers kAudioHardwareBadDeviceError, where an id that was not given out answers
// kAudioHardwareBadObjectError.
struct Device {
  bool sink = false;
  uint32_t index = 0;
  std::string paName, name;
  UInt32 channels = 0;
  UInt32 rate = 0;
  UInt32 transport = kAudioDeviceTransportTypeVirtual;
  pa_cvolume volume{};
  bool mute = false;
  // Sets of the volume and mute sent to the server and not yet answered. The
  // server's word on a device meanwhile may predate them (an answer to a
  // lookup made for an earlier change), so it does not overwrite what the
  // caller set; once the last set is answered the device is looked up again.
  int volumeSets = 0;
  int muteSets = 0;
  bool removed = false;
  // One hardware buffer in bytes, not frames, of interleaved 32-bit float. It decides how
  // WriteRequested and ReadAvailable cut data into calls and, for a sink, the target length of a
  // new stream.
  UInt32 bufferBytes = 0;
};

// One created I/O procedure; its address is the AudioDeviceIOProcID the caller holds. The flags
// and the call count are guarded by the backend's mutex.
struct Proc {
  AudioDeviceID device = 0;
  AudioDeviceIOProc proc = nullptr;
  void* client = nullptr;
  pa_stream* stream = nullptr;  // touched on the mainloop thread only
  bool started = false;
  bool destroyed = false;
  // Raised and lowered by Call around the procedure. DestroyIOProcID waits for 0, so that the
  // client is no longer in use when it returns to another thread.
  int inCall = 0;
};

// Everything below |mutex| is read by the layer's callers, who never take the
// mainloop lock: a caller may hold a lock the I/O procedure (run on the
// mainloop thread) waits for. Work on the server is queued as commands that
// the mainloop thread runs.
class Backend {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  std::map<AudioDeviceID, Device> devices;
  // Keyed by (is a sink, server index), because sinks and sources are numbered separately and may
  // share an index. A removed device leaves this map but not the one above.
  std::map<std::pair<bool, uint32_t>, AudioDeviceID> byIndex;
  std::set<Proc*> procs;
  std::string defaultSink, defaultSource;
  // Goes up by 2 and is not reset by Disconnect, so an id kept from an earlier connection does not
  // name a new device. Device ids are even and their streams odd: the first device is 100 with
  // stream 101, the next 102.
  AudioObjectID nextId = 100;
  std::deque<std::function<void()>> commands;

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_io_event* commandEvent = nullptr;
  int commandFd = -1;

  // Has locks of its own. Its listeners may call back into this layer, so nothing may wait for
  // them while holding the mutex above.
  PropertyNotifier notifier;

  void Notify(AudioObjectID object, AudioObjectPropertySelector selector,
              AudioObjectPropertyScope scope) {
    notifier.Notify(object, selector, scope);
  }

  // Under |mutex|.
  void Queue(std::function<void()> command) {
    // The command is in the queue before the eventfd is written, so the thread that wakes finds it
    // there.
    commands.push_back(std::move(command));
    const uint64_t one = 1;
    if (commandFd >= 0 && write(commandFd, &one, sizeof(one)) < 0) {
      // A full counter still wakes the loop.
    }
  }
};

Backend& B() {
  // Never destroyed: the notification thread may still be waiting at exit.
  static Backend* backend = new Backend;
  return *backend;
}

// Set once Connect has filled the mirror and cleared first thing in Disconnect. ContextState reads
// it to tell a lost server from a failed attempt or a teardown.
std::atomic<bool> g_active{false};

// The share of PA_VOLUME_NORM, held to 1: 32768 of 65536 gives 0.5, and a volume the server
// amplifies to 150% still reads as 1.
Float32 ScalarOf(pa_volume_t v) {
  const double s = double(v) / PA_VOLUME_NORM;
  return static_cast<Float32>(s > 1 ? 1 : s);
}

// The bus decides first; the form factor is consulted only when the bus is neither USB nor
// Bluetooth. A device without a property list or a bus, such as a null sink, counts as virtual.
UInt32 TransportOf(pa_proplist* props) {
  const char* bus = props ? pa_proplist_gets(props, PA_PROP_DEVICE_BUS) : nullptr;
  if (bus == nullptr) return kAudioDeviceTransportTypeVirtual;
  if (strcmp(bus, "usb") == 0) return kAudioDeviceTransportTypeUSB;
  if (strcmp(bus, "bluetooth") == 0) return kAudioDeviceTransportTypeBluetooth;
  const char* form = pa_proplist_gets(props, PA_PROP_DEVICE_FORM_FACTOR);
  if (form != nullptr && strcmp(form, "hdmi") == 0) return kAudioDeviceTransportTypeHDMI;
  return kAudioDeviceTransportTypeBuiltIn;
}

// On the mainloop thread: a sink or source listed, added or changed.
void Update(bool sink, uint32_t index, const char* name, const char* description,
            const pa_sample_spec& spec, const pa_cvolume& volume, int mute, pa_proplist* props) {
  Backend& b = B();
  AudioDeviceID id;
  bool added = false, volumeChanged = false, muteChanged = false;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    auto key = std::make_pair(sink, index);
    auto it = b.byIndex.find(key);
    // Listings and change events both end up here, so a device reported twice while Connect runs
    // is added once and after that only updated.
    if (it == b.byIndex.end()) {
      id = b.nextId;
      b.nextId += 2;  // the device's stream is id + 1
      b.byIndex[key] = id;
      Device& d = b.devices[id];
      d.sink = sink;
      d.index = index;
      d.paName = name ? name : "";
      d.name = std::string(description ? description : d.paName) + " (" + d.paName + ")";
      d.channels = spec.channels;
      d.rate = spec.rate;
      d.transport = TransportOf(props);
      // The initial buffer is 10 ms: 48000 Hz in stereo gives 480 frames of 8 bytes, 3840 in all.
      d.bufferBytes = d.rate / 100 * 4 * d.channels;
      added = true;
    } else {
      id = it->second;
    }
    Device& d = b.devices[id];
    if (added || d.volumeSets == 0) {
      volumeChanged = !pa_cvolume_equal(&d.volume, &volume);
      d.volume = volume;
    }
    if (added || d.muteSets == 0) {
      muteChanged = d.mute != (mute != 0);
      d.mute = mute != 0;
    }
  }
  const AudioObjectPropertyScope scope = sink ? kAudioDevicePropertyScopeOutput : kAudioDevicePropertyScopeInput;
  // Notifications go out after the mutex is released. A new device is announced by the device list
  // alone, since its first volume and mute are not changes.
  if (added) b.Notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal);
  if (!added && volumeChanged) b.Notify(id, kAudioDevicePropertyVolumeScalar, scope);
  if (!added && muteChanged) b.Notify(id, kAudioDevicePropertyMute, scope);
}

// Runs once for each sink and once more with eol set. The signal wakes Await, which then looks at
// the operation's state, so it is sent on the last call too.
void SinkInfo(pa_context*, const pa_sink_info* i, int eol, void*) {
  if (eol == 0 && i != nullptr) {
    Update(true, i->index, i->name, i->description, i->sample_spec, i->volume, i->mute, i->proplist);
  }
  pa_threaded_mainloop_signal(B().loop, 0);
}

void SourceInfo(pa_context*, const pa_source_info* i, int eol, void*) {
  if (eol == 0 && i != nullptr) {
    Update(false, i->index, i->name, i->description, i->sample_spec, i->volume, i->mute, i->proplist);
  }
  pa_threaded_mainloop_signal(B().loop, 0);
}

// On the mainloop thread: the server answered a set of a device's volume
// (|volume| true) or mute. With none of the caller's sets left open the device
// is looked up again, so its figures are the server's once more.
struct SetAnswer {
  // The device is named by direction and server index rather than by pointer, because it may be
  // removed before the answer arrives.
  bool sink;
  uint32_t index;
  bool volume;
};

// Takes ownership of userdata and frees it on entry, so a SetAnswer made by SendSet must reach
// this function exactly once, whether or not the server took the set.
void SetAnswered(pa_context* c, int, void* userdata) {
  const SetAnswer answer = *static_cast<SetAnswer*>(userdata);
  delete static_cast<SetAnswer*>(userdata);
  Backend& b = B();
  bool settled = false;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    auto it = b.byIndex.find(std::make_pair(answer.sink, answer.index));
    // The device was removed while the set was under way, so there is nothing left to settle or
    // look up.
    if (it == b.byIndex.end()) return;
    Device& d = b.devices[it->second];
    int& open = answer.volume ? d.volumeSets : d.muteSets;
    if (open > 0) --open;
    // One lookup brings both figures, so it waits until neither kind of set is open. Two quick
    // volume sets take the count through 2, 1 and 0, and only the last answer asks the server
    // again.
    settled = d.volumeSets == 0 && d.muteSets == 0;
  }
  if (!settled || c == nullptr) return;
  pa_operation* op = answer.sink ? pa_context_get_sink_info_by_index(c, answer.index, SinkInfo, nullptr)
                                 : pa_context_get_source_info_by_index(c, answer.index, SourceInfo, nullptr);
  if (op) pa_operation_unref(op);
}

// Sends a set of the caller's; |send| makes the operation with the answer's
// callback and its userdata. A set the server never takes is counted as
// answered at once.
template <typename Send>
void SendSet(bool sink, uint32_t index, bool volume, Send send) {
  auto* answer = new SetAnswer{sink, index, volume};
  pa_operation* op = send(answer);
  if (op) {
    pa_operation_unref(op);
  } else {
    SetAnswered(B().context, 0, answer);
  }
}

void ServerInfo(pa_context*, const pa_server_info* i, void*) {
  Backend& b = B();
  bool sinkChanged = false, sourceChanged = false;
  if (i != nullptr) {
    std::lock_guard<std::mutex> lock(b.mutex);
    // PULSE_SINK and PULSE_SOURCE name this process's defaults, as they do for
    // any client of the server: two programs on one server can each have their own.
    const char* own_sink = std::getenv("PULSE_SINK");
    const char* own_source = std::getenv("PULSE_SOURCE");
    const std::string sink = own_sink && *own_sink ? own_sink : i->default_sink_name ? i->default_sink_name : "";
    const std::string source =
        own_source && *own_source ? own_source : i->default_source_name ? i->default_source_name : "";
    // Server events also come for changes that leave the defaults alone, so the names are compared
    // and listeners hear only of a real change.
    sinkChanged = sink != b.defaultSink;
    sourceChanged = source != b.defaultSource;
    b.defaultSink = sink;
    b.defaultSource = source;
  }
  if (sinkChanged) {
    b.Notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal);
  }
  if (sourceChanged) {
    b.Notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal);
  }
  pa_threaded_mainloop_signal(b.loop, 0);
}

void Removed(bool sink, uint32_t index) {
  Backend& b = B();
  AudioDeviceID id = 0;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    auto it = b.byIndex.find({sink, index});
    // Unknown here or already removed, so the removal is not announced a second time.
    if (it == b.byIndex.end()) return;
    id = it->second;
    // The index is given up but the device entry stays. If the server uses the same index again,
    // Update makes a new device with a new id, and the old id keeps reporting a removed device.
    b.byIndex.erase(it);
    b.devices[id].removed = true;
    // Its streams end with it: no further calls of its procedures.
    for (Proc* p : b.procs) {
      if (p->device == id) p->started = false;
    }
  }
  b.Notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal);
  b.Notify(id, kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal);
}

// An event carries only an index, so new and changed devices are both looked up and Update tells
// them apart. A removed device can no longer be looked up and is dealt with on the spot.
void Subscribed(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void*) {
  const unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const unsigned type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  pa_operation* op = nullptr;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
    const bool sink = facility == PA_SUBSCRIPTION_EVENT_SINK;
    if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
      Removed(sink, index);
    } else if (sink) {
      op = pa_context_get_sink_info_by_index(c, index, SinkInfo, nullptr);
    } else {
      op = pa_context_get_source_info_by_index(c, index, SourceInfo, nullptr);
    }
  } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    op = pa_context_get_server_info(c, ServerInfo, nullptr);
  }
  if (op) pa_operation_unref(op);
}

void RunCommands(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void*) {
  uint64_t count;
  // One read empties the counter however many commands were queued, so three quick Queue calls may
  // give a single wake. That is why the loop below goes on until the queue is empty.
  if (read(fd, &count, sizeof(count)) < 0) {
    // Nothing pending: a spurious wake.
  }
  Backend& b = B();
  for (;;) {
    std::function<void()> command;
    {
      std::lock_guard<std::mutex> lock(b.mutex);
      if (b.commands.empty()) return;
      command = std::move(b.commands.front());
      b.commands.pop_front();
    }
    // Runs without the mutex, because commands such as BeginStream take it themselves and it is
    // not recursive.
    command();
  }
}

// On the mainloop thread: the server went away (or dropped us). Every device
// goes with it, as if each had been removed, so users stop and report
// rather than wait on streams that will never run again.
void ServerLost() {
  Backend& b = B();
  std::vector<AudioDeviceID> gone;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    for (auto& d : b.devices) {
      // Devices removed earlier have been announced already, so only those still present are
      // collected.
      if (!d.second.removed) gone.push_back(d.first);
      d.second.removed = true;
    }
    // With the index map empty, a late answer to a volume or mute set finds no device and ends
    // there.
    b.byIndex.clear();
    for (Proc* p : b.procs) p->started = false;
  }
  if (gone.empty()) return;
  b.Notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal);
  for (AudioDeviceID id : gone) b.Notify(id, kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal);
}

void ContextState(pa_context* c, void*) {
  // While Connect is still trying, g_active is false and a failed state is left to its loop, which
  // the signal below wakes.
  if (g_active && !PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) ServerLost();
  pa_threaded_mainloop_signal(B().loop, 0);
}

// Under the mainloop lock: waits for |op| to complete.
void Await(pa_operation* op) {
  // libpulse returns a null operation when a request could not be made, and that counts as done.
  // Other callbacks signal the same mainloop, so the state is tested again after each wake.
  // Waiting releases the mainloop lock, which is what lets the callbacks run.
  if (op == nullptr) return;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(B().loop);
  pa_operation_unref(op);
}

uint64_t NowNanos() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// One call of |p| on the mainloop thread; false when it is not running.
bool Call(Proc* p, pa_stream* s, float* in, size_t inBytes, float* out, size_t outBytes) {
  Backend& b = B();
  UInt32 channels;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    // Tested under the same lock that raises inCall. A procedure DestroyIOProcID has marked is
    // therefore not entered any more, and one entered just before is seen by its wait.
    if (!p->started || p->destroyed) return false;
    auto it = b.devices.find(p->device);
    if (it == b.devices.end() || it->second.removed) return false;
    channels = it->second.channels;
    p->inCall++;
  }
  pa_usec_t latency = 0;
  int negative = 0;
  // Before the stream has timing data, or when the latency is negative, it is taken as 0 and both
  // stream times equal now.
  if (pa_stream_get_latency(s, &latency, &negative) != 0 || negative) latency = 0;
  AudioTimeStamp now{}, inTime{}, outTime{};
  now.mHostTime = NowNanos();
  now.mFlags = 1;
  inTime = now;
  outTime = now;
  // Microseconds to nanoseconds: a latency of 20000 becomes 20000000, so input is stamped 20 ms
  // before now and output 20 ms after. The input time stops at 0 instead of wrapping round.
  const uint64_t lat = static_cast<uint64_t>(latency) * 1000;
  inTime.mHostTime = now.mHostTime > lat ? now.mHostTime - lat : 0;
  outTime.mHostTime = now.mHostTime + lat;
  AudioBufferList inList, outList;
  inList.mNumberBuffers = in ? 1 : 0;
  inList.mBuffers[0] = {channels, static_cast<UInt32>(inBytes), in};
  outList.mNumberBuffers = out ? 1 : 0;
  outList.mBuffers[0] = {channels, static_cast<UInt32>(outBytes), out};
  // Called without the mutex, so the procedure may itself stop or destroy its own id. The Proc
  // outlives the call even then, because the command that frees it runs later on this same thread.
  p->proc(p->device, &now, &inList, &inTime, &outList, &outTime, p->client);
  std::lock_guard<std::mutex> lock(b.mutex);
  p->inCall--;
  // Wakes a DestroyIOProcID that is waiting for the count to reach 0.
  b.changed.notify_all();
  return true;
}

// Looked up once per stream callback, so a new buffer size takes effect at the next request or
// fragment. An unknown device gives 0, which the callers take as no cutting.
UInt32 BufferBytesOf(AudioDeviceID id) {
  std::lock_guard<std::mutex> lock(B().mutex);
  auto it = B().devices.find(id);
  return it == B().devices.end() ? 0 : it->second.bufferBytes;
}

// A server request is cut into hardware buffers. With a 1024-byte buffer, a request for 3840 bytes
// becomes calls of 1024, 1024, 1024 and 768 bytes, as long as the server's memory blocks allow
// those sizes.
void WriteRequested(pa_stream* s, size_t nbytes, void* user) {
  Proc* p = static_cast<Proc*>(user);
  const UInt32 chunk = BufferBytesOf(p->device);
  while (nbytes > 0) {
    void* data = nullptr;
    size_t n = nbytes;
    if (chunk > 0 && n > chunk) n = chunk;
    if (pa_stream_begin_write(s, &data, &n) != 0 || data == nullptr || n == 0) return;
    // The memory handed out by pa_stream_begin_write is not initialised, and the procedure may
    // fill only part of it or not be called at all.
    memset(data, 0, n);
    // A stopped procedure leaves silence until its stream is gone.
    Call(p, s, nullptr, 0, static_cast<float*>(data), n);
    if (pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) != 0) return;
    // The size can come back different from the one asked for, so the subtraction is held at 0. An
    // unsigned wrap would keep the loop writing.
    nbytes -= n < nbytes ? n : nbytes;
  }
}

void ReadAvailable(pa_stream* s, size_t, void* user) {
  Proc* p = static_cast<Proc*>(user);
  const UInt32 chunk = BufferBytesOf(p->device);
  for (;;) {
    const void* data = nullptr;
    size_t n = 0;
    // A size of 0 means nothing is left to read. A null pointer with a size is a hole in the
    // recording, which has to be dropped like data or the next peek would return it again.
    if (pa_stream_peek(s, &data, &n) != 0 || n == 0) return;
    if (data != nullptr) {
      // The peeked memory is read-only while Call hands the procedure a plain pointer, so the
      // fragment is copied first.
      std::vector<float> block(n / sizeof(float));
      memcpy(block.data(), data, block.size() * sizeof(float));
      size_t done = 0;
      // A fragment of 3840 bytes with a 1024-byte buffer gives three calls of 1024 bytes and one
      // of 768; the remainder is not held back for the next fragment.
      const size_t step = chunk > 0 ? chunk : block.size() * sizeof(float);
      while (done < block.size() * sizeof(float)) {
        size_t bytes = block.size() * sizeof(float) - done;
        if (bytes > step) bytes = step;
        Call(p, s, block.data() + done / sizeof(float), bytes, nullptr, 0);
        done += bytes;
      }
    }
    pa_stream_drop(s);  // a hole (null data) is dropped too
  }
}

// On the mainloop thread.
void EndStream(Proc* p) {
  // May be called for a procedure whose stream was not opened or has ended, as when a stop is
  // followed by a destroy.
  if (p->stream == nullptr) return;
  // The callbacks come off before the disconnect so that none arrives with p afterwards. The
  // command of DestroyIOProcID frees p right after this.
  pa_stream_set_write_callback(p->stream, nullptr, nullptr);
  pa_stream_set_read_callback(p->stream, nullptr, nullptr);
  pa_stream_disconnect(p->stream);
  pa_stream_unref(p->stream);
  p->stream = nullptr;
}

// On the mainloop thread.
void BeginStream(Proc* p) {
  Backend& b = B();
  Device d;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    auto it = b.devices.find(p->device);
    // Things may have changed while the command sat in the queue: the procedure may have been
    // stopped or its device removed. The device is copied so the server calls below need no mutex.
    if (!p->started || it == b.devices.end() || it->second.removed) return;
    d = it->second;
  }
  // The stream is still there after a second start, or after a stop and start so close together
  // that the stop's command left it running.
  if (p->stream != nullptr) return;
  pa_sample_spec spec;
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = d.rate;
  spec.channels = static_cast<uint8_t>(d.channels);
  p->stream = pa_stream_new(b.context, "Kolvane", &spec, nullptr);
  if (p->stream == nullptr) return;
  pa_buffer_attr attr;
  // The largest 32-bit value leaves a field to the server's default.
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  const uint32_t tenMs = d.rate / 100 * 4 * d.channels;
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_INTERPOLATE_TIMING);
  if (d.sink) {
    // The target is the hardware buffer but at least 10 ms. At 48000 Hz in stereo, a 1024-byte
    // buffer still gets 3840 bytes, while one of 8192 keeps its size.
    attr.tlength = d.bufferBytes > tenMs ? d.bufferBytes : tenMs;
    attr.minreq = tenMs;
    attr.fragsize = static_cast<uint32_t>(-1);
    // Set before connecting, so that the server's first request already finds it.
    pa_stream_set_write_callback(p->stream, WriteRequested, p);
    pa_stream_connect_playback(p->stream, d.paName.c_str(), &attr, flags, nullptr, nullptr);
  } else {
    attr.tlength = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = tenMs;
    pa_stream_set_read_callback(p->stream, ReadAvailable, p);
    pa_stream_connect_record(p->stream, d.paName.c_str(), &attr, flags);
  }
}

// The order matters: streams, command event and context go while the mainloop lock is held, then
// the thread ends, and only then is the mirror cleared. It also cleans up after a Connect that got
// only part of the way, hence the null tests.
void Disconnect() {
  Backend& b = B();
  g_active = false;
  if (b.loop == nullptr) return;
  pa_threaded_mainloop_lock(b.loop);
  std::set<Proc*> procs;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    // Swapping the set out makes Find refuse the old handles from here on, while the local copy
    // keeps the procedures for the steps below.
    procs.swap(b.procs);
    b.commands.clear();
  }
  for (Proc* p : procs) EndStream(p);
  if (b.commandEvent) pa_threaded_mainloop_get_api(b.loop)->io_free(b.commandEvent);
  b.commandEvent = nullptr;
  if (b.context) {
    pa_context_set_subscribe_callback(b.context, nullptr, nullptr);
    pa_context_set_state_callback(b.context, nullptr, nullptr);
    pa_context_disconnect(b.context);
    pa_context_unref(b.context);
    b.context = nullptr;
  }
  // Has to come before the stop, which waits for the mainloop thread to end: that thread needs the
  // lock to get there.
  pa_threaded_mainloop_unlock(b.loop);
  pa_threaded_mainloop_stop(b.loop);
  pa_threaded_mainloop_free(b.loop);
  b.loop = nullptr;
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    for (Proc* p : procs) delete p;
    b.devices.clear();
    b.byIndex.clear();
    // Notifications still in the queue are delivered to nobody after this, so the old connection's
    // listeners are not called for them.
    b.notifier.RemoveAll();
    b.defaultSink.clear();
    b.defaultSource.clear();
    if (b.commandFd >= 0) close(b.commandFd);
    b.commandFd = -1;
  }
  // A listener being called may still be running: let it finish.
  b.notifier.WaitIdle();
}

bool Connect(int timeoutMs) {
  Backend& b = B();
  b.loop = pa_threaded_mainloop_new();
  if (b.loop == nullptr) return false;
  if (pa_threaded_mainloop_start(b.loop) < 0) {
    pa_threaded_mainloop_free(b.loop);
    b.loop = nullptr;
    return false;
  }
  b.commandFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The mainloop thread is already running, so from here on libpulse objects are touched only with
  // its lock held.
  pa_threaded_mainloop_lock(b.loop);
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(b.loop);
  b.context = pa_context_new(api, "Kolvane");
  bool ready = false;
  if (b.context != nullptr && b.commandFd >= 0) {
    pa_context_set_state_callback(b.context, ContextState, nullptr);
    // PA_CONTEXT_NOAUTOSPAWN keeps libpulse from launching a server where none runs. The attempt
    // then fails and Select falls back.
    if (pa_context_connect(b.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      for (;;) {
        const pa_context_state_t st = pa_context_get_state(b.context);
        if (st == PA_CONTEXT_READY) {
          ready = true;
          break;
        }
        // The deadline is tested on each wake, so with the 50 ms timer below the wait can overrun
        // timeoutMs by about that much.
        if (!PA_CONTEXT_IS_GOOD(st) || std::chrono::steady_clock::now() >= deadline) break;
        // The state callback signals; a timer bounds the wait when it never comes.
        pa_time_event* timer = pa_context_rttime_new(
            b.context, pa_rtclock_now() + 50 * PA_USEC_PER_MSEC,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void*) {
              pa_threaded_mainloop_signal(B().loop, 0);
            },
            nullptr);
        pa_threaded_mainloop_wait(b.loop);
        if (timer) api->time_free(timer);
      }
    }
  }
  if (ready) {
    b.commandEvent = api->io_new(api, b.commandFd, PA_IO_EVENT_INPUT, RunCommands, nullptr);
    pa_context_set_subscribe_callback(b.context, Subscribed, nullptr);
    // Subscribing comes before the listings. A device that appears in between is then reported by
    // an event, and one reported both ways is merely updated; in the other order it could be
    // missed.
    Await(pa_context_subscribe(
        b.context,
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                            PA_SUBSCRIPTION_MASK_SERVER),
        [](pa_context*, int, void*) { pa_threaded_mainloop_signal(B().loop, 0); }, nullptr));
    // The three lookups are awaited, so the mirror holds the defaults and devices before g_active
    // shows this backend to callers.
    Await(pa_context_get_server_info(b.context, ServerInfo, nullptr));
    Await(pa_context_get_sink_info_list(b.context, SinkInfo, nullptr));
    Await(pa_context_get_source_info_list(b.context, SourceInfo, nullptr));
  }
  pa_threaded_mainloop_unlock(b.loop);
  if (!ready) {
    Disconnect();
    return false;
  }
  g_active = true;
  return true;
}

// The default is stored as a name and matched against the devices on each call, because the name
// can arrive before its device is listed, as it does in Connect. Until there is a match the result
// is kAudioObjectUnknown.
AudioDeviceID DefaultOf(Backend& b, bool sink) {
  const std::string& name = sink ? b.defaultSink : b.defaultSource;
  for (auto& d : b.devices) {
    if (!d.second.removed && d.second.sink == sink && d.second.paName == name) return d.first;
  }
  return kAudioObjectUnknown;
}

// Whether the direction of |scope| is the device's own (a sink has only an
// output, a source only an input).
bool InScope(const Device& d, AudioObjectPropertyScope scope) {
  // Any other scope, the global one included, fits both kinds of device.
  if (scope == kAudioDevicePropertyScopeOutput) return d.sink;
  if (scope == kAudioDevicePropertyScopeInput) return !d.sink;
  return true;
}

// Under the backend lock; with |outData| null only the size is wanted.
OSStatus Read(Backend& b, AudioObjectID object, const AudioObjectPropertyAddress& a, UInt32* size,
              void* outData) {
  char scratch[4096];
  void* out = outData != nullptr ? outData : scratch;
  // A size query runs through the same cases with a throwaway buffer, so sizes and values come
  // from one place. The size is held to that buffer so that CopyString cannot write past it.
  if (outData == nullptr && *size > sizeof(scratch)) *size = sizeof(scratch);
  if (object == kAudioObjectSystemObject) {
    switch (a.mSelector) {
      case kAudioHardwarePropertyDevices: {
        std::vector<AudioDeviceID> ids;
        for (auto& d : b.devices) {
          if (!d.second.removed) ids.push_back(d.first);
        }
        const UInt32 bytes = static_cast<UInt32>(ids.size() * sizeof(AudioDeviceID));
        // Answered without copying, so that a long list is not refused for lack of scratch room,
        // which ends at 1024 four-byte ids.
        if (outData == nullptr) {
          *size = bytes;
          return kAudioHardwareNoError;
        }
        return CopyOut(ids.data(), bytes, size, out);
      }
      case kAudioHardwarePropertyDefaultInputDevice: {
        AudioDeviceID id = DefaultOf(b, false);
        return CopyOut(&id, sizeof(id), size, out);
      }
      case kAudioHardwarePropertyDefaultOutputDevice: {
        AudioDeviceID id = DefaultOf(b, true);
        return CopyOut(&id, sizeof(id), size, out);
      }
      case kAudioHardwarePropertyRunLoop: {
        void* none = nullptr;
        return CopyOut(&none, sizeof(none), size, out);
      }
      default:
        return kAudioHardwareUnknownPropertyError;
    }
  }
  // Odd ids are streams: 101 belongs to device 100. The system object, id 1, is odd as well, which
  // is why it is handled before this.
  const bool isStream = (object & 1) != 0;
  auto it = b.devices.find(isStream ? object - 1 : object);
  if (it == b.devices.end()) return kAudioHardwareBadObjectError;
  const Device& d = it->second;
  if (d.removed) return kAudioHardwareBadDeviceError;
  if (isStream) {
    if (a.mSelector != kAudioDevicePropertyLatency) return kAudioHardwareUnknownPropertyError;
    UInt32 frames = 0;
    return CopyOut(&frames, sizeof(frames), size, out);
  }
  const bool mine = InScope(d, a.mScope);
  // Asked about the other direction, a device looks as if it had no channels. The input scope of a
  // sink thus gives a configuration without buffers, an empty stream list, and unknown format,
  // volume and mute.
  const UInt32 channels = mine ? d.channels : 0;
  switch (a.mSelector) {
    case kAudioDevicePropertyDeviceIsAlive: {
      // Constant, because a removed device has returned above. A listener told of a change here
      // learns of the removal from kAudioHardwareBadDeviceError.
      UInt32 alive = 1;
      return CopyOut(&alive, sizeof(alive), size, out);
    }
    case kAudioDevicePropertyDeviceName:
      return CopyString(d.name, size, out);
    case kAudioDevicePropertyDeviceManufacturer:
      return CopyString("PulseAudio server", size, out);
    case kAudioDevicePropertyTransportType:
      return CopyOut(&d.transport, sizeof(UInt32), size, out);
    case kAudioDevicePropertyHogMode: {
      // By the hardware layer's convention, -1 says that no process holds the device for itself.
      pid_t owner = -1;
      return CopyOut(&owner, sizeof(owner), size, out);
    }
    case kAudioDevicePropertyStreamConfiguration: {
      const UInt32 buffers = channels > 0 ? 1 : 0;
      const UInt32 bytes =
          static_cast<UInt32>(offsetof(AudioBufferList, mBuffers) + (buffers ? sizeof(AudioBuffer) : 0));
      // The size reported is at least a whole AudioBufferList even when there are no buffers, so a
      // caller that allocates by it has a complete struct. The read itself needs and fills only
      // the bytes in use.
      if (outData == nullptr) {
        *size = bytes < sizeof(AudioBufferList) ? static_cast<UInt32>(sizeof(AudioBufferList)) : bytes;
        return kAudioHardwareNoError;
      }
      if (*size < bytes) return kAudioHardwareBadPropertySizeError;
      AudioBufferList* list = static_cast<AudioBufferList*>(out);
      list->mNumberBuffers = buffers;
      if (buffers) list->mBuffers[0] = {channels, 0, nullptr};
      *size = bytes;
      return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyStreamFormat: {
      if (channels == 0) return kAudioHardwareUnknownPropertyError;
      AudioStreamBasicDescription f;
      memset(&f, 0, sizeof(f));
      f.mSampleRate = d.rate;
      f.mFormatID = kAudioFormatLinearPCM;
      // BeginStream opens its streams with the same 32-bit float samples, rate and channel count,
      // so this format and that one have to change together.
      f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
      f.mChannelsPerFrame = channels;
      f.mBitsPerChannel = 32;
      f.mFramesPerPacket = 1;
      f.mBytesPerFrame = 4 * channels;
      f.mBytesPerPacket = f.mBytesPerFrame;
      return CopyOut(&f, sizeof(f), size, out);
    }
    case kAudioDevicePropertyBufferSizeRange: {
      if (channels == 0) return kAudioHardwareUnknownPropertyError;
      // In bytes, so the range grows with the channels: stereo gives 512 to 65536.
      AudioValueRange r = {Float64(kMinBufferFrames) * 4 * channels, Float64(kMaxBufferFrames) * 4 * channels};
      return CopyOut(&r, sizeof(r), size, out);
    }
    case kAudioDevicePropertyBufferSize:
      if (channels == 0) return kAudioHardwareUnknownPropertyError;
      return CopyOut(&d.bufferBytes, sizeof(UInt32), size, out);
    case kAudioDevicePropertyLatency: {
      UInt32 frames = 0;
      return CopyOut(&frames, sizeof(frames), size, out);
    }
    case kAudioDevicePropertyStreams: {
      if (channels == 0) {
        *size = 0;
        return kAudioHardwareNoError;
      }
      AudioStreamID stream = it->first + 1;
      return CopyOut(&stream, sizeof(stream), size, out);
    }
    case kAudioDevicePropertyVolumeScalar: {
      // Element 0 is the master and 1 up to the channel count are single channels. SetPropertyData
      // probes through here before it indexes the volume by element, so this test bounds that
      // index as well.
      if (channels == 0 || a.mElement > channels) return kAudioHardwareUnknownPropertyError;
      // The master is the mean of the channels.
      Float32 v = a.mElement == 0 ? ScalarOf(pa_cvolume_avg(&d.volume)) : ScalarOf(d.volume.values[a.mElement - 1]);
      return CopyOut(&v, sizeof(v), size, out);
    }
    case kAudioDevicePropertyMute: {
      if (channels == 0 || a.mElement != 0) return kAudioHardwareUnknownPropertyError;
      UInt32 m = d.mute ? 1 : 0;
      return CopyOut(&m, sizeof(m), size, out);
    }
    default:
      return kAudioHardwareUnknownPropertyError;
  }
}

bool Settable(AudioObjectPropertySelector selector) {
  return selector == kAudioDevicePropertyBufferSize || selector == kAudioDevicePropertyVolumeScalar ||
         selector == kAudioDevicePropertyMute;
}

// The handle is looked up as a bare address before anything is read through it. One that is not in
// the set gives null without being dereferenced, and so does one used with another device's id.
Proc* Find(Backend& b, AudioObjectID device, AudioDeviceIOProcID id) {
  Proc* p = reinterpret_cast<Proc*>(id);
  if (b.procs.count(p) == 0 || p->device != device) return nullptr;
  return p;
}

}  // namespace

bool PulseBackendActive() { return g_active.load(std::memory_order_acquire); }

namespace {

// The environment's backend as last looked at ("\x01unread" before the
// first look), under its lock.
std::mutex g_environmentLock;
std::string g_environmentSeen = "\x01unread";

bool Select(AudioBackend backend, int timeoutMs) {
  // One selection runs at a time, since Disconnect and Connect replace the loop, the context and
  // the eventfd that the backend shares.
  static std::mutex selecting;
  std::lock_guard<std::mutex> lock(selecting);
  Disconnect();
  // The virtual devices need no set-up here: Disconnect has cleared g_active, and that is what
  // PulseBackendActive reports.
  if (backend == AudioBackend::kVirtual) return true;
  if (Connect(timeoutMs)) return true;
  std::fprintf(stderr, "no PulseAudio server answered within %d ms: using the virtual devices\n", timeoutMs);
  // For kAuto the virtual devices are a valid outcome. A caller that asked for kPulse is left with
  // them too, but is told false.
  return backend == AudioBackend::kAuto;
}

std::string EnvironmentBackend() {
  const char* name = std::getenv("KOLVANE_AUDIO_BACKEND");
  return name ? name : "";
}

}  // namespace

bool SelectAudioBackend(AudioBackend backend, int timeoutMs) {
  {
    // A backend chosen here stands until the variable changes: the devices
    // made after it do not put the environment's back.
    std::lock_guard<std::mutex> lock(g_environmentLock);
    g_environmentSeen = EnvironmentBackend();
  }
  return Select(backend, timeoutMs);
}

void SelectAudioBackendFromEnvironment() {
  // Chosen again only when the variable changed since the last look (or
  // the last choice), so a backend a test selected is not undone by every
  // device made after it.
  std::lock_guard<std::mutex> lock(g_environmentLock);
  const std::string backend = EnvironmentBackend();
  if (backend == g_environmentSeen) return;
  // Noted whatever the outcome, so when no server answers, later calls with the same variable do
  // not wait out the timeout again.
  g_environmentSeen = backend;
  if (backend == "pulse") {
    Select(AudioBackend::kPulse, 1000);
  } else if (backend == "auto" || backend.empty()) {
    // An application that names no backend gets the system's sound: the
    // server's devices when one answers, else the virtual ones.
    Select(AudioBackend::kAuto, 1000);
  } else if (backend == "virtual") {
    Select(AudioBackend::kVirtual, 1000);
  } else {
    std::fprintf(stderr, "audio backend \"%s\" is unknown: using the virtual devices\n", backend.c_str());
    Select(AudioBackend::kVirtual, 1000);
  }
}

namespace pulse {

Boolean HasProperty(AudioObjectID object, const AudioObjectPropertyAddress* address) {
  if (address == nullptr) return 0;
  Backend& b = B();
  std::lock_guard<std::mutex> lock(b.mutex);
  // An overload is an event without a value, so Read does not know it. It counts as present on any
  // device that has not been removed.
  if (address->mSelector == kAudioDeviceProcessorOverload) {
    auto it = b.devices.find(object);
    return it != b.devices.end() && !it->second.removed;
  }
  UInt32 size = 4096;
  return Read(b, object, *address, &size, nullptr) == kAudioHardwareNoError;
}

OSStatus IsPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress* address,
                            Boolean* outIsSettable) {
  if (address == nullptr || outIsSettable == nullptr) return kAudio_ParamError;
  Backend& b = B();
  std::lock_guard<std::mutex> lock(b.mutex);
  UInt32 size = 4096;
  // Goes through Read first, so a property the object lacks gives the same error here as it would
  // when read.
  OSStatus err = Read(b, object, *address, &size, nullptr);
  if (err != kAudioHardwareNoError) return err;
  *outIsSettable = object != kAudioObjectSystemObject && (object & 1) == 0 && Settable(address->mSelector);
  return kAudioHardwareNoError;
}

OSStatus GetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                             UInt32* outDataSize) {
  if (address == nullptr || outDataSize == nullptr) return kAudio_ParamError;
  Backend& b = B();
  std::lock_guard<std::mutex> lock(b.mutex);
  UInt32 size = 4096;
  OSStatus err = Read(b, object, *address, &size, nullptr);
  // On an error the caller's size is left as it was. For a name the size includes the terminating
  // zero.
  if (err == kAudioHardwareNoError) *outDataSize = size;
  return err;
}

OSStatus GetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                         UInt32* ioDataSize, void* outData) {
  if (address == nullptr || ioDataSize == nullptr || outData == nullptr) return kAudio_ParamError;
  Backend& b = B();
  std::lock_guard<std::mutex> lock(b.mutex);
  return Read(b, object, *address, ioDataSize, outData);
}

OSStatus SetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                         UInt32 inDataSize, const void* inData) {
  if (address == nullptr || inData == nullptr) return kAudio_ParamError;
  Backend& b = B();
  std::lock_guard<std::mutex> lock(b.mutex);
  if (object == kAudioObjectSystemObject) {
    // The run loop is accepted and ignored, because listeners are called on the notifier's own
    // thread; only the size of the value is checked.
    if (address->mSelector != kAudioHardwarePropertyRunLoop) return kAudioHardwareUnknownPropertyError;
    return inDataSize == sizeof(void*) ? kAudioHardwareNoError : kAudioHardwareBadPropertySizeError;
  }
  UInt32 probe = 4096;
  // The probe turns away unknown objects, removed devices, the wrong direction and elements above
  // the channel count, so the code below may index by them.
  OSStatus err = Read(b, object, *address, &probe, nullptr);
  if (err != kAudioHardwareNoError) return err;
  if ((object & 1) != 0 || !Settable(address->mSelector)) return kAudioHardwareIllegalOperationError;
  Device& d = b.devices[object];
  switch (address->mSelector) {
    case kAudioDevicePropertyBufferSize: {
      if (inDataSize != sizeof(UInt32)) return kAudioHardwareBadPropertySizeError;
      UInt32 bytes;
      memcpy(&bytes, inData, sizeof(bytes));
      if (bytes < kMinBufferFrames * 4 * d.channels || bytes > kMaxBufferFrames * 4 * d.channels) {
        return kAudioHardwareIllegalOperationError;
      }
      // Kept on this side only. Running streams are cut by the new size from their next callback,
      // while a playback stream's target length changes when it is next begun.
      d.bufferBytes = bytes;
      return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyVolumeScalar: {
      if (inDataSize != sizeof(Float32)) return kAudioHardwareBadPropertySizeError;
      Float32 v;
      memcpy(&v, inData, sizeof(v));
      // Written as a negated test so that NaN, which fails every comparison, becomes 0 along with
      // the negative values.
      if (!(v >= 0)) v = 0;
      if (v > 1) v = 1;
      // Adding a half rounds to the nearest step: 0.5 becomes 32768 of 65536.
      const pa_volume_t level = static_cast<pa_volume_t>(v * PA_VOLUME_NORM + 0.5f);
      if (address->mElement == 0) {
        // The master puts all channels at one level, so a difference in balance set per channel is
        // lost.
        pa_cvolume_set(&d.volume, d.volume.channels ? d.volume.channels : d.channels, level);
      } else {
        d.volume.values[address->mElement - 1] = level;
      }
      // The command gets copies because it runs later and without the mutex. Two quick sets
      // therefore each send the level they were called with.
      const pa_cvolume volume = d.volume;
      const bool sink = d.sink;
      const uint32_t index = d.index;
      // Counted under the same lock as the change to the mirror and before the command can run,
      // which leaves no moment for an older server report to overwrite the new level.
      ++d.volumeSets;
      b.Queue([sink, index, volume] {
        SendSet(sink, index, true, [&](SetAnswer* answer) {
          return sink ? pa_context_set_sink_volume_by_index(B().context, index, &volume, SetAnswered, answer)
                      : pa_context_set_source_volume_by_index(B().context, index, &volume, SetAnswered, answer);
        });
      });
      return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyMute: {
      if (inDataSize != sizeof(UInt32)) return kAudioHardwareBadPropertySizeError;
      UInt32 m;
      memcpy(&m, inData, sizeof(m));
      // The mirror changes at once, so a read straight after the set sees the new value. If the
      // server's later figure agrees, Update finds no difference and no listener is called.
      d.mute = m != 0;
      const bool sink = d.sink;
      const uint32_t index = d.index;
      const int mute = d.mute ? 1 : 0;
      ++d.muteSets;
      b.Queue([sink, index, mute] {
        SendSet(sink, index, false, [&](SetAnswer* answer) {
          return sink ? pa_context_set_sink_mute_by_index(B().context, index, mute, SetAnswered, answer)
                      : pa_context_set_source_mute_by_index(B().context, index, mute, SetAnswered, answer);
        });
      });
      return kAudioHardwareNoError;
    }
    default:
      return kAudioHardwareIllegalOperationError;
  }
}

OSStatus AddPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                             AudioObjectPropertyListenerProc listener, void* client) {
  if (address == nullptr || listener == nullptr) return kAudio_ParamError;
  Backend& b = B();
  std::lock_guard<std::mutex> lock(b.mutex);
  // The system object has no entry among the devices and skips the check. Stream ids have none
  // either, so a listener on a stream is refused as a bad object.
  if (object != kAudioObjectSystemObject) {
    auto it = b.devices.find(object);
    if (it == b.devices.end()) return kAudioHardwareBadObjectError;
    if (it->second.removed) return kAudioHardwareBadDeviceError;
  }
  b.notifier.Add(object, *address, listener, client);
  return kAudioHardwareNoError;
}

OSStatus RemovePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                AudioObjectPropertyListenerProc listener, void* client) {
  if (address == nullptr || listener == nullptr) return kAudio_ParamError;
  // Called without the backend's mutex. Remove may wait for a listener in progress, and if that
  // listener is reading a property here it needs the mutex to finish.
  if (!B().notifier.Remove(object, *address, listener, client)) {
    return kAudioHardwareIllegalOperationError;
  }
  return kAudioHardwareNoError;
}

OSStatus CreateIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* client,
                        AudioDeviceIOProcID* outId) {
  if (proc == nullptr || outId == nullptr) return kAudio_ParamError;
  Backend& b = B();
  std::lock_guard<std::mutex> lock(b.mutex);
  auto it = b.devices.find(device);
  if (it == b.devices.end()) return kAudioHardwareBadObjectError;
  if (it->second.removed) return kAudioHardwareBadDeviceError;
  Proc* p = new Proc;
  p->device = device;
  p->proc = proc;
  p->client = client;
  // Starts out stopped and without a stream; the server hears of the procedure only after Start.
  b.procs.insert(p);
  *outId = reinterpret_cast<AudioDeviceIOProcID>(p);
  return kAudioHardwareNoError;
}

OSStatus DestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id) {
  Backend& b = B();
  std::unique_lock<std::mutex> lock(b.mutex);
  Proc* p = Find(b, device, id);
  if (p == nullptr) return kAudioHardwareBadObjectError;
  // Taken out of the set first, because the wait below releases the mutex and no second destroy,
  // start or stop should find the procedure meanwhile.
  b.procs.erase(p);
  p->started = false;
  p->destroyed = true;
  // From the procedure itself the call in progress is this one; it ends
  // before the mainloop thread runs the command that frees it.
  if (b.loop == nullptr || !pa_threaded_mainloop_in_thread(b.loop)) {
    b.changed.wait(lock, [p] { return p->inCall == 0; });
  }
  // Freed by a command rather than here. Commands run in order, so those that Start and Stop
  // queued earlier with the same pointer are done by then, and the stream is ended on the thread
  // that owns it.
  b.Queue([p] {
    EndStream(p);
    delete p;
  });
  return kAudioHardwareNoError;
}

OSStatus Start(AudioObjectID device, AudioDeviceIOProcID id) {
  Backend& b = B();
  std::lock_guard<std::mutex> lock(b.mutex);
  auto it = b.devices.find(device);
  if (it == b.devices.end()) return kAudioHardwareBadObjectError;
  if (it->second.removed) return kAudioHardwareBadDeviceError;
  Proc* p = Find(b, device, id);
  if (p == nullptr) return kAudioHardwareBadObjectError;
  // Set before the command is queued, because BeginStream gives up on a procedure that is not
  // started.
  p->started = true;
  b.Queue([p] { BeginStream(p); });
  return kAudioHardwareNoError;
}

// Call sees the cleared flag at once, so no new call begins, but one in progress is not waited for
// as it is in DestroyIOProcID. The device is not checked, so a procedure can still be stopped
// after its device was removed.
OSStatus Stop(AudioObjectID device, AudioDeviceIOProcID id) {
  Backend& b = B();
  std::lock_guard<std::mutex> lock(b.mutex);
  Proc* p = Find(b, device, id);
  if (p == nullptr) return kAudioHardwareBadObjectError;
  p->started = false;
  b.Queue([p] {
    // A start queued after this stop has already begun it again.
    bool started;
    {
      std::lock_guard<std::mutex> l(B().mutex);
      started = p->started;
    }
    // When a start follows quickly, this leaves the running stream alone and the start's own
    // command finds it still open, so playback is not broken off and begun again.
    if (!started) EndStream(p);
  });
  return kAudioHardwareNoError;
}

}  // namespace pulse
}  // namespace coreaudio
}  // namespace platform
