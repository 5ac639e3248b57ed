#include "sdk/commons/plugin_manager.h"

// The table answers with the library's own functions, some of which are
// deprecated in this version of it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>

#include "platform/foundation/foundation.h"
#include "sdk/commons/log.h"

namespace tavix {
namespace rtc {

using commons::log;

SymbolLoader PluginManager::s_getSymbolAddress = nullptr;

namespace {

// These names became macros over newer calls; the table hands out small
// functions that do what the macros do.
void builtin_add_all_algorithms_noconf() { OPENSSL_add_all_algorithms_noconf(); }
void builtin_EVP_cleanup() { EVP_cleanup(); }
int builtin_EVP_CIPHER_CTX_init(EVP_CIPHER_CTX* context) { return EVP_CIPHER_CTX_reset(context); }

struct builtin_symbol {
  const char* name;
  void* address;
};

#define TAVIX_BUILTIN(name) {#name, reinterpret_cast<void*>(&name)}
const builtin_symbol kBuiltinSymbols[] = {
    TAVIX_BUILTIN(OPENSSL_config),
    {"OPENSSL_add_all_algorithms_noconf", reinterpret_cast<void*>(&builtin_add_all_algorithms_noconf)},
    TAVIX_BUILTIN(EVP_get_cipherbyname),
    TAVIX_BUILTIN(EVP_get_digestbyname),
    TAVIX_BUILTIN(EVP_CIPHER_CTX_new),
    {"EVP_CIPHER_CTX_init", reinterpret_cast<void*>(&builtin_EVP_CIPHER_CTX_init)},
    TAVIX_BUILTIN(EVP_CIPHER_CTX_free),
    {"EVP_cleanup", reinterpret_cast<void*>(&builtin_EVP_cleanup)},
    TAVIX_BUILTIN(EVP_BytesToKey),
    TAVIX_BUILTIN(EVP_EncryptInit_ex),
    TAVIX_BUILTIN(EVP_EncryptUpdate),
    TAVIX_BUILTIN(EVP_EncryptFinal_ex),
    TAVIX_BUILTIN(EVP_DecryptInit_ex),
    TAVIX_BUILTIN(EVP_DecryptUpdate),
    TAVIX_BUILTIN(EVP_DecryptFinal_ex),
    TAVIX_BUILTIN(BIO_new_mem_buf),
    TAVIX_BUILTIN(PEM_read_bio_RSA_PUBKEY),
    TAVIX_BUILTIN(RSA_size),
    TAVIX_BUILTIN(RSA_public_encrypt),
    // Read by the adapter to size a cipher's key and IV.
    TAVIX_BUILTIN(EVP_CIPHER_get_key_length),
    TAVIX_BUILTIN(EVP_CIPHER_get_iv_length),
};
#undef TAVIX_BUILTIN

// The module installs its own loader when it is loaded, before any engine.
struct install_builtin_loader {
  install_builtin_loader() { setTavixRtcEngineExternalSymbolLoader(&get_symbol_address); }
} g_install_builtin_loader;

}  // namespace

void* get_symbol_address(const char* name) {
  if (name == nullptr) return nullptr;
  for (const builtin_symbol& s : kBuiltinSymbols) {
    if (std::strcmp(s.name, name) == 0) return s.address;
  }
  return nullptr;
}

PluginItem::PluginItem(IRtcEngine* engine, const char* libraryPath) : engine_(engine) {
  void* handle = PluginManager::plat_loadLibrary(libraryPath);
  if (handle == nullptr) return;  // the loader logged why
  auto start = reinterpret_cast<start_fn>(PluginManager::plat_getSymbolAddress(handle, "kolvane_plugin_start"));
  auto stop = reinterpret_cast<stop_fn>(PluginManager::plat_getSymbolAddress(handle, "kolvane_plugin_stop"));
  if (start == nullptr) {
    log(commons::LOG_FILTER_ERROR, "[pm] plug-in '%s' has no start function", libraryPath);
    PluginManager::unloadLibrary(handle);
    return;
  }
  const int result = start(engine_);
  if (result != 0) {
    log(commons::LOG_FILTER_ERROR, "[pm] plug-in '%s' did not start: %d", libraryPath, result);
    PluginManager::unloadLibrary(handle);
    return;
  }
  log(commons::LOG_FILTER_INFO, "[pm] plug-in '%s' started", libraryPath);
  handle_ = handle;
  start_ = start;
  stop_ = stop;
}

PluginItem::~PluginItem() {
  if (handle_ == nullptr) return;
  if (stop_ != nullptr) stop_(engine_);
  PluginManager::unloadLibrary(handle_);
}

namespace {

// Whether |name| in |dir| may be loaded: a regular file (a link is followed)
// that lies inside the directory and that no one but its owner may change.
bool isLoadablePlugin(const std::string& dir, const std::string& name, std::string& why) {
  char real_dir[PATH_MAX];
  char real_file[PATH_MAX];
  const std::string path = dir + "/" + name;
  if (realpath(dir.c_str(), real_dir) == nullptr || realpath(path.c_str(), real_file) == nullptr) {
    why = "cannot be resolved";
    return false;
  }
  const std::string inside = std::string(real_dir) + "/";
  if (std::strncmp(real_file, inside.c_str(), inside.size()) != 0) {
    why = "lies outside the plug-in directory";
    return false;
  }
  struct stat st;
  if (stat(real_file, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "is not a regular file";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "may be changed by others";
    return false;
  }
  return true;
}

}  // namespace

PluginManager::PluginManager(IRtcEngine* engine, const std::string& pluginDir) : engine_(engine), pluginDir_(pluginDir) {
  log(commons::LOG_FILTER_INFO, "initialize plugin manager");
  encryption_ = makeAdapter();
  if (pluginDir_.empty()) return;
  DIR* dir = opendir(pluginDir_.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!isPluginFileName(name)) {
      log(commons::LOG_FILTER_DEBUG, "[pm] not a plug-in: '%s'", name.c_str());
      continue;
    }
    log(commons::LOG_FILTER_DEBUG, "[pm] checking candidate: '%s'", name.c_str());
    candidates_.push_back(pluginDir_ + "/" + name);
  }
  closedir(dir);
  // Started in the order the directory listed them.
  for (const std::string& path : candidates_) {
    std::string why;
    if (!isLoadablePlugin(pluginDir_, path.substr(pluginDir_.size() + 1), why)) {
      log(commons::LOG_FILTER_ERROR, "[pm] plug-in '%s' refused: it %s", path.c_str(), why.c_str());
      continue;
    }
    auto item = std::make_unique<PluginItem>(engine_, path.c_str());
    if (item->isValid()) plugins_.push_back(std::move(item));
  }
}

bool PluginManager::isPluginFileName(const std::string& name) {
  static const std::string kPrefix = "libapm-";
  static const std::string kSuffix = kModuleSuffix;
  return name.size() > kPrefix.size() + kSuffix.size() && name.compare(0, kPrefix.size(), kPrefix) == 0 &&
         name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

PluginManager::~PluginManager() {
  // Stopped in the reverse of their start, while the adapter still serves.
  while (!plugins_.empty()) plugins_.pop_back();
  encryption_.reset();
}

std::unique_ptr<plugin::PluginEncryption> PluginManager::makeAdapter() {
  auto adapter = std::make_unique<plugin::PluginEncryption>(pluginDir_ + "/libtavix-crypto.so");
  if (adapter->isInitialized()) return adapter;
  adapter = std::make_unique<plugin::PluginEncryption>("libcrypto.so");
  if (adapter->isInitialized()) return adapter;
  return nullptr;
}

plugin::PluginEncryption* PluginManager::getEncryptionPlugin() {
  if (!encryptionAvailable_) return nullptr;
  if (encryption_) return encryption_.get();
  encryption_ = makeAdapter();
  if (!encryption_) encryptionAvailable_ = false;
  return encryption_.get();
}

void* PluginManager::loadLibrary(const char* name) { return plat_loadLibrary(name); }

void* PluginManager::plat_loadLibrary(const char* name) {
  if (name == nullptr) return nullptr;
  // Resolved whole now, so a missing symbol fails here and not mid-call; kept
  // to itself, so its names never stand in for the program's own.
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    log(commons::LOG_FILTER_ERROR, "[pm] cannot load '%s': %s", name, error != nullptr ? error : "unknown error");
  }
  return handle;
}

void PluginManager::unloadLibrary(void* handle) {
  if (handle != nullptr) dlclose(handle);
}

void* PluginManager::plat_getSymbolAddress(void* handle, const char* name) {
  if (handle == nullptr || name == nullptr) return nullptr;
  return dlsym(handle, name);
}

void* PluginManager::getSymbolAddress(void* handle, const char* name) {
  if (s_getSymbolAddress != nullptr) return s_getSymbolAddress(name);
  return plat_getSymbolAddress(handle, name);
}

void PluginManager::setExternalSymbolLoader(SymbolLoader loader) { s_getSymbolAddress = loader; }

bool PluginManager::hasExternalSymbolLoader() { return s_getSymbolAddress != nullptr; }

int PluginManager::plat_getModuleFileName(char* buffer, unsigned long size) {
  if (buffer == nullptr || size == 0) return -1;
  std::string path = platform::ModulePath(reinterpret_cast<const void*>(&get_symbol_address));
  if (path.empty()) return -1;
  size_t n = std::min<size_t>(path.size(), size - 1);
  std::memcpy(buffer, path.data(), n);
  buffer[n] = '\0';
  return 1;
}

std::string PluginManager::getDefaultPluginDir() {
  char path[512] = {0};
  if (plat_getModuleFileName(path, sizeof(path)) != 1) return std::string();
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return std::string();
  *slash = '\0';
  log(commons::LOG_FILTER_INFO, "use default plugin directory: '%s'", path);
  return path;
}

}  // namespace rtc
}  // namespace tavix

extern "C" int setTavixRtcEngineExternalSymbolLoader(void* (*loader)(const char* name)) {
  tavix::rtc::PluginManager::setExternalSymbolLoader(loader);
  return 0;
}
