/*
 * Forms the failing side of the checks: it builds the text for failed comparisons and reports
 * fatal errors. A FatalMessage collects its report in stream_ from construction on, and its
 * destructor prints the report to stderr and aborts the process. Execution therefore never
 * continues past the end of a FatalMessage's lifetime.
 */
#include "system_wrappers/interface/checks.h"

#include <cstdio>
#include <cstdlib>

#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

// These explicit instantiations emit the template for the listed type pairs here, so that other
// translation units can link to them.
template std::string* MakeCheckOpString<int, int>(const int&, const int&, const char*);
template std::string* MakeCheckOpString<unsigned long, unsigned long>(const unsigned long&,
                                                                      const unsigned long&,
                                                                      const char*);
template std::string* MakeCheckOpString<unsigned long, unsigned int>(const unsigned long&,
                                                                     const unsigned int&,
                                                                     const char*);
template std::string* MakeCheckOpString<unsigned int, unsigned long>(const unsigned int&,
                                                                     const unsigned long&,
                                                                     const char*);
template std::string* MakeCheckOpString<std::string, std::string>(const std::string&,
                                                                  const std::string&,
                                                                  const char*);

void DumpBacktrace() {}

// Ends with an open "# " line, so that whatever is streamed next continues the report there.
void FatalMessage::Init(const char* file, int line) {
  stream_ << std::endl << std::endl << "#" << std::endl
          << "# Fatal error in " << file << ", line " << line << std::endl
          << "# ";
}

FatalMessage::FatalMessage(const char* file, int line) {
  Init(file, line);
  Trace::Add(kTraceError, kTraceUtility, -1, "# Fatal error in %s, line %d", file, line);
}

// Takes ownership of result, which must come from new. It is deleted only after both the stream
// and the trace have used its text.
FatalMessage::FatalMessage(const char* file, int line, std::string* result) {
  Init(file, line);
  stream_ << "Check failed: " << *result << std::endl << "# ";
  Trace::Add(kTraceError, kTraceUtility, -1, "# Fatal error in %s, line %d, Check failed: %s",
             file, line, result->c_str());
  delete result;
}

FatalMessage::~FatalMessage() {
  // Flushing first puts output that is still buffered ahead of the report.
  fflush(stdout);
  fflush(stderr);
  stream_ << std::endl << "#" << std::endl;
  const std::string report = stream_.str();
  fputs(report.c_str(), stderr);
  fflush(stderr);
  abort();
}

}  // namespace TavixRTC
