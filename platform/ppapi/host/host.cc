/*
 * Hosts a PPAPI plugin module in an ordinary process: it gives the module the browser-side
 * interface tables and drives its instances from a task loop. The table functions are plain C
 * functions that reach the host through one global state pointer, set by the constructor and
 * cleared by the destructor. LoadModule must come before CreateInstance; then the caller sends
 * views and messages and runs the loop, while responses, console lines and swapped pictures
 * collect for it to read. Vars, records, resources and tasks have separate locks, and the module
 * is called with none of them held. Drawing stays on the thread that constructed the host and goes
 * into an offscreen framebuffer, which a swap reads back into a picture.
 */
#include "platform/ppapi/host/host.h"

#include <dlfcn.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <queue>
#include <thread>

#include "platform/ppapi/c/ppb_opengles2.h"

namespace ppapi_host {

namespace {

using Clock = std::chrono::steady_clock;

// Strict check: n is the number of continuation bytes and min the smallest code point that needs
// that length. E2 82 AC gives n = 2 and decodes 0x2, 0x82, 0x20AC, which passes; C0 80 decodes to
// 0, below min 0x80, and fails as an overlong form.
bool IsUtf8(const char* data, uint32_t len) {
  const auto* s = reinterpret_cast<const unsigned char*>(data);
  uint32_t i = 0;
  while (i < len) {
    unsigned char c = s[i];
    uint32_t n;
    uint32_t min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, min = 0x10000;
    } else {
      return false;
    }
    // The lead byte and n more must fit: with len 3, i 1 and n 2, two bytes remain where three are
    // needed, so 2 <= 2 rejects it. The loop keeps i below len, so the subtraction can't wrap.
    if (len - i <= n) return false;
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for n = 1, 2 or 3.
    uint32_t cp = c & (0x3F >> n);
    for (uint32_t k = 1; k <= n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Rejects overlong forms, values past the end of Unicode, and the surrogate range, which UTF-8
    // may not encode.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// These types carry an id into the vars table and are reference counted. The others hold their
// value inside the PP_Var itself, so AddRef and Release ignore them.
bool IsObject(const PP_Var& v) {
  return v.type == PP_VARTYPE_STRING || v.type == PP_VARTYPE_ARRAY ||
         v.type == PP_VARTYPE_DICTIONARY;
}

PP_Var Undefined() {
  PP_Var v{};
  v.type = PP_VARTYPE_UNDEFINED;
  return v;
}

PP_Var NullVar() {
  PP_Var v{};
  v.type = PP_VARTYPE_NULL;
  return v;
}

// The software rasteriser's thread count, read when the display is made.
// It goes into the environment while the process loads, before main and
// before any thread: setenv while another thread reads the environment is a
// read of freed memory (set when the first display was made, it crashed a
// host's engine thread in getenv as the call's first picture came).
const bool kRasteriserThreadsSet = [] {
#if defined(__SANITIZE_THREAD__) || defined(KOLVANE_SANITIZED)
  // The rasteriser's own threads are not instrumented: under the thread
  // checker their locking shows as races, and the leak checker's tracer,
  // which stops every thread at exit, crashed now and then beside them as
  // the driver's exit handlers ended them. So it draws on the caller's thread
  // instead (unless the environment says otherwise).
  setenv("LP_NUM_THREADS", "0", 0);
#else
  // One rasteriser thread, unless the environment says otherwise. The area
  // is one 640 x 720 picture 15 times a second and every swap reads it back,
  // so the caller waits for the whole draw anyway: a thread per core only
  // adds the wake-ups and hand-overs of its tiles (a call's host took 0.113
  // CPU s per call-second in the rasteriser's 7 threads, 0.096 in one, for
  // the same pixels). One thread, not the caller's, keeps the drawing's CPU
  // apart from the host loop's in the call's figures.
  setenv("LP_NUM_THREADS", "1", 0);
#endif
  return true;
}();

}  // namespace

// One surfaceless display for the process, never terminated: terminating
// unloads the driver, and hosts made one after another would load it again.
void SharedDisplay(EGLDisplay* display, EGLConfig* config) {
  // The set-up is tried once per process. If it fails, later callers also get EGL_NO_DISPLAY, and
  // it isn't tried again.
  static std::once_flag once;
  static EGLDisplay shared = EGL_NO_DISPLAY;
  static EGLConfig shared_config = nullptr;
  (void)kRasteriserThreadsSet;
  std::call_once(once, [] {
    auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // The entry point is an extension, so it is looked up at run time. Without it the display
    // stays EGL_NO_DISPLAY and creating a graphics context returns 0.
    if (get_platform_display == nullptr) return;
    EGLDisplay d =
        get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, nullptr, nullptr)) return;
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint with_pbuffer[] = {EGL_RENDERABLE_TYPE,
                                   EGL_OPENGL_ES2_BIT,
                                   EGL_SURFACE_TYPE,
                                   EGL_PBUFFER_BIT,
                                   EGL_RED_SIZE,
                                   8,
                                   EGL_GREEN_SIZE,
                                   8,
                                   EGL_BLUE_SIZE,
                                   8,
                                   EGL_NONE};
    const EGLint any_surface[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, 0,
                                  EGL_NONE};
    EGLint n = 0;
    // A config with pbuffer support is preferred, then one with no surface requirement. Either
    // will do, since contexts are made current without a surface and draw into a framebuffer
    // object.
    if ((!eglChooseConfig(d, with_pbuffer, &shared_config, 1, &n) || n == 0) &&
        (!eglChooseConfig(d, any_surface, &shared_config, 1, &n) || n == 0))
      return;
    // Set last, so a caller that gets a real display also gets a config that was found.
    shared = d;
  });
  *display = shared;
  *config = shared_config;
}

// ---- the host's state ----

struct VarObject {
  PP_VarType type;
  // The first reference belongs to whoever receives the newly made var.
  int refs = 1;
  std::string text;
  // Each object var stored here or in entries holds one reference, which Release drops when the
  // container goes.
  std::vector<PP_Var> items;
  // Ordered by key bytes, which also fixes the order in which DictGetKeys lists the keys.
  std::map<std::string, PP_Var> entries;
};

// One GL context with its offscreen target and the results of its swaps. It has no destructor that
// frees the EGL and GL objects, so it must end in State::DestroyGraphics.
struct GraphicsContext {
  PP_Instance instance = 0;
  EGLContext egl = EGL_NO_CONTEXT;
  GLuint fbo = 0;
  GLuint color = 0;
  // Both sizes stay 0 until ResizeBuffers succeeds; a swap before that completes without producing
  // a picture.
  int width = 0;
  int height = 0;
  // Set by LoseContext and not cleared again: from then on resizing, swapping and GL calls on this
  // context are refused.
  bool lost = false;
  // True from an accepted swap until its completion runs; another swap in between gets
  // PP_ERROR_INPROGRESS.
  bool swap_in_flight = false;
  int swaps = 0;
  // What glReadPixels wrote at the last swap, kept for the next one: a fresh
  // buffer of the whole area each swap costs more than the copy out of it.
  std::vector<uint8_t> readback;
  // The picture of the last swap. The kept ones and the caller's share it: the
  // next swap writes into it again when no one else holds it any longer (the
  // caller has let go of what it took), else into a new one; a copy of the
  // whole area for the kept list each swap cost more than the drawing's
  // hand-over.
  std::shared_ptr<Picture> picture = std::make_shared<Picture>();
  // Every picture presented since TakePresentedPictures, when the host keeps
  // them: the loop may run several swaps between two looks of its caller.
  std::deque<std::shared_ptr<const Picture>> kept;
};

// The kind decides which fields count: rect and scale for a view, graphics for a drawing context.
// For a view, graphics stays null.
struct Resource {
  enum Kind { kView, kGraphics } kind;
  int refs = 1;
  PP_Instance instance = 0;
  PP_Rect rect{};
  float scale = 1.0f;
  std::unique_ptr<GraphicsContext> graphics;
};

// Stays in the table with alive false after the instance ends, so its responses and console lines
// can still be read.
struct InstanceRecord {
  bool alive = true;
  std::vector<nlohmann::json> responses;
  std::vector<ConsoleLine> console;
  // Holds one reference on the resource while it is bound; 0 means nothing is bound.
  PP_Resource bound = 0;
};

struct Task {
  Clock::time_point due;
  uint64_t seq;
  std::function<void()> run;
  // priority_queue puts the greatest element on top, so the comparison is reversed: a later task
  // is the lesser one. With equal due times the sequence number decides, so of seq 4 and seq 5
  // task 4 runs first.
  bool operator<(const Task& other) const {
    return due != other.due ? due > other.due : seq > other.seq;
  }
};

// The data behind Host, shared with the interface functions through g_state. No code here takes
// one of these locks while holding another, so there is no lock order to respect; nesting two
// would introduce one. The mutexes are not recursive.
struct Host::State {
  Host* host = nullptr;
  std::thread::id main_thread;

