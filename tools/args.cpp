// Command-line parsing for cellshot, in the GNU style: short and long
// options, options and operands in any order, "--" ends the options.
// With --exec the first operand starts the command, whose own options then
// belong to it: "cellshot --exec ls -l" runs "ls -l".
#include "args.h"

#include "cellshot_term.h"

#include <getopt.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef CELLSHOT_VERSION
// Used when the build defines no version of its own; --version prints whichever string is in force
// here.
#define CELLSHOT_VERSION "unknown"
#endif

namespace cellshot_tool {

namespace {

// The bound is on seconds, before they are multiplied by 1000: the largest timeout becomes
// 10,000,000,000 ms, which no longer fits an int, so the result is kept in a long.
constexpr double MAX_TIMEOUT_SECONDS = 1e7;
// Bounds both --idle and a single <Wait ...> pause in --keys or --quit-keys, after its unit has
// been turned into milliseconds.
constexpr int MAX_IDLE_MS = 86400000;  // a day
constexpr int MAX_JOBS = 64;

// The usage text around the table of formats, which the library gives.
const char USAGE[] =
    "Usage: cellshot [OPTIONS] [FILE]\n"
    "       cellshot [-j N] --out-dir DIR [OPTIONS] FILE...\n"
    "       cellshot --exec [OPTIONS] [--] COMMAND [ARGS...]\n"
    "       cellshot --tmux SESSION [--last N] [OPTIONS]\n"
    "       cellshot [OPTIONS] --script SCRIPT, or SCRIPT starting #!...cellshot\n"
    "Take a picture of terminal output: text with ANSI escape sequences from\n"
    "FILE (standard input when FILE is missing or '-'), what COMMAND prints on a\n"
    "pseudo-terminal, or what a live tmux pane shows. The bytes go through an\n"
    "xterm-compatible terminal; the picture shows every line that scrolled off,\n"
    "then the screen. A FILE that is a recording (asciicast version 2 or 3, told\n"
    "by its first line) becomes an animation: an animated PNG, or another format\n"
    "that animates (see Formats below).\n"
    "\n"
    "  -o, --output PATH     write the picture to PATH; '-' or no -o: to standard\n"
    "                        output, which must not be a terminal for a binary\n"
    "                        format; PATH's extension names the format (see\n"
    "                        Formats below), any other is PNG (.cast is\n"
    "                        refused: a session script's Output records one)\n"
    "  -c, --cols N          terminal width in cells, 0 to 500 (0, the default:\n"
    "                        the widest line, 80 when narrower than 20; with\n"
    "                        --exec: 80)\n"
    "  -r, --rows N          terminal height in cells, 0 to 500 (0, the default:\n"
    "                        24)\n"
    "  -s, --font-size PX    font pixel height, 8 to 96 (default 14)\n"
    "  -t, --title TEXT      title-bar text (default: the title the program set,\n"
    "                        else \"Terminal\"; with --tmux, the session)\n"
    "      --no-titlebar     draw no window title bar\n"
    "      --screen          picture only the screen, not what scrolled off\n"
    "      --format FORMAT   the picture's format (see Formats below; default png)\n"
    "      --theme NAME      colours: a built-in theme (see --list-themes) or a\n"
    "                        theme file in kitty's format (a path with a '/' or\n"
    "                        ending in .conf); default: classic's colours with\n"
    "                        xterm's 256-colour cube (classic with --classic)\n"
    "      --list-themes     list the built-in themes and exit\n"
    "      --bold-bright on|off  on (default): bold text in colours 0-7 is drawn\n"
    "                        in the bright colours 8-15; off: in its own colour\n"
    "      --newline crlf|lf  a line feed in FILE also returns to column 0 (crlf,\n"
    "                        the default) or only moves down (lf: raw pty bytes)\n"
    "      --font LIST       fonts, primary first, comma-separated: files or\n"
    "                        installed families (default: the built-in DejaVu Sans\n"
    "                        Mono); what they lack comes from the installed fonts\n"
    "      --scale N         draw N times larger, 1 to 4, fractions allowed (1.5)\n"
    "      --padding X[,Y]   pixels around the text at 1x (default 16,12)\n"
    "      --margin PX       pixels of background around the window, 0 to 256\n"
    "                        (default 0; 32 with --shadow)\n"
    "      --radius PX       round the window's corners, 0 to 64 pixels\n"
    "      --shadow          a soft shadow below the window\n"
    "      --background BG   outside the window: transparent (default) or #rrggbb\n"
    "      --cursor SHAPE    draw the cursor: none (default), block, bar, underline\n"
    "      --svg-fonts HOW   SVG: embed (default) the glyphs used of each font, or\n"
    "                        name the family only (the viewer's own font draws)\n"
    "      --ligatures       draw the font's ligatures (Fira Code's -> and !=)\n"
    "      --width HOW       cells a character takes: grapheme (default), a\n"
    "                        cluster's, as modern terminals count; or wcwidth,\n"
    "                        each code point's own, as vim and old curses count\n"
    "      --classic         the classic rendering: the text on a grid that never\n"
    "                        scrolls, as the library's cellshot_render_* draw it\n"
    "      --exec            run COMMAND on a pseudo-terminal of --cols columns\n"
    "                        and --rows rows (default 80 x 24), answering its\n"
    "                        queries, and picture all it prints\n"
    "      --term NAME       with --exec: TERM for COMMAND (default xterm-256color)\n"
    "      --timeout SECS    with --exec: take the picture after SECS seconds\n"
    "      --idle MS         with --exec: take the picture once the output (or the\n"
    "                        typing) has been quiet for MS milliseconds\n"
    "      --wait REGEX      with --exec: take the picture once a row of the screen\n"
    "                        matches REGEX (POSIX extended)\n"
    "      --keys TEXT       with --exec: type TEXT into COMMAND: characters as they\n"
    "                        are; <Enter> <Tab> <Esc> <Space> <BS> <Up> <Down>\n"
    "                        <Left> <Right> <Home> <End> <PgUp> <PgDn> <F1>..<F12>\n"
    "                        <C-x>; <Wait 500ms>, <Wait 2s>, <Idle>; <lt> for '<'\n"
    "      --script FILE     run FILE ('-': standard input) as a session script:\n"
    "                        a shell (or Run's program) typed into, waited on and\n"
    "                        recorded to its Output files (see cellshot(1))\n"
    "      --quit-keys TEXT  with --exec: typed after the picture to ask COMMAND to\n"
    "                        leave (as --keys; '<Esc>:q!<Enter>' for vim)\n"
    "      --record          with --exec: an animation of the run (png, svg, webp or\n"
    "                        gif; a webp or gif output records without it)\n"
    "                        After the picture, a COMMAND still running is hung up\n"
    "                        as a closed terminal window does: SIGHUP, SIGTERM\n"
    "                        0.5 seconds later, SIGKILL 2 seconds after that\n"
    "      --tmux SESSION    picture the tmux pane SESSION as it is now\n"
    "      --last N          only the last N rows of content, up to the last row\n"
    "                        that holds anything; with --tmux: the bottom N rows\n"
    "                        of the pane\n"
    "      --lines A:B       only the rows of content from A to B, counted from 1\n"
    "                        at the top\n"
    "      --tmux-status     with --tmux: the window as a tmux client shows it,\n"
    "                        its status line included\n"
    "      --out-dir DIR     picture each FILE into DIR/NAME.EXT, NAME being FILE's\n"
    "                        name without directory and extension, EXT the\n"
    "                        format's (.png unless --format); DIR is made when\n"
    "                        missing; files whose NAMEs are the same are an error\n"
    "                        and neither is written\n"
    "  -j, --jobs N          with --out-dir: picture N files at once (default: one\n"
    "                        per core, at most 8)\n"
    "      --threads N       encode a picture on N threads, 1 to 8 (default 4; an\n"
    "                        animated WebP's frames: one per core), 0 for one\n"
    "                        per core; the result is the same\n"
    "Recordings (asciicast):\n"
    "      --speed X         play X times faster, above 0 up to 1000 (default 1)\n"
    "      --idle-limit SECS cut every pause to at most SECS seconds (default: the\n"
    "                        recording's idle_time_limit, else none; 0: keep all)\n"
    "      --hold SECS       show the last frame SECS seconds, 0 to 3600 (default 1)\n"
    "      --fps-cap N       at most N frames a second, 1 to 120 (default 30)\n"
    "      --at SECS|MARK    the still picture of that moment of the animation\n"
    "                        (after --speed and --idle-limit), or of the marker\n"
    "                        labelled MARK, in PNG or the format --format or -o\n"
    "                        names, any of Formats below\n"
    "      --from SECS|MARK  start the animation there (default: the start)\n"
    "      --to SECS|MARK    end it there, the last screen held (default: the end)\n"
    "      --quality N       lossy WebP of quality 0 to 100 (default lossless)\n"
    "Golden checks:\n"
    "      --compare GOLDEN  compare the picture with GOLDEN instead of writing it:\n"
    "                        a .txt (the cells' text), .ans (text, attributes\n"
    "                        and colours) or .png (the pixels); exit 0 when they\n"
    "                        are the same, 1 with a line saying where they differ\n"
    "      --diff-out PATH   with --compare: when they differ, write a PNG of the\n"
    "                        picture with the differing cells framed\n"
    "      --update          with --compare: write the picture to GOLDEN instead\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n";

// Written with fputs and not printf, so a percent sign in this text or in USAGE would need no
// doubling.
const char USAGE_END[] =
    "\n"
    "Exit status: 0 when the picture was written, 1 when it could not be made or\n"
    "written, 2 for a usage error. With --exec, once the picture is written,\n"
    "cellshot exits with COMMAND's own status (128+N when signal N ended it), 124\n"
    "when --timeout came first, 0 when --idle or --wait did; 126 or 127 when\n"
    "COMMAND could not be run or found. Interrupted (SIGINT, SIGTERM, SIGHUP),\n"
    "cellshot first ends COMMAND's process group the same way.\n";

// getopt_long returns these ids in the same int as the short options' letters and its own '?' and
// ':'. Starting at 256 keeps them above every character value, so neither key_option nor the
// switch in parse_pass can mistake one for a letter. A new id needs a row in KEY_OPTIONS, or one
// in OTHER_OPTIONS together with a case in that switch.
enum LongOnly {
    OPT_NO_TITLEBAR = 256,
    OPT_EXEC,
    OPT_TIMEOUT,
    OPT_TMUX,
    OPT_LAST,
    OPT_LINES,
    OPT_VERSION,
    OPT_CLASSIC,
    OPT_SCREEN,
    OPT_FORMAT,
    OPT_TERM,
    OPT_THEME,
    OPT_LIST_THEMES,
    OPT_IDLE,
    OPT_KEYS,
    OPT_OUT_DIR,
    OPT_FONT,
    OPT_TMUX_STATUS,
    OPT_SCALE,
    OPT_PADDING,
    OPT_MARGIN,
    OPT_RADIUS,
    OPT_SHADOW,
    OPT_BACKGROUND,
    OPT_CURSOR,
    OPT_SPEED,
    OPT_IDLE_LIMIT,
    OPT_HOLD,
    OPT_FPS_CAP,
    OPT_AT,
    OPT_FROM,
    OPT_TO,
    OPT_QUALITY,
    OPT_THREADS,
    OPT_BOLD_BRIGHT,
    OPT_NEWLINE,
    OPT_COMPARE,
    OPT_DIFF_OUT,
    OPT_UPDATE,
    OPT_WAIT,
    OPT_QUIT_KEYS,
    OPT_RECORD,
    OPT_SVG_FONTS,
    OPT_SCRIPT,
    OPT_WIDTH,
    OPT_LIGATURES,
};

// The options that set a key of the library's options, and what they take:
// a value the library judges now (its message is the tool's), a value it
// judges when the options are made (a theme or font file, read once), or
// no value.
enum class Takes { VALUE, LATER, NOTHING };

// One row ties a command-line option to a library setting. The strings are literals, so the key
// pointer that parse_pass copies into a Setting stays valid for the whole run.
struct KeyOption {
    int id;            // what getopt_long returns for it
    const char *name;  // the long option, without "--"
    const char *key;   // the key of cellshot_term.h it sets
    Takes takes;
    // Must not be null in a NOTHING row, because setting_value builds a std::string from it. The
    // other rows leave it null and it is not read for them.
    const char *setting;  // NOTHING: the value it sets
};

// A row is enough to have a long option parsed, judged and stored, with no case in parse_pass. A
// row whose id is a letter also needs that letter in the short option strings there; -c and --cols
// then arrive as the same id. The option's name and its key can differ: --no-titlebar sets
// "titlebar" to "0", and --classic sets "emulation" to "classic".
constexpr KeyOption KEY_OPTIONS[] = {
    {'c', "cols", "cols", Takes::VALUE, nullptr},
    {'r', "rows", "rows", Takes::VALUE, nullptr},
    {'s', "font-size", "font_size", Takes::VALUE, nullptr},
    {'t', "title", "title", Takes::VALUE, nullptr},
    {OPT_NO_TITLEBAR, "no-titlebar", "titlebar", Takes::NOTHING, "0"},
    {OPT_CLASSIC, "classic", "emulation", Takes::NOTHING, "classic"},
    {OPT_SCREEN, "screen", "view", Takes::NOTHING, "screen"},
    {OPT_FORMAT, "format", "format", Takes::VALUE, nullptr},
    {OPT_THEME, "theme", "theme", Takes::LATER, nullptr},
    {OPT_BOLD_BRIGHT, "bold-bright", "bold_bright", Takes::VALUE, nullptr},
    {OPT_NEWLINE, "newline", "newline", Takes::VALUE, nullptr},
    {OPT_FONT, "font", "font", Takes::LATER, nullptr},
    {OPT_SCALE, "scale", "scale", Takes::VALUE, nullptr},
    {OPT_PADDING, "padding", "padding", Takes::VALUE, nullptr},
    {OPT_BACKGROUND, "background", "background", Takes::VALUE, nullptr},
    {OPT_MARGIN, "margin", "margin", Takes::VALUE, nullptr},
    {OPT_RADIUS, "radius", "radius", Takes::VALUE, nullptr},
    {OPT_SHADOW, "shadow", "shadow", Takes::NOTHING, "1"},
    {OPT_CURSOR, "cursor", "cursor", Takes::VALUE, nullptr},
    {OPT_SVG_FONTS, "svg-fonts", "svg_fonts", Takes::VALUE, nullptr},
    {OPT_WIDTH, "width", "width", Takes::VALUE, nullptr},
    {OPT_LIGATURES, "ligatures", "ligatures", Takes::NOTHING, "1"},
    // Recordings and animations.
    {OPT_SPEED, "speed", "speed", Takes::VALUE, nullptr},
    {OPT_IDLE_LIMIT, "idle-limit", "idle_limit", Takes::VALUE, nullptr},
    {OPT_HOLD, "hold", "hold", Takes::VALUE, nullptr},
    {OPT_FPS_CAP, "fps-cap", "fps_cap", Takes::VALUE, nullptr},
    {OPT_AT, "at", "at", Takes::VALUE, nullptr},
    {OPT_LINES, "lines", "lines", Takes::VALUE, nullptr},
    {OPT_FROM, "from", "from", Takes::VALUE, nullptr},
    {OPT_TO, "to", "to", Takes::VALUE, nullptr},
    {OPT_QUALITY, "quality", "quality", Takes::VALUE, nullptr},
    {OPT_THREADS, "threads", "threads", Takes::VALUE, nullptr},
};

// The options that set no key; with KEY_OPTIONS, every long option.
const option OTHER_OPTIONS[] = {
    {"output", required_argument, nullptr, 'o'},
    {"exec", no_argument, nullptr, OPT_EXEC},
    {"timeout", required_argument, nullptr, OPT_TIMEOUT},
    {"tmux", required_argument, nullptr, OPT_TMUX},
    {"last", required_argument, nullptr, OPT_LAST},
    {"term", required_argument, nullptr, OPT_TERM},
    {"list-themes", no_argument, nullptr, OPT_LIST_THEMES},
    {"idle", required_argument, nullptr, OPT_IDLE},
    {"keys", required_argument, nullptr, OPT_KEYS},
    {"wait", required_argument, nullptr, OPT_WAIT},
    {"quit-keys", required_argument, nullptr, OPT_QUIT_KEYS},
    {"record", no_argument, nullptr, OPT_RECORD},
    {"script", required_argument, nullptr, OPT_SCRIPT},
    {"out-dir", required_argument, nullptr, OPT_OUT_DIR},
    {"tmux-status", no_argument, nullptr, OPT_TMUX_STATUS},
    {"jobs", required_argument, nullptr, 'j'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {"compare", required_argument, nullptr, OPT_COMPARE},
    {"diff-out", required_argument, nullptr, OPT_DIFF_OUT},
    {"update", no_argument, nullptr, OPT_UPDATE},
};

// getopt_long's table: KEY_OPTIONS, then OTHER_OPTIONS, then the end.
const option *long_options()
{
    // Built on the first call and left unchanged afterwards, so the pointer returned below stays
    // good for getopt_long and for refuse_unknown, which walks the same table.
    static std::vector<option> table = [] {
        std::vector<option> all;
        // VALUE and LATER both require an argument; they differ later, in setting_value. The null
        // flag pointer makes getopt_long return the id itself instead of storing it somewhere.
        for (const KeyOption &keyed : KEY_OPTIONS)
            all.push_back(option{keyed.name, keyed.takes == Takes::NOTHING ? no_argument : required_argument, nullptr,
                                 keyed.id});
        for (const option &other : OTHER_OPTIONS) all.push_back(other);
        // The entry with a null name marks the end, both for getopt_long and for the loop in
        // refuse_unknown. Rows added after it would not be found.
        all.push_back(option{nullptr, 0, nullptr, 0});
        return all;
    }();
    return table.data();
}

// Options that only make sense in one mode, remembered to check afterwards.
struct Seen {
    // These flags record that an option was given, which the values in Options cannot show: "-c 0"
    // asks for the default width, yet must still be refused with --tmux. parse_options clears them
    // together with Options before a second pass.
    bool exec = false;
    bool tmux = false;
    bool cols = false;
    bool rows = false;
    bool title = false;  // the keyed options are told apart by key
    bool timeout = false;
    bool last = false;
    bool term = false;
    bool idle = false;
    bool keys = false;
    bool wait = false;
    bool quit_keys = false;
    bool record = false;
    bool script = false;
    bool jobs = false;
    bool out_dir = false;
    bool tmux_status = false;
    bool classic = false;
    // Tells an explicit --format from a format named by an extension: check_mode lets the former
    // win over -o's extension, and check_compare refuses it beside a golden file.
    bool format = false;
};

// One line on standard error, then exit.
[[noreturn]] __attribute__((format(printf, 1, 2))) void usage_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The program name, the hint and the newline are added here, so callers pass the bare reason.
    // "--term needs --exec" is printed as "cellshot: --term needs --exec (see 'cellshot --help')".
    fputs("cellshot: ", stderr);
    vfprintf(stderr, format, args);
    fputs(" (see 'cellshot --help')\n", stderr);
    va_end(args);
    // Callers rely on this call not returning: they go on to use a value just tested as if the
    // test had passed. Destructors of the callers' local objects do not run.
    exit(EXIT_USAGE);
}

// Takes the whole argument or nothing. "12x" leaves the end pointer at 'x', "" leaves it at the
// start, and both are refused. Leading blanks and a plus sign are accepted, as strtol accepts
// them.
int parse_int_in(const char *arg, const char *option, int lo, int hi)
{
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would otherwise refuse a good number.
    errno = 0;
    long value = strtol(arg, &end, 10);
    if (errno != 0 || end == arg || *end != '\0' || value < lo || value > hi) {
        // INT_MAX as the upper bound stands for no limit worth naming, so the message gives the
        // lower bound alone.
        if (hi == INT_MAX)
            usage_error("%s takes a whole number of at least %d, not '%s'", option, lo, arg);
        usage_error("%s takes a whole number from %d to %d, not '%s'", option, lo, hi, arg);
    }
    // The range was tested on the long, before this narrowing; a number too large for an int is
    // therefore refused and not wrapped into range.
    return int(value);
}

// Fractions are allowed and round up to the next millisecond: "0.5" gives 500, "1.2345" gives 1235
// and "0.0001" gives 1.
long parse_timeout_ms(const char *arg)
{
    char *end = nullptr;
    errno = 0;
    double seconds = strtod(arg, &end);
    // strtod also reads "nan" and "inf". A NaN makes both range comparisons false and would pass
    // them, so finiteness is tested by itself.
    if (errno != 0 || end == arg || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
        seconds > MAX_TIMEOUT_SECONDS)
        usage_error("--timeout takes a positive number of seconds, not '%s'", arg);
    // A positive timeout must not end up as 0 ms, hence the rounding up and the floor of 1.
    return std::max(1L, long(std::ceil(seconds * 1000)));
}

// Returns the option's row, or null for an id that sets no library key. Null is also the answer
// for getopt's '?' and ':', which sends them on to the switch in parse_pass.
const KeyOption *key_option(int id)
{
    for (const KeyOption &keyed : KEY_OPTIONS)
        if (keyed.id == id) return &keyed;
    return nullptr;
}

// The value the option sets, as the library judges it: a value it refuses
// is a usage error in its words, the words a program gets from
// cellshot_options_error.
void check_with_library(const char *key, const char *arg)
{
    // A throwaway options object that holds just this one setting, so the value is judged by
    // itself and not against other options on the command line. It is created and freed for each
    // value checked.
    cellshot_options *probe = cellshot_options_new();
    if (probe == nullptr) {
        fputs("cellshot: out of memory\n", stderr);
        // Running out of memory is not the user's mistake, so this leaves with the status for a
        // failed picture and prints no pointer to --help.
        exit(EXIT_RENDER);
    }
    const bool taken = cellshot_options_set(probe, key, arg);
    // The message is copied before the probe is freed, because the text must not be read from the
    // library once the object it was asked of is gone.
    const std::string why = taken ? "" : cellshot_options_error(probe);
    cellshot_options_free(probe);
    // The library's words go through "%s", since they may quote the user's value and a percent
    // sign in it would otherwise be read as a conversion.
    if (!taken) usage_error("%s", why.c_str());
}

// Gives the text to store for a keyed option. It does not return when the library refuses a VALUE
// argument.
std::string setting_value(const KeyOption &keyed, const char *arg)
{
    // This case comes first because getopt_long leaves the argument null for an option that takes
    // none, and the lines below would build a string from it.
    if (keyed.takes == Takes::NOTHING) return keyed.setting;
    // A theme or font is stored unjudged, so a bad one passes here and is reported when the
    // options are made.
    if (keyed.takes == Takes::LATER) return arg;
    check_with_library(keyed.key, arg);
    return arg;
}

// The usage text, with a line per format of the library's table.
void print_usage()
{
    fputs(USAGE, stdout);
    fputs("\nFormats (--format NAME, or an output's extension):\n", stdout);
    // WIDTH is the longest line allowed in the table, and INDENT is the column where a remark
    // moved to its own line begins.
    constexpr int WIDTH = 79, INDENT = 15;
    for (size_t i = 0; const cellshot_format *f = cellshot_format_at(i); i++) {
        // printf returns the number of characters it wrote, which is the column reached, as the
        // line began at 0. The widths in the format are minimums, so a long extension list pushes
        // the summary to the right.
        const int len = printf("  %-5s %-6s %s", f->name, f->extensions, f->summary);
        const char *more = f->animated ? (i == 0 ? "; animated for a recording (the default)" : "; animated for a recording")
                                       : "";
        // The plain remark is 26 characters long: after 53 columns it still fits, as 53 + 26 is
        // 79, while after 60 it moves to the next line. In that case the semicolon stays behind to
        // end the first line, and the pointer skips the remark's own "; ".
        if (len + int(strlen(more)) <= WIDTH) printf("%s\n", more);
        else printf(";\n%*s%s\n", INDENT, "", more + 2);
    }
    fputs(USAGE_END, stdout);
}

// A pause of "<Wait 500ms>" or "<Wait 2s>": its milliseconds, or -1.
long wait_ms(const std::string &name)
{
    // The caller has already matched the prefix "Wait ", so these five characters exist. "Wait 2s"
    // leaves "2s", from which strtod takes 2 and stops at the unit.
    const char *text = name.c_str() + 5;  // past "Wait "
    char *end = nullptr;
    errno = 0;
    const double n = strtod(text, &end);
    if (end == text || errno != 0 || !std::isfinite(n) || n < 0) return -1;
    // Stays at -1 unless the rest is exactly "ms" or "s", so a number without a unit, as in <Wait
    // 5>, is refused along with an unknown unit.
    double ms = -1;
    if (strcmp(end, "ms") == 0) ms = n;
    else if (strcmp(end, "s") == 0) ms = n * 1000;
    // The limit applies after the conversion: 90000s is 90,000,000 ms, above a day's 86,400,000,
    // and is refused although the number itself is small. A pause of 0 is accepted.
    if (ms < 0 || ms > MAX_IDLE_MS) return -1;
    return long(std::ceil(ms));
}

// The steps of --keys: characters as they are, <Name> for a named key,
// <Wait 500ms> and <Wait 2s> for a pause, <Idle> to wait for quiet output,
// and <lt> for '<'.
std::vector<KeyStep> parse_keys(const char *text)
{
    // Steps keep the order of the text: "a<Up><Wait 2s>" becomes the key "a", the key "Up" and a
    // wait of 2000 ms. The first malformed name ends the program, so a list that is returned is
    // complete.
    std::vector<KeyStep> steps;
    for (const char *at = text; *at != '\0';) {
        if (*at != '<') {
            // Continuation bytes have the form 10xxxxxx, so every following byte of that form
            // belongs to the same step: "é", the bytes C3 A9, is one key of length 2. The closing
            // null byte does not have that form, which stops the scan at the end of the text.
            size_t len = 1;  // a whole UTF-8 character
            while ((uint8_t(at[len]) & 0xC0) == 0x80) len++;
            steps.push_back(KeyStep{KeyStep::KEY, std::string(at, len), 0});
            at += len;
            continue;
        }
        // The name runs to the next '>' wherever it is, so a literal '<' typed by mistake can
        // swallow ordinary text up to a later '>'. The error for an unknown key then shows what
        // was swallowed.
        const char *close = strchr(at, '>');
        if (close == nullptr) usage_error("--keys: '<' without '>' in '%s' (write <lt> for '<')", text);
        const std::string name(at + 1, close);
        at = close + 1;
        if (name == "Idle") {
            steps.push_back(KeyStep{KeyStep::IDLE, "", 0});
        } else if (name.rfind("Wait ", 0) == 0) {
            const long ms = wait_ms(name);
            if (ms < 0) usage_error("--keys: <%s> is no pause; write <Wait 500ms> or <Wait 2s>", name.c_str());
            steps.push_back(KeyStep{KeyStep::WAIT, "", ms});
        } else {
            // <lt> is the one name replaced by a character here, as a bare '<' would open a name.
            // All other names are kept as written.
            const std::string key = name == "lt" ? "<" : name;
            // Receives the key's bytes just to learn whether the name is known; they are dropped,
            // and the step stores the name instead.
            char bytes[16];
            // The length test looks at the name as written, not at the key, so <lt> passes
            // although its key is one character, while <> and <a> are refused. A single character
            // is to be typed without brackets.
            if (name.size() <= 1 || cellshot_term_key(nullptr, key.c_str(), bytes, sizeof bytes) == 0)
                usage_error("--keys: unknown key <%s>", name.c_str());
            steps.push_back(KeyStep{KeyStep::KEY, key, 0});
        }
    }
    return steps;
}

// Refuses a --wait pattern the library would refuse, with its reason.
void check_wait_regex(const char *regex)
{
    // A temporary terminal that has been fed nothing. It serves to have the pattern compiled by
    // the same library call that matches screens, so a bad --wait fails before any command is
    // started.
    cellshot_term *term = cellshot_term_new(nullptr);
    if (term == nullptr) usage_error("out of memory");
    const int matched = cellshot_term_screen_matches(term, regex, -1);
    // Negative means the pattern was refused. Whether it matches the empty screen makes no
    // difference here, so 0 and positive results are both accepted.
    if (matched < 0) {
        // Copied first, because the terminal is freed before the message is printed and
        // usage_error does not come back to free it.
        const std::string why = cellshot_term_error(term);
        cellshot_term_free(term);
        usage_error("--wait: %s", why.c_str());
    }
    cellshot_term_free(term);
}

// The option getopt just complained about, as the user wrote it.
const char *offending_option(char **argv)
{
    // Static so that the returned pointer outlives the call. The next call overwrites it, which
    // does no harm as both callers print it and exit.
    static char short_form[3] = "-?";
    const char *word = argv[optind - 1];
    // A long option is shown as the whole word, any "=value" included. For a short one getopt
    // leaves the letter in optopt, which names the culprit inside a cluster such as "-hx" too.
    // Values above 127 are ids of long options and not letters.
    if (strncmp(word, "--", 2) == 0 || optopt <= 0 || optopt > 127) return word;
    short_form[1] = char(optopt);
    return short_form;
}

// An option getopt_long did not take: one it knows none of, or the start
// of several (--ti: --title or --timeout), named as such.
[[noreturn]] void refuse_unknown(const char *word)
{
    // Works on the word as typed. Short options and a bare "--" skip the search for candidates and
    // get the plain message.
    std::string_view given(word);
    if (given.substr(0, 2) == "--" && given.size() > 2) {
        // Drops the leading dashes and any value: in "--ti=x" the '=' is at index 4, so 4 - 2 = 2
        // characters are kept, "ti".
        given = given.substr(2, given.find('=') == std::string_view::npos ? std::string_view::npos : given.find('=') - 2);
        std::string matches;
        int count = 0;
        // Gathers every option that begins with the text, in table order. For "ti" that gives
        // "--title, --timeout".
        for (const option *o = long_options(); o->name != nullptr; o++)
            if (std::string_view(o->name).substr(0, given.size()) == given) {
                matches += std::string(count++ == 0 ? "" : ", ") + "--" + o->name;
            }
        // A single match is not ambiguous: it can be an option that was given a value it does not
        // take, as in --help=x, and it falls through to the message below.
        if (count > 1) usage_error("ambiguous option '%s': it could be %s", word, matches.c_str());
    }
    usage_error("unknown option '%s'", word);
}

// One getopt_long pass over argv. "+" in front of the short options stops at
// the first operand instead of looking past it.
void parse_pass(int argc, char **argv, bool stop_at_operand, Options *opts, Seen *seen)
{
    // The colon in front makes getopt_long return ':' for a missing value and '?' for an unknown
    // option, so the two get different messages. It must follow the '+', which has to be the first
    // character. Without the '+', getopt_long moves operands behind the options in argv; with it,
    // a command's own arguments keep their places.
    const char *short_options = stop_at_operand ? "+:o:c:r:s:t:j:h" : ":o:c:r:s:t:j:h";
    // Silences getopt's own error lines; the cases at the end of the switch print them in the
    // tool's style.
    opterr = 0;
    // Also needed because parse_options may run two passes with different leading characters: the
    // reset makes getopt read the option string's prefix again and start from the first argument.
    optind = 0;  // start afresh, as glibc does for 0
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options(), nullptr)) != -1) {
        if (const KeyOption *keyed = key_option(c)) {
            // Appended, not replaced: "-c 80 -c 100" leaves two entries, and setting_text reads
            // the later one. A refused value exits inside setting_value, before anything is
            // stored.
            opts->settings.push_back(Setting{keyed->key, setting_value(*keyed, optarg)});
            // The flags are or-ed, so a later option does not clear what an earlier one set.
            seen->cols |= c == 'c';
            seen->rows |= c == 'r';
            seen->title |= c == 't';
            seen->classic |= c == OPT_CLASSIC;
            seen->format |= c == OPT_FORMAT;
            if (c == OPT_AT) opts->at_text = optarg[0] != '\0' ? optarg : nullptr;  // "": the whole animation
            continue;
        }
        switch (c) {
        // Like the other text options below, this keeps a pointer into argv and not a copy, so
        // argv must outlive the Options. A repeated option overwrites the earlier pointer.
        case 'o': opts->output = optarg; break;
        case OPT_EXEC: seen->exec = true; break;
        case OPT_TIMEOUT:
            opts->timeout_ms = parse_timeout_ms(optarg);
            // The user's own spelling is kept beside the rounded milliseconds.
            opts->timeout_text = optarg;
            seen->timeout = true;
            break;
        case OPT_TMUX:
            if (optarg[0] == '\0') usage_error("--tmux needs a session name");
            opts->tmux_session = optarg;
            seen->tmux = true;
            break;
        case OPT_LAST:
            // The library's key judges the value, for a tmux pane's bottom
            // rows too (0: all of them).
            check_with_library("last", optarg);
            // atoi reports no errors, so it may run only after the check above has accepted the
            // text.
            opts->last_rows = atoi(optarg);
            seen->last = true;
            break;
        // Acts as soon as it is reached: a bad option before it is reported instead, and one after
        // it is not looked at.
        case 'h': print_usage(); exit(0);
        case 'j':
            opts->jobs = parse_int_in(optarg, "-j", 1, MAX_JOBS);
            seen->jobs = true;
            break;
        case OPT_OUT_DIR:
            if (optarg[0] == '\0') usage_error("--out-dir needs a directory");
            opts->out_dir = optarg;
            seen->out_dir = true;
            break;
        case OPT_IDLE:
            opts->idle_ms = parse_int_in(optarg, "--idle", 1, MAX_IDLE_MS);
            seen->idle = true;
            break;
        case OPT_KEYS:
            // A second --keys replaces the steps of the first and does not add to them.
            opts->keys = parse_keys(optarg);
            seen->keys = true;
            break;
        case OPT_WAIT:
            check_wait_regex(optarg);
            opts->wait_regex = optarg;
            seen->wait = true;
            break;
        case OPT_QUIT_KEYS:
            opts->quit_keys = parse_keys(optarg);
            seen->quit_keys = true;
            break;
        case OPT_SCRIPT:
            // The script's path shares the field that a FILE operand uses. check_mode refuses
            // operands beside --script, so the path is not overwritten there.
            opts->input = optarg;
            opts->script = true;
            seen->script = true;
            break;
        case OPT_RECORD:
            opts->record = true;
            seen->record = true;
            break;
        case OPT_TMUX_STATUS:
            opts->tmux_status = true;
            seen->tmux_status = true;
            break;
        case OPT_TERM:
            if (optarg[0] == '\0') usage_error("--term needs a terminal type");
            opts->term_name = optarg;
            seen->term = true;
            break;
        case OPT_COMPARE:
            if (optarg[0] == '\0') usage_error("--compare needs a golden file");
            opts->compare = optarg;
            break;
        case OPT_DIFF_OUT:
            if (optarg[0] == '\0') usage_error("--diff-out needs a path");
            opts->diff_out = optarg;
            break;
        case OPT_UPDATE: opts->update = true; break;
        case OPT_VERSION: printf("cellshot %s\n", CELLSHOT_VERSION); exit(0);
        case OPT_LIST_THEMES:
            for (size_t i = 0; const char *name = cellshot_theme_name(i); i++) puts(name);
            exit(0);
        case ':': usage_error("option '%s' needs a value", offending_option(argv));
        default: refuse_unknown(offending_option(argv));
        }
    }
}

