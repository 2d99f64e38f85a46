/*
 * Turns a comma-separated font spec into a reference-counted list of font files mapped into
 * memory, which a font set then opens its faces on. The spec is split and trimmed, then each item
 * is taken either as a file or as a family name looked up among the installed fonts. With a
 * primary requested, the first item must load or the whole parse fails; a fallback that cannot be
 * had stays in the list as a note, which the set reports when it is built. Out of memory while
 * storing an item fails the parse too.
 */
#include "draw/font_list.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/text_view.h"
#include "draw/font_set_state.h"
#include "draw/sysfont.h"

namespace cellshot {

FontBytes::~FontBytes()
{
    if (data != nullptr) munmap(const_cast<uint8_t *>(data), size);
}

// Maps the whole file read-only. On failure *out is left untouched; on success its fields are
// overwritten without unmapping anything, so it must come in empty.
bool font_bytes_map(const char *path, FontBytes *out, ErrorText *error)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        error_set(error, "cannot load font %s: %s", path, strerror(errno));
        return false;
    }
    // Checked before the open, since opening a FIFO for reading would block until a writer
    // appears.
    if (!S_ISREG(st.st_mode)) {
        error_set(error, "cannot load font %s: not a regular file", path);
        return false;
    }
    // FreeType's own words for what it meets opening a file itself.
    if (st.st_size == 0) {
        // mmap refuses a length of zero, so an empty file gets its message here.
        error_set(error, "cannot load font %s: unknown file format", path);
        return false;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_set(error, "cannot load font %s: cannot open resource", path);
        return false;
    }
    void *data = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping outlives the descriptor, so it can be closed whether or not mmap succeeded.
    close(fd);
    if (data == MAP_FAILED) {
        error_set(error, "cannot load font %s: cannot open stream", path);
        return false;
    }
    out->data = static_cast<const uint8_t *>(data);
    out->size = size_t(st.st_size);
    return true;
}

