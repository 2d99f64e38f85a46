// The parser follows the DEC ANSI state diagram as xterm.js lays it out, on
// decoded code points. Where it departs from the diagram or from xterm.js,
// and why, is tests/vt/departures.md.
#include "vt/parser.h"

#include <cstring>

namespace cellshot {

namespace {

constexpr uint32_t REPLACEMENT = 0xFFFD;
constexpr uint32_t BOM = 0xFEFF;

constexpr uint32_t BEL = 0x07;
constexpr uint32_t CAN = 0x18;
constexpr uint32_t SUB = 0x1A;
constexpr uint32_t ESC = 0x1B;
constexpr uint32_t DEL = 0x7F;
constexpr uint32_t C1_DCS = 0x90;
constexpr uint32_t C1_SOS = 0x98;
constexpr uint32_t C1_CSI = 0x9B;
constexpr uint32_t C1_ST = 0x9C;
constexpr uint32_t C1_OSC = 0x9D;
constexpr uint32_t C1_PM = 0x9E;
constexpr uint32_t C1_APC = 0x9F;

// C0 controls that are acted on in ground and inside sequences.
bool is_executable(uint32_t cp) { return cp < 0x18 || cp == 0x19 || (cp >= 0x1C && cp < 0x20); }

bool is_printable(uint32_t cp) { return (cp >= 0x20 && cp < DEL) || cp >= 0xA0; }

void clear_sequence(VtParser *vt)
{
    vt->collect = 0;
    vt->args.count = 1;
    vt->args.value[0] = CSI_ARG_MISSING;
    vt->args.flags[0] = 0;
    vt->params = 1;
}

void collect(VtParser *vt, uint32_t cp)
{
    if (vt->collect > 0xFFFFu) vt->collect = VT_COLLECT_OVERFLOW;
    else vt->collect = vt->collect << 8 | cp;
}

// A digit, ';' or ':' of a CSI or DCS parameter string.
inline void param(VtParser *vt, uint32_t cp)
{
    CsiArgs &a = vt->args;
    if (cp <= '9') {
        if (vt->params > VT_PARAMS_MAX) return;
        int32_t &v = a.value[a.count - 1];
        const int32_t digit = static_cast<int32_t>(cp - '0');
        if (v == CSI_ARG_MISSING) v = 0;
        v = v > (CSI_ARG_LIMIT - digit) / 10 ? CSI_ARG_LIMIT : v * 10 + digit;
        return;
    }
    const bool sub = cp == ':';
    if (!sub && vt->params >= VT_PARAMS_MAX) {
        vt->params++;  // counts on, so that what follows it is dropped too
        return;
    }
    if (vt->params > VT_PARAMS_MAX || a.count >= CSI_ARGS_MAX) return;
    if (!sub) vt->params++;
    a.value[a.count] = CSI_ARG_MISSING;
    a.flags[a.count] = sub ? CSI_ARG_SUB : 0;
    a.count++;
}

void string_start(VtParser *vt)
{
    vt->string_len = 0;
    vt->string_overflow = false;
}

void string_put(VtParser *vt, uint32_t cp)
{
    uint8_t buf[4];
    size_t n;
    if (cp < 0x80) {
        buf[0] = static_cast<uint8_t>(cp);
        n = 1;
    } else if (cp < 0x800) {
        buf[0] = static_cast<uint8_t>(0xC0 | cp >> 6);
        buf[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        buf[0] = static_cast<uint8_t>(0xE0 | cp >> 12);
        buf[1] = static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F));
        buf[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        buf[0] = static_cast<uint8_t>(0xF0 | cp >> 18);
        buf[1] = static_cast<uint8_t>(0x80 | (cp >> 12 & 0x3F));
        buf[2] = static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F));
        buf[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        n = 4;
    }
    if (vt->string_overflow || vt->string_len + n > VT_STRING_MAX) {
        vt->string_overflow = true;
        return;
    }
    memcpy(vt->string + vt->string_len, buf, n);
    vt->string_len += n;
}

VtAction to_state(VtParser *vt, VtState state, VtAction action = VT_NONE)
{
    vt->state = state;
    return action;
}

// What a code point does whatever the state (the diagram's "anywhere"):
// false when the state decides instead.
bool anywhere(VtParser *vt, uint32_t cp, VtAction *action)
{
    switch (cp) {
    case CAN:
    case SUB:
        vt->control = cp;
        *action = to_state(vt, VT_GROUND, VT_EXECUTE);
        return true;
    case ESC:
        clear_sequence(vt);
        *action = to_state(vt, VT_ESCAPE);
        return true;
    case C1_ST:
        *action = to_state(vt, VT_GROUND);
        return true;
    case C1_CSI:
        clear_sequence(vt);
        *action = to_state(vt, VT_CSI_ENTRY);
        return true;
    case C1_DCS:
        clear_sequence(vt);
        *action = to_state(vt, VT_DCS_ENTRY);
        return true;
    case C1_OSC:
        string_start(vt);
        *action = to_state(vt, VT_OSC_STRING);
        return true;
    case C1_SOS:
    case C1_PM:
    case C1_APC:
        *action = to_state(vt, VT_SOS_PM_APC_STRING);
        return true;
    default:
        if (cp >= 0x80 && cp < 0xA0) {  // the other C1 controls
            vt->control = cp;
            *action = to_state(vt, VT_GROUND, VT_EXECUTE);
            return true;
        }
        return false;
    }
}

VtAction execute(VtParser *vt, uint32_t cp)
{
    vt->control = cp;
    return VT_EXECUTE;
}

VtAction step_escape(VtParser *vt, uint32_t cp)
{
    if (is_executable(cp)) return execute(vt, cp);
    if (cp == DEL) return VT_NONE;
    if (cp >= 0x20 && cp < 0x30) {
        collect(vt, cp);
        return to_state(vt, VT_ESCAPE_INTERMEDIATE);
    }
    if (vt->state == VT_ESCAPE) {
        switch (cp) {
        case 'P':  // DCS
            clear_sequence(vt);
            return to_state(vt, VT_DCS_ENTRY);
        case '[':  // CSI
            clear_sequence(vt);
            return to_state(vt, VT_CSI_ENTRY);
        case ']':  // OSC
            string_start(vt);
            return to_state(vt, VT_OSC_STRING);
        case 'X':  // SOS
        case '^':  // PM
        case '_':  // APC
            return to_state(vt, VT_SOS_PM_APC_STRING);
        default:
            break;
        }
    }
    if (cp >= 0x30 && cp < DEL) {
        vt->final = cp;
        return to_state(vt, VT_GROUND, VT_ESC_DISPATCH);
    }
    return to_state(vt, VT_GROUND);  // a non-ASCII character ends the escape
}

VtAction step_csi(VtParser *vt, uint32_t cp)
{
    if (is_executable(cp)) return execute(vt, cp);
    if (cp == DEL) return VT_NONE;
    if (cp >= 0x40 && cp < DEL) {
        vt->final = cp;
        return to_state(vt, VT_GROUND, vt->state == VT_CSI_IGNORE ? VT_NONE : VT_CSI_DISPATCH);
    }
    if (cp >= 0xA0) return vt->state == VT_CSI_IGNORE ? VT_NONE : to_state(vt, VT_GROUND);
    switch (vt->state) {
    case VT_CSI_ENTRY:
        if (cp >= '<') {  // a leader: < = > ?
            collect(vt, cp);
            return to_state(vt, VT_CSI_PARAM);
        }
        [[fallthrough]];  // digits, ':' and ';' as in CSI_PARAM, and intermediates
    case VT_CSI_PARAM:
        if (cp >= '0' && cp <= ';') {
            param(vt, cp);
            return to_state(vt, VT_CSI_PARAM);
        }
        if (cp >= '<') return to_state(vt, VT_CSI_IGNORE);
        collect(vt, cp);
        return to_state(vt, VT_CSI_INTERMEDIATE);
    case VT_CSI_INTERMEDIATE:
        if (cp >= '0') return to_state(vt, VT_CSI_IGNORE);
        collect(vt, cp);
        return VT_NONE;
    default:  // VT_CSI_IGNORE
        return VT_NONE;
    }
}

VtAction step_dcs(VtParser *vt, uint32_t cp)
{
    if (is_executable(cp) || cp == DEL) return VT_NONE;
    if (vt->state == VT_DCS_IGNORE) return VT_NONE;
    if (cp >= 0xA0) return to_state(vt, VT_GROUND);
    if (cp >= 0x40) {
        vt->final = cp;
        string_start(vt);
        return to_state(vt, VT_DCS_PASSTHROUGH);
    }
    switch (vt->state) {
    case VT_DCS_ENTRY:
        if (cp >= '<') {
            collect(vt, cp);
            return to_state(vt, VT_DCS_PARAM);
        }
        [[fallthrough]];
    case VT_DCS_PARAM:
        if (cp >= '0' && cp <= ';') {
            param(vt, cp);
            return to_state(vt, VT_DCS_PARAM);
        }
        if (cp >= '<') return to_state(vt, VT_DCS_IGNORE);
        collect(vt, cp);
        return to_state(vt, VT_DCS_INTERMEDIATE);
    default:  // VT_DCS_INTERMEDIATE
        if (cp >= '0') return to_state(vt, VT_DCS_IGNORE);
        collect(vt, cp);
        return VT_NONE;
    }
}

// One decoded code point in the current state.
VtAction step(VtParser *vt, uint32_t cp)
{
    VtAction action = VT_NONE;
    switch (vt->state) {
    case VT_GROUND:
        if (is_executable(cp)) return execute(vt, cp);
        if (anywhere(vt, cp, &action)) return action;
        return VT_NONE;  // DEL
    case VT_ESCAPE:
    case VT_ESCAPE_INTERMEDIATE:
        if (anywhere(vt, cp, &action)) return action;
        return step_escape(vt, cp);
    case VT_CSI_ENTRY:
    case VT_CSI_PARAM:
    case VT_CSI_INTERMEDIATE:
    case VT_CSI_IGNORE:
        if (anywhere(vt, cp, &action)) return action;
        return step_csi(vt, cp);
    case VT_DCS_ENTRY:
    case VT_DCS_PARAM:
    case VT_DCS_INTERMEDIATE:
    case VT_DCS_IGNORE:
        if (anywhere(vt, cp, &action)) return action;
        return step_dcs(vt, cp);
    case VT_DCS_PASSTHROUGH:
        if (cp == ESC || cp == C1_ST || cp == CAN || cp == SUB) {
            vt->string_collect = vt->collect;
            vt->string_cancelled = cp == CAN || cp == SUB || vt->string_overflow;
            clear_sequence(vt);
            vt->state = cp == ESC ? VT_ESCAPE : VT_GROUND;
            return VT_DCS_DISPATCH;
        }
        if (anywhere(vt, cp, &action)) return action;
        if (is_printable(cp)) string_put(vt, cp);  // the content, for the few requests answered
        return VT_NONE;
    case VT_OSC_STRING:
        if (cp == BEL || cp == ESC || cp == C1_ST || cp == CAN || cp == SUB) {
            vt->string_by_bel = cp == BEL;
            vt->string_cancelled = cp == CAN || cp == SUB || vt->string_overflow;
            if (cp == ESC) clear_sequence(vt);
            vt->state = cp == ESC ? VT_ESCAPE : VT_GROUND;
            return VT_OSC_DISPATCH;
        }
        if (is_printable(cp) || cp == DEL) {
            string_put(vt, cp);
            return VT_NONE;
        }
        if (cp < 0x20) return VT_NONE;
        anywhere(vt, cp, &action);  // C1: the string is dropped
        return action;
    case VT_SOS_PM_APC_STRING:
        if (cp < 0x80 && cp != ESC && cp != CAN && cp != SUB) return VT_NONE;
        if (cp >= 0xA0) return VT_NONE;
        anywhere(vt, cp, &action);
        return action;
    }
    return VT_NONE;
}

// Continues a UTF-8 sequence with byte b. Returns true with *cp set when a
// code point is complete or invalid (U+FFFD); *used tells whether b was
// part of it (an invalid sequence leaves the byte that ended it unused).
bool utf8_continue(VtParser *vt, uint8_t b, uint32_t *cp, bool *used)
{
    if (b < vt->utf8_min || b > vt->utf8_max) {
        vt->utf8_left = 0;
        *cp = REPLACEMENT;
        *used = false;
        return true;
    }
    *used = true;
    vt->utf8_cp = vt->utf8_cp << 6 | (b & 0x3F);
    vt->utf8_min = 0x80;
    vt->utf8_max = 0xBF;
    if (--vt->utf8_left > 0) return false;
    *cp = vt->utf8_cp;
    return true;
}

// Starts a UTF-8 sequence with lead byte b (0x80 or above). Returns true
// with *cp when b is a code point by itself (always U+FFFD).
bool utf8_start(VtParser *vt, uint8_t b, uint32_t *cp)
{
    vt->utf8_min = 0x80;
    vt->utf8_max = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        vt->utf8_left = 1;
        vt->utf8_cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        vt->utf8_left = 2;
        vt->utf8_cp = b & 0x0F;
        if (b == 0xE0) vt->utf8_min = 0xA0;  // no overlong forms
        if (b == 0xED) vt->utf8_max = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        vt->utf8_left = 3;
        vt->utf8_cp = b & 0x07;
        if (b == 0xF0) vt->utf8_min = 0x90;
        if (b == 0xF4) vt->utf8_max = 0x8F;  // nothing above U+10FFFF
    } else {
        *cp = REPLACEMENT;
        return true;
    }
    return false;
}

}  // namespace

