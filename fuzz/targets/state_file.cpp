// The state file's reader, on what a hand edit or a damaged disk leaves: the
// text reader takes exactly what the tree reader takes, writes back the text
// the tree writer gives for the records the tree reader made (a fact under
// several keys written with the value read, the run's live state left out),
// and a loaded document's first save (its unchanged messages as their saved
// texts) is that same text.
#include "fuzz.h"
#include "pavo_base/json.h"
#include "pavo_state/codec.h"

#include <memory>
#include <string>

FUZZ_TARGET(state_file) {
    const std::optional<pavo_state::AccountState> read = pavo_state::read_text(data);
    const auto tree = pavo_base::parse_json(data);
    const bool object = tree && tree->is_dict();
    FUZZ_CHECK(read.has_value() == object, std::string(object ? "an object refused" : "no object taken"));
    if (!read) return;
    const std::string written = pavo_state::write_text(*read);
    const std::string expected = pavo_base::to_json(
        pavo_base::Value(pavo_state::to_document(pavo_state::read_document(tree->as_dict()))), pavo_base::kJsonIndent2);
    FUZZ_CHECK(written == expected, written + "\n---\n" + expected);
    const auto again = pavo_state::read_text(written);
    FUZZ_CHECK(again && pavo_state::write_text(*again) == written, written);

    // As the loader reads the file: the saved texts kept, then checked.
    auto saved = pavo_state::read_saved_text(std::make_shared<const std::string>(data), nullptr);
    FUZZ_CHECK(saved.has_value(), "the saved text refused");
    if (saved->sessions)
        for (const pavo_state::Conversation& session : *saved->sessions)
            if (session.messages) pavo_state::check_saved_texts(*session.messages, 0, session.messages->size());
    const std::string first_save = pavo_state::save_text(*saved).joined();
    FUZZ_CHECK(first_save == written, first_save + "\n---\n" + written);
}