// Whether text ends in `end`, in either case (shot.PNG is a PNG).
bool ends_with(std::string_view text, std::string_view end)
{
    // The text must be longer than the ending, so a path that is just ".png" has no extension
    // here, while "a.png" has one.
    return text.size() > end.size() && strncasecmp(text.data() + text.size() - end.size(), end.data(), end.size()) == 0;
}

// The format the path's extension names, or null (PNG, the default).
const char *format_of_path(const char *path)
{
    // A missing -o gives a null path; as an empty name it matches no extension and the result is
    // null.
    const std::string name = path != nullptr ? path : "";
    for (size_t i = 0; const cellshot_format *f = cellshot_format_at(i); i++) {
        // The list is separated by spaces. One more at the end lets the loop below find the last
        // extension in the same way as the others: "x y " yields "x", then "y".
        const std::string extensions = std::string(f->extensions) + " ";
        for (size_t at = 0, end; (end = extensions.find(' ', at)) != std::string::npos; at = end + 1) {
            const std::string ext = extensions.substr(at, end - at);
            // An empty piece, from an empty list or two spaces in a row, would count as the ending
            // of any name that is not empty, so it is skipped. The first format in the library's
            // order that matches wins.
            if (!ext.empty() && ends_with(name, ext)) return f->name;
        }
    }
    return nullptr;
}

