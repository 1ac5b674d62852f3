// The hook's exchange over scripted connections whose reads come from the input. The first byte
// sets the script (a refused connect first, a final connect failure after the scripted stream,
// a write cut short, time per yield); the rest is split at each 0x01 byte into reads, and a read
// that starts with 0x02 fails with the errno its next byte picks. Every run ends acknowledged or
// with an error that says something, and every connection was sent the whole request line.
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tui-core/check.h"
#include "tui/bin/exchange.h"
#include "tui/bin/fake_exchange_env.h"

namespace {

using vesk_tui_hook::ConnectFailure;
using vesk_tui_hook::Error;
using vesk_tui_hook::testing::FakeExchangeEnv;
using vesk_tui_hook::testing::FakeStream;

constexpr char REQUEST_ID[] = "request_00112233445566778899aabbccddeeff";
constexpr std::string_view REQUEST_LINE =
    "{\"id\":\"request_00112233445566778899aabbccddeeff\",\"idempotency_key\":"
    "\"mutation_00112233445566778899aabbccddeeff\",\"operation\":\"session.journal.append\","
    "\"params\":{\"event\":{},\"machine\":\"current\",\"session\":\"current\"},"
    "\"protocol\":\"vesk.protocol/2\",\"type\":\"request\"}\n";

constexpr int READ_ERRORS[] = {EINTR, EAGAIN, ECONNRESET, EPIPE, ETIMEDOUT, ENOTCONN};
// Few yields fit in the exchange's 4 s, so a run that retries stays short.
constexpr std::chrono::milliseconds YIELD_COSTS[] = {std::chrono::milliseconds(100), std::chrono::milliseconds(500),
                                                     std::chrono::milliseconds(1500), std::chrono::milliseconds(4001)};

using Read = std::variant<std::string, int>;

std::vector<Read> split_reads(std::string_view rest) {
  std::vector<Read> reads;
  for (;;) {
    const std::size_t cut = rest.find('\x01');
    const std::string_view item = rest.substr(0, cut);
    if (!item.empty() && item[0] == '\x02') {
      const std::size_t pick = item.size() > 1 ? static_cast<unsigned char>(item[1]) : 0;
      reads.emplace_back(READ_ERRORS[pick % std::size(READ_ERRORS)]);
    } else {
      reads.emplace_back(std::string(item));
    }
    if (cut == std::string_view::npos) return reads;
    rest.remove_prefix(cut + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<Read> reads = split_reads(rest);

  auto shared = std::make_shared<FakeStream::Shared>();
  auto streams = std::make_shared<int>(0);
  FakeExchangeEnv env;
  env.yield_cost = YIELD_COSTS[(flags >> 4) & 3];
  if (flags & 1) env.script.push_back(ConnectFailure{Error::from_errno(ECONNREFUSED), true});
  env.script.push_back(std::function<std::unique_ptr<FakeStream>()>([=] {
    ++*streams;
    auto stream = std::make_unique<FakeStream>(shared);
    stream->reads.assign(reads.begin(), reads.end());
    if (flags & 4) stream->write_errors.push_back(EINTR);
    if (flags & 8) stream->max_write = 7;
    return stream;
  }));
  if (flags & 2) env.script.push_back(ConnectFailure{Error("scripted final failure"), false});

  const auto start = env.clock;
  vesk_tui_core::Status status = vesk_tui_hook::send_journal_append(env, "/fuzz.sock", REQUEST_LINE, REQUEST_ID);

  if (!status) {
    // Only a server can make the message empty: the hook reports its refusal message unchanged.
    VESK_CHECK(!status.error().message().empty() || rest.find("\"\"") != std::string_view::npos,
               "an unacknowledged exchange gave an empty message of its own: \"" + status.error().chain() + "\"");
  } else {
    VESK_CHECK(rest.find('\n') != std::string_view::npos, "acknowledged without a response line");
  }
  std::string expected_written;
  for (int i = 0; i < *streams; ++i) expected_written += REQUEST_LINE;
  VESK_CHECK(shared->written == expected_written, "a connection was not sent exactly the request line");
  VESK_CHECK(env.clock - start <= vesk_tui_hook::JOURNAL_APPEND_TIMEOUT + env.yield_cost,
             "the exchange went on past its deadline");
  return 0;
}
