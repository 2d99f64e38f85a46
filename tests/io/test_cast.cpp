// The asciicast reader: what each line of a recording becomes, walked as a
// table of recordings and the events they give, printed one a line. Every
// case is also fed in pieces split at every byte, which must not change
// what comes out.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "io/cast.h"

using namespace cellshot;

namespace {

// Drives a CastReader over complete recordings and turns what it reports into plain text that can
// be compared as one string. read_cast hands the bytes to cast_feed, passes each event to note,
// which adds to a Dump, and finishes with cast_end and any error or warning the reader holds. One
// table of cases serves two tests: one checks the dump against the expected events, the other
// checks that cutting the input differently leaves the dump unchanged. The last two tests cover
// the limit on a line's length and a reader that is used after it has failed.
std::string escaped(std::string_view data)
{
    std::string out = "'";
    // The loop variable is unsigned so that a byte such as 0xC3 prints as \xc3; as a negative char
    // it would be widened and print as \xffffffc3.
    for (unsigned char c : data) {
        // The backslash is escaped as well, as \x5c, so a backslash in the data cannot be mistaken
        // for the start of an escape.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += char(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + "'";
}

// One line per event; the text of a non-recording comes out joined, as a
// single "text" line, since how it is split follows the pieces fed.
struct Dump {
    std::string lines;
    std::string text;
    // Kept apart from text so that a text event with no bytes would still show as an empty text
    // line, while an input without text events, such as the empty one, gives no line.
    bool has_text = false;
};

void note(const CastReader &r, const CastEvent &e, Dump *d)
{
    // Holds only the short formatted parts. Event data has no such bound and may contain zero
    // bytes, so it is appended as a string and never goes through snprintf.
    char line[160];
    switch (e.kind) {
    case CAST_NONE: return;
    case CAST_HEADER:
        // The header's values are read from the reader, as the event only says that they are
        // there. An idle limit that is absent or null shows as -1.000.
        snprintf(line, sizeof line, "header v%d %dx%d idle %.3f", r.header.version, int(r.header.cols),
                 int(r.header.rows), r.header.idle_time_limit);
        d->lines += line;
        if (r.header.has_theme) {
            // Of the palette, the dump gives the number of colours and the first one.
            snprintf(line, sizeof line, " theme fg %02x%02x%02x bg %02x%02x%02x %d colours, 1st %02x%02x%02x",
                     r.header.fg.r, r.header.fg.g, r.header.fg.b, r.header.bg.r, r.header.bg.g, r.header.bg.b,
                     int(r.header.palette_len), r.header.palette[0].r, r.header.palette[0].g, r.header.palette[0].b);
            d->lines += line;
        }
        d->lines += "\n";
        return;
    case CAST_OUTPUT: snprintf(line, sizeof line, "%.3f o ", e.time); d->lines += line + escaped(e.data) + "\n"; return;
    case CAST_MARKER: snprintf(line, sizeof line, "%.3f m ", e.time); d->lines += line + escaped(e.data) + "\n"; return;
    case CAST_RESIZE:
        snprintf(line, sizeof line, "%.3f r %dx%d\n", e.time, int(e.cols), int(e.rows));
        d->lines += line;
        return;
    case CAST_TEXT:
        d->has_text = true;
        // Copied at once, because e.data is only a view and the dump is put together after further
        // calls to the reader.
        d->text.append(e.data.data(), e.data.size());
        return;
    }
}

// Feeds the bytes in pieces of at most `piece` bytes (0: at once), then
// ends the input; the dump, with the error last when there was one.
std::string read_cast(const std::string &bytes, size_t piece = 0, size_t first_cut = 0)
{
    CastReader reader;
    Dump dump;
    size_t at = 0;
    while (at < bytes.size() && !reader.failed) {
        size_t n = piece == 0 ? bytes.size() - at : std::min(piece, bytes.size() - at);
        // Replaces the size of the first piece only. With 20 bytes, piece 20 and first_cut 5, the
        // pieces are 5 and then min(20, 15) = 15 bytes.
        if (first_cut != 0 && at == 0) n = std::min(first_cut, bytes.size());
        // Everything handed over is read, a line or a text run at a time.
        size_t given = 0;
        // One call fills one event and may use only part of the piece, so the rest is offered
        // again until the piece is used up or the reader fails.
        while (given < n && !reader.failed) {
            CastEvent event;
            const size_t used = cast_feed(&reader, reinterpret_cast<const uint8_t *>(bytes.data()) + at + given,
                                          n - given, &event);
            EXPECT_GT(used, 0u);
            // EXPECT_GT records the failure but does not leave the function, so without this
            // return a reader that uses nothing would loop here for ever.
            if (used == 0) return "stuck";
            given += used;
            note(reader, event, &dump);
        }
        at += n;
    }
    CastEvent event;
    // A last line without a newline is settled only here: it may still become an event, as in the
    // theme case that ends in [0.1, "o", "x"], or leave a warning. A failed reader is not asked.
    if (!reader.failed && cast_end(&reader, &event)) note(reader, event, &dump);
    std::string out = dump.lines;
    if (dump.has_text) out += "text " + escaped(dump.text) + "\n";
    // Comes after the events, so a dump also shows which lines were accepted before the failure.
    if (reader.failed) out += std::string("error ") + reader.error.text + "\n";
    if (reader.warning.text[0] != '\0') out += std::string("warning ") + reader.warning.text + "\n";
    return out;
}

// One recording and the exact dump it must give. Only an events string that ends in "not JSON: "
// is compared as a prefix, through comparable().
struct Case {
    const char *name;
    std::string input;
    std::string events;
};

const Case CASES[] = {
    {"version 2: absolute times, input and unknown codes skipped",
     "{\"version\": 2, \"width\": 80, \"height\": 24, \"timestamp\": 1504467315}\n"
     "[0.25, \"o\", \"hello\\r\\n\"]\n"
     "[0.5, \"i\", \"q\"]\n"
     "[1.0, \"x\", \"later versions\"]\n"
     "[1.5, \"r\", \"100x30\"]\n"
     "[2.0, \"m\", \"chapter\"]\n"
     "[2.5, \"o\", \"\\u001b[1mbold\\u00e9\"]\n",
     "header v2 80x24 idle -1.000\n"
     "0.250 o 'hello\\x0d\\x0a'\n"
     "1.500 r 100x30\n"
     "2.000 m 'chapter'\n"
     "2.500 o '\\x1b[1mbold\\xc3\\xa9'\n"},
    {"version 2: a time going back stays where it was",
     "{\"version\": 2, \"width\": 10, \"height\": 5}\n[2, \"o\", \"a\"]\n[1, \"o\", \"b\"]\n",
     "header v2 10x5 idle -1.000\n2.000 o 'a'\n2.000 o 'b'\n"},
    {"version 3: intervals add up, skipped events count, comments and blank lines",
     "{\"version\": 3, \"term\": {\"cols\": 40, \"rows\": 10, \"type\": \"xterm\"}, \"idle_time_limit\": 1.5}\n"
     "# a comment\n"
     "[0.5, \"o\", \"a\"]\n"
     "\n"
     "[0.25, \"i\", \"k\"]\n"
     "[0.25, \"o\", \"b\"]\n"
     "[1, \"r\", \"20x5\"]\n",
     "header v3 40x10 idle 1.500\n0.500 o 'a'\n1.000 o 'b'\n2.000 r 20x5\n"},
    {"version 3 theme, CRLF lines, no newline at the end",
     "{\"version\": 3, \"term\": {\"cols\": 8, \"rows\": 2, \"theme\": {\"fg\": \"#ffffff\", \"bg\": \"#000000\", "
     "\"palette\": \"#010203:#111111:#222222:#333333:#444444:#555555:#666666:#777777\"}}}\r\n"
     "[0.1, \"o\", \"x\"]",
     "header v3 8x2 idle -1.000 theme fg ffffff bg 000000 8 colours, 1st 010203\n0.100 o 'x'\n"},
    {"version 2 theme with 16 colours, idle_time_limit null",
     "{\"version\": 2, \"width\": 8, \"height\": 2, \"idle_time_limit\": null, \"theme\": {\"fg\": \"#AABBCC\", "
     "\"bg\": \"#102030\", \"palette\": \"#000000:#111111:#222222:#333333:#444444:#555555:#666666:#777777:"
     "#888888:#999999:#aaaaaa:#bbbbbb:#cccccc:#dddddd:#eeeeee:#ffffff\"}}\n",
     "header v2 8x2 idle -1.000 theme fg aabbcc bg 102030 16 colours, 1st 000000\n"},
    {"plain text is one text", "ls -l\r\ntotal 0\n\x1b[31mred\n", "text 'ls -l\\x0d\\x0atotal 0\\x0a\\x1b[31mred\\x0a'\n"},
    {"a first line of JSON without a version is text",
     "{\"name\": \"x\"}\nmore\n", "text '{\"name\": \"x\"}\\x0amore\\x0a'\n"},
    {"a first line of braces that is not JSON is text", "{ not json\n", "text '{ not json\\x0a'\n"},
    {"nothing at all", "", ""},
    {"version 4", "{\"version\": 4}\n", "error recording line 1: the header's version is not 2 or 3\n"},
    {"no width", "{\"version\": 2, \"height\": 24}\n", "error recording line 1: the header has no width\n"},
    {"a size out of range", "{\"version\": 3, \"term\": {\"cols\": 501, \"rows\": 24}}\n",
     "error recording line 1: the header's cols is not a whole number from 1 to 500\n"},
    {"version 3 without term", "{\"version\": 3, \"width\": 80}\n", "error recording line 1: the header has no term object\n"},
    {"a bad palette", "{\"version\": 2, \"width\": 8, \"height\": 2, \"theme\": {\"fg\": \"#fff\", \"bg\": \"#000000\", \"palette\": \"\"}}\n",
     "error recording line 1: the theme's fg or bg is not #rrggbb\n"},
    {"a bad idle_time_limit", "{\"version\": 2, \"width\": 8, \"height\": 2, \"idle_time_limit\": \"2\"}\n",
     "error recording line 1: idle_time_limit is not a number of seconds\n"},
    {"line 3 is not JSON, and nothing after it is read",
     "{\"version\": 2, \"width\": 8, \"height\": 2}\n[0, \"o\", \"a\"]\n[0.5, \"o\", \"b\n[1, \"o\", \"c\"]\n",
     "header v2 8x2 idle -1.000\n0.000 o 'a'\nerror recording line 3: not JSON: "},
    {"an event that is not an array", "{\"version\": 2, \"width\": 8, \"height\": 2}\n{\"t\": 1}\n",
     "header v2 8x2 idle -1.000\nerror recording line 2: an event is an array [time, code, data]\n"},
    {"an event of two items", "{\"version\": 2, \"width\": 8, \"height\": 2}\n[1, \"o\"]\n",
     "header v2 8x2 idle -1.000\nerror recording line 2: an event is an array [time, code, data]\n"},
    {"a time that is text", "{\"version\": 2, \"width\": 8, \"height\": 2}\n[\"1\", \"o\", \"a\"]\n",
     "header v2 8x2 idle -1.000\nerror recording line 2: the event's time is not a number of seconds\n"},
    {"a negative interval", "{\"version\": 3, \"term\": {\"cols\": 8, \"rows\": 2}}\n[-1, \"o\", \"a\"]\n",
     "header v3 8x2 idle -1.000\nerror recording line 2: the event's time is not a number of seconds\n"},
    {"output that is not a string", "{\"version\": 2, \"width\": 8, \"height\": 2}\n[1, \"o\", 5]\n",
     "header v2 8x2 idle -1.000\nerror recording line 2: the event's data is not a string\n"},
    {"a code that is not a string", "{\"version\": 2, \"width\": 8, \"height\": 2}\n[1, 2, \"a\"]\n",
     "header v2 8x2 idle -1.000\nerror recording line 2: the event's code is not a string\n"},
    {"resizes that are not COLSxROWS",
     "{\"version\": 2, \"width\": 8, \"height\": 2}\n[1, \"r\", \"80x24\"]\n[2, \"r\", \"80by24\"]\n",
     "header v2 8x2 idle -1.000\n1.000 r 80x24\nerror recording line 3: a resize is \"COLSxROWS\", each from 1 to 500\n"},
    {"a resize too large", "{\"version\": 2, \"width\": 8, \"height\": 2}\n[1, \"r\", \"501x2\"]\n",
     "header v2 8x2 idle -1.000\nerror recording line 2: a resize is \"COLSxROWS\", each from 1 to 500\n"},
    {"a last line cut short is left out", "{\"version\": 2, \"width\": 8, \"height\": 2}\n[1, \"o\", \"a\"]\n[2, \"o\"",
     "header v2 8x2 idle -1.000\n1.000 o 'a'\nwarning recording line 3: cut off; the 1 complete event is shown\n"},
    {"a last line cut short but JSON is an event like the others",
     "{\"version\": 2, \"width\": 8, \"height\": 2}\n[1, \"o\", \"a\"]\n[2, \"o\", \"b\"]",
     "header v2 8x2 idle -1.000\n1.000 o 'a'\n2.000 o 'b'\n"},
    {"a cut header is no recording's", "{\"version\": 2, \"width\": 8", "text '{\"version\": 2, \"width\": 8'\n"},
};

// The dump, cut where the JSON parser's own message would begin.
std::string comparable(const std::string &dump, const std::string &expected)
{
    const std::string tail = "not JSON: ";
    // The size is checked first because the subtraction is unsigned: for an empty expected string,
    // 0 - 10 would wrap and compare would throw.
    if (expected.size() >= tail.size() && expected.compare(expected.size() - tail.size(), tail.size(), tail) == 0 &&
        dump.size() > expected.size())
        return dump.substr(0, expected.size());
    return dump;
}

}  // namespace

TEST(Cast, EventsOfEachRecording)
{
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(comparable(read_cast(c.input), c.events), c.events);
    }
}

