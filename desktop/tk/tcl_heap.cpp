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
// A page goes back only once all of its blocks are free, so blocks that stay
// are kept out of the pages of those that go in bulk, where the program can
// tell them apart; each kind has a mimalloc heap (pages) of its own:
//   - lasting blocks (LastingBlocks): what Tk keeps for the program's life.
//     Tk keeps the last part of every window name it has seen (Tk_GetUid): a
//     long answer's view has its code headers and tables alive together,
//     hundreds of new names, and each, made as its window was created, held a
//     page of 64 KiB after the blocks around it went (2.7 MB after a 1 MB
//     answer for 90 KB of names). The layer hands Tk each name first
//     (keep_window_name); the Markdown view's named fonts are made so too.
//   - a view's contents (ViewContentBlocks): the lines, tags and frames of a
//     Markdown view as it renders, which go when the view goes. The rest of
//     the window allocates meanwhile (rows, the list of conversations, an
//     answer's panel) and keeps much of it: among the contents it held their
//     pages after a conversation was left (some 2 MB after a 1 MB answer).
//   - everything else.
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
    // The heaps of lasting blocks and of views' contents (none without
    // mimalloc): one each per thread, as mimalloc's heaps are; a block of
    // any heap is freed and resized as any other.
    mi_heap_t* (*new_heap)() = nullptr;
    void* (*allocate_in)(mi_heap_t*, std::size_t) = nullptr;
    void* (*resize_in)(mi_heap_t*, void*, std::size_t) = nullptr;
    void (*collect_heap)(mi_heap_t*, bool) = nullptr;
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
    auto resize_in = reinterpret_cast<void* (*)(mi_heap_t*, void*, std::size_t)>(::dlsym(library, "mi_heap_realloc"));
    auto collect_heap = reinterpret_cast<void (*)(mi_heap_t*, bool)>(::dlsym(library, "mi_heap_collect"));
    if (!allocate || !release || !resize) return heap;
    // A page left empty goes back to the system at once, not at some later
    // call that happens to pass by it.
    if (set_option) set_option(mi_option_decommit_delay, 0);
    if (!new_heap || !allocate_in || !resize_in || !collect_heap) new_heap = nullptr;
    return {allocate, release, resize, collect, new_heap, allocate_in, resize_in, collect_heap};
}

// Chosen once, before Tcl's first block, and kept: a block goes back to the
// heap it came from.
const TclHeap& tcl_heap() {
    static const TclHeap heap = load_heap();
    return heap;
}

// This thread's heaps, made on first use; while a scope of theirs is open,
// Tcl's blocks come from them, the lasting heap first.
thread_local mi_heap_t* t_lasting = nullptr;
thread_local mi_heap_t* t_views = nullptr;
thread_local int t_lasting_scopes = 0;
thread_local int t_view_scopes = 0;

void make_heap(mi_heap_t*& heap) {
    if (!heap && tcl_heap().new_heap) heap = tcl_heap().new_heap();
}

// The heap of the scope open on this thread (none: the common heap).
mi_heap_t* scope_heap() {
    if (t_lasting_scopes > 0 && t_lasting) return t_lasting;
    if (t_view_scopes > 0 && t_views) return t_views;
    return nullptr;
}

} // namespace

extern "C" {

char* TclpAlloc(unsigned int size) {
    if (mi_heap_t* heap = scope_heap()) return static_cast<char*>(tcl_heap().allocate_in(heap, size));
    return static_cast<char*>(tcl_heap().allocate(size));
}

void TclpFree(char* block) {
    tcl_heap().release(block);
}

char* TclpRealloc(char* block, unsigned int size) {
    if (mi_heap_t* heap = scope_heap()) return static_cast<char*>(tcl_heap().resize_in(heap, block, size));
    return static_cast<char*>(tcl_heap().resize(block, size));
}
}

namespace tk {

LastingBlocks::LastingBlocks() {
    make_heap(t_lasting);
    ++t_lasting_scopes;
}

LastingBlocks::~LastingBlocks() {
    --t_lasting_scopes;
}

ViewContentBlocks::ViewContentBlocks() {
    make_heap(t_views);
    ++t_view_scopes;
}

ViewContentBlocks::~ViewContentBlocks() {
    --t_view_scopes;
}

void keep_window_name(const std::string& last_part) {
    // A name Tk has already seen is only looked up.
    const LastingBlocks lasting;
    Tk_GetUid(last_part.c_str());
}

void give_back_freed_memory() {
    release_closed_fonts();
    drop_font_file_pages();
    if (tcl_heap().collect) tcl_heap().collect(true);
    // A heap keeps a page left empty for a while, for its next block.
    for (mi_heap_t* heap : {t_lasting, t_views})
        if (heap) tcl_heap().collect_heap(heap, true);
    ::malloc_trim(0);
}

} // namespace tk

namespace tk::detail {

bool tcl_heap_ready() {
    return tcl_heap().allocate != nullptr;
}

} // namespace tk::detail
