/*
 * Collects the colours of a picture in a hash table with their use counts, then turns that table
 * into a bounded palette and a colour-to-entry map. The table is emptied first, filled by adds,
 * and only then handed to palette_for, which writes each colour's entry beside its key; a later
 * add that grows the table moves the slots and drops those entries. palette_for tries three ways
 * in turn: every colour as it is, blends reduced to fewer levels, and last a median cut. Working
 * memory belongs to the call that made it, and a failed allocation comes back as false.
 */
#include "encode/gif_palette.h"

#include <algorithm>
#include <cstring>

namespace cellshot {

namespace {

// The multiplication carries differences upwards only, so the low bits the mask keeps would ignore
// a key's upper bits; folding the high half down lets colours that differ only in red land apart.
size_t slot_of(uint32_t key, size_t mask)
{
    uint32_t h = key * 0x9E3779B1u;  // Fibonacci hashing spreads neighbouring colours
    return size_t(h ^ (h >> 15)) & mask;
}

// Rehashes into a table of twice the slots and replaces the old one only when all is copied, so a
// failed allocation leaves t as it was. The index array is not carried over, which is why palettes
// are made after the last add.
bool grow(ColorTable *t)
{
    ColorTable bigger;
    if (!color_table_reset(&bigger, (t->mask + 1) * 2)) return false;
    for (size_t i = 0; i <= t->mask; i++)
        if (t->keys.get()[i] != 0 && !color_table_add(&bigger, t->keys.get()[i] - 1, t->counts.get()[i])) return false;
    *t = std::move(bigger);
    return true;
}

struct Entry {
    uint32_t rgb;
    uint32_t count;
};

int channel(uint32_t rgb, int c) { return int(rgb >> (16 - 8 * c)) & 0xFF; }

// A half-open run of the entry array. Boxes never overlap, so sorting inside one leaves the others
// valid.
struct Box {
    size_t begin, end;  // in the entries
    int widest;         // the channel of the widest range
    int range;          // that range
    uint64_t uses;
};

// Expects at least one entry. On equal ranges the earlier channel wins, red before green before
// blue.
Box measure(const Entry *e, size_t begin, size_t end)
{
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    uint64_t uses = 0;
    for (size_t i = begin; i < end; i++) {
        for (int c = 0; c < 3; c++) {
            lo[c] = std::min(lo[c], channel(e[i].rgb, c));
            hi[c] = std::max(hi[c], channel(e[i].rgb, c));
        }
        uses += e[i].count;
    }
    Box b{begin, end, 0, hi[0] - lo[0], uses};
    for (int c = 1; c < 3; c++)
        if (hi[c] - lo[c] > b.range) b = Box{begin, end, c, hi[c] - lo[c], uses};
    return b;
}

// Splits the box at the weighted median of its widest channel.
void split(Entry *e, const Box &b, Box *low, Box *high)
{
    const int c = b.widest;
    std::sort(e + b.begin, e + b.end, [c](const Entry &x, const Entry &y) { return channel(x.rgb, c) < channel(y.rgb, c); });
    uint64_t seen = 0;
    size_t cut = b.begin + 1;
    // Stops one short of the end, so both halves get an entry. Counts 1, 1, 8 never reach half of
    // 10 before the last, and the cut leaves {1, 1} and {8}.
    for (size_t i = b.begin; i + 1 < b.end; i++) {
        seen += e[i].count;
        cut = i + 1;
        if (seen * 2 >= b.uses) break;
    }
    *low = measure(e, b.begin, cut);
    *high = measure(e, cut, b.end);
}

// The use-weighted mean, rounded to nearest: a channel of 10 used once and 11 used twice gives (32
// + 1) / 3 = 11. The box's uses must be above zero, as they divide.
uint32_t mean_color(const Entry *e, const Box &b)
{
    uint64_t sum[3] = {0, 0, 0};
    for (size_t i = b.begin; i < b.end; i++)
        for (int c = 0; c < 3; c++) sum[c] += uint64_t(channel(e[i].rgb, c)) * e[i].count;
    uint32_t rgb = 0;
    for (int c = 0; c < 3; c++) rgb = rgb << 8 | uint32_t((sum[c] + b.uses / 2) / b.uses);
    return rgb;
}

int distance(uint32_t a, uint32_t b)
{
    int d = 0;
    for (int c = 0; c < 3; c++) {
        const int diff = channel(a, c) - channel(b, c);
        d += diff * diff;
    }
    return d;
}

// Median cut of entries into at most `budget` colours, appended to the palette.
bool median_cut(Entry *e, size_t n, int budget, GifPalette *palette)
{
    MallocPtr<Box> boxes(static_cast<Box *>(mem_alloc(sizeof(Box) * size_t(budget))));
    if (!boxes) return false;
    Box *b = boxes.get();
    int count = 0;
    if (n > 0 && budget > 0) b[count++] = measure(e, 0, n);
    while (count < budget) {
        int pick = -1;
        uint64_t best = 0;
        for (int i = 0; i < count; i++) {
            // Wide and much-used boxes are split first; a box of one entry cannot be split, and
            // when none can, the palette ends up smaller than the budget.
            const uint64_t weight = uint64_t(b[i].range) * b[i].uses;
            if (b[i].end - b[i].begin > 1 && b[i].range > 0 && weight >= best) {
                best = weight;
                pick = i;
            }
        }
        if (pick < 0) break;
        // Locals, because split still reads the box's end after writing the low half; writing
        // straight into b[pick] would leave the high half empty.
        Box low, high;
        split(e, b[pick], &low, &high);
        b[pick] = low;
        b[count++] = high;
    }
    for (int i = 0; i < count; i++) palette->rgb[palette->count++] = mean_color(e, b[i]);
    return true;
}

}  // namespace

bool color_table_reset(ColorTable *t, size_t slots)
{
    // A power of two, so that slots - 1 works as a mask for hashing and for wrapping the probe.
    size_t want = 64;
    while (want < slots) want *= 2;
    if (t->mask + 1 < want || !t->keys) {
        ColorTable fresh;
        fresh.keys.reset(static_cast<uint32_t *>(mem_alloc(want * sizeof(uint32_t))));
        fresh.counts.reset(static_cast<uint32_t *>(mem_alloc(want * sizeof(uint32_t))));
        fresh.index.reset(static_cast<uint8_t *>(mem_alloc(want)));
        if (!fresh.keys || !fresh.counts || !fresh.index) return false;
        fresh.mask = want - 1;
        *t = std::move(fresh);
    }
    // Clearing the keys is enough: an add writes the count of a new key afresh, and stale index
    // bytes are overwritten when a palette is made.
    memset(t->keys.get(), 0, (t->mask + 1) * sizeof(uint32_t));
    t->used = 0;
    return true;
}

bool color_table_add(ColorTable *t, uint32_t rgb, uint32_t uses)
{
    const uint32_t key = rgb + 1;
    for (size_t i = slot_of(key, t->mask);; i = (i + 1) & t->mask) {
        uint32_t &k = t->keys.get()[i];
        if (k == key) {
            t->counts.get()[i] += uses;
            return true;
        }
        if (k != 0) continue;
        // At most half the slots are ever filled, so every probe meets an empty one and ends. With
        // 64 slots the 33rd colour (66 > 64) doubles the table, and the add starts over because
        // the slots have moved.
        if ((t->used + 1) * 2 > t->mask + 1) return grow(t) && color_table_add(t, rgb, uses);
        k = key;
        t->counts.get()[i] = uses;
        t->used++;
        return true;
    }
}

size_t color_table_find(const ColorTable &t, uint32_t rgb)
{
    const uint32_t key = rgb + 1;
    for (size_t i = slot_of(key, t.mask);; i = (i + 1) & t.mask) {
        const uint32_t k = t.keys.get()[i];
        if (k == key) return i;
        if (k == 0) return SIZE_MAX;
    }
}

namespace {

// Every colour its own entry.
void exact_palette(ColorTable *t, GifPalette *palette)
{
    palette->count = 0;
    for (size_t i = 0; i <= t->mask; i++)
        if (t->keys.get()[i] != 0) {
            t->index.get()[i] = uint8_t(palette->count);
            palette->rgb[palette->count++] = t->keys.get()[i] - 1;
        }
}

// The most used colours kept, a median cut of the rest, each colour its
// nearest entry.
bool quantise(ColorTable *t, int budget, GifPalette *palette)
{
    palette->count = 0;
    const size_t slots = t->mask + 1;
    MallocPtr<Entry> entries(static_cast<Entry *>(mem_alloc(sizeof(Entry) * t->used)));
    if (!entries) return false;
    Entry *e = entries.get();
    size_t n = 0;
    for (size_t i = 0; i < slots; i++)
        if (t->keys.get()[i] != 0) e[n++] = Entry{t->keys.get()[i] - 1, t->counts.get()[i]};
    // The most used colours are the cells' own colours: each keeps an entry.
    std::sort(e, e + n, [](const Entry &x, const Entry &y) { return x.count > y.count || (x.count == y.count && x.rgb < y.rgb); });
    uint64_t total = 0;
    for (size_t i = 0; i < n; i++) total += e[i].count;
    // Kept colours take at most half the budget, and each must cover a thousandth of all uses:
    // with a budget of 256 and 1,000,000 pixels, up to 128 colours used 1,000 times or more.
    size_t kept = 0;
    while (kept < n && int(kept) < budget / 2 && uint64_t(e[kept].count) * 1000 >= total) kept++;
    for (size_t i = 0; i < kept; i++) palette->rgb[palette->count++] = e[i].rgb;
    if (!median_cut(e + kept, n - kept, budget - int(kept), palette)) return false;
    // Every colour takes its nearest entry.
    for (size_t i = 0; i < slots; i++) {
        const uint32_t key = t->keys.get()[i];
        if (key == 0) continue;
        // The start value exceeds the largest possible distance, 3 x 255 x 255 = 195,075, so the
        // first entry is always taken. A kept colour finds itself at distance 0, which ends the
        // search.
        int best = 0, best_d = 1 << 30;
        for (int p = 0; p < palette->count && best_d > 0; p++) {
            const int d = distance(key - 1, palette->rgb[p]);
            if (d < best_d) {
                best_d = d;
                best = p;
            }
        }
        t->index.get()[i] = uint8_t(best);
    }
    return true;
}

// The colours most used, which in a text frame are the cells' own text and
// background colours; the other colours are mostly blends of two of them.
constexpr int ANCHORS = 8;
constexpr int LEVEL_STEP = 12;          // blends of a pair are kept this far apart in their widest channel
constexpr int NEAR_SEGMENT = 3 * 4 * 4;  // squared distance from a pair's blends that counts as one
constexpr size_t MAX_BLENDS = 1 << 16;  // more colours than this: an image, not text

// An insertion sort into a short list, most used first; once it is full, a more used colour pushes
// out the last. Returns how many were found.
int find_anchors(const ColorTable &t, uint32_t *anchors)
{
    uint32_t counts[ANCHORS] = {};
    int n = 0;
    for (size_t i = 0; i <= t.mask; i++) {
        const uint32_t key = t.keys.get()[i];
        if (key == 0) continue;
        const uint32_t count = t.counts.get()[i];
        if (n < ANCHORS || count > counts[n - 1]) {
            int at = n < ANCHORS ? n++ : n - 1;
            while (at > 0 && counts[at - 1] < count) {
                counts[at] = counts[at - 1];
                anchors[at] = anchors[at - 1];
                at--;
            }
            counts[at] = count;
            anchors[at] = key - 1;
        }
    }
    return n;
}

// The colour, or, near a blend of two anchors, that blend at the nearest of
// LEVELS steps: coverage in fewer levels, so that text keeps its shape.
uint32_t fewer_levels(uint32_t c, const uint32_t *anchors, int n)
{
    // One above the limit, so that a squared distance of exactly 48 (4 off in each channel) still
    // counts. On a tie the earlier pair, of more used anchors, stays.
    int best_d = NEAR_SEGMENT + 1;
    uint32_t best = c;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            int d[3], v[3], dd = 0, dv = 0;
            for (int k = 0; k < 3; k++) {
                d[k] = channel(anchors[j], k) - channel(anchors[i], k);
                v[k] = channel(c, k) - channel(anchors[i], k);
                dd += d[k] * d[k];
                dv += d[k] * v[k];
            }
            // dv / dd is how far along the way from anchor i to anchor j the colour projects; at
            // or beyond either end it is no blend of this pair.
            if (dd == 0 || dv <= 0 || dv >= dd) continue;
            const int widest = std::max({std::abs(d[0]), std::abs(d[1]), std::abs(d[2])});
            // For black and white, (255 + 11) / 12 = 22 levels. Grey 100 then falls on step 9, and
            // becomes (255 x 9 + 11) / 22 = 104.
            const int LEVELS = std::max(2, (widest + LEVEL_STEP - 1) / LEVEL_STEP);
            const int step = (dv * LEVELS + dd / 2) / dd;  // 0 to LEVELS
            int off = 0;
            uint32_t level = 0;
            for (int k = 0; k < 3; k++) {
                const int on_line = channel(anchors[i], k) + (d[k] * dv) / dd;
                off += (channel(c, k) - on_line) * (channel(c, k) - on_line);
                // Half a divisor is added with the sign of d, since integer division truncates
                // towards zero; steps 0 and LEVELS give back the anchors exactly.
                level = level << 8 | uint32_t(channel(anchors[i], k) + (d[k] * step + (d[k] >= 0 ? LEVELS / 2 : -LEVELS / 2)) / LEVELS);
            }
            if (off < best_d) {
                best_d = off;
                best = level;
            }
        }
    return best;
}

}  // namespace

