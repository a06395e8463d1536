/*
 * Provides a GStreamer source that delivers the first bytes of a local file and then blocks in its
 * read, ignoring requests to stop for a while. A test gets an address from `wedgedUrl`, which also
 * registers the element; playbin then finds it by rank, and `setUri` takes the file and byte count
 * from the query. Reads block on the streaming thread while `unlock` comes from another, so the
 * two meet in atomics. The counters and the release flag belong to the whole process and are never
 * reset.
 */
#include "tests/media/wedged_source.h"

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

namespace hv::test {
namespace {

std::atomic<int> blockedReads{0};
std::atomic<int> askedReads{0};
std::atomic<bool> released{false};

constexpr gint64 kStopIgnoredFor = 5 * G_TIME_SPAN_SECOND;
// Whatever happens, a read never blocks longer than this.
constexpr gint64 kLongestBlock = 60 * G_TIME_SPAN_SECOND;

// GObject allocates and frees this by size, without running a C++ constructor or destructor;
// `parent` has to stay the first member for the casts to hold.
struct WedgedSrc {
  GstBaseSrc parent;
  gchar* uri;
  gchar* file;
  guint64 served;
  guint64 offset;
  std::atomic<bool> blocked;
  // Monotonic time of the first request to stop while blocked, 0 before.
  std::atomic<gint64> askedAt;
};
struct WedgedSrcClass {
  GstBaseSrcClass parent;
};

GType wedgedSrcType();
WedgedSrc* wedged(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, wedgedSrcType(), WedgedSrc);
}

GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

void blockUntilLetGo(WedgedSrc* self) {
  blockedReads.fetch_add(1);
  self->blocked.store(true);
  bool counted = false;
  const gint64 start = g_get_monotonic_time();
  while (!released.load()) {
    const gint64 now = g_get_monotonic_time();
    const gint64 asked = self->askedAt.load();
    if (asked && !counted) {
      askedReads.fetch_add(1);
      counted = true;
    }
    // Asked to stop at 2 s, the read lets go at about 7 s; never asked, at about 60 s. The sleep
    // adds up to 20 ms.
    if ((asked && now - asked >= kStopIgnoredFor) || now - start >= kLongestBlock) break;
    g_usleep(20'000);
  }
}

GstFlowReturn create(GstBaseSrc* base, guint64, guint size, GstBuffer** out) {
  WedgedSrc* self = wedged(base);
  // The offset that the base class passes is ignored; reads go on from `self->offset`. With 10000
  // bytes served from a larger file, calls for 4096 return 4096, 4096 and 1808, and the fourth
  // blocks.
  if (self->offset >= self->served) {
    blockUntilLetGo(self);
    // Flushing ends the streaming task without posting an error.
    return GST_FLOW_FLUSHING;
  }
  const guint64 wanted = std::min<guint64>({size, 4096, self->served - self->offset});
  FILE* file = std::fopen(self->file, "rb");
  if (!file) return GST_FLOW_ERROR;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, wanted, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  std::fseek(file, static_cast<long>(self->offset), SEEK_SET);
  const std::size_t got = std::fread(map.data, 1, wanted, file);
  std::fclose(file);
  gst_buffer_unmap(buffer, &map);
  // A file shorter than `served` ends the stream before the wedge is reached.
  if (got == 0) {
    gst_buffer_unref(buffer);
    return GST_FLOW_EOS;
  }
  gst_buffer_set_size(buffer, got);
  self->offset += got;
  *out = buffer;
  return GST_FLOW_OK;
}

// Noted, and otherwise ignored: that is the wedge. (Starting asks too, before any read.)
gboolean unlock(GstBaseSrc* base) {
  WedgedSrc* self = wedged(base);
  // Exchanging against 0 stores only the first request, so repeated ones do not extend the 5 s.
  gint64 expected = 0;
  if (self->blocked.load()) self->askedAt.compare_exchange_strong(expected, g_get_monotonic_time());
  return TRUE;
}

gboolean isSeekable(GstBaseSrc*) {
  return FALSE;
}

// Either string may still be null, which g_free accepts. The parent is looked up from the object's
// own class, which holds only while no type derives from this one.
void finalize(GObject* object) {
  WedgedSrc* self = wedged(object);
  g_free(self->uri);
  g_free(self->file);
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void classInit(gpointer klass, gpointer) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &srcTemplate);
  gst_element_class_set_static_metadata(element, "Wedged test source", "Source/Network",
                                        "Serves part of a file, then wedges", "Harmovia tests");
  auto* base = GST_BASE_SRC_CLASS(klass);
  base->create = create;
  base->unlock = unlock;
  base->is_seekable = isSeekable;
}

void instanceInit(GTypeInstance* instance, gpointer) {
  WedgedSrc* self = wedged(instance);
  // No constructor has run on this zero-filled memory, so the atomics are built in place; the
  // strings and byte counts start from the zeros.
  new (&self->blocked) std::atomic<bool>(false);
  new (&self->askedAt) std::atomic<gint64>(0);
  gst_base_src_set_format(GST_BASE_SRC(instance), GST_FORMAT_BYTES);
}

GstURIType uriType(GType) {
  return GST_URI_SRC;
}

const gchar* const* uriProtocols(GType) {
  static const gchar* const protocols[] = {"http", nullptr};
  return protocols;
}

gchar* getUri(GstURIHandler* handler) {
  return g_strdup(wedged(handler)->uri);
}

// Only the addresses made by `wedgedUrl`: playbin then asks the real HTTP source for the
// others.
gboolean setUri(GstURIHandler* handler, const gchar* uri, GError** error) {
  GstUri* parsed = gst_uri_from_string(uri);
  const bool ours = parsed && g_strcmp0(gst_uri_get_path(parsed), "/wedged") == 0;
  const gchar* file = ours ? gst_uri_get_query_value(parsed, "file") : nullptr;
  const gchar* served = ours ? gst_uri_get_query_value(parsed, "served") : nullptr;
  if (!file || !served) {
    if (parsed) gst_uri_unref(parsed);
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_UNSUPPORTED_PROTOCOL, "not a wedged source");
    return FALSE;
  }
  WedgedSrc* self = wedged(handler);
  g_free(self->uri);
  g_free(self->file);
  self->uri = g_strdup(uri);
  // Copied before `parsed` is released, because that owns the query values.
  self->file = g_strdup(file);
  self->served = g_ascii_strtoull(served, nullptr, 10);
  gst_uri_unref(parsed);
  return TRUE;
}

