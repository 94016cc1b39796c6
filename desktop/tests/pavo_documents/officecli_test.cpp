// The Office adapter against the in-tree officecli and against scripted fakes:
// status and runner, structure reading, Markdown model, delivery validation,
// creation read back by pandoc and ssconvert, and document reading.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_documents/errors.h"
#include "pavo_documents/officecli_adapter.h"
#include "testing/temp_env.h"
#include "tests/support/json_text.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::to_json;
using pavo_base::Value;
using Adapter = pd::OfficeCliAdapter;

TEST(OfficeCliStatus, ReportsMissingToolMetadataVersionAndProcessCheck) {
    TempHome home;
    TempDir dir;
    Adapter missing(dir / "none");
    // Nothing is installed under this root, yet the report still has four keys: the version is
    // empty and the path names the place that was searched. Comparing the serialised text also
    // fixes the key order.
    EXPECT_EQ(to_json(pd::to_dict(missing.status(true))),
              R"({"available": false, "version": "", "reason": "OfficeCLI 内置二进制不存在。", "path": ")" +
                  (dir / "none/runtime/tools/officecli/bin/officecli").string() + "\"}");
    EXPECT_EQ(error_of([&] { missing.run_json({"validate", "x"}); }), "OfficeCLI 内置二进制不存在。");
    EXPECT_THROW(missing.run_json({"x"}), pd::DocumentParserUnavailable);

    // The child's environment: isolated home, the six variables, our own variables kept.
    const fs::path root = fake_office_root(dir / "env", R"(
if [ "$1" = --version ]; then printf ' 2.0.1\r\n'; exit 0; fi
if [ "$1" = view ]; then echo "$*" > ")" + (dir / "env" / "args.log").string() +
                                                            R"("; exit 0; fi
echo "{\"home\": \"$HOME\", \"profile\": \"$USERPROFILE\", \"skip\": \"$OFFICECLI_SKIP_UPDATE$OFFICECLI_NO_AUTO_RESIDENT$OFFICECLI_RESIDENT_FLUSH$DOTNET_CLI_TELEMETRY_OPTOUT\", \"args\": \"$*\", \"mine\": \"$LOCALAPPDATA\"}")");
    // The script has three branches: --version prints a padded number, view logs its arguments to
    // args.log, and anything else prints its environment and arguments as JSON. The raw string is
    // split in the middle so that the path of the log can be spliced in.
    Adapter tool(root);
    // No branch of the script prints 9.9.9, so a plain status() takes its version from elsewhere
    // without asking the tool. Passing true runs the tool, and the blank and CR LF around 2.0.1
    // are trimmed.
    EXPECT_EQ(tool.status().version, "9.9.9");
    EXPECT_EQ(tool.status(true).version, "2.0.1");
    const Value answer = tool.run_json({"validate", "a b.docx"});
    const std::string isolated = (home.local_app_data() / "Pavo" / "document-runtime").string();
    EXPECT_EQ(answer.get("home"), Value(isolated));
    EXPECT_EQ(answer.get("profile"), Value(isolated));
    // Four variables are printed without separators, so 1, 1, each and 1 run together as 11each1.
    // A change to one of them, or a missing one, alters this string.
    EXPECT_EQ(answer.get("skip"), Value("11each1"));
    EXPECT_EQ(answer.get("args"), Value("validate a b.docx --json"));
    EXPECT_EQ(tool.preview_html("a b.docx", dir / "out page.html"), dir / "out page.html");
    const std::string log = testing_support::read_file(dir / "env" / "args.log");
    EXPECT_EQ(log, "view a b.docx html -o " + (dir / "out page.html").string() + " --json\n");
    // HOME and USERPROFILE are replaced for the child, but LOCALAPPDATA must reach it unchanged;
    // the checks together tell replacement apart from a wiped environment.
    EXPECT_EQ(answer.get("mine"), Value(home.local_app_data().string()));
    EXPECT_TRUE(fs::is_directory(isolated));
}

