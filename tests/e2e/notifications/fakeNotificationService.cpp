// fake-notification-service RECORD_FILE [--gtk]: owns org.freedesktop.Notifications on the
// session bus, appends every Notify call to RECORD_FILE as one JSON line (the first line is
// {"ready":true} once the names are owned), records CloseNotification as {"closed":id} (and
// signals the closing, as a server does), and on SIGUSR1 invokes the default action of the last
// notification, as a user's click would.
// With --gtk it also owns org.gtk.Notifications, GNOME Shell's interface, which GLib prefers:
// applications then send AddNotification (recorded with its id and default action's target,
// the way the shell keeps them) and RemoveNotification (recorded as {"removed":id}).
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// The XML must list the freedesktop interface first: registration below takes interfaces[0].
// Advertising the two signals lets the service emit ActionInvoked on SIGUSR1 and
// NotificationClosed after CloseNotification.
const char kIntrospection[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// Registered at /org/gtk/Notifications only when --gtk is given; both methods take the application
// id first and the notification id second.
const char kGtkIntrospection[] = R"(<node>
  <interface name="org.gtk.Notifications">
    <method name="AddNotification">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/>
    </method>
    <method name="RemoveNotification">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>)";

// One instance lives in main and reaches every D-Bus and signal callback as the user-data pointer.
// namesToOwn counts down to zero as bus names are acquired, and lastId holds the id most recently
// handed out by Notify.
struct State {
  std::string recordFile;
  int namesToOwn = 1;
  GDBusConnection* bus = nullptr;
  guint32 lastId = 0;
  std::string lastSender;
};

// The file is opened in append mode and closed for each line, so a test polling it always sees
// whole lines. If the file cannot be opened, the line is silently dropped.
void record(State& state, const nlohmann::json& line) {
  if (FILE* f = std::fopen(state.recordFile.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.dump().c_str());
    std::fclose(f);
  }
}

void onCall(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  // The data pointer is the State that main registered with the object.
  auto& state = *static_cast<State*>(data);
  std::string name = method;
  if (name == "Notify") {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    // The &s formats borrow strings from parameters, so they need no freeing. The as and a{sv}
    // arguments come back as heap iterators, which are freed below.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    nlohmann::json line = {{"app", app}, {"summary", summary}, {"body", body}};
    nlohmann::json list = nlohmann::json::array();
    const char* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) list.push_back(action);
    line["actions"] = list;
    const char* key = nullptr;
    GVariant* value = nullptr;
    // Only string-valued hints are recorded; every other value is skipped. Each value from
    // g_variant_iter_next is a new reference, hence the unref.
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        line["hints"][key] = g_variant_get_string(value, nullptr);
      }
      g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    // A nonzero replaces id is returned as is and becomes lastId; otherwise ids count up from the
    // last one, so two fresh Notify calls get 1 and then 2.
    state.lastId = replaces ? replaces : state.lastId + 1;
    state.lastSender = sender;
    line["id"] = state.lastId;
    record(state, line);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", state.lastId));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    // The record is {"closed":id}, which the tests read back through the fake's closed() list.
    record(state, {{"closed", id}});
    // Reason 3: closed by a call to CloseNotification.
    g_dbus_connection_emit_signal(state.bus, sender, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "NotificationClosed",
                                  g_variant_new("(uu)", id, 3u), nullptr);
    // CloseNotification has no out arguments, so the reply is an empty tuple.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    // The array must end in nullptr for the ^as format. It advertises "actions", which
    // ActionInvoked relies on.
    const char* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(^as)", const_cast<char**>(caps)));
  } else if (name == "GetServerInformation") {
    // The four strings are the server name, vendor, version and spec version.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "fake", "corvamall", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// The target as text: a string as it is, anything else in GVariant's own notation.
std::string targetText(GVariant* target) {
  // A string target is kept verbatim, so the test can compare it directly with the notification
  // id.
  if (g_variant_is_of_type(target, G_VARIANT_TYPE_STRING)) {
    return g_variant_get_string(target, nullptr);
  }
  // Passing TRUE adds type annotations, so a non-string target stays distinguishable in the
  // record; its exact type is also stored separately.
  gchar* printed = g_variant_print(target, TRUE);
  std::string text = printed;
  g_free(printed);
  return text;
}

void onGtkCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& state = *static_cast<State*>(data);
  std::string name = method;
  if (name == "AddNotification") {
    const char *app = nullptr, *id = nullptr;
    GVariant* notification = nullptr;
    // The @a{sv} format returns a new reference to the whole dictionary, released after iteration.
    // A stack GVariantIter only needs init, not free.
    g_variant_get(parameters, "(&s&s@a{sv})", &app, &id, &notification);
    nlohmann::json line = {{"interface", "gtk"}, {"app", app}, {"id", id}};
    GVariantIter iter;
    g_variant_iter_init(&iter, notification);
    const char* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      // For the action target, both the text and its GVariant type string (such as "s") are
      // recorded. Other keys are recorded only when they hold strings.
      if (std::string(key) == "default-action-target") {
        line[key] = targetText(value);
        line["default-action-target-type"] = g_variant_get_type_string(value);
      } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        line[key] = g_variant_get_string(value, nullptr);
      }
      g_variant_unref(value);
    }
    g_variant_unref(notification);
    record(state, line);
  } else if (name == "RemoveNotification") {
    const char *app = nullptr, *id = nullptr;
    g_variant_get(parameters, "(&s&s)", &app, &id);
    record(state, {{"interface", "gtk"}, {"app", app}, {"removed", id}});
  }
  // AddNotification, RemoveNotification and any other method all get the same empty reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void nameOwned(GDBusConnection*, const char*, gpointer data) {
  auto& state = *static_cast<State*>(data);
  // The ready line is written only after the last name is owned: after both names with --gtk,
  // after one without.
  if (--state.namesToOwn == 0) record(state, {{"ready", true}});
}

}  // namespace

