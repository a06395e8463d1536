/*
 * Hooks into a playbin's signals to configure elements as they appear and to remember what the
 * player asks about later. `connect` registers the handlers, and `reset` swaps in the next input's
 * bridge and forgets the old buffer and titles. ICY titles arrive through a chain: the demuxer is
 * added, its pad appears, and a probe on that pad fills the set that `isIcyTitle` reads. `_mutex`
 * guards the bridge, the buffer reference and the titles, which streaming threads and the loop
 * share; the two names are const and need no lock.
 */
#include "plugins/media/gst/source_setup.h"

#include <gst/app/gstappsrc.h>

#include <chrono>
#include <cstring>

#include "app/async/thread_handoff.h"
#include "plugins/media/gst/appsrc_feeder.h"

namespace hv::media {
namespace {

using SetupBox = std::shared_ptr<SourceSetup>;

// GStreamer runs the handlers on its streaming threads and frees their data after them
// (see CallbackData).
SetupBox* newBox(SetupBox setup) {
  // Every registration gets a box of its own, holding one strong reference, so each can be freed
  // without regard to the others.
  auto* box = new SetupBox(std::move(setup));
  handOver(box);
  return box;
}

void freeBox(gpointer data, GClosure*) {
  takeOver(data);
  delete static_cast<SetupBox*>(data);
}

bool hasProperty(GstElement* element, const char* name) {
  // Element types differ in their properties, and g_object_set on a missing one only logs a
  // warning.
  return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

bool madeBy(GstElement* element, const char* factoryName) {
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory && std::strcmp(GST_OBJECT_NAME(factory), factoryName) == 0;
}

}  // namespace

SourceSetup::~SourceSetup() {
  // GLib keeps the address of a set weak reference, so it must be cleared before this memory goes
  // away.
  g_weak_ref_clear(&_buffer);
}

void SourceSetup::connect(GstElement* playbin) {
  g_signal_connect_data(playbin, "source-setup", G_CALLBACK(onSourceSetup),
                        newBox(shared_from_this()), freeBox, GConnectFlags{});
  g_signal_connect_data(playbin, "deep-element-added", G_CALLBACK(onElementAdded),
                        newBox(shared_from_this()), freeBox, GConnectFlags{});
}

// Must run before playbin creates the appsrc of a streaming input, since `onSourceSetup` attaches
// whatever bridge it finds then.
void SourceSetup::reset(std::shared_ptr<AppSrcBridge> bridge) {
  std::lock_guard lock(_mutex);
  _bridge = std::move(bridge);
  g_weak_ref_set(&_buffer, nullptr);
  _icyTitles.clear();
}

std::optional<Duration> SourceSetup::bufferedAhead(Duration duration) {
  GstElement* buffer = nullptr;
  {
    std::lock_guard lock(_mutex);
    // Returns a strong reference, so the element outlives the lock and the queries below run
    // without holding it.
    buffer = static_cast<GstElement*>(g_weak_ref_get(&_buffer));
  }
  if (!buffer) return std::nullopt;
  // The buffer holds bytes before the demuxer, without times: scale its level by the
  // file's size in bytes and in time.
  guint level = 0;
  g_object_get(buffer, "current-level-bytes", &level, nullptr);
  gint64 size = 0;
  const bool sized = gst_element_query_duration(buffer, GST_FORMAT_BYTES, &size) && size > 0;
  gst_object_unref(buffer);
  if (!sized) return std::nullopt;
  // With 1,000,000 of 4,000,000 bytes buffered, a 200 s input has 50 s ahead. Working in doubles
  // keeps the product from overflowing.
  return Duration(static_cast<Duration::rep>(static_cast<double>(duration.count()) * level /
                                             static_cast<double>(size)));
}

bool SourceSetup::isIcyTitle(const std::string& title) {
  std::lock_guard lock(_mutex);
  return _icyTitles.count(title) > 0;
}

void SourceSetup::onSourceSetup(GstElement*, GstElement* source, gpointer data) {
  const CallbackData scope(data);
  SourceSetup* setup = static_cast<SetupBox*>(data)->get();
  if (GST_IS_APP_SRC(source)) {
    std::shared_ptr<AppSrcBridge> bridge;
    {
      std::lock_guard lock(setup->_mutex);
      // Copied out so that the lock isn't held during `attach`.
      bridge = setup->_bridge;
    }
    if (bridge) AppSrcFeeder::attach(bridge, source);
    return;
  }
  if (hasProperty(source, "user-agent"))
    g_object_set(source, "user-agent", setup->_userAgent.c_str(), nullptr);
}

void SourceSetup::onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
  const CallbackData scope(data);
  SourceSetup* setup = static_cast<SetupBox*>(data)->get();
  // The sound server's sink (PulseAudio's) shows this name in the system's mixer.
  if (hasProperty(element, "client-name"))
    g_object_set(element, "client-name", setup->_applicationName.c_str(), nullptr);
  // The signal also reports elements inside nested bins. A later queue2 replaces an earlier one,
  // and the weak reference doesn't keep it alive.
  if (madeBy(element, "queue2")) {
    std::lock_guard lock(setup->_mutex);
    g_weak_ref_set(&setup->_buffer, element);
  } else if (madeBy(element, "icydemux")) {
    g_signal_connect_data(element, "pad-added", G_CALLBACK(onIcyPad),
                          newBox(setup->shared_from_this()), freeBox, GConnectFlags{});
  }
}

void SourceSetup::onIcyPad(GstElement*, GstPad* pad, gpointer data) {
  const CallbackData scope(data);
  // The probe gets a new box because `data` belongs to the signal's closure, which may be freed
  // first.
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onIcyEvent,
                    newBox(*static_cast<SetupBox*>(data)),
                    [](gpointer box) { freeBox(box, nullptr); });
}

// The titles the demuxer takes from the stream's metadata blocks. Tags that come later in
// the pipeline (an MP3's own ID3 title) are no announcements.
GstPadProbeReturn SourceSetup::onIcyEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const CallbackData scope(data);
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_TAG) return GST_PAD_PROBE_OK;
  GstTagList* tags = nullptr;
  // The event still owns this list, so it isn't unreferenced here.
  gst_event_parse_tag(event, &tags);
  gchar* title = nullptr;
  if (gst_tag_list_get_string(tags, GST_TAG_TITLE, &title) && title) {
    SourceSetup* setup = static_cast<SetupBox*>(data)->get();
    std::lock_guard lock(setup->_mutex);
    // All titles of the input are kept, not just the last: the sink posts a tag later, when a
    // newer one may have passed the demuxer.
    setup->_icyTitles.insert(title);
  }
  g_free(title);
  return GST_PAD_PROBE_OK;
}

}  // namespace hv::media
