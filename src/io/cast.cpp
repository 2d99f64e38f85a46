#include "io/cast.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>

#include <jansson.h>

#include "base/hex_color.h"

namespace cellshot {

// The line parsed last: the strings of its event live in it until the next.
struct CastParser {
    json_t *doc = nullptr;
    ~CastParser() { json_decref(doc); }
};

CastReader::~CastReader()
{
    if (parser == nullptr) return;
    parser->~CastParser();
    mem_free(parser);
}

namespace {

// A JSON string's bytes (zero bytes allowed), or false when it is none.
bool string_of(const json_t *value, std::string_view *out)
{
    if (!json_is_string(value)) return false;
    *out = std::string_view(json_string_value(value), json_string_length(value));
    return true;
}

// Fails the reader with the reason, after the line's number; returns false.
bool fail(CastReader *r, const char *format, ...) __attribute__((format(printf, 2, 3)));

bool fail(CastReader *r, const char *format, ...)
{
    char reason[ERROR_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    error_set(&r->error, "recording line %llu: %s", static_cast<unsigned long long>(r->line_number), reason);
    r->failed = true;
    return false;
}

bool fail_memory(CastReader *r)
{
    r->out_of_memory = true;
    return fail(r, "out of memory");
}

bool read_number(const json_t *value, double *out)
{
    if (!json_is_number(value)) return false;
    *out = json_number_value(value);
    return std::isfinite(*out);
}

// A whole number of cells, 1 to CAST_SIZE_MAX.
bool read_size(CastReader *r, const json_t *o, const char *key, int32_t *out)
{
    const json_t *e = json_object_get(o, key);
    if (e == nullptr) return fail(r, "the header has no %s", key);
    const json_int_t n = json_is_integer(e) ? json_integer_value(e) : 0;
    if (n < 1 || n > CAST_SIZE_MAX)
        return fail(r, "the header's %s is not a whole number from 1 to %d", key, int(CAST_SIZE_MAX));
    *out = int32_t(n);
    return true;
}

// {"fg": "#rrggbb", "bg": "#rrggbb", "palette": "#rrggbb:#rrggbb:..."}, 8 or 16 colours.
bool read_theme(CastReader *r, const json_t *theme)
{
    CastHeader &h = r->header;
    std::string_view fg, bg, palette;
    if (!json_is_object(theme) || !string_of(json_object_get(theme, "fg"), &fg) ||
        !string_of(json_object_get(theme, "bg"), &bg) || !string_of(json_object_get(theme, "palette"), &palette))
        return fail(r, "the theme is not an object with the strings fg, bg and palette");
    if (!parse_hex_color(fg, HEX_RRGGBB, &h.fg) || !parse_hex_color(bg, HEX_RRGGBB, &h.bg))
        return fail(r, "the theme's fg or bg is not #rrggbb");
    int32_t n = 0;
    for (size_t at = 0; at <= palette.size() && n < 16; n++) {
        const size_t end = std::min(palette.find(':', at), palette.size());
        if (!parse_hex_color(palette.substr(at, end - at), HEX_RRGGBB, &h.palette[n]))
            return fail(r, "the theme's palette is not 8 or 16 colours #rrggbb joined by ':'");
        at = end + 1;
        if (end == palette.size()) {
            n++;
            break;
        }
    }
    if ((n != 8 && n != 16) || palette.size() != size_t(n) * 8 - 1)
        return fail(r, "the theme's palette is not 8 or 16 colours #rrggbb joined by ':'");
    h.palette_len = n;
    h.has_theme = true;
    return true;
}

bool read_header(CastReader *r, const json_t *o, json_int_t version)
{
    CastHeader &h = r->header;
    h = CastHeader{};
    h.version = int(version);
    h.idle_time_limit = -1.0;
    const json_t *sizes = o;
    if (version == 2) {
        if (!read_size(r, o, "width", &h.cols) || !read_size(r, o, "height", &h.rows)) return false;
    } else {
        sizes = json_object_get(o, "term");
        if (!json_is_object(sizes)) return fail(r, "the header has no term object");
        if (!read_size(r, sizes, "cols", &h.cols) || !read_size(r, sizes, "rows", &h.rows)) return false;
    }
    const json_t *theme = json_object_get(sizes, "theme");
    if (theme != nullptr && !json_is_null(theme) && !read_theme(r, theme)) return false;
    const json_t *limit = json_object_get(o, "idle_time_limit");
    if (limit != nullptr && !json_is_null(limit)) {
        if (!read_number(limit, &h.idle_time_limit) || h.idle_time_limit < 0.0)
            return fail(r, "idle_time_limit is not a number of seconds");
    }
    return true;
}

// "COLSxROWS", each 1 to CAST_SIZE_MAX.
bool parse_resize(std::string_view text, int32_t *cols, int32_t *rows)
{
    int32_t n[2] = {0, 0};
    int which = 0;
    size_t digits = 0;
    for (char c : text) {
        if (c == 'x' && which == 0 && digits > 0) {
            which = 1;
            digits = 0;
            continue;
        }
        if (c < '0' || c > '9' || digits >= 4) return false;
        n[which] = n[which] * 10 + (c - '0');
        digits++;
    }
    if (which != 1 || digits == 0) return false;
    if (n[0] < 1 || n[0] > CAST_SIZE_MAX || n[1] < 1 || n[1] > CAST_SIZE_MAX) return false;
    *cols = n[0];
    *rows = n[1];
    return true;
}

bool read_event(CastReader *r, const json_t *items, CastEvent *event)
{
    if (!json_is_array(items) || json_array_size(items) < 3) return fail(r, "an event is an array [time, code, data]");
    double t = 0.0;
    std::string_view code;
    if (!read_number(json_array_get(items, 0), &t) || t < 0.0)
        return fail(r, "the event's time is not a number of seconds");
    if (!string_of(json_array_get(items, 1), &code)) return fail(r, "the event's code is not a string");
    // Version 3 counts from the event before; version 2 from the start,
    // never going back.
    r->time = r->header.version == 3 ? r->time + t : std::max(r->time, t);
    event->time = r->time;
    const bool known = code == "o" || code == "r" || code == "m";
    if (!known) return true;  // input and codes of later versions
    std::string_view data;
    if (!string_of(json_array_get(items, 2), &data)) return fail(r, "the event's data is not a string");
    event->data = data;
    if (code == "o") {
        event->kind = CAST_OUTPUT;
    } else if (code == "m") {
        event->kind = CAST_MARKER;
    } else {
        if (!parse_resize(data, &event->cols, &event->rows))
            return fail(r, "a resize is \"COLSxROWS\", each from 1 to %d", int(CAST_SIZE_MAX));
        event->kind = CAST_RESIZE;
    }
    return true;
}

// Whether an event line may be a resize, [time, "r", ...], judged by its
// text alone; a malformed line that is not one is left to the player.
bool may_be_resize(std::string_view line)
{
    size_t i = line.find(',');
    if (i == std::string_view::npos) return false;
    i = line.find_first_not_of(" \t", i + 1);
    return i != std::string_view::npos && line.substr(i, 3) == "\"r\"";
}

bool make_parser(CastReader *r)
{
    if (r->parser != nullptr) return true;
    void *memory = mem_alloc(sizeof(CastParser));
    if (memory == nullptr) return fail_memory(r);
    r->parser = new (memory) CastParser();
    return true;
}

// The line in r->line (with its newline, when it had one) as JSON. False
// when it failed, or (r->failed still false) when the first line turns out
// not to be a header.
bool parse_line(CastReader *r, CastEvent *event)
{
    const auto *text = reinterpret_cast<const char *>(r->line.data.get());
    size_t len = r->line.len;
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r' || text[len - 1] == ' ' || text[len - 1] == '\t'))
        len--;
    const bool header = r->mode == CAST_HEADER_LINE;
    if (!header && (len == 0 || (r->header.version == 3 && text[0] == '#'))) return true;  // blank, comment
    if (!header && r->sizes_only && !may_be_resize(std::string_view(text, len))) return true;
    if (!make_parser(r)) return false;
    json_decref(r->parser->doc);
    json_error_t error;
    // Output may hold zero bytes, written \u0000.
    json_t *doc = r->parser->doc = json_loadb(text, len, JSON_ALLOW_NUL, &error);
    if (doc == nullptr && json_error_code(&error) == json_error_out_of_memory) return fail_memory(r);
    if (header) {
        const json_t *version = json_object_get(doc, "version");  // null for a doc that is no object
        if (version == nullptr) return false;  // not a recording
        const json_int_t v = json_is_integer(version) ? json_integer_value(version) : 0;
        if (v != 2 && v != 3) return fail(r, "the header's version is not 2 or 3");
        if (!read_header(r, doc, v)) return false;
        r->mode = CAST_EVENTS;
        event->kind = CAST_HEADER;
        return true;
    }
    if (doc == nullptr && r->at_end) {
        error_set(&r->warning, "recording line %llu: cut off; the %llu complete %s shown",
                  static_cast<unsigned long long>(r->line_number), static_cast<unsigned long long>(r->events),
                  r->events == 1 ? "event is" : "events are");
        return true;
    }
    if (doc == nullptr) return fail(r, "not JSON: %s", error.text);
    if (!read_event(r, doc, event)) return false;
    r->events++;
    return true;
}

// Reads the complete line in r->line; false when it failed. A first line
// that is not a header makes the input text, starting with that line.
bool finish_line(CastReader *r, CastEvent *event)
{
    r->event_line = r->line_number;
    const bool ok = parse_line(r, event);
    if (!ok && !r->failed) {
        r->mode = CAST_PLAIN;
        event->kind = CAST_TEXT;
        event->data = std::string_view(reinterpret_cast<const char *>(r->line.data.get()), r->line.len);
        return true;
    }
    return ok;
}

}  // namespace

size_t cast_feed(CastReader *r, const uint8_t *bytes, size_t len, CastEvent *event)
{
    *event = CastEvent{CAST_NONE, r->time, {}, 0, 0};
    if (len == 0) return 0;
    if (r->failed) return len;
    if (r->mode == CAST_START) {
        // A recording starts with its header object; anything else is text.
        r->mode = bytes[0] == '{' ? CAST_HEADER_LINE : CAST_PLAIN;
        r->line_number = 1;
    }
    if (r->mode == CAST_PLAIN) {
        event->kind = CAST_TEXT;
        event->data = std::string_view(reinterpret_cast<const char *>(bytes), len);
        return len;
    }
    const auto *newline = static_cast<const uint8_t *>(memchr(bytes, '\n', len));
    const size_t taken = newline != nullptr ? size_t(newline - bytes) + 1 : len;
    if (r->line.len + taken > CAST_LINE_MAX + 1) {
        fail(r, "longer than %zu MiB", CAST_LINE_MAX >> 20);
        return len;
    }
    if (!buffer_append(&r->line, bytes, taken)) {
        fail_memory(r);
        return len;
    }
    if (newline == nullptr) return taken;
    finish_line(r, event);
    r->line.len = 0;
    r->line_number++;
    return taken;
}

bool cast_end(CastReader *r, CastEvent *event)
{
    *event = CastEvent{CAST_NONE, r->time, {}, 0, 0};
    if (r->failed) return false;
    if (r->mode == CAST_PLAIN || r->mode == CAST_START || r->line.len == 0) return true;
    r->at_end = r->mode == CAST_EVENTS;
    const bool ok = finish_line(r, event);
    r->line.len = 0;
    return ok;
}

}  // namespace cellshot
