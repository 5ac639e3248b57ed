// The engine's plug-in directory, its crypto adapter and the process-wide
// symbol loader through which the adapter finds its functions.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/plugin_encryption.h"

namespace tavix {
namespace rtc {

class IRtcEngine;

using SymbolLoader = void* (*)(const char* name);

// One plug-in library, loaded and started: its kolvane_plugin_start(engine)
// returned 0. Its kolvane_plugin_stop(engine), when it has one, runs before
// it unloads. A library that fails to load, has no start or does not start
// is unloaded at once and the item is not valid.
class PluginItem {
 public:
  using start_fn = int (*)(IRtcEngine* engine);
  using stop_fn = void (*)(IRtcEngine* engine);

  PluginItem(IRtcEngine* engine, const char* libraryPath);
  ~PluginItem();
  PluginItem(const PluginItem&) = delete;
  PluginItem& operator=(const PluginItem&) = delete;

  bool isValid() const { return handle_ != nullptr && start_ != nullptr; }

 private:
  void* handle_ = nullptr;
  IRtcEngine* engine_;
  start_fn start_ = nullptr;
  stop_fn stop_ = nullptr;
};

class PluginManager {
 public:
  PluginManager(IRtcEngine* engine, const std::string& pluginDir);
  ~PluginManager();
  PluginManager(const PluginManager&) = delete;
  PluginManager& operator=(const PluginManager&) = delete;

  // The adapter, set up again when there is none; null once setting one up
  // has failed (no further attempts are made).
  plugin::PluginEncryption* getEncryptionPlugin();
  const std::string& pluginDir() const { return pluginDir_; }
  // The paths of the plug-in candidates found in the directory, in the order
  // the system listed them. Each that is a regular file inside the directory,
  // writable by its owner only, is loaded and started.
  const std::vector<std::string>& candidates() const { return candidates_; }
  // How many plug-ins were started and run now.
  size_t startedPlugins() const { return plugins_.size(); }

  // The file-name suffix of a loadable module on this platform.
  static constexpr const char* kModuleSuffix = ".so";
  // Whether |name| names a plug-in: "libapm-", something, the module suffix.
  static bool isPluginFileName(const std::string& name);

  // Loads |name| (dlopen, resolved now, kept local); null, logged, when that
  // fails.
  void* loadLibrary(const char* name);
  static void* plat_loadLibrary(const char* name);
  static void unloadLibrary(void* handle);
  static void* plat_getSymbolAddress(void* handle, const char* name);
  // The installed loader's answer for |name| (|handle| is not used); without
  // a loader the symbol of the loaded library |handle|, null for no handle.
  static void* getSymbolAddress(void* handle, const char* name);
  static void setExternalSymbolLoader(SymbolLoader loader);
  static bool hasExternalSymbolLoader();

  // The directory of the file that holds this module; empty when unknown.
  static std::string getDefaultPluginDir();
  // The module's path into |buffer| (cut to fit); 1, or -1 when unknown.
  static int plat_getModuleFileName(char* buffer, unsigned long size);

 private:
  std::unique_ptr<plugin::PluginEncryption> makeAdapter();

  // Handed to every plug-in's start and stop.
  IRtcEngine* engine_;
  std::list<std::unique_ptr<PluginItem>> plugins_;
  std::unique_ptr<plugin::PluginEncryption> encryption_;
  bool encryptionAvailable_ = true;
  std::string pluginDir_;
  std::vector<std::string> candidates_;
  static SymbolLoader s_getSymbolAddress;
};

// The built-in loader: the linked OpenSSL function of each of the adapter's
// names, null for every other name.
void* get_symbol_address(const char* name);

}  // namespace rtc
}  // namespace tavix

// Replaces the process's symbol loader (null removes it); 0.
extern "C" int setTavixRtcEngineExternalSymbolLoader(void* (*loader)(const char* name));
