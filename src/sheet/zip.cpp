// A one-pass ZIP writer over zlib with a fixed layout: no times, no extra fields, CRC and sizes
// in a data descriptor after each entry's data.
#include <zlib.h>

#include <array>

#include "sheet/internal.h"

namespace blv::sheet::internal {

namespace {

constexpr uint16_t kVersion = 20;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;

// Little-endian fields appended to a header.
void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Raw deflate of data, written to w in pieces; the compressed size.
uint32_t deflateTo(BufWriter& w, std::string_view data) {
  z_stream z{};
  // Raw deflate (negative window bits): the ZIP entry carries no zlib header.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::array<unsigned char, 32 * 1024> out;
  uint64_t total = 0;
  std::size_t pos = 0;
  int flush = Z_NO_FLUSH;
  do {
    if (z.avail_in == 0 && pos < data.size()) {
      std::size_t n = std::min<std::size_t>(data.size() - pos, 1u << 20);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
      z.avail_in = static_cast<uInt>(n);
      pos += n;
    }
    flush = pos == data.size() ? Z_FINISH : Z_NO_FLUSH;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    std::size_t have = out.size() - z.avail_out;
    w.Write(std::string_view(reinterpret_cast<const char*>(out.data()), have));
    total += have;
  } while (!(flush == Z_FINISH && z.avail_out != 0));
  deflateEnd(&z);
  return static_cast<uint32_t>(total);
}

}  // namespace

void ZipWriter::Add(std::string_view name, std::string_view data, bool deflate) {
  Entry e{std::string(name), deflate ? kDeflated : kStored, 0, 0, static_cast<uint32_t>(data.size()),
          static_cast<uint32_t>(w_.Count())};
  std::string h;
  put32(h, 0x04034b50);
  put16(h, kVersion);
  put16(h, kFlagDescriptor);
  put16(h, e.method);
  put16(h, 0);  // time
  put16(h, 0);  // date
  put32(h, 0);  // CRC, sizes: in the data descriptor
  put32(h, 0);
  put32(h, 0);
  put16(h, static_cast<uint16_t>(name.size()));
  put16(h, 0);  // extra field length
  h += name;
  w_.Write(h);

  e.crc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  if (deflate) {
    e.csize = deflateTo(w_, data);
  } else {
    w_.Write(data);
    e.csize = e.usize;
  }

  std::string d;
  put32(d, 0x08074b50);
  put32(d, e.crc);
  put32(d, e.csize);
  put32(d, e.usize);
  w_.Write(d);
  entries_.push_back(std::move(e));
}

void ZipWriter::Close() {
  uint64_t start = w_.Count();
  std::string cd;
  for (const Entry& e : entries_) {
    put32(cd, 0x02014b50);
    put16(cd, kVersion);  // made by
    put16(cd, kVersion);  // needed
    put16(cd, kFlagDescriptor);
    put16(cd, e.method);
    put16(cd, 0);
    put16(cd, 0);
    put32(cd, e.crc);
    put32(cd, e.csize);
    put32(cd, e.usize);
    put16(cd, static_cast<uint16_t>(e.name.size()));
    put16(cd, 0);  // extra
    put16(cd, 0);  // comment
    put16(cd, 0);  // disk
    put16(cd, 0);  // internal attributes
    put32(cd, 0);  // external attributes
    put32(cd, e.offset);
    cd += e.name;
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);  // this disk
  put16(end, 0);  // disk of the directory
  put16(end, static_cast<uint16_t>(entries_.size()));
  put16(end, static_cast<uint16_t>(entries_.size()));
  put32(end, static_cast<uint32_t>(cd.size()));
  put32(end, static_cast<uint32_t>(start));
  put16(end, 0);  // comment length
  cd += end;
  w_.Write(cd);
}

}  // namespace blv::sheet::internal
