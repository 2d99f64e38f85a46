// Prints libvterm's screen after a byte stream as a cell dump (cell_dump.h),
// the second opinion of the differential test. Same use as tests/xterm/dump.mjs:
//
//   cellshot_vterm_dump [--cols N] [--rows N] FILE    one stream, one write (80 x 24)
//   cellshot_vterm_dump --batch FILE                  many streams, each in its recorded writes
//
// The screen goes through a CellRows and celldump(), the path our emulation's
// screen takes. What libvterm (0.1.4, Debian's) can't tell, and so never
// dumps: dim, conceal and overline (its screen cell has no such bits; the
// state parses SGR 2, 8 and 53 and drops them), underline styles beyond
// single, double and curly, and the underline colour (SGR 58/59). Colours
// keep their source: VTERM_COLOR_DEFAULT_FG/BG is "d", an indexed colour is
// its palette index whether it came from 30-37, 90-97 or 38;5, RGB is RGB.
// The cursor is libvterm's state's; at a pending wrap it stays on the last column.
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cell_dump.h"
#include "streams.h"

using namespace cellshot;
using namespace cellshot::test;

namespace {

struct VTermFree {
    void operator()(VTerm *vt) const { vterm_free(vt); }
};

struct ScreenState {
    bool alt = false;
};

int on_termprop(VTermProp prop, VTermValue *val, void *user)
{
    if (prop == VTERM_PROP_ALTSCREEN) static_cast<ScreenState *>(user)->alt = val->boolean;
    return 1;
}

void discard_output(const char *, size_t, void *) {}

Color vterm_color(const VTermColor &c, bool is_default)
{
    if (is_default) return COLOR_OF_DEFAULT;
    if (VTERM_COLOR_IS_INDEXED(&c)) return color_palette(c.indexed.idx);
    return color_rgb(Rgb{c.rgb.red, c.rgb.green, c.rgb.blue});
}

Style vterm_style(const VTermScreenCell &cell)
{
    Style s = DEFAULT_STYLE;
    s.fg = vterm_color(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
    s.bg = vterm_color(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
    if (cell.attrs.bold) s.attrs |= ATTR_BOLD;
    if (cell.attrs.italic) s.attrs |= ATTR_ITALIC;
    if (cell.attrs.blink) s.attrs |= ATTR_BLINK;
    if (cell.attrs.reverse) s.attrs |= ATTR_REVERSE;
    if (cell.attrs.strike) s.attrs |= ATTR_STRIKE;
    // VTERM_UNDERLINE_SINGLE, _DOUBLE, _CURLY are 1, 2, 3, as ours.
    s.underline = uint8_t(cell.attrs.underline);
    return s;
}

// The screen of libvterm after the stream, as a dump.
std::string dump_stream(const Stream &stream)
{
    std::unique_ptr<VTerm, VTermFree> vt(vterm_new(stream.rows, stream.cols));
    if (!vt) return {};
    vterm_set_utf8(vt.get(), 1);
    vterm_output_set_callback(vt.get(), discard_output, nullptr);  // replies to queries
    VTermScreen *screen = vterm_obtain_screen(vt.get());
    ScreenState state;
    VTermScreenCallbacks callbacks{};
    callbacks.settermprop = on_termprop;
    vterm_screen_set_callbacks(screen, &callbacks, &state);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);

    size_t pos = 0;
    for (size_t n : stream.writes) {
        vterm_input_write(vt.get(), stream.bytes.data() + pos, n);
        pos += n;
    }

    std::vector<Cell> cells(size_t(stream.rows) * size_t(stream.cols), BLANK_CELL);
    std::vector<uint32_t> points, starts{0};
    for (int r = 0; r < stream.rows; r++) {
        for (int c = 0; c < stream.cols; c++) {
            VTermScreenCell vc;
            vterm_screen_get_cell(screen, VTermPos{r, c}, &vc);
            Cell &cell = cells[size_t(r) * size_t(stream.cols) + size_t(c)];
            cell.style = vterm_style(vc);
            if (vc.chars[0] == uint32_t(-1)) {  // the second cell of a wide character
                cell.text = ' ';
                cell.width = 0;
                continue;
            }
            cell.width = uint8_t(vc.width == 2 ? 2 : 1);
            int n = 0;
            while (n < VTERM_MAX_CHARS_PER_CELL && vc.chars[n]) n++;
            if (n <= 1) {
                cell.text = n ? vc.chars[0] : ' ';
                continue;
            }
            cell.text = CELL_CLUSTER | uint32_t(starts.size() - 1);
            points.insert(points.end(), vc.chars, vc.chars + n);
            starts.push_back(uint32_t(points.size()));
        }
    }
    std::vector<const Cell *> rows;
    for (int r = 0; r < stream.rows; r++) rows.push_back(&cells[size_t(r) * size_t(stream.cols)]);
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt.get()), &cursor);
    CellRows out{stream.cols,
                 stream.rows,
                 rows.data(),
                 ClusterTable{points.data(), starts.data(), uint32_t(starts.size() - 1)},
                 cursor.row,
                 cursor.col};
    return celldump(out, state.alt);
}

[[noreturn]] void usage_error(const std::string &message)
{
    std::cerr << "cellshot_vterm_dump: " << message << "\n";
    std::exit(2);
}

// A dump header alone with "failed": what the comparer reports and skips.
std::string failed_dump(const Stream &stream, const std::string &why)
{
    std::string header = "{\"cols\":" + std::to_string(stream.cols) + ",\"rows\":" + std::to_string(stream.rows) +
                         ",\"failed\":";
    append_json_string(header, why);
    return header + "}\n";
}