  // Loaded module.
  void* library = nullptr;
  PPP_GetInterface_Func get_interface = nullptr;
  PPP_ShutdownModule_Func shutdown = nullptr;
  const PPP_Instance* ppp_instance = nullptr;
  const PPP_Messaging* ppp_messaging = nullptr;
  const PPP_Graphics3D* ppp_graphics = nullptr;

  // Vars (any thread).
  mutable std::mutex var_lock;
  // Ids count up and are not reused, so a var kept after its last release finds nothing instead of
  // some other object.
  int64_t next_var = 1;
  std::map<int64_t, VarObject> vars;

  // Records (any thread).
  mutable std::mutex record_lock;
  std::map<PP_Instance, InstanceRecord> instances;
  // Names of the calls that were refused because they came from another thread; WrongThreadCalls
  // returns them.
  std::vector<std::string> wrong_thread;
  PP_Instance next_instance = 1;

  // Resources: counted on any thread, used on the main thread.
  mutable std::mutex resource_lock;
  // Starts at 1 because 0 stands for no resource throughout the interface.
  PP_Resource next_resource = 1;
  std::map<PP_Resource, Resource> resources;

  // Loop.
  mutable std::mutex task_lock;
  std::condition_variable task_wake;
  std::priority_queue<Task> tasks;
  uint64_t next_seq = 0;
  bool hold_swaps = false;
  // Completions of swaps made while hold_swaps is set, oldest first. They run only after
  // ReleaseHeldSwaps has posted them and the loop reaches them.
  std::deque<std::function<void(int32_t)>> held;
  std::atomic<bool> keep_presented{false};

  // EGL.
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  bool egl_tried = false;
  // The context last made current through MakeCurrent, which uses it to skip needless switches.
  // Code that changes the current context another way has to update this too, or GL calls would go
  // to the wrong context.
  EGLContext current = EGL_NO_CONTEXT;

  bool OnMainThread() const { return std::this_thread::get_id() == main_thread; }
  // Off the main thread this notes the name of the call and returns false, and the caller then
  // returns its own failure value. It takes record_lock, so it must be called without that lock.
  bool RequireMain(const char* call) {
    if (OnMainThread()) return true;
    std::lock_guard<std::mutex> guard(record_lock);
    wrong_thread.emplace_back(call);
    return false;
  }

  // Vars.
  PP_Var NewObject(PP_VarType type) {
    std::lock_guard<std::mutex> guard(var_lock);
    int64_t id = next_var++;
    vars[id].type = type;
    PP_Var v{};
    v.type = type;
    v.value.as_id = id;
    return v;
  }
  void AddRef(const PP_Var& v) {
    if (!IsObject(v)) return;
    std::lock_guard<std::mutex> guard(var_lock);
    auto it = vars.find(v.value.as_id);
    if (it != vars.end()) ++it->second.refs;
  }
  // Drops one reference and frees the object at zero, along with contents that reach zero with it.
  // A work list replaces recursion, since var_lock can't be taken twice and deep nesting would use
  // up the stack. For an array holding the only reference to a string, the array is erased first
  // and then the string.
  void Release(const PP_Var& first) {
    if (!IsObject(first)) return;
    std::lock_guard<std::mutex> guard(var_lock);
    std::vector<PP_Var> work{first};
    while (!work.empty()) {
      PP_Var v = work.back();
      work.pop_back();
      auto it = vars.find(v.value.as_id);
      if (it == vars.end() || --it->second.refs > 0) continue;
      // The contents are queued before the erase below, which destroys both containers.
      for (const PP_Var& item : it->second.items)
        if (IsObject(item)) work.push_back(item);
      for (const auto& entry : it->second.entries)
        if (IsObject(entry.second)) work.push_back(entry.second);
      vars.erase(it);
    }
  }
  // Under var_lock.
  VarObject* Find(const PP_Var& v, PP_VarType type) {
    // The pointer returned is good only while var_lock is held; after that another thread may
    // release the object.
    if (v.type != type) return nullptr;
    auto it = vars.find(v.value.as_id);
    return it == vars.end() ? nullptr : &it->second;
  }
  // The counterpart of AddRef for code that already holds var_lock, where AddRef would lock the
  // same mutex again.
  void RefLocked(const PP_Var& v) {
    if (!IsObject(v)) return;
    auto it = vars.find(v.value.as_id);
    if (it != vars.end()) ++it->second.refs;
  }

  // Loop.
  void Post(int32_t delay_ms, std::function<void()> run) {
    {
      std::lock_guard<std::mutex> guard(task_lock);
      // A negative delay counts as zero. The sequence number is taken under the lock, so tasks
      // with the same due time run in the order they were queued.
      tasks.push(Task{Clock::now() + std::chrono::milliseconds(delay_ms < 0 ? 0 : delay_ms),
                      next_seq++, std::move(run)});
    }
    task_wake.notify_all();
  }
  // Runs one due task; false when none is due.
  bool RunOne(bool ignore_delay) {
    std::function<void()> run;
    {
      std::lock_guard<std::mutex> guard(task_lock);
      if (tasks.empty() || (!ignore_delay && tasks.top().due > Clock::now())) return false;
      // top() gives a const reference, so the cast allows a move instead of a copy. The order
      // depends on due and seq alone, so emptying run doesn't disturb the pop that follows.
      run = std::move(const_cast<Task&>(tasks.top()).run);
      tasks.pop();
    }
    // Runs with the lock released, because a task may post further tasks.
    run();
    return true;
  }

