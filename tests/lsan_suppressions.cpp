// LeakSanitizer's suppressions for the test programs. fontconfig 2.14 loses
// a few hundred bytes while it parses its configuration files, once per
// process, the first time it is asked anything. Its code has no frame
// pointers, so the leak's stack ends inside libfontconfig and only the
// library's name can match it; the patterns and sets the library asks
// fontconfig for are all held by owners that destroy them (sysfont.cpp).
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
