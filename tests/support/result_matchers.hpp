// GoogleMock matchers for Result and Status, so that a test states what it expects of a result
// in one line and a failure says what the result held:
//
//   EXPECT_THAT(runAndWait(argv), IsOk());
//   EXPECT_THAT(runCapturingOutput(argv), IsOkAndHolds("label"));
//   EXPECT_THAT(listeningOwner(port), IsOkAndHolds(::geteuid()));
//   EXPECT_THAT(status, HasError("exit status 1"));
//   EXPECT_THAT(status, HasError(HasSubstr("Permission denied")));
//   EXPECT_THAT(status, HasErrorCause(std::errc::connection_refused));
//
// Unlike comparing result.error().message by hand, these never look at error() on a success
// (it throws on a Result<T> and is an empty Error on a Status): they fail and say "which holds
// a value". Nor does IsOkAndHolds look at the value of an error, as *result would (it throws):
// it fails with the error's message.
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "base/result.hpp"

namespace tamsok {

// How GoogleTest prints an Error and a Result in a failure's "Actual:" line, instead of their
// bytes. Found by argument-dependent lookup, so it lives beside the types.
inline void PrintTo(const Error& error, std::ostream* os) {
  *os << "error " << ::testing::PrintToString(error.message);
  if (error.cause) *os << " caused by " << error.cause.category().name() << ':' << error.cause.value();
}

template <class T>
void PrintTo(const Result<T>& result, std::ostream* os) {
  if (!result) {
    PrintTo(result.error(), os);
  } else if constexpr (std::is_void_v<T>) {
    *os << "success";
  } else {
    *os << "value " << ::testing::PrintToString(*result);
  }
}

}  // namespace tamsok

namespace tamsok::test_support {

namespace result_matchers_detail {

inline void explainError(const Error& error, ::testing::MatchResultListener* listener) {
  *listener << "which holds the error " << ::testing::PrintToString(error.message);
}

class IsOkMatcher {
 public:
  template <class T>
  bool MatchAndExplain(const Result<T>& result, ::testing::MatchResultListener* listener) const {
    if (result) return true;
    explainError(result.error(), listener);
    return false;
  }
  void DescribeTo(std::ostream* os) const { *os << "holds a value"; }
  void DescribeNegationTo(std::ostream* os) const { *os << "holds an error"; }
};

class HasErrorMatcher {
 public:
  explicit HasErrorMatcher(::testing::Matcher<const std::string&> message) : message_(std::move(message)) {}

  template <class T>
  bool MatchAndExplain(const Result<T>& result, ::testing::MatchResultListener* listener) const {
    if (result) {
      *listener << "which holds a value";
      return false;
    }
    explainError(result.error(), listener);
    ::testing::StringMatchResultListener inner;
    const bool matched = message_.MatchAndExplain(result.error().message, &inner);
    if (!inner.str().empty()) *listener << ", " << inner.str();
    return matched;
  }
  void DescribeTo(std::ostream* os) const {
    *os << "is an error whose message ";
    message_.DescribeTo(os);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "holds a value, or is an error whose message ";
    message_.DescribeNegationTo(os);
  }

 private:
  ::testing::Matcher<const std::string&> message_;
};

class HasErrorCauseMatcher {
 public:
  explicit HasErrorCauseMatcher(std::errc condition) : condition_(condition) {}

  template <class T>
  bool MatchAndExplain(const Result<T>& result, ::testing::MatchResultListener* listener) const {
    if (result) {
      *listener << "which holds a value";
      return false;
    }
    const Error& error = result.error();
    explainError(error, listener);
    if (!error.cause) {
      *listener << " without a cause";
    } else {
      *listener << " caused by " << error.cause.category().name() << ':' << error.cause.value() << " ("
                << error.cause.message() << ')';
    }
    return error.causedBy(condition_);
  }
  void DescribeTo(std::ostream* os) const { *os << "is an error caused by " << describe(); }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "holds a value, or is an error not caused by " << describe();
  }

