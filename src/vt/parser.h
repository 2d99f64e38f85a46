// The byte parser of the terminal emulation: UTF-8 decoding and the DEC
// ANSI parser's state machine (ground, escape, escape intermediate, CSI
// entry/param/intermediate/ignore, DCS entry/param/intermediate/ignore/
// passthrough, OSC string, and SOS/PM/APC strings). It only moves between
// states and hands out what it recognised; terminal.cpp gives it meaning.
//
// The parser is resumable at any byte: every partial code point and
// sequence lives in VtParser, so feeding a stream in any split gives the
// same actions as feeding it whole. Code points U+0080 to U+009F (UTF-8
// C2 80 to C2 9F) are the C1 controls, as in xterm's UTF-8 mode; the raw
// bytes 0x80 to 0x9F are not UTF-8 and decode as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/csi.h"

namespace cellshot {

enum VtState : uint8_t {
    VT_GROUND,
    VT_ESCAPE,
    VT_ESCAPE_INTERMEDIATE,
    VT_CSI_ENTRY,
    VT_CSI_PARAM,
    VT_CSI_INTERMEDIATE,
    VT_CSI_IGNORE,
    VT_DCS_ENTRY,
    VT_DCS_PARAM,
    VT_DCS_INTERMEDIATE,
    VT_DCS_IGNORE,
    VT_DCS_PASSTHROUGH,
    VT_OSC_STRING,
    VT_SOS_PM_APC_STRING,
};

// What vt_feed recognised.
enum VtAction : uint8_t {
    VT_NONE,          // the bytes were consumed without a complete action
    VT_PRINT,         // text[0..text_len): graphic code points
    VT_EXECUTE,       // a C0 or C1 control, in `control`
    VT_ESC_DISPATCH,  // an escape sequence: `collect` and `final`
    VT_CSI_DISPATCH,  // a control sequence: `collect`, `args` and `final`
    VT_OSC_DISPATCH,  // an OSC string ended: string[0..string_len), unless string_cancelled
    VT_DCS_DISPATCH,  // a DCS string ended: `string_collect`, `final`, string[0..string_len), unless string_cancelled
};

constexpr int VT_TEXT_MAX = 256;         // code points per VT_PRINT
constexpr int VT_PARAMS_MAX = 32;        // fields before ':' sub-parameters; later ones are dropped
constexpr size_t VT_STRING_MAX = 8192;   // bytes of an OSC string; a longer one is dropped whole
constexpr uint32_t VT_COLLECT_OVERFLOW = 0xFFFFFFFFu;  // more than 3 leader and intermediate bytes

// The leader and intermediate bytes of a sequence packed one byte each,
// first byte highest: CSI ? $ p collects '?' << 8 | '$'.
constexpr uint32_t vt_collect(char a, char b = 0)
{
    return b ? (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 8) | static_cast<uint8_t>(b)
             : static_cast<uint8_t>(a);
}

struct VtParser {
    VtState state;

    // A UTF-8 sequence begun in an earlier write.
    uint32_t utf8_cp;
    uint8_t utf8_left;  // continuation bytes still expected
    uint8_t utf8_min;   // the lowest and highest allowed value of the next
    uint8_t utf8_max;   // continuation byte (they rule out overlong forms)

    // The sequence being read.
    uint32_t collect;
    CsiArgs args;
    int params;  // fields not marked CSI_ARG_SUB, counting those dropped

    // The action's data, valid until the next vt_feed.
    uint32_t final;
    uint32_t control;
    uint32_t string_collect;  // a DCS string's leader and intermediate bytes, as `collect` had them
    bool string_by_bel;     // the OSC string ended with BEL (replies end the same way)
    bool string_cancelled;  // ended by CAN or SUB, or too long: to be ignored
    bool string_overflow;
    size_t string_len;
    uint8_t string[VT_STRING_MAX];
    int text_len;
    uint32_t text[VT_TEXT_MAX];
};

// Ground state, nothing pending.
void vt_init(VtParser *vt);

// Reads bytes up to the next action and returns how many it consumed (at
// least 1 when len > 0, and never more than len), with the action in
// *action. A run of text is handed out when a control interrupts it (whose
// bytes are then left for the next call), when text[] is full or when the
// bytes run out, so nothing printable is left waiting after a write.
size_t vt_feed(VtParser *vt, const uint8_t *bytes, size_t len, VtAction *action);

}  // namespace cellshot
