/*
 * Registers a GObject accessible type with one action and ties its instances to a C++ owner. The
 * owner creates the instance on first request and lends it a pointer to its callback; an action
 * request queues an idle call that goes through that pointer. Readers may hold the instance longer
 * than the owner lives, so the destructor clears both the pointer and the widget, and later
 * requests find nothing to run.
 */
#include "app/ui/widgets/pressable_accessible.h"

#include <gtk/gtk-a11y.h>

namespace hv {
namespace {

struct PressAccessible {
  GtkContainerAccessible parent;
  // Borrowed from the owning PressableAccessible; null once that owner is gone.
  std::function<void()>* press;
  gboolean selected;
};

struct PressAccessibleClass {
  GtkContainerAccessibleClass parent;
};

GType pressAccessibleType();

PressAccessible* asPress(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, pressAccessibleType(), PressAccessible);
}

gint actionCount(AtkAction*) {
  return 1;
}

const gchar* actionName(AtkAction*, gint index) {
  return index == 0 ? "click" : nullptr;
}

const gchar* actionDescription(AtkAction*, gint index) {
  return index == 0 ? "Does what a click does" : nullptr;
}

gboolean doAction(AtkAction* action, gint index) {
  auto* self = asPress(action);
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(self));
  // Refusing here tells the reader at once that nothing will happen.
  if (index != 0 || !widget || !self->press || !gtk_widget_is_sensitive(widget)) return FALSE;
  // The reader's call is answered first; what the press opens may be slow to build.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        // The queued reference keeps the accessible alive until the source is removed, but its
        // widget or owner may go before the idle call runs, so both are checked again.
        auto* pressed = asPress(data);
        if (gtk_accessible_get_widget(GTK_ACCESSIBLE(pressed)) && pressed->press)
          (*pressed->press)();
        return G_SOURCE_REMOVE;
      },
      g_object_ref(self), g_object_unref);
  return TRUE;
}

void initAction(gpointer table, gpointer) {
  auto* iface = static_cast<AtkActionIface*>(table);
  iface->get_n_actions = actionCount;
  iface->get_name = actionName;
  iface->get_description = actionDescription;
  iface->do_action = doAction;
}

AtkStateSet* refStateSet(AtkObject* object);

GType pressAccessibleType() {
  // A type name can be registered only once per process, so the static initialiser runs the
  // registration on the first call and later calls reuse its result.
  static GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(PressAccessibleClass);
    info.class_init = [](gpointer klass, gpointer) {
      ATK_OBJECT_CLASS(klass)->ref_state_set = refStateSet;
    };
    info.instance_size = sizeof(PressAccessible);
    const GType made = g_type_register_static(GTK_TYPE_CONTAINER_ACCESSIBLE, "HvPressAccessible",
                                              &info, GTypeFlags(0));
    const GInterfaceInfo action{initAction, nullptr, nullptr};
    g_type_add_interface_static(made, ATK_TYPE_ACTION, &action);
    return made;
  }();
  return type;
}

AtkStateSet* refStateSet(AtkObject* object) {
  // Peeking takes no reference; the parent class is sure to be loaded while an instance of the
  // derived type exists.
  auto* parentClass = ATK_OBJECT_CLASS(g_type_class_peek(GTK_TYPE_CONTAINER_ACCESSIBLE));
  AtkStateSet* states = parentClass->ref_state_set(object);
  if (asPress(object)->selected) {
    atk_state_set_add_state(states, ATK_STATE_SELECTABLE);
    atk_state_set_add_state(states, ATK_STATE_SELECTED);
  }
  return states;
}

}  // namespace

PressableAccessible::PressableAccessible(Gtk::Widget& widget, std::function<void()> press)
    : _widget(widget), _press(std::move(press)) {}

PressableAccessible::~PressableAccessible() {
  if (!_object) return;
  auto* self = asPress(_object->gobj());
  self->press = nullptr;
  gtk_accessible_set_widget(GTK_ACCESSIBLE(self), nullptr);
}

Glib::RefPtr<Atk::Object> PressableAccessible::object() {
  if (_object) return _object;
  AtkObject* made =
      ATK_OBJECT(g_object_new(pressAccessibleType(), "widget", _widget.gobj(), nullptr));
  atk_object_initialize(made, _widget.gobj());
  atk_object_set_role(made, ATK_ROLE_PUSH_BUTTON);
  asPress(made)->press = &_press;
  // A selection set before the object existed is carried over here, without a change notice.
  asPress(made)->selected = _selected;
  _object = Glib::wrap(made);
  return _object;
}

void PressableAccessible::setSelected(bool selected) {
  if (selected == _selected) return;
  _selected = selected;
  if (!_object) return;
  asPress(_object->gobj())->selected = selected;
  // The stored flag is updated first, so a reader that asks for the states on this notice gets the
  // new value.
  atk_object_notify_state_change(_object->gobj(), ATK_STATE_SELECTED, selected);
}

}  // namespace hv
