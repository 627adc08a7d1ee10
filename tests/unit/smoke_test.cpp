/*
 * Pins the dispatcher's command table at exactly 82 entries.
 */
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"

TEST(CommandTable, HoldsTheEightyTwoCommands) { EXPECT_EQ(marnel::app::command_table().size(), 82u); }
