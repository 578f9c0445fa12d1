#include "desktop/automationServer.h"

#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/log.h"

namespace corva {

namespace {
// One client connection: reads lines until the peer closes.
struct Client : std::enable_shared_from_this<Client> {
  Automation* automation;
  GRef<GSocketConnection> connection;
  GRef<GDataInputStream> input;
  GOutputStream* output = nullptr;

  void readNext() {
    auto* self = new std::shared_ptr<Client>(shared_from_this());
    g_data_input_stream_read_line_async(input.get(), G_PRIORITY_DEFAULT, nullptr, &Client::onLine,
                                        self);
  }

  static void onLine(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Client>> holder(static_cast<std::shared_ptr<Client>*>(data));
    std::shared_ptr<Client> self = *holder;
    gsize length = 0;
    GErrorPtr error;
    GCharPtr line(g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length,
                                                       GErrorOut(error)));
    if (!line) return;  // closed or failed: the client goes away
    nlohmann::json request = nlohmann::json::parse(line.get(), nullptr, false);
    // One request at a time: the next line is read once this one is answered, so answers
    // come back in the order of the requests even when one of them answers later.
    self->automation->handle(request, [client = self](nlohmann::json answer) {
      std::string text =
          answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      GErrorPtr writeError;
      if (!g_output_stream_write_all(client->output, text.data(), text.size(), nullptr, nullptr,
                                     GErrorOut(writeError))) {
        return;  // the peer went away
      }
      client->readNext();
    });
  }
};
}  // namespace

AutomationServer::~AutomationServer() {
  if (m_service) {
    g_socket_service_stop(m_service.get());
    g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
    g_signal_handlers_disconnect_by_data(m_service.get(), this);
  }
  if (!m_path.empty()) unlink(m_path.c_str());
}

bool AutomationServer::start(const std::string& path) {
  unlink(path.c_str());
  m_service = GRef<GSocketService>::adopt(g_socket_service_new());
  GRef<GSocketAddress> address =
      GRef<GSocketAddress>::adopt(g_unix_socket_address_new(path.c_str()));
  // Created private: nobody else may drive the app.
  mode_t old = umask(0177);
  GErrorPtr error;
  gboolean ok = g_socket_listener_add_address(G_SOCKET_LISTENER(m_service.get()), address.get(),
                                              G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT,
                                              nullptr, nullptr, GErrorOut(error));
  umask(old);
  if (!ok) {
    diag(">>>>>> AutomationServer::start - %s: %s", path.c_str(), error->message);
    m_service.reset();
    return false;
  }
  chmod(path.c_str(), 0600);
  m_path = path;
  g_signal_connect(m_service.get(), "incoming", G_CALLBACK(&AutomationServer::onIncoming), this);
  g_socket_service_start(m_service.get());
  return true;
}

gboolean AutomationServer::onIncoming(GSocketService*, GSocketConnection* connection, GObject*,
                                      gpointer self) {
  auto client = std::make_shared<Client>();
  client->automation = &static_cast<AutomationServer*>(self)->m_automation;
  client->connection = GRef<GSocketConnection>(connection);
  client->input = GRef<GDataInputStream>::adopt(
      g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection))));
  g_data_input_stream_set_newline_type(client->input.get(), G_DATA_STREAM_NEWLINE_TYPE_ANY);
  client->output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  client->readNext();
  return TRUE;
}

}  // namespace corva
