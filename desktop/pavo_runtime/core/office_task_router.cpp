/*
 * Decides by a score over fixed word lists whether a chat prompt asks for a Word, Excel or
 * PowerPoint file, then carries such a task through to a registered file. detect_office_task
 * yields the OfficeTaskRoute that the later steps take. prepare_office_turn checks the tool and
 * returns a destination with the adapter; both go into office_task_prompt, which wraps the user's
 * text in instructions for the agent. Once the agent has run, finalize_office_artifact validates
 * the file at that destination, registers it and returns the chat's media record. An empty route
 * means an ordinary turn, and prepare_office_turn rejects it.
 */
#include "pavo_runtime/core/office_task_router.h"

#include <algorithm>
#include <array>

#include "pavo_artifacts/models.h"
#include "pavo_artifacts/registry.h"
#include "pavo_artifacts/storage.h"
#include "pavo_base/errors.h"
#include "pavo_base/text.h"
#include "pavo_base/url_text.h"
#include "pavo_documents/regex.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core {

namespace fs = std::filesystem;
using pavo_base::Dict;
using pavo_state::Attachment;
using pavo_state::AttachmentRef;
using pavo_state::key_of;
using pavo_state::MediaItem;
using pavo_state::MediaItemRef;

namespace {

// One Office format and the phrases that name it outright. They are searched in the output of
// office_normalized, so they must be lower case, and a blank inside one stands for any run of
// white space in the prompt.
struct FormatSignals {
    std::string_view format;
    std::vector<std::string_view> keywords;
};

// The order matters twice: the score and reason arrays of the detection use the same indexes, and
// on equal scores the earlier format wins.
const std::array<FormatSignals, 3>& format_signals() {
    static const std::array<FormatSignals, 3> table{{
        {"docx", {".docx", "word 文档", "word文件", "word 论文", "word报告", "word版", "微软word"}},
        {"xlsx", {".xlsx", "excel 文件", "excel表格", "excel 工作簿", "电子表格"}},
        {"pptx", {".pptx", "powerpoint", "答辩ppt", "演示文稿", "幻灯片"}},
    }};
    return table;
}

// Verbs that ask for work on a file. Like the two lists below, they name no format and merely
// strengthen one already found.
constexpr std::string_view ACTION_SIGNALS[] = {"创建",   "生成",     "制作",   "写入",   "填充",   "排版",
                                               "修改",   "编辑",     "导出",   "转换为", "保存为", "套用模板",
                                               "create", "generate", "export", "edit",   "fill",   "format"};
constexpr std::string_view DELIVERY_SIGNALS[] = {"返回文件", "生成文件", "最终文件", "实际文件", "可下载",
                                                 "写到文档", "写进文档", "输出为",   "导出为"};
constexpr std::string_view FORMATTING_SIGNALS[] = {"字体",   "字号", "标题层级", "行距",
                                                   "页边距", "目录", "页码",     "参考文献格式"};

// A bare product name, weaker evidence than the phrases of the format table. The reason is the
// text shown in the route when it matches.
struct NamePattern {
    pavo_documents::Regex regex;
    std::string_view format;
    std::string_view reason;
};

// The look-arounds refuse a Latin letter on either side, so "password" does not count as Word,
// while "用word写" does because Chinese characters are no obstacle.
const std::array<NamePattern, 3>& name_patterns() {
    static const std::array<NamePattern, 3> patterns{{
        {pavo_documents::Regex("(?<![a-z])word(?![a-z])"), "docx", "明确提到 Word"},
        {pavo_documents::Regex("(?<![a-z])excel(?![a-z])"), "xlsx", "明确提到 Excel"},
        {pavo_documents::Regex("(?<![a-z])ppt(?:x)?(?![a-z])"), "pptx", "明确提到 PPT"},
    }};
    return patterns;
}

// A plain substring test without word boundaries, which Chinese text needs as it has no blanks
// between words. The array is taken by reference so that its length is known.
template <std::size_t N>
bool any_in(std::string_view text, const std::string_view (&signals)[N]) {
    for (std::string_view s : signals)
        if (text.find(s) != std::string_view::npos) return true;
    return false;
}

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The suffix of a name's last component, dot included; empty when the dot is
// the component's first or last character or there is none.
std::string suffix_of(std::string_view name) {
    const auto slash = name.find_last_of("\\/");
    std::string_view component = slash == std::string_view::npos ? name : name.substr(slash + 1);
    // Drops a drive prefix, so that in "C:.docx" the dot counts as the first character of the name
    // and gives no suffix.
    if (component.size() >= 2 && component[1] == ':') component.remove_prefix(2);
    const auto dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == component.size()) return {};
    return std::string(component.substr(dot));
}