int main(int argc, char** argv) {
  // --gtk is recognised only as the second argument, with exactly two arguments given.
  const bool gtk = argc == 3 && std::string(argv[2]) == "--gtk";
  if (argc != 2 && !gtk) {
    std::fprintf(stderr, "usage: fake-notification-service RECORD_FILE [--gtk]\n");
    return 2;
  }
  State state;
  state.recordFile = argv[1];
  state.namesToOwn = gtk ? 2 : 1;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GError* error = nullptr;
  // Without a session bus there is nothing to serve, so the process exits before any main loop
  // starts.
  state.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!state.bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Static, so the vtable outlives the registration, which keeps a pointer to it.
  static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
  g_dbus_connection_register_object(state.bus, "/org/freedesktop/Notifications",
                                    node->interfaces[0], &vtable, &state, nullptr, nullptr);
  if (gtk) {
    GDBusNodeInfo* gtkNode = g_dbus_node_info_new_for_xml(kGtkIntrospection, nullptr);
    static const GDBusInterfaceVTable gtkVtable = {onGtkCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(state.bus, "/org/gtk/Notifications", gtkNode->interfaces[0],
                                      &gtkVtable, &state, nullptr, nullptr);
    // REPLACE takes the name from a current owner if that owner allows it. GLib calls the
    // lost-name handler when the name cannot be had or is later lost, and the process then exits
    // with status 3.
    g_bus_own_name_on_connection(
        state.bus, "org.gtk.Notifications", G_BUS_NAME_OWNER_FLAGS_REPLACE, nameOwned,
        +[](GDBusConnection*, const char*, gpointer) { std::exit(3); }, &state, nullptr);
  }
  g_bus_own_name_on_connection(
      state.bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_REPLACE, nameOwned,
      +[](GDBusConnection*, const char*, gpointer) { std::exit(3); }, &state, nullptr);
  // The signal is broadcast with no destination, carrying lastId and the "default" action key.
  // Before any Notify has arrived, lastId is 0 and nothing is sent; the handler stays installed
  // for later signals.
  g_unix_signal_add(
      SIGUSR1,
      +[](gpointer data) -> gboolean {
        auto& s = *static_cast<State*>(data);
        if (s.lastId) {
          g_dbus_connection_emit_signal(s.bus, nullptr, "/org/freedesktop/Notifications",
                                        "org.freedesktop.Notifications", "ActionInvoked",
                                        g_variant_new("(us)", s.lastId, "default"), nullptr);
        }
        return G_SOURCE_CONTINUE;
      },
      &state);
  // SIGTERM stops the loop so main returns 0. The handler removes itself after its one use.
  g_unix_signal_add(
      SIGTERM,
      +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  return 0;
}
