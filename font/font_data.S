/* The embedded DejaVu Sans Mono files, placed into read-only data as they
   are: Book, Bold, Oblique and Bold Oblique of the same release. The build
   gives their paths as CELLSHOT_FONT_FILE, CELLSHOT_FONT_BOLD_FILE,
   CELLSHOT_FONT_OBLIQUE_FILE and CELLSHOT_FONT_BOLD_OBLIQUE_FILE. The symbols
   are hidden: only the library itself reads them. */
        .macro  embed_font name, file
        .section .rodata
        .balign 16
        .globl  \name
        .hidden \name
        .type   \name, @object
\name:
        .incbin "\file"
\name\()_end:
        .size   \name, \name\()_end - \name

        .balign 4
        .globl  \name\()_size
        .hidden \name\()_size
        .type   \name\()_size, @object
\name\()_size:
        .long   \name\()_end - \name
        .size   \name\()_size, 4
        .endm

        embed_font s_font_data, CELLSHOT_FONT_FILE
        embed_font s_font_bold_data, CELLSHOT_FONT_BOLD_FILE
        embed_font s_font_oblique_data, CELLSHOT_FONT_OBLIQUE_FILE
        embed_font s_font_bold_oblique_data, CELLSHOT_FONT_BOLD_OBLIQUE_FILE

        .section .note.GNU-stack, "", @progbits
