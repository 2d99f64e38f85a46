// An asciicast reader (versions 2 and 3), fed bytes in pieces split
// anywhere and read a line at a time: the header, then one event per line.
// Version 2 gives each event's absolute time, version 3 the time since the
// event before; both come out as absolute seconds on the recording's
// clock. Output ("o"), resizes ("r", "COLSxROWS") and markers ("m") are
// events; input ("i") and codes it does not know are skipped, their time
// still counting. Text whose first line is not a JSON object with a
// "version" is not a recording: its bytes come out unchanged as text.
//
// A line that is not what it should be fails with its number, and the
// reader stays failed; but a last line with no newline that is not JSON
// was cut off (a recorder killed, a file still being written): it is left
// out with a warning, and every complete event before it stands. JSON is
// parsed by Jansson.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/buffer.h"
#include "base/cell.h"
#include "base/error.h"

namespace cellshot {

constexpr size_t CAST_LINE_MAX = size_t{16} << 20;  // bytes in a line, its newline not counted
constexpr int32_t CAST_SIZE_MAX = 500;              // columns and rows of the recorded terminal

struct CastHeader {
    int version;        // 2 or 3
    int32_t cols, rows;
    double idle_time_limit;  // seconds; -1 when the recording gives none
    bool has_theme;
    Rgb fg, bg;
    Rgb palette[16];
    int32_t palette_len;  // 8 or 16 colours given
};

enum CastEventKind {
    CAST_NONE,    // nothing yet: a line is incomplete, or was skipped
    CAST_HEADER,  // the header was read: CastReader::header
    CAST_OUTPUT,  // data: bytes the terminal received
    CAST_RESIZE,  // cols x rows
    CAST_MARKER,  // data: the marker's label
    CAST_TEXT,    // data: bytes of a text that is not a recording
};

struct CastEvent {
    CastEventKind kind;
    double time;  // seconds since the recording began
    std::string_view data;  // valid until the next call on the reader
    int32_t cols, rows;
};

struct CastParser;  // the last line parsed, which holds its event's strings

enum CastMode { CAST_START, CAST_HEADER_LINE, CAST_EVENTS, CAST_PLAIN };

struct CastReader {
    CastMode mode = CAST_START;
    CastHeader header{};
    Buffer line;      // the line read so far, without its newline
    uint64_t line_number = 0;  // of the line being read, from 1
    uint64_t event_line = 0;   // of the last line read whole
    double time = 0.0;  // of the last event
    uint64_t events = 0;  // event lines read whole
    bool at_end = false;  // the line being read is the input's last, without a newline
    bool failed = false;
    bool out_of_memory = false;  // why it failed, rather than a bad line
    ErrorText error;
    ErrorText warning;    // "" unless the last line was cut off
    CastParser *parser = nullptr;  // made at the first line; owned
    // Only the header and resizes are wanted (a scan for the sizes a
    // recording needs): other event lines are skipped unparsed.
    bool sizes_only = false;
    ~CastReader();
};

// Reads from `len` bytes up to and including the end of one line (all of
// them for a text that is not a recording, or when none ends) and returns
// how many it read, at least one when len is not 0; *event tells what the
// line gave. Once failed (reader->failed, the reason in reader->error with
// the line's number), it reads everything and gives nothing.
size_t cast_feed(CastReader *reader, const uint8_t *bytes, size_t len, CastEvent *event);

// The end of the input: a last line without a newline is read. False when
// it fails (as above).
bool cast_end(CastReader *reader, CastEvent *event);

}  // namespace cellshot
