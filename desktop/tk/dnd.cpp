#include "tk/dnd.h"

#include "tk/commands.h"
#include "tk/handle.h"
#include "tk/tk.h"

namespace tk {

namespace {
unsigned long g_loaded_for = 0;
bool g_loaded = false;
} // namespace

bool dnd_available() {
    interp();
    if (g_loaded_for != interp_generation()) {
        g_loaded_for = interp_generation();
        g_loaded = try_call({"package", "require", "tkdnd"}).has_value();
    }
    return g_loaded;
}

bool dnd_register_file_drop(const std::string& widget, std::function<void(const std::vector<std::string>&)> on_drop) {
    if (!dnd_available()) return false;
    call({"tkdnd::drop_target", "register", widget, Arg(std::vector<std::string>{"DND_Files"})});
    std::string name = create_command([fn = std::move(on_drop)](const std::vector<Value>& args) -> Value {
        std::vector<std::string> files;
        if (!args.empty()) {
            try {
                files = args[0].str_list();
            } catch (const Error&) {
                // Not a Tcl list (an unmatched brace): one path, its braces
                // stripped from both ends.
                std::string text = args[0].str();
                const auto first = text.find_first_not_of(" \t\r\n{}");
                const auto last = text.find_last_not_of(" \t\r\n{}");
                if (first != std::string::npos) files.push_back(text.substr(first, last - first + 1));
            }
        }
        fn(files);
        return Value(Arg("copy").obj());
    });
    // tkdnd substitutes %D itself, as one list word.
    call({"bind", widget, "<<Drop>>", name + " %D"});
    Handle h = Handle::find(widget);
    if (h) h.on_destroy([name] { delete_command(name); });
    return true;
}

} // namespace tk
