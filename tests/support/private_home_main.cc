// The main of every test binary: GoogleTest's, run with a home of its own.
// The engine keeps cache files under the user's home (the channel lookup and
// report caches), and Mesa, GStreamer and matplotlib keep theirs under the
// XDG folders; a test run must leave the user's home as it found it, and two
// test processes must not share one cache file. So before anything runs,
// HOME and the XDG folders point into a new folder under $TMPDIR (else /tmp),
// which the process removes at its end; what it starts inherits them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

void UsePrivateHome() {
  const std::string home = kolvane::test::MakeTempDirForProcess("home-");
  if (home.empty()) return;  // nowhere to make one: the tests run as they are
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
}

// The leak checker stops every thread at exit to scan their stacks; the
// software GL driver's rasteriser threads, ended by its own exit handlers at
// the same moment, crashed the checker's tracer now and then ("Tracer caught
// signal 11" after a GL test passed). In the sanitizer builds the driver
// rasterises in the calling thread instead, so no such thread is left.
void QuietSoftwareGl() {
#if defined(KOLVANE_SANITIZED)
  setenv("LP_NUM_THREADS", "0", 0);
#endif
}

// An engine that names no audio backend takes the desktop's sound server
// when one answers; a test's engines (and the programs a test starts, which
// inherit this) keep to the virtual devices unless the test names another.
void KeepOffTheDesktopsSound() { setenv("KOLVANE_AUDIO_BACKEND", "virtual", 0); }

}  // namespace

int main(int argc, char** argv) {
  UsePrivateHome();
  QuietSoftwareGl();
  KeepOffTheDesktopsSound();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
