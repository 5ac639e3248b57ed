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
