// Tcl's own memory comes from a heap of its own that gives freed pages back.
//
// Debian's threaded Tcl keeps every block it ever freed in its per-thread
// and shared caches and hands none of it back: after a long answer's text
// widgets were destroyed, the program went on holding the high-water mark of
// everything Tk had allocated for them (some 60 MB for a 1 MB Markdown
// answer). Tcl and Tk reach their allocator only through the exported
// TclpAlloc, TclpFree and TclpRealloc, which the program defines here and the
// linker exports, so the library's calls land here instead.
//
// The heap is mimalloc's, loaded for Tcl alone (its own malloc stays out of the
// program's symbols): Tk's many small blocks, freed in bulk when a long
// answer's rows go, would otherwise lie scattered through the C heap among
// the program's own long-lived ones, which kept the pages of the holes. In
// mimalloc's pages of one block size each, a page left empty goes back to
// the system. Without the library Tcl allocates from the C heap. Tcl's own
// cache of Tcl_Obj cells stays as it is.
//
// What Tk keeps for good is kept apart where the program can tell it: Tk
// keeps the last part of every window name it has seen for the program's
// life (Tk_GetUid), and a name made as its window is created lies in a page
// among the window's short-lived blocks. A long answer's view has its code
// headers and tables alive together, hundreds of new names, each holding a
// page of 64 KiB after the blocks around it went (some 2.7 MB after a 1 MB
// answer for 90 KB of names). The names the layer makes are taken in first,
// from a heap of lasting blocks (keep_window_name).
#include <dlfcn.h>
#include <malloc.h>
#include <mimalloc.h>

#include <tk.h>

#include <cstdlib>

#include "tk/fonts.h"
#include "tk/internal.h"
#include "tk/tk.h"

namespace {

struct TclHeap {
    void* (*allocate)(std::size_t) = std::malloc;
    void (*release)(void*) = std::free;
    void* (*resize)(void*, std::size_t) = std::realloc;
    void (*collect)(bool) = nullptr;
    // The lasting blocks' heap (none without mimalloc): one per thread, as
    // mimalloc's heaps are; its blocks are freed like any other.
    mi_heap_t* (*new_heap)() = nullptr;
    void* (*allocate_in)(mi_heap_t*, std::size_t) = nullptr;
};

TclHeap load_heap() {
    TclHeap heap;
    void* library = ::dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) return heap;
    auto allocate = reinterpret_cast<void* (*)(std::size_t)>(::dlsym(library, "mi_malloc"));
    auto release = reinterpret_cast<void (*)(void*)>(::dlsym(library, "mi_free"));
    auto resize = reinterpret_cast<void* (*)(void*, std::size_t)>(::dlsym(library, "mi_realloc"));
    auto collect = reinterpret_cast<void (*)(bool)>(::dlsym(library, "mi_collect"));
    auto set_option = reinterpret_cast<void (*)(mi_option_t, long)>(::dlsym(library, "mi_option_set"));
    auto new_heap = reinterpret_cast<mi_heap_t* (*)()>(::dlsym(library, "mi_heap_new"));
    auto allocate_in = reinterpret_cast<void* (*)(mi_heap_t*, std::size_t)>(::dlsym(library, "mi_heap_malloc"));
    if (!allocate || !release || !resize) return heap;
    // A page left empty goes back to the system at once, not at some later
    // call that happens to pass by it.
    if (set_option) set_option(mi_option_decommit_delay, 0);
    if (!new_heap || !allocate_in) new_heap = nullptr, allocate_in = nullptr;
    return {allocate, release, resize, collect, new_heap, allocate_in};
}

// Chosen once, before Tcl's first block, and kept: a block goes back to the
// heap it came from.
const TclHeap& tcl_heap() {
    static const TclHeap heap = load_heap();
    return heap;
}

// While set, this thread's Tcl blocks come from its lasting heap.
thread_local mi_heap_t* t_lasting = nullptr;
thread_local bool t_keeping = false;

} // namespace

extern "C" {

char* TclpAlloc(unsigned int size) {
    if (t_keeping) return static_cast<char*>(tcl_heap().allocate_in(t_lasting, size));
    return static_cast<char*>(tcl_heap().allocate(size));
}

void TclpFree(char* block) {
    tcl_heap().release(block);
}

char* TclpRealloc(char* block, unsigned int size) {
    return static_cast<char*>(tcl_heap().resize(block, size));
}
}

namespace tk {

void keep_window_name(const std::string& last_part) {
    const TclHeap& heap = tcl_heap();
    if (heap.new_heap && !t_lasting) t_lasting = heap.new_heap();
    // A name Tk has already seen is only looked up.
    t_keeping = t_lasting != nullptr;
    Tk_GetUid(last_part.c_str());
    t_keeping = false;
}

void give_back_freed_memory() {
    release_closed_fonts();
    if (tcl_heap().collect) tcl_heap().collect(true);
    ::malloc_trim(0);
}

} // namespace tk

namespace tk::detail {

bool tcl_heap_ready() {
    return tcl_heap().allocate != nullptr;
}

} // namespace tk::detail
