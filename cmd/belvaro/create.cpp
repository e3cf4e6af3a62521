// Page calls of invoice creation and the outgoing book.
#include "service_methods.h"

namespace blv::belvaro {

void AddCreateMethods(MethodTable& m) { (void)m; }

}  // namespace blv::belvaro