// libvterm 0.1.4 writes past its 16 CSI arguments, and then may loop for
// ever; its REP crashes after a wide character and hangs with no character
// before it. Such streams are not given to it: the reason, or null.
const char *beyond_libvterm(const std::string &bytes)
{
    const size_t n = bytes.size();
    for (size_t i = 0; i < n; i++) {
        const auto at = [&](size_t k) { return k < n ? static_cast<unsigned char>(bytes[k]) : 0u; };
        size_t p;
        if (at(i) == 0x1b && at(i + 1) == '[') p = i + 2;
        else if (at(i) == 0x9b) p = i + 1;
        else if (at(i) == 0xc2 && at(i + 1) == 0x9b) p = i + 2;
        else continue;
        int separators = 0;
        bool intermediate = false;
        for (; p < n && (at(p) < 0x40 || at(p) > 0x7e) && at(p) != 0x1b && at(p) != 0x18 && at(p) != 0x1a; p++) {
            if (at(p) == ';' || at(p) == ':') separators++;
            if (at(p) >= 0x20 && at(p) <= 0x2f) intermediate = true;
        }
        if (separators >= 15) return "more CSI parameters than libvterm 0.1.4 has room for";
        if (p < n && at(p) == 'b' && !intermediate) return "REP, which libvterm 0.1.4 can crash or hang on";
    }
    return nullptr;
}

// libvterm also crashes on a few other streams (ED after a UTF-8 encoded C1
// control, for one), so the streams run in a child process, one after the
// other, each with a time limit. The child sends each dump as its length
// in decimal, a newline and the dump. When it dies, the stream it was at
// gets a failed dump, and a new child goes on from the next one.
constexpr unsigned STREAM_SECONDS = 5;

bool write_all(int fd, const std::string &data)
{
    for (size_t done = 0; done < data.size();) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

[[noreturn]] void dump_in_child(const std::vector<Stream> &streams, size_t first, int fd)
{
    for (size_t i = first; i < streams.size(); i++) {
        alarm(STREAM_SECONDS);
        std::string dump;
        if (const char *why = beyond_libvterm(streams[i].bytes)) dump = failed_dump(streams[i], why);
        else dump = dump_stream(streams[i]);
        if (!write_all(fd, std::to_string(dump.size()) + "\n" + dump)) _exit(1);
    }
    _exit(0);
}

// Reads framed dumps from the child until it stops; returns how many.
size_t read_dumps_from_child(int fd, std::vector<std::string> &dumps)
{
    std::string data;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        data.append(buf, size_t(n));
    }
    size_t count = 0;
    for (size_t pos = 0;;) {
        size_t newline = data.find('\n', pos);
        if (newline == std::string::npos) break;
        size_t len = std::strtoul(data.c_str() + pos, nullptr, 10);
        if (len > data.size() - newline - 1) break;  // cut off by the child's death
        dumps.push_back(data.substr(newline + 1, len));
        count++;
        pos = newline + 1 + len;
    }
    return count;
}

std::vector<std::string> dump_streams(const std::vector<Stream> &streams)
{
    std::vector<std::string> dumps;
    while (dumps.size() < streams.size()) {
        int fds[2];
        if (pipe(fds) != 0) usage_error(std::string("pipe: ") + strerror(errno));
        pid_t pid = fork();
        if (pid < 0) usage_error(std::string("fork: ") + strerror(errno));
        if (pid == 0) {
            close(fds[0]);
            dump_in_child(streams, dumps.size(), fds[1]);
        }
        close(fds[1]);
        read_dumps_from_child(fds[0], dumps);
        close(fds[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (dumps.size() < streams.size() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            const Stream &stream = streams[dumps.size()];
            dumps.push_back(failed_dump(stream, WIFSIGNALED(status)
                                                    ? std::string("libvterm died of ") + strsignal(WTERMSIG(status))
                                                    : "libvterm's child failed"));
        }
    }
    return dumps;
}

int size_argument(const char *text)
{
    char *end;
    long n = std::strtol(text, &end, 10);
    if (*end || n < 1 || n > 500) usage_error("--cols and --rows take 1..500");
    return int(n);
}

}  // namespace

int main(int argc, char **argv)
{
    Stream single;
    bool batch = false;
    const char *file = nullptr;
    for (int i = 1; i < argc; i++) {
        if ((!strcmp(argv[i], "--cols") || !strcmp(argv[i], "--rows")) && i + 1 < argc) {
            (argv[i][2] == 'c' ? single.cols : single.rows) = size_argument(argv[i + 1]);
            i++;
        } else if (!strcmp(argv[i], "--batch")) {
            batch = true;
        } else if (!file) {
            file = argv[i];
        } else {
            usage_error(std::string("unexpected argument: ") + argv[i]);
        }
    }
    if (!file) usage_error("usage: cellshot_vterm_dump [--cols N] [--rows N] [--batch] FILE");

    std::string data;
    if (!strcmp(file, "-")) {
        data.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) usage_error(std::string("can't read ") + file);
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::vector<Stream> streams;
    if (batch) {
        if (!parse_batch(data, streams)) usage_error(std::string(file) + ": not a well-formed batch file");
    } else {
        single.bytes = data;
        single.writes = {data.size()};
        streams.push_back(single);
    }
    std::string out;
    std::vector<std::string> dumps = dump_streams(streams);
    for (size_t i = 0; i < dumps.size(); i++) {
        if (i) out += "---\n";
        out += dumps[i];
    }
    fwrite(out.data(), 1, out.size(), stdout);
    return ferror(stdout) ? 1 : 0;
}
