/*
 * Checks that an exception made from a message alone is a refusal with code 0, while SystemCall
 * keeps the call's name and its error code.
 */
#include "core/failure.h"

#include <gtest/gtest.h>

namespace {

TEST(SimpleException, AMessageAndASystemCallCarryTheirKinds)
{
    SimpleException failed("The free space that convert to fat is too few.");
    EXPECT_EQ(failed.cause, FailureCause::kRefused);
    EXPECT_EQ(failed.code, 0);
    SimpleException system = SimpleException::SystemCall("CreatePipe", 32);
    EXPECT_EQ(system.cause, FailureCause::kSystemCall);
    EXPECT_EQ(system.code, 32);
    SimpleException copy = system;
    EXPECT_EQ(copy.message, "CreatePipe");
}

}  // namespace
