// The classic emulation's escape sequences: framing CSI control sequences,
// OSC strings and two-byte escapes, and acting on the control sequences.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/csi.h"
#include "classic/grid.h"

namespace cellshot {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t BEL = 0x07;

enum EscapeKind {
    ESCAPE_CUT,       // the text ends inside the sequence: nothing after it is read
    ESCAPE_TWO_BYTE,  // ESC and one more byte, whatever it is
    ESCAPE_CSI,       // ESC [ parameter bytes, final byte
    ESCAPE_OSC,       // ESC ] string, ended by BEL or ESC '\'
};

// Where one escape sequence lies in the text; positions index the text.
struct EscapeFrame {
    EscapeKind kind;
    size_t end;         // first byte after the sequence (ESCAPE_CUT: len)
    size_t params;      // CSI: first parameter byte
    size_t final_byte;  // CSI: the final byte, right after the parameter bytes
};

// Frames the sequence whose ESC is at text[p], p < len. Interpreter and size
// detection both use it, so they agree on which bytes are not text.
EscapeFrame escape_frame(const uint8_t *text, size_t len, size_t p);

// Splits parameter bytes (digits, ':', ';' and '?') into fields at ':' and
// ';'. A field's value is its leading digits, saturating; 0 when it has none
// (CSI_ARG_PARTIAL); CSI_ARG_MISSING when it is empty.
CsiArgs csi_args_parse(const uint8_t *params, size_t len);

// Reads the sequence at text[p] (an ESC), applies it to the grid and returns
// the position to continue at; len when the text ends inside the sequence.
size_t escape_read(const uint8_t *text, size_t len, size_t p, CellGrid *grid);

}  // namespace cellshot
