#include "desktop/automationServer.h"

#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

// Moves the socket at `from` onto `to`, where only a socket may be replaced; "" when done, else
// why not.
std::string moveOntoSocketOnly(const std::string& from, const std::string& to) {
  // Atomic when nothing is there; a file that appeared since the first look is never replaced.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return "";
  if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) return strerror(errno);
  // Something is there (or the file system cannot say "no replace"): a stale socket is replaced
  // in one step, anything else stays.
  struct stat there {};
  if (lstat(to.c_str(), &there) == 0 && !S_ISSOCK(there.st_mode)) {
    return "exists and is not a socket, left as it is";
  }
  if (rename(from.c_str(), to.c_str()) != 0) return strerror(errno);
  return "";
}
}  // namespace

AutomationServer::~AutomationServer() {
  if (m_service) {
    g_socket_service_stop(m_service.get());
    g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
    g_signal_handlers_disconnect_by_data(m_service.get(), this);
  }
  // Only our own socket: whatever took its place since is someone else's.
  struct stat now {};
  if (!m_path.empty() && lstat(m_path.c_str(), &now) == 0 && now.st_dev == m_device &&
      now.st_ino == m_inode) {
    unlink(m_path.c_str());
  }
}

bool AutomationServer::start(const std::string& path) {
  const char* fn = "AutomationServer::start";
  auto refuse = [&](const std::string& why) {
    diag(">>>>>> %s - %s: %s; no automation channel", fn, path.c_str(), why.c_str());
    return false;
  };
  // A wrong path must never cost anyone a file: only a socket (an earlier run's) is replaced.
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode)) {
    return refuse("exists and is not a socket, left as it is");
  }
  // Bound where only we can reach it, made private there, then moved into place: the umask is
  // the whole process's, and other threads create files meanwhile.
  GCharPtr parent(g_path_get_dirname(path.c_str()));
  std::string folder = std::string(parent.get()) + "/.corvamall-XXXXXX";
  if (!mkdtemp(folder.data())) return refuse(std::string("no private folder: ") + strerror(errno));
  const std::string staged = folder + "/s";
  auto service = GRef<GSocketService>::adopt(g_socket_service_new());
  auto address = GRef<GSocketAddress>::adopt(g_unix_socket_address_new(staged.c_str()));
  GErrorPtr error;
  std::string failure;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(),
                                     G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                     nullptr, GErrorOut(error))) {
    failure = error->message;
  } else if (chmod(staged.c_str(), 0600) != 0) {
    failure = std::string("not made private: ") + strerror(errno);
  } else {
    failure = moveOntoSocketOnly(staged, path);
  }
  if (!failure.empty()) {
    g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
    unlink(staged.c_str());
  }
  rmdir(folder.c_str());
  if (!failure.empty()) return refuse(failure);
  struct stat placed {};
  if (lstat(path.c_str(), &placed) == 0) {
    m_device = placed.st_dev;
    m_inode = placed.st_ino;
  }
  m_service = std::move(service);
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