void vt_init(VtParser *vt)
{
    vt->state = VT_GROUND;
    vt->utf8_cp = 0;
    vt->utf8_left = 0;
    vt->utf8_min = 0x80;
    vt->utf8_max = 0xBF;
    clear_sequence(vt);
    vt->final = 0;
    vt->control = 0;
    vt->string_by_bel = false;
    vt->string_cancelled = false;
    string_start(vt);
    vt->text_len = 0;
}

size_t vt_feed(VtParser *vt, const uint8_t *bytes, size_t len, VtAction *action)
{
    vt->text_len = 0;
    size_t i = 0;
    size_t start = 0;  // where the code point being decoded began in bytes
    while (i < len) {
        // Printable ASCII in ground, the bulk of most streams.
        if (vt->state == VT_GROUND && vt->utf8_left == 0) {
            while (i < len && bytes[i] >= 0x20 && bytes[i] < DEL) {
                vt->text[vt->text_len++] = bytes[i++];
                if (vt->text_len == VT_TEXT_MAX) {
                    *action = VT_PRINT;
                    return i;
                }
            }
            if (i == len) break;
        }
        // Parameter digits and separators, the bulk of a control sequence.
        if ((vt->state == VT_CSI_PARAM || vt->state == VT_CSI_ENTRY) && vt->utf8_left == 0 &&
            bytes[i] >= '0' && bytes[i] <= ';') {
            vt->state = VT_CSI_PARAM;
            do param(vt, bytes[i++]);
            while (i < len && bytes[i] >= '0' && bytes[i] <= ';');
            if (i == len) break;
        }
        const uint8_t b = bytes[i];
        uint32_t cp;
        if (vt->utf8_left > 0) {
            bool used;
            if (!utf8_continue(vt, b, &cp, &used)) {
                i++;
                continue;
            }
            if (used) i++;
        } else if (b < 0x80) {
            start = i;
            cp = b;
            i++;
        } else {
            start = i;
            i++;
            if (!utf8_start(vt, b, &cp)) continue;
        }
        if (cp == BOM) continue;
        if (vt->state == VT_GROUND && is_printable(cp)) {
            vt->text[vt->text_len++] = cp;
            if (vt->text_len == VT_TEXT_MAX) {
                *action = VT_PRINT;
                return i;
            }
            continue;
        }
        if (vt->text_len > 0) {
            // The text first; this code point's bytes began in this call (only
            // the first code point of a call can begin in an earlier one, and
            // no text precedes that), so they are read again next time. An
            // invalid sequence's U+FFFD is printable and never gets here.
            *action = VT_PRINT;
            return start;
        }
        const VtAction act = step(vt, cp);
        if (act != VT_NONE) {
            *action = act;
            return i;
        }
    }
    *action = vt->text_len > 0 ? VT_PRINT : VT_NONE;
    return i;
}

}  // namespace cellshot
