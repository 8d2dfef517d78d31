#include "content/byte_ranges.hpp"

#include <gtest/gtest.h>

namespace tamsok::content {
namespace {

using R = std::vector<ByteRange>;
constexpr auto kInvalid = RangeOutcome::invalid;
constexpr auto kNoOverlap = RangeOutcome::noOverlap;
constexpr auto kWhole = RangeOutcome::disregarded;
constexpr auto kRanges = RangeOutcome::ranges;

std::string manyRanges(int n) {
  std::string v = "bytes=0-0";
  for (int i = 1; i < n; ++i) v += ",0-0";
  return v;
}

TEST(ParseRange, Table) {
  const struct {
    std::string value;
    std::uint64_t size;
    RangeOutcome outcome;
    R ranges;
  } cases[] = {
      // Single ranges on 10 bytes.
      {"bytes=0-0", 10, kRanges, {{0, 1}}},
      {"bytes=0-9", 10, kRanges, {{0, 10}}},
      {"bytes=2-5", 10, kRanges, {{2, 4}}},
      {"bytes=5-", 10, kRanges, {{5, 5}}},
      {"bytes=9-", 10, kRanges, {{9, 1}}},
      {"bytes=0-100", 10, kRanges, {{0, 10}}},
      {"bytes=-3", 10, kRanges, {{7, 3}}},
      {"bytes=-10", 10, kRanges, {{0, 10}}},
      {"bytes=-20", 10, kRanges, {{0, 10}}},
      {"bytes=007-008", 10, kRanges, {{7, 2}}},
      // Nothing overlaps.
      {"bytes=20-", 10, kNoOverlap, {}},
      {"bytes=10-10", 10, kNoOverlap, {}},
      {"bytes=-0", 10, kNoOverlap, {}},
      {"bytes=10-,-0", 10, kNoOverlap, {}},
      {"bytes=0-0", 0, kNoOverlap, {}},
      {"bytes=-5", 0, kNoOverlap, {}},
      // Unsatisfiable ranges among satisfiable ones are left out.
      {"bytes=20-30,1-2", 10, kRanges, {{1, 2}}},
      // Several ranges; lengths adding up to more than the size mean the whole content.
      {"bytes=0-1,4-5", 10, kRanges, {{0, 2}, {4, 2}}},
      {"bytes=-2,0-1", 10, kRanges, {{8, 2}, {0, 2}}},
      {"bytes=0-4,5-9", 10, kRanges, {{0, 5}, {5, 5}}},
      {"bytes=0-5,5-9", 10, kWhole, {}},
      {"bytes=0-,0-", 10, kWhole, {}},
      // Whitespace around elements and empty elements are list syntax; within a range it is not.
      {"bytes=0-1, 4-5", 10, kRanges, {{0, 2}, {4, 2}}},
      {"bytes=0-1 ,\t4-5", 10, kRanges, {{0, 2}, {4, 2}}},
      {"bytes= 0-1 ", 10, kRanges, {{0, 2}}},
      {"bytes=0-1,,4-5,", 10, kRanges, {{0, 2}, {4, 2}}},
      {"bytes=,0-1", 10, kRanges, {{0, 2}}},
      {"bytes=0 -1", 10, kInvalid, {}},
      {"bytes=0- 1", 10, kInvalid, {}},
      // Malformed.
      {"bytes=", 10, kInvalid, {}},
      {"bytes=,", 10, kInvalid, {}},
      {"bytes= , ,", 10, kInvalid, {}},
      {"items=0-1", 10, kInvalid, {}},
      {"Bytes=0-1", 10, kInvalid, {}},
      {"bytes =0-1", 10, kInvalid, {}},
      {"0-1", 10, kInvalid, {}},
      {"bytes=-", 10, kInvalid, {}},
      {"bytes=1", 10, kInvalid, {}},
      {"bytes=a-b", 10, kInvalid, {}},
      {"bytes=--1", 10, kInvalid, {}},
      {"bytes=-1-2", 10, kInvalid, {}},
      {"bytes=1-2-3", 10, kInvalid, {}},
      {"bytes=+1-2", 10, kInvalid, {}},
      {"bytes=0x1-2", 10, kInvalid, {}},
      {"bytes=5-4", 10, kInvalid, {}},      // reversed
      {"bytes=0-1,5-4", 10, kInvalid, {}},  // one reversed range spoils the set
      {"bytes=20-10", 10, kInvalid, {}},    // reversed beats no-overlap
      {"bytes=0-1,x", 10, kInvalid, {}},
      // Numbers past 64 bits keep their magnitude.
      {"bytes=0-99999999999999999999999", 10, kRanges, {{0, 10}}},
      {"bytes=-99999999999999999999999", 10, kRanges, {{0, 10}}},
      {"bytes=99999999999999999999999-", 10, kNoOverlap, {}},
      {"bytes=18446744073709551615-18446744073709551615", 10, kNoOverlap, {}},
      {"bytes=99999999999999999999999-99999999999999999999998", 10, kInvalid, {}},
      {"bytes=99999999999999999999999-5", 10, kInvalid, {}},
      {"bytes=0-18446744073709551615", 18446744073709551615ULL, kRanges, {{0, 18446744073709551615ULL}}},
      {"bytes=-1", 18446744073709551615ULL, kRanges, {{18446744073709551614ULL, 1}}},
      {"bytes=0-,1-", 18446744073709551615ULL, kWhole, {}},
      // The count is commas + 1: 200 ranges are parsed, 201 are not even looked at.
      {manyRanges(200), 10, kWhole, {}},  // 200 one-byte ranges on 10 bytes add up to more
      {manyRanges(200), 1000, kRanges, R(200, ByteRange{0, 1})},
      {manyRanges(201), 1000, kWhole, {}},
      {"bytes=" + std::string(200, ','), 10, kWhole, {}},
      {"bytes=x" + std::string(5000, ','), 10, kWhole, {}},
  };
  for (const auto& c : cases) {
    const RangeParse p = parseRange(c.value, c.size);
    const std::string shown = c.value.substr(0, 60);
    EXPECT_EQ(p.outcome, c.outcome) << shown << " on " << c.size;
    EXPECT_EQ(p.ranges, c.ranges) << shown << " on " << c.size;
  }
}

TEST(ByteRange, ContentRange) {
  EXPECT_EQ((ByteRange{0, 1}).contentRange(10), "bytes 0-0/10");
  EXPECT_EQ((ByteRange{7, 3}).contentRange(10), "bytes 7-9/10");
}

}  // namespace
}  // namespace tamsok::content
