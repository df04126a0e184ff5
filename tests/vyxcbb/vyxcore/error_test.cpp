#include "vyxcbb/vyxapi/error.h"

#include <gtest/gtest.h>

#include "vyxcbb/vyxapi/errors.h"

namespace vyx {
namespace {

TEST(ErrorTest, EmptyErrorIsSuccess) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_EQ(e.Text(), "");
  EXPECT_EQ(fmt::format("{}", e), "<nil>");
}

TEST(ErrorTest, FrameworkErrorsCarryCodeAndMessage) {
  EXPECT_EQ(ErrVYXPluginAdyExist.Text(), "code:-402, msg:The plugin is already exist");
  EXPECT_EQ(ErrVYXTargetsMismatch.Text(), "code:-608, msg:Targets mismatch");
  EXPECT_EQ(ErrVYXTimeout.Text(), "code:-900, msg:Timeout");
  EXPECT_EQ(devcomm::ErrInvalidRsp.Text(), "invalid  Response ");
}

TEST(ErrorTest, IdentitySurvivesWrappingButNotEqualText) {
  Error wrapped = Error::Wrap(ErrVYXNotFound, fmt::format("{} : Code={}", ErrVYXNotFound, 999));
  Error twice = Error::Wrap(wrapped, "outer: " + wrapped.Text());
  EXPECT_TRUE(twice.Is(ErrVYXNotFound));
  EXPECT_TRUE(twice.Is(wrapped));
  EXPECT_FALSE(wrapped.Is(twice));
  EXPECT_EQ(wrapped.Text(), "code:-300, msg:Not found error : Code=999");
  EXPECT_TRUE(twice.Cause().SameAs(wrapped));
  // Same text is not the same error.
  EXPECT_FALSE(Error::New(ErrVYXNotFound.Text()).Is(ErrVYXNotFound));
}

TEST(ErrorTest, CodedErrorFallsBackToItsCodeName) {
  Error plain = Error::Coded(3, "", "InternalErr");
  EXPECT_EQ(plain.Text(), "InternalErr");
  EXPECT_EQ(plain.Description(), "");
  EXPECT_EQ(plain.Code(), 3u);
  Error described = Error::Coded(4, "json UnmarshalEOF", "AnalysisFailed");
  EXPECT_EQ(described.Text(), "json UnmarshalEOF");
  EXPECT_FALSE(ErrVYXNotFound.Code().has_value());
}

TEST(ErrorTest, ResultHoldsValueErrorOrBoth) {
  Result<int> v = 5;
  EXPECT_TRUE(v.ok());
  EXPECT_EQ(v.value(), 5);
  Result<int> e = ErrVYXNotFound;
  EXPECT_FALSE(e.ok());
  EXPECT_TRUE(e.error().Is(ErrVYXNotFound));
  Result<int> both(3, ErrVYXTimeout);
  EXPECT_FALSE(both.ok());
  EXPECT_EQ(both.value(), 3);
}

}  // namespace
}  // namespace vyx
