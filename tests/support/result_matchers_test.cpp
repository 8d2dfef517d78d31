/*
 * Tests the matchers for Result and Status on four counts: the verdict, the explanation, the
 * description and the text of a failed expectation. Three of the tests build tables of cases and
 * hand them to check(), which runs each matcher on its result and compares verdict and wording.
 * The others use matchers directly, to show that one object serves several result types, or
 * compare what gMock and the printer write. Expected texts that quote an error code are put
 * together at run time from the platform's own number and words. The tests share no mutable state
 * and can run in any order.
 */
#include "support/result_matchers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tamsok::test_support {
namespace {

using ::testing::DescribeMatcher;
using ::testing::ElementsAre;
using ::testing::ExplainMatchResult;
using ::testing::Gt;
using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::Pointee;
using ::testing::StartsWith;
using ::testing::StringMatchResultListener;

// The platform's own words for a code, as Error::fromErrno puts them into a message.
std::string said(int err) { return std::generic_category().message(err); }

// A cause in the system category that stands for a portable condition: the system category
// holds errno values on POSIX systems and Win32 error codes on Windows, where libstdc++ gives
// only some of them a condition (ERROR_ACCESS_DENIED is EACCES; a refused connection is none).
#ifdef _WIN32
constexpr int kSystemCode = 5;  // ERROR_ACCESS_DENIED
// Must stay in step with the code above: the case "a system error" builds its error from
// kSystemCode and expects HasErrorCause(kSystemCondition) to match, which needs the system
// category to map one to the other.
constexpr std::errc kSystemCondition = std::errc::permission_denied;
#else
// std::errc enumerators have the errno values, so here code and condition are the same number in
// two categories.
constexpr int kSystemCode = ECONNREFUSED;
constexpr std::errc kSystemCondition = std::errc::connection_refused;
#endif

// One row of a table. It is an aggregate, so a row can be a brace list in which 7 or Error("boom")
// converts to R, and an untyped matcher to Matcher<const R&>.
template <class R>
struct Case {
  std::string name;
  Matcher<const R&> matcher;
  R result;
  bool matches;
  // The whole text the matcher must write, compared for equality and not as a substring.
  std::string explanation;
};

// Runs every row even after one fails, since it uses only EXPECT macros. The vector copies its
// rows out of the brace list, so R must be copyable; a Result of a unique_ptr has to be tested
// without this helper.
template <class R>
void check(const std::vector<Case<R>>& cases) {
  for (const auto& c : cases) {
    // All rows fail at the same source lines, so the name in the trace is what tells them apart.
    SCOPED_TRACE(c.name);
    // A new listener for each row, because it accumulates what is written to it.
    StringMatchResultListener listener;
    // Starts as the wrong verdict: if the match throws, the comparison below fails too instead of
    // passing by chance.
    bool matched = !c.matches;
    // A matcher never reads error() of a success, where it would throw.
    EXPECT_NO_THROW(matched = ExplainMatchResult(c.matcher, c.result, &listener));
    EXPECT_EQ(matched, c.matches);
    EXPECT_EQ(listener.str(), c.explanation);
  }
}

// A plain string given to HasError means equality, so "boom" rejects both "boom!" and "boo". A
// matcher is applied to the message instead: HasSubstr("oo") accepts "boom", but
// MatchesRegex("o+") does not, since it has to cover the whole string. HasError and IsOkAndHolds
// say what the result holds on a match as well as on a mismatch.
TEST(ResultMatchers, MatchAndExplainAResultWithAValue) {
  const Error enoent = Error::fromErrno(ENOENT, "open /x");
  // Shared by two rows that add the cause. On Linux with glibc, where ENOENT is 2, the full text
  // ends in: "open /x: No such file or directory" caused by generic:2 (No such file or directory).
  const std::string enoentHeld = "which holds the error \"open /x: " + said(ENOENT) + "\"";
  const std::string exact = "exit status 1";
  // Where the inner matcher has something to say, its words follow after a comma: "boom" has
  // length 4 where 3 is wanted, and twice 3 is 6 where 8 is wanted. Error("7") must not match
  // IsOkAndHolds(7), although both print a 7. Gt(7) rejects 7 because the comparison is strict.
  check<Result<int>>({
      {"IsOk, a value", IsOk(), 7, true, ""},
      {"IsOk, an error", IsOk(), Error("boom"), false, "which holds the error \"boom\""},
      {"HasError, the same message", HasError("boom"), Error("boom"), true, "which holds the error \"boom\""},
      {"HasError, a longer message", HasError("boom"), Error("boom!"), false, "which holds the error \"boom!\""},
      {"HasError, a shorter message", HasError("boom"), Error("boo"), false, "which holds the error \"boo\""},
      {"HasError from a std::string", HasError(exact), Error(exact), true, "which holds the error \"exit status 1\""},
      {"HasError, a value", HasError("boom"), 7, false, "which holds a value"},
      {"HasError, HasSubstr", HasError(HasSubstr("oo")), Error("boom"), true, "which holds the error \"boom\""},
      {"HasError, HasSubstr missing", HasError(HasSubstr("x")), Error("boom"), false, "which holds the error \"boom\""},
      {"HasError, StartsWith", HasError(StartsWith("bo")), Error("boom"), true, "which holds the error \"boom\""},
      {"HasError, MatchesRegex", HasError(MatchesRegex("b.*m")), Error("boom"), true, "which holds the error \"boom\""},
      {"HasError, MatchesRegex on part only", HasError(MatchesRegex("o+")), Error("boom"), false,
       "which holds the error \"boom\""},
      {"HasError, the inner matcher explains",
       HasError(::testing::ResultOf(
           "length", [](const std::string& s) { return static_cast<int>(s.size()); }, 3)),
       Error("boom"), false, "which holds the error \"boom\", whose length is 4 (of type int)"},
      {"HasErrorCause, the cause", HasErrorCause(std::errc::no_such_file_or_directory), enoent, true,
       enoentHeld + " caused by generic:" + std::to_string(ENOENT) + " (" + said(ENOENT) + ")"},
      {"HasErrorCause, another cause", HasErrorCause(std::errc::connection_refused), enoent, false,
       enoentHeld + " caused by generic:" + std::to_string(ENOENT) + " (" + said(ENOENT) + ")"},
      {"HasErrorCause, a system error", HasErrorCause(kSystemCondition),
       Error::fromCode(std::error_code(kSystemCode, std::system_category())), true,
       "which holds the error \"" + std::system_category().message(kSystemCode) + "\" caused by system:" +
           std::to_string(kSystemCode) + " (" + std::system_category().message(kSystemCode) + ")"},
      {"HasErrorCause, no cause", HasErrorCause(std::errc::no_such_file_or_directory), Error("boom"), false,
       "which holds the error \"boom\" without a cause"},
      {"HasErrorCause, a value", HasErrorCause(std::errc::no_such_file_or_directory), 7, false, "which holds a value"},
      {"IsOkAndHolds, the value", IsOkAndHolds(7), 7, true, "which holds the value 7"},
      {"IsOkAndHolds, another value", IsOkAndHolds(7), 8, false, "which holds the value 8"},
      {"IsOkAndHolds, an error", IsOkAndHolds(7), Error("boom"), false, "which holds the error \"boom\""},
      {"IsOkAndHolds, an error with the value's words", IsOkAndHolds(7), Error("7"), false,
       "which holds the error \"7\""},
      {"IsOkAndHolds, a matcher", IsOkAndHolds(Gt(5)), 7, true, "which holds the value 7"},
      {"IsOkAndHolds, a matcher that does not hold", IsOkAndHolds(Gt(7)), 7, false, "which holds the value 7"},
      {"IsOkAndHolds, the inner matcher explains",
       IsOkAndHolds(::testing::ResultOf(
           "twice", [](int n) { return 2 * n; }, 8)),
       3, false, "which holds the value 3, whose twice is 6 (of type int)"},
  });
}

// Error("ab") carries the very string that IsOkAndHolds("ab") looks for and still has to be
// rejected: whether the result holds a value is settled before anything is compared.
TEST(ResultMatchers, IsOkAndHoldsMatchesTheValueOfEveryType) {
  check<Result<std::string>>({
      {"a literal", IsOkAndHolds("ab"), std::string("ab"), true, "which holds the value \"ab\""},
      {"a longer string", IsOkAndHolds("ab"), std::string("abc"), false, "which holds the value \"abc\""},
      {"an empty string is a value", IsOkAndHolds(""), std::string(), true, "which holds the value \"\""},
      {"an error whose message is the string", IsOkAndHolds("ab"), Error("ab"), false, "which holds the error \"ab\""},
      {"HasSubstr", IsOkAndHolds(HasSubstr("b")), std::string("abc"), true, "which holds the value \"abc\""},
  });
  using Lines = std::vector<std::string>;
  // ElementsAre counts from zero, so the difference between "b" and "c" is reported as element #1.
  check<Result<Lines>>({
      {"the lines", IsOkAndHolds(Lines{"a", "b"}), Lines{"a", "b"}, true, "which holds the value { \"a\", \"b\" }"},
      {"one line apart", IsOkAndHolds(ElementsAre("a", "c")), Lines{"a", "b"}, false,
       "which holds the value { \"a\", \"b\" }, whose element #1 doesn't match"},
  });
}

// A Status has no value to compare, so the table covers IsOk, HasError and HasErrorCause only. The
// timeout error is made without a context, and its message is then just the platform's words.
TEST(ResultMatchers, MatchAndExplainAStatus) {
  check<Status>({
      {"IsOk, a success", IsOk(), Status(), true, ""},
      {"IsOk, an error", IsOk(), Error("boom"), false, "which holds the error \"boom\""},
      // A success's error() is an empty Error, which must not pass for an error with no words.
      {"HasError empty, a success", HasError(""), Status(), false, "which holds a value"},
      {"HasError, a success", HasError(HasSubstr("")), Status(), false, "which holds a value"},
      {"HasError, the same message", HasError("boom"), Error("boom"), true, "which holds the error \"boom\""},
      {"HasError, another message", HasError("boom"), Error("bang"), false, "which holds the error \"bang\""},
      {"HasErrorCause, a success", HasErrorCause(std::errc::timed_out), Status(), false, "which holds a value"},
      {"HasErrorCause, the cause", HasErrorCause(std::errc::timed_out), Error::fromErrno(ETIMEDOUT), true,
       "which holds the error \"" + said(ETIMEDOUT) + "\" caused by generic:" + std::to_string(ETIMEDOUT) + " (" +
           said(ETIMEDOUT) + ")"},
  });
}

TEST(ResultMatchers, OneMatcherServesEveryResultType) {
  // auto keeps the matcher untyped. Declared as a Matcher for one result type, it could not be
  // applied to both Result<std::string> and Status.
  const auto failedWithBoom = HasError("boom");
  EXPECT_TRUE(::testing::Matches(failedWithBoom)(Result<std::string>(Error("boom"))));
  EXPECT_TRUE(::testing::Matches(failedWithBoom)(Status(Error("boom"))));
  // The same characters held as a value are not an error with that message.
  EXPECT_FALSE(::testing::Matches(failedWithBoom)(Result<std::string>("boom")));
  EXPECT_TRUE(::testing::Matches(IsOk())(Result<std::string>("boom")));

  const auto holdsBoom = IsOkAndHolds("boom");
  EXPECT_TRUE(::testing::Matches(holdsBoom)(Result<std::string>("boom")));
  EXPECT_FALSE(::testing::Matches(holdsBoom)(Result<std::string>(Error("boom"))));
  // The expected literal is compared with whatever type the result holds, here a string_view
  // instead of a string.
  EXPECT_TRUE(::testing::Matches(holdsBoom)(Result<std::string_view>("boom")));
  // A value that can only be moved is looked at where it is.
  EXPECT_TRUE(::testing::Matches(IsOkAndHolds(Pointee(3)))(Result<std::unique_ptr<int>>(std::make_unique<int>(3))));
  EXPECT_FALSE(::testing::Matches(IsOkAndHolds(Pointee(3)))(Result<std::unique_ptr<int>>(std::make_unique<int>(4))));
  // Inside a matcher of a container, as each of its elements.
  const std::vector<Result<int>> results = {1, Error("boom")};
  EXPECT_THAT(results, ElementsAre(IsOkAndHolds(1), HasError("boom")));
  // The second element is an error, so IsOkAndHolds(2) rejects it, and Not turns that into a pass.
  EXPECT_THAT(results, Not(ElementsAre(IsOkAndHolds(1), IsOkAndHolds(2))));
}

// A negation has to name both ways to miss. Not(HasError("boom")) accepts a result with a value as
// well as an error with another message, so its description lists the two.
TEST(ResultMatchers, DescribeWhatTheyExpect) {
  struct Described {
    // A description can be asked only of a typed matcher, so the untyped ones are converted to
    // Result<int> here.
    Matcher<const Result<int>&> matcher;
    std::string description;
    std::string negation;
  };
  const std::string enoent = "generic:" + std::to_string(ENOENT) + " (" + said(ENOENT) + ")";
  const Described cases[] = {
      {IsOk(), "holds a value", "holds an error"},
      {HasError("boom"), "is an error whose message is equal to \"boom\"",
       "holds a value, or is an error whose message isn't equal to \"boom\""},
      {HasError(HasSubstr("oo")), "is an error whose message has substring \"oo\"",
       "holds a value, or is an error whose message has no substring \"oo\""},
      {HasErrorCause(std::errc::no_such_file_or_directory), "is an error caused by " + enoent,
       "holds a value, or is an error not caused by " + enoent},
      {IsOkAndHolds(7), "holds a value that is equal to 7", "holds an error, or a value that isn't equal to 7"},
      {IsOkAndHolds(Gt(5)), "holds a value that is > 5", "holds an error, or a value that isn't > 5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DescribeMatcher<const Result<int>&>(c.matcher), c.description);
    // The argument true asks for the negated text, the one gMock shows for Not(...).
    EXPECT_EQ(DescribeMatcher<const Result<int>&>(c.matcher, true), c.negation);
  }
}

// EXPECT_NONFATAL_FAILURE passes when its statement produces exactly one nonfatal failure whose
// message contains the given text. Unlike the fatal form, it lets the statement use local
// variables.
TEST(ResultMatchers, AFailureShowsWhatTheResultHeld) {
  const Result<int> value(7);
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(value, HasError("boom")),
                          "Expected: is an error whose message is equal to \"boom\"\n"
                          "  Actual: value 7 (of type tamsok::Result<int>), which holds a value");
  const Status failed(Error::fromErrno(ENOENT, "open /x"));
  // The error appears twice: first as the printer writes it, with the category and number of its
  // cause, then as IsOk explains it, without the cause.
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(failed, IsOk()),
                          "Expected: holds a value\n  Actual: error \"open /x: " + said(ENOENT) +
                              "\" caused by generic:" + std::to_string(ENOENT) +
                              " (of type tamsok::Result<void>), which holds the error \"open /x: " + said(ENOENT) +
                              "\"");
  // No type is named here, because gMock leaves out a template type's name when it is longer than
  // 20 characters. tamsok::Result<int> has 19 and tamsok::Result<void> has 20, so those are shown
  // in the other cases.
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(Result<std::string>("abd"), IsOkAndHolds("abc")),
                          "Expected: holds a value that is equal to \"abc\"\n"
                          "  Actual: value \"abd\", which holds the value \"abd\"");
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(Result<int>(Error("boom")), IsOkAndHolds(7)),
                          "Expected: holds a value that is equal to 7\n"
                          "  Actual: error \"boom\" (of type tamsok::Result<int>), which holds the error \"boom\"");
}

// This printed form is what gMock puts after "Actual:" when an expectation fails.
TEST(ResultMatchers, PrintResultsByWhatTheyHold) {
  EXPECT_EQ(::testing::PrintToString(Result<int>(7)), "value 7");
  EXPECT_EQ(::testing::PrintToString(Result<std::string>("x")), "value \"x\"");
  EXPECT_EQ(::testing::PrintToString(Status()), "success");
  EXPECT_EQ(::testing::PrintToString(Status(Error("boom"))), "error \"boom\"");
  // The cause is printed as category and number only, as the message already has its words; on
  // Linux this ends in generic:13.
  EXPECT_EQ(::testing::PrintToString(Status(Error::fromErrno(EACCES))),
            "error \"" + said(EACCES) + "\" caused by generic:" + std::to_string(EACCES));
}

}  // namespace
}  // namespace tamsok::test_support
