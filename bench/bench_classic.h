// The classic interpreter and a whole classic render for
// bench_terminal.cpp, in a file of their own: the classic grid and the
// terminal emulation's cell model do not meet in one translation unit.
#pragma once

#include <cstdint>

// Interprets text into a fresh classic grid of cols x rows, then frees it.
void bench_classic_interpret(const char *text, int32_t cols, int32_t rows);

// Renders text to a PNG in memory through the public entry point, then frees it.
void bench_classic_render(const char *text, int32_t cols, int32_t rows);
