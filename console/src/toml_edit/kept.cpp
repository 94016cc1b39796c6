// The documents of the large texts read last, kept for the rest of the
// process: a command reads the same config.toml (and the same stored copy of
// it) at several of its steps, and a file of many megabytes is parsed once.
#include <algorithm>
#include <list>
#include <mutex>

#include "text/text.h"
#include "toml_edit/document.h"
#include "toml_edit/parser.h"

namespace brindle::toml_edit {

namespace {

// Smaller texts parse faster than they are compared and copied.
constexpr std::size_t kKeepFrom = 256 * 1024;
// How many documents are kept: a switch reads the live file and the stored
// texts beside it over and over. Each kept one holds some 15 times its text in
// memory, so a third would cost more memory than the time it saves.
constexpr std::size_t kKept = 3;

// Spaces, tabs and line ends around a TOML text are outside every value: a
// text read with or without them holds the same data, and is TOML or not alike
// (one reader of a file trims it, the next does not).
std::string_view core_of(std::string_view text) {
    return text::trim(text, " \t\n");
}

struct Kept {
    std::string text;
    std::shared_ptr<const Document> doc;
    std::string_view core() const { return core_of(text); }
};

std::mutex kept_mutex;
// The most recently used first.
std::list<Kept> kept;

Result<Document> parse_text(std::string_view text) {
    // A node keeps its layout's lengths in 32 bits.
    if (text.size() > 0xFFFFFFFFu)
        return std::unexpected(Error{"the text is larger than the 4 GiB a TOML document holds", 0, 0, {}});
    if (auto ok = check_text(text); !ok) return std::unexpected(ok.error());
    return read_document(text);
}

// The kept document of this very text, or (`same_data`) of the text with other
// blanks around it.
std::shared_ptr<const Document> find_kept(std::string_view text, bool same_data) {
    std::lock_guard lock(kept_mutex);
    auto it = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.text == text; });
    // A byte-order mark stands only at the very start: blanks before it make
    // another text.
    if (it == kept.end() && same_data && !core_of(text).starts_with("\xEF\xBB\xBF"))
        it = std::find_if(kept.begin(), kept.end(), [core = core_of(text)](const Kept& k) { return k.core() == core; });
    if (it == kept.end()) return nullptr;
    kept.splice(kept.begin(), kept, it);
    return it->doc;
}

void keep(std::string_view text, const std::shared_ptr<const Document>& doc) {
    std::lock_guard lock(kept_mutex);
    if (std::any_of(kept.begin(), kept.end(), [&](const Kept& k) { return k.text == text; })) return;
    kept.push_front(Kept{std::string(text), doc});
    while (kept.size() > kKept) kept.pop_back();
}

} // namespace

Result<std::shared_ptr<const Document>> Document::shared(std::string_view text) {
    if (text.size() >= kKeepFrom)
        if (auto found = find_kept(text, false)) return found;
    auto doc = parse_text(text);
    if (!doc) return std::unexpected(doc.error());
    doc->root_.settle();
    auto out = std::make_shared<const Document>(std::move(*doc));
    if (text.size() >= kKeepFrom) keep(text, out);
    return out;
}

Result<Document> Document::parse(std::string_view text) {
    if (text.size() < kKeepFrom) return parse_text(text);
    auto doc = shared(text);
    if (!doc) return std::unexpected(doc.error());
    return Document(**doc);
}

} // namespace brindle::toml_edit

namespace brindle::toml_edit {

Result<std::shared_ptr<const Document>> Document::data_of(std::string_view text) {
    if (text.size() >= kKeepFrom)
        if (auto found = find_kept(text, true)) return found;
    return shared(text);
}

Result<void> validate(std::string_view text) {
    if (text.size() < kKeepFrom) return check_text(text);
    // A large text checked is nearly always read next: its document is kept.
    auto doc = Document::data_of(text);
    if (!doc) return std::unexpected(doc.error());
    return {};
}

} // namespace brindle::toml_edit
