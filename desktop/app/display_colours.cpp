/*
 * Answers Xlib's colour allocation, query and free calls from 256 levels read once from the
 * server. read_table fills the table over its own xcb connection, and publish hands it over
 * through one atomic pointer; after that it is neither changed nor deleted, so the exported
 * functions read it without a lock. Each of them asks table_for first and goes on to Xlib's own
 * definition when no table fits. XAllocColor and XFreeColors share g_given: pixels allocated
 * before the table arrived are not counted there, so their release still reaches the server.
 */
#include "pavo_jobs/executor.h"
#include "display_colours.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace app {

namespace {

// One answer of the server: the pixel and the components it really granted, which can differ from
// those requested when the display has fewer bits.
struct Level {
    unsigned long pixel = 0;
    unsigned short red = 0, green = 0, blue = 0;
};

// What a TrueColor server answered for the 256 grey levels i * 257.
struct ColourTable {
    std::string host;
    int display = 0, screen = 0;
    Window root = 0;
    Colormap colormap = 0;
    unsigned long red_mask = 0, green_mask = 0, blue_mask = 0;
    std::array<Level, 256> levels;
};

std::atomic<const ColourTable*> g_table{nullptr};

// The pixels answered from the table, per connection and not yet freed: the
// server counts only what it handed out itself, and refuses to free the rest.
std::mutex g_given_mutex;
std::map<std::pair<Display*, unsigned long>, unsigned long> g_given;

const xcb_visualtype_t* visual_of(const xcb_screen_t* screen, xcb_visualid_t id) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths))
        for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == id) return v.data;
    return nullptr;
}

// The server and screen a display name stands for (":0" and ":0.0" alike).
struct Server {
    std::string host;
    int display = 0, screen = 0;
};
std::optional<Server> server_of(const char* name) {
    char* host = nullptr;
    Server s;
    if (!name || !xcb_parse_display(name, &host, &s.display, &s.screen)) return std::nullopt;
    s.host = host;
    std::free(host);
    return s;
}

// The caller owns the returned table. Null means that the name did not parse, the connection
// failed, the root visual is not TrueColor or an allocation got no answer.
const ColourTable* read_table(const std::string& display) {
    const std::string name = display.empty() ? (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") : display;
    const auto server = server_of(name.c_str());
    if (!server) return nullptr;
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(name.c_str(), &screen_number);
    const ColourTable* result = nullptr;
    if (!xcb_connection_has_error(c)) {
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
        const xcb_screen_t* screen = screens.rem ? screens.data : nullptr;
        const xcb_visualtype_t* visual = screen ? visual_of(screen, screen->root_visual) : nullptr;
        if (visual && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
            auto* table = new ColourTable{server->host,       server->display,          server->screen,
                                          screen->root,       screen->default_colormap, visual->red_mask,
                                          visual->green_mask, visual->blue_mask,        {}};
            // All requests are queued before the first reply is awaited; waiting inside this loop
            // would cost a round trip for each level.
            std::vector<xcb_alloc_color_cookie_t> asked;
            for (unsigned i = 0; i < 256; ++i) {
                // 257 is 0x101, so the byte fills both halves: 128 becomes 0x8080 and 255 becomes
                // 65535.
                const auto v = static_cast<std::uint16_t>(i * 257);
                asked.push_back(xcb_alloc_color(c, screen->default_colormap, v, v, v));
            }
            bool complete = true;
            for (unsigned i = 0; i < 256; ++i) {
                xcb_alloc_color_reply_t* r = xcb_alloc_color_reply(c, asked[i], nullptr);
                if (!r) {
                    complete = false;
                    continue;
                }
                table->levels[i] = {r->pixel, r->red, r->green, r->blue};
                std::free(r);
            }
            // XAllocColor indexes the levels without checking them, so a table with a gap must not
            // get out.
            if (complete) result = table;
            else delete table;
        }
    }
    // xcb_connect returns an object even when it fails, so this runs on both paths. The pixels
    // outlive the connection because a TrueColor colormap is read-only.
    xcb_disconnect(c);
    return result;
}

bool publish(const ColourTable* table) {
    if (!table) return false;
    const ColourTable* none = nullptr;
    // The first table stays, since other threads may already hold its pointer; a later one is
    // deleted and the result is still true.
    if (!g_table.compare_exchange_strong(none, table)) delete table; // one table per process
    return true;
}

// The table, when `display` and `colormap` are the ones it was read from.
const ColourTable* table_for(Display* display, Colormap colormap) {
    const ColourTable* t = g_table.load(std::memory_order_acquire);
    if (!t || colormap != t->colormap) return nullptr;
    const int screen = DefaultScreen(display);
    if (DefaultColormap(display, screen) != colormap || RootWindow(display, screen) != t->root) return nullptr;
    // Ids are unique only within one server, so an equal root and colormap do not settle it. The
    // name is parsed last because that allocates.
    const auto server = server_of(DisplayString(display));
    return server && server->host == t->host && server->display == t->display && server->screen == t->screen ? t
                                                                                                             : nullptr;
}

// A pixel's colour from the table: on TrueColor each component's field of the
// pixel names its level. Nothing when a field is not one the table holds.
std::optional<XColor> colour_of(const ColourTable& t, unsigned long pixel) {
    struct Field {
        unsigned long mask;
        unsigned short Level::*level;
        unsigned short XColor::*colour;
    };
    XColor c{};
    c.pixel = pixel;
    c.flags = DoRed | DoGreen | DoBlue;
    for (const Field& f :
         {Field{t.red_mask, &Level::red, &XColor::red}, Field{t.green_mask, &Level::green, &XColor::green},
          Field{t.blue_mask, &Level::blue, &XColor::blue}}) {
        const auto same = [&](const Level& l) { return (l.pixel & f.mask) == (pixel & f.mask); };
        // With fewer than 8 bits per component several levels share a field, and the first will do
        // because they share its colour. With 10 bits a field has 1024 values, so many match no
        // level and the query goes to Xlib.
        const auto level = std::ranges::find_if(t.levels, same);
        if (level == t.levels.end()) return std::nullopt;
        c.*f.colour = (*level).*f.level;
    }
    return c;
}

} // namespace

