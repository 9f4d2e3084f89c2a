/*
 * Fails when zlib, PCRE2 or libsodium, asked through the support wrappers, returns an empty
 * version string.
 */
#include <gtest/gtest.h>

#include "tests/support/Dependencies.h"

namespace {

TEST(Dependencies, EachLibraryIsLinkedAndReportsItsVersion) {
  EXPECT_FALSE(tovu::system::zlibVersion().empty());
  EXPECT_FALSE(tovu::system::pcre2Version().empty());
  EXPECT_FALSE(tovu::system::sodiumVersion().empty());
}

}  // namespace