  // EGL.
  bool InitEgl() {
    // One attempt per host; after a failure display stays EGL_NO_DISPLAY and each call returns
    // false.
    if (!egl_tried) {
      egl_tried = true;
      SharedDisplay(&display, &config);
    }
    return display != EGL_NO_DISPLAY;
  }
  bool MakeCurrent(GraphicsContext* g) {
    if (g->egl == current) return true;
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, g->egl)) return false;
    current = g->egl;
    return true;
  }
  // Main thread, under no lock: the graphics context of a resource.
  GraphicsContext* Graphics(PP_Resource r) {
    // The pointer is used after this lock is gone. That works on the main thread because contexts
    // are destroyed there alone: it holds until the caller releases the resource or runs a task.
    std::lock_guard<std::mutex> guard(resource_lock);
    auto it = resources.find(r);
    if (it == resources.end() || it->second.kind != Resource::kGraphics) return nullptr;
    return it->second.graphics.get();
  }
  void DestroyGraphics(std::unique_ptr<GraphicsContext> g) {
    if (!g || g->egl == EGL_NO_CONTEXT) return;
    // GL names can be deleted only while their context is current. If it can't be made current,
    // destroying the context below disposes of them, as it shares objects with no other.
    if (MakeCurrent(g.get())) {
      if (g->fbo) glDeleteFramebuffers(1, &g->fbo);
      if (g->color) glDeleteTextures(1, &g->color);
    }
    // Unbound before it is destroyed, since EGL postpones destroying a context that is still
    // current. Clearing current also stops a later context with the same handle value from being
    // mistaken for one already bound.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    current = EGL_NO_CONTEXT;
    eglDestroyContext(display, g->egl);
  }
  void ReleaseResource(PP_Resource r) {
    // Takes ownership out of the table under the lock, so the GL work happens after the lock is
    // released.
    std::unique_ptr<GraphicsContext> gone;
    {
      std::lock_guard<std::mutex> guard(resource_lock);
      auto it = resources.find(r);
      if (it == resources.end() || --it->second.refs > 0) return;
      gone = std::move(it->second.graphics);
      resources.erase(it);
    }
    // Views end here, as they have no graphics to destroy.
    if (!gone) return;
    if (OnMainThread()) {
      DestroyGraphics(std::move(gone));
    } else {
      // GL objects belong to the main thread.
      auto* raw = gone.release();
      // std::function needs a copyable callable, which a captured unique_ptr would prevent. The
      // raw pointer carries ownership until the task takes it back.
      Post(0, [this, raw] { DestroyGraphics(std::unique_ptr<GraphicsContext>(raw)); });
    }
  }
  void AddRefResource(PP_Resource r) {
    std::lock_guard<std::mutex> guard(resource_lock);
    auto it = resources.find(r);
    if (it != resources.end()) ++it->second.refs;
  }

  // Needs record_lock. Null for an unknown id; an instance that has ended is still found, so
  // callers test alive as well.
  InstanceRecord* Record(PP_Instance instance) {
    auto it = instances.find(instance);
    return it == instances.end() ? nullptr : &it->second;
  }

  // Strings come back as they are and other types as JSON text: the string a gives a without
  // quotes, the integer 5 gives 5. The lock covers the string branch alone, because VarToJson
  // takes it itself.
  std::string VarText(const PP_Var& v) {
    if (v.type == PP_VARTYPE_STRING) {
      std::lock_guard<std::mutex> guard(var_lock);
      VarObject* o = Find(v, PP_VARTYPE_STRING);
      return o ? o->text : std::string();
    }
    return host->VarToJson(v).dump();
  }
};

