// Search over the conversations of a state document: the search page's query.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pavo_base/value.h"

namespace pavo_app {

struct SearchHit {
    std::string session_id, title, snippet;
    bool operator==(const SearchHit&) const = default;
};

// The conversations whose title, or else one of whose messages, holds every
// white-space separated word of `query` (case-folded), in the order of the
// document's "sessions". A title match shows the title as snippet; a message
// match shows up to 80 characters around the first word's place in the first
// matching message, on one line, with "…" where it was cut. An empty query
// finds nothing. Reads the document under the application-state lock.
std::vector<SearchHit> search_sessions(const pavo_base::Dict& state, std::string_view query);

} // namespace pavo_app
