#pragma once
// Triangle's C interface, fenced off: Debian's header declares its internal
// types (one of them named `triangle`) and helper macros such as org() and
// dest() that would rewrite this package's own names.  Include it last.
#include <cstdlib>

namespace tri {
extern "C" {
#include <triangle.h>
}
}  // namespace tri

#undef ANSI_DECLARATORS
#undef DEADVERTEX
#undef FILENAMESIZE
#undef FREEVERTEX
#undef INPUTVERTEX
#undef INT_PTR
#undef REAL
#undef SEGMENTVERTEX
#undef UNDEADVERTEX
#undef VOID
#undef apex
#undef dest
#undef mark
#undef org
#undef sdecode
#undef setvertexmark
#undef setvertextype
#undef vertexmark
#undef vertextype
