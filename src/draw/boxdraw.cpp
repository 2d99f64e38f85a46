// Box drawing, blocks, braille, sextants and powerline separators, drawn for the cell.
//
// Geometry. Pixel (x, y) covers [x, x + 1) x [y, y + 1), its centre at
// (x + 0.5, y + 0.5). A line of t pixels lies across a cell dimension of s
// pixels at floor((s - t) / 2): the same pixels in every cell of a size, so
// a line running off one cell's edge meets the same line in its neighbour.
// Lines and blocks are whole pixels; arcs, diagonals, braille dots and the
// separators' slanted edges are anti-aliased by each pixel centre's distance
// from the shape's edge, half a pixel either way.
//
// Choices of our own:
// - Shades are flat coverage (25, 50 and 75 %), not a dot pattern, so they
//   look the same at every cell size and blend like any other coverage.
// - A double line is two light strokes one light stroke apart. In a cell too
//   small for that it narrows the strokes, then the gap, to fit.
// - A rounded corner is a quarter circle as wide as the shorter of its two
//   arms allows, less half a pixel; the arms carry on straight to the edges.
#include "draw/boxdraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cellshot {

namespace {

constexpr float MAX_LINE_SCALE = 8.0f;
constexpr float MAX_LINE_PX = 16777216.0f;  // 2^24: a float still counts every pixel below it
constexpr float BRAILLE_DOT_RADIUS = 0.35f; // of the smaller dot pitch, across or down

// The caller's coverage buffer for one cell.
struct Cell8 {
    uint8_t *out;
    int32_t w, h, stride;

    uint8_t *row(int32_t y) const { return out + size_t(y) * size_t(stride); }
};

// [lo, hi) in pixels along one dimension of the cell.
struct Span {
    int32_t lo, hi;
};

int32_t floor_half(int32_t v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// k / parts of size, rounded half up, in 64 bits so no cell size overflows.
int32_t fraction_of(int32_t size, int32_t k, int32_t parts)
{
    return static_cast<int32_t>((int64_t{size} * k * 2 + parts) / (int64_t{parts} * 2));
}

// Sets the pixels of [x0, x1) x [y0, y1) that lie in the cell.
void fill(const Cell8 &c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t value)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, c.w);
    y1 = std::min(y1, c.h);
    if (x0 >= x1) return;
    for (int32_t y = y0; y < y1; y++) memset(c.row(y) + x0, value, size_t(x1 - x0));
}

// A rectangle given as spans along and across a line: along is x for a
// horizontal line, y for a vertical one.
void fill_line(const Cell8 &c, bool vertical, Span along, Span across)
{
    if (vertical) fill(c, across.lo, along.lo, across.hi, along.hi, 255);
    else fill(c, along.lo, across.lo, along.hi, across.hi, 255);
}