void prefetch_display_colours(const std::string& display) {
    pavo_jobs::run([display] { publish(read_table(display)); });
}

bool read_display_colours(const std::string& display) {
    return publish(read_table(display));
}

} // namespace app

// Tk (through the PLT) reaches these definitions before Xlib's.
extern "C" Status XAllocColor(Display* display, Colormap colormap, XColor* colour) {
    using Fn = Status (*)(Display*, Colormap, XColor*);
    // RTLD_NEXT finds the definition after this one; an ordinary call by name would come back
    // here.
    static const Fn xlib = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "XAllocColor"));
    // Only values with two equal bytes divide by 257: 0x8080 gives level 128, while 0x8000 leaves
    // 129 and goes to Xlib.
    if (const app::ColourTable* t = app::table_for(display, colormap);
        t && colour->red % 257 == 0 && colour->green % 257 == 0 && colour->blue % 257 == 0) {
        // TrueColor: each component has its own field of the pixel and its own
        // fixed answer.
        const auto& r = t->levels[colour->red / 257];
        const auto& g = t->levels[colour->green / 257];
        const auto& b = t->levels[colour->blue / 257];
        const unsigned long rgb = t->red_mask | t->green_mask | t->blue_mask;
        // With 8-bit fields in the order red, green, blue, #336699 takes 0x330000 from level 51,
        // 0x6600 from level 102 and 0x99 from level 153. The last term keeps bits outside the
        // masks that all three pixels have set, such as a filled top byte.
        colour->pixel = (r.pixel & t->red_mask) | (g.pixel & t->green_mask) | (b.pixel & t->blue_mask) |
                        (r.pixel & g.pixel & b.pixel & ~rgb);
        colour->red = r.red;
        colour->green = g.green;
        colour->blue = b.blue;
        std::lock_guard lock(app::g_given_mutex);
        ++app::g_given[{display, colour->pixel}];
        return 1;
    }
    return xlib(display, colormap, colour);
}

// Tk asks for the colour of a pixel before it draws text in it.
extern "C" int XQueryColor(Display* display, Colormap colormap, XColor* colour) {
    using Fn = int (*)(Display*, Colormap, XColor*);
    static const Fn xlib = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "XQueryColor"));
    if (const app::ColourTable* t = app::table_for(display, colormap))
        if (const auto known = app::colour_of(*t, colour->pixel)) {
            *colour = *known;
            return 1;
        }
    return xlib(display, colormap, colour);
}

// Frees at the server only what the server handed out.
extern "C" int XFreeColors(Display* display, Colormap colormap, unsigned long* pixels, int count,
                           unsigned long planes) {
    using Fn = int (*)(Display*, Colormap, unsigned long*, int, unsigned long);
    static const Fn xlib = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "XFreeColors"));
    // A plane mask makes each entry stand for several pixels, which g_given does not count, so
    // such a call passes unchanged.
    if (planes != 0 || count <= 0 || !app::table_for(display, colormap))
        return xlib(display, colormap, pixels, count, planes);
    std::vector<unsigned long> server;
    {
        std::lock_guard lock(app::g_given_mutex);
        for (int i = 0; i < count; ++i) {
            auto it = app::g_given.find({display, pixels[i]});
            if (it == app::g_given.end()) {
                server.push_back(pixels[i]);
                continue;
            }
            // A pixel allocated twice has count 2: the first release leaves 1, the second erases
            // the entry, and a third would go to the server's list.
            if (--it->second == 0) app::g_given.erase(it);
        }
    }
    if (server.empty()) return 1;
    return xlib(display, colormap, server.data(), static_cast<int>(server.size()), planes);
}
