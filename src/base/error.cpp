/*
 * Hands the variable arguments to vsnprintf, which bounds and terminates the text in place.
 */
#include "base/error.h"

#include <cstdarg>
#include <cstdio>

namespace cellshot {

void error_set(ErrorText *error, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(error->text, ERROR_TEXT_SIZE, format, args);
    va_end(args);
}

}  // namespace cellshot
