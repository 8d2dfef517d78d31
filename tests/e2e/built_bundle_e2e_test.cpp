// The launcher's view of what this project builds: the probe reads the version of the real
// serve-mode executable, and the assembled bundle reads as a genuine installed copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "harness.hpp"
#include "launcher/probe.hpp"
#include "support/result_matchers.hpp"
#include "update/installed.hpp"

namespace tamsok::e2e {
namespace {

TEST_F(StudioServerTest, ProbeReadsTheVersionOfTheRealServer) {
  start();
  launcher::ProbeClient client;
  for (const char* method : {"GET", "OPTIONS"}) {
    auto version = launcher::runningVersion(client, method);
    ASSERT_THAT(version, test_support::IsOk()) << method;
    EXPECT_EQ(version->version, "1.8.2") << method;
    EXPECT_EQ(version->version, build::kVersion);
    EXPECT_FALSE(version->replaced) << method;
  }
}

TEST(BuiltBundle, ReadsAsAGenuineCopyOfThisVersion) {
  EXPECT_EQ(update::installedVersion(TAMSOK_BUILT_BUNDLE), "1.8.2");
  TempBundle copy;  // the same executable and property list, elsewhere
  EXPECT_EQ(update::installedVersion(copy.app().string()), "1.8.2");
}

}  // namespace
}  // namespace tamsok::e2e
