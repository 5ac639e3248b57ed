/* The C interface between a plug-in module and the host that loads it.
 *
 * The host dlopen()s a module and calls PPP_InitializeModule with a function
 * that hands out the host's interfaces by name (PPB_*); the module answers
 * PPP_GetInterface with its own (PPP_*). Every object of the host (instances,
 * resources, vars) is named by an integer id.
 *
 * Threads: the Var interfaces, the Console interface and the Core interface
 * work on any thread; every other host call must be made on the main thread
 * and fails (and is recorded by the host) elsewhere. The module's PPP_*
 * functions are called on the main thread. */
#ifndef PLATFORM_PPAPI_C_PPAPI_H_
#define PLATFORM_PPAPI_C_PPAPI_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t PP_Module;
typedef int32_t PP_Instance;
typedef int32_t PP_Resource;
typedef double PP_Time;

typedef enum { PP_FALSE = 0, PP_TRUE = 1 } PP_Bool;

/* Results of host calls. */
enum {
  PP_OK = 0,
  PP_OK_COMPLETIONPENDING = -1,
  PP_ERROR_FAILED = -2,
  PP_ERROR_ABORTED = -3,
  PP_ERROR_BADARGUMENT = -4,
  PP_ERROR_BADRESOURCE = -5,
  PP_ERROR_NOINTERFACE = -6,
  PP_ERROR_INPROGRESS = -11,
  PP_ERROR_CONTEXT_LOST = -50,
  PP_ERROR_WRONG_THREAD = -52
};

typedef enum {
  PP_LOGLEVEL_TIP = 0,
  PP_LOGLEVEL_LOG = 1,
  PP_LOGLEVEL_WARNING = 2,
  PP_LOGLEVEL_ERROR = 3
} PP_LogLevel;

struct PP_Point {
  int32_t x;
  int32_t y;
};
struct PP_Size {
  int32_t width;
  int32_t height;
};
struct PP_Rect {
  struct PP_Point point;
  struct PP_Size size;
};

/* A value passed between page and module. Strings, arrays and dictionaries
 * are host objects named by value.as_id and counted by AddRef/Release; a
 * function that returns a var hands its caller one reference; arguments are
 * borrowed. */
typedef enum {
  PP_VARTYPE_UNDEFINED = 0,
  PP_VARTYPE_NULL = 1,
  PP_VARTYPE_BOOL = 2,
  PP_VARTYPE_INT32 = 3,
  PP_VARTYPE_DOUBLE = 4,
  PP_VARTYPE_STRING = 5,
  PP_VARTYPE_ARRAY = 7,
  PP_VARTYPE_DICTIONARY = 8
} PP_VarType;

struct PP_Var {
  PP_VarType type;
  int32_t padding;
  union {
    PP_Bool as_bool;
    int32_t as_int;
    double as_double;
    int64_t as_id;
  } value;
};

typedef void (*PP_CompletionCallback_Func)(void* user_data, int32_t result);
struct PP_CompletionCallback {
  PP_CompletionCallback_Func func;
  void* user_data;
  int32_t flags;
};

/* Attributes of a 3D context: (name, value) pairs ended by NONE. */
enum {
  PP_GRAPHICS3DATTRIB_ALPHA_SIZE = 0x3021,
  PP_GRAPHICS3DATTRIB_BLUE_SIZE = 0x3022,
  PP_GRAPHICS3DATTRIB_GREEN_SIZE = 0x3023,
  PP_GRAPHICS3DATTRIB_RED_SIZE = 0x3024,
  PP_GRAPHICS3DATTRIB_DEPTH_SIZE = 0x3025,
  PP_GRAPHICS3DATTRIB_STENCIL_SIZE = 0x3026,
  PP_GRAPHICS3DATTRIB_SAMPLES = 0x3031,
  PP_GRAPHICS3DATTRIB_SAMPLE_BUFFERS = 0x3032,
  PP_GRAPHICS3DATTRIB_NONE = 0x3038,
  PP_GRAPHICS3DATTRIB_HEIGHT = 0x3056,
  PP_GRAPHICS3DATTRIB_WIDTH = 0x3057
};

typedef const void* (*PPB_GetInterface)(const char* interface_name);

/* ---- Host interfaces ---- */

#define PPB_CORE_INTERFACE "PPB_Core;1.0"
struct PPB_Core {
  void (*AddRefResource)(PP_Resource resource);
  void (*ReleaseResource)(PP_Resource resource);
  PP_Time (*GetTime)(void);
  /* Runs |callback| with |result| on the main thread after |delay_ms|. */
  void (*CallOnMainThread)(int32_t delay_ms, struct PP_CompletionCallback callback, int32_t result);
  PP_Bool (*IsMainThread)(void);
};

