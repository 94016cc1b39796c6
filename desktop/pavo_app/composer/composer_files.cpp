// The composer's file chips: the conversation's attachments and the files
// picked for the next turn, each with its remove button, and the surfaces
// files may be dropped on.
#include <algorithm>

#include "pavo_app/attachments/attachments.h"
#include "pavo_app/composer/composer.h"
#include "pavo_app/composer/composer_look.h"
#include "pavo_app/look/internal.h"
#include "pavo_base/text.h"
#include "pavo_state/refs.h"
#include "tk/commands.h"
#include "tk/tk.h"
#include "pavo_base/errors.h"
#include "pavo_ui/palette.h"

using pavo_state::AccountState;
using pavo_state::Attachment;
using pavo_state::AttachmentRef;
using pavo_state::StateRef;

namespace palette = pavo_ui::palette;

namespace pavo_app::composer {
using pavo_app::look::S;

namespace {
// Counts entries of every kind together, and both the chips and their warnings stop at it. Seven
// entries give five chips and the label "+2".
constexpr std::size_t kMaxChips = 5;
} // namespace

// Lists the card first, then the chip bar, then the input box, each as widget path followed by
// canvas path. Empty while none of them is built.
std::vector<std::string> Composer::drop_surfaces() const {
    std::vector<std::string> out;
    auto add = [&](const std::string& path) {
        // A handle can outlast its Tk widget, so a path is listed only while Tk still knows it.
        // The cheap tests come first and spare the Tk call for empty and repeated paths.
        if (!path.empty() && std::find(out.begin(), out.end(), path) == out.end() &&
            tk::call({"winfo", "exists", path}).to_bool())
            out.push_back(path);
    };
    for (const auto& frame : {card_, file_bar_})
        if (frame) {
            add(frame->path());
            add(frame->canvas_path());
        }
    if (input_) {
        add(input_->textbox_path());
        add(input_->canvas_path());
    }
    return out;
}

// Reading has a side effect: when the state has no "files" field, an empty list is put there,
// without a save. Paths are compared as exact text after trimming, so " a.pdf ", "" and "a.pdf"
// give one entry, while two spellings of one file stay two.
std::vector<std::string> Composer::current_files() {
    std::vector<std::string> out;
    StateRef state = services_.state();
    if (!state.has(&AccountState::files)) state.set(&AccountState::files, std::vector<std::string>());
    for (const std::string& item : state.shown_texts(&AccountState::files)) {
        const std::string path(pavo_base::strip(item));
        if (!path.empty() && std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
    }
    return out;
}

// Starts from the cleaned list, so the stored one loses its blanks and repeats as well. A path
// that is not listed removes nothing, but the list is still written back and saved.
void Composer::remove_file_chip(const std::string& path) {
    try {
        std::vector<std::string> kept;
        for (const std::string& p : current_files())
            if (p != path) kept.push_back(p);
        services_.state().set(&AccountState::files, kept);
        services_.save();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(),
                              "the list in memory has changed and the next save writes it; the strip is redrawn");
    }
    // Outside the try block, so the strip is redrawn after a failed save too. The redraw destroys
    // the button whose command may own `path`, so nothing may read `path` after it.
    render_file_chips();
}

// Only "image", "music" and "video" draw a chip. Any other text is kept but shows nothing, and ""
// is what the chip's own remove button passes.
void Composer::set_media_intent(const std::string& kind) {
    media_intent_ = kind;
    render_file_chips();
}

namespace {

// One chip of the strip: a media intent, an attachment (its own record) or a
// file an earlier version listed.
struct ChipEntry {
    // `type` is "media_intent", "attachment" or "legacy" and decides what `value` holds: the
    // intent's label, the attachment's file id or the file's path. `display` is the label before
    // shortening.
    std::string type, value, display;
    // Filled for attachments only; the other kinds leave it default, so test `type` before reading
    // it.
    AttachmentRef record;
};

// A notice line under the strip and its colour.
using ChipNotice = std::pair<std::string, std::string_view>;

// The button is returned unplaced, because one kind of chip uses grid and the other pack.
std::shared_ptr<ctk::CTkButton> small_button(ctk::CTkFrame& parent, const char* text, int width, int height, int radius,
                                             const ctk::Font& font, ctk::Command command) {
    return ctk::CTkButton::create(parent, {{"text", text},
                                           {"width", width},
                                           {"height", height},
                                           {"corner_radius", radius},
                                           {"fg_color", "transparent"},
                                           {"hover_color", S(look::CARD4)},
                                           {"text_color", S(look::MUTED)},
                                           {"font", font},
                                           {"command", std::move(command)}});
}

// What each shown attachment's status says in words.
std::vector<ChipNotice> chip_notices(const std::vector<ChipEntry>& entries) {
    std::vector<ChipNotice> notices;
    // The index runs over all entries, not just attachments, so a warning appears only for a chip
    // that is drawn. With a media intent and six attachments, the first four attachments can warn.
    for (std::size_t i = 0; i < entries.size() && i < kMaxChips; ++i)
        if (entries[i].type == "attachment")
            if (std::string line = attachments::warning_line(entries[i].record); !line.empty())
                notices.emplace_back(std::move(line), attachments::status_of(entries[i].record) == "failed"
                                                          ? attachments::RED
                                                          : attachments::AMBER);
    return notices;
}

} // namespace

// An unset callback gives the same empty list as one that throws, and the rest of the strip is
// still drawn.
pavo_state::RefList<Attachment> Composer::chip_records() {
    pavo_state::RefList<Attachment> records;
    try {
        if (actions_.attachment_records) records = actions_.attachment_records();
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "the strip is drawn as if there were no attachments");
    }
    return records;
}

