/*
 * Turns a flat list of paths and contents into the bytes of a compound file. BuildCompoundFile
 * first sorts the streams into a tree of storages, then write walks the tree and hands it to
 * libgsf, which writes into memory.
 */
#include "mailfile/test_msg_builder.h"

#include <map>
#include <memory>
#include <stdexcept>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>
#include <unicode/unistr.h>

namespace blv::mailfile::testing {

namespace {

struct Node {
  std::map<std::string, Node> storages;
  // The contents are pointers to the caller's strings, which must outlive the tree; this spares
  // copies of large streams.
  std::vector<std::pair<std::string, const std::string*>> streams;
};

void write(GsfOutfile* dir, const Node& node) {
  for (const auto& [name, data] : node.streams) {
    GsfOutput* s = gsf_outfile_new_child(dir, name.c_str(), FALSE);
    if (!gsf_output_write(s, data->size(), reinterpret_cast<const guint8*>(data->data()))) {
      throw std::runtime_error("gsf_output_write failed");
    }
    gsf_output_close(s);
    g_object_unref(s);
  }
  for (const auto& [name, child] : node.storages) {
    GsfOutput* s = gsf_outfile_new_child(dir, name.c_str(), TRUE);
    // A storage is filled before it is closed.
    write(GSF_OUTFILE(s), child);
    gsf_output_close(s);
    g_object_unref(s);
  }
}

}  // namespace

std::string BuildCompoundFile(const std::vector<std::pair<std::string, std::string>>& streams) {
  gsf_init();
  Node root;
  for (const auto& [path, data] : streams) {
    Node* n = &root;
    std::size_t start = 0;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
      n = &n->storages[path.substr(start, slash - start)];
      start = slash + 1;
    }
    // For "a/b/name" the loop ends in storage "b" with start at 4, leaving "name". After a closing
    // slash nothing is left and just the storage remains.
    if (start < path.size()) n->streams.emplace_back(path.substr(start), &data);
  }
  GsfOutput* mem = gsf_output_memory_new();
  GsfOutfile* ole = gsf_outfile_msole_new(mem);
  write(ole, root);
  // Closing completes the file in mem, so size and bytes are taken afterwards. The bytes belong to
  // mem and are copied before it is released.
  gsf_output_close(GSF_OUTPUT(ole));
  g_object_unref(ole);
  auto size = gsf_output_size(mem);
  const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(mem));
  std::string out(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  g_object_unref(mem);
  return out;
}

std::string U16(std::string_view utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  std::string out;
  for (int32_t i = 0; i < u.length(); ++i) {
    char16_t c = u.charAt(i);
    // Low byte first: U+00FC becomes FC 00. No terminating zero is added.
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

}  // namespace blv::mailfile::testing
