// Page calls of the side panel: register status, payment and bank check, register actions, saved
// outputs shown in their folder, and saving the settings.
#include "service_methods.h"

namespace blv::belvaro {

void AddPanelMethods(MethodTable& m) { (void)m; }

}  // namespace blv::belvaro
