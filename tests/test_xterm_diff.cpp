// The differential test: the screens that xterm.js (headless, pinned in
// tests/xterm) shows after real programs' recorded output and after
// generated streams, against our side's, cell by cell: text, width,
// attributes, colour by source, cursor and alternate screen.
//
// Our side is the terminal emulation when src/terminal.h exists (CMake then
// defines CELLSHOT_HAVE_TERMINAL), and any difference not in ACCEPTED below
// fails. Until then libvterm stands in for it, which tests the harness
// itself: its differences from xterm.js are reported, not failed. In both
// modes libvterm's cell is shown beside each difference, as a second opinion.
// The full report goes to xterm_diff_<side>.txt in the build directory.
//
// Every stream is written to every side in the same writes (streams.h).
#include <gtest/gtest.h>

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
#include <sstream>
#include <string>
#include <vector>

#include "celldump.h"
#include "streams.h"

#ifdef CELLSHOT_HAVE_TERMINAL
#include "terminal.h"
#endif

using namespace cellshot;
using namespace cellshot::test;

namespace {

// Enough streams that every production meets every other now and then.
constexpr uint64_t GENERATED_STREAMS = 10000;
// Differing streams printed in full in a report, the shortest first.
constexpr size_t EXAMPLES = 12;

enum Side : unsigned { LIBVTERM = 1, EMULATOR = 2 };

#ifdef CELLSHOT_HAVE_TERMINAL
constexpr Side OUR_SIDE = EMULATOR;
#else
constexpr Side OUR_SIDE = LIBVTERM;
#endif

const char *side_name(Side s) { return s == EMULATOR ? "emulator" : "libvterm"; }

// ---------------------------------------------------------------------------
// What we accept.
//
// A difference between xterm.js and a side that the comparison accepts.
// A cell rule rewrites a pair of differing cells so that what it accepts no
// longer differs; a stream rule takes streams using one of its features out
// of the comparison for that side (the report counts them).

struct Accepted {
    const char *name;
    unsigned sides;
    void (*cells)(DumpCell &xterm, DumpCell &other);
    uint64_t features;
    const char *why;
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

const Accepted ACCEPTED[] = {
    // --- for every side -----------------------------------------------------
    {"underline colour without underline", LIBVTERM | EMULATOR,
     [](DumpCell &x, DumpCell &o) {
         if (!has_underline(x)) x.ul = "d";
         if (!has_underline(o)) o.ul = "d";
     },
     0,
     "xterm.js keeps SGR 58's colour only on underlined cells (in its extended attributes), and nothing is "
     "drawn with it elsewhere: the underline colour is compared on underlined cells only."},
    {"SGR 59 reads as white in xterm.js", LIBVTERM | EMULATOR,
     [](DumpCell &x, DumpCell &o) {
         if (x.ul == "#ffffff" && o.ul == "d") x.ul = "d";
     },
     0,
     "xterm.js 6.0.0 stores SGR 59 as -1 through a setter that masks it to 0x3ffffff, which is RGB white; "
     "xterm resets to the default (the text's colour) and so do we. libvterm 0.1.4 has no underline colour."},

    // --- libvterm: what its screen can't tell -------------------------------
    {"libvterm: no dim, conceal or overline", LIBVTERM,
     [](DumpCell &x, DumpCell &o) {
         strip_letters(x.attrs, "dho");
         strip_letters(o.attrs, "dho");
     },
     0, "libvterm 0.1.4's screen cell has no bits for them (its state drops SGR 2, 8 and 53)."},
    {"libvterm: no underline colour", LIBVTERM,
     [](DumpCell &x, DumpCell &o) { x.ul = o.ul; }, 0, "libvterm 0.1.4 ignores SGR 58 and 59."},

    // --- libvterm: where it is wrong ----------------------------------------
    // xterm.js is right in each of these by xterm's own behaviour, or the
    // issue's: they are libvterm 0.1.4's faults, and our emulation follows
    // xterm.js.
    {"libvterm: erasing keeps the pen", LIBVTERM,
     [](DumpCell &x, DumpCell &o) {
         if (x.text == " " && o.text == " " && x.bg == o.bg && x.attrs.empty() && x.fg == "d") {
             o.attrs.clear();
             o.fg = "d";
         }
     },
     0,
     "libvterm's erased cells keep the pen's foreground and attributes (bold, reverse...); in xterm and "
     "xterm.js they take the pen's background and nothing else."},
    {"libvterm: invalid UTF-8 and raw C1 bytes", LIBVTERM, nullptr, feature_bit(F_BAD_UTF8) | feature_bit(F_C1),
     "xterm.js drops an invalid UTF-8 sequence (and a raw 8-bit C1 byte, which is one) without a trace; "
     "xterm and libvterm draw U+FFFD. Where they differ the rest of the line shifts, so whole streams are left "
     "out. UTF-8 encoded C1 controls (U+0080-U+009F) act as controls in xterm and xterm.js; libvterm 0.1.4 "
     "prints some and crashes on others. Our emulation must pick one side for invalid UTF-8."},
    {"libvterm: no SOS, PM or APC strings", LIBVTERM, nullptr, feature_bit(F_SOS_PM_APC),
     "libvterm 0.1.4 doesn't know SOS, PM and APC and prints their contents; xterm and xterm.js swallow them."},
    {"libvterm: malformed CSI", LIBVTERM, nullptr, feature_bit(F_UNKNOWN),
     "A CSI with a private marker after a parameter, or a parameter after an intermediate, is consumed up to "
     "its final byte by xterm and xterm.js (the parser's CSI ignore state); libvterm 0.1.4 abandons it and "
     "prints the rest. It also takes ESC followed by a non-ASCII character differently."},
};

// The rules for a side, in table order.
std::vector<const Accepted *> rules_for(Side side)
{
    std::vector<const Accepted *> rules;
    for (const Accepted &a : ACCEPTED)
        if (a.sides & side) rules.push_back(&a);
    return rules;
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

#ifdef CELLSHOT_HAVE_TERMINAL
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
#endif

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

std::vector<Difference> compare(const Dump &xterm, const Dump &other, const std::vector<const Accepted *> &rules,
                                const std::string &other_name)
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
            for (const Accepted *rule : rules)
                if (a != b && rule->cells) rule->cells(a, b);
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
            if (rule->features & s.features) exempt = rule;
        if (exempt) {
            report.skipped[std::string("accepted: ") + exempt->name]++;
            continue;
        }
        if (!ours[i].failed.empty()) {
            report.skipped[ours[i].failed]++;
            continue;
        }
        report.compared++;
        StreamResult r{i, compare(xterm[i], ours[i], rules, side_name(OUR_SIDE))};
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

    const std::string batch = workdir_path("xterm_diff_" + tag + ".batch");
    ASSERT_TRUE(write_file(batch, batch_file(streams))) << batch;
    std::vector<Dump> xterm, libvterm;
    std::string error =
        dumps_of({CELLSHOT_NODE, std::string(CELLSHOT_XTERM_DIR) + "/dump.mjs"}, batch, tag + "_xterm", streams.size(), xterm);
    ASSERT_EQ(error, "");
    error = dumps_of({CELLSHOT_VTERM_DUMP}, batch, tag + "_libvterm", streams.size(), libvterm);
    ASSERT_EQ(error, "");

    std::vector<Dump> ours;
#ifdef CELLSHOT_HAVE_TERMINAL
    for (const Stream &s : streams) {
        std::vector<Dump> one;
        ASSERT_TRUE(read_dumps(emulator_dump(s), one, error) && one.size() == 1) << s.name << ": " << error;
        ours.push_back(std::move(one[0]));
    }
#else
    ours = libvterm;
#endif

    Report report;
    report.title = title;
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
