// The engine core's one logging call and its filter word.
//
// A line whose filter shares a bit with the enabled filters is formatted (at
// most 254 characters; longer lines are cut) and handed to the media engine's
// trace service, which writes the common log file. Logging never fails towards
// its caller: a line that cannot be delivered is lost.
#pragma once

#include <atomic>

namespace tavix {
namespace commons {

// The filter bits of a line; they are the media trace's level bits, so a line
// keeps its level in the common log.
enum log_filters : unsigned int {
  LOG_FILTER_INFO = 1,
  LOG_FILTER_WARN = 2,
  LOG_FILTER_ERROR = 4,
  LOG_FILTER_FATAL = 8,
  // Detailed exchange lines (peer-to-peer and ICE exchanges).
  LOG_FILTER_DETAIL = 512,
  // Debug and statistics lines (periodic counters, cache loads and saves).
  LOG_FILTER_DEBUG = 2048,
};

// The media trace's module number of engine-core lines.
constexpr int kLogModuleEngineCore = 256;
// Size of the line buffer: 254 characters and the terminating zero.
constexpr int kLogLineBufferSize = 255;

void log(log_filters filter, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Hands |text| to the trace service at the line's level; true when a service
// was running to take it.
bool print_log(log_filters filter, const char* text);

// Starts the trace service writing to |path| with the size limit |max_size| and
// the enabled filters as its level filter; the service's result (0 when none
// could be started, 1 when one runs).
int open_log(const char* path, unsigned long max_size);
void close_log();
void flush_log();

namespace log_config {

// The enabled filter bits of the process; 0x0F (information, warning, error,
// fatal) at start, kept across engines.
extern std::atomic<unsigned int> enabled_filters;
constexpr unsigned int kDefaultFilters = 0x0F;

// Points the running trace service at another file; nothing when none runs.
void set_log_file(const char* path, unsigned long max_size);
// Stores the word and makes it the running trace service's level filter.
void set_log_filters(unsigned int filters);

// Tests watch the lines that reach print_log through this hook (null removes
// it). It is called on the logging thread, before the line goes to the service.
using line_observer = void (*)(unsigned int filter, const char* text);
void set_line_observer_for_testing(line_observer observer);

}  // namespace log_config

}  // namespace commons
}  // namespace tavix
