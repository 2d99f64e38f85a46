#include "draw/sysfont.h"

#include <fontconfig/fontconfig.h>
#include <pthread.h>

#include <cctype>
#include <cstring>
#include <strings.h>
#include <string_view>

namespace cellshot {

namespace {

// See sysfont.h: every call into fontconfig holds this lock. A pthread mutex
// with a static initialiser, not std::mutex: a C program linking the static
// library has no C++ runtime.
pthread_mutex_t s_fontconfig_lock = PTHREAD_MUTEX_INITIALIZER;
// Read and written only under the lock. A failed start is remembered as -1, so later calls fail at
// once and do not run FcInit again.
int s_fontconfig_state = 0;  // 0: not started; 1: running; -1: could not start

// Holds the lock for a scope, so every early return releases it. The mutex is not recursive: a
// helper called with the lock held must not make another of these, or the thread waits on itself.
struct FontconfigLock {
    FontconfigLock() { pthread_mutex_lock(&s_fontconfig_lock); }
    ~FontconfigLock() { pthread_mutex_unlock(&s_fontconfig_lock); }
    FontconfigLock(const FontconfigLock &) = delete;
    FontconfigLock &operator=(const FontconfigLock &) = delete;
};

// Starts fontconfig on first use; called with the lock held.
bool fontconfig_ready()
{
    if (s_fontconfig_state == 0) s_fontconfig_state = FcInit() ? 1 : -1;
    return s_fontconfig_state == 1;
}

struct PatternFree {
    void operator()(FcPattern *p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternFree>;

struct FontSetFree {
    void operator()(FcFontSet *s) const { FcFontSetDestroy(s); }
};
using FcFontSetPtr = std::unique_ptr<FcFontSet, FontSetFree>;

// Families that name no font of their own: fontconfig's configuration maps
// them to installed fonts.
constexpr std::string_view GENERIC_FAMILIES[] = {"monospace", "mono", "sans-serif", "sans", "serif",
                                                 "emoji", "math", "system-ui", "cursive", "fantasy"};

bool is_generic(const FcChar8 *family)
{
    for (std::string_view generic : GENERIC_FAMILIES) {
        const size_t n = generic.size();
        // The terminator test makes this a whole-name match: "monospace" agrees with "mono" for 4
        // characters, but family[4] is 's', so only the full entry matches. A shorter family
        // already differs at its terminator, so family[n] is never read past its end.
        if (strncasecmp(reinterpret_cast<const char *>(family), generic.data(), n) == 0 && family[n] == '\0')
            return true;
    }
    return false;
}

// Family names compare as fontconfig compares them: case and spaces aside.
bool same_family(const FcChar8 *a, const FcChar8 *b)
{
    while (true) {
        while (*a == ' ') a++;
        while (*b == ' ') b++;
        // Spaces are skipped before the end is tested, so trailing ones do not count: "DejaVu Sans
        // " equals "dejavusans". The names match only if both end together.
        if (*a == '\0' || *b == '\0') return *a == *b;
        if (tolower(*a) != tolower(*b)) return false;
        a++, b++;
    }
}

// A font can list several family names, so each is tried, then each full name, which lets a
// request such as "DejaVu Sans Bold" succeed.
bool has_family(FcPattern *font, const FcChar8 *family)
{
    FcChar8 *value = nullptr;
    for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &value) == FcResultMatch; i++)
        if (same_family(value, family)) return true;
    for (int i = 0; FcPatternGetString(font, FC_FULLNAME, i, &value) == FcResultMatch; i++)
        if (same_family(value, family)) return true;
    return false;
}

// The test is one-sided: a style asked for must be present, but a bold font still passes when no
// bold was asked. A property the font lacks keeps its regular or roman default. Oblique ranks
// above italic in fontconfig, so it passes as italic.
bool has_style(FcPattern *font, SysFontStyle style)
{
    int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(font, FC_SLANT, 0, &slant);
    if ((style & SYS_BOLD) && weight < FC_WEIGHT_DEMIBOLD) return false;
    if ((style & SYS_ITALIC) && slant < FC_SLANT_ITALIC) return false;
    return true;
}

bool copy_text(const char *text, MallocPtr<char> *out)
{
    const size_t len = strlen(text) + 1;
    out->reset(static_cast<char *>(mem_alloc(len)));
    if (!*out) return false;
    memcpy(out->get(), text, len);
    return true;
}

}  // namespace

SysFind sysfont_find(const char *name, SysFontStyle style, SysFont *out)
{
    // Declared before the patterns, so it is destroyed after them and they are freed with the lock
    // still held.
    FontconfigLock lock;
    if (!fontconfig_ready()) return SYS_NOT_FOUND;
    PatternPtr pattern(FcNameParse(reinterpret_cast<const FcChar8 *>(name)));
    if (!pattern) return SYS_NOT_FOUND;
    FcChar8 *asked = nullptr;  // owned by the pattern
    const bool named = FcPatternGetString(pattern.get(), FC_FAMILY, 0, &asked) == FcResultMatch;
    if (style & SYS_BOLD) {
        // Adding appends a value, so a weight already given in the name would stay first; it is
        // deleted to let the style win.
        FcPatternDel(pattern.get(), FC_WEIGHT);
        FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_BOLD);
    }
    if (style & SYS_ITALIC) {
        FcPatternDel(pattern.get(), FC_SLANT);
        FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ITALIC);
    }
    // The family asked for, before the substitutions add fontconfig's others.
    MallocPtr<char> family;
    if (named && !copy_text(reinterpret_cast<const char *>(asked), &family)) return SYS_NO_MEMORY;
    if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return SYS_NO_MEMORY;
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    PatternPtr font(FcFontMatch(nullptr, pattern.get(), &result));
    if (!font) return SYS_NOT_FOUND;
    const auto *family_text = reinterpret_cast<const FcChar8 *>(family.get());
    // FcFontMatch returns the nearest font even when the family is not installed, so the result is
    // checked against the name. Generic names are exempt, since the font they map to has another
    // name.
    if (named && !is_generic(family_text) && !has_family(font.get(), family_text)) return SYS_NOT_FOUND;
    if (!has_style(font.get(), style)) return SYS_NOT_FOUND;
    FcChar8 *file = nullptr;
    if (FcPatternGetString(font.get(), FC_FILE, 0, &file) != FcResultMatch) return SYS_NOT_FOUND;
    int index = 0;
    FcPatternGetInteger(font.get(), FC_INDEX, 0, &index);
    // The path belongs to the matched pattern, which is destroyed on return, hence the copy.
    if (!copy_text(reinterpret_cast<const char *>(file), &out->path)) return SYS_NO_MEMORY;
    out->index = index;
    return SYS_FOUND;
}

