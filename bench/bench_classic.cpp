/*
 * Each call does one whole job, allocation and release included, so a loop timing it measures
 * those too.
 */
#include "bench_classic.h"

#include <benchmark/benchmark.h>

#include "cellshot.h"
#include "classic/interpreter.h"
#include "classic/grid.h"

#include <cstring>

void bench_classic_interpret(const char *text, int32_t cols, int32_t rows)
{
    cellshot::CellGrid grid;
    cellshot::grid_init(&grid, cols, rows);
    cellshot::classic_interpret(reinterpret_cast<const uint8_t *>(text), strlen(text), &grid);
    // Counts as a use of the result, so the optimizer cannot discard it.
    benchmark::DoNotOptimize(grid.cells);
    cellshot::grid_free(&grid);
}

void bench_classic_render(const char *text, int32_t cols, int32_t rows)
{
    // Null until the render sets it, so the free below never reads an indeterminate pointer.
    unsigned char *png = nullptr;
    int32_t len = 0;
    cellshot_render_mem(text, cols, rows, 0, nullptr, 1, &png, &len);
    cellshot_free_mem(png);
}
