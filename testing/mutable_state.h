// The state a process keeps outside its objects, read from what the compiler
// made: every variable an object defines in writable storage (its symbols,
// `writable_data`) is state unless its declaration shows it constant. No
// spelling hides one: a variable a macro defines, a pointer to constant data
// (`const T* p`), a class's `static inline` member and a function's own
// static all stand in the object, whatever the line they were written on
// begins with.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testing/compiled_units.h"

namespace testing_support {

// How a source declares the variable `name`: a declaration of it
// (a type before the name, then "=", "{", "(", "[" or ";"), its line and
// whether it is constant. Constant is a variable that cannot change after its
// first initialisation: `const` or `constexpr` at its top (`T* const p`, not
// `const T* p`), but no constant smart pointer to data that may change, and
// a lock or once-flag (they order the work, they hold none).
struct Declaration {
    bool found = false;
    int line = 0;
    std::string text; // the declaring line, blanks around it taken out
    bool constant = false;
    std::vector<std::string> names; // the words of its type: the classes it may be
};
// A function's own static (`own_static`) is looked for among the block
// declarations that say `static`; any other variable among those at a
// namespace's scope and a class's static members. Where several declare the
// name, the first that is not constant is the one given.
// `qualifier` is the scope the compiler put the variable in
// ("pavo_base::(anonymous namespace)"): declarations in that scope are
// preferred to others of the same name.
Declaration declaration_of(std::string_view source, std::string_view name, bool own_static = false,
                           std::string_view qualifier = {});

struct MutableDatum {
    std::string file; // relative to the program's root: where it is declared (the unit's source when nothing is)
    int line = 0;     // 0 when no declaration was found
    std::string name; // its own name, the symbol's last part
    std::string symbol;
    bool local = false; // a function's own static
    std::string text;   // the declaring line
};

// The variables of `data` that hold state, each found in the first of
// `files` (relative path → text) that declares it; one that none declares
// (a macro made it) is state of the first file. A constant declaration holds
// state still when a class of `files` its type names has a
// `mutable` member, itself, through a base or through a member's class.
std::vector<MutableDatum> mutable_data(const std::vector<DataSymbol>& data,
                                       const std::vector<std::pair<std::string, std::string>>& files);

// The same over every object of `units` (read four at a time), their
// declarations looked for in the unit's source, then in the files below
// `root` it opened (`opened`, by object); one datum per file and name.
// "object: not built" when an object is missing.
std::vector<MutableDatum> mutable_data_of(const std::vector<CompiledUnit>& units, const std::filesystem::path& root,
                                          const std::map<std::string, std::vector<std::filesystem::path>>& opened,
                                          std::vector<std::string>& unread);

// Constants that can change and constants that cannot, as the two programs'
// state rules must tell them: each a unit's text and the names of
// mutable_data it holds as state (a mutable member in the class, a base or a
// member's class; a constant pointer to changing data; a std::function over
// a mutable lambda; a class of the program named mutex; a lock as a mutable
// member is none).
struct StateProbe {
    const char* what;
    std::string text;
    std::vector<std::string> found;
};
const std::vector<StateProbe>& changing_constant_probes();

// "file:line: <name> (<symbol>): <declaring line>".
std::string described(const MutableDatum& datum);

} // namespace testing_support
