// Colours, sizes and fixed tables of the main window.
#pragma once

#include <array>
#include <string_view>

namespace pavo_app {

inline constexpr std::string_view SIDEBAR = "#2B2B2D";
inline constexpr std::string_view PANEL = "#181818";
inline constexpr std::string_view CARD = "#242426";
inline constexpr std::string_view CARD2 = "#2D2D30";
inline constexpr std::string_view CARD3 = "#37373A";
inline constexpr std::string_view CARD4 = "#414146";
inline constexpr std::string_view BORDER = "#3B3B40";
inline constexpr std::string_view BORDER_SOFT = "#303034";
inline constexpr std::string_view TEXT = "#E6E6E8";
inline constexpr std::string_view TEXT2 = "#D1D1D4";
inline constexpr std::string_view MUTED = "#9B9BA1";
inline constexpr std::string_view DIM = "#73767D";
inline constexpr std::string_view ORANGE = "#F5A524";
inline constexpr std::string_view ACCENT = "#878AA3";
inline constexpr std::string_view ACCENT_HOVER = "#9CA0BC";
inline constexpr std::string_view FONT = "Microsoft YaHei UI";
inline constexpr int DEFAULT_WINDOW_WIDTH = 1340;
inline constexpr int DEFAULT_WINDOW_HEIGHT = 880;

inline constexpr std::array<std::string_view, 3> PROMPTS = {"把用户需求转成专业开发 Prompt", "根据报错生成最小修复方案",
                                                            "把产品想法整理成功能规格说明"};

struct SkillRow {
    std::string_view id, name, desc, plugin;
};
inline constexpr std::array<SkillRow, 4> DEFAULT_SKILLS = {{
    {"docx", "docx", "DOCX 文档创建、编辑、批注、修订和格式保持。", "document-skills"},
    {"pdf", "pdf", "PDF 报告、论文、合同、扫描件处理。", "document-skills"},
    {"skill-creator", "skill-creator", "创建新技能、编辑已有技能，生成 SKILL.md。", "skill-creator"},
    {"systematic-debugging", "systematic-debugging", "复现、隔离变量、最小修复、验证回归。", "superpowers"},
}};

} // namespace pavo_app
