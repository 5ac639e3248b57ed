// Shared by the interface's tests: a pool per test and an object that counts its
// deallocations.
#pragma once

#import <Foundation/Foundation.h>
#include <gtest/gtest.h>

#include <string>

@interface ObjcTestProbe : NSObject
+ (int)freed;
+ (void)resetFreed;
@end

class ObjcPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_ = [[NSAutoreleasePool alloc] init]; }
  void TearDown() override { [pool_ release]; }

 private:
  NSAutoreleasePool* pool_ = nil;
};

// The names of the process's threads, one a line (for failure messages).
std::string ThreadNames();
// The entries of a folder of /proc/self (threads: "/proc/self/task",
// descriptors: "/proc/self/fd", less the listing's own).
int CountEntries(const char* dir);
// Waits (with a deadline) until no more threads and descriptors are open than
// before, and fails the test when some are left.
void ExpectNoMoreThreadsOrDescriptors(int threads, int fds, const std::string& namesBefore);
