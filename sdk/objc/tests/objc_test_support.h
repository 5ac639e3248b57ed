// Shared by the interface's tests: a pool per test and an object that counts its
// deallocations.
#pragma once

#import <Foundation/Foundation.h>
#include <gtest/gtest.h>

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
