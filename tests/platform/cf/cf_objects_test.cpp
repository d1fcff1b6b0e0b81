// Reference counting and the few CoreFoundation containers the tool uses.
#include <gtest/gtest.h>

#include <ctime>

#include "hid_api/apple_hid.h"
#include "platform/cf/cf_string.h"
#include "platform/cf/stand_in.h"

namespace {

using kx20::platform::liveObjectCount;

// Each test must release what it creates: the number of live objects is noted at the start and
// must be the same at the end, so a leaked reference fails the test that leaked it.
class CFObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override { liveAtStart_ = liveObjectCount(); }
  void TearDown() override { EXPECT_EQ(liveObjectCount(), liveAtStart_); }
  std::size_t liveAtStart_ = 0;
};

CFNumberRef intNumber(int value) { return CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &value); }

TEST_F(CFObjectsTest, NumbersReadBackAsThirtyTwoBitIntegersOnly) {
  // -65280 does not fit in sixteen bits: cut down to them it would read back as 256, so a narrowed
  // value cannot pass.
  const CFNumberRef number = intNumber(-65280);
  EXPECT_EQ(CFGetTypeID(number), CFNumberGetTypeID());
  EXPECT_NE(CFGetTypeID(number), CFStringGetTypeID());
  for (const CFNumberType type : {kCFNumberIntType, kCFNumberSInt32Type}) {
    int value = 0;
    EXPECT_TRUE(CFNumberGetValue(number, type, &value));
    EXPECT_EQ(value, -65280);
  }
  long untouched = 5;
  // A refused type must leave the destination as it was, hence the 5 set beforehand.
  EXPECT_FALSE(CFNumberGetValue(number, static_cast<CFNumberType>(4), &untouched));
  EXPECT_EQ(untouched, 5);
  CFRelease(number);
}

TEST_F(CFObjectsTest, RetainAndReleaseCountAndTheLastReleaseFrees) {
  const CFNumberRef number = intNumber(1);
  EXPECT_EQ(liveObjectCount(), liveAtStart_ + 1);
  EXPECT_EQ(CFRetain(number), number);
  EXPECT_EQ(CFGetRetainCount(number), 2);
  CFRelease(number);
  EXPECT_EQ(CFGetRetainCount(number), 1);
  CFRelease(number);
  EXPECT_EQ(liveObjectCount(), liveAtStart_);
}

TEST_F(CFObjectsTest, DictionaryRetainsKeysAndValuesAndComparesStringKeysByText) {
  const CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  const CFStringRef key = kx20::platform::createString("VendorID");
  const CFNumberRef first = intNumber(1);
  const CFNumberRef second = intNumber(2);
  CFDictionarySetValue(dictionary, key, first);
  EXPECT_EQ(CFGetRetainCount(key), 2);
  EXPECT_EQ(CFGetRetainCount(first), 2);
  // The same text is the same key: the value is replaced and the old one let go.
  CFDictionarySetValue(dictionary, CFSTR("VendorID"), second);
  EXPECT_EQ(CFGetRetainCount(first), 1);
  EXPECT_EQ(CFGetRetainCount(second), 2);
  // Replacing the value keeps the key already stored, so its count stays at 2: the test's
  // reference and the dictionary's.
  EXPECT_EQ(CFGetRetainCount(key), 2);
  CFRelease(first);
  CFRelease(second);
  CFRelease(key);
  // The three are the dictionary and the key and second number that only it still holds; the first
  // number went with the test's own release. TearDown then checks that releasing the dictionary
  // frees the other two.
  EXPECT_EQ(liveObjectCount(), liveAtStart_ + 3);
  CFRelease(dictionary);
}

TEST_F(CFObjectsTest, ConstantStringsAreInternedAndImmortal) {
  const CFStringRef key = CFSTR("kx20ConstantKey");
  EXPECT_EQ(key, CFSTR("kx20ConstantKey"));
  EXPECT_NE(key, CFSTR("kx20OtherKey"));
  EXPECT_EQ(CFGetTypeID(key), CFStringGetTypeID());
  const CFIndex count = CFGetRetainCount(key);
  // Two releases against one retain would lower an ordinary count by one; here it must not move.
  CFRelease(key);
  CFRelease(key);
  CFRetain(key);
  EXPECT_EQ(CFGetRetainCount(key), count);
  EXPECT_EQ(liveObjectCount(), liveAtStart_);
  EXPECT_EQ(CFGetTypeID(kCFRunLoopDefaultMode), CFStringGetTypeID());
}

TEST_F(CFObjectsTest, AbsoluteTimeCountsFromTwoThousandOne) {
  // The offset is the 11,323 days from 1970 to 2001, in seconds. time() drops the fraction of a
  // second, which the tolerance has to cover.
  const double expected = static_cast<double>(std::time(nullptr)) - 978307200.0;
  EXPECT_NEAR(CFAbsoluteTimeGetCurrent(), expected, 2.0);
}

using CFObjectsDeathTest = CFObjectsTest;

// Each death statement runs in a child process, so what it leaves alive never enters this
// process's count and TearDown still balances.
TEST_F(CFObjectsDeathTest, MisusedReferencesAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(CFRetain(nullptr), "CFRetain: null reference");
  EXPECT_DEATH(CFRelease(nullptr), "CFRelease: null reference");
  EXPECT_DEATH(
      {
        const CFNumberRef number = intNumber(1);
        CFRelease(number);
        CFRelease(number);
      },
      "CFRelease: reference to an object that is not alive");
  // The cast gets a string past the compiler, leaving the type check at run time to stop it.
  EXPECT_DEATH(
      {
        const CFNumberRef number = intNumber(1);
        int value = 0;
        CFNumberGetValue(reinterpret_cast<CFNumberRef>(CFSTR("1")), kCFNumberIntType, &value);
        CFRelease(number);
      },
      "wrong type");
}

}  // namespace