struct SysCandidate {
    char *path;
    int index;
    bool color;
    FcCharSet *charset;  // a reference of our own
};

// The items array has room for every sorted font; only the first count entries are filled.
struct SysCandidates {
    SysCandidate *items;
    int count;
};

namespace {

// Frees a list; called with the lock held (the charsets are fontconfig's).
void free_candidates_locked(SysCandidates *list)
{
    for (int i = 0; i < list->count; i++) {
        mem_free(list->items[i].path);
        if (list->items[i].charset != nullptr) FcCharSetDestroy(list->items[i].charset);
    }
    mem_free(list->items);
    mem_free(list);
}

// Copies what fallback needs of each font of the sorted set; false when out
// of memory, with the list holding what was copied so far.
bool copy_candidates(const FcFontSet &sorted, bool emoji, SysCandidates *list)
{
    for (int i = 0; i < sorted.nfont; i++) {
        FcPattern *font = sorted.fonts[i];
        FcChar8 *file = nullptr;
        FcCharSet *charset = nullptr;
        FcBool color = FcFalse;
        int index = 0;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) continue;
        FcPatternGetBool(font, FC_COLOR, 0, &color);
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        if (emoji && !color) continue;
        SysCandidate &item = list->items[list->count];
        MallocPtr<char> path;
        if (!copy_text(reinterpret_cast<const char *>(file), &path)) return false;
        item.charset = FcCharSetCopy(charset);
        if (item.charset == nullptr) return false;
        item.path = path.release();
        item.index = index;
        item.color = color != FcFalse;
        // Counted only once complete: on failure the unfinished entry's path is freed by its own
        // pointer, and freeing the list never touches that entry. Skipped fonts leave no gaps: 5
        // sorted with 2 skipped fill items 0 to 2, in order.
        list->count++;
    }
    return true;
}

}  // namespace

// Null on any failure. An emoji list can be non-null yet empty, because colour is only a
// preference to fontconfig and copy_candidates drops the fonts without it. The caller releases the
// list with sysfont_free.
SysCandidates *sysfont_sort(bool emoji)
{
    FontconfigLock lock;
    if (!fontconfig_ready()) return nullptr;
    PatternPtr pattern(FcPatternCreate());
    if (!pattern) return nullptr;
    const auto *family = reinterpret_cast<const FcChar8 *>(emoji ? "emoji" : "monospace");
    if (!FcPatternAddString(pattern.get(), FC_FAMILY, family)) return nullptr;
    if (emoji && !FcPatternAddBool(pattern.get(), FC_COLOR, FcTrue)) return nullptr;
    if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return nullptr;
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    // Untrimmed: a font that adds nothing to those before it still serves
    // when one of those cannot be loaded.
    FcFontSetPtr sorted(FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
    if (!sorted || sorted->nfont <= 0) return nullptr;
    auto *list = static_cast<SysCandidates *>(mem_calloc(1, sizeof(SysCandidates)));
    if (list == nullptr) return nullptr;
    list->items = static_cast<SysCandidate *>(mem_calloc(size_t(sorted->nfont), sizeof(SysCandidate)));
    if (list->items == nullptr || !copy_candidates(*sorted, emoji, list)) {
        free_candidates_locked(list);
        return nullptr;
    }
    return list;
}

void sysfont_free(SysCandidates *list)
{
    if (list == nullptr) return;
    FontconfigLock lock;
    free_candidates_locked(list);
}

// One font must hold all the code points, so a sequence is not split between fonts. If font 3 has
// the first of two and font 4 has both, a search from 3 returns 4; passing 5 next resumes after
// it. A count of 0 accepts the first font the colour filter allows.
int sysfont_next(const SysCandidates &list, int from, const uint32_t *cps, size_t count, bool no_color)
{
    FontconfigLock lock;
    for (int i = from < 0 ? 0 : from; i < list.count; i++) {
        const SysCandidate &item = list.items[i];
        if (no_color && item.color) continue;
        size_t has = 0;
        while (has < count && FcCharSetHasChar(item.charset, cps[has])) has++;
        if (has == count) return i;
    }
    return -1;
}

int sysfont_count(const SysCandidates &list) { return list.count; }

// The index is not checked, so it must be from 0 to count - 1. The text belongs to the list and
// lasts until sysfont_free.
const char *sysfont_path(const SysCandidates &list, int i) { return list.items[i].path; }
int sysfont_face_index(const SysCandidates &list, int i) { return list.items[i].index; }

}  // namespace cellshot
