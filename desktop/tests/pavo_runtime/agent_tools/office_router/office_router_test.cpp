// Office file tasks: which requests are routed, the prompt envelope per
// agent, and the check and registration of delivered files made by the
// program folder's OfficeCLI, with each way a delivery can be refused.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>

#include "pavo_base/errors.h"
#include "pavo_base/json.h"
#include "pavo_runtime/core/office_task_router.h"
#include "testing/temp_env.h"

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;
using pavo_runtime::core::detect_office_task;
using pavo_runtime::core::OfficeTaskRoute;

namespace {

fs::path program_root() {
    return fs::path(std::getenv("PROJECT_BINARY_DIR")) / "bin";
}

Value attachment(const char* type, const char* name, const char* source = "") {
    Dict d;
    if (*type) d.set("file_type", type);
    if (*name) d.set("file_name", name);
    if (*source) d.set("source_path", source);
    return Value(d);
}

// A ZIP file written with libzip: name -> content, stored or deflated.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members,
               bool store = false) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, content] : members) {
        char* copy = static_cast<char*>(std::malloc(content.size()));
        std::memcpy(copy, content.data(), content.size());
        zip_source_t* src = zip_source_buffer(z, copy, content.size(), 1);
        const zip_int64_t index = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0);
        if (store) zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

// A member of `size` zero bytes, produced while it is compressed.
struct Zeros {
    std::uint64_t size;
    std::uint64_t given = 0;
};
zip_int64_t zeros_source(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* z = static_cast<Zeros*>(user);
    switch (cmd) {
        case ZIP_SOURCE_OPEN: z->given = 0; return 0;
        case ZIP_SOURCE_READ: {
            const zip_uint64_t n = std::min<zip_uint64_t>(len, z->size - z->given);
            std::memset(data, 0, n);
            z->given += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = z->size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return 0;
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: return -1;
    }
}

struct OfficeHome {
    OfficeHome() { env.set("LOCALAPPDATA", (dir.path() / "Local").string()); }
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
};

OfficeTaskRoute route_for(const char* format) {
    return OfficeTaskRoute{true, {"officecli"}, format, "document", "test"};
}

} // namespace

TEST(OfficeDetection, RequestsThatAreAndAreNotOfficeTasks) {
    struct Case {
        std::string prompt;
        Value attachments;
        std::string format; // empty: no Office task
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"", List{attachment("docx", "")}, "", ""},
        {"  \n ", List{attachment("docx", "")}, "", ""},
        {"生成一个word文档", {}, "docx", "明确提到 Word"},
        {"Word 文档", {}, "", ""},
        {"导出为 Excel", {}, "xlsx", "明确提到 Excel"},
        {"修改一下", List{attachment("docx", "")}, "docx", "已上传 DOCX 文件；要求操作已上传模板"},
        {"返回文件", List{attachment("docx", "")}, "", ""},
        {"返回文件，调整字体", List{attachment("docx", "")}, "docx", "已上传 DOCX 文件"},
        {"用word和excel生成", {}, "docx", "明确提到 Word"},
        {"帮我做个PPT", {}, "", ""},
        {"帮我制作PPT", {}, "pptx", "明确提到 PPT"},
        {"把 plan.xlsx 的数据填充一下", {}, "xlsx", "明确指定 XLSX"},
        {"word information", {}, "docx", "明确提到 Word"},
        {"WORD\n\n文档 生成", {}, "docx", "明确指定 DOCX；明确提到 Word"},
        {"excellent wordpress password keyword ppts 生成", {}, "", ""},
        {"ms-word 生成", {}, "docx", "明确提到 Word"},
        {"word2019 生成", {}, "docx", "明确提到 Word"},
        {"PowerPoint 生成", {}, "pptx", "明确指定 PPTX"},
        {"修改 report.docx 的 Word 格式", List{attachment("docx", "")}, "docx",
         "明确指定 DOCX；已上传 DOCX 文件；明确提到 Word；要求操作已上传模板"},
    };
    for (const auto& c : cases) {
        const pavo_base::List* list = c.attachments.if_list();
        const pavo_state::RefList<pavo_state::Attachment> records =
            list ? pavo_state::RefList<pavo_state::Attachment>(*list) : pavo_state::RefList<pavo_state::Attachment>();
        const OfficeTaskRoute route = detect_office_task(c.prompt, records);
        EXPECT_EQ(route.artifact_format, c.format) << c.prompt;
        EXPECT_EQ(route.reason, c.reason) << c.prompt;
        EXPECT_EQ(route.requires_office_skill, !c.format.empty()) << c.prompt;
        if (c.format.empty()) {
            EXPECT_EQ(route, OfficeTaskRoute{}) << c.prompt;
        }
    }
    EXPECT_EQ(pavo_base::to_json(Value(pavo_state::to_tree(detect_office_task("生成一个word文档").record()))),
              R"({"requires_office_skill": true, "required_skills": ["officecli"], "artifact_format": "docx", )"
              R"("artifact_category": "document", "reason": "明确提到 Word"})");
}

