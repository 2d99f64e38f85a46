// The differential test: the screens that xterm.js (headless, pinned in
// tests/xterm) shows after real programs' recorded output and after
// generated streams, against our side's, cell by cell: text, width,
// attributes, colour by source, cursor and alternate screen.
//
// Our side is the terminal emulation, and any difference not in ACCEPTED
// below fails. libvterm's cell is shown beside each difference, as a second
// opinion.
// The full report goes to xterm_diff_<side>.txt in the build directory.
//
// Every stream is written to every side in the same writes (streams.h).
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cell_dump.h"
#include "streams.h"

#include "vt/parser.h"
#include "vt/terminal.h"
#include "vt/width.h"

using namespace cellshot;
using namespace cellshot::test;

namespace {

// Enough streams that every production meets every other now and then.
constexpr uint64_t GENERATED_STREAMS = 10000;
// Differing streams printed in full in a report, the shortest first.
constexpr size_t EXAMPLES = 12;

enum Side : unsigned { LIBVTERM = 1, EMULATOR = 2 };

constexpr Side OUR_SIDE = EMULATOR;

const char *side_name(Side s) { return s == EMULATOR ? "emulator" : "libvterm"; }

// ---------------------------------------------------------------------------
// What we accept.
//
// A difference between xterm.js and a side that the comparison accepts, in
// one of three ways:
// - `xterm_edits` changes the bytes xterm.js reads where it goes wrong, to
//   the bytes that make it do what the side does (when the difference
//   would shift what follows, which no cell rule can undo);
// - `cells` rewrites a pair of differing cells so that what it accepts no
//   longer differs, in the streams that `cells_in` is true of (all when it
//   is null): those that hold the sequence the difference comes from;
// - `leaves_out` takes the streams it is true of out (the report counts
//   them), where nothing xterm.js reads can make it do what xterm does;
// - `features` takes streams using one of them out of the comparison for
//   that side (the report counts them), for libvterm alone.
// xterm.js reads a stream with the edits of every rule of our side, in
// table order.

struct Accepted {
    const char *name;
    unsigned sides;
    std::vector<StreamEdit> (*xterm_edits)(const Stream &s);
    bool (*cells_in)(const std::string &bytes);
    void (*cells)(DumpCell &xterm, DumpCell &other);
    uint64_t features;
    const char *why;
    // Streams it takes out of the comparison for our side, where no edit of
    // xterm.js's input can make it do what xterm does.
    bool (*leaves_out)(const Stream &s) = nullptr;
};

bool has_underline(const DumpCell &c) { return c.attrs.find('u') != std::string::npos; }

void strip_letters(std::string &attrs, const char *letters)
{
    // Only the letters before the underline style: "d" must not eat "u".
    size_t u = attrs.find('u');
    std::string head = attrs.substr(0, u), tail = u == std::string::npos ? "" : attrs.substr(u);
    head.erase(std::remove_if(head.begin(), head.end(), [&](char c) { return strchr(letters, c) != nullptr; }),
               head.end());
    attrs = head + tail;
}

constexpr uint64_t feature_bit(Feature f) { return uint64_t(1) << f; }

// The bytes of the code point at bytes[i], as the emulation decodes them:
// n > 0 when the n bytes are valid UTF-8 (or ASCII), -n when its first n
// bytes are an invalid sequence (a maximal invalid subpart: a byte that
// can't start a code point, or a start that the next byte doesn't
// continue), 0 when the stream ends before the code point does.
int utf8_sequence(const std::string &bytes, size_t i, uint32_t *cp)
{
    const auto b = static_cast<uint8_t>(bytes[i]);
    *cp = b;
    if (b < 0x80) return 1;
    int follow;
    uint8_t lo = 0x80, hi = 0xBF;  // no overlong forms, surrogates or code points above U+10FFFF
    if (b >= 0xC2 && b <= 0xDF) {
        follow = 1;
        *cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        follow = 2;
        *cp = b & 0x0F;
        lo = b == 0xE0 ? 0xA0 : 0x80;
        hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        follow = 3;
        *cp = b & 0x07;
        lo = b == 0xF0 ? 0x90 : 0x80;
        hi = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return -1;
    }
    for (int k = 1; k <= follow; k++) {
        if (i + size_t(k) >= bytes.size()) return 0;
        const auto c = static_cast<uint8_t>(bytes[i + size_t(k)]);
        if (c < lo || c > hi) return -k;
        *cp = *cp << 6 | (c & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return follow + 1;
}

// Each invalid UTF-8 sequence, raw 8-bit C1 bytes included, becomes U+FFFD.
std::vector<StreamEdit> invalid_utf8_as_replacement(const Stream &s)
{
    const std::string &bytes = s.bytes;
    std::vector<StreamEdit> edits;
    for (size_t i = 0; i < bytes.size();) {
        uint32_t cp;
        const int n = utf8_sequence(bytes, i, &cp);
        if (n == 0) break;
        if (n < 0) edits.push_back({i, size_t(-n), "\xef\xbf\xbd"});
        i += size_t(n < 0 ? -n : n);
    }
    return edits;
}

// The code points of a stream, each with where its bytes are; an invalid
// sequence counts as the code point U+FFFD.
template <typename F>
void for_each_code_point(const std::string &bytes, F &&f)
{
    for (size_t i = 0; i < bytes.size();) {
        uint32_t cp;
        int n = utf8_sequence(bytes, i, &cp);
        if (n == 0) return;
        if (n < 0) cp = 0xFFFD, n = -n;
        f(cp, i, size_t(n));
        i += size_t(n);
    }
}

// U+008D, the C1 control RI, becomes ESC M.
std::vector<StreamEdit> c1_ri_as_escape(const Stream &s)
{
    std::vector<StreamEdit> edits;
    for_each_code_point(s.bytes, [&](uint32_t cp, size_t pos, size_t len) {
        if (cp == 0x8D) edits.push_back({pos, len, "\x1bM"});
    });
    return edits;
}

// Where our emulator's cursor waits at the pending wrap when a control
// sequence (ESC [ or C1 CSI) with one of these final bytes starts: found by
// writing the stream up to each such sequence to a terminal of its size.
// Each gets BS and CUF before it, which in xterm.js put the cursor on the
// last column without the pending wrap, as xterm's erases and CBT have it.
std::vector<StreamEdit> end_wrap_before(const Stream &s, const char *finals, bool (*params_ok)(const std::string &))
{
    std::vector<StreamEdit> edits;
    Terminal *t = terminal_new(s.cols, s.rows, 0);
    if (t == nullptr) return edits;
    const std::string &b = s.bytes;
    size_t written = 0;
    for (size_t i = 0; i < b.size(); i++) {
        size_t start = i, p;
        if (b[i] == '\x1b' && i + 1 < b.size() && b[i + 1] == '[') p = i + 2;
        else if (b.compare(i, 2, "\xc2\x9b") == 0) p = i + 2;
        else continue;
        size_t q = p;
        while (q < b.size() && b[q] >= 0x30 && b[q] <= 0x3F) q++;  // parameters; an intermediate makes another sequence
        if (q >= b.size() || b[q] < 0x40 || b[q] > 0x7E) continue;
        if (strchr(finals, b[q]) == nullptr || !params_ok(b.substr(p, q - p))) continue;
        terminal_write(t, reinterpret_cast<const uint8_t *>(b.data()) + written, start - written);
        written = start;
        if (terminal_cursor(t).wrap_pending) edits.push_back({start, 0, "\b\x1b[C"});
    }
    terminal_free(t);
    return edits;
}

// ED and EL (and DECSED, DECSEL) 0, 1 and 2 end the wrap; ED 3 leaves the screen alone.
bool erases_screen(const std::string &params)
{
    const std::string p = !params.empty() && params[0] == '?' ? params.substr(1) : params;
    return p.empty() || p == "0" || p == "1" || p == "2";
}

bool any_params(const std::string &) { return true; }

std::vector<StreamEdit> erase_at_pending_wrap(const Stream &s) { return end_wrap_before(s, "JK", erases_screen); }

std::vector<StreamEdit> cbt_at_pending_wrap(const Stream &s) { return end_wrap_before(s, "Z", any_params); }

// Whether the bytes up to end finish a cursor restore: DECRC (ESC 8),
// SCORC (CSI u), CSI ? 1048 l or CSI ? 1049 l.
bool ends_restore(const std::string &b, size_t end)
{
    auto ends_with = [&](const char *tail) {
        const size_t n = strlen(tail);
        return end >= n && b.compare(end - n, n, tail) == 0;
    };
    return ends_with("\x1b" "8") || ends_with("\x1b[u") || ends_with("\x1b[?1048l") || ends_with("\x1b[?1049l");
}

// Whether a cursor restore puts our emulator's cursor back at the pending
// wrap, found by writing the stream to a terminal of its size.
bool restores_pending_wrap(const Stream &s)
{
    Terminal *t = terminal_new(s.cols, s.rows, 0);
    if (t == nullptr) return false;
    bool found = false;
    for_each_code_point(s.bytes, [&](uint32_t, size_t pos, size_t len) {
        terminal_write(t, reinterpret_cast<const uint8_t *>(s.bytes.data()) + pos, len);
        if (!found && terminal_cursor(t).wrap_pending && ends_restore(s.bytes, pos + len)) found = true;
    });
    terminal_free(t);
    return found;
}

// A mark that starts a run of text (after a control or any sequence, SGR
// included) is taken out of xterm.js's input: our emulator joins it where
// xterm does (to the character under the cursor after a move or a
// control, to the one before it after an SGR) and stays, where xterm.js
// writes it alone (or joins it to the cell before the cursor) and moves
// on. Runs are found by our parser: a code point read in the ground state
// that leaves it there is text. The cell then differs by the mark alone
// (marks_only_here).
bool is_zero_width_format(uint32_t cp);

std::vector<StreamEdit> mark_starting_text(const Stream &s)
{
    std::vector<StreamEdit> edits;
    VtParser vt;
    vt_init(&vt);
    bool in_text = false;
    for_each_code_point(s.bytes, [&](uint32_t cp, size_t pos, size_t len) {
        const bool ground = vt.state == VT_GROUND;
        bool acted = false;  // a control or a sequence: the text that follows starts anew
        for (size_t done = 0; done < len;) {
            VtAction action;
            done += vt_feed(&vt, reinterpret_cast<const uint8_t *>(s.bytes.data()) + pos + done, len - done, &action);
            acted = acted || (action != VT_NONE && action != VT_PRINT);
        }
        if (acted) in_text = false;
        if (cp == 0xFEFF || is_zero_width_format(cp)) return;  // dropped or no cell: as if not there
        const bool text = ground && vt.state == VT_GROUND && cp >= 0x20 && cp != 0x7F && (cp < 0x80 || cp >= 0xA0);
        if (!text) return;  // a sequence's byte, or one that an abandoned sequence swallowed
        if (!in_text && joins_any(cp)) {
            edits.push_back({pos, len, ""});
            return;  // the next mark starts the text as well
        }
        in_text = true;
    });
    return edits;
}

// DEC special graphics 0x5F, a blank in the VT100's table: where our
// emulator writes an underscore as a space (the set is in GL), xterm.js,
// which keeps it an underscore, reads a space.
std::vector<StreamEdit> dec_graphics_blank(const Stream &s)
{
    std::vector<StreamEdit> edits;
    Terminal *t = terminal_new(s.cols, s.rows, 0);
    if (t == nullptr) return edits;
    for_each_code_point(s.bytes, [&](uint32_t cp, size_t pos, size_t len) {
        const TerminalCursor before = terminal_cursor(t);
        terminal_write(t, reinterpret_cast<const uint8_t *>(s.bytes.data()) + pos, len);
        if (cp != '_') return;
        const TerminalCursor c = terminal_cursor(t);
        if (c.row == before.row && c.col == before.col && c.wrap_pending == before.wrap_pending) return;  // not printed
        const int32_t col = c.wrap_pending ? c.col : c.col - 1;
        if (col >= 0 && terminal_screen(t).row[c.row][col].text == ' ') edits.push_back({pos, len, " "});
    });
    terminal_free(t);
    return edits;
}

// SGR 38, 48 and 58 in the colon form with three values after 2 get the
// empty colour space xterm.js needs to read them as R, G and B.
std::vector<StreamEdit> rgb_without_colour_space(const Stream &s)
{
    std::vector<StreamEdit> edits;
    const std::string &b = s.bytes;
    for (size_t i = 0; i + 1 < b.size(); i++) {
        if (b[i] != '\x1b' || b[i + 1] != '[') continue;
        size_t q = i + 2;
        while (q < b.size() && b[q] >= 0x30 && b[q] <= 0x3F) q++;
        if (q >= b.size() || b[q] != 'm') continue;
        for (size_t f = i + 2; f < q;) {  // each ';' field
            size_t end = b.find(';', f);
            if (end == std::string::npos || end > q) end = q;
            const std::string field = b.substr(f, end - f);
            const bool code = field.compare(0, 5, "38:2:") == 0 || field.compare(0, 5, "48:2:") == 0 ||
                              field.compare(0, 5, "58:2:") == 0;
            if (code && std::count(field.begin(), field.end(), ':') == 4) edits.push_back({f + 5, 0, ":"});
            f = end + 1;
        }
        i = q;
    }
    return edits;
}

// Whether our cell's text is xterm.js's followed by joining code points only.
bool marks_only_here(const std::string &xterm, const std::string &ours)
{
    if (xterm.empty() || ours.size() <= xterm.size() || ours.compare(0, xterm.size(), xterm) != 0) return false;
    bool all = true;
    for_each_code_point(ours.substr(xterm.size()), [&](uint32_t cp, size_t, size_t) { all = all && joins_any(cp); });
    return all;
}

// DECBI and DECFI (ESC 6, ESC 9), which xterm.js ignores, become what they
// do here: CUB or CUF, or at the first or last column SR or SL by one. The
// escape's final byte is replaced (its ESC stays, and what came between),
// found by our parser, with the column from a terminal of the stream's size.
std::vector<StreamEdit> back_and_forward_index(const Stream &s)
{
    std::vector<StreamEdit> edits;
    Terminal *t = terminal_new(s.cols, s.rows, 0);
    if (t == nullptr) return edits;
    VtParser vt;
    vt_init(&vt);
    for_each_code_point(s.bytes, [&](uint32_t cp, size_t pos, size_t len) {
        const TerminalCursor before = terminal_cursor(t);
        const auto *bytes = reinterpret_cast<const uint8_t *>(s.bytes.data()) + pos;
        terminal_write(t, bytes, len);
        bool index = false;
        for (size_t done = 0; done < len;) {
            VtAction action;
            done += vt_feed(&vt, bytes + done, len - done, &action);
            index = index || (action == VT_ESC_DISPATCH && vt.collect == 0 && (vt.final == '6' || vt.final == '9'));
        }
        if (!index || before.wrap_pending) return;
        const bool back = cp == '6';
        const bool edge = back ? before.col == 0 : before.col == s.cols - 1;
        edits.push_back({pos, len, edge ? (back ? "[ A" : "[ @") : (back ? "[D" : "[C")});
    });
    terminal_free(t);
    return edits;
}

// DECALN followed by what xterm's DECALN also does: origin mode off and
// the margins reset (both home the cursor, as DECALN does).
std::vector<StreamEdit> decaln_resets_margins(const Stream &s)
{
    std::vector<StreamEdit> edits;
    for (size_t at = s.bytes.find("\x1b#8"); at != std::string::npos; at = s.bytes.find("\x1b#8", at + 3))
        edits.push_back({at, 3, "\x1b#8\x1b[?6l\x1b[r"});
    return edits;
}

// Non-ASCII characters inside SOS, PM and APC strings are taken out. The
// strings are found as xterm.js's parser finds them: ESC X, ESC ^ or
// ESC _ (C0 controls and DEL between ESC and the letter change nothing),
// or the C1 controls SOS, PM and APC, start one; ESC, CAN, SUB and any
// other C1 control end it.
std::vector<StreamEdit> non_ascii_out_of_sos_pm_apc(const Stream &s)
{
    enum { OTHER, ESCAPE, STRING } state = OTHER;
    std::vector<StreamEdit> edits;
    auto starts_string = [](uint32_t cp) { return cp == 0x98 || cp == 0x9E || cp == 0x9F; };
    for_each_code_point(s.bytes, [&](uint32_t cp, size_t pos, size_t len) {
        if (cp == 0xFEFF) return;  // a byte-order mark: both decoders drop it
        if (cp == 0x1B) {
            state = ESCAPE;
        } else if (cp == 0x18 || cp == 0x1A) {
            state = OTHER;
        } else if (cp >= 0x80 && cp < 0xA0) {
            state = starts_string(cp) ? STRING : OTHER;
        } else if (state == ESCAPE) {
            if (cp == 'X' || cp == '^' || cp == '_') state = STRING;
            else if (cp >= 0x20 && cp != 0x7F) state = OTHER;
        } else if (state == STRING && cp >= 0xA0) {
            edits.push_back({pos, len, ""});
        }
    });
    return edits;
}

// A write that ends inside a UTF-8 sequence after a continuation byte 0x80
// ends after the sequence instead (an edit that keeps the bytes).
std::vector<StreamEdit> no_split_after_0x80(const Stream &s)
{
    std::vector<StreamEdit> edits;
    std::vector<size_t> ends;  // where each write ends
    size_t end = 0;
    for (size_t n : s.writes) ends.push_back(end += n);
    auto write_end = ends.begin();
    for_each_code_point(s.bytes, [&](uint32_t, size_t pos, size_t len) {
        while (write_end != ends.end() && *write_end <= pos) ++write_end;
        bool after_0x80 = false;
        for (size_t i = pos + 1; i < pos + len; i++) {
            after_0x80 |= uint8_t(s.bytes[i - 1]) == 0x80;
            if (after_0x80 && std::binary_search(write_end, ends.end(), i)) {
                edits.push_back({pos, len, s.bytes.substr(pos, len)});
                return;
            }
        }
    });
    return edits;
}

// Whether the bytes hold a control sequence (ESC [ or its C1 form) with no
// intermediate bytes, this leader (0 for none) and final byte and, unless
// param is -1, that parameter among its fields.
bool has_csi(const std::string &bytes, char leader, char final, int param = -1)
{
    for (size_t i = 0; i + 1 < bytes.size(); i++) {
        if (!(bytes[i] == '\x1b' && bytes[i + 1] == '[') && !(uint8_t(bytes[i]) == 0xC2 && uint8_t(bytes[i + 1]) == 0x9B))
            continue;
        size_t p = i + 2;
        char lead = 0;
        if (p < bytes.size() && bytes[p] >= '<' && bytes[p] <= '?') lead = bytes[p++];
        const size_t params = p;
        while (p < bytes.size() && bytes[p] >= '0' && bytes[p] <= ';') p++;
        if (p == bytes.size() || bytes[p] != final || lead != leader) continue;
        if (param < 0) return true;
        std::istringstream fields(bytes.substr(params, p - params));
        for (std::string field; std::getline(fields, field, ';');)
            if (field == std::to_string(param)) return true;
    }
    return false;
}

bool resets_underline_color(const std::string &bytes) { return has_csi(bytes, 0, 'm', 59); }  // SGR 59

bool scrolls_down(const std::string &bytes) { return has_csi(bytes, 0, 'T'); }  // SD

bool aligns_screen(const std::string &bytes) { return bytes.find("\x1b#8") != std::string::npos; }  // DECALN

// DECRC, SCORC, mode 1048 reset, and leaving the alternate screen by 1049.
bool restores_cursor(const std::string &bytes)
{
    return bytes.find("\x1b" "8") != std::string::npos || has_csi(bytes, 0, 'u') || has_csi(bytes, '?', 'l', 1048) ||
           has_csi(bytes, '?', 'l', 1049);
}

bool autowrap_off(const std::string &bytes) { return has_csi(bytes, '?', 'l', 7); }  // DECAWM reset

bool is_blank(const DumpCell &c)
{
    return c.text == " " && c.width == 1 && c.attrs.empty() && c.fg == "d" && c.ul == "d";
}

// The attribute letters without the underline style, and the style ("u1"...).
std::string letters_of(const std::string &attrs) { return attrs.substr(0, attrs.find('u')); }
std::string underline_of(const std::string &attrs)
{
    const size_t u = attrs.find('u');
    return u == std::string::npos ? "" : attrs.substr(u);
}

// x takes o's underline style and colour when both are underlined and
// nothing else about them differs.
void take_underline(DumpCell &x, const DumpCell &o)
{
    if (!has_underline(x) || !has_underline(o) || letters_of(x.attrs) != letters_of(o.attrs)) return;
    x.attrs = letters_of(x.attrs) + underline_of(o.attrs);
    x.ul = o.ul;
}

// DEC special graphics for 0x60 to 0x7E, as xterm.js's charset table has them.
const char *const DEC_GRAPHICS[31] = {
    "\u25c6", "\u2592", "\u2409", "\u240c", "\u240d", "\u240a", "\u00b0", "\u00b1",  // ` a b c d e f g
    "\u2424", "\u240b", "\u2518", "\u2510", "\u250c", "\u2514", "\u253c", "\u23ba",  // h i j k l m n o
    "\u23bb", "\u2500", "\u23bc", "\u23bd", "\u251c", "\u2524", "\u2534", "\u252c",  // p q r s t u v w
    "\u2502", "\u2264", "\u2265", "\u03c0", "\u2260", "\u00a3", "\u00b7",            // x y z { | } ~
};

// Whether a and b are an ASCII character and what a national or DEC set
// shows for it, either way round.
bool charset_pair(const std::string &a, const std::string &b)
{
    auto maps_to = [](const std::string &ascii, const std::string &shown) {
        if (ascii.size() != 1) return false;
        const char c = ascii[0];
        return (c >= 0x60 && c < 0x7F && shown == DEC_GRAPHICS[c - 0x60]) || (c == '#' && shown == "\u00a3");
    };
    return maps_to(a, b) || maps_to(b, a);
}

// Format characters the emulation gives no cell (vt/width.cpp): it keeps
// them in the cell before, where xterm.js gives each a cell of its own.
bool is_zero_width_format(uint32_t cp)
{
    return cp == 0x200B || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F);
}

std::vector<StreamEdit> without_zero_width_formats(const Stream &s)
{
    std::vector<StreamEdit> edits;
    for_each_code_point(s.bytes, [&](uint32_t cp, size_t at, size_t n) {
        if (is_zero_width_format(cp)) edits.push_back({at, n, ""});
    });
    return edits;
}

void strip_zero_width_formats(std::string &text)
{
    std::string kept;
    for_each_code_point(text, [&](uint32_t cp, size_t at, size_t n) {
        if (!is_zero_width_format(cp)) kept.append(text, at, n);
    });
    text = kept;
}

bool has_vs15(const std::string &bytes) { return bytes.find("\xef\xb8\x8e") != std::string::npos; }

bool has_sara_am(const std::string &bytes)
{
    return bytes.find("\xe0\xb8\xb3") != std::string::npos || bytes.find("\xe0\xba\xb3") != std::string::npos;
}

// Whether a combining mark, joiner or selector comes right after a control
// sequence or an escape: the emulation joins it to the character before the
// sequence when the sequence left the cursor there, as xterm does.
bool has_mark_after_sequence(const std::string &bytes)
{
    bool after_sequence = false;
    bool found = false;
    size_t skip_to = 0;
    for_each_code_point(bytes, [&](uint32_t cp, size_t at, size_t) {
        if (found || at < skip_to) return;
        const bool joiner = (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x20D0 && cp <= 0x20FF) || cp == 0x200D ||
                            (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x1F3FB && cp <= 0x1F3FF) ||
                            is_zero_width_format(cp) || utf8proc_category(utf8proc_int32_t(cp)) == UTF8PROC_CATEGORY_MN ||
                            utf8proc_category(utf8proc_int32_t(cp)) == UTF8PROC_CATEGORY_MC;
        if (after_sequence && joiner) found = true;
        after_sequence = false;
        const bool csi = cp == 0x9B || (cp == 0x1B && at + 1 < bytes.size() && bytes[at + 1] == '[');
        if (cp != 0x1B && !csi) return;
        size_t i = at + (cp == 0x9B ? 2 : cp == 0x1B && csi ? 2 : 1);
        if (csi) {
            while (i < bytes.size() && (uint8_t(bytes[i]) < 0x40 || uint8_t(bytes[i]) > 0x7E)) i++;
        } else {
            if (i < bytes.size() && strchr("]P_^X", bytes[i]) != nullptr) return;  // strings end the cluster
            while (i < bytes.size() && uint8_t(bytes[i]) >= 0x20 && uint8_t(bytes[i]) <= 0x2F) i++;
        }
        skip_to = i + 1;
        after_sequence = i < bytes.size();
    });
    return found;
}

const Accepted ACCEPTED[] = {
    // --- for every side -----------------------------------------------------
    {"underline colour without underline", LIBVTERM | EMULATOR, nullptr, nullptr,
     [](DumpCell &x, DumpCell &o) {
         if (!has_underline(x)) x.ul = "d";
         if (!has_underline(o)) o.ul = "d";
     },
     0,
     "xterm.js keeps SGR 58's colour only on underlined cells (in its extended attributes), and nothing is "
     "drawn with it elsewhere: the underline colour is compared on underlined cells only."},
    {"SGR 59 reads as white in xterm.js", LIBVTERM | EMULATOR, nullptr, resets_underline_color,
     [](DumpCell &x, DumpCell &o) {
         if (x.ul == "#ffffff" && o.ul == "d") x.ul = "d";
     },
     0,
     "xterm.js 6.0.0 stores SGR 59 as -1 through a setter that masks it to 0x3ffffff, which is RGB white; "
     "xterm resets to the default (the text's colour) and so do we. libvterm 0.1.4 has no underline colour."},

    // --- xterm.js's faults ---------------------------------------------------
    {"xterm.js loses a split UTF-8 sequence", LIBVTERM | EMULATOR, no_split_after_0x80, nullptr, nullptr, 0,
     "When a write ends inside a UTF-8 sequence, xterm.js keeps its bytes for the next write, but reads them "
     "back only up to the first continuation byte 0x80 (it stops at a zero after masking), so the character "
     "is dropped, as if invalid. The bytes of a pseudo-terminal can end anywhere; xterm, libvterm and we read "
     "the character. xterm.js reads such a write to the character's end."},

    // --- the emulation: where it differs from xterm.js on purpose -----------
    // Each is xterm's behaviour, the DEC parser's or xterm.js's own elsewhere,
    // and xterm.js's is a fault (tests/vt/departures.md lists them).
    {"invalid UTF-8 shows U+FFFD", EMULATOR, invalid_utf8_as_replacement, nullptr, nullptr, 0,
     "xterm.js drops an invalid UTF-8 sequence (a raw 8-bit C1 byte is one) without a trace; xterm, VTE, tmux "
     "and libvterm show U+FFFD, and so do we, so the damage shows. xterm.js reads U+FFFD in its place."},
    {"SD fills with the pen's background", EMULATOR, nullptr, scrolls_down,
     [](DumpCell &x, DumpCell &o) {
         if (is_blank(x) && x.bg == "d" && is_blank(o)) x.bg = o.bg;
     },
     0,
     "xterm.js fills the lines that SD (CSI T) brings in with the default colours, while its SU, IL, DL and "
     "RI use the pen's background; xterm (back colour erase) and libvterm use the background for all, as we do."},
    {"DECALN writes E's in the default style and resets the margins", EMULATOR, decaln_resets_margins, aligns_screen,
     [](DumpCell &x, DumpCell &o) {
         if (x.text == "E" && (o.text == "E" || marks_only_here("E", o.text)) && x.width == o.width) x = o;
     },
     0,
     "xterm fills the screen with E's in the default style, resets the scroll margins and origin mode and "
     "homes the cursor; xterm.js writes the E's in the pen's colours and flags and keeps the margins and "
     "origin mode. xterm.js reads ESC[?6l ESC[r after each DECALN, and its E's are taken in ours."},
    {"EL and ED at the pending wrap erase the last column", EMULATOR, erase_at_pending_wrap, nullptr, nullptr, 0,
     "At the pending-wrap position xterm's cursor is on the last column: EL, ED (0, 1, 2) and their selective "
     "forms erase it and end the wrap, so the next character goes there. xterm.js erases from one past it, "
     "nothing of that row for EL 0, and keeps the wrap. xterm.js reads BS CUF before each such erase (where "
     "our emulator waits at the pending wrap), which put its cursor on the last column."},
    {"a mark after a move joins the character under the cursor", EMULATOR, mark_starting_text, nullptr,
     [](DumpCell &x, DumpCell &o) {
         if (x.width == o.width && x.attrs == o.attrs && marks_only_here(x.text, o.text)) x.text = o.text;
     },
     0,
     "After a cursor move or a control, xterm joins a combining mark (or ZWJ, or a variation selector) to the "
     "character under the cursor, and after an SGR to the character before it, and the cursor stays; xterm.js "
     "writes a mark that starts its text alone (or joins it to the cell before the cursor) and moves on. xterm.js reads such marks out, and a "
     "cell that differs only by marks joined here is taken as ours."},
    {"DEC special graphics: 0x5F is a blank", EMULATOR, dec_graphics_blank, nullptr, nullptr, 0,
     "The VT100's special graphics set has a blank at 0x5F, and xterm draws one; xterm.js (and libvterm) keep "
     "the underscore. xterm.js reads a space where we draw one."},
    {"38:2:R:G:B without a colour space", EMULATOR, rgb_without_colour_space, nullptr, nullptr, 0,
     "xterm reads three values after 38:2 (48:2, 58:2) as R, G and B, and four as a colour space then R, G and "
     "B; xterm.js takes the first of three for the colour space. xterm.js reads 38:2::R:G:B in its place."},
    {"DECBI and DECFI", EMULATOR, back_and_forward_index, nullptr, nullptr, 0,
     "xterm moves the cursor left (ESC 6) or right (ESC 9), and at the first or last column moves the scroll "
     "region's columns right or left instead; xterm.js ignores both. xterm.js reads CUB or CUF, or SR or SL, "
     "in their place."},
    {"CBT at the pending wrap moves to the previous tab stop", EMULATOR, cbt_at_pending_wrap, nullptr, nullptr, 0,
     "xterm moves CBT from the last column at the pending wrap (as DSR then reports); xterm.js doesn't move. "
     "xterm.js reads BS CUF before it there."},
    {"DECRC restores a pending wrap", EMULATOR, nullptr, nullptr, nullptr, 0,
     "xterm's DECSC saves the wrap flag and DECRC (and leaving the alternate screen by 1049) restores it, so "
     "a character written next goes to the next row, as here; xterm.js puts the cursor back on the last "
     "column. Nothing xterm.js reads can set its wrap flag without writing a character, so the streams where "
     "our cursor is restored to the pending wrap are left out.",
     restores_pending_wrap},
    {"DECSC and DECRC keep the whole pen and the character sets", EMULATOR, nullptr, restores_cursor,
     [](DumpCell &x, DumpCell &o) {
         take_underline(x, o);
         if (x.width == o.width && x.attrs == o.attrs && charset_pair(x.text, o.text)) x.text = o.text;
     },
     0,
     "xterm.js saves the pen's colours and flags but not its underline style and colour, which after a restore "
     "are whatever they were just before it; and it saves the set in use rather than the G0-G3 designations "
     "with the shift state, so after a restore SI and SO can reach sets that were designated since (also after "
     "a restore with nothing saved, which gives the initial state here). xterm saves the whole pen and all four sets with the shift state, as we "
     "do; libvterm the whole pen and no sets."},
    {"autowrap off: a wide character that does not fit", EMULATOR, nullptr, autowrap_off,
     [](DumpCell &x, DumpCell &o) {
         if (x.text == " " && x.width == 1 && o.text.empty() && o.width == 0 && x.attrs == o.attrs) x = o;
         if (o.text.size() > 1 && o.text[0] == ' ' && o.text.compare(1, std::string::npos, x.text) == 0)
             o.text = x.text;
     },
     0,
     "With autowrap off, a wide character with one column left is dropped and the cursor stays on the last "
     "column, and we leave the row as it was. xterm.js, at the end of the text it was given, blanks the cell "
     "under the cursor when it is the second half of a wide character, leaving that character half there "
     "(libvterm writes the new one over it instead). A mark or variation selector after the dropped character "
     "joins the cell before the cursor, in xterm.js as here; but xterm.js tells a cell never written from a "
     "space, and a mark joined to the former stands alone, where our blank cells hold a space that the mark "
     "follows."},
    {"zero-width format characters take no cell", EMULATOR, without_zero_width_formats, nullptr,
     [](DumpCell &, DumpCell &o) { strip_zero_width_formats(o.text); },
     0,
     "U+200B, the directional marks and controls and U+2060 to U+2064 are invisible: the best terminals give "
     "them no cell, and we keep each in the cell before it (for the text and SVG outputs); xterm.js gives "
     "each a cell. xterm.js reads the stream without them, and our cells' text is compared without them."},
    {"VS15 makes an emoji narrow", EMULATOR, nullptr, has_vs15, nullptr, 0,
     "VS15 (U+FE0E) asks for an emoji's text presentation, which the best terminals draw in one cell; "
     "xterm.js keeps the emoji's two. The rest of the row shifts by the cell, so the streams with VS15 are "
     "left out."},
    {"Thai and Lao SARA AM take a cell", EMULATOR, nullptr, has_sara_am, nullptr, 0,
     "SARA AM (U+0E33, U+0EB3) joins its consonant's cluster and takes a cell of its own (the cluster is two "
     "cells), as the best terminals have it; xterm.js gives it none. The rest of the row shifts, so the "
     "streams with it are left out."},
    {"a mark joins across a sequence that leaves the cursor", EMULATOR, nullptr, has_mark_after_sequence, nullptr, 0,
     "A combining mark, joiner or selector after a control sequence or escape that left the cursor where it "
     "was (SGR, most often) joins the character before the sequence, as in xterm and libvterm; xterm.js gives "
     "it a cell of its own. The rest of the row shifts, so the streams with one are left out."},
    {"C1 RI moves up", EMULATOR, c1_ri_as_escape, nullptr, nullptr, 0,
     "xterm.js acts on the C1 controls IND, NEL and HTS (U+0084, U+0085, U+0088) but has no handler for RI "
     "(U+008D), which it ignores; xterm takes every C1 control as its ESC form, and we move up as for ESC M. "
     "xterm.js reads ESC M in its place. (libvterm 0.1.4 mishandles C1 in UTF-8, see below.)"},
    {"SOS, PM and APC strings swallow non-ASCII", EMULATOR, non_ascii_out_of_sos_pm_apc, nullptr, nullptr, 0,
     "A string is consumed to its terminator, whatever it holds, by the DEC parser, xterm and tmux; xterm.js's "
     "parser table has no entry for a non-ASCII character in these strings, so it ends the string there and "
     "prints the rest. xterm.js reads the strings without their non-ASCII characters. (libvterm 0.1.4 doesn't "
     "know these strings.)"},

    // --- libvterm: what its screen can't tell -------------------------------
    {"libvterm: no dim, conceal or overline", LIBVTERM, nullptr, nullptr,
     [](DumpCell &x, DumpCell &o) {
         strip_letters(x.attrs, "dho");
         strip_letters(o.attrs, "dho");
     },
     0, "libvterm 0.1.4's screen cell has no bits for them (its state drops SGR 2, 8 and 53)."},
    {"libvterm: no underline colour", LIBVTERM, nullptr, nullptr,
     [](DumpCell &x, DumpCell &o) { x.ul = o.ul; }, 0, "libvterm 0.1.4 ignores SGR 58 and 59."},

    // --- libvterm: where it is wrong ----------------------------------------
    // xterm.js is right in each of these by xterm's own behaviour, or the
    // issue's: they are libvterm 0.1.4's faults, and our emulation follows
    // xterm.js.
    {"libvterm: erasing keeps the pen", LIBVTERM, nullptr, nullptr,
     [](DumpCell &x, DumpCell &o) {
         if (x.text == " " && o.text == " " && x.bg == o.bg && x.attrs.empty() && x.fg == "d") {
             o.attrs.clear();
             o.fg = "d";
         }
     },
     0,
     "libvterm's erased cells keep the pen's foreground and attributes (bold, reverse...); in xterm and "
     "xterm.js they take the pen's background and nothing else."},
    {"libvterm: invalid UTF-8 and raw C1 bytes", LIBVTERM, nullptr, nullptr, nullptr, feature_bit(F_BAD_UTF8) | feature_bit(F_C1),
     "xterm.js drops an invalid UTF-8 sequence (and a raw 8-bit C1 byte, which is one) without a trace; "
     "xterm and libvterm draw U+FFFD. Where they differ the rest of the line shifts, so whole streams are left "
     "out. UTF-8 encoded C1 controls (U+0080-U+009F) act as controls in xterm and xterm.js; libvterm 0.1.4 "
     "prints some and crashes on others. Our emulation draws U+FFFD too (\"invalid UTF-8 shows U+FFFD\")."},
    {"libvterm: no SOS, PM or APC strings", LIBVTERM, nullptr, nullptr, nullptr, feature_bit(F_SOS_PM_APC),
     "libvterm 0.1.4 doesn't know SOS, PM and APC and prints their contents; xterm and xterm.js swallow them."},
    {"libvterm: malformed CSI", LIBVTERM, nullptr, nullptr, nullptr, feature_bit(F_UNKNOWN),
     "A CSI with a private marker after a parameter, or a parameter after an intermediate, is consumed up to "
     "its final byte by xterm and xterm.js (the parser's CSI ignore state); libvterm 0.1.4 abandons it and "
     "prints the rest. It also takes ESC followed by a non-ASCII character differently."},
};

// A rule with a stream test and nothing to edit or fix leaves out the
// streams it holds for: what they differ in shifts the rest of the row.
bool exempts_stream(const Accepted &rule, const std::string &bytes)
{
    return rule.cells_in != nullptr && rule.cells == nullptr && rule.xterm_edits == nullptr && rule.cells_in(bytes);
}

// The rules for a side, in table order.
std::vector<const Accepted *> rules_for(Side side)
{
    std::vector<const Accepted *> rules;
    for (const Accepted &a : ACCEPTED)
        if (a.sides & side) rules.push_back(&a);
    return rules;
}

// The stream as xterm.js reads it: with the edits of the side's rules.
Stream xterm_input(const Stream &s, const std::vector<const Accepted *> &rules, std::map<std::string, size_t> &edited_by)
{
    Stream out = s;
    for (const Accepted *rule : rules) {
        if (!rule->xterm_edits) continue;
        const std::vector<StreamEdit> edits = rule->xterm_edits(out);
        if (edits.empty()) continue;
        out = edited(out, edits);
        edited_by[rule->name]++;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Running the dumpers.

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
    return bool(out.flush());
}

// Runs a program, its standard output to a file; "" or what failed.
std::string run(const std::vector<std::string> &argv, const std::string &out_path)
{
    pid_t pid = fork();
    if (pid < 0) return std::string("fork: ") + strerror(errno);
    if (pid == 0) {
        FILE *out = freopen(out_path.c_str(), "wb", stdout);
        if (!out) _exit(126);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return argv[0] + (WIFEXITED(status) ? " exited with " + std::to_string(WEXITSTATUS(status))
                                        : std::string(" died of ") + strsignal(WTERMSIG(status)));
}

std::string workdir_path(const std::string &name) { return std::string(CELLSHOT_DIFF_WORKDIR) + "/" + name; }

// The dumps a program prints for a batch file: one per stream, or what failed.
std::string dumps_of(const std::vector<std::string> &command, const std::string &batch, const std::string &tag,
                     size_t streams, std::vector<Dump> &dumps)
{
    std::string out = workdir_path("xterm_diff_" + tag + ".out");
    std::vector<std::string> argv = command;
    argv.insert(argv.end(), {"--batch", batch});
    std::string error = run(argv, out);
    if (!error.empty()) return error;
    if (!read_dumps(read_file(out), dumps, error)) return out + ": " + error;
    if (dumps.size() != streams)
        return out + ": " + std::to_string(dumps.size()) + " dumps for " + std::to_string(streams) + " streams";
    return "";
}

// Why xterm.js can't be run here, or "".
std::string xterm_missing()
{
    const std::string node = CELLSHOT_NODE;
    if (node.empty() || access(node.c_str(), X_OK) != 0)
        return "node not found when CMake ran: install nodejs (scripts/deps.sh does)";
    const std::string headless = std::string(CELLSHOT_XTERM_DIR) + "/node_modules/@xterm/headless/package.json";
    if (access(headless.c_str(), R_OK) != 0)
        return "tests/xterm has no node_modules: run `npm ci` there (scripts/test.sh does)";
    return "";
}

// The emulation's screen after the stream, fed in the stream's writes.
std::string emulator_dump(const Stream &s)
{
    Terminal *t = terminal_new(s.cols, s.rows, 0);
    if (!t) return "";
    size_t pos = 0;
    for (size_t n : s.writes) {
        terminal_write(t, reinterpret_cast<const uint8_t *>(s.bytes.data()) + pos, n);
        pos += n;
    }
    std::string dump = celldump(terminal_screen(t));
    terminal_free(t);
    return dump;
}

// ---------------------------------------------------------------------------
// Comparing.

struct Difference {
    int row = -1, col = -1;  // -1: the header
    std::string what;
};

std::string cell_json(const DumpCell &c)
{
    std::string out = "[";
    append_json_string(out, c.text);
    out += "," + std::to_string(c.width) + ",";
    append_json_string(out, c.attrs);
    return out + ",\"" + c.fg + "\",\"" + c.bg + "\",\"" + c.ul + "\"]";
}

std::string cursor_text(const Dump &d)
{
    return d.cursor_row ? std::to_string(*d.cursor_row) + "," + std::to_string(*d.cursor_col) : "?";
}

// The differences, after the rules; `used` gets the rules that changed a cell.
std::vector<Difference> compare(const Dump &xterm, const Dump &other, const std::vector<const Accepted *> &rules,
                                const std::string &other_name, std::set<const Accepted *> &used)
{
    std::vector<Difference> diffs;
    if (xterm.cols != other.cols || xterm.rows != other.rows) {
        diffs.push_back({-1, -1, "size " + std::to_string(xterm.cols) + "x" + std::to_string(xterm.rows) + " vs " +
                                     std::to_string(other.cols) + "x" + std::to_string(other.rows)});
        return diffs;
    }
    if (xterm.cursor_row && other.cursor_row &&
        (*xterm.cursor_row != *other.cursor_row || *xterm.cursor_col != *other.cursor_col))
        diffs.push_back({-1, -1, "cursor: xterm.js " + cursor_text(xterm) + ", " + other_name + " " + cursor_text(other)});
    if (xterm.alt && other.alt && *xterm.alt != *other.alt)
        diffs.push_back({-1, -1, std::string("alternate screen: xterm.js ") + (*xterm.alt ? "on" : "off") + ", " +
                                     other_name + " " + (*other.alt ? "on" : "off")});
    for (int r = 0; r < xterm.rows; r++) {
        for (int c = 0; c < xterm.cols; c++) {
            DumpCell a = xterm.cells[size_t(r)][size_t(c)], b = other.cells[size_t(r)][size_t(c)];
            for (const Accepted *rule : rules) {
                if (a == b) break;
                const DumpCell was_a = a, was_b = b;
                rule->cells(a, b);
                if (a != was_a || b != was_b) used.insert(rule);
            }
            if (a != b)
                diffs.push_back({r, c, "xterm.js " + cell_json(xterm.cells[size_t(r)][size_t(c)]) + ", " +
                                           other_name + " " + cell_json(other.cells[size_t(r)][size_t(c)])});
        }
    }
    return diffs;
}

std::string row_text(const Dump &d, int r)
{
    std::string s;
    for (const DumpCell &c : d.cells[size_t(r)]) s += c.text;
    return s.erase(s.find_last_not_of(' ') + 1);
}

std::string features_text(uint64_t features)
{
    std::string s;
    for (int f = 0; f < FEATURE_COUNT; f++)
        if (features & (uint64_t(1) << f)) s += std::string(s.empty() ? "" : ",") + feature_name(Feature(f));
    return s;
}

struct StreamResult {
    size_t index;
    std::vector<Difference> diffs;
};

struct Report {
    std::string title;
    size_t streams = 0, compared = 0;
    std::map<std::string, size_t> skipped;  // why -> streams
    std::map<std::string, size_t> edited;   // rule -> streams that xterm.js read edited
    std::map<std::string, size_t> accepted; // rule -> streams with cells it accepted
    std::vector<StreamResult> differing;
    std::ostringstream text;
};

// One stream's differences, with the rows they are on and libvterm's view.
void describe(std::ostream &out, const Stream &s, const StreamResult &r, const Dump &xterm, const Dump &other,
              const Dump *libvterm)
{
    out << "\n" << s.name << " (" << s.cols << "x" << s.rows << ", " << s.bytes.size() << " bytes in "
        << s.writes.size() << " writes; " << features_text(s.features) << "): " << r.diffs.size()
        << " differences\n";
    int shown_row = -2;
    size_t shown = 0;
    for (const Difference &d : r.diffs) {
        if (shown++ == 6) {
            out << "  ...\n";
            break;
        }
        if (d.row >= 0 && d.row != shown_row) {
            shown_row = d.row;
            out << "  row " << d.row << " xterm.js: \"" << row_text(xterm, d.row) << "\"\n"
                << "  row " << d.row << " " << side_name(OUR_SIDE) << ": \"" << row_text(other, d.row) << "\"\n";
        }
        out << "  " << (d.row < 0 ? std::string("") : "(" + std::to_string(d.row) + "," + std::to_string(d.col) + ") ")
            << d.what;
        if (libvterm && OUR_SIDE != LIBVTERM && d.row >= 0 && libvterm->cells.size() == xterm.cells.size())
            out << "; libvterm " << cell_json(libvterm->cells[size_t(d.row)][size_t(d.col)]);
        out << "\n";
    }
    std::string bytes = escaped(s.bytes);
    if (bytes.size() > 600) bytes = bytes.substr(0, 600) + "...";
    out << "  bytes: \"" << bytes << "\"\n";
}

// Compares every stream; fills the report.
void compare_all(const std::vector<Stream> &streams, const std::vector<Dump> &xterm, const std::vector<Dump> &ours,
                 const std::vector<Dump> &libvterm, Report &report)
{
    const auto rules = rules_for(OUR_SIDE);
    report.streams = streams.size();
    // feature -> (differing, compared), over all streams using it, and over
    // those that use it alone besides text: these point at the cause.
    std::map<int, std::pair<size_t, size_t>> by_feature, alone;
    for (size_t i = 0; i < streams.size(); i++) {
        const Stream &s = streams[i];
        const Accepted *exempt = nullptr;
        for (const Accepted *rule : rules)
            if ((rule->features & s.features) || exempts_stream(*rule, s.bytes) || (rule->leaves_out && rule->leaves_out(s)))
                exempt = rule;
        if (exempt) {
            report.skipped[std::string("accepted: ") + exempt->name]++;
            continue;
        }
        if (!ours[i].failed.empty()) {
            report.skipped[ours[i].failed]++;
            continue;
        }
        report.compared++;
        std::vector<const Accepted *> cell_rules;
        for (const Accepted *rule : rules)
            if (rule->cells && (!rule->cells_in || rule->cells_in(s.bytes))) cell_rules.push_back(rule);
        std::set<const Accepted *> used;
        StreamResult r{i, compare(xterm[i], ours[i], cell_rules, side_name(OUR_SIDE), used)};
        for (const Accepted *rule : used) report.accepted[rule->name]++;
        const uint64_t besides_text = s.features & ~feature_bit(F_TEXT);
        for (int f = 0; f < FEATURE_COUNT; f++) {
            if (!(s.features & (uint64_t(1) << f))) continue;
            by_feature[f].second++;
            if (!r.diffs.empty()) by_feature[f].first++;
            if (besides_text != uint64_t(1) << f) continue;
            alone[f].second++;
            if (!r.diffs.empty()) alone[f].first++;
        }
        if (!r.diffs.empty()) report.differing.push_back(std::move(r));
    }

    std::ostream &out = report.text;
    out << report.title << ": xterm.js against " << side_name(OUR_SIDE) << "\n"
        << report.streams << " streams, " << report.compared << " compared, " << report.differing.size()
        << " differ\n";
    for (const auto &[why, n] : report.skipped) out << "  not compared: " << n << " (" << why << ")\n";
    for (const auto &[name, n] : report.edited) out << "  edited for xterm.js: " << n << " (accepted: " << name << ")\n";
    for (const auto &[name, n] : report.accepted) out << "  with accepted cells: " << n << " (" << name << ")\n";
    if (report.differing.empty()) return;
    if (by_feature.size() > 1) {
        out << "differing streams by feature: with text alone, and with any others (differing/compared)\n";
        std::vector<std::pair<double, int>> order;
        for (const auto &[f, counts] : by_feature) {
            const auto &a = alone[f];
            order.push_back({a.second ? -double(a.first) / double(a.second) : 1.0, f});
        }
        std::sort(order.begin(), order.end());
        for (const auto &[ratio, f] : order) {
            if (!by_feature[f].first) continue;
            char line[128];
            snprintf(line, sizeof line, "  %-12s %4zu/%-4zu %5zu/%zu\n", feature_name(Feature(f)), alone[f].first,
                     alone[f].second, by_feature[f].first, by_feature[f].second);
            out << line;
        }
    }
    std::vector<const StreamResult *> examples;
    for (const StreamResult &r : report.differing) examples.push_back(&r);
    std::stable_sort(examples.begin(), examples.end(), [&](const StreamResult *a, const StreamResult *b) {
        return streams[a->index].bytes.size() < streams[b->index].bytes.size();
    });
    if (examples.size() > EXAMPLES) examples.resize(EXAMPLES);
    for (const StreamResult *r : examples)
        describe(out, streams[r->index], *r, xterm[r->index], ours[r->index],
                 libvterm.empty() ? nullptr : &libvterm[r->index]);
}

// ---------------------------------------------------------------------------
// The streams.

std::vector<Stream> generated_streams()
{
    std::vector<Stream> streams;
    for (uint64_t seed = 1; seed <= GENERATED_STREAMS; seed++) streams.push_back(generate_stream(seed));
    return streams;
}

// The recorded programs, at the 80 x 24 they were recorded at, each in
// random writes (seeded by its name), as a pseudo-terminal might deliver it.
std::vector<Stream> recorded_streams()
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(CELLSHOT_PTY_FIXTURES)) {
        while (dirent *e = readdir(dir)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::vector<Stream> streams;
    for (const std::string &name : names) {
        Stream s;
        s.name = name.substr(0, name.size() - 4);
        s.bytes = read_file(std::string(CELLSHOT_PTY_FIXTURES) + "/" + name);
        uint64_t seed = 1469598103934665603u;  // FNV-1a of the name
        for (char c : name) seed = (seed ^ uint8_t(c)) * 1099511628211u;
        s.writes = random_writes(seed, s.bytes.size());
        streams.push_back(std::move(s));
    }
    return streams;
}

// Runs both dumpers and our side over the streams and compares; the report
// text is also written to the build directory.
void run_comparison(const std::string &tag, const std::string &title, const std::vector<Stream> &streams)
{
    std::string missing = xterm_missing();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ASSERT_FALSE(streams.empty());

    Report report;
    report.title = title;
    const std::string batch = workdir_path("xterm_diff_" + tag + ".batch");
    ASSERT_TRUE(write_file(batch, batch_file(streams))) << batch;
    std::vector<Stream> xterm_streams;
    for (const Stream &s : streams) xterm_streams.push_back(xterm_input(s, rules_for(OUR_SIDE), report.edited));
    const std::string xterm_batch = workdir_path("xterm_diff_" + tag + "_xterm.batch");
    ASSERT_TRUE(write_file(xterm_batch, batch_file(xterm_streams))) << xterm_batch;
    std::vector<Dump> xterm, libvterm;
    std::string error = dumps_of({CELLSHOT_NODE, std::string(CELLSHOT_XTERM_DIR) + "/dump.mjs"}, xterm_batch,
                                 tag + "_xterm", streams.size(), xterm);
    ASSERT_EQ(error, "");
    error = dumps_of({CELLSHOT_VTERM_DUMP}, batch, tag + "_libvterm", streams.size(), libvterm);
    ASSERT_EQ(error, "");

    std::vector<Dump> ours;
    for (const Stream &s : streams) {
        std::vector<Dump> one;
        ASSERT_TRUE(read_dumps(emulator_dump(s), one, error) && one.size() == 1) << s.name << ": " << error;
        ours.push_back(std::move(one[0]));
    }

    compare_all(streams, xterm, ours, libvterm, report);
    const std::string report_path = workdir_path("xterm_diff_" + tag + "_" + side_name(OUR_SIDE) + ".txt");
    write_file(report_path, report.text.str());
    std::cout << report.text.str().substr(0, 20000) << "(report: " << report_path << ")\n";
    if (OUR_SIDE == EMULATOR) {
        EXPECT_TRUE(report.differing.empty()) << report.text.str().substr(0, 20000);
    }
}

TEST(XtermDiff, RecordedPrograms)
{
    run_comparison("recorded", "Recorded programs", recorded_streams());
}

TEST(XtermDiff, GeneratedStreams)
{
    run_comparison("generated", "Generated streams", generated_streams());
}

// The harness's own parts, without xterm.js.

TEST(XtermDiffHarness, CellRowsDump)
{
    // "e" + U+0301 is a cluster of the table; the wide character's second cell is "".
    const uint32_t points[] = {'e', 0x301};
    const uint32_t starts[] = {0, 2};
    Cell row[4] = {BLANK_CELL, BLANK_CELL, BLANK_CELL, BLANK_CELL};
    row[0].text = CELL_CLUSTER | 0;
    row[0].style.attrs = ATTR_BOLD | ATTR_CONCEAL | ATTR_OVERLINE;
    row[0].style.underline = UNDERLINE_CURLY;
    row[0].style.underline_color = color_rgb({1, 2, 0xab});
    row[1].text = 0x4e2d;
    row[1].width = 2;
    row[1].style.fg = color_palette(9);
    row[2].text = ' ';
    row[2].width = 0;
    row[3].text = '"';
    const Cell *rows[] = {row};
    CellRows screen{4, 1, rows, ClusterTable{points, starts, 1}, 0, 3};
    EXPECT_EQ(celldump(screen, false),
              "{\"cols\":4,\"rows\":1,\"cursor\":[0,3],\"alt\":false}\n"
              "[[\"e\xcc\x81\",1,\"bhou3\",\"d\",\"d\",\"#0102ab\"],[\"\xe4\xb8\xad\",2,\"\",\"p9\",\"d\",\"d\"],"
              "[\"\",0,\"\",\"d\",\"d\",\"d\"],[\"\\\"\",1,\"\",\"d\",\"d\",\"d\"]]\n");

    screen.cursor_row = -1;  // not shown: no cursor key
    std::vector<Dump> dumps;
    std::string error;
    ASSERT_TRUE(read_dumps(celldump(screen) + "---\n" + celldump(screen), dumps, error)) << error;
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_FALSE(dumps[0].cursor_row);
    EXPECT_FALSE(dumps[0].alt);
    EXPECT_EQ(dumps[1].cells[0][0].text, "e\xcc\x81");
    EXPECT_EQ(dumps[1].cells[0][0].attrs, "bhou3");
    EXPECT_EQ(dumps[1].cells[0][3].text, "\"");
}

// The departures document names the rows of ACCEPTED that our side meets,
// each as ["name"], and nothing else: the names stay tied to the table.
std::set<std::string> departure_names(const std::string &doc)
{
    std::set<std::string> names;
    for (size_t at = doc.find("[\""); at != std::string::npos; at = doc.find("[\"", at)) {
        const size_t end = doc.find("\"]", at + 2);
        if (end == std::string::npos) break;
        std::string name;
        for (size_t i = at + 2; i < end; i++) {  // a name may be wrapped onto the next line
            const bool space = doc[i] == ' ' || doc[i] == '\n';
            if (!space) name += doc[i];
            else if (!name.empty() && name.back() != ' ') name += ' ';
        }
        names.insert(name);
        at = end + 2;
    }
    return names;
}

TEST(XtermDiffHarness, DeparturesDocument)
{
    const std::string doc = read_file(CELLSHOT_DEPARTURES);
    ASSERT_FALSE(doc.empty()) << CELLSHOT_DEPARTURES;
    const std::set<std::string> named = departure_names(doc);
    std::set<std::string> table;
    for (const Accepted *a : rules_for(OUR_SIDE)) table.insert(a->name);
    for (const std::string &name : named) EXPECT_TRUE(table.count(name)) << "not in ACCEPTED: " << name;
    for (const std::string &name : table) EXPECT_TRUE(named.count(name)) << "not in departures.md: " << name;
}

TEST(XtermDiffHarness, DumpReaderErrors)
{
    const struct {
        const char *name;
        const char *text;
    } cases[] = {
        {"no rows", "{\"cols\":1,\"rows\":1}\n"},
        {"short row", "{\"cols\":2,\"rows\":1}\n[[\" \",1,\"\",\"d\",\"d\",\"d\"]]\n"},
        {"no size", "{\"cursor\":[0,0]}\n"},
        {"bad escape", "{\"cols\":1,\"rows\":1}\n[[\"\\u12\",1,\"\",\"d\",\"d\",\"d\"]]\n"},
        {"junk after", "{\"cols\":1,\"rows\":1}\n[[\" \",1,\"\",\"d\",\"d\",\"d\"]]\nxyz\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Dump> dumps;
        std::string error;
        EXPECT_FALSE(read_dumps(c.text, dumps, error));
        EXPECT_NE(error, "");
    }
}

TEST(XtermDiffHarness, StreamsAreDeterministicAndRoundTrip)
{
    std::vector<Stream> streams{generate_stream(7), generate_stream(8)};
    EXPECT_EQ(generate_stream(7).bytes, streams[0].bytes);
    EXPECT_NE(streams[0].bytes, streams[1].bytes);
    std::vector<Stream> back;
    ASSERT_TRUE(parse_batch(batch_file(streams), back));
    ASSERT_EQ(back.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(back[i].bytes, streams[i].bytes);
        EXPECT_EQ(back[i].writes, streams[i].writes);
        EXPECT_EQ(back[i].cols, streams[i].cols);
        size_t total = 0;
        for (size_t n : back[i].writes) total += n;
        EXPECT_EQ(total, back[i].bytes.size());
    }
    EXPECT_FALSE(parse_batch("cellstreams 1\nstream x 2 2 5\nab\n", back));
}

}  // namespace
