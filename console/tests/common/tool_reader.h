// A tool's own reader run over a file in a child: the interpreter given the
// reader's script and its arguments, the reader's output as it printed it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "testing/child_process.h"

namespace test_common {

// What `interpreter` printed running `script` ("-c"/"-e" style) with `args`,
// or "<interpreter> failed: " and its error output when it did not end well.
inline std::string tool_reader_output(const std::string& interpreter, const std::string& flag,
                                      const std::string& script, std::vector<std::string> args) {
    testing_support::ChildOptions o;
    o.argv = {interpreter, flag, script};
    for (std::string& a : args) o.argv.push_back(std::move(a));
    auto r = testing_support::run_process(std::move(o), "");
    if (r.status.code != 0) return interpreter.substr(interpreter.rfind('/') + 1) + " failed: " + r.err;
    return r.out;
}

} // namespace test_common
