/*
 * Finds where a picture differs from a golden one and outlines those places. Texts are run through
 * two terminals and compared cell by cell, while a PNG is checked by its header, decoded to RGBA
 * and compared pixel by pixel. Both ways fill a CellDiff, which start_diff has to size before mark
 * writes into it, and frame_cells later draws from its marks. A difference is a result and returns
 * true; false means that no comparison could be made and that the error text is set.
 */
#include "api/compare.h"

#include <libdeflate.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/buffer.h"
#include "base/limits.h"
#include "draw/canvas.h"
#include "vt/terminal.h"

namespace cellshot {

namespace {

// The screen height of the emulating terminals. Lines that scroll off it go to the scrollback,
// which emulate sizes from the text, so this number does not limit how many lines are compared.
constexpr int32_t COMPARE_ROWS = 24;
constexpr Rgb FRAME_COLOR{255, 0, 255};
constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Owns a terminal for a scope, so that each early return of compare_text frees whatever was made
// so far.
struct TerminalPtr {
    Terminal *t = nullptr;
    ~TerminalPtr() { terminal_free(t); }
};

// The line after the last newline counts too, even when it is empty: "a\nb" and "a\n" both give 2.
size_t count_lines(const uint8_t *bytes, size_t len) { return size_t(std::count(bytes, bytes + len, '\n')) + 1; }

// The bytes emulated as a picture shows them: every line up to `lines`,
// none wrapped.
bool emulate(const uint8_t *bytes, size_t len, size_t lines, TerminalPtr *out)
{
    out->t = terminal_new(MAX_GRID_DIM, COMPARE_ROWS, int32_t(std::min<size_t>(lines, INT32_MAX)));
    if (out->t == nullptr) return false;
    // The texts may end their lines with a bare '\n'. Without this mode each line would start in
    // the column where the one above it ended.
    terminal_set_newline_mode(out->t, true);
    return terminal_write(out->t, bytes, len);
}

// The code points of a cell's text: its own, or its cluster's.
struct CellText {
    // Null when the text is the one code point in `single`. It is not pointed at `single`, because
    // such a pointer would go stale when the struct is copied; same_text picks the address
    // instead.
    const uint32_t *points;
    uint32_t count;
    uint32_t single;
};

CellText cell_text(const CellRows &rows, const Cell &cell)
{
    CellText text{nullptr, 1, cell.text};
    if ((cell.text & CELL_CLUSTER) != 0 && rows.clusters.count > 0) {
        // The bits beside the flag are the cluster's index, and its points run from start[index]
        // up to start[index + 1]. With starts 0, 2, 5, index 1 gives three points, from the third
        // on.
        const uint32_t index = cell.text & ~CELL_CLUSTER;
        text.points = rows.clusters.points + rows.clusters.start[index];
        text.count = rows.clusters.start[index + 1] - rows.clusters.start[index];
    }
    return text;
}

// Cluster indexes belong to one terminal's table, so equal text can have different indexes in the
// two. That is why the code points are compared, the counts first so that memcmp stays within
// both.
bool same_text(const CellRows &a, const Cell &ca, const CellRows &b, const Cell &cb)
{
    const CellText ta = cell_text(a, ca), tb = cell_text(b, cb);
    const uint32_t *pa = ta.points != nullptr ? ta.points : &ta.single;
    const uint32_t *pb = tb.points != nullptr ? tb.points : &tb.single;
    return ta.count == tb.count && memcmp(pa, pb, ta.count * sizeof *pa) == 0;
}

// A position outside the grid reads as a blank cell, so a picture with fewer rows still equals one
// whose further rows hold only blank cells.
const Cell &cell_at(const CellRows &rows, int32_t row, int32_t col)
{
    return row < rows.rows && col < rows.cols ? rows.row[row][col] : BLANK_CELL;
}

bool same_cell(GoldenKind kind, const CellRows &a, const Cell &ca, const CellRows &b, const Cell &cb)
{
    // Widths have to agree for both kinds of text; only the style is left out for GOLDEN_TXT.
    if (!same_text(a, ca, b, cb) || ca.width != cb.width) return false;
    return kind == GOLDEN_TXT || ca.style == cb.style;
}

// Only the size and the marks are set here. The count, the first position and `outside` keep what
// they held, so the caller must pass a fresh CellDiff.
bool start_diff(int32_t cols, int32_t rows, CellDiff *diff)
{
    diff->cols = cols;
    diff->rows = rows;
    // At least one byte is asked for, so an empty grid does not look like a failed allocation.
    diff->marks.reset(static_cast<uint8_t *>(mem_calloc(size_t(std::max(cols, 1)) * size_t(std::max(rows, 1)), 1)));
    return bool(diff->marks);
}

void mark(CellDiff *diff, int32_t row, int32_t col)
{
    uint8_t &m = diff->marks.get()[size_t(row) * size_t(diff->cols) + size_t(col)];
    // compare_png reports a cell once for each differing pixel in it; this keeps the cell counted
    // once.
    if (m != 0) return;
    m = 1;
    // Keeps the first cell in reading order, not the first one found. Pixels arrive line by line,
    // so column 5 of a row may be marked from its top line and column 2 only from a lower one; the
    // position then moves back to 2.
    if (diff->cells++ == 0 || row < diff->first_row || (row == diff->first_row && col < diff->first_col)) {
        diff->first_row = row;
        diff->first_col = col;
    }
}

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int.
uint32_t read_be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct DecodedImage {
    MallocPtr<uint8_t> rgba;
    int32_t width = 0;
    int32_t height = 0;
};

// PNG's predictor: whichever of left, above and above left is nearest to a + b - c, ties going in
// that order. With a=10, b=20, c=12 the sum is 18 and the distances are 8, 2 and 6, so b is taken.
// The sum is an int because it can fall below 0 or pass 255.
uint8_t paeth(uint8_t a, uint8_t b, uint8_t c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the rows' filters in place; false for an unknown filter.
bool unfilter(uint8_t *data, int32_t height, size_t stride, int bpp)
{
    // Rows go from the top and bytes from the left because each prediction needs neighbours that
    // are already restored. Neighbours beyond the left or top edge count as 0.
    for (int32_t y = 0; y < height; y++) {
        uint8_t *row = data + size_t(y) * (stride + 1);
        const uint8_t filter = row[0];
        uint8_t *line = row + 1;
        // A row takes stride + 1 bytes, its filter byte included, so this step back lands on the
        // same column of the row above.
        const uint8_t *prev = y > 0 ? line - (stride + 1) : nullptr;
        for (size_t x = 0; x < stride; x++) {
            const uint8_t a = x >= size_t(bpp) ? line[x - bpp] : 0, b = prev != nullptr ? prev[x] : 0;
            const uint8_t c = prev != nullptr && x >= size_t(bpp) ? prev[x - bpp] : 0;
            switch (filter) {
            case 0: break;
            case 1: line[x] = uint8_t(line[x] + a); break;
            case 2: line[x] = uint8_t(line[x] + b); break;
            // The sum is made as an int, so 200 and 100 average to 150 instead of wrapping first;
            // only the final result wraps to a byte.
            case 3: line[x] = uint8_t(line[x] + (a + b) / 2); break;
            case 4: line[x] = uint8_t(line[x] + paeth(a, b, c)); break;
            default: return false;
            }
        }
    }
    return true;
}

// The size a PNG's header gives; false after setting the error text for
// anything but an 8-bit RGB or RGBA, non-interlaced PNG.
bool png_size(const uint8_t *png, size_t len, uint32_t *width, uint32_t *height, ErrorText *error)
{
    // 33 bytes are the signature and a whole IHDR chunk: length 4, type 4, data 13, checksum 4.
    // With them present, the fixed offsets below, up to 28, are inside the buffer.
    if (len < 8 + 25 || memcmp(png, PNG_SIGNATURE, 8) != 0 || memcmp(png + 12, "IHDR", 4) != 0) {
        error_set(error, "cannot compare: the golden picture is not a PNG");
        return false;
    }
    *width = read_be32(png + 16);
    *height = read_be32(png + 20);
    // Colour type 2 is RGB and 6 is RGBA, the two layouts decode_png can expand.
    const uint8_t depth = png[24], colour = png[25], interlace = png[28];
    if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0 || *width == 0 || *height == 0) {
        error_set(error, "cannot compare: the golden PNG is not 8-bit RGB or RGBA without interlacing");
        return false;
    }
    return true;
}

// The pixels of a PNG whose header png_size has read, as RGBA; false after
// setting the error text. Only a PNG of the canvas's own size is decoded, so
// that a hostile header costs no more memory than the picture compared.
bool decode_png(const uint8_t *png, size_t len, uint32_t width, uint32_t height, DecodedImage *out,
                ErrorText *error)
{
    const uint8_t colour = png[25];
    Buffer idat;
    // A chunk has 12 bytes around its data: length, type and checksum. The condition keeps the
    // length and type readable and `len - at - 12` from going below zero.
    for (size_t at = 8; at + 12 <= len;) {
        const uint32_t chunk = read_be32(png + at);
        // Comparing with what is left, rather than adding to `at`, cannot overflow. A chunk that
        // is cut short ends the search.
        if (chunk > len - at - 12) break;
        // The IDAT chunks together form one zlib stream, so they are joined before inflating.
        if (memcmp(png + at + 4, "IDAT", 4) == 0 && !buffer_append(&idat, png + at + 8, chunk)) {
            error_set(error, "cannot compare: out of memory");
            return false;
        }
        if (memcmp(png + at + 4, "IEND", 4) == 0) break;
        at += 12 + size_t(chunk);
    }
    const int bpp = colour == 6 ? 4 : 3;
    // Each row carries a filter byte before its pixels: an RGB picture of 2x3 has a stride of 6
    // and 21 raw bytes.
    const size_t stride = size_t(width) * size_t(bpp), raw_len = (stride + 1) * height;
    MallocPtr<uint8_t> raw(static_cast<uint8_t *>(mem_alloc(raw_len)));
    out->rgba.reset(static_cast<uint8_t *>(mem_alloc(size_t(width) * height * 4)));
    if (!raw || !out->rgba) {
        error_set(error, "cannot compare: out of memory for a %ux%u golden PNG", width, height);
        return false;
    }
    libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
    size_t got = 0;
    // libdeflate reports success for a stream that ends early when it is given `got`, so the
    // length is checked too; otherwise unfilter would work on bytes that were never written.
    const bool inflated = inflater != nullptr && idat.len > 0 &&
                          libdeflate_zlib_decompress(inflater, idat.data.get(), idat.len, raw.get(), raw_len, &got) ==
                              LIBDEFLATE_SUCCESS &&
                          got == raw_len;
    libdeflate_free_decompressor(inflater);
    if (!inflated || !unfilter(raw.get(), int32_t(height), stride, bpp)) {
        error_set(error, "cannot compare: the golden PNG's image data is damaged");
        return false;
    }
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t *src = raw.get() + size_t(y) * (stride + 1) + 1;
        uint8_t *dst = out->rgba.get() + size_t(y) * width * 4;
        for (uint32_t x = 0; x < width; x++, src += bpp, dst += 4) {
            memcpy(dst, src, 3);
            // RGB has no alpha, so its pixels become opaque and can be compared with the canvas as
            // four bytes.
            dst[3] = bpp == 4 ? src[3] : 255;
        }
    }
    out->width = int32_t(width);
    out->height = int32_t(height);
    return true;
}

}  // namespace

