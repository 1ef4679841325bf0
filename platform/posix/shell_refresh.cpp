#include "platform/platform.h"

namespace platform {

// The file managers here take no change notices from other programs.
void Layer::notify_folder_changed(const QString&) const {}

void Layer::refresh_file_manager_windows(const QString&) const {}

} // namespace platform