TEST(OfficeCliRunner, FailuresTimeoutsAndNonJsonAnswers) {
    TempHome home;
    TempDir dir;
    // One expectation per row holds text. A nonzero exit gives an error: stderr first, stdout when
    // stderr is empty, then a fixed sentence. A zero exit gives an answer: blank output becomes
    // {}, text that is no JSON is wrapped under "text", and the invalid byte FF turns into U+FFFD,
    // the bytes EF BF BD.
    struct Case {
        std::string script, expected_error, expected_answer;
    } cases[] = {
        {"echo 'broken package' >&2; echo out; exit 3", "broken package", ""},
        {"echo '  only stdout  '; exit 1", "only stdout", ""},
        {"exit 2", "OfficeCLI 命令失败", ""},
        {"printf '  \\n'", "", "{}"},
        {"echo 'plain words'", "", R"({"text": "plain words"})"},
        {"echo '[1, 2]'", "", "[1, 2]"},
        {"printf 'caf\\xff'", "", "{\"text\": \"caf\xEF\xBF\xBD\"}"},
    };
    int n = 0;
    for (const Case& c : cases) {
        Adapter tool(fake_office_root(dir / std::to_string(++n), c.script));
        std::string answer;
        const std::string error = error_of([&] { answer = to_json(tool.run_json({"view", "x"})); });
        EXPECT_EQ(error, c.expected_error) << c.script;
        EXPECT_EQ(answer, c.expected_answer) << c.script;
    }
    // A tool that never answers is stopped at its time limit, children included.
    Adapter slow(fake_office_root(dir / "slow", "sleep 30 & sleep 30"));
    // The first sleep runs in the background and inherits the output pipe. Stopping the shell
    // alone would leave that pipe open, and a reader waiting for its end would hang for 30
    // seconds.
    EXPECT_THROW(slow.run_json({"validate", "x"}, 1), pd::ProcessTimeout);
    Adapter broken_version(fake_office_root(dir / "v", "echo 'no runtime' >&2; exit 1"));
    // A failing version call does not throw out of status(): stderr becomes the reason, available
    // turns false, and the 9.9.9 known without the tool stays in the report.
    const pd::OfficeCliStatus report = broken_version.status(true);
    EXPECT_FALSE(report.available);
    EXPECT_EQ(report.reason, "no runtime");
    EXPECT_EQ(report.version, "9.9.9");
}

TEST(OfficeCliStructure, DataWalkAndText) {
    // "data" wins over "result" although it comes second, so the choice goes by name and not by
    // position.
    EXPECT_EQ(to_json(Adapter::data(json(R"({"result": 2, "data": 1})"))), "1");
    EXPECT_EQ(to_json(Adapter::data(json(R"({"Result": [3]})"))), "[3]");
    EXPECT_EQ(to_json(Adapter::data(json(R"({"data": null})"))), "null");
    EXPECT_EQ(to_json(Adapter::data(json(R"(["a"])"))), R"(["a"])");
    std::vector<std::string> order;
    Adapter::walk(json(R"({"n": 1, "children": [{"n": 2, "children": [{"n": 3}]}, {"n": 4}], "x": "s"})"),
                  [&](const Dict& d) {
                      // Parents are recorded before their children and a branch is finished before
                      // its sibling starts, which puts 3 ahead of 4.
                      order.push_back(to_json(d.get("n")));
                      return true;
                  });
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(Adapter::text(json(R"(" keep ")")), " keep ");
    EXPECT_EQ(Adapter::text(json(R"(["a", 1])")), "");
    // " t " is trimmed, the number 5 is skipped as it is no string, and the repeated "t" is kept,
    // which gives two lines.
    EXPECT_EQ(Adapter::text(json(R"({"text": " t ", "value": 5, "displayText": "t"})")), "t\nt");
    EXPECT_EQ(Adapter::text(json(R"({"text": "  ", "attributes": {"text": "inner"}})")), "inner");
    EXPECT_EQ(Adapter::text(json(R"({"attributes": {"text": "twice"}})")), "twice\ntwice");
    // A tree far deeper than the call stack allows is walked all the same.
    Value deep = Dict{{"text", "bottom"}};
    for (int i = 0; i < 200000; ++i) deep = Dict{{"children", List{deep}}};
    EXPECT_EQ(Adapter::text(deep), "bottom");
    for (int i = 0; i < 200000; ++i) { // take it apart from the top: no deep destructor chains
        // inner keeps the child list alive while deep is overwritten, so one level is released per
        // turn.
        Value inner = deep.as_dict().get("children");
        if (!inner.is_list()) break;
        deep = inner.as_list()[0];
    }
}

