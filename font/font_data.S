/* The embedded DejaVu Sans Mono file, placed into read-only data as it is.
   CELLSHOT_FONT_FILE is its path, given by the build. The symbols are hidden:
   only the library itself reads them. */
        .section .rodata
        .balign 16
        .globl  s_font_data
        .hidden s_font_data
        .type   s_font_data, @object
s_font_data:
        .incbin CELLSHOT_FONT_FILE
s_font_data_end:
        .size   s_font_data, s_font_data_end - s_font_data

        .balign 4
        .globl  s_font_data_size
        .hidden s_font_data_size
        .type   s_font_data_size, @object
s_font_data_size:
        .long   s_font_data_end - s_font_data
        .size   s_font_data_size, 4

        .section .note.GNU-stack, "", @progbits
