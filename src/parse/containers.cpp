#include "parse/internal.h"
#include "parse/parse.h"

namespace blv::parse::internal {

// The PDF and ZIP containers are not built yet: such input holds no document this program reads.
Result<model::Document> fromPDF(std::string_view, std::string_view) { return Fail(ErrUnsupported()); }

Result<model::Document> fromZIP(std::string_view, std::string_view) { return Fail(ErrUnsupported()); }

// Attachment lookup and line links come with the containers; until then there is nothing to do.
void resolveReferenced(model::Document&, const Loader&) {}

void finishAttachments(model::Document&) {}

}  // namespace blv::parse::internal