TEST(Cast, PiecesSplitAnywhereGiveTheSameEvents)
{
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        // The reference is the reader's own dump of the uncut input, not c.events, so the JSON
        // parser's message after "not JSON: " has to stay the same too.
        const std::string whole = read_cast(c.input);
        EXPECT_EQ(read_cast(c.input, 1), whole) << "a byte at a time";
        // Runs from 1 to size - 1, so both pieces hold at least one byte; 0 would mean no cut to
        // read_cast. Inputs of fewer than two bytes skip the loop.
        for (size_t cut = 1; cut < c.input.size(); cut++) {
            SCOPED_TRACE("cut after byte " + std::to_string(cut));
            EXPECT_EQ(read_cast(c.input, c.input.size(), cut), whole);
            // Stops at the first cut that fails, since one fault would otherwise be reported again
            // for nearly every later cut and case.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(Cast, ALineLongerThanTheLimitFailsWithItsNumber)
{
    std::string input = "{\"version\": 2, \"width\": 8, \"height\": 2}\n[1, \"o\", \"";
    // The data alone is as long as the limit, so the brackets, time and quotes around it take the
    // line past it.
    input.append(CAST_LINE_MAX, 'a');
    input += "\"]\n";
    // Pieces of 1 MiB make the line arrive over many calls, so its length has to be counted across
    // them and not within one piece.
    EXPECT_EQ(read_cast(input, 1 << 20), "header v2 8x2 idle -1.000\nerror recording line 2: longer than 16 MiB\n");
}

TEST(Cast, AFailedReaderStaysFailed)
{
    CastReader reader;
    const std::string bad = "{\"version\": 9}\n";
    CastEvent event;
    cast_feed(&reader, reinterpret_cast<const uint8_t *>(bad.data()), bad.size(), &event);
    ASSERT_TRUE(reader.failed);
    const std::string more = "[1, \"o\", \"a\"]\n";
    // All bytes count as used even though none are read, so a caller that loops until its input is
    // consumed still comes to an end.
    EXPECT_EQ(cast_feed(&reader, reinterpret_cast<const uint8_t *>(more.data()), more.size(), &event), more.size());
    EXPECT_EQ(event.kind, CAST_NONE);
    EXPECT_FALSE(cast_end(&reader, &event));
    EXPECT_STREQ(reader.error.text, "recording line 1: the header's version is not 2 or 3");
}
