// Prints xterm.js's screen after a byte stream, as a cell dump: one JSON
// header line, then one JSON array of cells per row (tests/cell_dump.h
// describes the format). Test only: the differential test compares these
// dumps with our terminal emulation's.
//
//   node dump.mjs [--cols N] [--rows N] FILE      one stream, one write (80 x 24)
//   node dump.mjs --batch FILE                    many streams, each in its recorded writes
//
// FILE may be "-" for standard input. A batch file is what tests/streams.h
// writes: the line "cellstreams 1", then for each stream the line
// "stream NAME COLS ROWS LEN1 LEN2 ...", its LEN1 + LEN2 + ... bytes and a
// newline. Every stream gets a fresh terminal and is written in writes of
// LEN1, LEN2, ... bytes, so that xterm.js sees the same splits as our side.
// Dumps are printed in the order of the streams, separated by "---" lines.
//
// xterm.js is run with the Unicode 15 widths and grapheme clusters of its
// unicode-graphemes addon, what our emulation measures with utf8proc.

import { readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import xterm from '@xterm/headless';

// unicode-graphemes 0.4.0 decodes its property table with Buffer.from() in
// Node and then reads the result's ArrayBuffer from offset 0, but a small
// Buffer is a slice of a shared pool at a non-zero offset: every code point
// above U+FFFF gets garbage properties (U+1F600 narrow, no emoji clusters).
// Without Buffer it takes its browser path (atob), which is right.
const nodeBuffer = globalThis.Buffer;
globalThis.Buffer = undefined;
const { UnicodeGraphemesAddon } = await import('@xterm/addon-unicode-graphemes');
globalThis.Buffer = nodeBuffer;

const { Terminal } = xterm;

// Streams in flight at once in a thread: xterm.js parses a write from a
// timer, so one stream at a time would wait for the event loop each time.
const STREAMS_IN_FLIGHT = 64;
// A new Terminal costs about half a millisecond, so a large batch is shared
// among worker threads, in slices of at least this many streams.
const STREAMS_PER_THREAD = 500;
const MAX_THREADS = 8;

function fail(message) {
  process.stderr.write(`dump.mjs: ${message}\n`);
  process.exit(2);
}

function parseArgs(argv) {
  const args = { cols: 80, rows: 24, batch: false, file: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--cols' || a === '--rows') {
      const n = Number(argv[++i]);
      if (!Number.isInteger(n) || n < 1 || n > 500) fail(`${a} takes 1..500`);
      args[a.slice(2)] = n;
    } else if (a === '--batch') {
      args.batch = true;
    } else if (args.file === null) {
      args.file = a;
    } else {
      fail(`unexpected argument: ${a}`);
    }
  }
  if (args.file === null) fail('usage: node dump.mjs [--cols N] [--rows N] [--batch] FILE');
  return args;
}

// The streams of a batch file, each { cols, rows, chunks: [Uint8Array] }.
function readBatch(data) {
  const streams = [];
  let pos = 0;
  const line = () => {
    const end = data.indexOf(0x0a, pos);
    if (end < 0) fail('batch: a line without its newline');
    const text = data.toString('latin1', pos, end);
    pos = end + 1;
    return text;
  };
  if (line() !== 'cellstreams 1') fail('batch: not a "cellstreams 1" file');
  while (pos < data.length) {
    const fields = line().split(' ');
    if (fields[0] !== 'stream' || fields.length < 4) fail(`batch: bad stream line "${fields.join(' ')}"`);
    const [cols, rows, ...lengths] = fields.slice(2).map(Number);
    const chunks = [];
    for (const len of lengths) {
      if (!Number.isInteger(len) || len < 0 || pos + len > data.length) fail('batch: bad chunk length');
      chunks.push(data.subarray(pos, pos + len));
      pos += len;
    }
    if (data[pos++] !== 0x0a) fail('batch: stream bytes not followed by a newline');
    streams.push({ cols, rows, chunks });
  }
  return streams;
}

// The xterm.js colour of a cell as a colour source: "d", "pN" or "#rrggbb".
// CM_P16 and CM_P256 are both palette indexes (SGR 30-37 keep 0-7, 90-97 keep 8-15).
const CM_MASK = 0x3000000, CM_P16 = 0x1000000, CM_P256 = 0x2000000, CM_RGB = 0x3000000;
function colorSource(mode, value) {
  if (mode === CM_P16 || mode === CM_P256) return `p${value & 0xff}`;
  if (mode === CM_RGB) return '#' + (value & 0xffffff).toString(16).padStart(6, '0');
  return 'd';
}

