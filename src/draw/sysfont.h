// The fonts installed on the system, found through fontconfig: a name to a
// file, and the sorted lists that fallback walks for code points the
// caller's fonts lack.
//
// fontconfig is process-wide state (its configuration, its caches, reference
// counts on patterns shared between callers). It has been thread-safe only
// from 2.10 on, and later releases still fixed races in loading and
// reloading its configuration, so every call this library makes into it,
// reads of its charsets included, is made under one process-wide lock; the
// lock is held only for the lookup itself, never while a font is rasterised.
// fontconfig allocates with its own malloc; what is handed out here is
// copied into the library's allocations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/memory.h"

namespace cellshot {

enum SysFontStyle : uint8_t {
    SYS_REGULAR = 0,
    SYS_BOLD = 1,
    SYS_ITALIC = 2,
    SYS_BOLD_ITALIC = 3,
};

// A font file and the face index within it.
struct SysFont {
    MallocPtr<char> path;
    int index = 0;
};

enum SysFind {
    SYS_FOUND,
    SYS_NOT_FOUND,  // no installed font has the family (or fontconfig could not start)
    SYS_NO_MEMORY,
};

// The installed font that a fontconfig name (a family, optionally with
// fontconfig's ":key=value" properties) names, in the given style. A family
// counts as found when the font fontconfig matches has it among its families,
// or when it is one of the generic families (monospace, sans-serif, ...),
// which fontconfig's configuration maps. For a style other than regular, the
// match must also have that style (bold: weight at least demibold; italic:
// an italic or oblique slant), or the result is SYS_NOT_FOUND.
SysFind sysfont_find(const char *name, SysFontStyle style, SysFont *out);

// The installed fonts sorted by how well they match a family, for fallback.
struct SysCandidates;

// Sorted for "monospace" (emoji false) or for colour fonts of the "emoji"
// family (emoji true). Null when out of memory or when fontconfig finds no
// fonts at all.
SysCandidates *sysfont_sort(bool emoji);
void sysfont_free(SysCandidates *list);

struct SysCandidatesFree {
    void operator()(SysCandidates *list) const { sysfont_free(list); }
};
using SysCandidatesPtr = std::unique_ptr<SysCandidates, SysCandidatesFree>;

// The first candidate from index `from` on whose charset has all `count`
// code points, skipping colour fonts when no_color is set; -1 when none has
// them.
int sysfont_next(const SysCandidates &list, int from, const uint32_t *cps, size_t count, bool no_color);

int sysfont_count(const SysCandidates &list);

// Candidate i of a list (0 to sysfont_count - 1): its file and face index.
const char *sysfont_path(const SysCandidates &list, int i);
int sysfont_face_index(const SysCandidates &list, int i);

}  // namespace cellshot
