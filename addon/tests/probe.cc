// A stand-in for the host's native camera component, for tests only. It finds the
// already loaded vemtor module, installs recording hooks through its C exports and
// tells JavaScript what the hooks received and what the exports hand out.
#include <dlfcn.h>
#include <nan.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "addon/vemtor.h"

namespace {

struct Exports {
  int (*set_cb_bundle)(vemtor_hook) = nullptr;
  int (*set_cb_camera_id)(vemtor_hook, std::string*) = nullptr;
  int (*set_cb_beauty)(std::map<std::string, float>*) = nullptr;
  int (*set_cb_pcw)(vemtor_window_hook) = nullptr;
  int (*set_cb_ccw)(vemtor_window_hook) = nullptr;
  std::map<std::string, float>* mb = nullptr;
} g_exports;

std::mutex g_events_lock;
std::vector<std::string> g_events;  // one JSON-ish line per hook call

void Record(const std::string& event) {
  std::lock_guard<std::mutex> hold(g_events_lock);
  g_events.push_back(event);
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void OnBundle(void* list) {
  auto* bundles = static_cast<std::vector<std::string>*>(list);
  std::string event = "{\"hook\":\"bundle\",\"list\":[";
  for (size_t i = 0; i < bundles->size(); ++i) event += (i ? "," : "") + Quote((*bundles)[i]);
  Record(event + "]}");
}
void OnCamera(void* id) {
  Record("{\"hook\":\"camera\",\"id\":" + Quote(*static_cast<std::string*>(id)) + "}");
}
void OnPcw() { Record("{\"hook\":\"pcw\"}"); }
void OnCcw() { Record("{\"hook\":\"ccw\"}"); }

template <typename T>
bool Find(void* module, const char* name, T* out) {
  *out = reinterpret_cast<T>(dlsym(module, name));
  return *out != nullptr;
}

// attach(path): the module node has loaded from `path`.
NAN_METHOD(Attach) {
  Nan::Utf8String path(info[0]);
  void* module = dlopen(*path, RTLD_NOW | RTLD_NOLOAD);
  bool ok = module && Find(module, "SetCBBundle", &g_exports.set_cb_bundle) &&
            Find(module, "SetCBCameraID", &g_exports.set_cb_camera_id) &&
            Find(module, "SetCBBeauty", &g_exports.set_cb_beauty) &&
            Find(module, "SetCBPCW", &g_exports.set_cb_pcw) &&
            Find(module, "SetCBCCW", &g_exports.set_cb_ccw) && Find(module, "g_mb", &g_exports.mb);
  info.GetReturnValue().Set(ok);
}

// install(name, on): installs (or, with on false, removes) one recording hook and
// answers the export's result; for "camera" the answer is [result, copied id].
NAN_METHOD(Install) {
  const std::string name = *Nan::Utf8String(info[0]);
  const bool on = Nan::To<bool>(info[1]).FromJust();
  int result = -100;
  if (name == "bundle") {
    result = g_exports.set_cb_bundle(on ? OnBundle : nullptr);
  } else if (name == "pcw") {
    result = g_exports.set_cb_pcw(on ? OnPcw : nullptr);
  } else if (name == "ccw") {
    result = g_exports.set_cb_ccw(on ? OnCcw : nullptr);
  } else if (name == "camera") {
    std::string id = "untouched";
    result = g_exports.set_cb_camera_id(on ? OnCamera : nullptr, &id);
    v8::Local<v8::Array> answer = Nan::New<v8::Array>(2);
    Nan::Set(answer, 0, Nan::New(result));
    Nan::Set(answer, 1, Nan::New(id).ToLocalChecked());
    return info.GetReturnValue().Set(answer);
  }
  info.GetReturnValue().Set(result);
}

v8::Local<v8::Object> MapToObject(const std::map<std::string, float>& map) {
  v8::Local<v8::Object> out = Nan::New<v8::Object>();
  for (const auto& entry : map)
    Nan::Set(out, Nan::New(entry.first).ToLocalChecked(), Nan::New<v8::Number>(entry.second));
  return out;
}

// beauty(prefill): SetCBBeauty into a map that already holds `prefill`; answers
// {result, map}. beauty("self") hands the module its own map.
NAN_METHOD(Beauty) {
  if (info[0]->IsString()) {
    const size_t before = g_exports.mb->size();
    int result = g_exports.set_cb_beauty(g_exports.mb);
    v8::Local<v8::Object> answer = Nan::New<v8::Object>();
    Nan::Set(answer, Nan::New("result").ToLocalChecked(), Nan::New(result));
    Nan::Set(answer, Nan::New("sizeBefore").ToLocalChecked(), Nan::New<v8::Number>(double(before)));
    Nan::Set(answer, Nan::New("map").ToLocalChecked(), MapToObject(*g_exports.mb));
    return info.GetReturnValue().Set(answer);
  }
  std::map<std::string, float> map;
  if (info[0]->IsObject()) {
    v8::Local<v8::Object> prefill = info[0].As<v8::Object>();
    v8::Local<v8::Array> keys = Nan::GetOwnPropertyNames(prefill).ToLocalChecked();
    for (uint32_t i = 0; i < keys->Length(); ++i) {
      v8::Local<v8::Value> key = Nan::Get(keys, i).ToLocalChecked();
      map[*Nan::Utf8String(key)] =
          float(Nan::To<double>(Nan::Get(prefill, key).ToLocalChecked()).FromJust());
    }
  }
  int result = g_exports.set_cb_beauty(&map);
  v8::Local<v8::Object> answer = Nan::New<v8::Object>();
  Nan::Set(answer, Nan::New("result").ToLocalChecked(), Nan::New(result));
  Nan::Set(answer, Nan::New("map").ToLocalChecked(), MapToObject(map));
  info.GetReturnValue().Set(answer);
}

// nullTargets(): the exports' answers to a null text and a null map.
NAN_METHOD(NullTargets) {
  v8::Local<v8::Array> answer = Nan::New<v8::Array>(2);
  Nan::Set(answer, 0, Nan::New(g_exports.set_cb_camera_id(OnCamera, nullptr)));
  Nan::Set(answer, 1, Nan::New(g_exports.set_cb_beauty(nullptr)));
  info.GetReturnValue().Set(answer);
}

NAN_METHOD(Events) {
  std::lock_guard<std::mutex> hold(g_events_lock);
  v8::Local<v8::Array> out = Nan::New<v8::Array>(int(g_events.size()));
  for (size_t i = 0; i < g_events.size(); ++i)
    Nan::Set(out, uint32_t(i), Nan::New(g_events[i]).ToLocalChecked());
  g_events.clear();
  info.GetReturnValue().Set(out);
}

// A reader on a thread of its own, as the camera component reads: each read notes
// the camera id and the beauty map it was handed.
std::thread g_reader;
std::vector<std::string> g_reads;
std::atomic<bool> g_reader_started{false};

NAN_METHOD(StartReader) {
  const int count = Nan::To<int>(info[0]).FromJust();
  g_reads.clear();
  g_reader_started = false;
  g_reader = std::thread([count] {
    g_reader_started = true;
    for (int i = 0; i < count; ++i) {
      std::string id;
      std::map<std::string, float> map;
      g_exports.set_cb_camera_id(nullptr, &id);
      g_exports.set_cb_beauty(&map);
      std::string read = id + "|";
      for (const auto& entry : map) read += entry.first + "=" + std::to_string(entry.second) + ";";
      g_reads.push_back(read);
    }
  });
  while (!g_reader_started) std::this_thread::yield();
}

NAN_METHOD(JoinReader) {
  g_reader.join();
  v8::Local<v8::Array> out = Nan::New<v8::Array>(int(g_reads.size()));
  for (size_t i = 0; i < g_reads.size(); ++i)
    Nan::Set(out, uint32_t(i), Nan::New(g_reads[i]).ToLocalChecked());
  info.GetReturnValue().Set(out);
}

NAN_MODULE_INIT(InitProbe) {
  Nan::SetMethod(target, "attach", Attach);
  Nan::SetMethod(target, "install", Install);
  Nan::SetMethod(target, "beauty", Beauty);
  Nan::SetMethod(target, "nullTargets", NullTargets);
  Nan::SetMethod(target, "events", Events);
  Nan::SetMethod(target, "startReader", StartReader);
  Nan::SetMethod(target, "joinReader", JoinReader);
}

}  // namespace

NODE_MODULE(vemtor_probe, InitProbe)
