#include "pavo_app/session_controller/session_controller.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "billing_client/account.h"
#include "billing_client/auth.h"
#include "pavo_app/window_state/app_state.h"
#include "pavo_app/attachments/attachments.h"
#include "pavo_base/value.h"
#include "pavo_app/sidebar/sidebar.h"
#include "pavo_base/text.h"
#include "pavo_documents/service.h"
#include "tk/dialogs.h"
#include "tk/ui.h"

using pavo_base::Value;
using pavo_state::AccountState;
using pavo_state::Attachment;
using pavo_state::AttachmentRef;
using pavo_state::Conversation;
using pavo_state::ConversationRef;
using pavo_state::StateRef;

namespace pavo_app::session_controller {
using pavo_base::text_of;

SessionController::SessionController(Needs needs) : needs_(std::move(needs)) {}

SessionController::~SessionController() {
    *alive_ = false;
}

void SessionController::new_task() {
    if (needs_.before_switch) needs_.before_switch();
    const ConversationRef s = window_state::new_session();
    StateRef state = needs_.services.state();
    {
        state.ensure_rows(&AccountState::sessions).insert(0, s);
        state.set_or_erase(&AccountState::active_session_id, s.get(&Conversation::id));
    }
    needs_.services.save();
    needs_.show_chat();
    needs_.sidebar.render_sessions();
}

void SessionController::select(const std::string& id) {
    if (needs_.before_switch) needs_.before_switch();
    StateRef state = needs_.services.state();
    state.set(&AccountState::active_session_id, id);
    needs_.show_chat();
    needs_.sidebar.render_sessions();
    needs_.services.save();
}

void SessionController::remove(const std::string& raw_id) {
    const StateRef state = needs_.services.state();
    std::string id(pavo_base::strip(raw_id));
    std::string title;
    {
        const auto sessions = state.rows(&AccountState::sessions);
        const ConversationRef found = sessions.find(&Conversation::id, id);
        if (!found) return;
        if (sessions.size() < 2) {
            title.clear();
        } else {
            title = found.flag(&Conversation::title) ? found.text(&Conversation::title)
                                                     : std::string(window_state::kNewTaskTitle);
        }
    }
    if (title.empty()) {
        tk::dialogs().message_box("Pavo", "至少保留一个会话。", tk::MessageIcon::Info, tk::MessageButtons::Ok,
                                  needs_.services.window_path());
        return;
    }
    std::string answer = tk::dialogs().message_box(
        "删除会话", "确定删除“" + title + "”吗？\n\n该会话对应的云端记忆也会一并删除。", tk::MessageIcon::Question,
        tk::MessageButtons::YesNoDefaultNo, needs_.services.window_path());
    if (answer != "yes" || needs_.sidebar.deleting(id)) return;
    Value auth = Value(billing_client::load_auth());
    if (pavo_base::strip(auth.is_dict() ? text_of(auth.get("access_token")) : std::string()).empty()) {
        remove_local(id);
        return;
    }
    needs_.sidebar.set_deleting(id, true);
    // The account's cloud memory of the conversation goes first; the local
    // record is removed only once that succeeded, so nothing is left behind
    // on the server for a conversation the user no longer sees.
    // Closing the window does not wait for a slow service (the request may
    // take up to 45 s): the job holds only the id, and its result reaches the
    // controller while it lives, or nobody.
    jobs_.run_for(
        [id] {
            std::string error;
            try {
                billing_client::delete_conversation_memories(id);
            } catch (const std::exception& e) {
                error = e.what();
                if (error.empty()) error = "error";
            }
            return error;
        },
        [this, id](const std::string& error) { finish_remove(id, error); });
}

bool SessionController::remove_local(const std::string& raw_id) {
    StateRef state = needs_.services.state();
    std::string id(pavo_base::strip(raw_id));
    {
        const auto sessions = state.rows(&AccountState::sessions);
        if (!sessions.present()) return false;
        // Entries that are no conversation stay where they are. The state takes
        // a new list: a conversation's host that shares the old one keeps it.
        const auto remaining =
            sessions.without([&](const ConversationRef& session) { return session.text(&Conversation::id) == id; });
        if (remaining.size() == sessions.size() || remaining.empty()) return false;
        auto updated = [](const ConversationRef& session) {
            return session.number(&Conversation::updated_at).value_or(0.0);
        };
        std::vector<ConversationRef> records = remaining.records();
        const bool active_goes = state.text(&AccountState::active_session_id) == id;
        if (active_goes && records.size() == remaining.size()) {
            // The list is kept in recency order from here on, the most
            // recently updated conversation first and shown next.
            std::stable_sort(records.begin(), records.end(), [&](const ConversationRef& a, const ConversationRef& b) {
                return updated(a) > updated(b);
            });
            auto sorted = pavo_state::RefList<Conversation>::make();
            for (const ConversationRef& record : records) sorted.append(record);
            state.set(&AccountState::sessions, sorted);
            state.set_or_erase(&AccountState::active_session_id, records.front().get(&Conversation::id));
        } else {
            state.set(&AccountState::sessions, remaining);
            if (active_goes && !records.empty()) {
                // Entries that are no conversation stay where they are: the
                // most recently updated conversation is shown next.
                std::size_t shown = 0;
                for (std::size_t i = 1; i < records.size(); ++i)
                    if (updated(records[i]) > updated(records[shown])) shown = i;
                state.set_or_erase(&AccountState::active_session_id, records.at(shown).get(&Conversation::id));
            }
        }
        state.map(&AccountState::agent_sessions).erase(id);
    }
    needs_.services.save();
    needs_.sidebar.render_sessions();
    needs_.show_chat();
    return true;
}

void SessionController::finish_remove(const std::string& id, const std::string& error) {
    needs_.sidebar.set_deleting(id, false);
    if (!error.empty()) {
        tk::dialogs().message_box("删除失败", "云端记忆没有删除成功，因此本地会话已保留。\n\n" + error,
                                  tk::MessageIcon::Error, tk::MessageButtons::Ok, needs_.services.window_path());
        return;
    }
    remove_local(id);
}

// ---- attachments ----

pavo_state::RefList<Attachment> SessionController::attachments() {
    return needs_.services.session().ensure_rows(&Conversation::attachments);
}

void SessionController::delete_attachment(const std::string& file_id) {
    std::string scope;
    AttachmentRef removed;
    {
        StateRef state = needs_.services.state();
        scope = state.text(&AccountState::active_session_id);
    }
    // A stored document goes from the store first, here while the user
    // waits: when that fails the chip stays, so the copy is never left behind
    // without one that removes it. Pending parses, pictures and videos have
    // nothing stored.
    const bool stored = !file_id.empty() && !file_id.starts_with("pending-") && !file_id.starts_with("image-") &&
                        !file_id.starts_with("video-");
    if (auto service = stored ? needs_.documents() : nullptr) {
        try {
            service->delete_document(scope, file_id);
        } catch (const std::exception& e) {
            std::fprintf(stdout, "[pavo-attachments] %s not removed: %s\n", file_id.c_str(), e.what());
            std::fflush(stdout);
            return;
        }
    }
    {
        StateRef state = needs_.services.state();
        auto list = attachments();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (const AttachmentRef record = list.at(i); record && record.text(&Attachment::file_id) == file_id) {
                removed = record;
                list.erase(i);
                break;
            }
        // A state written by an earlier version lists the attached path among
        // the picked files too: it goes with its record, so no chip comes back
        // for a file the conversation no longer sends.
        if (std::optional<std::vector<std::string>> picked = state.get(&AccountState::files); picked && removed) {
            std::erase_if(*picked, [&](const std::string& f) { return attachments::made_from(removed, f); });
            state.set(&AccountState::files, *picked);
        }
    }
    needs_.services.save();
    needs_.render_attachments();
}

void SessionController::ingest(const std::vector<std::string>& paths) {
    std::string scope;
    attachments::Ingested result;
    {
        StateRef state = needs_.services.state();
        scope = state.text(&AccountState::active_session_id);
        auto list = attachments();
        result = attachments::ingest(list, paths);
        if (!result.usable) return;
        // The records are the conversation's own: the window's list of picked
        // files is not written here, so a refused file gets no chip and no
        // other conversation shows these.
        for (const AttachmentRef& record : result.added) list.append(record);
    }
    for (auto& doc : result.documents) parse_document(doc.placeholder, doc.source, scope);
    needs_.services.save();
    needs_.render_attachments();
    if (!result.refused.empty())
        tk::dialogs().message_box("部分文件未添加", attachments::refusal_text(result.refused), tk::MessageIcon::Warning,
                                  tk::MessageButtons::Ok, needs_.services.window_path());
}

namespace {

// What a parse worker hands the window: the document's record, or why the
// parse failed (and the id its copy was stored under, when it was).
struct ParseOutcome {
    std::optional<Attachment> record;
    std::string error;
    std::string stored_id;
};

} // namespace

void SessionController::parse_document(const AttachmentRef& placeholder, std::string source, std::string scope) {
    auto service = needs_.documents();
    // The worker never reads the live record, nor holds it: it carries the
    // placeholder's id, and only the window thread finds the record again and
    // fills it in.
    const std::string pending_id = placeholder.text(&Attachment::file_id);
    // The service's gate bounds how many parse at once; the workers are
    // joined with the window's others.
    needs_.start_worker([this, service, pending_id, source, scope, alive = alive_] {
        ParseOutcome parsed;
        try {
            parsed.record = attachments::attachment_record(service->ingest_selected(source, scope, &parsed.stored_id));
        } catch (const std::exception& e) {
            parsed.error = e.what();
        }
        tk::post([this, pending_id, parsed = std::move(parsed), scope, alive]() mutable {
            if (!*alive) return;
            AttachmentRef target;
            {
                const StateRef state = needs_.services.state();
                for (const ConversationRef s : state.rows(&AccountState::sessions))
                    if (!target) target = s.rows(&Conversation::attachments).find(&Attachment::file_id, pending_id);
            }
            // The chip went while the document was parsed: the result has no
            // record to fill in; the stored document stays in its scope's store.
            if (!target) return;
            // The record is filled in place: the chip and the turn that holds
            // it see the parsed document.
            if (parsed.record) {
                target.assign_from(AttachmentRef::own(*parsed.record));
            } else {
                target.set(&Attachment::status, "failed");
                target.set(&Attachment::warnings, std::vector<std::string>{parsed.error});
                // A file that was stored before its parse failed keeps its copy
                // and its "failed" record in the store: the chip names them, so
                // removing it removes them.
                if (!parsed.stored_id.empty()) target.set(&Attachment::file_id, parsed.stored_id);
            }
            needs_.services.save();
            std::string active = needs_.services.state().text(&AccountState::active_session_id);
            if (needs_.chat_on_show() && active == scope) needs_.render_attachments();
        });
    });
}

void SessionController::show_attachment_summary(const std::string& file_id) {
    AttachmentRef record;
    std::string scope;
    {
        scope = needs_.services.state().text(&AccountState::active_session_id);
        record = attachments().find(&Attachment::file_id, file_id);
    }
    if (!record) return;
    const attachments::SummaryBox box = attachments::summary_box(record, [&] {
        auto service = needs_.documents();
        if (!service) throw std::runtime_error("文档服务不可用");
        return service->summary(scope, file_id);
    });
    tk::dialogs().message_box(box.title, box.text, box.error ? tk::MessageIcon::Error : tk::MessageIcon::Info,
                              tk::MessageButtons::Ok, needs_.services.window_path());
}

} // namespace pavo_app::session_controller
