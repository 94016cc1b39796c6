// The download log of the skills page (the last 20 records, in memory) and
// the "下载进度" panel that lists it newest first with a bar each.
#include <chrono>

#include "pavo_app/skills_actions/actions_page.h"
#include "pavo_app/skills_actions/palette.h"
#include "pavo_base/text.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace pavo_app::skills_actions {
namespace {

// Counts the record being added too: a full log holds 20, and the next add pushes one out.
constexpr std::size_t kKeptRecords = 20;

// The bar's fraction of a record's "progress": a number, or a text that reads
// as one, over 100; nothing for anything else.
std::optional<double> progress_fraction(const Value& progress) {
    // 45 gives 0.45 and 100 gives 1.0. Nothing is clamped here, so 150 gives 1.5.
    if (progress.is_number()) return progress.as_double() / 100.0;
    if (const std::string* text = progress.if_string()) {
        const std::string t(pavo_base::strip(*text));
        if (t.empty()) return std::nullopt;
        // The text "45" gives 0.45, the same as the number 45.
        if (const auto v = pavo_base::whole_double(t)) return *v / 100.0;
    }
    return std::nullopt;
}

} // namespace

// Without a root window the dialog belongs to ".", the path Tk gives its main window.
std::shared_ptr<account::ModalDialog> SkillActionsPage::make_dialog(const std::string& title, const std::string& size) {
    return account::make_modal(app_.owner().root() ? app_.owner().root()->path() : std::string("."), title, size);
}

void SkillActionsPage::add_download_record(const std::string& name, const Value& progress, const std::string& status) {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    List records;
    // Index of the first old record to keep. With 20 stored, 21 > 20 gives 1, so the oldest goes;
    // with 19 stored it is 0 and all stay. The size is compared before the subtraction because
    // std::size_t is unsigned and would wrap on a short log.
    const std::size_t from =
        download_records_.size() + 1 > kKeptRecords ? download_records_.size() + 1 - kKeptRecords : 0;
    for (std::size_t i = from; i < download_records_.size(); ++i) records.push_back(download_records_[i]);
    // The newest record goes last. The index arithmetic above drops from the front, and the panel
    // walks backwards, so both depend on this order.
    records.push_back(Dict{{"name", name}, {"progress", progress}, {"status", status}, {"ts", now}});
    download_records_ = records;
}

// Draws the log as it stands at this moment. The bars are set once, while the cards are built, and
// add_download_record does not touch an open panel.
void SkillActionsPage::open_download_progress_panel() {
    auto d = make_dialog("下载进度", "520x520");
    // Stored before the early return for an empty log, so download_panel_ also refers to a panel
    // without cards.
    download_panel_ = d;
    ctk::CTkFrame& body = *d->body;
    ctk::CTkLabel::create(body, {{"text", "下载"}, {"font", font(20, "bold")}, {"text_color", col(TEXT)}})
        ->pack({{"anchor", "w"}, {"padx", 24}, {"pady", ctk::Pad{18, 14}}});
    if (download_records_.empty()) {
        ctk::CTkLabel::create(body, {{"text", "暂无下载任务。"}, {"font", font(13)}, {"text_color", col(MUTED)}})
            ->pack({{"anchor", "w"}, {"padx", 24}, {"pady", 20}});
        return;
    }
    auto list = ctk::CTkScrollableFrame::create(body, {{"fg_color", "transparent"},
                                                       {"corner_radius", 0},
                                                       {"scrollbar_button_color", "#6D6E76"},
                                                       {"scrollbar_button_hover_color", "#8E909A"}});
    list->pack({{"fill", "both"}, {"expand", true}, {"padx", 18}, {"pady", ctk::Pad{0, 18}}});
    // The test compares i and then lowers it, so the body sees size - 1 down to 0. An unsigned i
    // could not end the loop with i >= 0.
    for (std::size_t i = download_records_.size(); i-- > 0;) {
        const Dict record = download_records_[i].as_dict();
        auto card = ctk::CTkFrame::create(
            *list,
            {{"fg_color", col(CARD)}, {"corner_radius", 16}, {"border_width", 1}, {"border_color", col(BORDER)}});
        card->pack({{"fill", "x"}, {"pady", 7}});
        const std::string name = record.contains("name") ? pavo_base::to_str(record.get("name")) : "Skill";
        const std::string status = record.contains("status") ? pavo_base::to_str(record.get("status")) : "";
        ctk::CTkLabel::create(*card, {{"text", name}, {"font", font(13, "bold")}, {"text_color", col(TEXT2)}})
            ->pack({{"anchor", "w"}, {"padx", 16}, {"pady", ctk::Pad{12, 4}}});
        ctk::CTkLabel::create(*card, {{"text", status}, {"font", font(11)}, {"text_color", col(MUTED)}})
            ->pack({{"anchor", "w"}, {"padx", 16}});
        auto bar = ctk::CTkProgressBar::create(
            *card, {{"height", 8}, {"progress_color", col(ACCENT_HOVER)}, {"fg_color", col(CARD3)}});
        bar->pack({{"fill", "x"}, {"padx", 16}, {"pady", ctk::Pad{8, 14}}});
        // A record without "progress" counts as 0 and still gets its bar.
        const Value progress = record.contains("progress") ? record.get("progress") : Value(0);
        try {
            // A progress that is neither a number nor numeric text shows an empty bar, as does one
            // that throws on the way.
            bar->set(progress_fraction(progress).value_or(0.0));
        } catch (const std::exception&) {
            bar->set(0.0);
        }
    }
}

} // namespace pavo_app::skills_actions
