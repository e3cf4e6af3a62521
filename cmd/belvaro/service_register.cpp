// Page calls of the register view and the dialogs: register queries and changes, batch runs, mail,
// upload, settings and the data folder.
#include "service_methods.h"

namespace blv::belvaro {

void AddRegisterMethods(MethodTable& m) { (void)m; }

}  // namespace blv::belvaro
