// pavo-file-chooser: the desktop's own file chooser (GTK 3) for the program's
// open, save and folder dialogs. The program starts it (no shell) and waits:
//
//   pavo-file-chooser --mode open|open-multiple|save|folder [--parent XID]
//                     [--title TEXT] [--folder DIR] [--name FILE]
//                     [--filter "LABEL<TAB>*.png<TAB>*.jpg"]...
//
// It writes each chosen path followed by a NUL byte to standard output and
// ends with 0; with 1 when the user cancels; with 2 on bad arguments or
// without a display. The dialog is transient for the X window PARENT (the
// window manager keeps it above that window; without a manager it is
// centred over it and takes the keyboard itself) and speaks the user's
// language, the program's own (Chinese) when the locale names none. It
// starts in FOLDER, else in the home folder. It ends when the program that
// started it ends.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Request {
    std::string mode = "open";
    Window parent = 0;
    std::string title, folder, name;
    std::vector<std::vector<std::string>> filters; // label first, then patterns
};

std::vector<std::string> split_tabs(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = text.find('\t', start);
        out.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return out;
}

bool parse(int argc, char** argv, Request& r) {
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (key == "--mode") r.mode = value;
        else if (key == "--parent") r.parent = static_cast<Window>(std::strtoul(value.c_str(), nullptr, 0));
        else if (key == "--title") r.title = value;
        else if (key == "--folder") r.folder = value;
        else if (key == "--name") r.name = value;
        else if (key == "--filter") r.filters.push_back(split_tabs(value));
        else return false;
    }
    return r.mode == "open" || r.mode == "open-multiple" || r.mode == "save" || r.mode == "folder";
}

// The user's language when the locale names one; else the program's own.
void choose_language() {
    const char* locale = std::setlocale(LC_ALL, "");
    const char* messages = locale ? std::setlocale(LC_MESSAGES, nullptr) : nullptr;
    const bool named = messages && std::strcmp(messages, "C") != 0 && std::strcmp(messages, "POSIX") != 0 &&
                       std::strncmp(messages, "C.", 2) != 0;
    if (named) return;
    // GNU gettext reads LANGUAGE in any locale but plain "C": C.UTF-8 keeps
    // the characters and lets the translations through.
    g_setenv("LANGUAGE", "zh_CN:zh", TRUE);
    if (!std::setlocale(LC_ALL, "C.UTF-8")) std::setlocale(LC_ALL, "");
}

// Centres the dialog over the parent window (a window manager places a
// transient dialog itself; without one it would sit at the screen's corner).
void centre_over_parent(GtkWidget* dialog, Window parent) {
    GdkDisplay* gd = gdk_display_get_default();
    if (!parent || !GDK_IS_X11_DISPLAY(gd)) return;
    Display* d = GDK_DISPLAY_XDISPLAY(gd);
    gdk_x11_display_error_trap_push(gd);
    Window root = 0, child = 0;
    int x = 0, y = 0, rx = 0, ry = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    const bool ok = XGetGeometry(d, parent, &root, &x, &y, &w, &h, &border, &depth) &&
                    XTranslateCoordinates(d, parent, root, 0, 0, &rx, &ry, &child);
    gdk_x11_display_error_trap_pop_ignored(gd);
    if (!ok) return;
    int dw = 0, dh = 0;
    gtk_window_get_size(GTK_WINDOW(dialog), &dw, &dh);
    gtk_window_move(GTK_WINDOW(dialog), rx + (static_cast<int>(w) - dw) / 2, ry + (static_cast<int>(h) - dh) / 2);
}

void make_transient(GtkWidget* dialog, Window parent) {
    GdkDisplay* gd = gdk_display_get_default();
    if (!parent || !GDK_IS_X11_DISPLAY(gd)) return;
    gdk_x11_display_error_trap_push(gd);
    GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(gd, parent);
    if (foreign && gtk_widget_get_window(dialog)) gdk_window_set_transient_for(gtk_widget_get_window(dialog), foreign);
    gdk_x11_display_error_trap_pop_ignored(gd);
}

// Without a window manager nobody else gives the dialog the keyboard.
gboolean take_keyboard(GtkWidget* dialog, GdkEvent*, gpointer) {
    GdkWindow* w = gtk_widget_get_window(dialog);
    if (!w) return FALSE;
    GdkDisplay* gd = gdk_window_get_display(w);
    if (!gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(w),
                                             gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"))) {
        gdk_x11_display_error_trap_push(gd);
        XSetInputFocus(GDK_DISPLAY_XDISPLAY(gd), GDK_WINDOW_XID(w), RevertToParent, CurrentTime);
        gdk_x11_display_error_trap_pop_ignored(gd);
    }
    gtk_window_present(GTK_WINDOW(dialog));
    return FALSE;
}

} // namespace

int main(int argc, char** argv) {
    // The chooser belongs to the program that asked: it goes with it.
    const pid_t asker = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != asker) return 1;
    Request r;
    if (!parse(argc, argv, r)) {
        std::fprintf(stderr,
                     "usage: pavo-file-chooser --mode open|open-multiple|save|folder [--parent XID] [--title TEXT] "
                     "[--folder DIR] [--name FILE] [--filter LABEL<TAB>PATTERN...]\n");
        return 2;
    }
    choose_language();
    g_setenv("GDK_BACKEND", "x11", TRUE);
    g_setenv("GTK_USE_PORTAL", "0", TRUE);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "pavo-file-chooser: no display\n");
        return 2;
    }
    const bool save = r.mode == "save", folder = r.mode == "folder";
    const GtkFileChooserAction action = folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                        : save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                               : GTK_FILE_CHOOSER_ACTION_OPEN;
    // GTK's own labels, in GTK's translation of the user's language.
    const char* accept = g_dgettext("gtk30", save ? "_Save" : folder ? "_Select" : "_Open");
    GtkWidget* dialog = gtk_file_chooser_dialog_new(r.title.empty() ? nullptr : r.title.c_str(), nullptr, action,
                                                    g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL, accept,
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(dialog), 860, 560);
    gtk_file_chooser_set_select_multiple(chooser, r.mode == "open-multiple");
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const std::string start = !r.folder.empty() && g_file_test(r.folder.c_str(), G_FILE_TEST_IS_DIR)
                                  ? r.folder
                                  : std::string(g_get_home_dir());
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
    if (save && !r.name.empty()) gtk_file_chooser_set_current_name(chooser, r.name.c_str());
    if (!folder) {
        for (const auto& f : r.filters) {
            if (f.size() < 2) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f[0].c_str());
            for (std::size_t i = 1; i < f.size(); ++i)
                gtk_file_filter_add_pattern(filter, f[i] == "*.*" ? "*" : f[i].c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }
    gtk_widget_realize(dialog);
    make_transient(dialog, r.parent);
    centre_over_parent(dialog, r.parent);
    g_signal_connect(dialog, "map-event", G_CALLBACK(take_keyboard), nullptr);

    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    int status = 1;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* f = files; f; f = f->next) {
            const char* path = static_cast<const char*>(f->data);
            std::fwrite(path, 1, std::strlen(path) + 1, stdout);
        }
        g_slist_free_full(files, g_free);
        status = 0;
    }
    std::fflush(stdout);
    gtk_widget_destroy(dialog);
    return status;
}
