// Internal invariant checks. A failed check prints a framed report to standard
// error ("# Fatal error in FILE, line N" and "# Check failed: ..."), adds one
// line to the trace and ends the process.
//
//   CHECK(pointer != nullptr) << "while opening " << name;
//   CHECK_EQ(written, frames);
#pragma once

#include <sstream>
#include <string>

namespace TavixRTC {

class FatalMessage {
 public:
  FatalMessage(const char* file, int line);
  // Takes ownership of |result|, the text of the failed check.
  FatalMessage(const char* file, int line, std::string* result);
  [[noreturn]] ~FatalMessage();

  std::ostream& stream() { return stream_; }

  FatalMessage(const FatalMessage&) = delete;
  FatalMessage& operator=(const FatalMessage&) = delete;

 private:
  void Init(const char* file, int line);
  std::ostringstream stream_;
};

// "names (v1 vs. v2)": the text of a failed comparison; the caller hands it to
// FatalMessage, which frees it.
template <typename T1, typename T2>
std::string* MakeCheckOpString(const T1& v1, const T2& v2, const char* names) {
  std::ostringstream ss;
  ss << names << " (" << v1 << " vs. " << v2 << ")";
  return new std::string(ss.str());
}

extern template std::string* MakeCheckOpString<int, int>(const int&, const int&, const char*);
extern template std::string* MakeCheckOpString<unsigned long, unsigned long>(
    const unsigned long&, const unsigned long&, const char*);
extern template std::string* MakeCheckOpString<unsigned long, unsigned int>(
    const unsigned long&, const unsigned int&, const char*);
extern template std::string* MakeCheckOpString<unsigned int, unsigned long>(
    const unsigned int&, const unsigned long&, const char*);
extern template std::string* MakeCheckOpString<std::string, std::string>(const std::string&,
                                                                          const std::string&,
                                                                          const char*);

// Does nothing: the report carries the file and line instead.
void DumpBacktrace();

// Swallows the stream of a check that passed.
class FatalMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

#define DEFINE_CHECK_OP_IMPL(name, op)                                            \
  template <typename T1, typename T2>                                             \
  inline std::string* Check##name##Impl(const T1& v1, const T2& v2, const char* names) { \
    if (v1 op v2) return nullptr;                                                 \
    return MakeCheckOpString(v1, v2, names);                                      \
  }
DEFINE_CHECK_OP_IMPL(EQ, ==)
DEFINE_CHECK_OP_IMPL(NE, !=)
DEFINE_CHECK_OP_IMPL(LE, <=)
DEFINE_CHECK_OP_IMPL(LT, <)
DEFINE_CHECK_OP_IMPL(GE, >=)
DEFINE_CHECK_OP_IMPL(GT, >)
#undef DEFINE_CHECK_OP_IMPL

}  // namespace TavixRTC

#define CHECK(condition)                                                              \
  (condition) ? (void)0                                                               \
              : TavixRTC::FatalMessageVoidify() &                                     \
                    TavixRTC::FatalMessage(__FILE__, __LINE__,                        \
                                           new std::string(#condition)).stream()

#define CHECK_OP(name, op, val1, val2)                                                 \
  while (std::string* _result = TavixRTC::Check##name##Impl((val1), (val2),           \
                                                            #val1 " " #op " " #val2)) \
  TavixRTC::FatalMessage(__FILE__, __LINE__, _result).stream()

#define CHECK_EQ(val1, val2) CHECK_OP(EQ, ==, val1, val2)
#define CHECK_NE(val1, val2) CHECK_OP(NE, !=, val1, val2)
#define CHECK_LE(val1, val2) CHECK_OP(LE, <=, val1, val2)
#define CHECK_LT(val1, val2) CHECK_OP(LT, <, val1, val2)
#define CHECK_GE(val1, val2) CHECK_OP(GE, >=, val1, val2)
#define CHECK_GT(val1, val2) CHECK_OP(GT, >, val1, val2)

#define FATAL() TavixRTC::FatalMessage(__FILE__, __LINE__).stream()