bool is_known_format(std::string_view format) {
    for (const auto& f : format_signals())
        if (f.format == format) return true;
    return false;
}

// Throws for an unknown format, which stops finalize_office_artifact before anything is
// registered.
const char* mime_type_of(std::string_view format) {
    if (format == "docx") return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    if (format == "xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    if (format == "pptx") return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
    throw pavo_base::NotFoundError(std::string(format));
}

// The route of a prompt given the Office formats among its attachments.
OfficeTaskRoute detect_office_task_with(std::string_view prompt, const std::vector<std::string>& uploaded);

} // namespace

pavo_state::OfficeTask OfficeTaskRoute::record() const {
    pavo_state::OfficeTask task;
    task.requires_office_skill = requires_office_skill;
    task.required_skills = required_skills;
    task.artifact_format = artifact_format;
    task.artifact_category = artifact_category;
    task.reason = reason;
    return task;
}

// Joins the words with single blanks and folds case last: "  生成\n Word  报告 " becomes "生成 word 报告".
// Blank text gives an empty string, which the detection takes as no task.
std::string office_normalized(std::string_view text) {
    std::string joined;
    for (std::string_view word : pavo_base::split_whitespace(text)) {
        if (!joined.empty()) joined.push_back(' ');
        joined += word;
    }
    return pavo_base::casefold(joined);
}

// Lists each known format once, in the order of the attachments; other file types are left out.
// Detection uses the result both as evidence and to see whether there is a file to work on.
std::vector<std::string> office_attachment_formats(const pavo_state::RefList<Attachment>& attachments) {
    std::vector<std::string> formats;
    for (const AttachmentRef record : attachments) {
        std::string candidate;
        if (record.flag(&Attachment::file_type)) {
            candidate = record.text(&Attachment::file_type);
        } else {
            // Without a file type the name decides, and the source path only when the name is
            // empty. A name that has no suffix does not fall back to the path.
            std::string name = record.text(&Attachment::file_name);
            if (name.empty()) name = record.text(&Attachment::source_path);
            candidate = suffix_of(name);
        }
        candidate = pavo_base::lower(candidate);
        // A recorded type may come with or without its dot and a suffix has one; removing leading
        // dots brings ".DOCX" and "docx" to the same form.
        std::size_t dots = 0;
        while (dots < candidate.size() && candidate[dots] == '.') ++dots;
        candidate.erase(0, dots);
        if (is_known_format(candidate) && std::find(formats.begin(), formats.end(), candidate) == formats.end())
            formats.push_back(candidate);
    }
    return formats;
}

OfficeTaskRoute detect_office_task(std::string_view prompt, const pavo_state::RefList<Attachment>& attachments) {
    return detect_office_task_with(prompt, office_attachment_formats(attachments));
}

