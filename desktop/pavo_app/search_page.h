// The search page: a query field whose every key shows the conversations that
// match it (search_sessions); clicking a result opens its conversation.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ctk/ctk.h"
#include "pavo_app/search.h"
#include "pavo_app/window_services.h"

namespace pavo_app {

class SearchPage {
public:
    SearchPage(WindowServices services, std::function<void(const std::string& id)> select_session);

    void build(ctk::CTkFrame& content);
    void forget() { results_frame_.reset(); }

    // Runs `query` and lists its hits (nothing for an empty query, a notice
    // when nothing matches).
    void show_results(const std::string& query);
    const std::vector<SearchHit>& last_hits() const { return last_hits_; }

private:
    WindowServices services_;
    std::function<void(const std::string&)> select_session_;
    std::shared_ptr<ctk::CTkScrollableFrame> results_frame_;
    std::vector<SearchHit> last_hits_;
};

} // namespace pavo_app