namespace {

// The interface functions have no host argument, so they find the state here. It serves one host
// at a time.
Host::State* g_state = nullptr;

// ---- PPB_Core ----
void CoreAddRefResource(PP_Resource r) {
  g_state->AddRefResource(r);
}
void CoreReleaseResource(PP_Resource r) {
  g_state->ReleaseResource(r);
}
// Wall-clock seconds since the epoch, unlike the loop's steady clock, so changing the system time
// moves this value but not the due times of tasks.
PP_Time CoreGetTime() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
// May be called from any thread. Even with no delay the callback goes through the queue, so it
// never runs inside this call.
void CoreCallOnMainThread(int32_t delay_ms, PP_CompletionCallback cb, int32_t result) {
  if (cb.func == nullptr) return;
  g_state->Post(delay_ms, [cb, result] { cb.func(cb.user_data, result); });
}
PP_Bool CoreIsMainThread() {
  return g_state->OnMainThread() ? PP_TRUE : PP_FALSE;
}
const PPB_Core kCore = {CoreAddRefResource, CoreReleaseResource, CoreGetTime, CoreCallOnMainThread,
                        CoreIsMainThread};

// ---- PPB_Var ----
void VarAddRef(PP_Var v) {
  g_state->AddRef(v);
}
void VarRelease(PP_Var v) {
  g_state->Release(v);
}
PP_Var VarFromUtf8(const char* data, uint32_t len) {
  // Null data is accepted with length 0 and gives an empty string. Null data with a length, or
  // bytes that aren't UTF-8, give a null var.
  if (data == nullptr && len != 0) return NullVar();
  if (len != 0 && !IsUtf8(data, len)) return NullVar();
  PP_Var v = g_state->NewObject(PP_VARTYPE_STRING);
  std::lock_guard<std::mutex> guard(g_state->var_lock);
  // Filling the text under a second lock is enough, as no one else has this id yet. Text isn't
  // changed after this point, and VarToUtf8 relies on that.
  g_state->vars[v.value.as_id].text.assign(data ? data : "", len);
  return v;
}
// The pointer leads into the object itself and outlives the lock: it is valid as long as the
// caller holds a reference. The length matters because the text may contain zero bytes.
const char* VarToUtf8(PP_Var v, uint32_t* len) {
  std::lock_guard<std::mutex> guard(g_state->var_lock);
  VarObject* o = g_state->Find(v, PP_VARTYPE_STRING);
  if (o == nullptr) {
    if (len) *len = 0;
    return nullptr;
  }
  if (len) *len = static_cast<uint32_t>(o->text.size());
  return o->text.c_str();
}
const PPB_Var kVar = {VarAddRef, VarRelease, VarFromUtf8, VarToUtf8};

// ---- PPB_VarArray ----
// Bounds what one Set or SetLength may allocate.
constexpr uint32_t kMaxArrayLength = 1u << 20;
PP_Var ArrayCreate() {
  return g_state->NewObject(PP_VARTYPE_ARRAY);
}
PP_Var ArrayGet(PP_Var array, uint32_t index) {
  std::lock_guard<std::mutex> guard(g_state->var_lock);
  VarObject* o = g_state->Find(array, PP_VARTYPE_ARRAY);
  if (o == nullptr || index >= o->items.size()) return Undefined();
  PP_Var v = o->items[index];
  // The caller receives a reference of its own. It is counted under the same lock as the read, so
  // another thread can't free the item in between.
  g_state->RefLocked(v);
  return v;
}
PP_Bool ArraySetLength(PP_Var array, uint32_t length);
PP_Bool ArraySet(PP_Var array, uint32_t index, PP_Var value) {
  PP_Var old = Undefined();
  {
    std::lock_guard<std::mutex> guard(g_state->var_lock);
    VarObject* o = g_state->Find(array, PP_VARTYPE_ARRAY);
    if (o == nullptr || index >= kMaxArrayLength) return PP_FALSE;
    // Writing past the end fills the gap: index 3 on an empty array gives length 4, with items 0
    // to 2 undefined.
    if (index >= o->items.size()) o->items.resize(index + 1, Undefined());
    // The new value is counted before the old one is released, so storing a var over itself can't
    // drop it to zero. The caller keeps its own reference.
    g_state->RefLocked(value);
    old = o->items[index];
    o->items[index] = value;
  }
  // Outside the block because Release takes var_lock itself.
  g_state->Release(old);
  return PP_TRUE;
}
uint32_t ArrayGetLength(PP_Var array) {
  std::lock_guard<std::mutex> guard(g_state->var_lock);
  VarObject* o = g_state->Find(array, PP_VARTYPE_ARRAY);
  return o ? static_cast<uint32_t>(o->items.size()) : 0;
}
PP_Bool ArraySetLength(PP_Var array, uint32_t length) {
  // A length may equal the limit while an index must be below it, so both paths cap an array at
  // 1048576 items.
  if (length > kMaxArrayLength) return PP_FALSE;
  std::vector<PP_Var> dropped;
  {
    std::lock_guard<std::mutex> guard(g_state->var_lock);
    VarObject* o = g_state->Find(array, PP_VARTYPE_ARRAY);
    if (o == nullptr) return PP_FALSE;
    // Shrinking copies the cut items out so they can be released after the lock. From length 5 to
    // 2, items 2, 3 and 4 are dropped.
    if (length < o->items.size()) dropped.assign(o->items.begin() + length, o->items.end());
    o->items.resize(length, Undefined());
  }
  for (const PP_Var& v : dropped) g_state->Release(v);
  return PP_TRUE;
}
const PPB_VarArray kVarArray = {ArrayCreate, ArrayGet, ArraySet, ArrayGetLength, ArraySetLength};

// ---- PPB_VarDictionary ----
bool KeyText(const PP_Var& key, std::string* text) {
  VarObject* k = g_state->Find(key, PP_VARTYPE_STRING);
  if (k == nullptr) return false;
  *text = k->text;
  return true;
}
PP_Var DictCreate() {
  return g_state->NewObject(PP_VARTYPE_DICTIONARY);
}
PP_Var DictGet(PP_Var dict, PP_Var key) {
  std::lock_guard<std::mutex> guard(g_state->var_lock);
  VarObject* o = g_state->Find(dict, PP_VARTYPE_DICTIONARY);
  std::string k;
  // A bad dictionary, a key that isn't a string and a missing entry all look the same to the
  // caller: undefined.
  if (o == nullptr || !KeyText(key, &k)) return Undefined();
  auto it = o->entries.find(k);
  if (it == o->entries.end()) return Undefined();
  g_state->RefLocked(it->second);
  return it->second;
}
PP_Bool DictSet(PP_Var dict, PP_Var key, PP_Var value) {
  PP_Var old = Undefined();
  {
    std::lock_guard<std::mutex> guard(g_state->var_lock);
    VarObject* o = g_state->Find(dict, PP_VARTYPE_DICTIONARY);
    std::string k;
    if (o == nullptr || !KeyText(key, &k)) return PP_FALSE;
    // Only the value gains a reference. The key is stored as copied text, so the caller may
    // release its key var straight away.
    g_state->RefLocked(value);
    auto it = o->entries.find(k);
    if (it != o->entries.end()) {
      old = it->second;
      it->second = value;
    } else {
      o->entries.emplace(k, value);
    }
  }
  // After an insertion old is still undefined, which Release ignores; after a replacement it
  // carries the dictionary's former reference.
  g_state->Release(old);
  return PP_TRUE;
}
void DictDelete(PP_Var dict, PP_Var key) {
  PP_Var old = Undefined();
  {
    std::lock_guard<std::mutex> guard(g_state->var_lock);
    VarObject* o = g_state->Find(dict, PP_VARTYPE_DICTIONARY);
    std::string k;
    if (o == nullptr || !KeyText(key, &k)) return;
    auto it = o->entries.find(k);
    if (it == o->entries.end()) return;
    old = it->second;
    o->entries.erase(it);
  }
  g_state->Release(old);
}
PP_Bool DictHasKey(PP_Var dict, PP_Var key) {
  std::lock_guard<std::mutex> guard(g_state->var_lock);
  VarObject* o = g_state->Find(dict, PP_VARTYPE_DICTIONARY);
  std::string k;
  if (o == nullptr || !KeyText(key, &k)) return PP_FALSE;
  return o->entries.count(k) ? PP_TRUE : PP_FALSE;
}
PP_Var DictGetKeys(PP_Var dict) {
  std::vector<std::string> keys;
  {
    std::lock_guard<std::mutex> guard(g_state->var_lock);
    VarObject* o = g_state->Find(dict, PP_VARTYPE_DICTIONARY);
    if (o == nullptr) return NullVar();
    // The names are copied first because creating the array and its strings takes var_lock again
    // for each step.
    for (const auto& e : o->entries) keys.push_back(e.first);
  }
  PP_Var array = ArrayCreate();
  for (uint32_t i = 0; i < keys.size(); ++i) {
    PP_Var k = VarFromUtf8(keys[i].data(), static_cast<uint32_t>(keys[i].size()));
    ArraySet(array, i, k);
    // ArraySet added the array's reference, so the one from creating the string is dropped here.
    g_state->Release(k);
  }
  return array;
}
const PPB_VarDictionary kVarDictionary = {DictCreate, DictGet,    DictSet,
                                          DictDelete, DictHasKey, DictGetKeys};

// ---- PPB_Messaging, PPB_Console, PPB_Instance ----
void MessagingPostMessage(PP_Instance instance, PP_Var message) {
  if (!g_state->RequireMain("PPB_Messaging.PostMessage")) return;
  // Converted before record_lock is taken, so the two locks don't nest. The record holds JSON and
  // no var, which leaves the module free to release its message.
  nlohmann::json value = g_state->host->VarToJson(message);
  std::lock_guard<std::mutex> guard(g_state->record_lock);
  InstanceRecord* r = g_state->Record(instance);
  if (r == nullptr || !r->alive) return;
  r->responses.push_back(value);
}
const PPB_Messaging kMessaging = {MessagingPostMessage};

bool g_echo = false;

// Accepted from any thread, unlike PostMessage. The text is made before record_lock is taken, for
// the same reason as there.
void ConsoleLog(PP_Instance instance, PP_LogLevel level, PP_Var value) {
  std::string text = g_state->VarText(value);
  if (g_echo) std::fprintf(stderr, "console[%d] %d: %s\n", instance, level, text.c_str());
  std::lock_guard<std::mutex> guard(g_state->record_lock);
  InstanceRecord* r = g_state->Record(instance);
  if (r == nullptr || !r->alive) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Monotonic milliseconds: 2 s and 345678901 ns give 2000 + 345 = 2345. They can be compared with
  // other readings of that clock, not with the time of day.
  r->console.push_back(
      ConsoleLine{level, std::move(text), static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000});
}
const PPB_Console kConsole = {ConsoleLog};

// While set, every BindGraphics call fails. It is copied from the host's own setting in LoadModule
// and CreateInstance, so a changed setting takes effect at the next of those.
bool g_refuse_bind = false;

// Device 0 unbinds. Otherwise the device must be a graphics context made for this same instance,
// and the binding keeps it alive even if the module drops its own reference.
PP_Bool InstanceBindGraphics(PP_Instance instance, PP_Resource device) {
  if (!g_state->RequireMain("PPB_Instance.BindGraphics")) return PP_FALSE;
  if (g_refuse_bind) return PP_FALSE;
  if (device != 0) {
    std::lock_guard<std::mutex> guard(g_state->resource_lock);
    auto it = g_state->resources.find(device);
    if (it == g_state->resources.end() || it->second.kind != Resource::kGraphics ||
        it->second.instance != instance)
      return PP_FALSE;
    ++it->second.refs;  // held while bound
  }
  PP_Resource old = 0;
  {
    std::lock_guard<std::mutex> guard(g_state->record_lock);
    InstanceRecord* r = g_state->Record(instance);
    if (r == nullptr || !r->alive) {
      // There is no live record to hold the reference taken above, so it is given back below.
      if (device != 0) old = device;
    } else {
      // Binding the same device again adds one reference and releases one, so its count ends up
      // unchanged.
      old = r->bound;
      r->bound = device;
    }
  }
  if (old != 0) g_state->ReleaseResource(old);
  return PP_TRUE;
}
PP_Bool InstanceIsFullFrame(PP_Instance) {
  return PP_FALSE;
}
const PPB_Instance kInstance = {InstanceBindGraphics, InstanceIsFullFrame};

// ---- PPB_View ----
PP_Bool ViewIsView(PP_Resource r) {
  if (!g_state->RequireMain("PPB_View.IsView")) return PP_FALSE;
  std::lock_guard<std::mutex> guard(g_state->resource_lock);
  auto it = g_state->resources.find(r);
  return it != g_state->resources.end() && it->second.kind == Resource::kView ? PP_TRUE : PP_FALSE;
}
PP_Bool ViewGetRect(PP_Resource r, PP_Rect* rect) {
  if (!g_state->RequireMain("PPB_View.GetRect") || rect == nullptr) return PP_FALSE;
  std::lock_guard<std::mutex> guard(g_state->resource_lock);
  auto it = g_state->resources.find(r);
  if (it == g_state->resources.end() || it->second.kind != Resource::kView) return PP_FALSE;
  *rect = it->second.rect;
  return PP_TRUE;
}
float ViewGetDeviceScale(PP_Resource r) {
  if (!g_state->RequireMain("PPB_View.GetDeviceScale")) return 0.0f;
  std::lock_guard<std::mutex> guard(g_state->resource_lock);
  auto it = g_state->resources.find(r);
  if (it == g_state->resources.end() || it->second.kind != Resource::kView) return 0.0f;
  return it->second.scale;
}
const PPB_View kView = {ViewIsView, ViewGetRect, ViewGetDeviceScale};

// ---- PPB_Graphics3D ----
PP_Resource GraphicsCreate(PP_Instance instance, PP_Resource, const int32_t attribs[]) {
  if (!g_state->RequireMain("PPB_Graphics3D.Create")) return 0;
  {
    std::lock_guard<std::mutex> guard(g_state->record_lock);
    InstanceRecord* r = g_state->Record(instance);
    if (r == nullptr || !r->alive) return 0;
  }
  // Only colour sizes of 8 (or unset) and no depth, stencil or multisampling.
  for (const int32_t* a = attribs; a != nullptr && a[0] != PP_GRAPHICS3DATTRIB_NONE; a += 2) {
    switch (a[0]) {
      case PP_GRAPHICS3DATTRIB_RED_SIZE:
      case PP_GRAPHICS3DATTRIB_GREEN_SIZE:
      case PP_GRAPHICS3DATTRIB_BLUE_SIZE:
        if (a[1] != 8 && a[1] != 0) return 0;
        break;
      case PP_GRAPHICS3DATTRIB_ALPHA_SIZE:
      case PP_GRAPHICS3DATTRIB_DEPTH_SIZE:
      case PP_GRAPHICS3DATTRIB_STENCIL_SIZE:
      case PP_GRAPHICS3DATTRIB_SAMPLES:
      case PP_GRAPHICS3DATTRIB_SAMPLE_BUFFERS:
        if (a[1] != 0) return 0;
        break;
      // Accepted but not used: the size comes from ResizeBuffers.
      case PP_GRAPHICS3DATTRIB_WIDTH:
      case PP_GRAPHICS3DATTRIB_HEIGHT:
        break;
      default:
        return 0;
    }
  }
  if (!g_state->InitEgl()) return 0;
  const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  auto g = std::make_unique<GraphicsContext>();
  g->instance = instance;
  g->egl = eglCreateContext(g_state->display, g_state->config, EGL_NO_CONTEXT, context_attribs);
  if (g->egl == EGL_NO_CONTEXT) return 0;
  if (!g_state->MakeCurrent(g.get())) {
    // Destroyed by hand, because dropping the GraphicsContext would not free the EGL context.
    eglDestroyContext(g_state->display, g->egl);
    return 0;
  }
  glGenFramebuffers(1, &g->fbo);
  glGenTextures(1, &g->color);
  // With no surface there is no default framebuffer to draw into, so this one is left bound and
  // the module's drawing lands in it.
  glBindFramebuffer(GL_FRAMEBUFFER, g->fbo);
  std::lock_guard<std::mutex> guard(g_state->resource_lock);
  PP_Resource id = g_state->next_resource++;
  Resource& res = g_state->resources[id];
  res.kind = Resource::kGraphics;
  res.instance = instance;
  res.graphics = std::move(g);
  return id;
}
PP_Bool GraphicsIsGraphics3D(PP_Resource r) {
  if (!g_state->RequireMain("PPB_Graphics3D.IsGraphics3D")) return PP_FALSE;
  return g_state->Graphics(r) ? PP_TRUE : PP_FALSE;
}
int32_t GraphicsResizeBuffers(PP_Resource r, int32_t width, int32_t height) {
  if (!g_state->RequireMain("PPB_Graphics3D.ResizeBuffers")) return PP_ERROR_WRONG_THREAD;
  GraphicsContext* g = g_state->Graphics(r);
  if (g == nullptr) return PP_ERROR_BADRESOURCE;
  if (g->lost) return PP_ERROR_CONTEXT_LOST;
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return PP_ERROR_BADARGUMENT;
  if (!g_state->MakeCurrent(g)) return PP_ERROR_FAILED;
  // The back buffer: an RGBA8 colour attachment of the requested size (the
  // software rasteriser draws and reads four-byte pixels on its fast paths;
  // the picture keeps only the colour, the same as an RGB8 one would).
  GLint unit = 0;
  // The module uses this same context, so its active unit and the texture bound to unit 0 are
  // saved here and put back below. The binding is restored before the unit, because it belongs to
  // unit 0.
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  GLint bound = 0;
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, g->color);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, g->fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g->color, 0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  glActiveTexture(static_cast<GLenum>(unit));
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return PP_ERROR_FAILED;
  g->width = width;
  g->height = height;
  return PP_OK;
}
// Captures the picture immediately and reports completion later through the loop. Accepted swaps
// return PP_OK_COMPLETIONPENDING, and the result reaches the module through the callback.
int32_t GraphicsSwapBuffers(PP_Resource r, PP_CompletionCallback cb) {
  if (!g_state->RequireMain("PPB_Graphics3D.SwapBuffers")) return PP_ERROR_WRONG_THREAD;
  GraphicsContext* g = g_state->Graphics(r);
  if (g == nullptr) return PP_ERROR_BADRESOURCE;
  if (g->lost) return PP_ERROR_CONTEXT_LOST;
  if (g->swap_in_flight) return PP_ERROR_INPROGRESS;
  if (cb.func == nullptr) return PP_ERROR_BADARGUMENT;
  // Without a size, or if the context can't be made current, no new picture is made, yet the swap
  // is still counted and completed.
  if (g->width > 0 && g->height > 0 && g_state->MakeCurrent(g)) {
    std::vector<uint8_t>& rgba = g->readback;
    rgba.resize(static_cast<size_t>(g->width) * g->height * 4);
    GLint alignment = 4;
    // The pack alignment is the module's state, so it is restored after the read. RGBA rows are
    // multiples of four bytes, so an alignment of 4 adds no padding and each row takes exactly
    // width * 4 bytes.
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, g->width, g->height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    if (g->picture.use_count() != 1) g->picture = std::make_shared<Picture>();
    Picture& p = *g->picture;
    p.width = g->width;
    p.height = g->height;
    p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
    for (int y = 0; y < p.height; ++y) {
      // GL's first row is the bottom one.
      const uint8_t* src = &rgba[static_cast<size_t>(p.height - 1 - y) * p.width * 4];
      // Source rows run bottom up and these run top down: in a 3 x 2 picture, y = 0 copies from
      // byte 12 of the readback to byte 0 here, and y = 1 from byte 0 to byte 9.
      uint8_t* dst = &p.rgb[static_cast<size_t>(y) * p.width * 3];
      // A pixel at a time as one four-byte word, each store's fourth byte
      // overwritten by the next pixel's first; the last pixel by its bytes.
      int x = 0;
      // With width 3 the word copies write bytes 0 to 3 and 3 to 6, and the last pixel writes 6 to
      // 8. A word copy there would write byte 9, which on the last row lies past the end of the
      // buffer.
      for (; x + 1 < p.width; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 4);
      std::memcpy(dst + 3 * x, src + 4 * x, 3);
    }
    if (g_state->keep_presented.load()) {
      // Bounded: a caller that stops taking them loses the oldest.
      if (g->kept.size() >= Host::kMaxKeptPictures) g->kept.pop_front();
      // Sharing the picture raises its use count, so the next swap allocates another instead of
      // drawing over this one.
      g->kept.push_back(g->picture);
    }
  }
  ++g->swaps;
  g->swap_in_flight = true;
  g_state->AddRefResource(r);  // the completion keeps the context alive
  auto complete = [r, cb](int32_t result) {
    // Looked up again by id instead of capturing the pointer. The flag is cleared before the
    // callback runs, so the callback can start the next swap itself.
    if (GraphicsContext* gc = g_state->Graphics(r)) gc->swap_in_flight = false;
    // Gives back the reference taken for the swap. If the module has dropped its own, the context
    // is destroyed here, before the callback.
    g_state->ReleaseResource(r);
    cb.func(cb.user_data, result);
  };
  bool hold;
  {
    std::lock_guard<std::mutex> guard(g_state->task_lock);
    // Reading the flag and queueing the completion happen under one lock, so a concurrent change
    // of the hold can't fall between them.
    hold = g_state->hold_swaps;
    if (hold) g_state->held.push_back(complete);
  }
  // Post takes task_lock itself, so this waits until the block above has released it.
  if (!hold) g_state->Post(0, [complete] { complete(PP_OK); });
  return PP_OK_COMPLETIONPENDING;
}
const PPB_Graphics3D kGraphics3D = {GraphicsCreate, GraphicsIsGraphics3D, GraphicsResizeBuffers,
                                    GraphicsSwapBuffers};