TEST(MarkdownModel, ParagraphItems) {
    auto items = [](const std::string& md, const std::string& title = "") {
        std::string out;
        for (const Dict& d : Adapter::markdown_paragraphs(md, title)) out += to_json(d) + "\n";
        return out;
    };
    EXPECT_EQ(
        items("", "  Report  "),
        "{\"text\": \"Report\", \"style\": \"Title\", \"align\": \"center\", \"bold\": \"true\", \"size\": \"18pt\", "
        "\"spaceAfter\": \"18pt\"}\n{\"text\": \"\", \"style\": \"Normal\"}\n");
    EXPECT_EQ(items("", "  "), "{\"text\": \"\", \"style\": \"Normal\"}\n");
    // An empty item means that the line yields no paragraph. Seven # are body text, four are
    // capped at Heading3, and cells are joined by tabs with an empty cell kept. A separator row
    // needs three dashes per cell: |--|--| stays as text.
    struct Case {
        std::string line, item;
    } cases[] = {
        {"####### Seven",
         R"({"text": "####### Seven", "style": "Normal", "align": "justify", "firstLineIndent": "0.74cm", "lineSpacing": "1.5", "lineRule": "auto"})"},
        {"#### Four", R"({"text": "Four", "style": "Heading3", "keepNext": "true"})"},
        {"## Title ##", R"({"text": "Title ##", "style": "Heading2", "keepNext": "true"})"},
        {"    - nested", R"({"text": "nested", "style": "Normal", "listStyle": "bullet"})"},
        {"1.5 million", R"({"text": "5 million", "style": "Normal", "listStyle": "ordered"})"},
        {"2、完成", R"({"text": "完成", "style": "Normal", "listStyle": "ordered"})"},
        {"* * *", R"({"text": "* *", "style": "Normal", "listStyle": "bullet"})"},
        {"| a | b |",
         R"({"text": "a\tb", "style": "Normal", "align": "justify", "firstLineIndent": "0.74cm", "lineSpacing": "1.5", "lineRule": "auto"})"},
        {"|a||b|",
         R"({"text": "a\t\tb", "style": "Normal", "align": "justify", "firstLineIndent": "0.74cm", "lineSpacing": "1.5", "lineRule": "auto"})"},
        {"|---|:---:|", ""},
        {"|--|--|",
         R"({"text": "--\t--", "style": "Normal", "align": "justify", "firstLineIndent": "0.74cm", "lineSpacing": "1.5", "lineRule": "auto"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(items(c.line), c.item.empty() ? "" : c.item + "\n") << c.line;
    // The fence lines vanish and the code line gets a bare Normal style, without the justified,
    // indented layout of body text.
    EXPECT_EQ(items("```c\n# comment\nint x = 1;\n```"),
              "{\"text\": \"comment\", \"style\": \"Heading1\", \"keepNext\": \"true\"}\n{\"text\": \"int x = 1;\", "
              "\"style\": \"Normal\"}\n");
    EXPECT_EQ(items("\n\n\na\n\n\n"),
              "{\"text\": \"\", \"style\": \"Normal\"}\n" + items("a") + "{\"text\": \"\", \"style\": \"Normal\"}\n");
    EXPECT_EQ(items("```\n|---|"), "");
}

TEST(MarkdownModel, SlideSectionsRowsAndColumns) {
    auto sections = [](const std::string& md, const std::string& title = "") {
        std::string out;
        for (const auto& [t, body] : Adapter::presentation_sections(md, title)) out += t + "=" + body + ";";
        return out;
    };
    EXPECT_EQ(sections(""), "演示文稿=请根据学校要求补充本页内容。;");
    EXPECT_EQ(sections("", "  "), "=请根据学校要求补充本页内容。;");
    // Deck and Two have no body, so they yield no slide.
    EXPECT_EQ(sections("# Deck\n## One\n- a\n- b\n## Two"), "One=a\nb;");
    EXPECT_EQ(sections("intro\n# H\nx", "T"), "T=intro;H=x;");
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "# H" + std::to_string(i) + "\ntext\n";
    EXPECT_EQ(Adapter::presentation_sections(forty).size(), 30u);

    const auto rows =
        Adapter::spreadsheet_rows("# Head\n| a | b |\n|---|---|\n- bullet\n1. one\n```\ncode\n```\n|x||y|", "T");
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"T"}, {"Head"}, {"a", "b"}, {"bullet"}, {"1. one"}, {"code"}, {"x", "", "y"}}));
    EXPECT_EQ(Adapter::spreadsheet_rows(""), (std::vector<std::vector<std::string>>{{"待补充内容"}}));
    struct Col {
        long long i;
        std::string letters;
    };
    // Columns count from A to Z and carry on with AA, so 26 is AA and 701, which is 26 * 26 + 25,
    // is ZZ. At -1 the count is zero and no letter is produced; below that the call throws.
    for (const Col& c :
         {Col{0, "A"}, Col{25, "Z"}, Col{26, "AA"}, Col{27, "AB"}, Col{701, "ZZ"}, Col{702, "AAA"}, Col{-1, ""}})
        EXPECT_EQ(Adapter::excel_column(c.i), c.letters);
    EXPECT_THROW(Adapter::excel_column(-2), pavo_base::ArgumentError);
}

