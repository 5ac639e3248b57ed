// The component base: when handles are made, initialised and kept.
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace TavixRTC {
namespace {

// Runs the component base through a subclass whose handle hooks do little but count their calls.
// The base decides when each hook runs, so a test sets a field, calls EnableComponent(),
// Initialize() or Destroy() and reads the counters. Counts run on through a whole test and are not
// reset between steps. The hooks are const, hence the mutable counters.
class CountingComponent : public ProcessingComponent {
 public:
  int required = 1;
  bool fail_create = false;
  int init_result = 0;
  mutable int created = 0, initialised = 0, configured = 0, destroyed = 0;
  // Handles point into this vector, so it must not be resized while they are in use; its eight
  // slots allow eight creations.
  std::vector<int> storage = std::vector<int>(8);

  using ProcessingComponent::EnableComponent;
  using ProcessingComponent::num_handles;

 private:
  void* CreateHandle() const override {
    if (fail_create) return nullptr;
    return const_cast<int*>(&storage[created++]);
  }
  int InitializeHandle(void*) const override {
    ++initialised;
    return init_result;
  }
  int ConfigureHandle(void*) const override {
    ++configured;
    return 0;
  }
  int DestroyHandle(void*) const override {
    ++destroyed;
    return 0;
  }
  int num_handles_required() const override { return required; }
  // Differs from the init_result of 5 used below, so a failed enable shows that this value comes
  // back and not the initialiser's own.
  int GetHandleError(void*) const override { return -1; }
};

TEST(ProcessingComponent, EnableInitialisesOnceAndKeepsHandles) {
  CountingComponent c;
  EXPECT_EQ(0, c.Initialize());  // disabled: nothing made
  EXPECT_EQ(0, c.created);
  ASSERT_EQ(0, c.EnableComponent(true));
  EXPECT_TRUE(c.is_component_enabled());
  EXPECT_EQ(1, c.created);
  EXPECT_EQ(1, c.initialised);
  EXPECT_EQ(1, c.configured);
  // Enabling again does not initialise again.
  ASSERT_EQ(0, c.EnableComponent(true));
  EXPECT_EQ(1, c.initialised);
  // Disabling keeps the handle; enabling re-initialises it in place.
  ASSERT_EQ(0, c.EnableComponent(false));
  EXPECT_FALSE(c.is_component_enabled());
  EXPECT_EQ(0, c.destroyed);
  ASSERT_EQ(0, c.EnableComponent(true));
  EXPECT_EQ(1, c.created);
  EXPECT_EQ(2, c.initialised);

  // Two channels, then one: the second handle stays but is not used.
  c.required = 2;
  ASSERT_EQ(0, c.Initialize());
  EXPECT_EQ(2, c.created);
  EXPECT_EQ(2, c.num_handles());
  c.required = 1;
  // A snapshot, since the count runs on: one more call, not two, shows that the idle handle is
  // passed over.
  const int configured = c.configured;
  ASSERT_EQ(0, c.Initialize());
  EXPECT_EQ(1, c.num_handles());
  EXPECT_EQ(configured + 1, c.configured);
  EXPECT_EQ(0, c.Destroy());
  // Covers the idle handle too: two were made, so two go, although num_handles() is 1.
  EXPECT_EQ(2, c.destroyed);
}

TEST(ProcessingComponent, FailedEnableLeavesItDisabled) {
  CountingComponent c;
  c.fail_create = true;
  EXPECT_EQ(AudioProcessing::kCreationFailedError, c.EnableComponent(true));
  EXPECT_FALSE(c.is_component_enabled());
  c.fail_create = false;
  c.init_result = 5;
  EXPECT_EQ(-1, c.EnableComponent(true));  // the handle error
  EXPECT_FALSE(c.is_component_enabled());
  c.init_result = 0;
  EXPECT_EQ(0, c.EnableComponent(true));
  EXPECT_TRUE(c.is_component_enabled());
  c.Destroy();
}

}  // namespace
}  // namespace TavixRTC
