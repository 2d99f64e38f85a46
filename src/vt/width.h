// Cell widths and grapheme clusters: the one place that says how many cells
// a piece of text takes. The terminal's wrapping and cursor advance, size
// detection and the renderer's continuation cells all ask here, so they
// cannot disagree. Widths are Unicode 15's, from utf8proc: East Asian Wide
// and Fullwidth characters and emoji presentation take two cells, everything
// else one. A cluster is extended the way xterm.js with its grapheme addon
// does it: marks, ZWJ sequences, Hangul syllable parts and regional
// indicator pairs join the cluster before them, and VS16 (U+FE0F) or a
// regional indicator pair makes a cluster wide.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cellshot {

// Where a cluster stands after its latest code point. A zero state means
// no cluster: the next code point starts one.
struct ClusterState {
    uint8_t kind;   // the latest code point's break kind (width.cpp); 0 with no cluster
    uint8_t width;  // the cluster's cells so far, 1 or 2; 0 with no cluster
};

constexpr ClusterState NO_CLUSTER{0, 0};

// The cells code point cp takes when it starts a cluster: 1 or 2.
int32_t char_width(uint32_t cp);

// Adds cp after the cluster described by *state. Returns true when cp
// joins that cluster, false when it starts a new one; either way *state
// then describes the cluster that cp belongs to, whose width may have grown
// from 1 to 2.
bool cluster_add(ClusterState *state, uint32_t cp);

// Whether cp joins whatever character comes before it: a mark, ZWJ or a
// spacing mark (a cluster's extenders).
bool joins_any(uint32_t cp);

}  // namespace cellshot
