/*
 * Filters and formats lines, then passes them to the trace service through the bridge. log()
 * checks the filter word and calls print_log(), which does no filtering itself and tells the
 * observer before the service.
 */
#include "sdk/commons/log.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

#include "sdk/commons/log_service_bridge.h"

namespace tavix {
namespace commons {

namespace log_config {

std::atomic<unsigned int> enabled_filters{kDefaultFilters};

namespace {
std::atomic<line_observer> g_observer{nullptr};

// The trace service takes a signed size; larger limits are clamped.
int clamp_size(unsigned long size) {
  return size > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}
}  // namespace

void set_log_file(const char* path, unsigned long max_size) {
  rtc::SetLogFileToExternal(path, clamp_size(max_size));
}

void set_log_filters(unsigned int filters) {
  // Kept here as well because log() tests this word, and a service started later takes its filter
  // from it.
  enabled_filters.store(filters, std::memory_order_relaxed);
  rtc::SetLogFilterToExternal(filters);
}

void set_line_observer_for_testing(line_observer observer) { g_observer.store(observer); }

}  // namespace log_config

void log(log_filters filter, const char* format, ...) {
  // Tested before formatting, so a disabled line costs little more than one atomic load.
  if ((filter & log_config::enabled_filters.load(std::memory_order_relaxed)) == 0) return;
  // Stays a valid empty line should the formatting itself fail.
  char line[kLogLineBufferSize] = {0};
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  print_log(filter, line);
}

bool print_log(log_filters filter, const char* text) {
  // Loaded once, so a hook removed meanwhile cannot turn null between test and call.
  if (auto observer = log_config::g_observer.load()) observer(filter, text);
  return rtc::LogToExternal(static_cast<int>(filter), kLogModuleEngineCore, -1, text);
}

int open_log(const char* path, unsigned long max_size) {
  return rtc::StartLogService(path, log_config::clamp_size(max_size));
}

void close_log() { rtc::StopLogService(); }

void flush_log() { rtc::FlushLogFile(); }

}  // namespace commons
}  // namespace tavix
