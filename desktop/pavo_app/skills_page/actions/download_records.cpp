/*
 * Keeps a bounded log of downloads and draws it on request. add() touches only the vector, and
 * open_panel() builds its widgets from what the vector holds at that moment, so a panel already
 * open does not follow later additions.
 */
#include "pavo_app/skills_page/actions/download_records.h"

#include <chrono>
#include <optional>

#include "pavo_app/skills_page/actions/palette.h"
#include "pavo_base/errors.h"
#include "pavo_ui/palette.h"

namespace palette = pavo_ui::palette;

namespace pavo_app::skills_page::actions {
namespace {

// The limit applies to the log after an addition, the new record included.
constexpr std::size_t kKeptRecords = 20;

} // namespace

void DownloadRecords::add(const std::string& name, std::optional<double> progress, const std::string& status) {
    // Wall-clock time with fractions of a second, so it can jump if the system clock is set.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Room is made before the append: with 20 records held, 20 + 1 - 20 = 1 is erased from the
    // front, where the oldest stands, and the append brings the log back to 20.
    if (records_.size() + 1 > kKeptRecords)
        records_.erase(records_.begin(),
                       records_.begin() + static_cast<std::ptrdiff_t>(records_.size() + 1 - kKeptRecords));
    records_.push_back(DownloadRecord{name, progress, status, now});
}

void DownloadRecords::open_panel(const std::string& owner) {
    auto d = dialog::make_modal(owner, "下载进度", "520x520");
    // Stored before the early return for an empty log, so panel() also gives the panel that shows
    // only the notice. Each opening replaces the pointer to the previous one.
    panel_ = d;
    ctk::CTkFrame& body = *d->body;
    ctk::CTkLabel::create(body, {{"text", "下载"}, {"font", palette::font(20, "bold")}, {"text_color", col(TEXT)}})
        ->pack({{"anchor", "w"}, {"padx", 24}, {"pady", ctk::Pad{18, 14}}});
    if (records_.empty()) {
        ctk::CTkLabel::create(body,
                              {{"text", "暂无下载任务。"}, {"font", palette::font(13)}, {"text_color", col(MUTED)}})
            ->pack({{"anchor", "w"}, {"padx", 24}, {"pady", 20}});
        return;
    }
    auto list = ctk::CTkScrollableFrame::create(
        body, {{"fg_color", "transparent"},
               {"corner_radius", 0},
               {"scrollbar_button_color", pavo_ui::palette::DIALOG_SCROLL},
               {"scrollbar_button_hover_color", pavo_ui::palette::DIALOG_SCROLL_HOVER}});
    list->pack({{"fill", "both"}, {"expand", true}, {"padx", 18}, {"pady", ctk::Pad{0, 18}}});
    // The index is unsigned, so it is tested before it is decremented: three records are visited
    // as 2, 1, 0, and the body never sees a wrapped value.
    for (std::size_t i = records_.size(); i-- > 0;) {
        const DownloadRecord& record = records_[i];
        auto card = ctk::CTkFrame::create(
            *list,
            {{"fg_color", col(CARD)}, {"corner_radius", 16}, {"border_width", 1}, {"border_color", col(BORDER)}});
        card->pack({{"fill", "x"}, {"pady", 7}});
        const std::string& name = record.name;
        const std::string& status = record.status;
        ctk::CTkLabel::create(*card, {{"text", name}, {"font", palette::font(13, "bold")}, {"text_color", col(TEXT2)}})
            ->pack({{"anchor", "w"}, {"padx", 16}, {"pady", ctk::Pad{12, 4}}});
        ctk::CTkLabel::create(*card, {{"text", status}, {"font", palette::font(11)}, {"text_color", col(MUTED)}})
            ->pack({{"anchor", "w"}, {"padx", 16}});
        auto bar = ctk::CTkProgressBar::create(
            *card, {{"height", 8}, {"progress_color", col(ACCENT_HOVER)}, {"fg_color", col(CARD3)}});
        bar->pack({{"fill", "x"}, {"padx", 16}, {"pady", ctk::Pad{8, 14}}});
        try {
            // The record holds percent and the bar takes a fraction: 45 becomes 0.45, and a
            // missing progress becomes 0.
            bar->set(record.progress.value_or(0.0) / 100.0);
        } catch (const std::exception& caught) {
            pavo_base::drop_error(caught, "a progress that cannot be shown shows 0");
            bar->set(0.0);
        }
    }
}

} // namespace pavo_app::skills_page::actions
