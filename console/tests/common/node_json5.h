// How OpenClaw itself reads its openclaw.json: the npm `json5` package under
// Node, shown through a JavaScript expression over the loaded document `d`
// (Infinity, NaN and -0 are written out, which JSON.stringify would turn into
// null or 0).
#pragma once

#include <filesystem>
#include <string>

#include "tool_reader.h"

namespace test_common {

// The text of `expression` over the document read from `file`, or "refused: "
// and the reader's message when it does not read the file.
inline std::string json5_read(const std::filesystem::path& file, const std::string& expression = "d") {
    return tool_reader_output(
        "/usr/bin/node", "-e",
        "const JSON5 = require('/usr/share/nodejs/json5');\n"
        "const fs = require('fs');\n"
        "const show = (v) => JSON.stringify(v, (k, x) => typeof x === 'number' && (!isFinite(x) ||\n"
        "    Object.is(x, -0)) ? String(Object.is(x, -0) ? '-0' : x) : x);\n"
        "let d;\n"
        "try { d = JSON5.parse(fs.readFileSync(process.argv[1], 'utf8')); }\n"
        "catch (e) { console.log('refused: ' + e.message); process.exit(0); }\n"
        "console.log(show(eval(process.argv[2])));\n",
        {file.string(), expression});
}

} // namespace test_common
