// The page service's method table: each group of page calls adds its bindings from its own file.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "service.h"

namespace blv::belvaro {

using MethodArgs = const nlohmann::ordered_json&;
using Method = std::function<Result<nlohmann::ordered_json>(Service&, MethodArgs)>;

// A page method: its number of arguments, the call that decodes them, and how many further
// arguments it may take at the end.
struct Binding {
  std::size_t arity;
  Method call;
  std::size_t optional = 0;
};
using MethodTable = std::map<std::string, Binding, std::less<>>;

template <typename T>
Result<nlohmann::ordered_json> wrap(Result<T> r) {
  if (!r) return Fail(r.error());
  return nlohmann::ordered_json(*r);
}
inline Result<nlohmann::ordered_json> wrap(Result<void> r) {
  if (!r) return Fail(r.error());
  return nlohmann::ordered_json();
}
inline Result<nlohmann::ordered_json> wrap(Result<OpenEvent> r) {
  if (!r) return Fail(r.error());
  return ToJSON(*r);
}
inline Result<nlohmann::ordered_json> wrap(Result<ExportResult> r) {
  if (!r) return Fail(r.error());
  return ToJSON(*r);
}

// The groups of calls besides the document calls, one file each.
void AddPanelMethods(MethodTable& m);     // side-panel register calls, saved output, settings save
void AddRegisterMethods(MethodTable& m);  // register, batch, mail, upload, settings and data folder
void AddCreateMethods(MethodTable& m);    // invoice creation and the outgoing book

}  // namespace blv::belvaro
