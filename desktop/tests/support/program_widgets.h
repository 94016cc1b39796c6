// Tcl helpers a test defines inside a running pavo through Tk's send (the
// display's own channel between Tk programs): every widget below a window, and
// the toplevel of the first shown widget whose text matches a pattern.
#pragma once

namespace test_support {

inline constexpr const char* kProgramWidgetHelpers = R"tcl(
proc ::program_walk {w} {
    set out [list $w]
    foreach c [winfo children $w] { lappend out {*}[::program_walk $c] }
    return $out
}
proc ::program_top {pattern} {
    foreach w [::program_walk .] {
        if {![catch {$w cget -text} t] && [string match $pattern $t] && [winfo viewable $w]} {
            return [winfo toplevel $w]
        }
    }
    return ""
}
)tcl";

} // namespace test_support
