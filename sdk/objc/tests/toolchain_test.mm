// What the interface relies on from the toolchain: classes and properties over GCC's
// runtime, blocks copied to the heap and released, Objective-C exceptions, C++
// members with constructors and destructors, and Foundation's containers and texts.
#import <Foundation/Foundation.h>
#include <Block.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {
int tracked_alive = 0;
struct Tracked {
  Tracked() { ++tracked_alive; }
  ~Tracked() { --tracked_alive; }
  std::string text = "member";
};
}  // namespace

@interface ToolchainProbe : NSObject {
  NSString* _name;
  NSInteger _count;
  Tracked _tracked;                 // constructed with the object, destroyed with it
  std::unique_ptr<int> _owned;
}
@property(nonatomic, copy) NSString* name;
@property(nonatomic) NSInteger count;
- (const std::string&)trackedText;
@end

@implementation ToolchainProbe
@synthesize name = _name;
@synthesize count = _count;
- (instancetype)init {
  if ((self = [super init])) _owned.reset(new int(7));
  return self;
}
- (const std::string&)trackedText {
  return _tracked.text;
}
- (void)dealloc {
  [_name release];
  [super dealloc];
}
@end

TEST(ObjcToolchain, ClassesPropertiesAndCxxMembers) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  ASSERT_EQ(tracked_alive, 0);
  ToolchainProbe* p = [[ToolchainProbe alloc] init];
  EXPECT_EQ(tracked_alive, 1);
  EXPECT_EQ([p trackedText], "member");
  NSMutableString* m = [NSMutableString stringWithString:@"abc"];
  p.name = m;
  [m appendString:@"def"];
  EXPECT_STREQ([p.name UTF8String], "abc");  // copy semantics
  p.count = -3;
  EXPECT_EQ([p count], -3);
  EXPECT_TRUE([p isKindOfClass:[NSObject class]]);
  EXPECT_TRUE([p respondsToSelector:@selector(setCount:)]);
  [p release];
  EXPECT_EQ(tracked_alive, 0);
  [pool release];
}

TEST(ObjcToolchain, HeapBlocksKeepTheirCapturesAndRetainNoObject) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSObject* captured = [[NSObject alloc] init];
  NSUInteger before = [captured retainCount];
  int (^heap)(int);
  {
    int base = 40;
    __block int calls = 0;
    int (^stack)(int) = ^(int x) {
      ++calls;
      return base + x + (captured != nil ? 1 : 0) + calls * 0;
    };
    heap = Block_copy(stack);
  }
  // Copying captured the object pointer without retaining it: the interface must
  // retain explicitly what its queued blocks use.
  EXPECT_EQ([captured retainCount], before);
  EXPECT_EQ(heap(1), 42);
  int (^again)(int) = Block_copy(heap);
  EXPECT_EQ(again(2), 43);
  Block_release(again);
  Block_release(heap);
  [captured release];
  [pool release];
}

TEST(ObjcToolchain, ExceptionsAreCaughtAndFinallyRuns) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  __block bool finally_ran = false;
  NSString* caught = nil;
  @try {
    @try {
      [NSException raise:NSInvalidArgumentException format:@"bad %d", 5];
    } @finally {
      finally_ran = true;
    }
  } @catch (NSException* e) {
    caught = [[e reason] copy];
  }
  EXPECT_TRUE(finally_ran);
  ASSERT_NE(caught, nil);
  EXPECT_STREQ([caught UTF8String], "bad 5");
  [caught release];
  [pool release];
}

TEST(ObjcToolchain, FoundationContainersNumbersAndText) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSMutableDictionary* d = [NSMutableDictionary dictionary];
  [d setObject:@(YES) forKey:@"flag"];
  [d setObject:@(640) forKey:@"width"];
  [d setObject:@"h\u00e9" forKey:@"text"];
  EXPECT_EQ([[d objectForKey:@"width"] integerValue], 640);
  EXPECT_TRUE([[d objectForKey:@"flag"] boolValue]);
  NSData* utf8 = [[d objectForKey:@"text"] dataUsingEncoding:NSUTF8StringEncoding];
  EXPECT_EQ([utf8 length], 3u);
  NSString* formatted = [NSString stringWithFormat:@"%@-%ld", @"a", (long)7];
  EXPECT_STREQ([formatted UTF8String], "a-7");
  [pool release];
}
