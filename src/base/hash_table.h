// The library's one hash table: open addressing over 64-bit keys, key 0
// marking a free slot, linear probing, grown to keep the load at most one
// half. Entries are plain data with a `uint64_t key` member; the table never
// runs their destructors (an owner with pixels to free walks the slots).
#pragma once

#include <cstdint>

#include "base/memory.h"

namespace cellshot {

template <typename Entry>
struct HashTable {
    Entry *slots = nullptr;
    uint32_t mask = 0;  // slot count - 1; 0 with no slots
    uint32_t used = 0;

    HashTable() = default;
    HashTable(const HashTable &) = delete;
    HashTable &operator=(const HashTable &) = delete;
    ~HashTable() { mem_free(slots); }
};

// Fibonacci hashing: the multiplier's high bits mix every bit of the key.
inline uint32_t hash_slot(uint64_t key, uint32_t mask)
{
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

template <typename Entry>
Entry *table_find(const HashTable<Entry> &t, uint64_t key)
{
    if (t.slots == nullptr) return nullptr;
    for (uint32_t i = hash_slot(key, t.mask);; i = (i + 1) & t.mask) {
        if (t.slots[i].key == key) return &t.slots[i];
        if (t.slots[i].key == 0) return nullptr;
    }
}

// Room for `entries` in all at half load, so that adding them never grows
// the table; false when out of memory (the table is then as it was).
template <typename Entry>
bool table_reserve(HashTable<Entry> *t, uint64_t entries)
{
    uint64_t count = 64;
    while (count < 2 * entries) count *= 2;
    if (count > (uint64_t{1} << 31)) return false;
    if (t->slots != nullptr && count <= uint64_t{t->mask} + 1) return true;
    auto *slots = static_cast<Entry *>(mem_calloc(size_t(count), sizeof(Entry)));
    if (slots == nullptr) return false;
    const auto mask = static_cast<uint32_t>(count - 1);
    for (uint32_t i = 0; t->slots != nullptr && i <= t->mask; i++) {
        if (t->slots[i].key == 0) continue;
        uint32_t j = hash_slot(t->slots[i].key, mask);
        while (slots[j].key != 0) j = (j + 1) & mask;
        slots[j] = t->slots[i];
    }
    mem_free(t->slots);
    t->slots = slots;
    t->mask = mask;
    return true;
}

// A free slot for a key not in the table, with the key set and the rest of
// the entry zero; null when the table cannot grow.
template <typename Entry>
Entry *table_add(HashTable<Entry> *t, uint64_t key)
{
    if ((t->slots == nullptr || 2 * (uint64_t{t->used} + 1) > uint64_t{t->mask} + 1) &&
        !table_reserve(t, uint64_t{t->used} + 1))
        return nullptr;
    uint32_t i = hash_slot(key, t->mask);
    while (t->slots[i].key != 0) i = (i + 1) & t->mask;
    t->used++;
    t->slots[i].key = key;
    return &t->slots[i];
}

// Every entry gone, the slots kept.
template <typename Entry>
void table_clear(HashTable<Entry> *t)
{
    for (uint32_t i = 0; t->slots != nullptr && i <= t->mask; i++) t->slots[i] = Entry{};
    t->used = 0;
}

}  // namespace cellshot