TEST(OfficeDelivery, LocalChecksComeBeforeTheTool) {
    TempHome home;
    TempDir dir;
    Adapter tool(doc_fixtures::built_program_root());
    write_file(dir / "fake.docx", std::string(2000, 'x'));
    write_file(dir / "small.docx", std::string(1023, 'x'));
    write_file(dir / "floor.docx", std::string(1024, 'x'));
    // These blanks have to be stored uncompressed, since deflate would shrink the package below
    // 1024 bytes and the size check would answer before the structure check.
    const std::string pad(1500, ' ');
    doc_fixtures::make_zip(dir / "noword.docx", {{"[Content_Types].xml", pad, false, std::nullopt, true}});
    doc_fixtures::make_zip(dir / "nothing.docx", {{"other.xml", pad, false, std::nullopt, true}});
    doc_fixtures::make_zip(dir / "wrong.xlsx",
                           {{"[Content_Types].xml", "x"}, {"word/document.xml", pad, false, std::nullopt, true}});
    fs::create_directories(dir / "folder.docx");
    // The rows pin the order of the checks: format name, extension, regular file, size, ZIP,
    // members. fake.xlsx was never written, yet its extension is what gets reported; small.docx
    // fails on size at 1024 but on ZIP at 100.
    struct Case {
        std::string file, format;
        std::int64_t minimum;
        std::string error;
    } cases[] = {
        {"fake.docx", ".docx", 1024, "不支持的 Office 交付格式。"},
        {"fake.doc", "", 1024, "不支持的 Office 交付格式。"},
        {"fake.xlsx", "docx", 1024, "Office 文件扩展名不符合预期：需要 .docx"},
        {"folder.docx", "DOCX", 1024, "Office 文件不存在。"},
        {"small.docx", "", 1024, "Office 文件过小，疑似无效交付：1023 bytes"},
        {"small.docx", "", 100, "Office 文件不是有效 OpenXML ZIP 包，已拒绝伪造扩展名。"},
        {"floor.docx", "", 4096, "Office 文件过小，疑似无效交付：1024 bytes"},
        {"fake.docx", "", 1024, "Office 文件不是有效 OpenXML ZIP 包，已拒绝伪造扩展名。"},
        {"noword.docx", "", 1024, "Office 文件缺少必要结构：word/document.xml"},
        {"nothing.docx", "", 1024, "Office 文件缺少必要结构：[Content_Types].xml、word/document.xml"},
        {"wrong.xlsx", "", 1024, "Office 文件缺少必要结构：xl/workbook.xml"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] { tool.validate_delivery(dir / c.file, c.format, c.minimum); }), c.error) << c.file;

    // A package with one member's stored bytes damaged fails the CRC test.
    doc_fixtures::make_zip(dir / "damaged.docx",
                           {{"[Content_Types].xml", std::string(600, ' '), false, std::nullopt, true},
                            {"word/document.xml", "<w/>", false, std::nullopt, true},
                            {"media/x.bin", "MARKER" + std::string(600, 'z'), false, std::nullopt, true}});
    std::string bytes = testing_support::read_file(dir / "damaged.docx");
    // Changing one byte keeps the lengths and the directory intact, so the package still opens and
    // its required members are found; just the checksum of media/x.bin no longer matches. The
    // search works because the member is stored uncompressed.
    bytes[bytes.find("MARKER")] = 'N';
    write_file(dir / "damaged.docx", bytes);
    EXPECT_EQ(error_of([&] { tool.validate_delivery(dir / "damaged.docx"); }), "Office 文件 ZIP 内容损坏：media/x.bin");

    const fs::path good = dir / "good.docx";
    tool.create_document(good);
    const Dict report = tool.validate_delivery(good, "DOCX");
    EXPECT_EQ(report.get("format"), Value("docx"));
    EXPECT_EQ(to_json(report.get("openxml_members_checked")), R"(["[Content_Types].xml", "word/document.xml"])");
    EXPECT_EQ(report.get("officecli_validation").get("data").get("valid"), Value(true));
}
