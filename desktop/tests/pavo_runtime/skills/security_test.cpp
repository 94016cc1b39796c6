// Licence detection and the static scan of script and program files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "pavo_runtime/skills/security.h"
#include "skills_fixture.h"
#include "testing/temp_env.h"
#include "tests/pavo_runtime/skills/test_names.h"

using namespace pavo_runtime::skills;

using skills_testing::texts;

// Only top-level names beginning with "license" or "copying" count, in either case, so "LICENCE"
// finds nothing. The first such name decides alone: COPYING yields GPL although an MIT file lies
// beside it, and LICENSE-APACHE precedes LICENSE.md because "-" (0x2D) sorts before "." (0x2E).
// Within a text MIT is tried before Apache, and Apache needs its version as well, which may stand
// on the next line.
TEST(SkillLicense, NamesTheFirstTopLevelLicenceFile) {
    const struct {
        std::vector<std::pair<std::string, std::string>> files;
        std::string spdx;
        std::string file;
    } cases[] = {
        {{}, "", ""},
        {{{"LICENCE", "MIT License"}, {"docs/LICENSE", "MIT License"}}, "", ""},
        {{{"LICENSE", "MIT License\nApache License Version 2.0"}}, "MIT", "LICENSE"},
        {{{"license.md", "Apache License\nVersion 2.0, January 2004"}}, "Apache-2.0", "license.md"},
        {{{"COPYING", "GNU GENERAL PUBLIC LICENSE"}, {"LICENSE", "MIT License"}}, "GPL", "COPYING"},
        {{{"LICENSE-BSD", "FreeBSD ... Redistribution and use"}}, "BSD", "LICENSE-BSD"},
        {{{"License-x", "Redistribution without the three letters"}}, "OTHER", "License-x"},
        {{{"LICENSE", "Apache License, but no version"}}, "OTHER", "LICENSE"},
        {{{"LICENSE", std::string(20000, 'x') + "MIT License"}}, "OTHER", "LICENSE"},
        {{{"LICENSE-APACHE", "apache license version 2.0"}, {"LICENSE.md", "MIT License"}},
         "Apache-2.0",
         "LICENSE-APACHE"},
        // The order is blind to case: a lower-case name that sorts first is
        // taken before an upper-case one (a byte order would take LICENSE-MIT).
        {{{"license-apache", "apache license version 2.0"}, {"LICENSE-MIT", "MIT License"}},
         "Apache-2.0",
         "license-apache"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // A folder whose name fits is present in every case, the one without files included, so
        // folders have to be skipped.
        fs::create_directory(dir / "LICENSE.d");
        for (const auto& [name, text] : c.files) write_file(dir / name, text);
        const Dict record = detect_license(dir.path());
        // A licence file with unknown wording is still "detected", with "OTHER" as its name;
        // "unknown" means that no file was found.
        EXPECT_EQ(record.get("status").as_string(), c.spdx.empty() ? "unknown" : "detected") << c.file;
        EXPECT_EQ(record.get("spdx").as_string(), c.spdx) << c.file;
        EXPECT_EQ(record.get("file").as_string(), c.file);
        // Compares the order of the keys too, not only their presence.
        EXPECT_EQ(record.keys(), (std::vector<std::string>{"status", "spdx", "file"}));
    }
}

// Reads one figure from lines such as "VmRSS:    1234 kB". The field must be passed with its
// colon, because stol skips the blanks after it but throws on a colon. Returns -1 if the field is
// absent.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// The check reads the licence file's beginning only: an 8 GiB file (sparse)
// costs no more memory than a small one, and the 20,000-character window
// holds however many bytes its characters take.
TEST(SkillLicense, ReadsOnlyTheBeginningOfAHugeFile) {
    TempDir dir;
    write_file(dir / "LICENSE", "MIT License\n");
    // Growing the file keeps the 12 bytes just written and adds a hole that reads as zeros, so the
    // test needs hardly any disk space.
    fs::resize_file(dir / "LICENSE", std::uintmax_t{8} << 30);
    const long before = status_kib("VmRSS:");
    // Writing 5 resets the peak resident size to the current one; without it VmHWM could still
    // show a peak from an earlier test. The unnamed stream closes at the end of the statement, so
    // the write has happened before the call below.
    std::ofstream("/proc/self/clear_refs") << "5";
    EXPECT_EQ(detect_license(dir.path()).get("spdx").as_string(), "MIT");
    EXPECT_LT(status_kib("VmHWM:") - before, 16 * 1024) << "KiB over the resident set before";

    std::string emoji; // four bytes of UTF-8 each
    // "MIT License" has 11 characters, and 19,989 + 11 = 20,000, so the phrase just fits the
    // window. One more emoji pushes its last letter out.
    for (int i = 0; i < 19989; ++i) emoji += "\xF0\x9F\x98\x80";
    std::string crlf;
    // Each CR LF pair counts as one character. Counted as two, the phrase would start near
    // character 40,000 and be missed.
    for (int i = 0; i < 19989; ++i) crlf += "\r\n";
    const struct {
        std::string text;
        std::string spdx;
    } cases[] = {
        {emoji + "MIT License", "MIT"},                   // the phrase ends at character 20,000
        {emoji + "\xF0\x9F\x98\x80MIT License", "OTHER"}, // one character later
        {crlf + "MIT License", "MIT"},
        {std::string(19989, '\xFF') + "MIT License", "MIT"}, // each bad byte one U+FFFD
    };
    for (const auto& c : cases) {
        // The padding makes each file much longer than the window, so the text really is cut.
        write_file(dir / "LICENSE", c.text + std::string(100000, ' '));
        EXPECT_EQ(detect_license(dir.path()).get("spdx").as_string(), c.spdx) << c.text.size();
    }
}

// Matching ignores case and respects word limits: "window.fetch(" counts but "prefetch(" does not,
// and "eval (" may hold a blank while "evaluate(" is another word. Remove-Item and -Recurse must
// stand on the same line. Risks come back sorted by name, so credential_access precedes
// process_execution even where the text has them the other way round.
TEST(SkillSecurityScan, RisksOfScriptTexts) {
    const struct {
        std::string text;
        std::vector<std::string> risks;
    } cases[] = {
        {"console.log('hi')", {}},
        {"x = eval (code)", {"dynamic_code"}},
        {"evaluate(x)", {}},
        {"rm -rf /", {"destructive_command"}},
        {"RM -RF /", {"destructive_command"}},
        {"rm -rfv x; rm -fr y", {}},
        {"Remove-Item path -Recurse", {"destructive_command"}},
        {"Remove-Item path\n-Recurse", {}},
        {"window.fetch(url)", {"network_access"}},
        {"prefetch(url)", {}},
        {"see curl", {}},
        {"process.env.HOME", {"credential_access"}},
        {"process.environment", {}},
        {"import subprocess\nos.environ['X']", {"credential_access", "process_execution"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "tool.js", c.text);
        const Dict scan = static_security_scan(dir.path());
        EXPECT_EQ(texts(scan.get("risks")), c.risks) << c.text;
        EXPECT_EQ(scan.get("scanned_text_files").as_int(), 1);
        // Only these two risks lift the rating to high. Any other script rates medium, even one
        // without findings, because a program file is present at all.
        const bool high = std::find(c.risks.begin(), c.risks.end(), "dynamic_code") != c.risks.end() ||
                          std::find(c.risks.begin(), c.risks.end(), "destructive_command") != c.risks.end();
        EXPECT_EQ(scan.get("rating").as_string(), high ? "high" : "medium") << c.text;
    }
    TempDir dir;
    write_file(dir / "both.py", "subprocess.run(os.environ)");
    const List findings = static_security_scan(dir.path()).get("findings").as_list();
    // Stops the test before the indexing below could run past the end of the list.
    ASSERT_EQ(findings.size(), 2u);
    // Unlike the risk names, findings are not sorted alphabetically: process_execution comes ahead
    // of credential_access.
    EXPECT_EQ(findings[0].get("risk").as_string(), "process_execution");
    EXPECT_EQ(findings[0].get("path").as_string(), "both.py");
}

TEST(SkillSecurityScan, CountsProgramFilesBySuffixAndExecuteBit) {
    TempDir dir;
    write_file(dir / "a" / "run.PS1", "x");
    write_file(dir / "tool.exe", "subprocess");
    // Just the last suffix counts, so this is a .txt file. "run.sh." ends in a bare dot and ".sh"
    // is a name without a suffix, so neither of them counts.
    write_file(dir / "setup.py.txt", "x");
    write_file(dir / "run.sh.", "x");
    write_file(dir / ".sh", "x");
    write_file(dir / ".git" / "hooks" / "pre-commit.sh", "rm -rf /");
    // Only the exact name ".git" is skipped; this folder is scanned like any other.
    write_file(dir / ".GIT" / "x.sh", "x");
    write_file(dir / "bin" / "launcher", "#!/bin/sh\nrm -rf /tmp/x\n");
    // The launcher has no suffix, so the execute bit alone makes it a program file.
    fs::permissions(dir / "bin" / "launcher", fs::perms::owner_exec, fs::perm_options::add);
    write_file(dir / "big.js", std::string(2 * 1024 * 1024 + 1, ' '));
    write_file(dir / "edge.js", std::string(2 * 1024 * 1024, ' '));
    const Dict scan = static_security_scan(dir.path());
    // run.PS1, tool.exe, .GIT/x.sh, bin/launcher, big.js, edge.js
    EXPECT_EQ(scan.get("executable_file_count").as_int(), 6);
    // The .exe and the file over 2 MiB are counted but not read.
    EXPECT_EQ(scan.get("scanned_text_files").as_int(), 4);
    // If tool.exe were read, its "subprocess" would add process_execution here.
    EXPECT_EQ(texts(scan.get("risks")), std::vector<std::string>{"destructive_command"});
    EXPECT_EQ(scan.get("rating").as_string(), "high");
    // The second argument is the largest size that is read. At 0 none of these files qualifies,
    // yet they are still counted, and that keeps the rating at medium.
    EXPECT_EQ(static_security_scan(dir.path(), 0).get("scanned_text_files").as_int(), 0);
    EXPECT_EQ(static_security_scan(dir.path(), 0).get("rating").as_string(), "medium");
    // The skip also holds when the root itself is .git, although a hook script lies inside.
    EXPECT_EQ(static_security_scan(dir / ".git").get("executable_file_count").as_int(), 0);
}

TEST(SkillSecurityScan, EmptyOrMissingTreeIsLow) {
    TempDir dir;
    // A README is neither a script nor executable, so its text is not searched.
    write_file(dir / "README.md", "rm -rf /");
    // A root that does not exist gives the same empty result and no error.
    for (const fs::path& root : {dir.path(), dir / "missing"}) {
        const Dict scan = static_security_scan(root);
        EXPECT_EQ(scan.get("rating").as_string(), "low");
        EXPECT_EQ(scan.get("executable_file_count").as_int(), 0);
        EXPECT_TRUE(scan.get("findings").as_list().empty());
        EXPECT_FALSE(scan.get("truncated").as_bool());
    }
}

TEST(SkillSecurityScan, KeepsTheFirstHundredFindings) {
    // 20 files give 20 * 5 = 100 findings, which fit exactly and do not count as truncated; 21
    // files give 105, of which five are dropped.
    for (const auto& [files, truncated] : {std::pair{20, false}, std::pair{21, true}}) {
        TempDir dir;
        // Five findings per file.
        for (int i = 0; i < files; ++i)
            write_file(dir / ("f" + std::to_string(i) + ".py"), "subprocess eval( requests. os.environ rm -rf x");
        const Dict scan = static_security_scan(dir.path());
        EXPECT_EQ(scan.get("findings").as_list().size(), 100u);
        EXPECT_EQ(scan.get("truncated").as_bool(), truncated);
    }
}
