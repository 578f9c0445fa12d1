/*
 * Installs the main window's keyboard shortcuts and mouse back and forward buttons, and builds the
 * window that lists them. Every binding's callback and the mouse gesture hold one shared Shortcuts
 * record, so the window pointer and commands stay alive as long as any of those callbacks can
 * still fire. Each callback first asks the `blocked` command and stands aside while it returns
 * true. Both controllers run in the capture phase, so they see events before any child widget.
 */
#include "desktop/windowShortcuts.h"

#include <memory>
#include <utility>

#include "desktop/gref.h"

namespace corva {

namespace {

// State shared by every callback: the window is needed only to parent the shortcuts list, and the
// commands are the app's actions.
struct Shortcuts {
  GtkWindow* window;
  WindowCommands commands;
};

using Command = void (*)(Shortcuts&);

// One row of the table: the trigger text and a captureless lambda, which converts to the plain
// function pointer `Command`.
struct Binding {
  const char* triggers;  // GTK's trigger syntax, alternatives separated by "|"
  Command run;
};

// Each entry becomes one GtkShortcut; an entry with "|" alternatives fires the same command for
// any of them. Zoom passes +1, -1 or 0 as WindowCommands documents.
const Binding kBindings[] = {
    {"F5|<Control>r", [](Shortcuts& s) { s.commands.reload(); }},
    {"<Alt>Left", [](Shortcuts& s) { s.commands.back(); }},
    {"<Alt>Right", [](Shortcuts& s) { s.commands.forward(); }},
    {"<Control>plus|<Control>equal|<Control>KP_Add", [](Shortcuts& s) { s.commands.zoom(1); }},
    {"<Control>minus|<Control>KP_Subtract", [](Shortcuts& s) { s.commands.zoom(-1); }},
    {"<Control>0|<Control>KP_0", [](Shortcuts& s) { s.commands.zoom(0); }},
    {"<Control>q", [](Shortcuts& s) { s.commands.quit(); }},
    {"<Control>question|<Control><Shift>slash",
     [](Shortcuts& s) { showShortcutsWindow(s.window); }},
};

// The per-shortcut user data: the binding's command plus its own strong reference to the shared
// state, freed by the action's destroy callback.
struct Fired {
  std::shared_ptr<Shortcuts> shortcuts;
  Command run;
};

gboolean onShortcut(GtkWidget*, GVariant*, gpointer data) {
  auto* fired = static_cast<Fired*>(data);
  Shortcuts& s = *fired->shortcuts;
  // An alert has the keyboard: the key is its (Return, Escape) or nobody's.
  if (s.commands.blocked && s.commands.blocked()) return FALSE;
  fired->run(s);
  // TRUE stops the event here, so the focused page never sees a key the app used.
  return TRUE;
}

// Listens to every mouse button and acts only on buttons 8 and 9, the mouse's back and forward
// buttons.
void onMouseButton(GtkGestureClick* gesture, int, double, double, gpointer data) {
  auto& s = **static_cast<std::shared_ptr<Shortcuts>*>(data);
  if (s.commands.blocked && s.commands.blocked()) return;
  // The mouse's back and forward buttons.
  guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  if (button != 8 && button != 9) return;
  // Claiming the sequence is limited to buttons 8 and 9, so other clicks still reach the page.
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  if (button == 8) s.commands.back();
  if (button == 9) s.commands.forward();
}

// The list shown to the user; it is separate from kBindings, so a change to one needs the same
// change to the other. It shows one accelerator for most entries even where kBindings accepts
// several.
constexpr const char* kShortcutsUi = R"(<interface>
  <object class="GtkShortcutsWindow" id="shortcuts">
    <property name="modal">1</property>
    <child>
      <object class="GtkShortcutsSection">
        <property name="section-name">main</property>
        <child>
          <object class="GtkShortcutsGroup">
            <property name="title">페이지</property>
            <child><object class="GtkShortcutsShortcut">
              <property name="title">새로 고침</property>
              <property name="accelerator">F5 &lt;Control&gt;r</property>
            </object></child>
            <child><object class="GtkShortcutsShortcut">
              <property name="title">뒤로</property>
              <property name="accelerator">&lt;Alt&gt;Left</property>
            </object></child>
            <child><object class="GtkShortcutsShortcut">
              <property name="title">앞으로</property>
              <property name="accelerator">&lt;Alt&gt;Right</property>
            </object></child>
          </object>
        </child>
        <child>
          <object class="GtkShortcutsGroup">
            <property name="title">보기</property>
            <child><object class="GtkShortcutsShortcut">
              <property name="title">확대</property>
              <property name="accelerator">&lt;Control&gt;plus</property>
            </object></child>
            <child><object class="GtkShortcutsShortcut">
              <property name="title">축소</property>
              <property name="accelerator">&lt;Control&gt;minus</property>
            </object></child>
            <child><object class="GtkShortcutsShortcut">
              <property name="title">원래 크기</property>
              <property name="accelerator">&lt;Control&gt;0</property>
            </object></child>
          </object>
        </child>
        <child>
          <object class="GtkShortcutsGroup">
            <property name="title">일반</property>
            <child><object class="GtkShortcutsShortcut">
              <property name="title">바로 가기 키</property>
              <property name="accelerator">&lt;Control&gt;question</property>
            </object></child>
            <child><object class="GtkShortcutsShortcut">
              <property name="title">끝내기</property>
              <property name="accelerator">&lt;Control&gt;q</property>
            </object></child>
          </object>
        </child>
      </object>
    </child>
  </object>
</interface>)";

}  // namespace

