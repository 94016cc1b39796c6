#include "pavo_app/skills_page/actions/add_skill_dialog.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "pavo_app/skills_page/actions/catalog_file.h"
#include "pavo_app/skills_page/actions/palette.h"
#include "pavo_base/text.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

using pavo_base::Dict, pavo_base::List, pavo_base::Value;

namespace pavo_app::skills_page::actions {
namespace {

std::string trimmed(const std::shared_ptr<ctk::CTkEntry>& entry) {
    return std::string(pavo_base::strip(entry->get()));
}

void set_status(const std::shared_ptr<ctk::CTkLabel>& status, const std::string& text, std::string_view colour) {
    status->configure({{"text", text}, {"text_color", col(colour)}});
}

// The text a failed write shows after "保存失败：": the system's reason and
// the file that could not be written.
std::string save_error_text(const std::exception& e, const pavo_runtime::skills::StoreSettings& store) {
    if (const auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e))
        return fe->code().message() + " (" + local_catalog(store).string() + ")";
    return e.what();
}

// The custom category of the document, appended when it has none. A
// hand-edited document whose lists are something else is refused, not
// overwritten.
Dict& custom_category(Dict& doc) {
    if (!doc.contains("categories")) doc.set("categories", List());
    Value& listed = doc["categories"];
    if (!listed.is_list()) throw std::runtime_error("skill_catalog.json 的 categories 不是列表");
    List& categories = listed.as_list();
    for (Value& c : categories) {
        Dict* cat = c.if_dict();
        if (!cat) continue;
        if (cat->get("id") == Value(CUSTOM_CATEGORY_ID) || cat->get("name") == Value(CUSTOM_CATEGORY_NAME)) return *cat;
    }
    categories.push_back(Dict{{"id", CUSTOM_CATEGORY_ID},
                              {"name", CUSTOM_CATEGORY_NAME},
                              {"skills", List()},
                              {"description", "用户自主添加的技能。"}});
    return categories.back().as_dict();
}

} // namespace

std::shared_ptr<ctk::CTkEntry> AddSkillDialog::entry(ctk::Widget& parent, const std::string& caption) {
    ctk::CTkLabel::create(parent, {{"text", caption}, {"font", palette::font(12)}, {"text_color", col(MUTED)}})
        ->pack({{"anchor", "w"}, {"pady", ctk::Pad{8, 4}}});
    auto entry = ctk::CTkEntry::create(parent, {{"height", 38},
                                                {"fg_color", col(CARD2)},
                                                {"border_color", col(BORDER)},
                                                {"text_color", col(TEXT)},
                                                {"corner_radius", 12},
                                                {"font", palette::font(12)}});
    entry->pack({{"fill", "x"}, {"pady", ctk::Pad{0, 8}}});
    return entry;
}

std::shared_ptr<AddSkillDialog> AddSkillDialog::open(Page page) {
    auto d = std::make_shared<AddSkillDialog>(std::move(page));
    d->build(d);
    return d;
}

void AddSkillDialog::build(const std::weak_ptr<AddSkillDialog>& self) {
    dialog = dialog::make_modal(page_.owner, "自主加技能", "540x470");
    ctk::CTkFrame& body = *dialog->body;
    ctk::CTkLabel::create(body,
                          {{"text", "自主加技能"}, {"font", palette::font(20, "bold")}, {"text_color", col(TEXT)}})
        ->pack({{"anchor", "w"}, {"padx", 24}, {"pady", ctk::Pad{18, 12}}});
    auto form = ctk::CTkFrame::create(body, {{"fg_color", "transparent"}});
    form->pack({{"fill", "x"}, {"padx", 24}});
    name = page_.entry(*form, "名称");
    description = page_.entry(*form, "介绍");
    url = page_.entry(*form, "URL");
    status = ctk::CTkLabel::create(body, {{"text", ""}, {"font", palette::font(11)}, {"text_color", col(MUTED)}});
    status->pack({{"anchor", "w"}, {"padx", 24}, {"pady", ctk::Pad{4, 0}}});
    auto buttons = ctk::CTkFrame::create(body, {{"fg_color", "transparent"}});
    buttons->pack({{"fill", "x"}, {"padx", 24}, {"pady", ctk::Pad{20, 0}}});
    add = ctk::CTkButton::create(*buttons, {{"text", "添加"},
                                            {"height", 38},
                                            {"corner_radius", 14},
                                            {"fg_color", col(ACCENT)},
                                            {"hover_color", col(ACCENT_HOVER)},
                                            {"font", palette::font(13, "bold")},
                                            {"command", ctk::Command([self] {
                                                 if (auto shown = self.lock()) shown->save();
                                             })}});
    add->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", ctk::Pad{0, 8}}});
    std::weak_ptr<dialog::ModalDialog> window = dialog;
    cancel = ctk::CTkButton::create(*buttons, {{"text", "取消"},
                                               {"height", 38},
                                               {"corner_radius", 14},
                                               {"fg_color", col(CARD3)},
                                               {"hover_color", col(CARD4)},
                                               {"font", palette::font(13)},
                                               {"command", ctk::Command([window] {
                                                    if (auto w = window.lock(); w && w->exists()) w->destroy();
                                                })}});
    cancel->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}});
}

void AddSkillDialog::save() {
    const std::string skill_name = trimmed(name), about = trimmed(description), address = trimmed(url);
    if (skill_name.empty() || about.empty() || address.empty())
        return set_status(status, "名称、介绍和 URL 都必须填写。", YELLOW);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const Dict skill{{"id", "custom_" + std::to_string(seconds)},
                     {"display_name", skill_name},
                     {"label", skill_name},
                     {"codex_skill", skill_name},
                     {"repo_url", address},
                     {"description", about},
                     {"source_type", "custom"},
                     {"local", false},
                     {"installed", false}};
    // A failed write leaves the previous file whole and says so in red.
    try {
        Dict doc = skills_page::actions::load_raw_catalog(page_.store()).as_dict();
        Dict& custom = custom_category(doc);
        if (!custom.contains("skills")) custom.set("skills", List());
        if (!custom.get("skills").is_list()) throw std::runtime_error("自定义分类的 skills 不是列表");
        custom.at("skills").as_list().push_back(skill);
        save_raw_catalog(page_.store(), doc);
    } catch (const std::exception& e) {
        return set_status(status, "保存失败：" + save_error_text(e, page_.store()), RED);
    }
    page_.added(skill_name);
    set_status(status, "已添加到自定义分类。", GREEN);
    std::weak_ptr<dialog::ModalDialog> window = dialog;
    page_.later(500, [window, show = page_.show_custom_category] {
        if (auto w = window.lock(); w && w->exists()) w->destroy();
        show();
    });
}

} // namespace pavo_app::skills_page::actions