namespace {

// Scores each format: 4 for a phrase, 3 for a product name, 2 for an upload, then bonuses for the
// wording. "生成 word 报告" matches no phrase, gets 3 for the name and 2 for the verb, and so just
// reaches the limit of 5 for docx.
OfficeTaskRoute detect_office_task_with(std::string_view prompt, const std::vector<std::string>& uploaded) {
    const std::string text = office_normalized(prompt);
    if (text.empty()) return {};
    auto is_uploaded = [&](std::string_view f) {
        return std::find(uploaded.begin(), uploaded.end(), f) != uploaded.end();
    };

    std::array<int, 3> scores{};
    std::array<std::vector<std::string>, 3> reasons;
    const auto& table = format_signals();
    auto index_of = [&](std::string_view f) {
        for (std::size_t i = 0; i < table.size(); ++i)
            if (table[i].format == f) return i;
        // Not reached by the name patterns, as each of their formats is in the table; a pattern
        // added with another format would be credited to docx.
        return std::size_t{0};
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        bool keyword = false;
        // Several phrases of one format still count once, so repeating a name does not raise its
        // score.
        for (std::string_view k : table[i].keywords) keyword = keyword || text.find(k) != std::string::npos;
        if (keyword) {
            scores[i] += 4;
            reasons[i].push_back("明确指定 " + upper_ascii(table[i].format));
        }
        if (is_uploaded(table[i].format)) {
            scores[i] += 2;
            reasons[i].push_back("已上传 " + upper_ascii(table[i].format) + " 文件");
        }
    }
    for (const NamePattern& p : name_patterns()) {
        if (p.regex.search(text)) {
            const std::size_t i = index_of(p.format);
            scores[i] += 3;
            reasons[i].emplace_back(p.reason);
        }
    }
    const bool has_action = any_in(text, ACTION_SIGNALS);
    const bool has_delivery = any_in(text, DELIVERY_SIGNALS);
    const bool has_formatting = any_in(text, FORMATTING_SIGNALS);
    // Each kind of signal adds 2, but only to formats that already have points. A prompt such as
    // "生成目录" without an upload therefore stays at zero for all three.
    for (const bool signal : {has_action, has_delivery, has_formatting})
        if (signal)
            for (int& s : scores)
                if (s > 0) s += 2;
    // A verb together with an upload suggests work on that very file. For "修改" with one docx
    // attached the score is 2 + 2 + 3 = 7, although the prompt names no format.
    if (has_action && !uploaded.empty()) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (!is_uploaded(table[i].format)) continue;
            scores[i] += 3;
            reasons[i].emplace_back("要求操作已上传模板");
        }
    }
    std::size_t winner = 0;
    // The strict comparison leaves a tie with the earlier format: docx and xlsx both uploaded and
    // nothing named gives docx.
    for (std::size_t i = 1; i < scores.size(); ++i)
        if (scores[i] > scores[winner]) winner = i;
    // Both conditions are needed. "ppt 是什么" scores 3 and fails the limit, while "幻灯片 ppt" scores 7
    // but asks for nothing to be done. An upload with formatting words alone reaches 4 and is not
    // a task either.
    if (scores[winner] < 5 || !(has_action || has_delivery || has_formatting)) return {};
    OfficeTaskRoute route;
    route.requires_office_skill = true;
    route.required_skills = {std::string(OFFICE_SKILL_ID)};
    route.artifact_format = std::string(table[winner].format);
    route.artifact_category = "document";
    // The reasons of the winning format alone are joined; what spoke for the others is dropped.
    for (std::size_t i = 0; i < reasons[winner].size(); ++i) route.reason += (i ? "；" : "") + reasons[winner][i];
    return route;
}

} // namespace

// Returns the adapter along with the path so that the prompt and the final validation work with
// the same tool that was checked here. The two unnamed ids are not used.
std::pair<fs::path, pavo_documents::OfficeCliAdapter> prepare_office_turn(const OfficeTaskRoute& route,
                                                                          const std::string&, const std::string&,
                                                                          std::optional<fs::path> program_root) {
    if (!route.requires_office_skill || !is_known_format(route.artifact_format))
        throw pavo_base::ArgumentError("current request is not an Office file task");
    pavo_documents::OfficeCliAdapter office(std::move(program_root));
    const pavo_documents::OfficeCliStatus status = office.status(true);
    if (!status.available) {
        // The adapter may report no reason, so a general one is put in to keep the error text from
        // ending after the colon.
        std::string reason = status.reason;
        if (reason.empty()) reason = "内置运行时不可用";
        throw pavo_base::RuntimeError("OfficeCLI 加载失败：" + reason);
    }
    // Allocated after the status check, so an unusable tool does not take up a destination. The
    // suffix comes from the route's format.
    const fs::path destination = pavo_artifacts::ArtifactStorage().allocate("document", "." + route.artifact_format);
    return {destination, std::move(office)};
}

