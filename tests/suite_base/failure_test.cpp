#include <windows.h>

#include <gtest/gtest.h>

#include "suite/base/failure.h"

using namespace ravelbase;

namespace {

TEST(Failure, FailSaysWhyWhereSomeoneAsks)
{
    Failure failure;
    EXPECT_FALSE(Fail(&failure, "cannot open: access denied", ERROR_ACCESS_DENIED));
    EXPECT_EQ(static_cast<unsigned long>(ERROR_ACCESS_DENIED), failure.nCode);
    EXPECT_EQ("cannot open: access denied", failure.text);
    // A caller that does not ask still gets false.
    EXPECT_FALSE(Fail(nullptr, "nobody reads this"));
    // A later failure says nothing of an earlier one's code.
    EXPECT_FALSE(Fail(&failure, "too large"));
    EXPECT_EQ(0ul, failure.nCode);
    EXPECT_EQ("too large", failure.text);
}

TEST(Failure, FailWithLastErrorTakesTheSystemsCode)
{
    Failure failure;
    SetLastError(ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(FailWithLastError(&failure, "cannot write the log"));
    EXPECT_EQ(static_cast<unsigned long>(ERROR_SHARING_VIOLATION), failure.nCode);
    EXPECT_EQ("cannot write the log", failure.text);
}

TEST(Failure, SystemMessageIsOneLineOrNothing)
{
    const std::string message = SystemMessage(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(std::string::npos, message.find_first_of("\r\n"));
    EXPECT_NE(' ', message.back());
    // A code the system has no text for.
    EXPECT_EQ("", SystemMessage(0x2FFFFFFF));
}

} // namespace
