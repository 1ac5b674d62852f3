#include "tui/bin/connector.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "tui-core/platform/peer_user.h"
#include "tui-core/platform/transport/unix_stream.h"
#include "tui-core/text.h"

namespace vesk_tui_hook {
namespace {

using vesk_tui_core::Result;
using vesk_tui_core::platform::transport::UnixStream;

// Linux keeps 15 bytes of a thread's name: "journal-hook-connect" cut to fit.
constexpr char CONNECTOR_THREAD_NAME[] = "journal-hook-co";
constexpr std::size_t CONNECTOR_STACK_BYTES = 64 * 1024;

// A channel that holds one message, so the connector's single send never waits.
struct Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Result<std::unique_ptr<Stream>>> message;
  bool sender_done = false;
  bool receiver_gone = false;
};

bool is_retryable_connect_error(int os_error) {
  return os_error == EAGAIN || os_error == EWOULDBLOCK || os_error == ETIMEDOUT || os_error == EINTR;
}

void connector_main(std::shared_ptr<Channel> channel, std::string path) {
  pthread_setname_np(pthread_self(), CONNECTOR_THREAD_NAME);
  std::optional<Result<std::unique_ptr<Stream>>> late;
  {
    // Marks the channel closed even if connecting throws, so the receiver never waits in vain.
    struct CloseOnExit {
      Channel& c;
      ~CloseOnExit() {
        std::lock_guard lock(c.mutex);
        c.sender_done = true;
        c.ready.notify_one();
      }
    } close_on_exit{*channel};
    auto connected = UnixStream::connect(path);
    // Whoever made the socket first receives the folders, sessions and tools the hook sends:
    // only a server of the user's own or root's gets them. Final, not retried: it stays theirs.
    std::optional<std::string> foreign;
    if (connected) foreign = vesk_tui_core::platform::foreign_peer((*connected)->fd(), ::geteuid());
    Result<std::unique_ptr<Stream>> outcome =
        foreign ? Result<std::unique_ptr<Stream>>(tl::unexpected(Error::with_os_error(
                      "the socket " + *foreign + "; nothing was sent to it", EPERM)))
        : connected ? Result<std::unique_ptr<Stream>>(std::move(*connected))
                    : Result<std::unique_ptr<Stream>>(tl::unexpected(connected.error()));
    std::lock_guard lock(channel->mutex);
    if (channel->receiver_gone) {
      late = std::move(outcome);  // dropped below, outside the lock: closes a late connection
    } else {
      channel->message = std::move(outcome);
    }
  }
}

struct ConnectorArgs {
  std::shared_ptr<Channel> channel;
  std::string path;
};

void* connector_entry(void* raw) {
  std::unique_ptr<ConnectorArgs> args(static_cast<ConnectorArgs*>(raw));
  connector_main(std::move(args->channel), std::move(args->path));
  return nullptr;
}

// Starts the connector on a thread with a small stack: it needs a few KiB, and the default
// 8 MiB stack costs a larger mapping and its release on every run. Fails with the OS error.
vesk_tui_core::Result<pthread_t> start_connector(std::shared_ptr<Channel> channel, std::string_view path) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return vesk_tui_core::fail(Error::from_errno(rc));
  pthread_attr_setstacksize(&attr, CONNECTOR_STACK_BYTES);
  auto args = std::make_unique<ConnectorArgs>(ConnectorArgs{std::move(channel), std::string(path)});
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, connector_entry, args.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return vesk_tui_core::fail(Error::from_errno(rc));
  args.release();  // the thread owns them now
  return thread;
}

}  // namespace

ConnectResult connect_before(std::string_view socket_path, Clock::time_point deadline) {
  const auto now = Clock::now();
  if (deadline <= now)
    return tl::unexpected(ConnectFailure{Error(std::string(vesk_tui_core::protocol::DEADLINE_EXPIRED)), true});
  const auto remaining = deadline - now;

  auto channel = std::make_shared<Channel>();
  auto connector = start_connector(channel, socket_path);
  if (!connector) return tl::unexpected(ConnectFailure{std::move(connector.error()), true});

  std::unique_lock lock(channel->mutex);
  const bool arrived =
      channel->ready.wait_for(lock, remaining, [&] { return channel->message.has_value() || channel->sender_done; });
  channel->receiver_gone = true;
  if (!arrived) {
    lock.unlock();
    pthread_detach(*connector);
    return tl::unexpected(
        ConnectFailure{Error("connect to " + vesk_tui_core::utf8_lossy(socket_path) + " timed out"), true});
  }
  std::optional<Result<std::unique_ptr<Stream>>> message = std::move(channel->message);
  lock.unlock();
  pthread_join(*connector, nullptr);

  if (!message) {
    return tl::unexpected(ConnectFailure{Error("journal socket connector stopped without a result"), true});
  }
  if (*message) return std::move(**message);
  const Error& cause = message->error();
  const bool retryable = is_retryable_connect_error(cause.os_error());
  // The path's display text is made only for a message: a run that connects never needs it.
  return tl::unexpected(
      ConnectFailure{Error("connect to " + vesk_tui_core::utf8_lossy(socket_path), cause), retryable});
}

}  // namespace vesk_tui_hook