uint8_t to_byte(float coverage)
{
    if (!(coverage > 0.0f)) return 0;  // NaN too
    if (coverage >= 1.0f) return 255;
    return static_cast<uint8_t>(coverage * 255.0f + 0.5f);
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// sqrt is exact in IEEE arithmetic, where hypot is up to the C library.
float distance(float dx, float dy) { return std::sqrt(dx * dx + dy * dy); }

// Coverage of a stroke thickness wide, centred on a path, at a pixel centre
// distance from it.
float stroke_coverage(float distance, float thickness) { return clamp01(thickness * 0.5f + 0.5f - distance); }

// Adds coverage_at(px, py), called with each pixel centre, to the cell:
// where shapes overlap the larger coverage wins.
template <typename Coverage>
void paint(const Cell8 &c, Coverage coverage_at)
{
    for (int32_t y = 0; y < c.h; y++) {
        uint8_t *row = c.row(y);
        const float py = static_cast<float>(y) + 0.5f;
        for (int32_t x = 0; x < c.w; x++) {
            const uint8_t v = to_byte(coverage_at(static_cast<float>(x) + 0.5f, py));
            if (v > row[x]) row[x] = v;
        }
    }
}

// ---- lines ------------------------------------------------------------------

// An arm's weight, from the cell's middle to one edge.
enum Weight : uint8_t { NONE, LIGHT, HEAVY, DOUBLE };

// Where the strokes of each weight lie across one dimension of the cell.
struct Profile {
    Span light, heavy;
    Span first, second;  // a double line's strokes: the top or left one first
};

Span centred(int32_t size, int32_t thickness)
{
    const int32_t lo = floor_half(size - thickness);
    return Span{lo, lo + thickness};
}

Profile profile_across(int32_t size, int32_t light)
{
    const int32_t stroke = std::min(light, std::max(1, size / 3));
    const int32_t gap = std::min(stroke, std::max(0, size - 2 * stroke));
    const int32_t lo = floor_half(size - 2 * stroke - gap);
    return Profile{centred(size, light), centred(size, 2 * light), Span{lo, lo + stroke},
                   Span{lo + stroke + gap, lo + 2 * stroke + gap}};
}

Span single_stroke(const Profile &p, uint8_t weight) { return weight == HEAVY ? p.heavy : p.light; }

// The four arms of a box-drawing character, two bits each: left, up, right,
// down from the low bits. 0 for the characters drawn as other shapes.
constexpr uint8_t arms(int left, int up, int right, int down)
{
    return static_cast<uint8_t>(left | up << 2 | right << 4 | down << 6);
}

constexpr uint8_t BOX_ARMS[0x80] = {
    arms(1, 0, 1, 0), arms(2, 0, 2, 0), arms(0, 1, 0, 1), arms(0, 2, 0, 2),  // 2500 ─ ━ │ ┃
    0, 0, 0, 0,                                                              // 2504 ┄ ┅ ┆ ┇ dashed
    0, 0, 0, 0,                                                              // 2508 ┈ ┉ ┊ ┋ dashed
    arms(0, 0, 1, 1), arms(0, 0, 2, 1), arms(0, 0, 1, 2), arms(0, 0, 2, 2),  // 250C ┌ ┍ ┎ ┏
    arms(1, 0, 0, 1), arms(2, 0, 0, 1), arms(1, 0, 0, 2), arms(2, 0, 0, 2),  // 2510 ┐ ┑ ┒ ┓
    arms(0, 1, 1, 0), arms(0, 1, 2, 0), arms(0, 2, 1, 0), arms(0, 2, 2, 0),  // 2514 └ ┕ ┖ ┗
    arms(1, 1, 0, 0), arms(2, 1, 0, 0), arms(1, 2, 0, 0), arms(2, 2, 0, 0),  // 2518 ┘ ┙ ┚ ┛
    arms(0, 1, 1, 1), arms(0, 1, 2, 1), arms(0, 2, 1, 1), arms(0, 1, 1, 2),  // 251C ├ ┝ ┞ ┟
    arms(0, 2, 1, 2), arms(0, 2, 2, 1), arms(0, 1, 2, 2), arms(0, 2, 2, 2),  // 2520 ┠ ┡ ┢ ┣
    arms(1, 1, 0, 1), arms(2, 1, 0, 1), arms(1, 2, 0, 1), arms(1, 1, 0, 2),  // 2524 ┤ ┥ ┦ ┧
    arms(1, 2, 0, 2), arms(2, 2, 0, 1), arms(2, 1, 0, 2), arms(2, 2, 0, 2),  // 2528 ┨ ┩ ┪ ┫
    arms(1, 0, 1, 1), arms(2, 0, 1, 1), arms(1, 0, 2, 1), arms(2, 0, 2, 1),  // 252C ┬ ┭ ┮ ┯
    arms(1, 0, 1, 2), arms(2, 0, 1, 2), arms(1, 0, 2, 2), arms(2, 0, 2, 2),  // 2530 ┰ ┱ ┲ ┳
    arms(1, 1, 1, 0), arms(2, 1, 1, 0), arms(1, 1, 2, 0), arms(2, 1, 2, 0),  // 2534 ┴ ┵ ┶ ┷
    arms(1, 2, 1, 0), arms(2, 2, 1, 0), arms(1, 2, 2, 0), arms(2, 2, 2, 0),  // 2538 ┸ ┹ ┺ ┻
    arms(1, 1, 1, 1), arms(2, 1, 1, 1), arms(1, 1, 2, 1), arms(2, 1, 2, 1),  // 253C ┼ ┽ ┾ ┿
    arms(1, 2, 1, 1), arms(1, 1, 1, 2), arms(1, 2, 1, 2), arms(2, 2, 1, 1),  // 2540 ╀ ╁ ╂ ╃
    arms(1, 2, 2, 1), arms(2, 1, 1, 2), arms(1, 1, 2, 2), arms(2, 2, 2, 1),  // 2544 ╄ ╅ ╆ ╇
    arms(2, 1, 2, 2), arms(2, 2, 1, 2), arms(1, 2, 2, 2), arms(2, 2, 2, 2),  // 2548 ╈ ╉ ╊ ╋
    0, 0, 0, 0,                                                              // 254C ╌ ╍ ╎ ╏ dashed
    arms(3, 0, 3, 0), arms(0, 3, 0, 3), arms(0, 0, 3, 1), arms(0, 0, 1, 3),  // 2550 ═ ║ ╒ ╓
    arms(0, 0, 3, 3), arms(3, 0, 0, 1), arms(1, 0, 0, 3), arms(3, 0, 0, 3),  // 2554 ╔ ╕ ╖ ╗
    arms(0, 1, 3, 0), arms(0, 3, 1, 0), arms(0, 3, 3, 0), arms(3, 1, 0, 0),  // 2558 ╘ ╙ ╚ ╛
    arms(1, 3, 0, 0), arms(3, 3, 0, 0), arms(0, 1, 3, 1), arms(0, 3, 1, 3),  // 255C ╜ ╝ ╞ ╟
    arms(0, 3, 3, 3), arms(3, 1, 0, 1), arms(1, 3, 0, 3), arms(3, 3, 0, 3),  // 2560 ╠ ╡ ╢ ╣
    arms(3, 0, 3, 1), arms(1, 0, 1, 3), arms(3, 0, 3, 3), arms(3, 1, 3, 0),  // 2564 ╤ ╥ ╦ ╧
    arms(1, 3, 1, 0), arms(3, 3, 3, 0), arms(3, 1, 3, 1), arms(1, 3, 1, 3),  // 2568 ╨ ╩ ╪ ╫
    arms(3, 3, 3, 3), 0, 0, 0,                                               // 256C ╬ ╭ ╮ ╯ arcs
    0, 0, 0, 0,                                                              // 2570 ╰ arc, ╱ ╲ ╳
    arms(1, 0, 0, 0), arms(0, 1, 0, 0), arms(0, 0, 1, 0), arms(0, 0, 0, 1),  // 2574 ╴ ╵ ╶ ╷
    arms(2, 0, 0, 0), arms(0, 2, 0, 0), arms(0, 0, 2, 0), arms(0, 0, 0, 2),  // 2578 ╸ ╹ ╺ ╻
    arms(1, 0, 2, 0), arms(0, 1, 0, 2), arms(2, 0, 1, 0), arms(0, 2, 0, 1),  // 257C ╼ ╽ ╾ ╿
};

// What an arm meets in the middle of the cell: the crossing arms on the side
// of its first stroke (up for a horizontal arm, left for a vertical one) and
// of its second, and the arm straight across from it.
struct Junction {
    uint8_t first, second, opposite;
};

// A stroke of the crossing double line: the one on the arm's own side (near)
// or the other. An arm from the start (left or top) has the first on its side.
Span double_stroke(const Profile &cross, bool near, bool from_start)
{
    return near == from_start ? cross.first : cross.second;
}

// The crossing stroke a one-stroke arm runs into and covers. Across a double
// line it goes through to the far stroke, unless the double line runs both
// ways and nothing continues past it (╢): then it stops at the near one.
Span single_target(const Profile &cross, const Junction &j, uint8_t own, bool from_start)
{
    if (j.first == DOUBLE || j.second == DOUBLE) {
        const bool near = j.first == DOUBLE && j.second == DOUBLE && j.opposite == NONE;
        return double_stroke(cross, near, from_start);
    }
    const uint8_t crossing = std::max(j.first, j.second);
    return single_stroke(cross, crossing != NONE ? crossing : own);
}

// The crossing stroke one stroke of a double arm runs into. Where a double
// line crosses on that stroke's side it stops at the near stroke, so that the
// two doubles turn into each other as nested corners (╔, ╬); otherwise it
// reaches the far one (the outer corner of ╗, the top of ╦).
Span double_target(const Profile &cross, const Junction &j, uint8_t side, bool from_start)
{
    if (j.first == DOUBLE || j.second == DOUBLE) return double_stroke(cross, side == DOUBLE, from_start);
    const uint8_t crossing = std::max(j.first, j.second);
    if (crossing != NONE) return single_stroke(cross, crossing);
    return Span{cross.first.lo, cross.second.hi};
}

// One stroke of an arm, from its edge of the cell through to the far side of
// the crossing stroke `to`.
void draw_stroke(const Cell8 &c, bool vertical, bool from_start, int32_t length, Span to, Span across)
{
    fill_line(c, vertical, from_start ? Span{0, to.hi} : Span{to.lo, length}, across);
}

// own: where this arm's strokes lie across it; cross: where the crossing
// arms' strokes lie along it; length: the cell's size along it.
void draw_arm(const Cell8 &c, bool vertical, const Profile &own, const Profile &cross, int32_t length,
              uint8_t weight, bool from_start, const Junction &j)
{
    if (weight == NONE) return;
    if (weight != DOUBLE) {
        draw_stroke(c, vertical, from_start, length, single_target(cross, j, weight, from_start),
                    single_stroke(own, weight));
        return;
    }
    draw_stroke(c, vertical, from_start, length, double_target(cross, j, j.first, from_start), own.first);
    draw_stroke(c, vertical, from_start, length, double_target(cross, j, j.second, from_start), own.second);
}

void draw_arms(const Cell8 &c, uint8_t packed, int32_t light)
{
    const uint8_t left = packed & 3, up = (packed >> 2) & 3, right = (packed >> 4) & 3, down = packed >> 6;
    const Profile rows = profile_across(c.h, light);  // horizontal strokes, top to bottom
    const Profile cols = profile_across(c.w, light);  // vertical strokes, left to right
    draw_arm(c, false, rows, cols, c.w, left, true, Junction{up, down, right});
    draw_arm(c, false, rows, cols, c.w, right, false, Junction{up, down, left});
    draw_arm(c, true, cols, rows, c.h, up, true, Junction{left, right, down});
    draw_arm(c, true, cols, rows, c.h, down, false, Junction{left, right, up});
}

// A line broken into count dashes, each centred in its share of the length
// with about half that share as gap, so that the gaps are as long across a
// cell boundary as inside a cell.
void draw_dashes(const Cell8 &c, bool vertical, uint8_t weight, int32_t count, int32_t light)
{
    const int32_t length = vertical ? c.h : c.w;
    const Span across = single_stroke(profile_across(vertical ? c.w : c.h, light), weight);
    for (int32_t i = 0; i < count; i++) {
        const int32_t lo = fraction_of(length, i, count), hi = fraction_of(length, i + 1, count);
        const int32_t gap = hi - lo >= 2 ? (hi - lo) / 2 : 0;
        fill_line(c, vertical, Span{lo + gap / 2, hi - gap + gap / 2}, across);
    }
}

// A rounded corner: a light quarter circle between a horizontal arm towards
// dx (+1 right, -1 left) and a vertical arm towards dy (+1 down, -1 up), each
// carrying on straight to its edge from where the circle ends. The straight
// parts cover exactly the pixels of ─ and │.
void draw_arc(const Cell8 &c, int dx, int dy, int32_t light)
{
    const float t = static_cast<float>(light);
    const float xc = static_cast<float>(profile_across(c.w, light).light.lo) + t * 0.5f;
    const float yc = static_cast<float>(profile_across(c.h, light).light.lo) + t * 0.5f;
    const float room_x = dx > 0 ? static_cast<float>(c.w) - xc : xc;
    const float room_y = dy > 0 ? static_cast<float>(c.h) - yc : yc;
    // Half a pixel short of the nearer edge, so the pixels on the edges are
    // straight line and join the neighbours exactly.
    const float r = std::max(0.0f, std::min(room_x, room_y) - 0.5f);
    const float sx = static_cast<float>(dx), sy = static_cast<float>(dy);
    // In the corner's own frame (u along the horizontal arm, v along the
    // vertical one, from the lines' crossing point) the circle's centre is (r, r).
    paint(c, [&](float px, float py) {
        const float u = sx * (px - xc), v = sy * (py - yc);
        const float to_horizontal = u >= r ? std::fabs(v) : distance(u - r, v);
        const float to_vertical = v >= r ? std::fabs(u) : distance(u, v - r);
        float d = std::min(to_horizontal, to_vertical);
        if (u <= r && v <= r) d = std::min(d, std::fabs(distance(u - r, v - r) - r));
        return stroke_coverage(d, t);
    });
}

// ╱ ╲ ╳: light lines from corner to corner, so that they run on into the
// diagonal neighbours.
void draw_diagonals(const Cell8 &c, bool rising, bool falling, int32_t light)
{
    const float w = static_cast<float>(c.w), h = static_cast<float>(c.h);
    const float len = distance(w, h);
    const float t = static_cast<float>(light);
    paint(c, [&](float px, float py) {
        float d = 1e30f;
        if (falling) d = std::fabs(px * h - py * w) / len;  // top left to bottom right
        if (rising) d = std::min(d, std::fabs((w - px) * h - py * w) / len);
        return stroke_coverage(d, t);
    });
}

void draw_box(const Cell8 &c, uint32_t cp, int32_t light)
{
    switch (cp) {
    case 0x2504: case 0x2505: case 0x2506: case 0x2507:  // ┄ ┅ ┆ ┇ triple dash
    case 0x2508: case 0x2509: case 0x250A: case 0x250B:  // ┈ ┉ ┊ ┋ quadruple dash
        // Light and heavy alternate, horizontal pairs before vertical ones.
        draw_dashes(c, (cp & 2) != 0, (cp & 1) ? HEAVY : LIGHT, cp < 0x2508 ? 3 : 4, light);
        break;
    case 0x254C: case 0x254D: case 0x254E: case 0x254F:  // ╌ ╍ ╎ ╏ double dash
        draw_dashes(c, (cp & 2) != 0, (cp & 1) ? HEAVY : LIGHT, 2, light);
        break;
    case 0x256D: draw_arc(c, +1, +1, light); break;  // ╭ down and right
    case 0x256E: draw_arc(c, -1, +1, light); break;  // ╮ down and left
    case 0x256F: draw_arc(c, -1, -1, light); break;  // ╯ up and left
    case 0x2570: draw_arc(c, +1, -1, light); break;  // ╰ up and right
    case 0x2571: draw_diagonals(c, true, false, light); break;  // ╱
    case 0x2572: draw_diagonals(c, false, true, light); break;  // ╲
    case 0x2573: draw_diagonals(c, true, true, light); break;   // ╳
    default: draw_arms(c, BOX_ARMS[cp - 0x2500], light); break;
    }
}

// ---- blocks -------------------------------------------------------------------

// Quadrants of ▖..▟, one bit each.
enum Quadrant : uint8_t { UPPER_LEFT = 1, UPPER_RIGHT = 2, LOWER_LEFT = 4, LOWER_RIGHT = 8 };

constexpr uint8_t QUADRANTS[10] = {
    LOWER_LEFT,                                            // 2596 ▖
    LOWER_RIGHT,                                           // 2597 ▗
    UPPER_LEFT,                                            // 2598 ▘
    UPPER_LEFT | LOWER_LEFT | LOWER_RIGHT,                 // 2599 ▙
    UPPER_LEFT | LOWER_RIGHT,                              // 259A ▚
    UPPER_LEFT | UPPER_RIGHT | LOWER_LEFT,                 // 259B ▛
    UPPER_LEFT | UPPER_RIGHT | LOWER_RIGHT,                // 259C ▜
    UPPER_RIGHT,                                           // 259D ▝
    UPPER_RIGHT | LOWER_LEFT,                              // 259E ▞
    UPPER_RIGHT | LOWER_LEFT | LOWER_RIGHT,                // 259F ▟
};

// Eighths of the cell, as rows from the top or columns from the left; the
// same boundaries for every block, so that complementary blocks tile.
void fill_rows(const Cell8 &c, int32_t from_eighth, int32_t to_eighth)
{
    fill(c, 0, fraction_of(c.h, from_eighth, 8), c.w, fraction_of(c.h, to_eighth, 8), 255);
}

void fill_cols(const Cell8 &c, int32_t from_eighth, int32_t to_eighth)
{
    fill(c, fraction_of(c.w, from_eighth, 8), 0, fraction_of(c.w, to_eighth, 8), c.h, 255);
}

void draw_block(const Cell8 &c, uint32_t cp)
{
    switch (cp) {
    case 0x2580: fill_rows(c, 0, 4); break;  // ▀ upper half
    case 0x2581: case 0x2582: case 0x2583: case 0x2584:  // ▁ ▂ ▃ ▄ lower eighths
    case 0x2585: case 0x2586: case 0x2587: case 0x2588:  // ▅ ▆ ▇ █
        fill_rows(c, 8 - static_cast<int32_t>(cp - 0x2580), 8);
        break;
    case 0x2589: case 0x258A: case 0x258B: case 0x258C:  // ▉ ▊ ▋ ▌ left eighths, 7 down
    case 0x258D: case 0x258E: case 0x258F:               // ▍ ▎ ▏
        fill_cols(c, 0, 8 - static_cast<int32_t>(cp - 0x2588));
        break;
    case 0x2590: fill_cols(c, 4, 8); break;  // ▐ right half
    case 0x2591: fill(c, 0, 0, c.w, c.h, 64); break;   // ░ light shade, 25 %
    case 0x2592: fill(c, 0, 0, c.w, c.h, 128); break;  // ▒ medium shade, 50 %
    case 0x2593: fill(c, 0, 0, c.w, c.h, 191); break;  // ▓ dark shade, 75 %
    case 0x2594: fill_rows(c, 0, 1); break;  // ▔ upper eighth
    case 0x2595: fill_cols(c, 7, 8); break;  // ▕ right eighth
    default: {                               // ▖ .. ▟ quadrants
        const uint8_t q = QUADRANTS[cp - 0x2596];
        const int32_t mx = fraction_of(c.w, 1, 2), my = fraction_of(c.h, 1, 2);
        if (q & UPPER_LEFT) fill(c, 0, 0, mx, my, 255);
        if (q & UPPER_RIGHT) fill(c, mx, 0, c.w, my, 255);
        if (q & LOWER_LEFT) fill(c, 0, my, mx, c.h, 255);
        if (q & LOWER_RIGHT) fill(c, mx, my, c.w, c.h, 255);
        break;
    }
    }
}

// ---- braille ------------------------------------------------------------------

// Braille dots 1-8 are bits 0-7 of cp - U+2800. Dots 1-3 run down the left
// column and 4-6 down the right, 7 and 8 below them on the fourth row. Each
// dot is a disc centred in its eighth of the cell, so the dot pitch stays
// even across cell boundaries.
constexpr uint8_t BRAILLE_COL[8] = {0, 0, 0, 1, 1, 1, 0, 1};
constexpr uint8_t BRAILLE_ROW[8] = {0, 1, 2, 0, 1, 2, 3, 3};

void draw_braille(const Cell8 &c, uint32_t cp)
{
    const uint32_t dots = cp - 0x2800;
    const float pitch_x = static_cast<float>(c.w) / 2.0f, pitch_y = static_cast<float>(c.h) / 4.0f;
    const float radius = BRAILLE_DOT_RADIUS * std::min(pitch_x, pitch_y);
    paint(c, [&](float px, float py) {
        float d = 1e30f;
        for (int i = 0; i < 8; i++) {
            if (!(dots & (1u << i))) continue;
            const float cx = (static_cast<float>(BRAILLE_COL[i]) + 0.5f) * pitch_x;
            const float cy = (static_cast<float>(BRAILLE_ROW[i]) + 0.5f) * pitch_y;
            d = std::min(d, distance(px - cx, py - cy));
        }
        return clamp01(radius + 0.5f - d);
    });
}

// ---- powerline ------------------------------------------------------------------

// U+E0B0 is a solid triangle with its base on the cell's left edge, full
// height, and its tip at the middle of the right edge; U+E0B1 outlines its
// two slanted sides with a light line inside it; U+E0B2 and U+E0B3 point left.
void draw_powerline(const Cell8 &c, uint32_t cp, int32_t light)
{
    const bool points_left = cp == 0xE0B2 || cp == 0xE0B3;
    const bool outline = cp == 0xE0B1 || cp == 0xE0B3;
    const float w = static_cast<float>(c.w), h = static_cast<float>(c.h), half = h * 0.5f;
    const float len = distance(w, half);
    const float t = static_cast<float>(light);
    paint(c, [&](float px, float py) {
        const float x = points_left ? w - px : px;
        // Distances inside the triangle from its upper and lower sides.
        const float below_upper = (py * w - x * half) / len;
        const float above_lower = ((h - py) * w - x * half) / len;
        const float inside = std::min(below_upper, above_lower) + 0.5f;
        return outline ? clamp01(inside) - clamp01(inside - t) : clamp01(inside);
    });
}

float segment_distance(float px, float py, float ax, float ay, float bx, float by)
{
    const float vx = bx - ax, vy = by - ay, len2 = vx * vx + vy * vy;
    const float k = len2 > 0.0f ? clamp01(((px - ax) * vx + (py - ay) * vy) / len2) : 0.0f;
    return distance(px - (ax + k * vx), py - (ay + k * vy));
}

// Coverage of the rectangle [x0, x1) x [y0, y1) at a pixel centre,
// anti-aliased along its edges.
float rect_coverage(float px, float py, float x0, float y0, float x1, float y1)
{
    return clamp01(std::min({px - x0, x1 - px, py - y0, y1 - py}) + 0.5f);
}

// Powerline's two symbols that are shapes, in a box about half again as
// tall as wide, centred in the cell: U+E0A0, the branch, a trunk down the
// left with a dot at each end and a branch from a dot at the top right
// bending into it; U+E0A2, the padlock, a body over the lower half with a
// shackle arching above it. (LN and CN, U+E0A1 and U+E0A3, are letters:
// the font's.)
void draw_powerline_symbol(const Cell8 &c, uint32_t cp, int32_t light)
{
    const float w = static_cast<float>(c.w), h = static_cast<float>(c.h);
    const float box = std::min(h, w * 1.5f), top = (h - box) * 0.5f;
    const float t = static_cast<float>(light);
    if (cp == 0xE0A0) {
        const float left = 0.3f * w, right = 0.72f * w;
        const float high = top + 0.2f * box, low = top + 0.8f * box, bend = top + 0.42f * box;
        const float dot = std::max(1.1f * t, 0.1f * w);
        const float dots[3][2] = {{left, high}, {right, high}, {left, low}};
        paint(c, [&](float px, float py) {
            float d = segment_distance(px, py, left, high, left, low);
            d = std::min(d, segment_distance(px, py, right, high, right, bend));
            d = std::min(d, segment_distance(px, py, right, bend, left, top + 0.68f * box));
            float v = stroke_coverage(d, t);
            for (const auto &o : dots) v = std::max(v, clamp01(dot + 0.5f - distance(px - o[0], py - o[1])));
            return v;
        });
        return;
    }
    const float body_top = top + 0.48f * box, arch_y = body_top - 0.05f * box, cx = 0.5f * w, radius = 0.22f * w;
    const float shackle = std::max(1.5f * t, 0.12f * w);
    paint(c, [&](float px, float py) {
        const float body = rect_coverage(px, py, 0.14f * w, body_top, 0.86f * w, top + 0.92f * box);
        const float arch = py <= arch_y ? std::fabs(distance(px - cx, py - arch_y) - radius)
                                        : std::min(std::fabs(px - (cx - radius)), std::fabs(px - (cx + radius)));
        return std::max(body, py <= body_top + 1.0f ? stroke_coverage(arch, shackle) : 0.0f);
    });
}

// U+E0B4 and U+E0B6 are half ellipses, full height, their flat side on the
// cell's left (E0B4, bulging right) or right edge; U+E0B5 and U+E0B7 their
// curved edge alone, a light line inside it.
void draw_rounded(const Cell8 &c, uint32_t cp, int32_t light)
{
    const bool bulges_left = cp == 0xE0B6 || cp == 0xE0B7;
    const bool outline = cp == 0xE0B5 || cp == 0xE0B7;
    const float a = static_cast<float>(c.w), b = static_cast<float>(c.h) * 0.5f;
    const float t = static_cast<float>(light);
    paint(c, [&](float px, float py) {
        const float x = bulges_left ? a - px : px, y = py - b;
        // Distance inside the ellipse's edge: its implicit radius's excess
        // over 1, divided by that radius's gradient.
        const float r = distance(x / a, y / b);
        const float gradient = distance(x / (a * a), y / (b * b));
        const float inside = (r > 0.0f && gradient > 0.0f ? (1.0f - r) * r / gradient : b) + 0.5f;
        return outline ? clamp01(inside) - clamp01(inside - t) : clamp01(inside);
    });
}

// U+E0B8 to U+E0BF: the cell cut along a diagonal. The solid ones fill the
// half below or above it (E0B8 lower left, E0BA lower right, E0BC upper left,
// E0BE upper right); the others are the diagonal as a light line (E0B9 and
// E0BF from the top left, E0BB and E0BD from the bottom left).
void draw_slanted(const Cell8 &c, uint32_t cp, int32_t light)
{
    const float w = static_cast<float>(c.w), h = static_cast<float>(c.h), len = distance(w, h);
    const float t = static_cast<float>(light);
    // The diagonal from the top left (falling) or from the bottom left (rising).
    const bool falling = cp == 0xE0B8 || cp == 0xE0B9 || cp == 0xE0BE || cp == 0xE0BF;
    const bool solid = cp == 0xE0B8 || cp == 0xE0BA || cp == 0xE0BC || cp == 0xE0BE;
    const bool below = cp == 0xE0B8 || cp == 0xE0BA;
    paint(c, [&](float px, float py) {
        // Distance below the diagonal (negative above it).
        const float d = falling ? (py * w - px * h) / len : (py * w - (w - px) * h) / len;
        if (!solid) return stroke_coverage(std::fabs(d), t);
        return clamp01((below ? d : -d) + 0.5f);
    });
}

// U+1FB00 to U+1FB3B: the cell in two columns and three rows, each of the
// six filled or not. They are the 64 patterns in the order of their bits
// (bit 0 the upper left, then across and down), less the four that have
// characters elsewhere: none, the left column (▌), the right column (▐) and
// all (█).
void draw_sextant(const Cell8 &c, uint32_t cp)
{
    uint32_t bits = cp - 0x1FB00 + 1;
    if (bits >= 0x15) bits++;  // 010101: the left column
    if (bits >= 0x2A) bits++;  // 101010: the right column
    const int32_t xs[3] = {0, fraction_of(c.w, 1, 2), c.w};
    const int32_t ys[4] = {0, fraction_of(c.h, 1, 3), fraction_of(c.h, 2, 3), c.h};
    for (int i = 0; i < 6; i++)
        if (bits & (1u << i)) fill(c, xs[i % 2], ys[i / 2], xs[i % 2 + 1], ys[i / 2 + 1], 255);
}

}  // namespace

