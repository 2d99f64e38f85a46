// Every file the library or the tool writes goes through here, so that a
// failed write never costs the file that was there before: the bytes go to
// a temporary file in the target's folder (created 0666 less the umask, as
// the target itself would be), which is renamed over the target only once
// every byte is written and the file is closed. A failure removes the
// temporary file and leaves the target as it was.
//
// Where a rename cannot stand for the target, the bytes are written to it
// directly, as before: a device, a pipe or a socket (/dev/full, a FIFO), a
// path in /dev or /proc (/dev/stdout stands for a descriptor, whatever it
// is open on), and an existing file in a folder where no file may be
// created. A symbolic link is followed: its target is replaced, the link
// stays.
//
// Uses no heap: the names a signal handler removes sit in a fixed table.
#pragma once

#include <climits>
#include <cstddef>

namespace cellshot {

struct OutputFile {
    int fd = -1;
    bool direct = false;     // writing to the target itself
    int slot = -1;           // the temporary's entry in the signal-time list, or -1
    char temp[PATH_MAX];     // the temporary's path, while there is one
    char target[PATH_MAX];   // where the bytes end up (a link's target)

    OutputFile() { temp[0] = target[0] = '\0'; }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();  // abandons an output never committed
};

// Opens the output for `path`. False with errno set: then nothing was
// created and the target is untouched.
bool output_open(OutputFile *out, const char *path);

// Writes every byte, retrying short writes and interruptions. False with
// errno set; the output should then be abandoned.
bool output_write(OutputFile *out, const void *bytes, size_t len);

// Closes the file and renames it over the target. False with errno set
// (the close or the rename failed): the temporary is removed and the
// target is as it was.
bool output_commit(OutputFile *out);

// Closes and removes the temporary without touching the target. Keeps errno.
void output_abandon(OutputFile *out);

// The temporaries of outputs not yet committed, removed; async-signal-safe,
// for a handler that ends the process. Outputs still being written fail.
void output_remove_temporaries();

}  // namespace cellshot
