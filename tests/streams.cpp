// The stream grammar. A stream is a terminal size, a handful of features
// besides text, and a run of productions drawn from them; each production
// appends one sequence (or a short run of text) that the feature covers.
// Parameters are drawn near the terminal's size, so that moves and margins
// hit the edges, and now and then far beyond it. Random numbers come from
// splitmix64 and are reduced by hand, not by <random>'s distributions, whose
// results differ between standard libraries: a seed means one stream.
#include "streams.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

namespace cellshot {
namespace test {

namespace {

// Indexed by Feature, so the order must follow the enum's. With too few names the array still
// compiles and its tail is null; too many is a compile error.
constexpr const char *FEATURE_NAMES[FEATURE_COUNT] = {
    "text", "wide", "combining", "script", "zwj", "variation", "regional", "zero-width",
    "bad-utf8", "c0", "cancel", "c1", "cursor", "save", "index", "erase", "edit",
    "scroll", "rep", "insert", "origin", "autowrap", "show-cursor", "alt-screen",
    "charset", "sgr", "sgr-semi", "sgr-colon", "underline", "ul-color", "osc", "dcs",
    "sos-pm-apc", "tabs", "decaln", "query", "no-effect", "unknown", "reset",
};

// Macros rather than constants, so that they join the neighbouring literals. Keeping them as
// separate tokens also ends the hex escape: written as one literal, ESC "D" would be \x1bD, a
// single and different escape.
#define ESC "\x1b"
#define CSI "\x1b["
#define ST "\x1b\\"

// The generator, the terminal's size and the output so far, passed by reference through all
// productions. They share one sequence of random numbers, so an extra draw anywhere changes
// everything that comes after it for the same seed.
struct Gen {
    uint64_t state;
    int cols, rows;
    std::string out;

