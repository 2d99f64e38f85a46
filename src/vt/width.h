// Cell widths and grapheme clusters: the one place that says how many cells
// a piece of text takes. The terminal's wrapping and cursor advance, size
// detection and the renderer's continuation cells all ask here, so they
// cannot disagree. Widths are utf8proc's (Unicode 15) with the characters
// made or added wide since (Unicode 16 and 17, a table in width.cpp): East
// Asian Wide and Fullwidth characters and emoji presentation take two
// cells, everything else one. A cluster is extended the way xterm.js with
// its grapheme addon does it: marks, ZWJ sequences, Hangul syllable parts
// and regional indicator pairs join the cluster before them, and VS16
// (U+FE0F) or a regional indicator pair makes a cluster wide. Beyond it, as
// the best terminals have it: VS15 (U+FE0E) makes an emoji narrow; Thai and
// Lao SARA AM takes a cell of its own in its consonant's cluster; zero-width
// format characters (U+200B, the directional marks and controls, U+2060 to
// U+2064) take no cell, kept with the character before them (dropped with
// none); Extended_Pictographic covers the emoji newer than utf8proc and the
// ranges reserved for future ones, so their ZWJ sequences stay one cluster.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cellshot {

// Where a cluster stands after its latest code point. A zero state means
// no cluster: the next code point starts one.
struct ClusterState {
    uint8_t kind;   // the latest code point's break kind (width.cpp); 0 with no cluster
    uint8_t width;  // the cluster's cells so far, 1 or 2; 0 with no cluster
    uint8_t joined; // 1 once a code point has joined the first
};

constexpr ClusterState NO_CLUSTER{0, 0, 0};

// How a terminal counts cells.
enum WidthMode : uint8_t {
    WIDTH_GRAPHEME,  // a cluster's width, as above: the best terminals' way (DEC mode 2027 set)
    WIDTH_WCWIDTH,   // each code point its own width, as programs counting with an old wcwidth do:
                     // only zero-width code points join, VS16 does not widen, a ZWJ sequence
                     // takes the cells of all its emoji
};

// The cells code point cp takes when it starts a cluster: 1 or 2.
int32_t char_width(uint32_t cp);

// Adds cp after the cluster described by *state. Returns true when cp
// joins that cluster, false when it starts a new one; either way *state
// then describes the cluster that cp belongs to, whose width may have grown
// from 1 to 2.
bool cluster_add(ClusterState *state, uint32_t cp, WidthMode mode = WIDTH_GRAPHEME);

// The code point a cluster composes to (NFC), as xterm precomposes a
// letter and its mark: e and U+0301 give U+00E9; the first code point
// when the cluster composes to more than one.
uint32_t cluster_composed(const uint32_t *points, size_t count);

// Whether cp joins whatever character comes before it: a mark, ZWJ or a
// spacing mark (a cluster's extenders).
bool joins_any(uint32_t cp);

// Whether cp, a combining mark, joiner, variation selector or zero-width
// format character, would join the cluster described by state: what may
// join a cluster across a sequence that left the cursor where it was.
bool mark_joins(ClusterState state, uint32_t cp, WidthMode mode = WIDTH_GRAPHEME);

}  // namespace cellshot