// ---- PPB_OpenGLES2: each call checks thread and context, then draws. ----
bool GlEnter(PP_Resource context, const char* name) {
  if (!g_state->RequireMain(name)) return false;
  GraphicsContext* g = g_state->Graphics(context);
  if (g == nullptr || g->lost) return false;
  return g_state->MakeCurrent(g);
}

#define HOST_GL_FUNCTION(ret, name, params, args)    \
  ret HostGl##name PPAPI_GLES2_PARAMS params {       \
    if (!GlEnter(context, "gl" #name)) return ret(); \
    return gl##name args;                            \
  }
// The same list generates the wrappers and fills the table below, which keeps the entries and
// their functions in the same order.
PPAPI_GLES2_FUNCTIONS(HOST_GL_FUNCTION)
#undef HOST_GL_FUNCTION

#define HOST_GL_ENTRY(ret, name, params, args) HostGl##name,
const PPB_OpenGLES2 kGles2 = {PPAPI_GLES2_FUNCTIONS(HOST_GL_ENTRY)};
#undef HOST_GL_ENTRY

// While set, GetInterface answers null for the GLES2 table, as it does for a name it doesn't know.
bool g_omit_gles2 = false;

}  // namespace

const void* Host::GetInterface(const char* name) {
  if (name == nullptr || g_state == nullptr) return nullptr;
  const std::string n(name);
  if (n == PPB_CORE_INTERFACE) return &kCore;
  if (n == PPB_VAR_INTERFACE) return &kVar;
  if (n == PPB_VAR_ARRAY_INTERFACE) return &kVarArray;
  if (n == PPB_VAR_DICTIONARY_INTERFACE) return &kVarDictionary;
  if (n == PPB_MESSAGING_INTERFACE) return &kMessaging;
  if (n == PPB_CONSOLE_INTERFACE) return &kConsole;
  if (n == PPB_INSTANCE_INTERFACE) return &kInstance;
  if (n == PPB_VIEW_INTERFACE) return &kView;
  if (n == PPB_GRAPHICS_3D_INTERFACE) return &kGraphics3D;
  if (n == PPB_OPENGLES2_INTERFACE) return g_omit_gles2 ? nullptr : &kGles2;
  return nullptr;
}

