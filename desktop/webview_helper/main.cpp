// pavo-webview: the browser surface of the web conversation view. The desktop
// program starts it (no shell) with the X window id of the frame it lives in,
// and the two talk in lines on this process's standard input and output:
//
//   host → helper   "L <JSON string>"   load this document (no base address)
//                   "P <JSON object>"   deliver a bridge message to the page
//                   "G <width> <height>" fit the surface to the frame
//                   "F"                 take the keyboard focus
//                   "S"                 answer "S" once every key received so
//                                       far has been handed over
//                   "N"                 a new page process with the document
//                                       again (it says "ready" once more)
//   helper → host   "M <JSON text>"     a message the page posted
//                   "F page"            the page took the keyboard focus
//                   "T <JSON string>"   a key typed in the page that types this
//                                       text: it belongs to the composer
//                   "K BackSpace|Return" those keys, for the composer too
//                   "W <Tk key sequence>" a shortcut of the window's own
//                                       (Ctrl+N, Ctrl+K) pressed in the page
//                   "S"                 the answer to "S"
//                   "E <text>"          a diagnostic
//
// The page sees a chrome.webview-style object (postMessage, addEventListener
// "message"), so the same page runs in a plain browser too. Its window is a
// borderless top-level re-parented into the frame and moved and sized on
// every "G". End of input ends the helper.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <json-glib/json-glib.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
#include <EGL/egl.h>
#include <JavaScriptCore/JSBase.h>
#include <JavaScriptCore/JSContextRef.h>

#include <malloc.h>

#include "host_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

namespace {

struct Helper {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    Window parent = 0;
    bool loaded = false;
    std::string document; // what "L" loaded, for a new page process
    // The context of the page's messages in this process: its script
    // values (a copy's parts among them) are collected with it.
    JSGlobalContextRef messages_context = nullptr;
    guint focus_checks[3] = {0, 0, 0}; // the checks after a click (see on_button_press)
    // What holds the page's own focus, as the page reports it: nothing (the
    // page itself), a control (a button, a link) or something being edited.
    enum class PageFocus { none, control, editing } page_focus = PageFocus::none;
    // The keys on their way to the host, in the order they were pressed. An
    // Enter or Space the page decides waits here until it has (a button
    // may take it); what was typed after it waits behind it.
    struct Outgoing {
        bool waiting = false; // the page has yet to say
        const char* tag = "";
        std::string text;
    };
    std::deque<Outgoing> outbox;
    guint outbox_expiry = 0;
};

Helper helper;

// The page's side of the bridge, added to the document before its own scripts.
constexpr const char* kShim = R"JS(
(function () {
  if (window.chrome && window.chrome.webview) return;
  var listeners = [];
  var webview = {
    postMessage: function (value) {
      window.webkit.messageHandlers.pavo.postMessage(JSON.stringify(value));
    },
    addEventListener: function (type, fn) { if (type === 'message') listeners.push(fn); },
    removeEventListener: function (type, fn) {
      listeners = listeners.filter(function (f) { return f !== fn; });
    }
  };
  Object.defineProperty(window, '__pavoDeliver', {
    value: function (data) {
      listeners.slice().forEach(function (fn) { try { fn({ data: data }); } catch (e) { console.error(e); } });
    }
  });
  window.chrome = window.chrome || {};
  window.chrome.webview = webview;
  // The helper hands the keys that type to the host unless something in the
  // page takes them: it hears what holds the page's focus.
  function reportFocus() {
    var t = document.activeElement, kind = 'none';
    if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) kind = 'editing';
    else if (t && t !== document.body && t !== document.documentElement) kind = 'control';
    try { window.webkit.messageHandlers.pavoFocus.postMessage(kind); } catch (e) {}
  }
  document.addEventListener('focusin', reportFocus, true);
  document.addEventListener('focusout', function () { setTimeout(reportFocus, 0); }, true);
  // Enter and Space are decided here, in the order the page gets its keys: a
  // Tab that reaches a button and the Enter right after it press the button,
  // however late the focus report would reach the helper.
  document.addEventListener('keydown', function (e) {
    if (e.ctrlKey || e.altKey || e.metaKey || (e.key !== 'Enter' && e.key !== ' ')) return;
    var t = document.activeElement, answer = 'key-taken';
    if (!t || t === document.body || t === document.documentElement) {
      e.preventDefault();
      answer = e.key === 'Enter' ? 'key-return' : 'key-space';
    }
    try { window.webkit.messageHandlers.pavoFocus.postMessage(answer); } catch (x) {}
  }, true);
})();
)JS";

