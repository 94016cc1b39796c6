// Symbols a unit looks up by name (dlsym, dlvsym, Tcl's, GLib's and
// libtool's lookups), read from the compiler's
// own dump of the unit's functions (GCC's GIMPLE, `-fdump-tree-gimple`): there
// every call stands with the arguments it is given, after the macros, the
// string pastes and the templates are done with, so a name that is a constant
// shows as its text and a name made at run time shows as the value that
// holds it. A lookup whose name the dump cannot show as a constant could look
// up anything, a thread start too; so outside the program's entry each lookup
// is handed a constant, and the constants name no thread start.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/compiled_units.h"

namespace testing_support {

// A function of the program that looks up the name its caller hands it (a
// small helper around dlsym, a lazy library's lookup): inside it the lookup
// may take that parameter, and every call of it is held to the rule instead.
struct NameLookup {
    std::string source;   // the file that defines it, relative to the program's root
    std::string function; // its name as the dump writes it, up to its template arguments
    size_t name_at = 0;   // which of its arguments is the name, from 0
    std::string why;
};

// What in a unit's dump (`gimple`, of the file `source`, relative to the
// program's root) breaks the rule, each as "<function>: <what>": a lookup
// (a library's, one of `helpers`) handed a name made at run time, a
// lookup's address taken instead of a call, a constant name that is a thread
// start; and a helper of `source` that `helpers` names but the dump does not
// define. A helper's own lookup of the parameter it was handed is its work.
std::vector<std::string> lookups_by_name(const std::string& gimple, const std::string& source,
                                         const std::vector<NameLookup>& helpers);

// The same over every unit of `units` whose object links a lookup (a
// library's, a helper of another file), each as "<object>: <function>: <what>";
// "<object>: not built" for an object that is missing, and "<source>: no
// <function> is there" for a helper no unit defines.
std::vector<std::string> lookups_by_name(const std::vector<CompiledUnit>& units, const std::filesystem::path& root,
                                         const std::vector<NameLookup>& helpers);

} // namespace testing_support