// The constructing thread becomes the main thread, which the RequireMain and OnMainThread checks
// compare against.
Host::Host() : state_(std::make_unique<State>()) {
  state_->host = this;
  state_->main_thread = std::this_thread::get_id();
  g_state = state_.get();
}

// The order matters: instances end first, then callbacks run while the module is loaded, then
// shutdown, then what is left of the graphics. The library is closed last, since callbacks and
// interface pointers lead into its code.
Host::~Host() {
  State& s = *state_;
  std::vector<PP_Instance> alive;
  {
    std::lock_guard<std::mutex> guard(s.record_lock);
    for (const auto& r : s.instances)
      if (r.second.alive) alive.push_back(r.first);
  }
  // The ids were gathered first because DestroyInstance takes record_lock and calls the module.
  for (PP_Instance i : alive) DestroyInstance(i);
  ReleaseHeldSwaps();
  // Every task runs once, so the data bound to callbacks is freed.
  for (int i = 0; i < 100000 && s.RunOne(true); ++i) {
  }
  // Set only once the module has initialised, so a failed load isn't shut down.
  if (s.shutdown != nullptr) s.shutdown();
  ReleaseHeldSwaps();
  // Shutdown may have posted more work, and its code is still loaded. The cap stops a task that
  // keeps posting itself from holding the destructor forever.
  for (int i = 0; i < 100000 && s.RunOne(true); ++i) {
  }
  std::map<PP_Resource, Resource> left;
  {
    std::lock_guard<std::mutex> guard(s.resource_lock);
    left.swap(s.resources);
  }
  // These are resources the module never released. DestroyGraphics ignores the null graphics of
  // views.
  for (auto& r : left) s.DestroyGraphics(std::move(r.second.graphics));
  // The display stays initialised for the process (SharedDisplay).
  if (s.display != EGL_NO_DISPLAY)
    eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (s.library != nullptr) dlclose(s.library);
  g_state = nullptr;
}

void Host::set_keep_presented(bool keep) { state_->keep_presented.store(keep); }

std::vector<std::shared_ptr<const Picture>> Host::TakePresentedPictures(PP_Instance instance) {
  PP_Resource bound = 0;
  {
    std::lock_guard<std::mutex> guard(state_->record_lock);
    auto it = state_->instances.find(instance);
    if (it != state_->instances.end()) bound = it->second.bound;
  }
  std::vector<std::shared_ptr<const Picture>> out;
  // Hands over the kept pictures, oldest first, and empties the list. With nothing bound the id is
  // 0, which matches no resource, so the result is empty. Call on the main thread.
  if (GraphicsContext* g = state_->Graphics(bound)) {
    out.assign(std::make_move_iterator(g->kept.begin()), std::make_move_iterator(g->kept.end()));
    g->kept.clear();
  }
  return out;
}

// Turning the hold off affects later swaps only; those already held wait for ReleaseHeldSwaps.
void Host::set_hold_swaps(bool hold) {
  std::lock_guard<std::mutex> guard(state_->task_lock);
  state_->hold_swaps = hold;
}

bool Host::LoadModule(const std::string& path, std::string* error) {
  // RTLD_NOW makes a missing symbol fail here instead of at its first use, and RTLD_LOCAL keeps
  // the module's symbols from resolving those of libraries loaded later.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    if (error) *error = dlerror();
    return false;
  }
  auto init = reinterpret_cast<PPP_InitializeModule_Func>(dlsym(library, "PPP_InitializeModule"));
  auto get = reinterpret_cast<PPP_GetInterface_Func>(dlsym(library, "PPP_GetInterface"));
  auto shutdown = reinterpret_cast<PPP_ShutdownModule_Func>(dlsym(library, "PPP_ShutdownModule"));
  if (init == nullptr || get == nullptr || shutdown == nullptr) {
    if (error)
      *error = "the module lacks PPP_InitializeModule, PPP_GetInterface or PPP_ShutdownModule";
    dlclose(library);
    return false;
  }
  // Stored before the module is initialised, so the destructor closes the library even if that
  // fails.
  state_->library = library;
  return LoadModule(init, get, shutdown, error);
}

bool Host::LoadModule(PPP_InitializeModule_Func initialize, PPP_GetInterface_Func get_interface,
                      PPP_ShutdownModule_Func shutdown, std::string* error) {
  // Copied before initialize, since the module may ask for interfaces from inside it.
  g_omit_gles2 = omit_gles2_;
  g_refuse_bind = refuse_bind_;
  g_echo = echo_;
  if (initialize(1, &Host::GetInterface) != PP_OK) {
    if (error) *error = "PPP_InitializeModule failed";
    return false;
  }
  state_->get_interface = get_interface;
  state_->shutdown = shutdown;
  state_->ppp_instance = static_cast<const PPP_Instance*>(get_interface(PPP_INSTANCE_INTERFACE));
  state_->ppp_messaging = static_cast<const PPP_Messaging*>(get_interface(PPP_MESSAGING_INTERFACE));
  state_->ppp_graphics =
      static_cast<const PPP_Graphics3D*>(get_interface(PPP_GRAPHICS_3D_INTERFACE));
  // The instance interface is required. Messaging and graphics are optional, and their pointers
  // are tested where they are used.
  if (state_->ppp_instance == nullptr) {
    if (error) *error = "the module offers no instance interface";
    return false;
  }
  return true;
}

