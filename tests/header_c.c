/* The public header, compiled as C: the library is usable from plain C. */
#include "cellshot.h"

#include <stddef.h>

int header_c_render_blank(void);

int header_c_render_blank(void)
{
    unsigned char *png = NULL;
    int32_t len = 0;
    if (!cellshot_render_mem(NULL, 0, 0, 0, NULL, 0, &png, &len)) return 0;
    cellshot_free_mem(png);
    return len > 0 && cellshot_last_error()[0] == '\0';
}
