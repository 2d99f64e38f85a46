// The exported functions of cellshot_term.h for animations: the checks of
// their arguments, then animation.cpp's work.
#include "cellshot_term.h"

#include "api/animation.h"

using namespace cellshot;

extern "C" {

cellshot_anim *cellshot_anim_new(const cellshot_options *options) { return anim_new(options); }

void cellshot_anim_free(cellshot_anim *anim) { anim_free(anim); }

// The terminal and the seconds are passed on unchecked here; their rules are anim_frame's to
// apply.
int cellshot_anim_frame(cellshot_anim *anim, cellshot_term *term, double seconds)
{
    if (anim == nullptr) return 0;
    // Clearing comes before the argument checks, so that after the call the text speaks of this
    // call alone.
    error_clear(anim_error(anim));
    return anim_frame(anim, term, seconds);
}

int cellshot_anim_write_cast(cellshot_anim *anim, const void *bytes, size_t len)
{
    if (anim == nullptr) return 0;
    error_clear(anim_error(anim));
    // Zero bytes succeed before the pointer is looked at, so NULL with a length of 0 is accepted.
    if (len == 0) return 1;
    if (bytes == nullptr) {
        error_set(anim_error(anim), "cannot play the recording: the bytes are NULL");
        return 0;
    }
    return anim_write_cast(anim, static_cast<const uint8_t *>(bytes), len);
}

int cellshot_anim_scan_cast(cellshot_anim *anim, const void *bytes, size_t len)
{
    if (anim == nullptr) return 0;
    error_clear(anim_error(anim));
    if (len == 0) return 1;
    if (bytes == nullptr) {
        error_set(anim_error(anim), "cannot scan the recording: the bytes are NULL");
        return 0;
    }
    return anim_scan_cast(anim, static_cast<const uint8_t *>(bytes), len);
}

int cellshot_anim_finish(cellshot_anim *anim, unsigned char **out, size_t *out_len)
{
    if (anim == nullptr) return 0;
    error_clear(anim_error(anim));
    if (out == nullptr || out_len == nullptr) {
        error_set(anim_error(anim), "cannot finish the animation: the output pointer or the length pointer is NULL");
        return 0;
    }
    // The result is gathered in locals, so a failure leaves the caller's two variables as they
    // were. On success release() hands the buffer over, and the caller has to free it.
    MallocPtr<unsigned char> bytes;
    size_t len = 0;
    if (!anim_finish(anim, &bytes, &len)) return 0;
    *out = bytes.release();
    *out_len = len;
    return 1;
}

int cellshot_anim_compare(cellshot_anim *anim, const char *format, const void *golden, size_t len,
                          const char *diff_path, cellshot_comparison *result)
{
    if (anim == nullptr) return 0;
    error_clear(anim_error(anim));
    // The terminal stays the animation's property, so it is not freed here. Getting it finishes
    // the animation, whatever the comparison then says.
    cellshot_term *still = anim_still_terminal(anim);
    if (still == nullptr) return 0;
    if (cellshot_term_compare(still, format, golden, len, diff_path, result)) return 1;
    // The comparison leaves its message in the terminal, so it is copied to where the caller will
    // look. Going through "%s" keeps a percent sign in it from being read as a format.
    error_set(anim_error(anim), "%s", cellshot_term_error(still));
    return 0;
}

int cellshot_anim_finish_file(cellshot_anim *anim, const char *path)
{
    if (anim == nullptr) return 0;
    error_clear(anim_error(anim));
    if (path == nullptr || path[0] == '\0') {
        error_set(anim_error(anim), "cannot write the animation: the path is NULL or empty");
        return 0;
    }
    return anim_finish_file(anim, path);
}

const char *cellshot_anim_warning(const cellshot_anim *anim) { return anim != nullptr ? anim_warning(anim) : ""; }

// The pointer leads into the animation itself, so the next call on it can change the text.
const char *cellshot_anim_error(const cellshot_anim *anim)
{
    return anim != nullptr ? anim_error(anim)->text : "animation is NULL";
}

}  // extern "C"