bool compare_text(GoldenKind kind, const uint8_t *actual, size_t actual_len, const uint8_t *golden,
                  size_t golden_len, CellDiff *diff, ErrorText *error)
{
    // A picture in these formats is a line a row. The golden keeps up to a
    // screen's worth of lines more than the terminal's picture, so that a
    // screenshot's blank rows below its text still match the text alone;
    // any more make it differ without being kept, so that a hostile golden
    // costs about what the terminal's own picture does.
    const size_t lines = count_lines(actual, actual_len) + 1;
    // With 9 newlines in the actual text, `lines` is 11, and the golden's terminal gets a
    // scrollback of 511.
    TerminalPtr ours, theirs;
    if (!emulate(actual, actual_len, lines, &ours) ||
        !emulate(golden, golden_len, lines + size_t(MAX_GRID_DIM), &theirs)) {
        error_set(error, "cannot compare: out of memory");
        return false;
    }
    const CellRows a = terminal_rows(ours.t, true, false), b = terminal_rows(theirs.t, true, false);
    // The grid is as tall as the taller picture, so rows that only one of them has are compared
    // too, against blanks.
    if (!start_diff(MAX_GRID_DIM, std::max(a.rows, b.rows), diff)) {
        error_set(error, "cannot compare: out of memory");
        return false;
    }
    for (int32_t row = 0; row < diff->rows; row++)
        for (int32_t col = 0; col < diff->cols; col++)
            if (!same_cell(kind, a, cell_at(a, row, col), b, cell_at(b, row, col))) mark(diff, row, col);
    // Golden lines that fell out of the scrollback are not in `b`, so no cell can show them; they
    // are reported as a difference outside the grid.
    diff->outside = terminal_stats(theirs.t).scrollback_dropped;
    return true;
}

