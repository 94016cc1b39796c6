// Office file tasks of a chat turn: whether a request must produce a real
// Word, Excel or PowerPoint file (detection), the destination and prompt
// envelope before the agent runs (preparation), and the check and registration
// of the delivered file afterwards (finalisation).
//
// Detection is a pure function over fixed tables (no model, no file access);
// the other steps fail with errors whose text the turn shows as
// "Office 文件任务未完成：{detail}".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pavo_base/value.h"
#include "pavo_documents/officecli_adapter.h"
#include "pavo_state/refs.h"

namespace pavo_runtime::core {

inline constexpr std::string_view OFFICE_SKILL_ID = "officecli";

struct OfficeTaskRoute {
    bool requires_office_skill = false;
    std::vector<std::string> required_skills;
    std::string artifact_format;   // "docx", "xlsx", "pptx" or empty
    std::string artifact_category; // "document" or empty
    std::string reason;

    // The route as the running message records it.
    pavo_state::OfficeTask record() const;
    friend bool operator==(const OfficeTaskRoute&, const OfficeTaskRoute&) = default;
};

// The comparison form of a text: white-space runs as one blank, trimmed, case-folded.
std::string office_normalized(std::string_view text);
// The Office formats among the attachment records ("file_type", else the
// suffix of "file_name" / "source_path").
std::vector<std::string> office_attachment_formats(const pavo_state::RefList<pavo_state::Attachment>& attachments);
OfficeTaskRoute detect_office_task(std::string_view prompt,
                                   const pavo_state::RefList<pavo_state::Attachment>& attachments = {});

// Verifies that OfficeCLI starts and reserves the destination of the file.
// Throws pavo_base::ArgumentError for a route that is no Office task and
// pavo_base::RuntimeError "OfficeCLI 加载失败：..." when the tool is unusable.
std::pair<std::filesystem::path, pavo_documents::OfficeCliAdapter>
prepare_office_turn(const OfficeTaskRoute& route, const std::string& conversation_id, const std::string& task_id,
                    std::optional<std::filesystem::path> program_root = std::nullopt);

// The prompt envelope for the selected agent.
std::string office_task_prompt(std::string_view prompt, const OfficeTaskRoute& route,
                               const std::filesystem::path& destination, const pavo_documents::OfficeCliAdapter& office,
                               std::string_view agent_id = "codex");

// Validates the delivered file and registers it as a document artifact; the
// chat's "file" media record. Validation errors pass through unchanged.
pavo_state::MediaItemRef
finalize_office_artifact(const std::filesystem::path& destination, const OfficeTaskRoute& route,
                         const pavo_documents::OfficeCliAdapter& office, const std::string& conversation_id,
                         const std::string& task_id,
                         std::optional<std::filesystem::path> registry_database = std::nullopt);

} // namespace pavo_runtime::core
