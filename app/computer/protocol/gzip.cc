/*
 * Packs and unpacks gzip data in memory with GLib's zlib converters. Both directions share
 * `convert`, which grows the output step by step until the converter reports its end.
 */
#include "app/computer/protocol/gzip.h"

#include <gio/gio.h>

#include "app/platform/gio/gobject_ptr.h"

namespace hv::link {
namespace {

constexpr std::size_t kStep = 64 * 1024;

// Runs all of `data` through `converter`, refusing output past `limit`.
Bytes convert(GConverter* converter, const Bytes& data, std::size_t limit, const char* what) {
  Bytes out;
  std::size_t read = 0;
  for (;;) {
    const std::size_t before = out.size();
    out.resize(before + kStep);
    gsize in = 0, written = 0;
    GError* error = nullptr;
    // The output pointer is taken anew in each round, because the resize may have moved the
    // buffer. All remaining input is offered every time, hence the flag that no more will follow.
    const auto result =
        g_converter_convert(converter, data.data() + read, data.size() - read, out.data() + before,
                            kStep, G_CONVERTER_INPUT_AT_END, &in, &written, &error);
    out.resize(before + written);
    read += in;
    if (result == G_CONVERTER_FINISHED) return out;
    if (result == G_CONVERTER_ERROR) {
      const platform::GErrorPtr failure(error);
      throw GzipError(std::string(what) + ": " + platform::errorMessage(failure.get()));
    }
    // Checked after each step, so the output never grows more than one `kStep` past the limit
    // before it is refused.
    if (out.size() > limit) throw GzipError(std::string(what) + ": larger than allowed");
    // A round that neither reads nor writes would repeat forever.
    if (in == 0 && written == 0) throw GzipError(std::string(what) + ": the data ends too soon");
  }
}

}  // namespace

Bytes gzip(const Bytes& data) {
  // Level -1 is zlib's own default.
  const platform::GObjectPtr<GZlibCompressor> compressor(
      g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1));
  return convert(G_CONVERTER(compressor.get()), data, SIZE_MAX, "cannot compress");
}

Bytes gunzip(const Bytes& data, std::size_t limit) {
  const platform::GObjectPtr<GZlibDecompressor> decompressor(
      g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
  Bytes out = convert(G_CONVERTER(decompressor.get()), data, limit, "not gzip data");
  // `convert` returns on the finishing step before its own limit check. With a limit of 100, a
  // page of 5000 bytes finishes in the first round and is caught here.
  if (out.size() > limit) throw GzipError("not gzip data: larger than allowed");
  return out;
}

}  // namespace hv::link
