// Tcl's own memory comes from the C heap.
//
// Debian's threaded Tcl keeps every block it ever freed in its per-thread
// and shared caches and hands none of it back: after a long answer's text
// widgets were destroyed, the program went on holding the high-water mark of
// everything Tk had allocated for them (some 60 MB for a 1 MB Markdown
// answer). Tcl and Tk reach their allocator only through the exported
// TclpAlloc, TclpFree and TclpRealloc, which the program defines here and the
// linker exports, so the library's calls land in malloc and free instead: a
// destroyed widget's memory is free C heap, which malloc_trim gives back.
// Tcl's own cache of Tcl_Obj cells is separate and stays as it is.
#include <cstdlib>

#include "tk/internal.h"

extern "C" {

char* TclpAlloc(unsigned int size) {
    return static_cast<char*>(std::malloc(size));
}

void TclpFree(char* block) {
    std::free(block);
}

char* TclpRealloc(char* block, unsigned int size) {
    return static_cast<char*>(std::realloc(block, size));
}
}

namespace tk::detail {

// Called by the interpreter's start so that this file is always linked in.
bool tcl_heap_is_c_heap() {
    return true;
}

} // namespace tk::detail
