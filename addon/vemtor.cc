// vemtor: keeps the host's camera and beauty settings and hands them to the native
// camera component through hooks and C exports.
//
// JavaScript calls arrive on the host's JavaScript threads (the main one and any
// Worker that loads the module), the C exports on the camera component's thread, so
// one mutex guards the stored settings and the hooks. Hooks are
// called outside it: a hook may well call back into the C exports.
#include "addon/vemtor.h"

#include <nan.h>
#include <node.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

extern "C" {
vemtor_hook g_cb_bundle_ptr = nullptr;
vemtor_hook g_cb_camera_id_ptr = nullptr;
vemtor_hook g_cb_beauty_ptr = nullptr;
vemtor_window_hook g_cb_pcw = nullptr;
vemtor_window_hook g_cb_ccw = nullptr;
std::map<std::string, float> g_mb;
std::string g_camera_id_default;
}

namespace {

std::mutex g_lock;

constexpr size_t kMaxBundleBytes = 96;

// The settings setBeautyParams looks up, in the order it looks them up.
const char* const kBeautyNames[] = {
    "use_beauty",   "color_level",        "blur_level",        "skin_detect", "nonshin_blur_scale",
    "heavy_blur",   "blur_blend_ration",  "eye_bright",        "tooth_whiten", "face_shape",
    "face_shape_level", "eye_enlarging",  "cheek_thinning"};

void Log(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

template <typename Hook>
Hook Load(const Hook& hook) {
  std::lock_guard<std::mutex> hold(g_lock);
  return hook;
}

template <typename Hook>
void Store(Hook& hook, Hook value) {
  std::lock_guard<std::mutex> hold(g_lock);
  hook = value;
}

std::string Utf8(v8::Local<v8::Value> value) {
  Nan::Utf8String text(value);
  return std::string(*text, text.length());
}

// setBundle(count, text...): the first `count` texts, each at most 96 bytes, go to the
// bundle hook as one list. Every argument is checked before anything is logged or
// handed on, so a refused call leaves no trace.
NAN_METHOD(Apply) {
  if (info.Length() < 1 || !info[0]->IsNumber()) {
    return Nan::ThrowTypeError("setBundle: the count must be a number");
  }
  const double raw = Nan::To<double>(info[0]).FromJust();
  if (!std::isfinite(raw) || raw >= 2147483648.0 || raw <= -2147483649.0) {
    return Nan::ThrowRangeError("setBundle: the count must be a finite int");
  }
  const int count = static_cast<int>(raw);  // truncates toward zero, as the host expects
  if (count < 0) return Nan::ThrowRangeError("setBundle: the count must not be negative");
  if (count > info.Length() - 1) {
    return Nan::ThrowRangeError("setBundle: the count exceeds the texts given");
  }
  std::vector<std::string> bundles;
  for (int i = 1; i <= count; ++i) {
    if (!info[i]->IsString()) return Nan::ThrowTypeError("setBundle: bundle texts must be strings");
    bundles.push_back(Utf8(info[i]));
    // The component takes no longer text: refused with the call, not dropped unseen.
    if (bundles.back().size() > kMaxBundleBytes) {
      return Nan::ThrowRangeError("setBundle: a bundle text is longer than 96 bytes");
    }
  }

  Log("addon set bundles cnt:" + std::to_string(count));
  for (const std::string& text : bundles) Log("addon bundles info:" + text);
  Log("addon finish addon.");
  if (vemtor_hook hook = Load(g_cb_bundle_ptr)) {
    hook(&bundles);
  } else {
    Log("addon g_cb_bundle_ptr is nullptr.");
  }
}

NAN_METHOD(SetCameraID) {
  if (info.Length() < 1 || !info[0]->IsString()) {
    return Nan::ThrowTypeError("setCurrentCameraID: the camera id must be a string");
  }
  std::string id = Utf8(info[0]);
  Log("addon SetCameraID:" + id);
  if (vemtor_hook hook = Load(g_cb_camera_id_ptr)) {
    std::string handed = id;
    hook(&handed);
  } else {
    Log("addon g_cb_camera_id_ptr is nullptr.");
  }
  std::lock_guard<std::mutex> hold(g_lock);
  g_camera_id_default = std::move(id);
}

// setBeautyParams(json): the listed settings it names are stored as floats. Every
// named setting is checked before any is stored, so a bad call changes nothing.
NAN_METHOD(SetBP) {
  if (info.Length() < 1 || !info[0]->IsString()) {
    return Nan::ThrowTypeError("setBeautyParams: the settings must be a JSON string");
  }
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(Utf8(info[0]));
  } catch (const nlohmann::json::exception& e) {
    return Nan::ThrowSyntaxError((std::string("setBeautyParams: ") + e.what()).c_str());
  }

  struct Setting {
    const char* name;
    std::string shown;
    float value;
  };
  std::vector<Setting> settings;
  if (parsed.is_object()) {
    for (const char* name : kBeautyNames) {
      auto it = parsed.find(name);
      if (it == parsed.end()) continue;
      float value;
      if (it->is_boolean()) {
        value = it->get<bool>() ? 1.0f : 0.0f;
      } else if (it->is_number()) {
        const double number = it->get<double>();
        if (!std::isfinite(number) || std::fabs(number) > FLT_MAX) {
          return Nan::ThrowRangeError(
              (std::string("setBeautyParams: ") + name + " is beyond float range").c_str());
        }
        value = static_cast<float>(number);
      } else {
        return Nan::ThrowTypeError(
            (std::string("setBeautyParams: ") + name + " must be a number or boolean").c_str());
      }
      settings.push_back({name, it->dump(), value});
    }
  }

  Log("addon SetBP ...");
  for (const Setting& s : settings) {
    Log(std::string("addon beauty info: ") + s.name + " value:" + s.shown);
  }
  {
    std::lock_guard<std::mutex> hold(g_lock);
    for (const Setting& s : settings) g_mb[s.name] = s.value;
  }
  // The beauty hook is exported but nothing settles its argument, so it is never
  // called; the component reads the settings through SetCBBeauty instead.
  Log(Load(g_cb_beauty_ptr) ? "addon call g_cb_beauty_ptr" : "addon g_cb_beauty_ptr is null");
}

void CallWindowHook(const vemtor_window_hook& slot, const char* name) {
  if (vemtor_window_hook hook = Load(slot)) {
    Log(std::string(" addon call ") + name + ".");
    hook();
  } else {
    Log(std::string(" addon ") + name + " is nullptr.");
  }
}

NAN_METHOD(PopCameraWin) { CallWindowHook(g_cb_pcw, "g_cb_pcw"); }
NAN_METHOD(CloseCameraWin) { CallWindowHook(g_cb_ccw, "g_cb_ccw"); }

// Context-aware: Node calls it for each context that loads the module (the main
// thread's and each Worker's), and the functions it makes belong to that context.
// The settings they store are the C exports' own, one set for the process, which is
// what the camera component reads; the lock above keeps the threads apart.
void Init(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context>, void*) {
  Nan::SetMethod(exports, "setBundle", Apply);
  Nan::SetMethod(exports, "setCurrentCameraID", SetCameraID);
  Nan::SetMethod(exports, "setBeautyParams", SetBP);
  Nan::SetMethod(exports, "popCameraWin", PopCameraWin);
  Nan::SetMethod(exports, "closeCameraWin", CloseCameraWin);
}

node::node_module g_module = {
    NODE_MODULE_VERSION, 0, nullptr, "ZavaveZer", nullptr, Init, "vemtor", nullptr, nullptr};

__attribute__((constructor)) void RegisterModule() { node_module_register(&g_module); }

}  // namespace

extern "C" {

int SetCBBundle(vemtor_hook hook) {
  Store(g_cb_bundle_ptr, hook);
  Log("addon SetCBBundle ...");
  return 0;
}

int SetCBCameraID(vemtor_hook hook, std::string* camera_id) {
  if (!camera_id) {
    Log("addon SetCBCameraID ... no text to fill");
    return -1;
  }
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_cb_camera_id_ptr = hook;
    *camera_id = g_camera_id_default;
  }
  Log("addon SetCBCameraID ...");
  return 0;
}

int SetCBBeauty(std::map<std::string, float>* settings) {
  if (!settings) {
    Log("addon SetCBBeauty ... no map to fill");
    return -1;
  }
  size_t size;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (settings != &g_mb) *settings = g_mb;
    size = settings->size();
  }
  Log("addon SetCBBeauty ... out size:" + std::to_string(size));
  return 0;
}

int SetCBPCW(vemtor_window_hook hook) {
  Store(g_cb_pcw, hook);
  Log("addon SetCBPCW ...");
  return 0;
}

int SetCBCCW(vemtor_window_hook hook) {
  Store(g_cb_ccw, hook);
  Log("addon SetCBPCCW ...");
  return 0;
}
}