// Looks through every conversation, not just the one on show. If "a.pdf" and "b.pdf" are picked
// and some conversation has an attachment made from "a.pdf", only "b.pdf" is returned.
std::vector<std::string> Composer::legacy_picked_files() {
    const std::vector<std::string> picked = current_files();
    if (picked.empty()) return {};
    // A state written by an earlier version lists every attached file here
    // too: such a file is one conversation's attachment, shown with that
    // conversation's chips only.
    std::vector<AttachmentRef> owned;
    // If reading fails halfway, the attachments gathered before the failure still filter the list.
    try {
        for (const pavo_state::ConversationRef s : services_.state().rows(&AccountState::sessions))
            for (const AttachmentRef r : s.rows(&pavo_state::Conversation::attachments)) owned.push_back(r);
    } catch (const std::exception& caught) {
        pavo_base::drop_error(caught, "attachments that cannot be read leave the files list as it is");
    }
    std::vector<std::string> legacy;
    for (const std::string& path : picked) {
        bool attachment = false;
        for (const AttachmentRef& record : owned) attachment = attachment || attachments::made_from(record, path);
        if (!attachment) legacy.push_back(path);
    }
    return legacy;
}

// Lays out three grid columns: the name spans the first two with the remove button in the third;
// below, size and status take the first and the summary button spans the other two. Everything
// placed directly in the chip must use grid, since Tk refuses to mix it with pack in one parent.
void Composer::draw_attachment_chip(ctk::CTkFrame& chip, const std::string& id, const AttachmentRef& record) {
    // Name and remove on the first line; size and status (in the status
    // colour) and the summary on the second.
    const std::string status = attachments::status_of(record);
    ctk::CTkLabel::create(chip,
                          {{"text", chip_texts_.back()}, {"font", palette::font(11)}, {"text_color", S(look::TEXT2)}})
        ->grid({{"row", 0},
                {"column", 0},
                {"columnspan", 2},
                {"sticky", "w"},
                {"padx", ctk::Pad{8, 4}},
                {"pady", ctk::Pad{3, 0}}});
    // `id` is captured by value because the reference points into the entries of one redraw, which
    // are gone by the time of a click. No redraw follows here, so the chip stays until
    // render_file_chips runs again.
    small_button(chip, "×", 18, 18, 9, palette::font(12, "bold"), [this, id] {
        if (actions_.delete_attachment) actions_.delete_attachment(id);
    })->grid({{"row", 0}, {"column", 2}, {"padx", ctk::Pad{0, 5}}, {"pady", ctk::Pad{3, 0}}});
    ctk::CTkLabel::create(chip, {{"text", attachments::size_text(record) + " · " + attachments::status_text(status)},
                                 {"font", palette::font(9)},
                                 {"height", 18},
                                 {"text_color", S(attachments::status_colour(status))}})
        ->grid({{"row", 1}, {"column", 0}, {"sticky", "w"}, {"padx", ctk::Pad{8, 4}}, {"pady", ctk::Pad{0, 3}}});
    const bool media = attachments::is_media(record);
    small_button(chip, media ? "信息" : "摘要", 34, 18, 7, palette::font(9),
                 [this, id] {
                     if (actions_.show_attachment_summary) actions_.show_attachment_summary(id);
                 })
        ->grid({{"row", 1},
                {"column", 1},
                {"columnspan", 2},
                {"sticky", "e"},
                {"padx", ctk::Pad{0, 5}},
                {"pady", ctk::Pad{0, 3}}});
}

// For an intent, `path` carries only its label and is not used; removal clears the composer's
// single media intent instead.
void Composer::draw_removable_chip(ctk::CTkFrame& chip, bool intent, const std::string& path) {
    ctk::CTkLabel::create(
        chip, {{"text", chip_texts_.back()}, {"font", palette::font(intent ? 10 : 11)}, {"text_color", S(look::TEXT2)}})
        ->pack({{"side", "left"}, {"padx", intent ? ctk::Pad{7, 3} : ctk::Pad{8, 4}}, {"pady", intent ? 2 : 3}});
    ctk::Command remove;
    if (intent) {
        // The copied pointer keeps the flag readable after the composer is gone. The destructor
        // sets it to false, and the click then does nothing.
        remove = [this, alive = alive_] {
            if (*alive) set_media_intent("");
        };
    } else {
        remove = [this, path] { remove_file_chip(path); };
    }
    small_button(chip, "×", intent ? 16 : 18, intent ? 16 : 18, intent ? 8 : 9, palette::font(intent ? 10 : 12, "bold"),
                 remove)
        ->pack({{"side", "left"}, {"padx", ctk::Pad{0, intent ? 4 : 5}}, {"pady", intent ? 2 : 3}});
}