bool compare_png(const Picture &canvas, const Layout &layout, int32_t cols, int32_t rows, const uint8_t *golden,
                 size_t golden_len, CellDiff *diff, ErrorText *error)
{
    uint32_t width = 0, height = 0;
    if (!png_size(golden, golden_len, &width, &height, error)) return false;
    if (!start_diff(cols, rows, diff)) {
        error_set(error, "cannot compare: out of memory");
        return false;
    }
    // A true return with no cell marked: pixels of different sizes have no common position, so
    // none are decoded.
    if (width != uint32_t(canvas.width) || height != uint32_t(canvas.height)) {  // another size: not the same
        diff->outside = true;
        return true;
    }
    DecodedImage image;
    if (!decode_png(golden, golden_len, width, height, &image, error)) return false;
    for (int32_t y = 0; y < canvas.height; y++) {
        const int32_t row = y >= layout.text_y ? (y - layout.text_y) / layout.line_h : -1;
        for (int32_t x = 0; x < canvas.width; x++) {
            const uint8_t *ours = canvas.pixels.get() + (size_t(y) * size_t(canvas.width) + size_t(x)) * 4;
            const bool inside = x < image.width && y < image.height;
            if (inside && memcmp(ours, image.rgba.get() + (size_t(y) * size_t(image.width) + size_t(x)) * 4, 4) == 0)
                continue;
            const int32_t col = x >= layout.text_x ? (x - layout.text_x) / layout.cell_w : -1;
            // Differences in the title bar, the padding or past the last cell belong to no cell
            // and only set the flag.
            if (row >= 0 && row < rows && col >= 0 && col < cols) mark(diff, row, col);
            else diff->outside = true;
        }
    }
    return true;
}