// The golden file's format, from its extension; a usage error for others.
void check_compare(const Seen &seen, Options *opts)
{
    // Without a golden file there is nothing to check except that the two options depending on one
    // were not given.
    if (opts->compare == nullptr) {
        if (opts->diff_out != nullptr) usage_error("--diff-out needs --compare");
        if (opts->update) usage_error("--update needs --compare");
        return;
    }
    const char *format = format_of_path(opts->compare);
    // Recognises a PNG golden file by itself when the table lookup found nothing for the path. The
    // length test keeps the subtraction inside the string.
    if (format == nullptr && strlen(opts->compare) > 4 && strcmp(opts->compare + strlen(opts->compare) - 4, ".png") == 0)
        format = "png";
    // These are the library's format names and not extensions: a golden file ending in .ans is
    // compared as "ansi".
    const bool comparable = format != nullptr && (strcmp(format, "txt") == 0 || strcmp(format, "ansi") == 0 ||
                                                  strcmp(format, "png") == 0);
    if (!comparable)
        usage_error("--compare takes a golden file ending in .txt, .ans or .png, not '%s'", opts->compare);
    if (opts->output != nullptr) usage_error("-o cannot be used with --compare: the picture is compared, not written");
    if (seen.out_dir) usage_error("--compare pictures one input, not --out-dir's files");
    if (seen.tmux && seen.classic) usage_error("--compare cannot be used with --tmux --classic");
    if (opts->record) usage_error("--record cannot be used with --compare: a golden check compares one picture");
    if (seen.format) usage_error("--format cannot be used with --compare: the golden file's extension names it");
    opts->golden_format = format;
    // Set last, so it is the format setting_text finds. With --format and -o both refused above,
    // check_mode adds no other after it.
    opts->settings.push_back(Setting{"format", format});
}