// Rebuilds the strip from nothing on each call. Without a bar, or with one whose widget is gone,
// it returns early and the recorded chip texts and notices keep their last values.
void Composer::render_file_chips() {
    if (!file_bar_) return;
    try {
        if (!file_bar_->exists()) return;
        for (const std::string& child : file_bar_->winfo_children()) tk::try_call({"destroy", child});
    } catch (...) {
        pavo_base::drop_error(std::current_exception(), "a bar that cannot be emptied keeps what it shows");
        return;
    }
    // Comes after the emptying, so the plain cards start from an empty bar as well.
    if (plain_) return render_plain_chips();

    // What the strip shows: the media intent, the attachments, then the
    // files an earlier version listed.
    std::vector<ChipEntry> entries;
    if (media_intent_ == "image") entries.push_back({"media_intent", "图片", "图片", {}});
    if (media_intent_ == "music") entries.push_back({"media_intent", "音乐", "音乐", {}});
    if (media_intent_ == "video") entries.push_back({"media_intent", "视频", "视频", {}});
    const pavo_state::RefList<Attachment> records = chip_records();
    for (const AttachmentRef r : records)
        entries.push_back({"attachment", r.text(&Attachment::file_id), composer::attachment_label(r), r});
    // Taken before the files below are added: those never warn, and appending them does not shift
    // the positions that the limit counts.
    const std::vector<ChipNotice> notices = chip_notices(entries);
    for (const std::string& path : legacy_picked_files())
        entries.push_back({"legacy", path, composer::legacy_file_label(path), {}});

    // Cleared ahead of the empty case, so that a strip with no entries also reports no texts or
    // notices.
    chip_texts_.clear();
    notice_lines_.clear();
    if (entries.empty()) {
        // Tk's "grid remove" remembers the bar's grid options, which is why the bare grid call
        // below can bring it back in its old place.
        tk::try_call({"grid", "remove", file_bar_->path()});
        return;
    }
    tk::call({"grid", file_bar_->path()});
    // The row is as wide as its chips and the count of the others: no wider
    // than the bar, so where they do not all fit the count, packed first
    // at the row's right end, keeps its room and the chips give way.
    auto row = ctk::CTkFrame::create(*file_bar_, {{"fg_color", "transparent"}});
    row->pack({{"side", "top"}, {"anchor", "w"}});
    for (std::size_t i = 0; i < entries.size() && i < kMaxChips; ++i) {
        const ChipEntry& entry = entries[i];
        const bool intent = entry.type == "media_intent";
        auto chip = ctk::CTkFrame::create(*row, {{"fg_color", S(look::CARD3)},
                                                 {"corner_radius", intent ? 8 : 11},
                                                 {"border_width", 1},
                                                 {"border_color", S(look::BORDER)}});
        chip->pack({{"side", "left"}, {"padx", ctk::Pad{0, 6}}, {"pady", ctk::Pad{0, 4}}});
        // Must be pushed before the chip is drawn: both drawing methods take their label from the
        // back of this list.
        chip_texts_.push_back(composer::shorten_label(entry.display));
        if (entry.type == "attachment") draw_attachment_chip(*chip, entry.value, entry.record);
        else draw_removable_chip(*chip, intent, entry.value);
    }
    if (entries.size() > kMaxChips) {
        chip_texts_.push_back("+" + std::to_string(entries.size() - kMaxChips));
        auto more = ctk::CTkLabel::create(
            *row, {{"text", chip_texts_.back()}, {"font", palette::font(11)}, {"text_color", S(look::MUTED)}});
        // The label is created after the chips, so "before" is needed to move it to the head of
        // the packing order. Tk accepts only a packed widget there, which each chip already is.
        ctk::Options place{{"side", "right"}, {"padx", ctk::Pad{2, 0}}, {"pady", ctk::Pad{0, 4}}};
        if (const auto chips = row->winfo_children(); !chips.empty() && chips.front() != more->path())
            place.emplace_back("before", chips.front());
        more->pack(place);
    }
    // What went wrong is said in words, not only by a colour.
    for (const auto& [line, colour] : notices) {
        // The recorded lines keep the order of the labels, which stack below the row because it
        // was packed to the top first.
        notice_lines_.push_back(line);
        ctk::CTkLabel::create(
            *file_bar_,
            {{"text", line}, {"font", palette::font(10)}, {"height", 18}, {"anchor", "w"}, {"text_color", S(colour)}})
            ->pack({{"side", "top"}, {"anchor", "w"}, {"padx", ctk::Pad{2, 0}}, {"pady", ctk::Pad{0, 2}}});
    }
}

} // namespace pavo_app::composer
