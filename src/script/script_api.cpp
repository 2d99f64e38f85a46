// The exported functions of session scripts (cellshot_script_* of
// cellshot_term.h).
#include <cstdio>
#include <cstring>
#include <new>

#include "cellshot_term.h"
#include "script/script.h"

using namespace cellshot;

// Wraps the C++ object in a plain struct name, so C callers can hold a pointer to it without
// seeing Script.
struct cellshot_script {
    Script script;
};

extern "C" {

cellshot_script *cellshot_script_new(const cellshot_options *options)
{
    void *memory = mem_alloc(sizeof(cellshot_script));
    if (memory == nullptr) return nullptr;
    // Built in place in memory from mem_alloc, so it must be released through cellshot_script_free
    // and not with delete.
    auto *s = new (memory) cellshot_script();
    if (options != nullptr && !options_copy(*options, &s->script.options)) {
        // The object is already constructed here, so it needs its destructor as well as its memory
        // freed.
        cellshot_script_free(s);
        return nullptr;
    }
    return s;
}

void cellshot_script_free(cellshot_script *script)
{
    if (script == nullptr) return;
    script->~cellshot_script();
    mem_free(script);
}

// Gives 1 or 0. A null name keeps the one already set.
int cellshot_script_read(cellshot_script *script, const void *text, size_t len, const char *name)
{
    if (script == nullptr) return 0;
    Script &s = script->script;
    error_clear(&s.error);
    s.failure.len = 0;
    if (name != nullptr) snprintf(s.name, sizeof s.name, "%s", name);
    // A second read would add its commands behind the first ones. The name is set before this, so
    // the message carries it.
    if (s.count > 0 || s.started) {
        error_set(&s.error, "%s: cannot read a script twice", s.name);
        return 0;
    }
    // Null with length 0 passes as an empty script.
    if (text == nullptr && len > 0) {
        error_set(&s.error, "%s: the text is NULL", s.name);
        return 0;
    }
    return script_read(&s, static_cast<const char *>(text), len);
}

int cellshot_script_run(cellshot_script *script)
{
    if (script == nullptr) return 0;
    Script &s = script->script;
    // Clears what an earlier call left, so an old message is not taken for this run's.
    error_clear(&s.error);
    s.failure.len = 0;
    return script_play(&s);
}

void cellshot_script_stop(cellshot_script *script)
{
    // Just sets a sig_atomic_t flag, which a signal handler may do.
    if (script != nullptr) script->script.stop = 1;
}

const char *cellshot_script_error(const cellshot_script *script)
{
    if (script == nullptr) return "the script is NULL";
    const Script &s = script->script;
    // The longer failure text wins when there is one. The pointer belongs to the script, so copy
    // the text before reading, running or freeing it again.
    return s.failure.len > 0 ? reinterpret_cast<const char *>(s.failure.data.get()) : s.error.text;
}

}  // extern "C"
