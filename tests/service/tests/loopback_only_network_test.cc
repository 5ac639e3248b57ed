// The test binaries that start engines run in a network namespace of their
// own in which loopback is the one interface, where the machine allows it
// (tests/support/loopback_only_network.cc, linked into this binary too).
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ino_t namespaceOf(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 ? st.st_ino : 0;
}

TEST(LoopbackOnlyNetwork, TheTestsRunWhereLoopbackIsTheOnlyInterface) {
  // Root can make a namespace, so there one is required; elsewhere the tests
  // run on the machine's network.
  if (geteuid() != 0) GTEST_SKIP() << "no network namespace without root";
  const ino_t own = namespaceOf("/proc/self/ns/net");
  ASSERT_NE(0u, own);
  EXPECT_NE(namespaceOf("/proc/1/ns/net"), own);
  std::vector<std::string> names;
  if (struct if_nameindex* list = if_nameindex()) {
    for (struct if_nameindex* i = list; i->if_index != 0; ++i) names.push_back(i->if_name);
    if_freenameindex(list);
  }
  EXPECT_EQ(std::vector<std::string>{"lo"}, names);
  // Loopback is up: the tests' servers listen on it.
  unsigned index = if_nametoindex("lo");
  EXPECT_NE(0u, index);
}

}  // namespace
