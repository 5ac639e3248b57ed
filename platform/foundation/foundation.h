// Foundation-like services: directories, device and system information, the
// process log sink and UUIDs. Every answer can be overridden so tests can make
// the machine look like another one.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace platform {

// "hw.model": /sys/class/dmi/id/product_name, or "Linux" when unreadable.
std::string DeviceModel();
// sysctlbyname for the keys the engine reads: "hw.model" (DeviceModel(), NUL
// terminated). -1 with errno ENOENT for other keys, ENOMEM (and the needed size
// in |oldlenp|) when |oldp| is too small, EPERM for any write.
int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);
// Operating system name and release, from uname ("Linux", "6.1.0-...").
std::string OsName();
std::string OsVersion();
// Host name, from uname.
std::string HostName();

// Directories of the current user, created on first use where the caller asks.
// They follow the XDG base directories: data under $XDG_DATA_HOME (default
// ~/.local/share), caches under $XDG_CACHE_HOME (~/.cache), documents
// ~/Documents, temporary files $TMPDIR (/tmp).
std::string HomeDirectory();
std::string ApplicationSupportDirectory();
std::string CachesDirectory();
std::string DocumentsDirectory();
std::string TemporaryDirectory();
// Makes every missing directory of |path|; true when it exists afterwards.
bool CreateDirectories(const std::string& path);

// Path of the loaded module (executable or shared library) that holds |address|.
std::string ModulePath(const void* address);
// Path of the running executable.
std::string ExecutablePath();

// A random RFC 4122 version 4 UUID in upper-case text form.
std::string NewUuid();

// The process log sink: one line on standard error with a time stamp.
void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void NSLogv(const char* format, va_list args);

// Test hooks: an empty value restores the real answer.
void SetDeviceModelForTesting(const std::string& model);
void SetHomeDirectoryForTesting(const std::string& home);

}  // namespace platform