void give_back_after_long(std::size_t length);
void emit(const char* tag, std::string_view text);

// Sends what no key the page still decides holds back.
void flush_outbox() {
    while (!helper.outbox.empty() && !helper.outbox.front().waiting) {
        const Helper::Outgoing& front = helper.outbox.front();
        if (*front.tag) emit(front.tag, front.text);
        helper.outbox.pop_front();
    }
}

// A key for the host, after those still waiting for the page.
void emit_key(const char* tag, std::string text) {
    if (helper.outbox.empty()) emit(tag, text);
    else helper.outbox.push_back({false, tag, std::move(text)});
}

// The page's word on the oldest key it decides: the host's key as typed
// ("K Return", a space), or nothing when a control of the page took it.
void page_decided(const char* tag, std::string text) {
    for (Helper::Outgoing& out : helper.outbox)
        if (out.waiting) {
            out = {false, tag, std::move(text)};
            break;
        }
    flush_outbox();
}

// A page that never says (it was replaced while the key was on its way)
// holds nothing back for long: such a key is dropped, never guessed.
gboolean expire_outbox(gpointer) {
    helper.outbox_expiry = 0;
    if (!helper.outbox.empty() && helper.outbox.front().waiting) page_decided("", "");
    if (!helper.outbox.empty()) helper.outbox_expiry = g_timeout_add(1000, expire_outbox, nullptr);
    return G_SOURCE_REMOVE;
}

void wait_for_page() {
    helper.outbox.push_back({true, "", ""});
    if (!helper.outbox_expiry) helper.outbox_expiry = g_timeout_add(1000, expire_outbox, nullptr);
}

// A line in its parts: a page's message (a part of a copy) is not copied
// again to be written.
void emit(const char* tag, std::string_view text) {
    std::fputs(tag, stdout);
    std::fputc(' ', stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    if (!helper.messages_context) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        helper.messages_context = webkit_javascript_result_get_global_context(result);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (helper.messages_context) JSGlobalContextRetain(helper.messages_context);
    }
    char* text = jsc_value_to_string(value);
    if (webview_helper::page_message_fits(text)) emit("M", text);
    give_back_after_long(std::strlen(text));
    g_free(text);
}

void on_focus_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* kind = jsc_value_to_string(value);
    using webview_helper::PageReport;
    using PageFocus = Helper::PageFocus;
    const PageReport report = webview_helper::read_page_report(kind);
    g_free(kind);
    // Enter or Space: the host's when no control of the page took it.
    switch (report) {
        case PageReport::key_return: page_decided("K", "Return"); break;
        case PageReport::key_space: page_decided("T", "\" \""); break;
        case PageReport::key_taken: page_decided("", ""); break;
        case PageReport::other_key: break;
        case PageReport::editing: helper.page_focus = PageFocus::editing; break;
        case PageReport::control: helper.page_focus = PageFocus::control; break;
        case PageReport::none: helper.page_focus = PageFocus::none; break;
    }
}

// A link the page may not follow itself goes to the host as the page's own
// "open-url" request, which opens only web and mail addresses.
void hand_to_host(const char* uri) {
    JsonBuilder* b = json_builder_new();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "kind");
    json_builder_add_string_value(b, "open-url");
    json_builder_set_member_name(b, "url");
    json_builder_add_string_value(b, uri ? uri : "");
    json_builder_end_object(b);
    JsonGenerator* g = json_generator_new();
    JsonNode* root = json_builder_get_root(b);
    json_generator_set_root(g, root);
    char* text = json_generator_to_data(g, nullptr);
    emit("M", text);
    g_free(text);
    json_node_free(root);
    g_object_unref(g);
    g_object_unref(b);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // The document itself loads once; everything else leaves the page alone.
    bool document = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !helper.loaded &&
                    (!uri || std::strcmp(uri, "about:blank") == 0);
    if (document) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (webkit_navigation_action_is_user_gesture(action) || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        hand_to_host(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) helper.loaded = true;
}

// The page shows no menu of the browser's own (its items are English and
// would act on the browser, not the conversation): copying is the page's copy
// buttons and Ctrl+C.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