// Builds the instructions in a fixed order: the tool to call, the paths, the format, the rules,
// and after the end marker the user's own text. That text is added as typed, not in the normalized
// form used for detection.
std::string office_task_prompt(std::string_view prompt, const OfficeTaskRoute& route, const fs::path& destination,
                               const pavo_documents::OfficeCliAdapter& office, std::string_view agent_id) {
    const std::string raw = agent_id.empty() ? std::string("codex") : std::string(agent_id);
    // Trimmed and case-folded, so "Hermes " selects the hermes rule. The names differ because
    // agents list the same MCP tool differently; an agent without its own rule gets the plain
    // officecli name.
    const std::string agent = pavo_base::casefold(pavo_base::strip(raw));
    std::string rule;
    if (agent == "hermes")
        rule = "必须调用 Hermes 工具列表中的 mcp_pavo_office_officecli，并在 command 字段中传入真实 OfficeCLI 命令。";
    else if (agent == "opencode")
        rule = "必须调用由 pavo_office MCP 暴露的 OfficeCLI 工具（通常名为 "
               "pavo_office_officecli；以当前工具列表中的确切名称为准），"
               "并在 command 字段中传入真实 OfficeCLI 命令。";
    else rule = "必须调用名为 officecli 的 MCP 工具，并在 command 字段中传入真实 OfficeCLI 命令。";
    std::string out;
    out += "[PAVO_OFFICE_TASK_V2]\n";
    out += "你正在通过 " + agent +
           " 处理一个 Office 文件任务。Pavo 已在当前 Agent 的原生配置中注册 OfficeCLI MCP，本轮同时加载对应 Office "
           "工作流 Skill。\n";
    out += rule + "\n";
    out += "Pavo 内置 OfficeCLI 可执行文件：" + office.binary().string() + "\n";
    out += "最终文件必须保存到：" + destination.string() + "\n";
    out += "期望格式：" + route.artifact_format + "\n";
    out += "\n";
    out +=
        "必须通过 officecli MCP 工具创建、编辑、排版或导出真实 Office 文件。OfficeCLI 可用时不得改用 python-docx、"
        "python-pptx、LibreOffice 或 COM 伪装完成。不得只返回 Markdown、代码块、JSON 或纯文本；不得修改扩展名伪造文件。"
        "只有文件保存成功且可由 OfficeCLI/OpenXML 校验后才能声称完成。如果工具调用失败，明确报告失败原因。\n";
    out += "[END_PAVO_OFFICE_TASK_V2]\n";
    out += "\n";
    out += "【用户任务】\n";
    out += prompt;
    return out;
}

// Validation runs first, and an error from it leaves the registry untouched. The evidence it
// returns is stored both in the artifact's metadata and in the media record, so the two agree.
MediaItemRef finalize_office_artifact(const fs::path& destination, const OfficeTaskRoute& route,
                                      const pavo_documents::OfficeCliAdapter& office,
                                      const std::string& conversation_id, const std::string& task_id,
                                      std::optional<fs::path> registry_database) {
    const Dict evidence = office.validate_delivery(destination, route.artifact_format);
    const std::string mime = mime_type_of(route.artifact_format);
    std::error_code ec;
    // Links and dot segments are resolved in the part of the path that exists. If that fails, the
    // plain absolute path is used, so a finished file is not refused over its path alone.
    fs::path resolved = fs::weakly_canonical(fs::absolute(destination), ec);
    if (ec) resolved = fs::absolute(destination);
    const std::string name = destination.filename().string();
    pavo_artifacts::Artifact artifact("document", mime, pavo_base::file_uri(resolved), resolved.string(), name, name);
    artifact.provider = "officecli";
    artifact.metadata = Dict{{"conversation_id", conversation_id},
                             {"task_id", task_id},
                             {"format", route.artifact_format},
                             {"validation", evidence},
                             {"source", "main_conversation"}};
    // Registration comes before the record is built, so the "registered" flag below is set only
    // after this call has returned without an error.
    pavo_artifacts::ArtifactRegistry(std::move(registry_database)).register_artifact(artifact);
    // This overload throws if the size cannot be read; no media record is returned then, though
    // the artifact is already registered.
    const auto size = static_cast<std::int64_t>(fs::file_size(destination));
    // The item made whole at once: the registry's own fields (size,
    // provider, validation) travel beside the item's.
    return MediaItemRef(Dict{{"id", artifact.artifact_id},
                             {key_of(&MediaItem::artifact_id), artifact.artifact_id},
                             {"type", "file"},
                             {key_of(&MediaItem::mime_type), artifact.mime_type},
                             {key_of(&MediaItem::local_path), artifact.local_path},
                             {"path", artifact.local_path},
                             {"name", artifact.filename},
                             {key_of(&MediaItem::filename), artifact.filename},
                             {"title", artifact.title},
                             {"size", size},
                             {"provider", "officecli"},
                             {"registered", true},
                             {"validation", evidence}});
}

} // namespace pavo_runtime::core