// Runs after the whole command line is read, so the order in which options were given does not
// matter. It refuses combinations first, then adds the settings that follow from others, and picks
// the mode at the end.
void check_mode(const Seen &seen, int operands, char **operand, Options *opts)
{
    // Goes first because it may add the format setting, which must be in place before the rest of
    // the function deals with formats.
    check_compare(seen, opts);
    if (seen.exec && seen.tmux) usage_error("--exec and --tmux cannot be used together");
    if ((seen.out_dir || seen.jobs) && (seen.exec || seen.tmux))
        usage_error("--out-dir and -j picture files, not --exec or --tmux");
    // Without --tmux, --last is the library's: the last rows of content.
    if (seen.last && !seen.tmux) opts->settings.push_back(Setting{"last", std::to_string(opts->last_rows)});
    if (seen.timeout && !seen.exec) usage_error("--timeout needs --exec");
    if (seen.term && !seen.exec) usage_error("--term needs --exec");
    if (seen.tmux_status && !seen.tmux) usage_error("--tmux-status needs --tmux");
    if (seen.tmux_status && seen.last) usage_error("--last cannot be used with --tmux-status: the pane is shown whole");
    if (seen.tmux_status && seen.classic) usage_error("--tmux-status cannot be used with --classic");
    // Quiet output is waited for in two cases, a command's run and the tmux client shown by
    // --tmux-status, so either option satisfies this.
    if (seen.idle && !seen.exec && !seen.tmux_status) usage_error("--idle needs --exec or --tmux-status");
    if (seen.keys && !seen.exec) usage_error("--keys needs --exec");
    if (seen.wait && !seen.exec) usage_error("--wait needs --exec");
    if (seen.quit_keys && !seen.exec) usage_error("--quit-keys needs --exec");
    if (seen.record && !seen.exec) usage_error("--record needs --exec");
    if (seen.record && seen.classic) usage_error("--record cannot be used with --classic");
    if (seen.script && (seen.exec || seen.tmux || seen.out_dir || operands > 0))
        usage_error("--script runs a session script alone: no --exec, --tmux, --out-dir or FILE");
    if (seen.script && seen.classic) usage_error("--script cannot be used with --classic");
    // Kept as a flag of its own besides the "emulation" setting that --classic has already stored.
    opts->classic = seen.classic;
    // The output's extension names its format, unless --format says
    // otherwise; PNG is the default anyway.
    if (const char *format = format_of_path(opts->output); format != nullptr && !seen.format)
        opts->settings.push_back(Setting{"format", format});
    if (seen.record) {  // refused before the command runs, not after
        // Asked after the extension's format was added above, so "-o run.gif" is judged as gif, an
        // explicit --format is judged before any extension, and with neither the run is a PNG.
        const cellshot_format *format = format_named(setting_text(*opts, "format", "png"));
        if (format != nullptr && !format->animated)
            usage_error("cannot record the run as %s: animations are %s", format->name, format_list(true).c_str());
    }
    // A PNG named .cast would be taken for the recording a user asked for.
    if (opts->output != nullptr && !seen.format && ends_with(opts->output, ".cast"))
        usage_error("cannot write %s: an asciicast recording is a session script's Output, not -o's",
                    opts->output);
    // The mode is chosen in a fixed order: tmux, command, several files, then a single text. The
    // checks above have made sure that the first two do not meet.
    if (seen.tmux) {
        if (seen.title && seen.classic)
            usage_error("--title cannot be used with --tmux --classic: the title names the session");
        if (seen.cols) usage_error("--cols cannot be used with --tmux: the pane has its own size");
        if (seen.rows) usage_error("--rows cannot be used with --tmux: use --last");
        if (operands > 0) usage_error("unexpected argument '%s' with --tmux", operand[0]);
        opts->mode = Mode::TMUX;
    } else if (seen.exec) {
        if (operands == 0) usage_error("--exec needs a command to run");
        // Points at the command's name inside argv. argv ends with a null pointer, so the
        // command's words end with it too and no count has to be stored.
        opts->command = operand;
        opts->mode = Mode::EXEC;
    } else if (operands > 1 || seen.out_dir || seen.jobs) {
        // This branch is also reached with a single file when --out-dir or -j was given, so "-j 4
        // a.txt" without a directory is refused here.
        if (!seen.out_dir) usage_error("several files need --out-dir for their pictures");
        if (opts->output != nullptr) usage_error("-o cannot be used with --out-dir: each file gets its own picture");
        if (operands == 0) usage_error("--out-dir needs the files to picture");
        for (int i = 0; i < operands; i++)
            if (strcmp(operand[i], "-") == 0) usage_error("standard input cannot be one of several files");
        // The list is the tail of argv and ends at its null pointer, as the command's words do.
        opts->files = operand;
        opts->mode = Mode::FILES;
    } else {
        // With no operand the input keeps what it had: its default, or the path that --script
        // stored. A session script thus also gets the TEXT mode, and the script flag tells it
        // apart.
        if (operands == 1) opts->input = operand[0];
        opts->mode = Mode::TEXT;
    }
}

}  // namespace