bool boxdraw_covers(uint32_t cp)
{
    return (cp >= 0x2500 && cp <= 0x259F) || (cp >= 0x2800 && cp <= 0x28FF) || cp == 0xE0A0 || cp == 0xE0A2 ||
           (cp >= 0xE0B0 && cp <= 0xE0BF) ||
           (cp >= 0x1FB00 && cp <= 0x1FB3B);
}

int32_t boxdraw_line_px(int32_t cell_w, float line_scale)
{
    if (!(line_scale > 0.0f)) line_scale = 1.0f;
    line_scale = std::min(line_scale, MAX_LINE_SCALE);
    const float px = static_cast<float>(std::max(cell_w, 1)) * line_scale / 8.0f;
    return std::max(1, static_cast<int32_t>(std::floor(std::min(px, MAX_LINE_PX) + 0.5f)));
}

bool boxdraw_coverage(uint32_t cp, int32_t cell_w, int32_t cell_h, float line_scale, uint8_t *out, int32_t stride)
{
    if (!boxdraw_covers(cp) || cell_w < 1 || cell_h < 1 || stride < cell_w || out == nullptr) return false;
    const Cell8 c{out, cell_w, cell_h, stride};
    fill(c, 0, 0, cell_w, cell_h, 0);
    const int32_t light = boxdraw_line_px(cell_w, line_scale);
    if (cp < 0x2580) draw_box(c, cp, light);
    else if (cp < 0x25A0) draw_block(c, cp);
    else if (cp < 0xE000) draw_braille(c, cp);
    else if (cp < 0xE0B0) draw_powerline_symbol(c, cp, light);
    else if (cp <= 0xE0B3) draw_powerline(c, cp, light);
    else if (cp <= 0xE0B7) draw_rounded(c, cp, light);
    else if (cp <= 0xE0BF) draw_slanted(c, cp, light);
    else draw_sextant(c, cp);
    return true;
}

}  // namespace cellshot
