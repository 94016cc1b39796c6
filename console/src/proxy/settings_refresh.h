#pragma once

namespace brindle::proxy {

// Brings the in-memory device settings up to date with the settings file, the
// way every request must see another process's switch of the current provider.
// The file is written by atomic replacement, so its identity (inode, size and
// modification time) changes with every write: the file is read and parsed
// again only when that identity differs from the one last loaded, or when the
// configuration folder itself has changed. Safe to call from any thread.
void refresh_device_settings();

} // namespace brindle::proxy