 private:
  [[nodiscard]] std::string describe() const {
    const auto condition = std::make_error_condition(condition_);
    return condition.category().name() + std::string(":") + std::to_string(condition.value()) + " (" +
           condition.message() + ")";
  }

  std::errc condition_;
};

// A matcher of a Result that holds a value, and of that value. Unlike the matchers above it
// cannot be polymorphic: describing itself takes the value's matcher, which can only be made
// once the value's type is known, so it becomes a Matcher<R> of each Result type it meets.
template <class ValueMatcher>
class IsOkAndHoldsMatcher {
 public:
  explicit IsOkAndHoldsMatcher(ValueMatcher value) : value_(std::move(value)) {}

  template <class R>
  operator ::testing::Matcher<R>() const {  // NOLINT(google-explicit-constructor)
    return ::testing::Matcher<R>(new Impl<const R&>(value_));
  }

 private:
  // R is a reference to a Result<T>. A Status holds no value, and has no operator*: IsOk()
  // is its matcher.
  template <class R>
  class Impl : public ::testing::MatcherInterface<R> {
    using T = std::remove_cvref_t<decltype(*std::declval<R>())>;

   public:
    explicit Impl(const ValueMatcher& value) : value_(::testing::SafeMatcherCast<const T&>(value)) {}

    void DescribeTo(std::ostream* os) const override {
      *os << "holds a value that ";
      value_.DescribeTo(os);
    }
    void DescribeNegationTo(std::ostream* os) const override {
      *os << "holds an error, or a value that ";
      value_.DescribeNegationTo(os);
    }
    bool MatchAndExplain(R result, ::testing::MatchResultListener* listener) const override {
      if (!result) {
        explainError(result.error(), listener);
        return false;
      }
      // Printing a value can take long (a file's lines): only for one who reads it.
      if (!listener->IsInterested()) return value_.Matches(*result);
      ::testing::StringMatchResultListener inner;
      const bool matched = value_.MatchAndExplain(*result, &inner);
      *listener << "which holds the value " << ::testing::PrintToString(*result);
      if (!inner.str().empty()) *listener << ", " << inner.str();
      return matched;
    }

   private:
    ::testing::Matcher<const T&> value_;
  };

  ValueMatcher value_;
};

}  // namespace result_matchers_detail

// Matches a Result<T> or Status that holds a value; otherwise explains with the error's message.
inline ::testing::PolymorphicMatcher<result_matchers_detail::IsOkMatcher> IsOk() {
  return ::testing::MakePolymorphicMatcher(result_matchers_detail::IsOkMatcher());
}

// Matches a Result<T> that holds a value matching `value`: a value of T (compared for
// equality) or a matcher of T such as Gt, HasSubstr or ElementsAre. Otherwise explains with
// the error's message, or with the value it held. Taken by value, so that a string literal
// is kept as a pointer, which a matcher of std::string accepts, rather than as an array.
template <class ValueMatcher>
result_matchers_detail::IsOkAndHoldsMatcher<ValueMatcher> IsOkAndHolds(ValueMatcher value) {
  return result_matchers_detail::IsOkAndHoldsMatcher<ValueMatcher>(std::move(value));
}

// Matches a failed Result<T> or Status whose error message matches `message`: a string
// (compared for equality) or a string matcher such as HasSubstr, StartsWith or MatchesRegex.
template <class MessageMatcher>
::testing::PolymorphicMatcher<result_matchers_detail::HasErrorMatcher> HasError(const MessageMatcher& message) {
  return ::testing::MakePolymorphicMatcher(
      result_matchers_detail::HasErrorMatcher(::testing::SafeMatcherCast<const std::string&>(message)));
}

// Matches a failed Result<T> or Status whose error is caused by `condition`, as
// Error::causedBy decides it.
inline ::testing::PolymorphicMatcher<result_matchers_detail::HasErrorCauseMatcher> HasErrorCause(std::errc condition) {
  return ::testing::MakePolymorphicMatcher(result_matchers_detail::HasErrorCauseMatcher(condition));
}

}  // namespace tamsok::test_support
