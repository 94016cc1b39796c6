#pragma once

namespace brindle::proxy::routing {

// Brings the in-memory device settings up to date with the settings file, the
// way every request must see another process's switch of the current provider.
// While a running server watches the configuration folder (settings_watch.h),
// this asks the file system nothing: the settings are read again only after the
// watch reported a change of the folder's entries. Without a watch (no server, a
// folder that cannot be watched, or another folder named since), the file's
// identity (inode, size, modification and change times) is compared with the one
// last loaded, and the file read again when it differs. Safe to call from any thread.
void refresh_device_settings();

// Reported by the watch: it covers the folder of the settings path as the
// environment names it now; something in that folder changed; it no longer covers
// it (the folder was removed or moved); it ended.
void begin_settings_watch();
void settings_folder_changed();
void settings_watch_lost();
void end_settings_watch();

} // namespace brindle::proxy::routing