TEST(OfficeDetection, AttachmentFormatsComeFromTypeOrName) {
    const Value records = List{Value("not a record"),
                               attachment(".DOCX", ""),
                               attachment("pdf", "report.pptx"),
                               attachment("", "", "C:\\x\\Plan.XLSX"),
                               attachment("", ".pptx"),
                               attachment("", "old.doc")};
    EXPECT_EQ(
        pavo_runtime::core::office_attachment_formats(pavo_state::RefList<pavo_state::Attachment>(records.as_list())),
        (std::vector<std::string>{"docx", "xlsx"}));
}

TEST(OfficeEnvelope, OnePerAgent) {
    const pavo_documents::OfficeCliAdapter office(fs::path("/opt/pavo"));
    const OfficeTaskRoute route = route_for("xlsx");
    const fs::path destination = "/data/artifacts/document/document_0123.xlsx";
    const std::string common_tail =
        "Pavo 内置 OfficeCLI 可执行文件：/opt/pavo/runtime/tools/officecli/bin/officecli\n"
        "最终文件必须保存到：/data/artifacts/document/document_0123.xlsx\n"
        "期望格式：xlsx\n"
        "\n"
        "必须通过 officecli MCP 工具创建、编辑、排版或导出真实 Office 文件。OfficeCLI 可用时不得改用 python-docx、"
        "python-pptx、LibreOffice 或 COM 伪装完成。不得只返回 Markdown、代码块、JSON 或纯文本；不得修改扩展名伪造文件。"
        "只有文件保存成功且可由 OfficeCLI/OpenXML 校验后才能声称完成。如果工具调用失败，明确报告失败原因。\n"
        "[END_PAVO_OFFICE_TASK_V2]\n"
        "\n"
        "【用户任务】\n";
    auto head = [](const std::string& agent) {
        return "[PAVO_OFFICE_TASK_V2]\n你正在通过 " + agent +
               " 处理一个 Office 文件任务。Pavo 已在当前 Agent 的原生配置中注册 OfficeCLI MCP，本轮同时加载对应 Office "
               "工作流 Skill。\n";
    };
    const std::string generic = "必须调用名为 officecli 的 MCP 工具，并在 command 字段中传入真实 OfficeCLI 命令。\n";
    struct Case {
        std::string agent, expected;
    } cases[] = {
        {"codex", head("codex") + generic + common_tail + "做表\n\n"},
        {"", head("codex") + generic + common_tail + "做表\n\n"},
        {"  ", head("") + generic + common_tail + "做表\n\n"},
        {" OpenCode ", head("opencode") +
                           "必须调用由 pavo_office MCP 暴露的 OfficeCLI 工具（通常名为 "
                           "pavo_office_officecli；以当前工具列表中的确切名称为准），"
                           "并在 command 字段中传入真实 OfficeCLI 命令。\n" +
                           common_tail + "做表\n\n"},
        {"hermes",
         head("hermes") +
             "必须调用 Hermes 工具列表中的 mcp_pavo_office_officecli，并在 command 字段中传入真实 OfficeCLI 命令。\n" +
             common_tail + "做表\n\n"},
        {"Other", head("other") + generic + common_tail + "做表\n\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pavo_runtime::core::office_task_prompt("做表\n\n", route, destination, office, c.agent), c.expected)
            << c.agent;
    EXPECT_TRUE(pavo_runtime::core::office_task_prompt("", route, destination, office).ends_with("【用户任务】\n"));
}

TEST(OfficePreparation, RefusesNonTasksAndAnUnusableTool) {
    OfficeHome home;
    for (const OfficeTaskRoute& route : {OfficeTaskRoute{false, {}, "docx", "", ""}, route_for(""), route_for("pdf")}) {
        try {
            pavo_runtime::core::prepare_office_turn(route, "c", "t", program_root());
            ADD_FAILURE() << "no error";
        } catch (const pavo_base::ArgumentError& e) {
            EXPECT_STREQ(e.what(), "current request is not an Office file task");
        }
    }
    try {
        pavo_runtime::core::prepare_office_turn(route_for("docx"), "c", "t", home.dir.path() / "no-program");
        ADD_FAILURE() << "no error";
    } catch (const pavo_base::RuntimeError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("OfficeCLI 加载失败：")) << e.what();
    }
    EXPECT_FALSE(fs::exists(home.dir.path() / "Local" / "Pavo" / "artifacts" / "document"));
    const auto [first, office] = pavo_runtime::core::prepare_office_turn(route_for("docx"), "c", "t", program_root());
    const auto [second, office2] = pavo_runtime::core::prepare_office_turn(route_for("docx"), "c", "t", program_root());
    EXPECT_NE(first, second);
    EXPECT_EQ(first.parent_path(), second.parent_path());
    EXPECT_TRUE(first.filename().string().starts_with("document_"));
    EXPECT_EQ(first.extension(), ".docx");
}

TEST(OfficeFinalisation, RealFilesAreRegisteredAndEveryFaultIsRefused) {
    OfficeHome home;
    const fs::path db = home.dir.path() / "artifacts.db";
    for (const char* format : {"docx", "xlsx", "pptx"}) {
        SCOPED_TRACE(format);
        auto [destination, office] =
            pavo_runtime::core::prepare_office_turn(route_for(format), "conv", "run-1", program_root());
        office.create_document(destination);
        const Dict record =
            pavo_runtime::core::finalize_office_artifact(destination, route_for(format), office, "conv", "run-1", db)
                .tree();
        EXPECT_EQ(record.keys(),
                  (std::vector<std::string>{"id", "artifact_id", "type", "mime_type", "local_path", "path", "name",
                                            "filename", "title", "size", "provider", "registered", "validation"}));
        EXPECT_EQ(record.get("id"), record.get("artifact_id"));
        EXPECT_TRUE(record.get("id").as_string().starts_with("artifact-"));
        EXPECT_EQ(record.get("type"), Value("file"));
        EXPECT_EQ(record.get("name"), Value(destination.filename().string()));
        EXPECT_EQ(record.get("size"), Value(static_cast<std::int64_t>(fs::file_size(destination))));
        EXPECT_EQ(record.get("validation").get("format"), Value(format));
        const Dict again =
            pavo_runtime::core::finalize_office_artifact(destination, route_for(format), office, "conv", "run-1", db)
                .tree();
        EXPECT_NE(again.get("id"), record.get("id"));
    }

    const pavo_documents::OfficeCliAdapter office(program_root());
    const fs::path dir = home.dir.path() / "faults";
    fs::create_directories(dir);
    const std::string filler(2000, 'x');
    struct Fault {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    const std::vector<Fault> faults = {
        {"missing.docx", [](const fs::path&) {}, "Office 文件不存在。"},
        {"small.docx", [](const fs::path& p) { testing_support::write_file(p, std::string(100, 'a')); },
         "Office 文件过小，疑似无效交付：100 bytes"},
        {"plain.docx", [&](const fs::path& p) { testing_support::write_file(p, filler); },
         "Office 文件不是有效 OpenXML ZIP 包，已拒绝伪造扩展名。"},
        {"members.docx",
         [&](const fs::path& p) {
             write_zip(p, {{"[Content_Types].xml", filler}}, true);
         },
         "Office 文件缺少必要结构：word/document.xml"},
        {"crc.docx",
         [&](const fs::path& p) {
             write_zip(p, {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", filler}}, true);
             std::string bytes = testing_support::read_file(p);
             bytes[bytes.find(filler) + 10] = 'y';
             testing_support::write_file(p, bytes);
         },
         "Office 文件 ZIP 内容损坏：word/document.xml"},
        {"bomb.docx",
         [](const fs::path& p) {
             int error = 0;
             zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
             static Zeros zeros{(std::uint64_t{1} << 30) + 1};
             zip_file_add(z, "word/document.xml", zip_source_function(z, zeros_source, &zeros), 0);
             const char types[] = "<Types/>";
             zip_file_add(z, "[Content_Types].xml", zip_source_buffer(z, types, sizeof types - 1, 0), 0);
             zip_close(z);
         },
         "Office 文件 ZIP 内容损坏：word/document.xml"},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        const fs::path path = dir / f.name;
        f.make(path);
        try {
            pavo_runtime::core::finalize_office_artifact(path, route_for("docx"), office, "conv", "run", db);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), f.error);
        }
    }
}
