/* The public headers, compiled as C: the library is usable from plain C. */
#include "cellshot.h"
#include "cellshot_term.h"

#include <stddef.h>

int header_c_render_blank(void);
int header_c_term_picture(void);

int header_c_render_blank(void)
{
    unsigned char *png = NULL;
    int32_t len = 0;
    /* Null text with zero for columns, rows and font size must still give a picture, so a zero
       return fails the check. */
    if (!cellshot_render_mem(NULL, 0, 0, 0, NULL, 0, &png, &len)) return 0;
    cellshot_free_mem(png);
    return len > 0 && cellshot_last_error()[0] == '\0';
}

int header_c_term_picture(void)
{
    cellshot_options *options = cellshot_options_new();
    cellshot_term *term;
    unsigned char *png = NULL;
    size_t len = 0;
    int ok;
    if (options == NULL || !cellshot_options_set(options, "cols", "20")) return 0;
    term = cellshot_term_new(options);
    /* The options go away before the terminal's first write, so the terminal must work without
       them from here on. */
    cellshot_options_free(options);
    if (term == NULL) return 0;
    /* A failed write skips the picture and leaves png NULL. */
    ok = cellshot_term_write(term, "hi\n", 3) && cellshot_term_picture(term, &png, &len);
    cellshot_free_mem(png);
    cellshot_term_free(term);
    return ok && len > 0;
}