    uint64_t next()
    {
        // splitmix64: the state moves on by a fixed odd step and the result is a mixed copy of it,
        // so seeds that differ by one still give unrelated numbers. The arithmetic relies on
        // unsigned wrap-around.
        uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    bool one_in(int n) { return below(n) == 0; }
    // The list must not be empty, since below(0) would divide by zero. The returned pointer
    // outlives the list because the items are string literals.
    const char *pick(std::initializer_list<const char *> items) { return items.begin()[below(int(items.size()))]; }
    void put(const std::string &s) { out += s; }
    void put_n(const std::string &s, int n)
    {
        for (int i = 0; i < n; i++) out += s;
    }
    // A CSI parameter: missing, 0, small, about the screen's size, or huge.
    std::string num()
    {
        // On 20 columns case 7 gives 19, 20 or 21, that is, just inside, at and just past the
        // edge. The default's larger values go beyond 16, 32 and 64 bits, to exercise a parser's
        // overflow handling.
        switch (below(10)) {
        case 0: return "";
        case 1: return "0";
        case 2: return "1";
        case 3:
        case 4: return std::to_string(1 + below(4));
        case 5:
        case 6: return std::to_string(1 + below(std::max(cols, rows) + 2));
        case 7: return std::to_string(cols - 1 + below(3));
        case 8: return std::to_string(rows - 1 + below(3));
        default: return pick({"100", "999", "65535", "65536", "2147483648", "99999999999999999999"});
        }
    }
    // A repeat count (SU SD IL DL REP CHT CBT): xterm.js repeats these once
    // per unit, so a count near 2^31 would stall it for minutes.
    std::string count()
    {
        // Same shape as num(), but nothing here exceeds 999.
        switch (below(8)) {
        case 0: return "";
        case 1: return "0";
        case 2: return "1";
        case 3:
        case 4: return std::to_string(1 + below(4));
        case 5: return std::to_string(1 + below(std::max(cols, rows) + 2));
        default: return pick({"100", "999"});
        }
    }
    // One value in twenty is out of range for a byte, 256 to 555, to show what a colour component
    // too large does.
    std::string byte_value() { return std::to_string(one_in(20) ? 256 + below(300) : below(256)); }
    std::string palette_index() { return std::to_string(one_in(20) ? 256 + below(100) : below(256)); }
};

void text(Gen &g)
{
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,:;!?-_/()[]{}<>@#$%^&*+=~'\"|\\`";
    switch (g.below(9)) {
    case 0:
    case 1:
    case 2:
        // The size less one leaves out the literal's terminating NUL, which c0() produces on
        // purpose instead.
        for (int n = 1 + g.below(10); n > 0; n--) g.out += LETTERS[g.below(int(sizeof LETTERS) - 1)];
        break;
    case 3: g.put(" "); break;
    case 4: g.put("\r\n"); break;
    case 5: g.put(g.pick({"é", "ß", "ñ", "Ω", "ж", "€", "─", "│", "→", "…", "½", "ｶ"})); break;
    case 6:  // a line that reaches the right edge
        // On 20 columns n starts at 18 to 22, so a run begun at the left edge stops short of the
        // margin, fills the line exactly or wraps. The letters run backwards through the alphabet
        // as n falls.
        for (int n = g.cols - 2 + g.below(5); n > 0; n--) g.out += char('a' + n % 26);
        break;
    case 7: g.put(g.pick({"\n", "\r", "   "})); break;
    default: g.put(g.pick({"hello ", "world", "x", "12345"})); break;
    }
}

// Every character here takes two cells, so a long run of up to cols of them covers about two
// lines. A start on an odd cell, or an odd width, then leaves one cell over at the margin.
void wide(Gen &g)
{
    const char *c = g.pick({"中", "文", "字", "한", "가", "Ａ", "〇", "😀", "🎉", "🚀", "⌚", "🀄"});
    // Runs long enough to meet the right edge with one cell left or none.
    g.put_n(c, g.one_in(3) ? 1 + g.below(g.cols) : 1);
}

void combining(Gen &g)
{
    const char *mark = g.pick({"\u0301", "\u0308", "\u0323", "\u0302", "\u20dd", "\u0336"});
    switch (g.below(5)) {
    case 0: g.put(g.pick({"a", "e", "o", "N"})); g.put(mark); break;
    case 1: g.put(g.pick({"a", "u"})); g.put(mark); g.put(g.pick({"\u0308", "\u0327", "\u0331"})); break;
    case 2: g.put(g.pick({"中", "😀"})); g.put(mark); break;
    case 3: g.put("\r"); g.put(mark); break;  // nothing before it on the line
    // With no base of its own, the mark falls on whatever the productions before it left in front
    // of the cursor.
    default: g.put(mark); break;
    }
}

void script(Gen &g)
{
    g.put(g.pick({"\u1100\u1161\u11a8", "\u1100\u1161", "\u1112", "\u0915\u094d\u0937\u093f", "\u0928\u093f",
                  "\u0e01\u0e33", "\u0ba8\u0bbf"}));
}

// Besides true joined emoji there are a joiner between two letters, a joiner by itself and a skin
// tone applied without any joiner, so a width rule that looks only for U+200D is caught out.
void zwj(Gen &g)
{
    g.put(g.pick({"👨\u200d👩\u200d👧", "🏳\ufe0f\u200d🌈", "👩🏽\u200d💻", "🐻\u200d❄\ufe0f", "a\u200db", "\u200d",
                  "👍🏽"}));
}

// U+FE0F asks for the emoji form and U+FE0E for the text form, which can change how many cells the
// base takes. Bases without such forms (A) and a selector with no base are included too.
void variation(Gen &g)
{
    g.put(g.pick({"❤\ufe0f", "❤\ufe0e", "☺\ufe0f", "😀\ufe0e", "#\ufe0f\u20e3", "A\ufe0f", "\ufe0f", "✔\ufe0f",
                  "⌚\ufe0e", "↔\ufe0f"}));
}

void regional(Gen &g)
{
    const char *c = g.pick({"🇩🇪", "🇺🇸", "🇫", "🇦🇧🇨"});
    // Flags are pairs of regional indicators, so repeating the single one pairs it with its own
    // copies. On 20 columns a run has up to 11 flags, 22 cells, one flag past the edge.
    g.put_n(c, g.one_in(3) ? 1 + g.below(g.cols / 2 + 1) : 1);
}

void zero_width(Gen &g) { g.put(g.pick({"\u200b", "\ufeff", "\u00ad", "\u2060", "\u200e"})); }

// Stray continuation bytes, overlong forms, a surrogate, a value past U+10FFFF and sequences cut
// short by a letter, a newline or a control sequence. The last kind checks that the byte that
// breaks a character is still read for itself. "\xc3" "A" is split because A is a hex digit.
void bad_utf8(Gen &g)
{
    g.put(g.pick({"\x80", "\xbf", "\xc3" "A", "\xc0\xaf", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                  "\xf5", "\xfe", "\xff", "\xf0\x9f\x98" "A", "\xe4\xb8" CSI "1m", "\xe4\xb8\xad\xad", "\xc3\n"}));
}

void c0(Gen &g)
{
    if (g.one_in(12)) {
        g.out += '\0';  // a string literal can't hold it
        return;
    }
    g.put(g.pick({"\b", "\b\b\b", "\t", "\n", "\v", "\f", "\r", "\a", "\x01", "\x05", "\x06", "\x10", "\x11",
                  "\x13", "\x17", "\x19", "\x1c", "\x1f", "\x7f"}));
}

// Opens a sequence, leaves it unfinished, then sends CAN or SUB, which abort it. The X after it
// must come out as text, and shows where the parser returned to its ground state.
void cancel(Gen &g)
{
    g.put(g.pick({CSI, CSI "1;", CSI "?25", ESC "]0;tit", ESC "P$q", ESC "(", ESC, ESC "_ap", CSI "38;5", CSI "4:"}));
    g.put(g.pick({"\x18", "\x1a"}));
    g.put("X");
}

void c1(Gen &g)
{
    // The control, then what follows it; as a raw byte, or UTF-8 encoded.
    struct C1Use {
        unsigned char code;
        const char *rest;
    };
    static const C1Use USES[] = {
        {0x84, ""}, {0x85, ""}, {0x88, ""}, {0x8d, ""}, {0x9b, "2C"}, {0x9b, "1;31m"}, {0x9b, "K"},
        {0x9d, "0;t\x07"}, {0x90, "$qm" ST}, {0x98, "sos" ST}, {0x9e, "pm" ST}, {0x9f, "apc" ST},
        {0x9c, ""}, {0x8e, "a"}, {0x96, ""},
    };
    const C1Use &u = USES[g.below(int(sizeof USES / sizeof USES[0]))];
    // The codes lie in 0x80 to 0x9f, so the UTF-8 form is 0xc2 followed by the same byte: 0x85
    // becomes c2 85. Sent raw, the byte is not valid UTF-8, and terminals may treat the two forms
    // differently.
    if (g.one_in(2)) {
        g.out += char(u.code);
    } else {
        g.out += char(0xc2);
        g.out += char(u.code);
    }
    g.put(u.rest);
}

void cursor(Gen &g)
{
    if (g.one_in(4)) {
        g.put(CSI + g.num() + ";" + g.num() + g.pick({"H", "f"}));
        return;
    }
    g.put(CSI + g.num() + g.pick({"A", "B", "C", "D", "E", "F", "G", "`", "a", "d", "e", "H", "f"}));
}

void save(Gen &g) { g.put(g.pick({ESC "7", ESC "8", CSI "s", CSI "u"})); }

// Up to rows + 1 repeats, enough to cross the whole screen and scroll at the margin.
void index(Gen &g) { g.put_n(g.pick({ESC "D", ESC "E", ESC "M"}), 1 + g.below(g.rows + 1)); }

void erase(Gen &g)
{
    switch (g.below(3)) {
    // The std::string is needed for the +: CSI and the picked item are both plain character
    // pointers.
    case 0: g.put(CSI + std::string(g.pick({"", "0", "1", "2", "3"})) + "J"); break;
    case 1: g.put(CSI + std::string(g.pick({"", "0", "1", "2"})) + "K"); break;
    default: g.put(CSI + g.num() + "X"); break;
    }
}

void edit(Gen &g)
{
    // Characters within a line take num() with its huge values; whole lines go through count(),
    // for the reason given there.
    if (g.one_in(2)) g.put(CSI + g.num() + g.pick({"@", "P"}));
    else g.put(CSI + g.count() + g.pick({"L", "M"}));
}

void scroll(Gen &g)
{
    switch (g.below(4)) {
    case 0: g.put(CSI + g.count() + g.pick({"S", "T"})); break;
    case 1: g.put(CSI "r"); break;
    default: {
        // The two are drawn independently, so bottom can lie above top, equal it or be one past
        // the screen: margins a terminal has to reject or clamp as well as good ones. One time in
        // six bottom is left empty, which means the last line.
        int top = 1 + g.below(g.rows), bottom = 1 + g.below(g.rows + 1);
        g.put(CSI + std::to_string(top) + ";" + (g.one_in(6) ? "" : std::to_string(bottom)) + "r");
        // Line feeds or indexes straight after setting the margins, up to rows + 1 of them, so
        // that the new region really scrolls.
        g.put_n(g.pick({"\n", ESC "M", ESC "D"}), g.below(g.rows + 2));
    }
    }
}

void rep(Gen &g)
{
    // Half the time no character is sent first, so REP applies to whatever came before, perhaps a
    // control sequence or nothing printable at all.
    if (g.one_in(2)) g.put(g.pick({"x", "中", "e\u0301", "─"}));
    g.put(CSI + g.count() + "b");
}

// mode carries its own ? when it is a private one: "4" gives the ANSI mode CSI 4 h, "?6" the DEC
// mode CSI ?6 h. Set and reset are equally likely, with no pairing between them.
void set_reset(Gen &g, const char *mode) { g.put(CSI + std::string(mode) + g.pick({"h", "l"})); }

void alt_screen(Gen &g) { set_reset(g, g.pick({"?1049", "?1047", "?47", "?1048"})); }

void charset(Gen &g)
{
    g.put(g.pick({ESC "(0", ESC "(B", ESC ")0", ESC ")B", ESC "(A", "\x0e", "\x0f", ESC "(0", "\x0e"}));
    // Characters that the DEC line drawing set turns into boxes and symbols, so the drawing shows
    // which set is active.
    if (g.one_in(2)) g.put(g.pick({"lqqk", "x x", "mqqj", "tuvwn", "`afg~", "opqrs_", "#yz{|}"}));
}

// One SGR parameter of the basic table: attributes on and off, the 16 colours.
std::string sgr_basic(Gen &g)
{
    switch (g.below(4)) {
    // 30 to 39 takes in a bare 38, and the next case a bare 48. These introduce an extended
    // colour, so the parameters after them in the same sequence may be read as its arguments.
    case 0: return std::to_string(30 + g.below(10));
    case 1: return std::to_string(40 + g.below(10));
    case 2: return std::to_string((g.one_in(2) ? 90 : 100) + g.below(8));
    default:
        return g.pick({"0", "1", "2", "3", "4", "5", "7", "8", "9", "22", "23", "24", "25", "27", "28", "29",
                       "53", "55", "", "6", "20", "26", "50"});
    }
}

std::string sgr_semi(Gen &g)
{
    std::string which = g.pick({"38", "48"});
    if (g.one_in(2)) return which + ";5;" + g.palette_index();
    // A form cut short may take in the parameter that sgr() appends next: "38;5" followed by "1"
    // arrives as 38;5;1, palette colour 1.
    if (g.one_in(10)) return which + g.pick({";5", ";2;1;2", ";2", ";7;1"});  // cut short or unknown
    return which + ";2;" + g.byte_value() + ";" + g.byte_value() + ";" + g.byte_value();
}

std::string sgr_colon(Gen &g)
{
    std::string which = g.pick({"38", "48"});
    switch (g.below(5)) {
    case 0:
    case 1: return which + ":5:" + g.palette_index();
    // The empty field between the colons is the colour space; the next case fills it with 0, and
    // ":2:1:2:3" below leaves the field out altogether.
    case 2: return which + ":2::" + g.byte_value() + ":" + g.byte_value() + ":" + g.byte_value();
    case 3: return which + ":2:0:" + g.byte_value() + ":" + g.byte_value() + ":" + g.byte_value();
    default: return which + g.pick({":2:1:2:3", ":5", ":2", ":5:"});  // no colour space, or cut short
    }
}

std::string sgr_underline(Gen &g) { return g.pick({"4", "4:0", "4:1", "4:2", "4:3", "4:4", "4:5", "21", "24", "4:"}); }

// Colour 58 takes the same colon and semicolon forms as 38 and 48, and 59 goes back to the
// default. It shows only on underlined cells.
std::string sgr_ul_color(Gen &g)
{
    switch (g.below(5)) {
    case 0: return "58:5:" + g.palette_index();
    case 1: return "58;5;" + g.palette_index();
    case 2: return "58:2::" + g.byte_value() + ":" + g.byte_value() + ":" + g.byte_value();
    case 3: return "58;2;" + g.byte_value() + ";" + g.byte_value() + ";" + g.byte_value();
    default: return "59";
    }
}

// An SGR sequence of one to four parameters, each from the given kind or
// from the basic table.
void sgr(Gen &g, std::string (*kind)(Gen &))
{
    std::string s = CSI;
    int n = 1 + g.below(4);
    for (int i = 0; i < n; i++) {
        if (i) s += ";";
        // What kind() returns may hold several parameters itself, so n counts pieces: one piece
        // from sgr_semi can be "38;2;1;2;3". Mixing in the basic table shows whether the parser
        // resumes at the right parameter after a colour.
        s += g.one_in(2) ? kind(g) : sgr_basic(g);
    }
    g.put(s + "m");
}

void osc(Gen &g)
{
    const char *body = g.pick({"0;title", "1;icon", "2;t\u00eftle", "8;;http://example.com/", "8;id=1;file:///x",
                               "8;;", "4;1;rgb:ff/00/00", "4;1;?", "10;?", "11;?", "12;?", "10;#ffffff",
                               "11;rgb:00/00/00", "52;c;aGVsbG8=", "52;c;?", "104;1", "110", "777;notify;a;b", "",
                               "0;tab\there"});
    g.put(ESC "]" + std::string(body));
    // Adds 240 bytes to the body, to outgrow a small buffer for the string.
    if (g.one_in(10)) g.put_n("long", 60);
    g.put(g.pick({"\x07", ST}));
    // Text after the string: it belongs to the hyperlink if the body was an OSC 8 that opened one.
    if (g.one_in(2)) g.put("link");
}

void dcs(Gen &g)
{
    // Some strings hold an ESC that is not the start of ST, so the reader has to look at the byte
    // after an ESC before deciding whether the string is over.
    g.put(g.pick({ESC "P$qm" ST, ESC "P+q544e" ST, ESC "Pq#0;2;0;0;0#0~~@@-!5~" ST, ESC "P1000p" ST,
                  ESC "Ptmux;" ESC ESC "[1m" ST, ESC "P$q\"p" ST, ESC "P0;1|17/ab" ST, ESC "Pa" ESC "b" ST,
                  ESC "P" ST}));
}

void sos_pm_apc(Gen &g)
{
    // The last item has a BEL and no ST. Whether "after" and the productions behind it are text or
    // part of the string depends on whether BEL ends a PM.
    g.put(g.pick({ESC "Xsos text" ST, ESC "^pm" ST, ESC "_Ga=T,f=100;AAAA" ST, ESC "_a" ESC "b" ST,
                  ESC "X\xe4\xb8\xad" ST, ESC "^" "\x07" "after"}));
}

void tabs(Gen &g)
{
    switch (g.below(3)) {
    case 0: g.put_n("\t", 1 + g.below(4)); break;
    // Stops that are set or cleared here stay so, and affect the tabs of later productions, those
    // from c0() among them.
    case 1: g.put(g.pick({ESC "H", CSI "g", CSI "0g", CSI "3g"})); break;
    default: g.put(CSI + g.count() + g.pick({"I", "Z"})); break;
    }
}

// Requests for a reply. They draw nothing, so a difference on the screen means that one was parsed
// as something else.
void query(Gen &g)
{
    g.put(g.pick({CSI "c", CSI "0c", CSI ">c", CSI ">0c", CSI "5n", CSI "6n", CSI "?6n", CSI "?1049$p", CSI "4$p",
                  CSI ">q", CSI ">0q", CSI "14t", CSI "18t", CSI "=c"}));
}

void no_effect(Gen &g)
{
    if (g.one_in(2)) {
        set_reset(g, g.pick({"?1000", "?1002", "?1003", "?1006", "?1015", "?2004", "?1004", "?1", "?12", "?2026"}));
        return;
    }
    // Some of these resemble sequences that do have an effect: CSI >4;2m without its > would be
    // SGR underline and faint.
    g.put(g.pick({ESC "=", ESC ">", CSI ">4;2m", CSI ">4;m", CSI ">4m", CSI "2 q", CSI " q", CSI "22;0;0t",
                  CSI "23;0;0t"}));
}

void unknown(Gen &g)
{
    // Several items are left open, such as CSI "1;2", and take their final byte from whatever
    // follows, perhaps the Y below. Others put a control character or DEL inside a sequence, or
    // give 36 parameters, more than a fixed array of 32 would hold.
    g.put(g.pick({CSI "?99z", CSI "1$z", CSI "5y", CSI "1?2h", CSI "<1;2;3M", ESC "#1", ESC " F", ESC "%G",
                  ESC "\b", ESC ESC "[1m", CSI "1\x7f;2H", CSI "1\bC", CSI "=1c", CSI ":1m", CSI "1;2;3;4;5;6;7;8;9;10;"
                  "11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32;33;34;35;36z", ESC "(%5",
                  ESC "$", CSI "?", CSI "1;2", CSI "!", CSI "2%Z"}));
    if (g.one_in(2)) g.put("Y");
}

void produce(Gen &g, Feature f)
{
    // There is no default, so a compiler that checks switches over enums can point out a new
    // Feature that lacks a production. FEATURE_COUNT is listed for the same reason and produces
    // nothing.
    switch (f) {
    case F_TEXT: text(g); break;
    case F_WIDE: wide(g); break;
    case F_COMBINING: combining(g); break;
    case F_SCRIPT: script(g); break;
    case F_ZWJ: zwj(g); break;
    case F_VARIATION: variation(g); break;
    case F_REGIONAL: regional(g); break;
    case F_ZERO_WIDTH: zero_width(g); break;
    case F_BAD_UTF8: bad_utf8(g); break;
    case F_C0: c0(g); break;
    case F_CANCEL: cancel(g); break;
    case F_C1: c1(g); break;
    case F_CURSOR: cursor(g); break;
    case F_SAVE: save(g); break;
    case F_INDEX: index(g); break;
    case F_ERASE: erase(g); break;
    case F_EDIT: edit(g); break;
    case F_SCROLL: scroll(g); break;
    case F_REP: rep(g); break;
    case F_INSERT: set_reset(g, "4"); break;
    case F_ORIGIN: set_reset(g, "?6"); break;
    case F_AUTOWRAP: set_reset(g, "?7"); break;
    case F_SHOW_CURSOR: set_reset(g, "?25"); break;
    case F_ALT_SCREEN: alt_screen(g); break;
    case F_CHARSET: charset(g); break;
    case F_SGR: sgr(g, sgr_basic); break;
    case F_SGR_SEMI: sgr(g, sgr_semi); break;
    case F_SGR_COLON: sgr(g, sgr_colon); break;
    case F_UNDERLINE: sgr(g, sgr_underline); break;
    case F_UL_COLOR: sgr(g, sgr_ul_color); break;
    case F_OSC: osc(g); break;
    case F_DCS: dcs(g); break;
    case F_SOS_PM_APC: sos_pm_apc(g); break;
    case F_TABS: tabs(g); break;
    case F_DECALN: g.put(ESC "#8"); break;
    case F_QUERY: query(g); break;
    case F_NO_EFFECT: no_effect(g); break;
    case F_UNKNOWN: unknown(g); break;
    case F_RESET: g.put(g.pick({ESC "c", CSI "!p"})); break;
    case FEATURE_COUNT: break;
    }
}

}  // namespace

// Cuts total bytes into write sizes that are all above zero and add up to total; a total of 0
// gives an empty list. The same seed and total give the same cuts.
std::vector<size_t> random_writes(uint64_t seed, size_t total)
{
    // The size 0 x 0 is fine here because only below() and one_in() are used; num() and the
    // productions need a real screen.
    Gen g{seed, 0, 0, {}};
    std::vector<size_t> sizes;
    if (g.one_in(8)) {
        if (total) sizes.push_back(total);
        return sizes;
    }
    for (size_t left = total; left > 0;) {
        size_t n;
        switch (g.below(8)) {
        case 0:
        // Single bytes and short writes split control sequences and UTF-8 characters, so the
        // parser must keep its state from one write to the next.
        case 1: n = 1; break;
        case 2:
        case 3: n = 1 + size_t(g.below(8)); break;
        case 4:
        case 5:
        case 6: n = 1 + size_t(g.below(64)); break;
        default: n = left; break;
        }
        // Keeps the last piece from running past the end, so left reaches exactly 0.
        n = std::min(n, left);
        sizes.push_back(n);
        left -= n;
    }
    return sizes;
}

const char *feature_name(Feature f) { return f < FEATURE_COUNT ? FEATURE_NAMES[f] : "?"; }

Stream generate_stream(uint64_t seed)
{
    Gen g{seed, 80, 24, {}};
    // Nineteen streams in twenty get a small screen of 8 to 32 columns and 2 to 10 rows, where
    // wrapping and scrolling come up often; the rest keep 80 x 24.
    if (!g.one_in(20)) {
        g.cols = 8 + g.below(25);
        g.rows = 2 + g.below(9);
    }
    // Text and one to four other features: few enough that a difference
    // points at its cause.
    Feature used[5] = {F_TEXT};
    int n_used = 1;
    // The set is 64 bits wide because there are more than 32 features; a shift of a plain 1 would
    // not reach the later ones.
    uint64_t features = 1u << F_TEXT;
    // want is 2 to 5, text included, so used[] is filled at most to its end. Index 0 is not drawn,
    // and a feature drawn twice is skipped and drawn again.
    for (int want = 2 + g.below(4); n_used < want;) {
        auto f = static_cast<Feature>(1 + g.below(FEATURE_COUNT - 1));
        if (features & (uint64_t(1) << f)) continue;
        features |= uint64_t(1) << f;
        used[n_used++] = f;
    }
    // 10 to 59 productions. Two fifths are text outright, and the rest pick evenly from used[],
    // which holds text as well: with three features in use, text makes up 2/5 + 3/5 x 1/3 = 3/5.
    for (int n = 10 + g.below(50); n > 0; n--) produce(g, g.below(5) < 2 ? F_TEXT : used[g.below(n_used)]);

    Stream s;
    s.name = "seed-" + std::to_string(seed);
    s.cols = g.cols;
    s.rows = g.rows;
    s.features = features;
    // Must come before the move below, as it needs the length of g.out. The cuts run on a
    // generator of their own, seeded with one number from this one.
    s.writes = random_writes(g.next(), g.out.size());
    s.bytes = std::move(g.out);
    return s;
}

// The inverse of parse_batch. A header line such as "stream seed-7 20 5 1 3" gives name, columns,
// rows and write sizes, then come the raw bytes and a newline. The bytes may contain newlines
// themselves, so the sizes must add up to their length, and the name must have no white space and
// at most 255 bytes.
std::string batch_file(const std::vector<Stream> &streams)
{
    std::string out = "cellstreams 1\n";
    for (const Stream &s : streams) {
        out += "stream " + s.name + " " + std::to_string(s.cols) + " " + std::to_string(s.rows);
        for (size_t n : s.writes) out += " " + std::to_string(n);
        out += "\n" + s.bytes + "\n";
    }
    return out;
}

// Appends to streams without clearing it. When it returns false, the streams read before the bad
// one stay in the vector.
bool parse_batch(const std::string &data, std::vector<Stream> &streams)
{
    size_t pos = 0;
    // Takes the text up to the next newline and moves pos past it. A last line without its newline
    // counts as an error.
    auto line = [&](std::string &text) {
        size_t end = data.find('\n', pos);
        if (end == std::string::npos) return false;
        text = data.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    std::string text;
    if (!line(text) || text != "cellstreams 1") return false;
    while (pos < data.size()) {
        if (!line(text)) return false;
        Stream s;
        char name[256];
        int used = 0;
        // %n stores how far the scan got, which is where the write sizes begin. It does not count
        // as a converted item, hence 3 and not 4.
        if (sscanf(text.c_str(), "stream %255s %d %d%n", name, &s.cols, &s.rows, &used) != 3) return false;
        s.name = name;
        size_t total = 0;
        for (const char *p = text.c_str() + used; *p;) {
            char *end;
            unsigned long n = strtoul(p, &end, 10);
            // strtoul skips the space before a number; no progress means something other than a
            // number stands there.
            if (end == p) return false;
            s.writes.push_back(n);
            total += n;
            p = end;
        }
        // The order matters: once total is known to fit, the second subtraction can't wrap, and
        // once a byte is known to be left after the data, the index is in range.
        if (total > data.size() - pos || data.size() - pos - total < 1 || data[pos + total] != '\n') return false;
        s.bytes = data.substr(pos, total);
        pos += total + 1;
        streams.push_back(std::move(s));
    }
    return true;
}

// Positions refer to s.bytes, and the edits must be sorted and must not overlap: the copy below
// takes the bytes between the end of one and the start of the next.
Stream edited(const Stream &s, const std::vector<StreamEdit> &edits)
{
    Stream out = s;
    out.bytes.clear();
    size_t pos = 0;
    for (const StreamEdit &e : edits) {
        out.bytes.append(s.bytes, pos, e.pos - pos);
        out.bytes += e.with;
        pos = e.pos + e.len;
    }
    out.bytes.append(s.bytes, pos, std::string::npos);

    // Each write's end in out.bytes: moved by the edits before it, and to
    // the end of an edited run it falls inside.
    out.writes.clear();
    auto edit = edits.begin();
    size_t written = 0, done = 0;  // in s.bytes, in out.bytes
    // Signed, because an edit that removes more than it inserts moves later ends back.
    int64_t shift = 0;
    for (size_t n : s.writes) {
        size_t end = written += n;
        // An edit that starts exactly at a write's end is left to the next write. Example: writes
        // of 4 and 6 bytes, with 2 bytes removed at position 3. The first end moves from 4 to 5,
        // shift becomes -2 and the write is 3 bytes; the second ends at 10 - 2 = 8 and is 5 bytes.
        while (edit != edits.end() && edit->pos < end) {
            end = std::max(end, edit->pos + edit->len);
            shift += int64_t(edit->with.size()) - int64_t(edit->len);
            ++edit;
        }
        // A write that ends inside a run an earlier write took to its end
        // adds nothing (a run that shrank can put it before done, even
        // before 0).
        const int64_t to = int64_t(end) + shift;
        if (to > int64_t(done)) {
            out.writes.push_back(size_t(to) - done);
            done = size_t(to);
        }
    }
    return out;
}

// Makes bytes fit for a C string literal: ESC becomes \033 and a newline \012.
std::string escaped(const std::string &bytes)
{
    std::string out;
    // unsigned char keeps bytes from 0x80 up positive; as a negative char, 0xe4 would print as a
    // long octal number and not as \344.
    for (unsigned char c : bytes) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            char buf[8];
            // Three digits every time, because an octal escape ends after three: a digit that
            // follows in the text stays a character of its own, which a hex escape would not
            // ensure.
            snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace test
}  // namespace cellshot
