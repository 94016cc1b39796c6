// The media items of a chat message and the two actions on them.
//
// message_media reads a message's "media" list (or its "artifacts" list when
// "media" is empty) as normalised items: copies of the entries whose kind is
// "audio", "video", "image" or "file", with "type" set to that kind. It touches
// no file. Opening hands xdg-open only http(s) addresses and existing regular
// files (named by a path or a file: address) that are not programs or
// launchers (those are revealed instead);
// revealing asks the file manager over D-Bus (FileManager1.ShowItems) and falls
// back to opening the folder. Programs are started with separate arguments and
// never waited for.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pavo_state/refs.h"

namespace pavo_app::media_cards {

// Never throws: no message (a value that is not an object) yields an empty list.
std::vector<pavo_state::MediaItemRef> message_media(const pavo_state::MessageRef& message);
// The absolute resolved path of an existing local file, else the item's
// address ("url", "uri", "video_url", "image_url"), else "".
std::string media_location(const pavo_state::MediaItemRef& item);
// "title", "name", "filename", else the last part of the location, else `fallback`.
std::string media_name(const pavo_state::MediaItemRef& item, const std::string& fallback);

void open_media_item(const pavo_state::MediaItemRef& item);
void open_media_location(const pavo_state::MediaItemRef& item);

// Starts a program found on PATH with these arguments, detached (it may
// outlive us), its streams on the null device, without waiting for it; false
// when it cannot start.
bool start_program(const std::vector<std::string>& argv);
// Runs a program and waits up to 5 s; true when it exited with 0.
bool run_program_briefly(const std::vector<std::string>& argv);

// The file: URI of an absolute path, percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

} // namespace pavo_app::media_cards