// Searches from the end, so the latest of repeated settings wins: after "-c 80 -c 100" the key
// "cols" gives "100". The fallback must not be null, as it is turned into a string.
std::string setting_text(const Options &opts, const char *key, const char *fallback)
{
    for (auto it = opts.settings.rbegin(); it != opts.settings.rend(); ++it)
        if (strcmp(it->key, key) == 0) return it->value;
    return fallback;
}

// An absent setting and an empty value both give the fallback. The text is read up to its first
// character that is no digit, so a "1.5" would give 1; keys that allow fractions are better read
// with setting_text.
int setting_int(const Options &opts, const char *key, int fallback)
{
    const std::string value = setting_text(opts, key, "");
    return value.empty() ? fallback : atoi(value.c_str());
}

// For sizes where 0 asks for the default: "-c 0" gives the fallback, just as leaving the option
// out does.
int setting_size(const Options &opts, const char *key, int fallback)
{
    const int size = setting_int(opts, key, fallback);
    return size > 0 ? size : fallback;
}

// The name must match exactly, letter case included. An unknown name gives null, which callers
// must test before using the result; a pointer that is returned belongs to the library's table.
const cellshot_format *format_named(const std::string &name)
{
    for (size_t i = 0; const cellshot_format *f = cellshot_format_at(i); i++)
        if (name == f->name) return f;
    return nullptr;
}