PP_Instance Host::CreateInstance(const Attributes& attributes) {
  State& s = *state_;
  if (s.ppp_instance == nullptr) return 0;
  g_refuse_bind = refuse_bind_;
  g_echo = echo_;
  PP_Instance id;
  {
    std::lock_guard<std::mutex> guard(s.record_lock);
    id = s.next_instance++;
    // The record is created before DidCreate, so what the module logs, posts or binds during that
    // call finds a live instance.
    s.instances[id];
  }
  std::vector<const char*> names, values;
  for (const auto& a : attributes) {
    // These pointers lead into the caller's attribute strings and the local vectors, so they last
    // only for the DidCreate call.
    names.push_back(a.first.c_str());
    values.push_back(a.second.c_str());
  }
  PP_Bool ok = s.ppp_instance->DidCreate(id, static_cast<uint32_t>(names.size()), names.data(),
                                         values.data());
  if (ok != PP_TRUE) {
    PP_Resource bound = 0;
    {
      std::lock_guard<std::mutex> guard(s.record_lock);
      InstanceRecord& r = s.instances[id];
      // The module refused. Marking the record dead means no DidDestroy follows, and the binding
      // it may already have made is taken out and released after the lock.
      r.alive = false;
      std::swap(bound, r.bound);
    }
    if (bound) s.ReleaseResource(bound);
    return 0;
  }
  return id;
}

void Host::DestroyInstance(PP_Instance instance) {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> guard(s.record_lock);
    InstanceRecord* r = s.Record(instance);
    if (r == nullptr || !r->alive) return;
  }
  // The instance still counts as alive here, so its last messages and console lines are recorded.
  if (s.ppp_instance) s.ppp_instance->DidDestroy(instance);
  PP_Resource bound = 0;
  {
    std::lock_guard<std::mutex> guard(s.record_lock);
    // Looked up again because the lock was given up for the call. Records are not erased, so it is
    // still there.
    InstanceRecord* r = s.Record(instance);
    r->alive = false;
    std::swap(bound, r->bound);
  }
  if (bound) s.ReleaseResource(bound);
}

bool Host::IsInstanceAlive(PP_Instance instance) const {
  std::lock_guard<std::mutex> guard(state_->record_lock);
  auto it = state_->instances.find(instance);
  return it != state_->instances.end() && it->second.alive;
}

void Host::SetView(PP_Instance instance, int32_t width, int32_t height, float scale) {
  State& s = *state_;
  if (!IsInstanceAlive(instance) || s.ppp_instance == nullptr) return;
  PP_Resource id;
  {
    std::lock_guard<std::mutex> guard(s.resource_lock);
    id = s.next_resource++;
    Resource& r = s.resources[id];
    r.kind = Resource::kView;
    r.instance = instance;
    r.rect.size.width = width;
    r.rect.size.height = height;
    r.scale = scale;
  }
  s.ppp_instance->DidChangeView(instance, id);
  // Drops the host's reference. The view lives on only if the module added one of its own during
  // DidChangeView.
  s.ReleaseResource(id);
}

void Host::PostMessage(PP_Instance instance, const PP_Var& message) {
  if (!IsInstanceAlive(instance) || state_->ppp_messaging == nullptr) return;
  // Keeps the message alive for the whole call, even if the module releases it or the caller's
  // reference goes meanwhile.
  state_->AddRef(message);
  state_->ppp_messaging->HandleMessage(instance, message);
  state_->Release(message);
}

void Host::PostMessageJson(PP_Instance instance, const nlohmann::json& message) {
  PP_Var v = JsonToVar(message);
  PostMessage(instance, v);
  Release(v);
}

void Host::LoseContext(PP_Instance instance) {
  State& s = *state_;
  PP_Resource bound = 0;
  {
    std::lock_guard<std::mutex> guard(s.record_lock);
    InstanceRecord* r = s.Record(instance);
    if (r != nullptr) bound = r->bound;
  }
  // The context refuses work from this moment, while the module hears of it only when the loop
  // runs the task below. That notice is posted even when nothing is bound.
  if (GraphicsContext* g = s.Graphics(bound)) g->lost = true;
  s.Post(0, [&s, instance] {
    // Checked when the task runs, as the instance may have been destroyed since it was posted.
    if (s.ppp_graphics != nullptr && s.host->IsInstanceAlive(instance))
      s.ppp_graphics->Graphics3DContextLost(instance);
  });
}

void Host::ReleaseHeldSwaps() {
  std::deque<std::function<void(int32_t)>> held;
  {
    std::lock_guard<std::mutex> guard(state_->task_lock);
    // Moved out first because Post takes task_lock. The completions are queued in their old order
    // and still need the loop to run them.
    held.swap(state_->held);
  }
  for (auto& complete : held) state_->Post(0, [complete] { complete(PP_OK); });
}

int Host::held_swaps() const {
  std::lock_guard<std::mutex> guard(state_->task_lock);
  return static_cast<int>(state_->held.size());
}

// Runs what is due now, including tasks posted meanwhile, and leaves delayed ones queued. The cap
// ends the loop if tasks keep posting more.
void Host::RunPending() {
  for (int i = 0; i < 1000000 && state_->RunOne(false); ++i) {
  }
}

// Looks at the condition at least once, even with a timeout of 0, and returns true only when it
// held. With no condition it runs until the deadline and returns false.
bool Host::RunUntil(const std::function<bool()>& done, int timeout_ms) {
  State& s = *state_;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Due tasks run until the deadline, and the condition is looked at every
    // few milliseconds between them: threads that post faster than the tasks
    // run (frames for a slow main thread) neither hold the loop past its
    // deadline nor starve what the condition does.
    const auto round_end = std::min(deadline, Clock::now() + std::chrono::milliseconds(20));
    while (s.RunOne(false) && Clock::now() < round_end) {
    }
    if (done && done()) return true;
    if (Clock::now() >= deadline) return false;
    std::unique_lock<std::mutex> lock(s.task_lock);
    // Sleeps until the earliest of the deadline, the next due time and the 5 ms poll: with 100 ms
    // left, a task due in 3 ms wakes it after 3, one due in 50 ms after 5.
    auto wake = deadline;
    if (!s.tasks.empty() && s.tasks.top().due < wake) wake = s.tasks.top().due;
    // Woken by new tasks; conditions set by other threads are polled.
    auto poll = Clock::now() + std::chrono::milliseconds(5);
    if (poll < wake) wake = poll;
    // The lock is held from reading the queue until the wait begins, so a task posted in between
    // can't be missed. An early wake-up is harmless, as the loop checks everything again.
    s.task_wake.wait_until(lock, wake);
  }
}

void Host::RunFor(int ms) {
  RunUntil(nullptr, ms);
}

void Host::PostTask(int32_t delay_ms, std::function<void()> task) {
  state_->Post(delay_ms, std::move(task));
}

std::vector<nlohmann::json> Host::Responses(PP_Instance instance) const {
  std::lock_guard<std::mutex> guard(state_->record_lock);
  auto it = state_->instances.find(instance);
  return it == state_->instances.end() ? std::vector<nlohmann::json>() : it->second.responses;
}

std::vector<ConsoleLine> Host::Console(PP_Instance instance) const {
  std::lock_guard<std::mutex> guard(state_->record_lock);
  auto it = state_->instances.find(instance);
  return it == state_->instances.end() ? std::vector<ConsoleLine>() : it->second.console;
}

