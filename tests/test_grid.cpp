/*
 * Parses "hi" into a 10x3 grid and checks its second cell.
 */
#include <gtest/gtest.h>
#include "grid.h"
using namespace cellshot;
TEST(Smoke, Init) { CellGrid g; grid_init(&g, 10, 3); parse_ansi_to_grid("hi", &g); EXPECT_EQ(g.cells[1].codepoint, 'i'); grid_free(&g); }