void take_focus() {
    GdkWindow* gw = gtk_widget_get_window(helper.window);
    if (!gw) return;
    Display* dpy = GDK_WINDOW_XDISPLAY(gw);
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    XSetInputFocus(dpy, GDK_WINDOW_XID(gw), RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    gtk_widget_grab_focus(GTK_WIDGET(helper.view));
}

// The top-level window (a child of the root) that holds `w`, 0 when none.
Window toplevel_of(Display* dpy, Window w) {
    for (int depth = 0; w && depth < 64; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (parent == root) return w;
        w = parent;
    }
    return 0;
}

// After a click into the page a window manager gives the keyboard to the
// host's window (the click focuses the program), and the host then hands it
// to its own last widget: when that lands after the page took the keyboard,
// the page is left without it. The page takes it again while the pointer is
// still on it and the keyboard stayed inside the host's window; a click on the
// host's own widgets moves the pointer off the page, and another program that
// took the keyboard keeps it.
gboolean check_focus_after_click(gpointer slot) {
    helper.focus_checks[GPOINTER_TO_INT(slot)] = 0;
    GdkWindow* gw = gtk_widget_get_window(helper.window);
    if (!gw) return G_SOURCE_REMOVE;
    Display* dpy = GDK_WINDOW_XDISPLAY(gw);
    const Window own = GDK_WINDOW_XID(gw);
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    Window focus = 0, root = 0, child = 0;
    int revert = 0, root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    XGetInputFocus(dpy, &focus, &revert);
    const bool on_page = XQueryPointer(dpy, own, &root, &child, &root_x, &root_y, &x, &y, &mask) && x >= 0 && y >= 0 &&
                         x < gdk_window_get_width(gw) && y < gdk_window_get_height(gw);
    const Window host = helper.parent ? toplevel_of(dpy, helper.parent) : 0;
    const bool in_host = focus != own && focus > PointerRoot && host && toplevel_of(dpy, focus) == host;
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    if (on_page && in_host) take_focus();
    return G_SOURCE_REMOVE;
}

gboolean on_button_press(GtkWidget*, GdkEvent*, gpointer) {
    take_focus();
    emit("F", "page");                        // the host takes the focus back at the next click of its own
    const guint delays[3] = {120, 400, 1000}; // a loaded host hands its focus on late
    for (int i = 0; i < 3; ++i) {
        if (helper.focus_checks[i]) g_source_remove(helper.focus_checks[i]);
        helper.focus_checks[i] = g_timeout_add(delays[i], check_focus_after_click, GINT_TO_POINTER(i));
    }
    return FALSE;
}

// A key that would type text, and Backspace and Enter, go to the host's
// composer while nothing in the page is being edited (its sanitiser drops
// forms and inputs); Enter and Space stay with a control of the page that has
// the focus (an approval card's button). The page keeps its own keys
// (copying, selecting all, arrows, paging, Home/End, Escape, Tab) and every
// key with Control, Alt or Super held.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
    const guint held = event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK);
    // The window's own shortcuts (a new task, the search) work wherever the
    // keyboard is in the window, the page included.
    if (held == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_n || event->keyval == GDK_KEY_k)) {
        emit_key("W", event->keyval == GDK_KEY_n ? "<Control-n>" : "<Control-k>");
        return TRUE;
    }
    // Enter and Space go to the page once it is there: it knows, in the order
    // of its keys, whether a control or a field holds its focus, and says so
    // (the focus report here may still be on its way); what is typed
    // meanwhile waits behind them.
    const bool enter =
        event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_ISO_Enter;
    const bool space = event->keyval == GDK_KEY_space || event->keyval == GDK_KEY_KP_Space;
    if (!held && helper.loaded && (enter || space)) {
        wait_for_page();
        return FALSE;
    }
    if (held || helper.page_focus == Helper::PageFocus::editing) return FALSE;
    if (event->keyval == GDK_KEY_BackSpace) {
        emit_key("K", "BackSpace");
        return TRUE;
    }
    if (enter) {
        emit_key("K", "Return");
        return TRUE;
    }
    const gunichar c = gdk_keyval_to_unicode(event->keyval);
    if (c == 0 || g_unichar_iscntrl(c)) return FALSE;
    char utf8[8] = {0};
    g_unichar_to_utf8(c, utf8);
    std::string quoted = "\"";
    if (c == '"' || c == '\\') quoted += '\\'; // no control character gets here
    quoted += utf8;
    emit_key("T", quoted + "\"");
    return TRUE;
}

