#pragma once

namespace TavixRTC {

// Sleeps |ms| milliseconds; returns the system call's result (an interrupted
// sleep is not resumed).
int SleepMs(int ms);

}  // namespace TavixRTC
