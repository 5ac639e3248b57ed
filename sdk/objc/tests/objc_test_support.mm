#include "sdk/objc/tests/objc_test_support.h"

static int probes_freed = 0;

@implementation ObjcTestProbe
+ (int)freed {
  return probes_freed;
}
+ (void)resetFreed {
  probes_freed = 0;
}
- (void)dealloc {
  ++probes_freed;
  [super dealloc];
}
@end

// GNUstep Base makes some classes' shared placeholders in +initialize and keeps
// them where LeakSanitizer cannot see them (NSArray's is reported as a direct leak
// of 24 bytes). Initialising those classes once before any test, in a frame of its
// own that lsan-runtime.supp names, lets each test run alone still report every
// leak of its own.
extern "C" __attribute__((noinline, used)) void FoundationClassesInitialisedOnce(void) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  Class classes[] = {[NSArray class],      [NSMutableArray class],      [NSDictionary class],
                     [NSMutableDictionary class], [NSString class], [NSMutableString class],
                     [NSData class],       [NSMutableData class],       [NSNumber class],
                     [NSSet class]};
  for (Class c : classes) [[[c alloc] init] release];
  [pool release];
}

namespace {
class FoundationSetUp : public ::testing::Environment {
 public:
  void SetUp() override { FoundationClassesInitialisedOnce(); }
};
[[maybe_unused]] ::testing::Environment* const foundation_set_up =
    ::testing::AddGlobalTestEnvironment(new FoundationSetUp);
}  // namespace
