#include "platform/platform.h"

namespace platform {

// The desktop of the session is always there.
QString Layer::missing_display(const QString& /*qpa_platform*/) const { return {}; }

} // namespace platform