// Every key that reached the helper before this call was made is handed over
// once the display has been asked (a round trip) and its pending events are
// dispatched: the answer is queued behind them.
gboolean answer_sync(gpointer) {
    emit_key("S", "");
    return G_SOURCE_REMOVE;
}

void sync_keys() {
    GdkDisplay* display = gdk_display_get_default();
    if (display) XSync(GDK_DISPLAY_XDISPLAY(display), False);
    g_idle_add_full(G_PRIORITY_LOW, answer_sync, nullptr, nullptr);
}

void fit(int width, int height) {
    GdkWindow* gw = gtk_widget_get_window(helper.window);
    if (!gw) return;
    gtk_window_resize(GTK_WINDOW(helper.window), width > 0 ? width : 1, height > 0 ? height : 1);
    gdk_window_move_resize(gw, 0, 0, width > 0 ? width : 1, height > 0 ? height : 1);
}

// The message goes to the page as a string argument that the page parses:
// compiling it as a script literal cost a long streamed answer some 30 ms on
// every update.
void deliver(const char* json) {
    static constexpr char kBody[] = "window.__pavoDeliver(JSON.parse(text));";
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "text", g_variant_new_string(json));
    // Held here and let go after the call: WebKit does not take the floating
    // reference, and every message's copy stayed in this process (a 5 MB
    // answer's 5 MB each time, a streamed one's every update).
    GVariant* args = g_variant_ref_sink(g_variant_builder_end(&builder));
    webkit_web_view_call_async_javascript_function(helper.view, kBody, -1, args, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
    g_variant_unref(args);
}

// What a long message took in this process (the line, its copies for the
// page) returns to the system once the page has it. A streamed answer's
// updates count too: hundreds of lines of some 100 KB left this process
// 100 MB larger.
constexpr std::size_t kLongMessage = 64u << 10;
guint give_back_timer = 0;

gboolean give_back(gpointer) {
    give_back_timer = 0;
    // The page's messages (a copy's parts) stay as script values here until
    // their context is collected; what they held then goes back too.
    if (helper.messages_context) JSGarbageCollect(helper.messages_context);
    malloc_trim(0);
    return G_SOURCE_REMOVE;
}

// 2 s after the first long message since the last give-back: a streamed
// answer's updates never leave 2 s between them, and a timer set afresh at
// each one never ran while the stream went on (70 MB streamed left this
// process at 1.6 GB and its end on the screen 8 s late).
void give_back_after_long(std::size_t length) {
    if (length < kLongMessage || give_back_timer) return;
    give_back_timer = g_timeout_add_seconds(2, give_back, nullptr);
}

void load(const char* json_string) {
    JsonParser* parser = json_parser_new();
    if (json_parser_load_from_data(parser, json_string, -1, nullptr)) {
        JsonNode* root = json_parser_get_root(parser);
        if (JSON_NODE_HOLDS_VALUE(root)) {
            helper.document = json_node_get_string(root);
            webkit_web_view_load_html(helper.view, helper.document.c_str(), nullptr);
        }
    } else {
        emit("E", "the document line is not a JSON string");
    }
    g_object_unref(parser);
}

// What a long conversation's drawing left in the page's process (its script
// heap, its caches, the allocator's free pages) is given back only in part
// however long it waits: a new process with the document again starts from
// an empty page's size. The host asks for it when the page is to show
// nothing (an empty task) after long texts.
void renew_page() {
    if (helper.document.empty()) return;
    webkit_web_view_terminate_web_process(helper.view);
    helper.loaded = false;
    helper.page_focus = Helper::PageFocus::none;
    webkit_web_view_load_html(helper.view, helper.document.c_str(), nullptr);
}

