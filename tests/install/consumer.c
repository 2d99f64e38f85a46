/* A program built against an installed cellshot: renders a line of colour
 * to memory and to a file, with the classic functions and with a terminal
 * object, and checks what comes back. */
#include <cellshot.h>
#include <cellshot_term.h>

#include <stdio.h>
#include <string.h>

/* Reads four bytes as a big-endian number, the order PNG uses. The casts come before the shifts so
   that a byte of 0x80 or more is not shifted into the sign bit of an int. Bytes 00 00 02 A0 give
   672. */
static unsigned long be32(const unsigned char *p)
{
    return (unsigned long)p[0] << 24 | (unsigned long)p[1] << 16 | (unsigned long)p[2] << 8 | p[3];
}

int main(int argc, char **argv)
{
    static const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const char *text = "\x1b[1;32mOK\x1b[0m done\n";
    unsigned char *png = NULL;
    int32_t len = 0;
    unsigned long width, height;

    if (!cellshot_render_mem(text, 0, 0, 0, NULL, 1, &png, &len)) {
        fprintf(stderr, "consumer: %s\n", cellshot_last_error());
        return 1;
    }
    /* 24 bytes cover the signature, the first chunk's length and type, and its width and height,
       so the reads at 16 and 20 stay inside the buffer. */
    if (len < 24 || memcmp(png, SIGNATURE, 8) != 0) {
        fprintf(stderr, "consumer: not a PNG\n");
        return 1;
    }
    width = be32(png + 16);
    height = be32(png + 20);
    cellshot_free_mem(png);
    if (width != 672 || height != 508) {
        fprintf(stderr, "consumer: picture is %lux%lu, expected 672x508\n", width, height);
        return 1;
    }
    if (argc > 1 && !cellshot_render_file(text, 0, 0, 0, "consumer", 1, argv[1])) {
        fprintf(stderr, "consumer: %s\n", cellshot_last_error());
        return 1;
    }
    /* An empty path has to fail and also leave a message; if either is missing, the run ends with
       an error. */
    if (cellshot_render_file(text, 0, 0, 0, NULL, 1, "") || cellshot_last_error()[0] == '\0') {
        fprintf(stderr, "consumer: an empty path was not refused\n");
        return 1;
    }
    {
        /* The classic emulation gives cellshot_render_mem's picture. */
        cellshot_options *options = cellshot_options_new();
        /* Stays NULL when the options cannot be made or set, so those failures share the error
           branch below. */
        cellshot_term *term = NULL;
        size_t term_len = 0;
        int same;
        if (options != NULL && cellshot_options_set(options, "emulation", "classic")) term = cellshot_term_new(options);
        cellshot_options_free(options);
        if (term == NULL || !cellshot_term_write(term, text, strlen(text)) ||
            !cellshot_term_picture(term, &png, &term_len)) {
            fprintf(stderr, "consumer: terminal: %s\n", cellshot_term_error(term));
            cellshot_term_free(term);
            return 1;
        }
        /* Compares the announced sizes, not the pixels. The variable png was freed above and now
           holds the terminal's picture. */
        same = term_len > 24 && be32(png + 16) == width && be32(png + 20) == height;
        cellshot_free_mem(png);
        cellshot_term_free(term);
        if (!same) {
            fprintf(stderr, "consumer: the terminal's picture has another size\n");
            return 1;
        }
    }
    printf("ok %lux%lu\n", width, height);
    return 0;
}