// Joins the names for a message: one gives "a", two give "a or b" and three give "a, b or c". No
// match gives an empty string.
std::string format_list(bool animated_only)
{
    std::vector<std::string> names;
    for (size_t i = 0; const cellshot_format *f = cellshot_format_at(i); i++)
        if (!animated_only || f->animated) names.push_back(f->name);
    std::string list;
    for (size_t i = 0; i < names.size(); i++)
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return list;
}

// Reads argv in up to two passes and then checks the result as a whole. It returns only for a
// usable command line; --help, --version, --list-themes and errors end the program on the way.
Options parse_options(int argc, char **argv)
{
    Options opts;
    Seen seen;
    // Options up to the first operand decide whether it starts a command;
    // otherwise operands and options may mix, and argv is read again so.
    parse_pass(argc, argv, true, &opts, &seen);
    if (!seen.exec) {
        // Both are cleared because the second pass reads every option again from the start;
        // without this each setting from the first pass would be stored twice.
        opts = Options();
        seen = Seen();
        parse_pass(argc, argv, false, &opts, &seen);
    }
    // optind is where the last pass left it, at the first operand: "cellshot --exec ls -l" has
    // argc 4 and optind 2, so two operands, "ls" and "-l", are handed over.
    check_mode(seen, argc - optind, argv + optind, &opts);
    return opts;
}

}  // namespace cellshot_tool