void frame_cells(Picture *picture, const Layout &layout, int32_t cols, int32_t rows, const CellDiff &diff)
{
    Canvas canvas{picture->pixels.get(), picture->width, picture->height};
    // Two pixels at scale 1, rounded to the nearest: a scale of 1.5 gives 3.
    const int32_t t = std::max(1, int32_t(layout.pixel_scale * 2.0f + 0.5f));
    // A diff from compare_text is MAX_GRID_DIM columns wide and may have more rows than the
    // picture, hence the smaller of each. The marks are still indexed by the diff's own width.
    for (int32_t row = 0; row < std::min(rows, diff.rows); row++)
        for (int32_t col = 0; col < std::min(cols, diff.cols); col++) {
            if (diff.marks.get()[size_t(row) * size_t(diff.cols) + size_t(col)] == 0) continue;
            const int32_t x = cell_x(layout, col), y = row_top(layout, row), w = layout.cell_w, h = layout.line_h;
            // The four bars lie inside the cell's own box, so a frame does not paint over a
            // neighbouring cell.
            fill_rect(&canvas, x, y, w, t, FRAME_COLOR);
            fill_rect(&canvas, x, y + h - t, w, t, FRAME_COLOR);
            fill_rect(&canvas, x, y, t, h, FRAME_COLOR);
            fill_rect(&canvas, x + w - t, y, t, h, FRAME_COLOR);
        }
}

}  // namespace cellshot
