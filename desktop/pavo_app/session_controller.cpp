/*
 * Carries out the user's actions on conversations and on the active conversation's attachments by
 * editing one shared state document. Each edit is made under AppStateLock; saving, redrawing and
 * message boxes follow once the lock is released. Slow service calls run on other threads, and
 * results that change the state or the window return through tk::post, where alive_ is tested
 * before the controller is used. A deletion goes from remove, through finish_remove when signed
 * in, to remove_local. A picked file goes from ingest to parse_document, which later fills in the
 * record that ingest listed.
 */
#include "pavo_app/session_controller.h"

#include <algorithm>
#include <thread>

#include "billing_client/account.h"
#include "billing_client/auth.h"
#include "pavo_app/app_state.h"
#include "pavo_app/attachments.h"
#include "pavo_app/internal.h"
#include "pavo_app/sidebar.h"
#include "pavo_base/text.h"
#include "pavo_documents/service.h"
#include "pavo_runtime/core/app_state_lock.h"
#include "tk/dialogs.h"
#include "tk/ui.h"

using pavo_base::Dict;
using pavo_base::List;
using pavo_base::Value;

namespace pavo_app {
using namespace detail;

SessionController::SessionController(Needs needs) : needs_(std::move(needs)) {}

// Posted callbacks hold their own copy of the alive_ pointer, so they can still read this false
// after the controller is gone and return without touching its members.
SessionController::~SessionController() {
    *alive_ = false;
}

void SessionController::new_task() {
    Dict s = new_session();
    Dict state = needs_.services.state();
    {
        // The record and the active id change under one lock, so no other holder of the lock sees
        // an active id whose session is not listed yet.
        pavo_runtime::AppStateLock lock;
        Value* sessions = state.find("sessions");
        // The insert below needs a list, so a missing or wrongly typed entry is replaced by an
        // empty one first.
        if (!sessions || !sessions->is_list()) state.set("sessions", List());
        state.at("sessions").as_list().insert(0, s);
        state.set("active_session_id", s.at("id"));
    }
    needs_.services.save();
    needs_.sidebar.render_sessions();
    needs_.show_chat();
}

// The id is stored without a lookup, so callers pass one that is in the sessions list.
void SessionController::select(const std::string& id) {
    Dict state = needs_.services.state();
    {
        pavo_runtime::AppStateLock lock;
        state.set("active_session_id", id);
    }
    needs_.services.save();
    needs_.sidebar.render_sessions();
    needs_.show_chat();
}

void SessionController::remove(const std::string& raw_id) {
    Dict state = needs_.services.state();
    std::string id(pavo_base::strip(raw_id));
    // Doubles as the verdict of the locked block: still empty afterwards means this is the only
    // session, which may not be deleted.
    std::string title;
    {
        pavo_runtime::AppStateLock lock;
        // Held for the whole block because found points into this list.
        Value sessions = state.get("sessions");
        if (!sessions.is_list()) return;
        const Value* found = nullptr;
        for (const Value& s : sessions.as_list())
            if (s.is_dict() && text_of(s.get("id")) == id) {
                found = &s;
                break;
            }
        if (!found) return;
        if (sessions.as_list().size() < 2) {
            title.clear();
        } else {
            // An untitled session gets the default title, so the question below has a name to show
            // and the empty title stays reserved for the last session.
            title = pavo_base::truthy(found->get("title")) ? text_of(found->get("title")) : std::string(kNewTaskTitle);
        }
    }
    if (title.empty()) {
        tk::dialogs().message_box("Pavo", "至少保留一个会话。", tk::MessageIcon::Info, tk::MessageButtons::Ok,
                                  needs_.services.window_path());
        return;
    }
    std::string answer =
        tk::dialogs().message_box("删除会话", "确定删除“" + title + "”吗？\n\n该会话对应的云端记忆也会一并删除。",
                                  tk::MessageIcon::Question, tk::MessageButtons::YesNo, needs_.services.window_path());
    // Tested after the answer, so confirming again for an id whose deletion is already running
    // starts no second request.
    if (answer != "yes" || needs_.sidebar.deleting(id)) return;
    Value auth = Value(billing_client::load_auth());
    // Without a token there is no signed-in account whose memories could be deleted, so only the
    // local record goes. A token of nothing but spaces counts as none.
    if (pavo_base::strip(auth.is_dict() ? text_of(auth.get("access_token")) : std::string()).empty()) {
        remove_local(id);
        return;
    }
    // Set before the thread starts; finish_remove clears it on success and on failure alike.
    needs_.sidebar.set_deleting(id, true);
    // The account's cloud memory of the conversation goes first; the local
    // record is removed only once that succeeded, so nothing is left behind
    // on the server for a conversation the user no longer sees.
    // Detached: closing the window must not wait for a slow service (the
    // request may take up to 45 s); a result arriving after the window is gone
    // is dropped.
    std::thread([this, id, alive = alive_] {
        std::string error;
        try {
            billing_client::delete_conversation_memories(id);
        } catch (const std::exception& e) {
            error = e.what();
            // finish_remove takes an empty string as success, so an exception without a message
            // still needs some text.
            if (error.empty()) error = "error";
        }
        // The worker itself never touches the controller. Only this posted step does, on the UI
        // thread, after it has seen that the controller still lives.
        tk::post([this, id, error, alive] {
            if (*alive) finish_remove(id, error);
        });
    }).detach();
}

// Builds a list without the id and stores it only if something was removed and something is left.
// Returns true only in that case.
bool SessionController::remove_local(const std::string& raw_id) {
    Dict state = needs_.services.state();
    std::string id(pavo_base::strip(raw_id));
    {
        pavo_runtime::AppStateLock lock;
        Value sessions = state.get("sessions");
        if (!sessions.is_list()) return false;
        List remaining;
        for (const Value& s : sessions.as_list())
            if (!(s.is_dict() && text_of(s.get("id")) == id)) remaining.push_back(s);
        // The last-session rule is tested again because the list may have shrunk while the cloud
        // request ran. With sessions A and B both being deleted, A's result leaves only B; B's
        // result would then leave nothing, so B stays.
        if (remaining.size() == sessions.as_list().size() || remaining.empty()) return false;
        state.set("sessions", remaining);
        if (Value* agent_sessions = state.find("agent_sessions"); agent_sessions && agent_sessions->is_dict())
            agent_sessions->as_dict().erase(id);
        if (text_of(state.get("active_session_id")) == id) {
            // The most recently updated session is shown next. With updated_at values 5, 9 and 9
            // the first of the two nines wins, as the sort is stable. Element 0 exists because an
            // empty remainder has already returned.
            std::stable_sort(remaining.begin(), remaining.end(), [](const Value& a, const Value& b) {
                return number_of(a.get("updated_at")) > number_of(b.get("updated_at"));
            });
            state.set("active_session_id", remaining[0].get("id"));
        }
    }
    needs_.services.save();
    needs_.sidebar.render_sessions();
    // A deletion may finish while the user is on another page, and must not pull them back to the
    // chat.
    if (needs_.chat_on_show()) needs_.show_chat();
    return true;
}

void SessionController::finish_remove(const std::string& id, const std::string& error) {
    // Cleared before the outcome is looked at, so the user can try again after a failure; remove
    // ignores an id that is still marked.
    needs_.sidebar.set_deleting(id, false);
    if (!error.empty()) {
        tk::dialogs().message_box("删除失败", "云端记忆没有删除成功，因此本地会话已保留。\n\n" + error,
                                  tk::MessageIcon::Error, tk::MessageButtons::Ok, needs_.services.window_path());
        return;
    }
    remove_local(id);
}

// ---- attachments ----

List SessionController::attachments() {
    // Other methods here call this while they already hold an AppStateLock, so the lock must allow
    // nested use on one thread.
    pavo_runtime::AppStateLock lock;
    Dict s = needs_.services.session();
    Value* list = s.find("attachments");
    if (!list || !list->is_list()) {
        s.set("attachments", List());
        list = s.find("attachments");
    }
    // Callers append and erase through the returned List without setting it back, relying on it to
    // refer to the stored list.
    return list->as_list();
}

void SessionController::delete_attachment(const std::string& file_id) {
    std::string scope;
    Dict removed;
    {
        pavo_runtime::AppStateLock lock;
        Dict state = needs_.services.state();
        // Read under the same lock as the removal, so the stored copy is looked for in the
        // conversation that held the record.
        scope = text_of(state.get("active_session_id"));
        List list = attachments();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (const Dict* d = list[i].if_dict(); d && text_of(d->get("file_id")) == file_id) {
                // Copied before the erase, since d points into the list. If nothing matches,
                // removed stays empty and the picked files are left alone.
                removed = *d;
                list.erase(i);
                break;
            }
        // The picked-files list mirrors the attachments: the path goes with its
        // record, so the composer shows no chip for a file it no longer sends.
        if (List* files = state["files"].if_list(); files && !removed.empty())
            std::erase_if(files->items(), [&](const Value& f) {
                return attachments::made_from(attachments::AttachmentRef(removed), text_of(f));
            });
    }
    // A document still being parsed may not have such an id yet; parse_document then deletes the
    // stored copy when it finds the record gone.
    if (file_id.starts_with("doc-")) delete_stored(needs_.documents(), scope, file_id);
    needs_.services.save();
    needs_.render_attachments();
}

void SessionController::ingest(const std::vector<std::string>& paths) {
    std::string scope;
    attachments::Ingested result;
    {
        pavo_runtime::AppStateLock lock;
        Dict state = needs_.services.state();
        scope = text_of(state.get("active_session_id"));
        List list = attachments();
        result = attachments::ingest(attachments::Records(list), paths);
        // Nothing has been appended at this point, so an unusable result ends without a save or a
        // redraw.
        if (!result.usable) return;
        for (const attachments::AttachmentRef& record : result.added) list.push_back(record.value());
        // The skills page lists what was picked too.
        Value* files = state.find("files");
        if (!files || !files->is_list()) {
            state.set("files", List());
            files = state.find("files");
        }
        List picked = files->as_list();
        for (const std::string& p : paths) {
            bool known = false;
            // picked grows inside the loop, so repeats within paths are caught too: "a", "a" and "
            // " added to an empty list leave a single "a".
            for (const Value& f : picked) known |= text_of(f) == p;
            if (!known && !pavo_base::strip(p).empty()) picked.push_back(p);
        }
    }
    // Started only after the records are listed, because the finishing step drops a result whose
    // placeholder it cannot find in a session.
    for (auto& doc : result.documents) parse_document(doc.placeholder.tree(), doc.source, scope);
    needs_.services.save();
    needs_.render_attachments();
    if (!result.refused.empty())
        tk::dialogs().message_box("部分文件未添加", attachments::refusal_text(result.refused), tk::MessageIcon::Warning,
                                  tk::MessageButtons::Ok, needs_.services.window_path());
}

void SessionController::parse_document(Dict placeholder, std::string source, std::string scope) {
    auto service = needs_.documents();
    // The service's gate bounds how many parse at once; the workers are
    // joined with the window's others.
    needs_.start_worker([this, service, placeholder, source, scope, alive = alive_] {
        Dict update;
        try {
            update = service->ingest_selected(source, scope).as_dict();
        } catch (const std::exception& e) {
            pavo_runtime::AppStateLock lock;
            // A failed parse keeps the placeholder's fields and overrides only status and
            // warnings. The lock is needed because the placeholder is also reachable through the
            // shared state.
            for (const auto& [k, v] : placeholder) update.set(k, v);
            update.set("status", "failed");
            update.set("warnings", List{Value(std::string(e.what()))});
        }
        tk::post([this, service, placeholder, update, scope, alive]() mutable {
            if (!*alive) return;
            bool listed = false;
            {
                pavo_runtime::AppStateLock lock;
                // Every session is searched, since the user may have switched conversations while
                // the parse ran.
                Value sessions = needs_.services.state().get("sessions");
                if (const List* all = sessions.if_list())
                    for (const Value& s : all->items()) {
                        Value records = s.get("attachments");
                        if (const List* l = records.if_list())
                            for (const Value& r : l->items()) listed |= r.is_dict() && r.as_dict().same(placeholder);
                    }
                if (listed) {
                    // Keys are gathered first so that the placeholder is not erased from while it
                    // is being iterated. It is then refilled in place, which keeps its position in
                    // the list and drops fields the update lacks.
                    std::vector<std::string> keys;
                    for (const auto& [k, v] : placeholder) keys.push_back(k);
                    for (const std::string& k : keys) placeholder.erase(k);
                    for (const auto& [k, v] : update) placeholder.set(k, v);
                }
            }
            if (!listed) {
                // The chip went while the document was parsed: its stored copy goes too.
                const std::string id = text_of(update.get("file_id"));
                if (id.starts_with("doc-")) delete_stored(service, scope, id);
                return;
            }
            needs_.services.save();
            std::string active;
            {
                pavo_runtime::AppStateLock lock;
                active = text_of(needs_.services.state().get("active_session_id"));
            }
            // A result for a conversation that is no longer active is saved without redrawing the
            // chips of another one.
            if (needs_.chat_on_show() && active == scope) needs_.render_attachments();
        });
    });
}

// The worker owns a reference to the service, keeping it alive until the delete ends. A failure is
// only printed, as the record is already gone from the list.
void SessionController::delete_stored(std::shared_ptr<pavo_documents::DocumentService> service,
                                      const std::string& scope, const std::string& id) {
    needs_.start_worker([service = std::move(service), scope, id] {
        try {
            service->delete_document(scope, id);
        } catch (const std::exception& e) {
            std::fprintf(stdout, "[pavo-attachments] delete failed: %s\n", e.what());
        }
    });
}

void SessionController::show_attachment_summary(const std::string& file_id) {
    Dict record;
    std::string scope;
    {
        pavo_runtime::AppStateLock lock;
        scope = text_of(needs_.services.state().get("active_session_id"));
        for (const Value& r : attachments())
            if (const Dict* d = r.if_dict(); d && text_of(d->get("file_id")) == file_id) {
                // Copied so that the summary and the box, which may take long, are handled without
                // the lock.
                record = *d;
                break;
            }
    }
    if (record.empty()) return;
    // The service is reached through a callback, so a box that needs no summary can be built
    // without asking for one.
    const attachments::SummaryBox box = attachments::summary_box(attachments::AttachmentRef(record), [&] {
        auto service = needs_.documents();
        if (!service) throw std::runtime_error("文档服务不可用");
        return service->summary(scope, file_id);
    });
    tk::dialogs().message_box(box.title, box.text, box.error ? tk::MessageIcon::Error : tk::MessageIcon::Info,
                              tk::MessageButtons::Ok, needs_.services.window_path());
}

} // namespace pavo_app
