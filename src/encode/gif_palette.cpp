#include "encode/gif_palette.h"

#include <algorithm>
#include <cstring>

namespace cellshot {

namespace {

size_t slot_of(uint32_t key, size_t mask)
{
    uint32_t h = key * 0x9E3779B1u;  // Fibonacci hashing spreads neighbouring colours
    return size_t(h ^ (h >> 15)) & mask;
}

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

struct Box {
    size_t begin, end;  // in the entries
    int widest;         // the channel of the widest range
    int range;          // that range
    uint64_t uses;
};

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
    for (size_t i = b.begin; i + 1 < b.end; i++) {
        seen += e[i].count;
        cut = i + 1;
        if (seen * 2 >= b.uses) break;
    }
    *low = measure(e, b.begin, cut);
    *high = measure(e, cut, b.end);
}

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
            const uint64_t weight = uint64_t(b[i].range) * b[i].uses;
            if (b[i].end - b[i].begin > 1 && b[i].range > 0 && weight >= best) {
                best = weight;
                pick = i;
            }
        }
        if (pick < 0) break;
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

bool palette_for(ColorTable *t, int budget, GifPalette *palette, bool *exact)
{
    palette->count = 0;
    const size_t slots = t->mask + 1;
    *exact = t->used <= size_t(budget);
    if (*exact) {
        for (size_t i = 0; i < slots; i++)
            if (t->keys.get()[i] != 0) {
                t->index.get()[i] = uint8_t(palette->count);
                palette->rgb[palette->count++] = t->keys.get()[i] - 1;
            }
        return true;
    }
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
    size_t kept = 0;
    while (kept < n && int(kept) < budget / 2 && uint64_t(e[kept].count) * 1000 >= total) kept++;
    for (size_t i = 0; i < kept; i++) palette->rgb[palette->count++] = e[i].rgb;
    if (!median_cut(e + kept, n - kept, budget - int(kept), palette)) return false;
    // Every colour takes its nearest entry.
    for (size_t i = 0; i < slots; i++) {
        const uint32_t key = t->keys.get()[i];
        if (key == 0) continue;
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

}  // namespace cellshot