void Host::ClearConsole(PP_Instance instance) {
  std::lock_guard<std::mutex> guard(state_->record_lock);
  auto it = state_->instances.find(instance);
  if (it != state_->instances.end()) it->second.console.clear();
}

std::vector<ConsoleLine> Host::TakeConsole(PP_Instance instance) {
  std::vector<ConsoleLine> taken;
  std::lock_guard<std::mutex> guard(state_->record_lock);
  auto it = state_->instances.find(instance);
  // Takes and empties the list in one step, so a line logged by another thread can't be lost as it
  // could between Console and ClearConsole.
  if (it != state_->instances.end()) taken.swap(it->second.console);
  return taken;
}

void Host::ClearRecords(PP_Instance instance) {
  std::lock_guard<std::mutex> guard(state_->record_lock);
  auto it = state_->instances.find(instance);
  if (it != state_->instances.end()) {
    it->second.console.clear();
    it->second.responses.clear();
  }
}

std::vector<std::string> Host::WrongThreadCalls() const {
  std::lock_guard<std::mutex> guard(state_->record_lock);
  return state_->wrong_thread;
}

Picture Host::PresentedPicture(PP_Instance instance) const {
  PP_Resource bound = 0;
  {
    std::lock_guard<std::mutex> guard(state_->record_lock);
    auto it = state_->instances.find(instance);
    if (it != state_->instances.end()) bound = it->second.bound;
  }
  GraphicsContext* g = state_->Graphics(bound);
  // A full copy, so later swaps don't change what the caller holds. It is empty when nothing is
  // bound or no picture has been made yet.
  return g ? *g->picture : Picture();
}

int Host::SwapCount(PP_Instance instance) const {
  PP_Resource bound = 0;
  {
    std::lock_guard<std::mutex> guard(state_->record_lock);
    auto it = state_->instances.find(instance);
    if (it != state_->instances.end()) bound = it->second.bound;
  }
  GraphicsContext* g = state_->Graphics(bound);
  return g ? g->swaps : 0;
}

bool Host::WritePng(PP_Instance instance, const std::string& path) const {
  Picture p = PresentedPicture(instance);
  return !p.empty() && WritePngFile(p, path);
}

size_t Host::LiveVarCount() const {
  std::lock_guard<std::mutex> guard(state_->var_lock);
  // Counts strings, arrays and dictionaries still referenced somewhere; numbers and booleans have
  // no entry. A count that keeps growing points to references not given back.
  return state_->vars.size();
}

size_t Host::LiveGraphicsCount() const {
  std::lock_guard<std::mutex> guard(state_->resource_lock);
  size_t n = 0;
  // A context whose destruction is still queued has already left the table, so it isn't counted.
  for (const auto& r : state_->resources) n += r.second.kind == Resource::kGraphics;
  return n;
}

// Builds the var bottom up and gives the caller one reference on the result. Numbers, booleans and
// null need no release, but releasing them does no harm.
PP_Var Host::JsonToVar(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return NullVar();
    case nlohmann::json::value_t::boolean: {
      PP_Var v{};
      v.type = PP_VARTYPE_BOOL;
      v.value.as_bool = value.get<bool>() ? PP_TRUE : PP_FALSE;
      return v;
    }
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
      PP_Var v{};
      double d = value.get<double>();
      // A double holds every 32-bit integer exactly, so the range test is exact: 2147483647 stays
      // an integer and 2147483648 becomes a double. Integers beyond 2^53 may be rounded.
      if (d >= INT32_MIN && d <= INT32_MAX) {
        v.type = PP_VARTYPE_INT32;
        v.value.as_int = static_cast<int32_t>(value.get<int64_t>());
      } else {
        v.type = PP_VARTYPE_DOUBLE;
        v.value.as_double = d;
      }
      return v;
    }
    case nlohmann::json::value_t::number_float: {
      PP_Var v{};
      // A whole value such as 2.0 stays a double, because the JSON type decides and not the value.
      v.type = PP_VARTYPE_DOUBLE;
      v.value.as_double = value.get<double>();
      return v;
    }
    case nlohmann::json::value_t::string:
      return MakeString(value.get<std::string>());
    case nlohmann::json::value_t::array: {
      PP_Var array = MakeArray();
      uint32_t i = 0;
      for (const auto& item : value) {
        PP_Var v = JsonToVar(item);
        ArraySet(array, i++, v);
        // The array has counted its own reference, so the one from JsonToVar is given back. The
        // dictionary case does this for the key as well.
        Release(v);
      }
      return array;
    }
    case nlohmann::json::value_t::object: {
      PP_Var dict = MakeDictionary();
      for (auto it = value.begin(); it != value.end(); ++it) {
        PP_Var k = MakeString(it.key());
        PP_Var v = JsonToVar(it.value());
        DictionarySet(dict, k, v);
        Release(k);
        Release(v);
      }
      return dict;
    }
    default:
      return Undefined();
  }
}

nlohmann::json Host::VarToJson(const PP_Var& var) const {
  switch (var.type) {
    case PP_VARTYPE_BOOL:
      return var.value.as_bool == PP_TRUE;
    case PP_VARTYPE_INT32:
      return var.value.as_int;
    case PP_VARTYPE_DOUBLE:
      // JSON has no form for infinity or NaN, so both become null.
      return std::isfinite(var.value.as_double) ? nlohmann::json(var.value.as_double)
                                                : nlohmann::json(nullptr);
    case PP_VARTYPE_STRING: {
      std::lock_guard<std::mutex> guard(state_->var_lock);
      VarObject* o = state_->Find(var, PP_VARTYPE_STRING);
      return o ? o->text : std::string();
    }
    case PP_VARTYPE_ARRAY: {
      std::vector<PP_Var> items;
      {
        std::lock_guard<std::mutex> guard(state_->var_lock);
        VarObject* o = state_->Find(var, PP_VARTYPE_ARRAY);
        if (o == nullptr) return nullptr;
        items = o->items;
        // The items are copied and counted under the lock and converted after it, since the
        // recursive call locks again. The extra references keep them alive if another thread
        // changes the array meanwhile.
        for (const PP_Var& v : items) state_->RefLocked(v);
      }
      nlohmann::json out = nlohmann::json::array();
      for (const PP_Var& v : items) {
        out.push_back(VarToJson(v));
        state_->Release(v);
      }
      return out;
    }
    case PP_VARTYPE_DICTIONARY: {
      std::vector<std::pair<std::string, PP_Var>> entries;
      {
        std::lock_guard<std::mutex> guard(state_->var_lock);
        VarObject* o = state_->Find(var, PP_VARTYPE_DICTIONARY);
        if (o == nullptr) return nullptr;
        entries.assign(o->entries.begin(), o->entries.end());
        // As for arrays; the keys are plain copied strings and need no reference.
        for (const auto& e : entries) state_->RefLocked(e.second);
      }
      nlohmann::json out = nlohmann::json::object();
      for (const auto& e : entries) {
        out[e.first] = VarToJson(e.second);
        state_->Release(e.second);
      }
      return out;
    }
    default:
      // Undefined and null both end up as JSON null, so converting back yields a null var for
      // either.
      return nullptr;
  }
}

PP_Var Host::MakeString(const std::string& text) {
  return VarFromUtf8(text.data(), static_cast<uint32_t>(text.size()));
}
PP_Var Host::MakeArray() {
  return ArrayCreate();
}
PP_Var Host::MakeDictionary() {
  return DictCreate();
}
bool Host::ArraySet(const PP_Var& array, uint32_t index, const PP_Var& value) {
  // The qualifier is needed: inside the class the bare name would find this member and not the
  // interface function.
  return ppapi_host::ArraySet(array, index, value) == PP_TRUE;
}
bool Host::DictionarySet(const PP_Var& dict, const PP_Var& key, const PP_Var& value) {
  return DictSet(dict, key, value) == PP_TRUE;
}
void Host::Release(const PP_Var& var) {
  state_->Release(var);
}

}  // namespace ppapi_host
