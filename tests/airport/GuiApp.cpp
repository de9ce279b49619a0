// One definition for the whole test binary: fontconfig keeps its caches
// until process exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