namespace {

constexpr size_t MAX_ITEM_LEN = 4095;  // bytes of one item: a path or a name

bool copy_text(std::string_view text, MallocPtr<char> *out)
{
    out->reset(static_cast<char *>(mem_alloc(text.size() + 1)));
    if (!*out) return false;
    memcpy(out->get(), text.data(), text.size());
    out->get()[text.size()] = '\0';
    return true;
}

// The size check keeps the start pointer inside the text, and the bounded compare is needed
// because a view has no terminating NUL.
bool ends_with_ci(std::string_view text, std::string_view tail)
{
    if (text.size() < tail.size()) return false;
    return strncasecmp(text.data() + text.size() - tail.size(), tail.data(), tail.size()) == 0;
}

// A slash anywhere or a known extension in any case makes a file: "fonts/x" and "Mono.TTF" are
// files, "DejaVu Sans" is a family.
bool is_file_item(std::string_view item)
{
    if (item.find('/') != std::string_view::npos) return true;
    for (std::string_view ext : {".ttf", ".otf", ".ttc", ".otc"})
        if (ends_with_ci(item, ext)) return true;
    return false;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The items of the `font` key, trimmed.
struct Items {
    std::string_view item[MAX_FONTS];
    int count = 0;
};

// The items are views into spec, which must outlive them. "a.ttf, Some Mono" gives "a.ttf" and
// "Some Mono"; "a,,b" and "a," fail on their empty item. A null or empty spec succeeds with no
// items, whereas one of blanks alone is an error.
bool parse_items(const char *spec, Items *list, ErrorText *error)
{
    if (spec == nullptr || spec[0] == '\0') return true;
    std::string_view rest = spec;
    while (true) {
        const size_t comma = rest.find(',');
        const std::string_view item = trim(view_head(rest, comma));
        if (item.empty()) {
            error_set(error, "bad font list '%s': an item is empty", spec);
            return false;
        }
        if (item.size() > MAX_ITEM_LEN) {
            error_set(error, "bad font list: an item is longer than %zu bytes", MAX_ITEM_LEN);
            return false;
        }
        if (list->count == MAX_FONTS) {
            error_set(error, "bad font list: it names more than %d fonts", MAX_FONTS);
            return false;
        }
        list->item[list->count++] = item;
        if (comma == std::string_view::npos) return true;
        rest.remove_prefix(comma + 1);
    }
}

bool skip_note(FontFile *file, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Marks a face that cannot be had, with the note a set makes of it; false
// when out of memory.
bool skip_note(FontFile *file, const char *format, ...)
{
    char text[ERROR_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A skipped entry carries its note and no path.
    file->path.reset();
    return copy_text(text, &file->skipped);
}

// A file found and mapped; one that cannot be mapped is kept as a note.
bool take_file(FontFile *file, const char *path, int index)
{
    if (!copy_text(path, &file->path)) return false;
    file->index = index;
    ErrorText error;
    if (font_bytes_map(path, &file->bytes, &error)) return true;
    // Relies on the messages of font_bytes_map starting with "cannot load ": "cannot load font
    // /x.ttf: not a regular file" becomes "skipped font /x.ttf: not a regular file".
    return skip_note(file, "skipped %s", error.text + strlen("cannot load "));
}

// The primary's style faces of a fontconfig family; each it lacks is left
// empty, to be synthesised.
bool take_family_styles(FontList *list, const char *name)
{
    const FontFile &regular = list->primary[0];
    for (int style = 1; style < FONT_STYLES; style++) {
        SysFont found;
        if (sysfont_find(name, SysFontStyle(style), &found) != SYS_FOUND) continue;
        // An answer with the regular's own file and index is no separate style face. Leaving the
        // entry empty lets the set synthesise the style instead of drawing it as plain regular.
        if (strcmp(found.path.get(), regular.path.get()) == 0 && found.index == regular.index) continue;
        if (!take_file(&list->primary[style], found.path.get(), found.index)) return false;
    }
    return true;
}

// The primary from its item; false after setting *error.
bool take_primary(FontList *list, std::string_view item, ErrorText *error)
{
    MallocPtr<char> text;
    if (!copy_text(item, &text)) {
        error_set(error, "cannot load fonts: out of memory");
        return false;
    }
    FontFile &primary = list->primary[0];
    if (is_file_item(item)) {
        if (!copy_text(item, &primary.path)) {
            error_set(error, "cannot load fonts: out of memory");
            return false;
        }
        // A primary named by file brings no style faces; those are looked up for a family name
        // alone.
        return font_bytes_map(text.get(), &primary.bytes, error);
    }
    SysFont regular;
    const SysFind found = sysfont_find(text.get(), SYS_REGULAR, &regular);
    if (found == SYS_NO_MEMORY) {
        error_set(error, "cannot find font '%s': out of memory", text.get());
        return false;
    }
    if (found == SYS_NOT_FOUND) {
        error_set(error, "cannot find font '%s': no installed font has that family", text.get());
        return false;
    }
    primary.path = std::move(regular.path);
    primary.index = regular.index;
    if (!font_bytes_map(primary.path.get(), &primary.bytes, error)) return false;
    if (!take_family_styles(list, text.get())) {
        error_set(error, "cannot load fonts: out of memory");
        return false;
    }
    return true;
}

// A fallback from its item; one that cannot be had is kept as a note.
bool take_fallback(FontFile *file, std::string_view item)
{
    MallocPtr<char> text;
    if (!copy_text(item, &text)) return false;
    if (is_file_item(item)) return take_file(file, text.get(), 0);
    SysFont found;
    const SysFind result = sysfont_find(text.get(), SYS_REGULAR, &found);
    if (result != SYS_FOUND)
        return skip_note(file, "skipped font '%s': %s", text.get(),
                         result == SYS_NO_MEMORY ? "out of memory" : "no installed font has that family");
    return take_file(file, found.path.get(), found.index);
}

FontList *new_list()
{
    void *memory = mem_alloc(sizeof(FontList));
    return memory != nullptr ? new (memory) FontList() : nullptr;
}

}  // namespace

void font_list_release(const FontList *list)
{
    // fetch_sub returns the count before the decrement: of two holders, the first sees 2 and
    // leaves, the second sees 1 and destroys. Acquire-release ordering makes the other holders'
    // earlier use of the list happen before its destruction.
    if (list == nullptr || list->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The list was built by placement new in mem_alloc memory, so the destructor is run by hand
    // before the block is given back.
    list->~FontList();
    mem_free(const_cast<FontList *>(list));
}

FontListRef font_list_share(const FontList *list)
{
    // Relaxed is enough, because the caller already holds a reference that keeps the list alive. A
    // null list gives an empty reference.
    if (list != nullptr) list->refs.fetch_add(1, std::memory_order_relaxed);
    return FontListRef(list);
}

// A null result has two meanings: with *error set the spec failed, with *error clear it named no
// fonts.
FontListRef font_list_parse(const char *spec, bool with_primary, ErrorText *error)
{
    error_clear(error);
    Items items;
    if (!parse_items(spec, &items, error) || items.count == 0) return nullptr;
    FontListRef list(new_list());
    if (!list) {
        error_set(error, "cannot load fonts: out of memory");
        return nullptr;
    }
    // The list is filled in before anyone else can hold it; once returned it is shared as const.
    auto *own = const_cast<FontList *>(list.get());
    // For "A,B,C" with a primary, A is the primary and B and C are fallbacks 0 and 1; without one,
    // all three are fallbacks, 0 to 2.
    const int first_fallback = with_primary ? 1 : 0;
    if (with_primary && !take_primary(own, items.item[0], error)) return nullptr;
    for (int i = first_fallback; i < items.count; i++) {
        // The slot is counted before it is filled, so a skipped fallback keeps its place and its
        // note comes out in spec order.
        if (!take_fallback(&own->fallbacks[own->fallback_count++], items.item[i])) {
            error_set(error, "cannot load fonts: out of memory");
            return nullptr;
        }
    }
    return list;
}

FontListRef font_list_new(const char *spec, ErrorText *error)
{
    FontListRef list = font_list_parse(spec, true, error);
    // Mapping alone does not show that the bytes are a usable font, so a throwaway set is built
    // with just the primary to catch a bad one here. An empty spec gives a null list and passes
    // through without an error.
    if (list && !font_list_check_primary(*list, error)) return nullptr;
    return list;
}

}  // namespace cellshot
