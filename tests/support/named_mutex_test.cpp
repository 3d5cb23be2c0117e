#include <gtest/gtest.h>

#include "support/named_mutex.h"

TEST(NamedMutex, CloseTwiceDoesNothing)
{
    NamedMutex mutex;
    ASSERT_EQ(1, mutex.Create("RAVELGATE_TEST_MUTEX", FALSE));
    EXPECT_NE(nullptr, mutex.Handle());
    EXPECT_EQ(1, mutex.Close());
    EXPECT_EQ(nullptr, mutex.Handle());
    EXPECT_EQ(1, mutex.Close());
}
