#pragma once

#include "tui/bin/exchange.h"
#include "tui/bin/host.h"

namespace vesk_tui_hook {

// The process's own environment, standard input and getrandom.
Host& system_host();

// The steady clock, the thread yield and the connector.
ExchangeEnv& system_exchange_env();

}  // namespace vesk_tui_hook
