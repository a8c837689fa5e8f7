#include "platform/Enums.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

// Stands in for the platform's thread priority, to show the message of an
// unhandled enumeration value.
enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest };
std::string_view EnumTypeName(TThreadPriority) { return "TThreadPriority"; }
std::string_view EnumIdentifier(TThreadPriority pValue) {
  constexpr std::string_view names[] = {"tpIdle",   "tpLowest", "tpLower",
                                        "tpNormal", "tpHigher", "tpHighest"};
  auto index = static_cast<size_t>(pValue);
  return index < std::size(names) ? names[index] : std::string_view();
}

TEST(PlatformExceptionsTest, ArgumentMessagesAreTheProgramsTexts) {
  struct Case {
    std::string Actual;
    std::string Expected;
  } cases[] = {
      {EInvalidArgumentValue("Path", "", "").Message(), "The parameter Path must not be empty."},
      {EInvalidArgumentValue("Path", "x", "bad").Message(),
       "The parameter Path was invalid: \"x\"     (bad)"},
      {EInvalidArgumentValue("Path", "x", "").Message(), "The parameter Path was invalid: \"x\""},
      {EInvalidArgumentValue("Path", "", "bad").Message(),
       "The parameter Path was invalid: \"\"     (bad)"},
      {EArgumentNilException("pItem").Message(), "The parameter \"pItem\" was not assigned."},
      {ENotImplemented().Message(), "Not implemented."},
      {UnknownEnum(TThreadPriority::tpHigher).Message(),
       "Unexpected flag found for enum type TThreadPriority: tpHigher"},
      {UnknownEnum(static_cast<TThreadPriority>(17)).Message(),
       "Unexpected flag found for enum type TThreadPriority: 17"},
      {UnknownNonEnum("TTimespan").Message(),
       "Unexpected flag found for enum type TTimespan: Supplied value was not an enum!"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Actual, c.Expected);
}

TEST(PlatformExceptionsTest, ClassNamesAndHierarchyHoldForHandlersThatCatchByBase) {
  EArgumentNilException nil("p");
  EXPECT_STREQ(nil.ClassName(), "EArgumentNilException");
  EXPECT_NE(dynamic_cast<EInvalidOperation*>(&nil), nullptr);
  EThresholdError threshold("too many", 68);
  EXPECT_STREQ(threshold.ClassName(), "EThresholdError");
  EXPECT_EQ(threshold.ErrorCode(), 68u);
  EXPECT_NE(dynamic_cast<EOSError*>(&threshold), nullptr);
  EXPECT_STREQ(EPrinter("x").ClassName(), "EPrinter");
  EXPECT_STREQ(EZipException("x").ClassName(), "EZipException");
  EXPECT_STREQ(ENetHTTPClientException("x").ClassName(), "ENetHTTPClientException");
}

TEST(PlatformExceptionsTest, MessageCanBeChangedAndWhatFollowsIt) {
  EOSError error("first", 5);
  error.SetMessage("Prefix: first");
  EXPECT_STREQ(error.what(), "Prefix: first");
  error.SetInnerException(std::make_exception_ptr(EConvertError("inner")));
  try {
    std::rethrow_exception(error.InnerException());
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "inner");
  }
}

} // namespace
} // namespace norvane