#define PPB_VAR_INTERFACE "PPB_Var;1.0"
struct PPB_Var {
  void (*AddRef)(struct PP_Var var);
  void (*Release)(struct PP_Var var);
  /* Null for text that is not UTF-8. */
  struct PP_Var (*VarFromUtf8)(const char* data, uint32_t len);
  /* The bytes (not zero-terminated) live as long as the var; null for a var
   * that is not a string. */
  const char* (*VarToUtf8)(struct PP_Var var, uint32_t* len);
};

#define PPB_VAR_ARRAY_INTERFACE "PPB_VarArray;1.0"
struct PPB_VarArray {
  struct PP_Var (*Create)(void);
  struct PP_Var (*Get)(struct PP_Var array, uint32_t index);
  PP_Bool (*Set)(struct PP_Var array, uint32_t index, struct PP_Var value);
  uint32_t (*GetLength)(struct PP_Var array);
  PP_Bool (*SetLength)(struct PP_Var array, uint32_t length);
};

#define PPB_VAR_DICTIONARY_INTERFACE "PPB_VarDictionary;1.0"
struct PPB_VarDictionary {
  struct PP_Var (*Create)(void);
  /* Undefined when the key is absent. */
  struct PP_Var (*Get)(struct PP_Var dict, struct PP_Var key);
  PP_Bool (*Set)(struct PP_Var dict, struct PP_Var key, struct PP_Var value);
  void (*Delete)(struct PP_Var dict, struct PP_Var key);
  PP_Bool (*HasKey)(struct PP_Var dict, struct PP_Var key);
  /* An array of the keys, in order. */
  struct PP_Var (*GetKeys)(struct PP_Var dict);
};

#define PPB_MESSAGING_INTERFACE "PPB_Messaging;1.0"
struct PPB_Messaging {
  void (*PostMessage)(PP_Instance instance, struct PP_Var message);
};

#define PPB_CONSOLE_INTERFACE "PPB_Console;1.0"
struct PPB_Console {
  void (*Log)(PP_Instance instance, PP_LogLevel level, struct PP_Var value);
};

#define PPB_INSTANCE_INTERFACE "PPB_Instance;1.0"
struct PPB_Instance {
  /* Makes |device| the picture of the instance's area. */
  PP_Bool (*BindGraphics)(PP_Instance instance, PP_Resource device);
  PP_Bool (*IsFullFrame)(PP_Instance instance);
};

#define PPB_VIEW_INTERFACE "PPB_View;1.0"
struct PPB_View {
  PP_Bool (*IsView)(PP_Resource resource);
  PP_Bool (*GetRect)(PP_Resource view, struct PP_Rect* rect);
  float (*GetDeviceScale)(PP_Resource view);
};

#define PPB_GRAPHICS_3D_INTERFACE "PPB_Graphics3D;1.0"
struct PPB_Graphics3D {
  PP_Resource (*Create)(PP_Instance instance, PP_Resource share_context, const int32_t attrib_list[]);
  PP_Bool (*IsGraphics3D)(PP_Resource resource);
  int32_t (*ResizeBuffers)(PP_Resource context, int32_t width, int32_t height);
  /* Presents the back buffer; PP_OK_COMPLETIONPENDING, then |callback| runs
   * on the main loop. */
  int32_t (*SwapBuffers)(PP_Resource context, struct PP_CompletionCallback callback);
};

/* ---- Module interfaces ---- */

#define PPP_INSTANCE_INTERFACE "PPP_Instance;1.1"
struct PPP_Instance {
  PP_Bool (*DidCreate)(PP_Instance instance, uint32_t argc, const char* argn[], const char* argv[]);
  void (*DidDestroy)(PP_Instance instance);
  void (*DidChangeView)(PP_Instance instance, PP_Resource view);
  void (*DidChangeFocus)(PP_Instance instance, PP_Bool has_focus);
  PP_Bool (*HandleDocumentLoad)(PP_Instance instance, PP_Resource url_loader);
};

#define PPP_MESSAGING_INTERFACE "PPP_Messaging;1.0"
struct PPP_Messaging {
  void (*HandleMessage)(PP_Instance instance, struct PP_Var message);
};

#define PPP_GRAPHICS_3D_INTERFACE "PPP_Graphics_3D;1.0"
struct PPP_Graphics3D {
  void (*Graphics3DContextLost)(PP_Instance instance);
};

/* The module's entry points. */
typedef int32_t (*PPP_InitializeModule_Func)(PP_Module module, PPB_GetInterface get_browser_interface);
typedef const void* (*PPP_GetInterface_Func)(const char* interface_name);
typedef void (*PPP_ShutdownModule_Func)(void);

#ifdef __cplusplus
}
#endif

#endif