bool palette_for(ColorTable *t, int budget, GifPalette *palette, bool *exact)
{
    *exact = t->used <= size_t(budget);
    if (*exact) {
        exact_palette(t, palette);
        return true;
    }
    // Past this count the search through up to 28 anchor pairs per colour is skipped.
    if (t->used > MAX_BLENDS) return quantise(t, budget, palette);
    uint32_t anchors[ANCHORS];
    const int n = find_anchors(*t, anchors);
    ColorTable fewer;
    // Indexed by t's slots, which stay put because nothing is added to t here; entries for empty
    // slots are never set or read.
    MallocPtr<uint32_t> stand_in(static_cast<uint32_t *>(mem_alloc((t->mask + 1) * sizeof(uint32_t))));
    if (!stand_in || !color_table_reset(&fewer, t->used * 2)) return false;
    for (size_t i = 0; i <= t->mask; i++) {
        const uint32_t key = t->keys.get()[i];
        if (key == 0) continue;
        stand_in.get()[i] = fewer_levels(key - 1, anchors, n);
        if (!color_table_add(&fewer, stand_in.get()[i], t->counts.get()[i])) return false;
    }
    // Still too many: a median cut of the colours as they are does better
    // than one of their stand-ins.
    if (fewer.used > size_t(budget)) return quantise(t, budget, palette);
    exact_palette(&fewer, palette);
    for (size_t i = 0; i <= t->mask; i++)
        if (t->keys.get()[i] != 0) t->index.get()[i] = fewer.index.get()[color_table_find(fewer, stand_in.get()[i])];
    return true;
}

}  // namespace cellshot
