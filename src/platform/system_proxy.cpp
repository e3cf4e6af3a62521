/*
 * Turns the desktop's proxy settings into two semicolon-separated strings. DesktopProxy gives up
 * unless the schema exists and the mode is manual, then has Entry build one piece per scheme from
 * a child settings object.
 */
#include "platform/system_proxy.h"

#include <gio/gio.h>

#include <memory>

namespace blv::platform {
namespace {

// One deleter serves four GLib types, as the pointer type selects the overload; for gchar** it
// frees the strings along with the array.
struct Unref {
  void operator()(GSettings* s) const { g_object_unref(s); }
  void operator()(GSettingsSchema* s) const { g_settings_schema_unref(s); }
  void operator()(gchar* s) const { g_free(s); }
  void operator()(gchar** v) const { g_strfreev(v); }
};

std::string Text(GSettings* s, const char* key) {
  std::unique_ptr<gchar, Unref> v(g_settings_get_string(s, key));
  return v ? std::string(v.get()) : std::string();
}

// "scheme=host:port" for the child settings name, or "" when host or port is unset.
std::string Entry(GSettings* parent, const char* name) {
  std::unique_ptr<GSettings, Unref> c(g_settings_get_child(parent, name));
  if (!c) return "";
  std::string host = Text(c.get(), "host");
  int port = g_settings_get_int(c.get(), "port");
  if (host.empty() || port <= 0) return "";
  // A bare IPv6 host needs brackets to keep its colons apart from the port: ::1 with port 3128
  // under http gives "http=[::1]:3128".
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return std::string(name) + "=" + host + ":" + std::to_string(port);
}

}  // namespace

std::optional<SystemProxy> DesktopProxy() {
  GSettingsSchemaSource* src = g_settings_schema_source_get_default();
  if (src == nullptr) return std::nullopt;
  // The lookup comes first because GLib aborts the program when settings are opened by the name of
  // a schema that is not installed.
  std::unique_ptr<GSettingsSchema, Unref> schema(
      g_settings_schema_source_lookup(src, "org.gnome.system.proxy", TRUE));
  if (!schema) return std::nullopt;
  std::unique_ptr<GSettings, Unref> s(g_settings_new_full(schema.get(), nullptr, nullptr));
  if (!s || Text(s.get(), "mode") != "manual") return std::nullopt;

  SystemProxy out;
  for (const char* name : {"http", "https"}) {
    std::string e = Entry(s.get(), name);
    if (e.empty()) continue;
    if (!out.List.empty()) out.List += ";";
    out.List += e;
  }
  std::unique_ptr<gchar*, Unref> hosts(g_settings_get_strv(s.get(), "ignore-hosts"));
  for (gchar** h = hosts.get(); h != nullptr && *h != nullptr; ++h) {
    if (!out.Bypass.empty()) out.Bypass += ";";
    out.Bypass += *h;
  }
  return out;
}

}  // namespace blv::platform