void handle_line(char* line) {
    std::size_t n = std::strlen(line);
    // The line's end goes: what follows a command's tag ends where the line does.
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    const webview_helper::HostLine read = webview_helper::read_host_line(std::string_view(line, n));
    using webview_helper::HostCommand;
    switch (read.command) {
        case HostCommand::load: load(read.argument.data()); break;
        case HostCommand::post:
            // GLib takes only UTF-8 into the page's argument.
            if (g_utf8_validate(read.argument.data(), static_cast<gssize>(read.argument.size()), nullptr))
                deliver(read.argument.data());
            else emit("E", "a bridge message that is not UTF-8 was dropped");
            give_back_after_long(n);
            break;
        case HostCommand::focus: take_focus(); break;
        case HostCommand::renew: renew_page(); break;
        case HostCommand::sync: sync_keys(); break;
        case HostCommand::geometry: fit(read.width, read.height); break;
        case HostCommand::none: break;
    }
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer) {
    if (condition & G_IO_IN) {
        char* line = nullptr;
        gsize length = 0;
        GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
        if (status == G_IO_STATUS_NORMAL && line) {
            handle_line(line);
            g_free(line);
            return TRUE;
        }
        g_free(line);
        if (status == G_IO_STATUS_AGAIN) return TRUE;
    }
    gtk_main_quit(); // the host is gone
    return FALSE;
}

// The page's process gives back what a long answer's drawing leaves (the
// allocator's free pages, decoded pictures and caches) whenever its own
// memory is past 256 MB, checked every second; it is never ended for its
// size. Releasing from 64 MB on, at every check of a stream, bought nothing
// measurable.
// The strict level (which also throws away
// the page's compiled script while its compiler threads may be at work) is
// out of reach: with it at 100 MB the page's process was lost twice in some
// thirty streamed long answers, a compiler thread of the script engine
// crashing, and a lost page shows nothing until the next task.
WebKitMemoryPressureSettings* page_memory_settings() {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, 1024);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.25);
    webkit_memory_pressure_settings_set_strict_threshold(settings, 0.9);
    webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
    webkit_memory_pressure_settings_set_poll_interval(settings, 1);
    return settings;
}

// The settings reach two kinds of process by two ways: the network process
// through the data manager, the page's process only as the context's
// construct property (set on the data manager alone they never bound the
// page, which is where a long answer's memory is).
WebKitWebContext* make_context() {
    WebKitMemoryPressureSettings* settings = page_memory_settings();
    webkit_website_data_manager_set_memory_pressure_settings(settings);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", settings, nullptr));
    g_object_unref(data);
    webkit_memory_pressure_settings_free(settings);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download), nullptr);
    return context;
}

