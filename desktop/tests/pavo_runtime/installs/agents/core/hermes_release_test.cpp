// Reading the pinned Hermes release out of the community installer's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pavo_runtime/installs/agents/hermes/hermes_release.h"
#include "pavo_runtime/installs/agents/install_layout.h"
#include "hermes_stand_in.h"

namespace dm = pavo_runtime::installs::agents;

using installs_test::install_error_of;

namespace {

// Exactly 40 lower-case hex digits. The cases below cut or extend it to get the wrong lengths, and
// it is also the expected result for upper-case input.
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

// Both parsers run on every script, so one that sets just the version also has to produce the
// commit error. An empty expected value stands for that error and not for an empty result.
struct Case {
    const char* what;
    std::string script;
    std::string version; // "" : the version error
    std::string commit;  // "" : the commit error
};

TEST(HermesRelease, ReadsTheReleaseNameAndCommit) {
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF01234567";
    // The rows fix the rules of the match. An assignment must start its line, apart from white
    // space, and its name must match in letter case. The value needs quotes, but the opening and
    // closing marks may differ. The version is trimmed, while a blank inside the commit's quotes
    // makes the commit invalid.
    const std::vector<Case> cases{
        {"plain", "$MirrorVersion = \"v2026.1\"\n$UpstreamCommit = '" + kCommit + "'\n", "v2026.1", kCommit},
        {"upper-case commit", "$MirrorVersion='a'\n$UpstreamCommit=\"" + upper + "\"", "a", kCommit},
        {"39 digits", "$MirrorVersion='a'\n$UpstreamCommit='" + kCommit.substr(1) + "'", "a", ""},
        {"41 digits", "$MirrorVersion='a'\n$UpstreamCommit='" + kCommit + "0'", "a", ""},
        {"a blank inside", "$MirrorVersion='a'\n$UpstreamCommit=' " + kCommit + "'", "a", ""},
        {"empty quotes", "$MirrorVersion = ''\n$UpstreamCommit = ''", "", ""},
        {"blanks trimmed", "$MirrorVersion = '  v 1  '", "v 1", ""},
        {"indented", "function x {}\n    \t$MirrorVersion = 'v3'", "v3", ""},
        {"after a statement", "$a = 1; $MirrorVersion = 'v3'", "", ""},
        {"mixed quotes", "$MirrorVersion = 'v4\"\n$UpstreamCommit = \"" + kCommit + "'", "v4", kCommit},
        {"first wins", "$MirrorVersion = 'one'\n$MirrorVersion = 'two'", "one", ""},
        {"other letter case", "$mirrorversion = 'v5'\n$upstreamcommit = '" + kCommit + "'", "", ""},
        {"unclosed", "$MirrorVersion = 'v6", "", ""},
        {"line breaks before the value", "$MirrorVersion =\n\n  'v7'", "v7", ""},
        // Unicode's white space counts: a no-break space, an ideographic space.
        {"Unicode blanks", "\u00A0$MirrorVersion\u3000= '\u00A0v8\u00A0'\n$UpstreamCommit =\u00A0'" + kCommit + "'",
         "v8", kCommit},
    };
    // The two parsers are checked independently: in the "39 digits" row the version is still read
    // as "a" while the commit is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.version.empty())
            EXPECT_EQ(install_error_of([&] { dm::hermes::parse_hermes_mirror_version(c.script); }),
                      "Hermes 下载源没有提供版本信息。");
        else EXPECT_EQ(dm::hermes::parse_hermes_mirror_version(c.script), c.version);
        if (c.commit.empty())
            EXPECT_EQ(install_error_of([&] { dm::hermes::parse_hermes_upstream_commit(c.script); }),
                      "Hermes 下载源没有提供版本标识。");
        else EXPECT_EQ(dm::hermes::parse_hermes_upstream_commit(c.script), c.commit);
    }
}

TEST(HermesRelease, AnyLiteralIgnoresLetterCaseAndNeverRaises) {
    // The names here differ in letter case from the ones asked for below, which this lookup
    // accepts although the two release parsers do not.
    const std::string script = "$mirrorbaseurl = ' https://m.example/base '\n"
                               "  $GitTag=\"v2.47.1.windows.1\"\n"
                               "$gitVer = ''\n"
                               "$a.b = 'dotted'\n"
                               "$axb = 'not dotted'\n";
    EXPECT_EQ(dm::hermes::powershell_literal(script, "MirrorBaseUrl"), "https://m.example/base");
    EXPECT_EQ(dm::hermes::powershell_literal(script, "gitTag"), "v2.47.1.windows.1");
    // A literal that is present but empty and a name that is absent both give "", so a caller
    // cannot tell them apart by the result.
    EXPECT_EQ(dm::hermes::powershell_literal(script, "gitVer"), "");
    EXPECT_EQ(dm::hermes::powershell_literal(script, "UvInstallerUrl"), "");
    // The name is literal text, not a pattern.
    EXPECT_EQ(dm::hermes::powershell_literal("$axb = 'not dotted'", "a.b"), "");
    // In this script $a.b stands before $axb, so this line alone would pass even if the dot
    // matched any character. The check above, with $axb on its own, rules that out.
    EXPECT_EQ(dm::hermes::powershell_literal(script, "a.b"), "dotted");
    // An em space before the name and no-break spaces around the equals sign count as blanks here
    // too.
    EXPECT_EQ(dm::hermes::powershell_literal("\u2003$GitTag\u00A0=\u00A0'v9'", "gittag"), "v9");
}

} // namespace