// Underline style and colour are not in xterm.js's public cell API, which has
// only isUnderline(); they are read from the internal cell (AttributeData):
//  - fg bit 0x10000000 (FgFlags.UNDERLINE) says the cell is underlined;
//  - bg bit 0x10000000 (BgFlags.HAS_EXTENDED) says cell.extended holds the
//    style and colour; without it the underline is single and has no colour;
//  - extended._ext bits 26-28 are the style; the public isUnderline(), the
//    underlineStyle getter and the ext getter too report an OSC 8 hyperlink
//    as dashed, which is how xterm.js draws links, not an attribute of the
//    text, so the raw field is read instead;
//  - extended.underlineColor is a colour in the fg encoding. SGR 59 stores -1
//    through a setter that masks it to 0x3ffffff, which reads as RGB white:
//    xterm.js draws it so, and the dump says "#ffffff" (see the comparer).
const FG_UNDERLINE = 0x10000000, BG_HAS_EXTENDED = 0x10000000, EXT_UNDERLINE_STYLE = 0x1c000000;
function underline(cell) {
  if (!(cell.fg & FG_UNDERLINE)) return { style: 0, color: 'd' };
  if (!(cell.bg & BG_HAS_EXTENDED)) return { style: 1, color: 'd' };
  const ext = cell.extended;
  const style = ((ext._ext & EXT_UNDERLINE_STYLE) >>> 26) || 1;
  return { style, color: colorSource(ext.underlineColor & CM_MASK, ext.underlineColor) };
}

function attrLetters(cell, ulStyle) {
  let s = '';
  if (cell.isBold()) s += 'b';
  if (cell.isDim()) s += 'd';
  if (cell.isItalic()) s += 'i';
  if (cell.isBlink()) s += 'k';
  if (cell.isInverse()) s += 'r';
  if (cell.isInvisible()) s += 'h';
  if (cell.isStrikethrough()) s += 's';
  if (cell.isOverline()) s += 'o';
  if (ulStyle) s += `u${ulStyle}`;
  return s;
}

function dumpScreen(term) {
  const buffer = term.buffer.active;
  const { cols, rows } = term;
  // A cursor after the last column is xterm.js's pending wrap: it still
  // stands on the last column.
  const cursor = [buffer.cursorY, Math.min(buffer.cursorX, cols - 1)];
  const out = [JSON.stringify({ cols, rows, cursor, alt: buffer.type === 'alternate' })];
  const cell = buffer.getNullCell();
  for (let y = 0; y < rows; y++) {
    const line = buffer.getLine(buffer.viewportY + y);
    const cells = [];
    for (let x = 0; x < cols; x++) {
      line.getCell(x, cell);
      const width = cell.getWidth();
      const text = width === 0 ? '' : cell.getChars() || ' ';
      const ul = underline(cell);
      cells.push([text, width, attrLetters(cell, ul.style),
        colorSource(cell.getFgColorMode(), cell.getFgColor()),
        colorSource(cell.getBgColorMode(), cell.getBgColor()), ul.color]);
    }
    out.push(JSON.stringify(cells));
  }
  return out.join('\n');
}

// Writes the chunks in order into a fresh terminal; resolves with the dump
// once xterm.js has parsed the last one.
function runStream({ cols, rows, chunks }) {
  return new Promise((resolve) => {
    const term = new Terminal({ cols, rows, scrollback: 0, allowProposedApi: true, logLevel: 'off' });
    term.loadAddon(new UnicodeGraphemesAddon());
    term.unicode.activeVersion = '15-graphemes';
    const done = () => {
      const dump = dumpScreen(term);
      term.dispose();
      resolve(dump);
    };
    if (chunks.length === 0) chunks = [new Uint8Array(0)];
    chunks.forEach((chunk, i) => term.write(chunk, i === chunks.length - 1 ? done : undefined));
  });
}

// The dumps of the streams, in their order.
async function dumpAll(streams) {
  const dumps = new Array(streams.length);
  let next = 0;
  const worker = async () => {
    while (next < streams.length) {
      const i = next++;
      dumps[i] = await runStream(streams[i]);
    }
  };
  await Promise.all(Array.from({ length: STREAMS_IN_FLIGHT }, worker));
  return dumps;
}

function dumpInThread(streams) {
  return new Promise((resolve, reject) => {
    const thread = new Worker(new URL(import.meta.url), { workerData: streams });
    thread.once('message', resolve);
    thread.once('error', reject);
  });
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const data = readFileSync(args.file === '-' ? 0 : args.file);
  const streams = args.batch ? readBatch(data) : [{ cols: args.cols, rows: args.rows, chunks: [data] }];
  const threads = Math.min(MAX_THREADS, availableParallelism(), Math.ceil(streams.length / STREAMS_PER_THREAD));
  let dumps;
  if (threads <= 1) {
    dumps = await dumpAll(streams);
  } else {
    const slice = Math.ceil(streams.length / threads);
    const parts = [];
    for (let i = 0; i < streams.length; i += slice) parts.push(dumpInThread(streams.slice(i, i + slice)));
    dumps = (await Promise.all(parts)).flat();
  }
  process.stdout.write(dumps.join('\n---\n') + '\n');
}

if (isMainThread) await main();
else parentPort.postMessage(await dumpAll(workerData));