void installWindowShortcuts(GtkWindow* window, WindowCommands commands) {
  auto shortcuts = std::make_shared<Shortcuts>(Shortcuts{window, std::move(commands)});
  GtkEventController* controller = gtk_shortcut_controller_new();
  // Before the page: the page cannot take the app's keys.
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  for (const Binding& binding : kBindings) {
    // Each action gets its own Fired on the heap, holding its own reference to the shared state;
    // the destroy lambda deletes it when GTK frees the action.
    GtkShortcutAction* action =
        gtk_callback_action_new(onShortcut, new Fired{shortcuts, binding.run},
                                [](gpointer data) { delete static_cast<Fired*>(data); });
    // The new shortcut takes the parsed trigger and the action, and the controller takes the
    // shortcut, so nothing here needs unreferencing.
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(controller),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string(binding.triggers), action));
  }
  gtk_widget_add_controller(GTK_WIDGET(window), controller);

  GtkGesture* buttons = gtk_gesture_click_new();
  // Button 0 means the gesture reacts to every button; onMouseButton does the filtering.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(buttons), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(buttons), GTK_PHASE_CAPTURE);
  // The gesture's user data is a heap copy of the shared pointer; the closure's destroy callback
  // deletes it when the handler goes away with the gesture.
  g_signal_connect_data(
      buttons, "pressed", G_CALLBACK(onMouseButton), new std::shared_ptr<Shortcuts>(shortcuts),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Shortcuts>*>(data); },
      GConnectFlags(0));
  gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(buttons));
}

void showShortcutsWindow(GtkWindow* window) {
  // Each call builds a fresh window from kShortcutsUi; the builder's reference drops at the end of
  // the function while GTK keeps its own reference to the toplevel window.
  GRef<GtkBuilder> builder = GRef<GtkBuilder>::adopt(gtk_builder_new_from_string(kShortcutsUi, -1));
  auto* shortcuts = GTK_WINDOW(gtk_builder_get_object(builder.get(), "shortcuts"));
  // Together with the UI's modal property this places the list over `window` and holds input until
  // it is closed.
  gtk_window_set_transient_for(shortcuts, window);
  gtk_window_set_title(shortcuts, "바로 가기 키");
  gtk_window_present(shortcuts);
}

}  // namespace corva
