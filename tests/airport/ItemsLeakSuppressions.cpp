// fontconfig keeps its caches until process exit.  Weak, so that another
// test file of this binary may give the same list.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