void uriHandlerInit(gpointer iface, gpointer) {
  auto* handler = static_cast<GstURIHandlerInterface*>(iface);
  handler->get_type = uriType;
  handler->get_protocols = uriProtocols;
  handler->get_uri = getUri;
  handler->set_uri = setUri;
}

GType wedgedSrcType() {
  static const GType type = [] {
    const GTypeInfo info{sizeof(WedgedSrcClass), nullptr, nullptr,      classInit, nullptr, nullptr,
                         sizeof(WedgedSrc),      0,       instanceInit, nullptr};
    const GType made =
        g_type_register_static(GST_TYPE_BASE_SRC, "HvWedgedSrc", &info, GTypeFlags{});
    const GInterfaceInfo handler{uriHandlerInit, nullptr, nullptr};
    g_type_add_interface_static(made, GST_TYPE_URI_HANDLER, &handler);
    // Above the real HTTP source, which takes every address this one turns down.
    gst_element_register(nullptr, "hvwedgedsrc", GST_RANK_PRIMARY + 100, made);
    return made;
  }();
  return type;
}

}  // namespace

std::string wedgedUrl(const std::string& file, std::size_t servedBytes) {
  // Registers the element on the first call, which needs GStreamer to be initialised already.
  wedgedSrcType();
  // Escaping keeps a `&` or a space in the path from breaking the query; `setUri` reads the value
  // back decoded.
  gchar* escaped = g_uri_escape_string(file.c_str(), nullptr, FALSE);
  std::string url = std::string("http://127.0.0.1:9/wedged?file=") + escaped +
                    "&served=" + std::to_string(servedBytes);
  g_free(escaped);
  return url;
}

int wedgedReads() {
  return blockedReads.load();
}

int wedgedReadsAskedToStop() {
  return askedReads.load();
}

void releaseWedgedSources() {
  // There is no way back: later reads that reach the wedge return at once.
  released.store(true);
}

}  // namespace hv::test