void configure(WebKitSettings* s) {
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_enable_javascript(s, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(s, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(s, FALSE);
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // A key moves the page in one step: an animated Page Up on a long answer
    // still being drawn went on over several frames while the page followed
    // its end, and the reader had to press again.
    webkit_settings_set_enable_smooth_scrolling(s, FALSE);
}

void build(const char* background) {
    WebKitWebContext* context = make_context();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::pavo", G_CALLBACK(on_script_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "pavo");
    g_signal_connect(content, "script-message-received::pavoFocus", G_CALLBACK(on_focus_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "pavoFocus");
    WebKitUserScript* shim = webkit_user_script_new(kShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, shim);
    webkit_user_script_unref(shim);
    helper.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    configure(webkit_web_view_get_settings(helper.view));
    GdkRGBA colour;
    if (gdk_rgba_parse(&colour, background)) {
        webkit_web_view_set_background_color(helper.view, &colour);
        // Until the page's first picture arrives the window and the view draw
        // their theme's background, light in the default theme: a light flash
        // in the dark window at every start. Both draw the page's colour
        // instead (the colour as GDK read it: no outside text in the rule).
        gchar* parsed = gdk_rgba_to_string(&colour);
        const std::string rule =
            std::string("window, webkitwebview { background-color: ") + parsed + "; background-image: none; }";
        g_free(parsed);
        GtkCssProvider* css = gtk_css_provider_new();
        if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr))
            gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                                      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }
    g_signal_connect(helper.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(helper.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(helper.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(helper.view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
    g_signal_connect(helper.view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    helper.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(helper.window), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(helper.window), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(helper.window), FALSE); // a click gives the page the focus
    gtk_window_set_default_size(GTK_WINDOW(helper.window), 900, 640);
    gtk_container_add(GTK_CONTAINER(helper.window), GTK_WIDGET(helper.view));
    gtk_widget_realize(helper.window);
}

// Moves the surface into the host's frame before it is ever mapped.
void embed() {
    GdkWindow* gw = gtk_widget_get_window(helper.window);
    Display* dpy = GDK_WINDOW_XDISPLAY(gw);
    gdk_window_set_override_redirect(gw, TRUE);
    XReparentWindow(dpy, GDK_WINDOW_XID(gw), helper.parent, 0, 0);
    XSync(dpy, False);
    gtk_widget_show_all(helper.window);
}

// The EGL vendor file beside this program (page_display.cpp), empty when it
// is not there.
std::string page_display_file() {
    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    if (!self) return {};
    gchar* folder = g_path_get_dirname(self);
    gchar* file = g_build_filename(folder, "pavo-webview-display.json", nullptr);
    std::string found = g_file_test(file, G_FILE_TEST_IS_REGULAR) ? file : "";
    g_free(file);
    g_free(folder);
    g_free(self);
    return found;
}

// Nothing of this tree draws with OpenGL: the page comes as shared-memory
// pictures (compositing and DMA-BUF are off). Yet GTK probes GLX as it opens
// the display, WebKit opens an EGL display here as it starts the page's
// process, and the page's process will not start without one; each loads
// Mesa's driver with LLVM (some 50 MB resident, 10 of it this process's own;
// in the page's process 25-40 MB PSS). GTK is told not to use GL; EGL's vendor
// list, read once at the first EGL call, is made empty here, and the page's
// process, started later, inherits the list that names only the display
// beside this program, which initialises and draws nothing. A vendor list of
// the user's own stays theirs.
void keep_gl_out() {
    // A user who turned compositing or DMA-BUF back on wants the GPU here.
    if (g_strcmp0(g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "0") == 0 ||
        g_strcmp0(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0") == 0)
        return;
    g_setenv("GDK_GL", "disable", FALSE);
    static constexpr char kVendors[] = "__EGL_VENDOR_LIBRARY_FILENAMES";
    const gchar* before = g_getenv(kVendors);
    const std::string saved = before ? before : "";
    const bool users_own = before || g_getenv("__EGL_VENDOR_LIBRARY_DIRS");
    g_setenv(kVendors, "/dev/null", TRUE);
    eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    const std::string page_display = users_own ? "" : page_display_file();
    if (before) g_setenv(kVendors, saved.c_str(), TRUE);
    else if (!page_display.empty()) g_setenv(kVendors, page_display.c_str(), TRUE);
    else g_unsetenv(kVendors);
}

// Every collection of the page's script heap is a whole one. The engine's
// young-only collections leave what survived one of them (a long answer's
// texts of an update, its blocks' sources and parse results) until a whole
// collection, which it runs only once the heap has doubled: a streamed 1 MB
// answer left its page at 310 MB PSS, the heap grown to 60-100 MB and no whole
// collection after the first seconds, and no memory-pressure check brings one
// (nothing of WebKit's API collects the page's heap from here). Each
// collection then marks the page's live objects, a few tens of megabytes at
// most. The page's process inherits this environment; a user's own setting
// stays.
void collect_page_garbage_whole() {
    g_setenv("JSC_useGenerationalGC", "false", FALSE);
}

// The page's scripts run in the engine's interpreter, never compiled to
// machine code. The compiled tiers cost the page's process 100-130 MB while a
// long answer streamed (its anonymous memory at a 5 MB answer's peak: 263-276
// MB with them, 137-171 MB without; the document had a few thousand nodes and
// the script heap 10-45 MB), for scripts whose every task is bounded by time
// anyway: an update draws what its first 20 ms allow and the rest in steps,
// the long texts are windowed, and the keys and an answer's end kept their
// times. The page's process then also has no compiler thread, where it was
// lost twice under the strict memory-pressure level. Inherited as above; a
// user's own setting stays.
void interpret_page_scripts() {
    g_setenv("JSC_useJIT", "false", FALSE);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pavo-webview PARENT_XID [BACKGROUND]\n");
        return 2;
    }
    // Long lines and their copies are mapped and unmapped on their own, not
    // left in the heap once freed (the threshold would otherwise grow to them).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    g_setenv("GDK_BACKEND", "x11", TRUE);
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    collect_page_garbage_whole();
    interpret_page_scripts();
    helper.parent = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    keep_gl_out();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "pavo-webview: no display\n");
        return 1;
    }
    build(argc > 2 ? argv[2] : "#181818");
    if (helper.parent) embed();
    else gtk_widget_show_all(helper.window);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
    gtk_main();
    return 0;
}
