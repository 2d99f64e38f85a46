// Byte streams for the differential test against xterm.js: what a program
// could send a terminal, generated from a seed out of a grammar of the
// sequences the terminal emulation handles, together with the sizes of the
// writes that deliver it. The same stream and the same writes go to every
// side (xterm.js, libvterm, our emulation), so any split the emulation must
// resume at is exercised everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cellshot {
namespace test {

// The kinds of sequence the grammar produces; a stream records the kinds it
// used, so that a difference can be traced to the few kinds its stream had.
enum Feature : uint8_t {
    F_TEXT,          // ASCII and other narrow text, CR LF
    F_WIDE,          // CJK, fullwidth and emoji: two cells, wrapping early at the edge
    F_COMBINING,     // combining marks, also after a wide character and at a line start
    F_SCRIPT,        // Hangul jamo and Indic clusters
    F_ZWJ,           // ZWJ sequences
    F_VARIATION,     // VS15 and VS16
    F_REGIONAL,      // regional indicator pairs (flags)
    F_ZERO_WIDTH,    // ZWSP, BOM, soft hyphen
    F_BAD_UTF8,      // invalid UTF-8
    F_C0,            // C0 controls (BS, HT, LF, VT, FF, CR, BEL, NUL and the rest) and DEL
    F_CANCEL,        // CAN and SUB inside sequences
    F_C1,            // 8-bit C1 controls, raw and UTF-8 encoded
    F_CURSOR,        // CUU CUD CUF CUB CNL CPL CHA HPA HPR VPA VPR CUP HVP
    F_SAVE,          // DECSC DECRC, CSI s, CSI u
    F_INDEX,         // IND NEL RI
    F_ERASE,         // ED EL ECH
    F_EDIT,          // ICH DCH IL DL
    F_SCROLL,        // SU SD DECSTBM
    F_REP,           // REP
    F_INSERT,        // insert mode (IRM)
    F_ORIGIN,        // origin mode (DECOM)
    F_AUTOWRAP,      // autowrap mode (DECAWM)
    F_SHOW_CURSOR,   // DECTCEM
    F_ALT_SCREEN,    // 1049, 1047, 47, 1048
    F_CHARSET,       // G0/G1 designation, DEC special graphics, SO/SI
    F_SGR,           // the attributes and the 16 colours
    F_SGR_SEMI,      // 38/48 with ';'
    F_SGR_COLON,     // 38/48 with ':'
    F_UNDERLINE,     // underline styles 4:0-4:5, 21, 24
    F_UL_COLOR,      // underline colour 58/59
    F_OSC,           // OSC 0 1 2 4 8 10 11 12 52 104 and unknown ones
    F_DCS,           // DCS strings
    F_SOS_PM_APC,    // SOS, PM and APC strings
    F_TABS,          // HT HTS TBC CHT CBT
    F_DECALN,        // DECALN
    F_QUERY,         // DA1 DA2 DSR DECRQM XTVERSION window reports
    F_NO_EFFECT,     // mouse, paste and focus modes, DECCKM, XTMODKEYS, DECSCUSR
    F_UNKNOWN,       // unknown or malformed CSI and ESC sequences
    F_RESET,         // RIS, DECSTR
    FEATURE_COUNT
};

// The feature's name, as reports print it ("wide", "sgr-colon", ...).
const char *feature_name(Feature f);

struct Stream {
    std::string name;
    int cols = 80, rows = 24;
    std::string bytes;
    std::vector<size_t> writes;  // sizes of the writes, adding up to bytes.size()
    uint64_t features = 0;       // 1 << Feature for each kind used
};

// The stream of a seed: a terminal size (mostly small, so that wrapping and
// scrolling happen often), a few features besides text, tens of sequences,
// and random write sizes. The same seed gives the same stream everywhere.
Stream generate_stream(uint64_t seed);

// Random write sizes adding up to total: single bytes, short and longer
// runs, the rest at once, or now and then the whole in one write.
std::vector<size_t> random_writes(uint64_t seed, size_t total);

// The batch file that tests/xterm/dump.mjs and vterm_dump read:
//   cellstreams 1\n
//   then per stream: stream NAME COLS ROWS LEN1 LEN2 ...\n, the bytes, \n
std::string batch_file(const std::vector<Stream> &streams);

// Reads a batch file back; false when it is malformed.
bool parse_batch(const std::string &data, std::vector<Stream> &streams);

// A change to a stream's bytes: the len bytes at pos become `with`.
struct StreamEdit {
    size_t pos, len;
    std::string with;
};

// The stream with the edits made (sorted by pos, not overlapping), in the
// same writes: a write that ended inside an edited run ends after its
// replacement, and writes left empty go.
Stream edited(const Stream &s, const std::vector<StreamEdit> &edits);

// Bytes as C string text, octal escapes outside printable ASCII ("\033[1mA\015\012"),
// for messages that can be pasted into a test.
std::string escaped(const std::string &bytes);

}  // namespace test
}  // namespace cellshot
