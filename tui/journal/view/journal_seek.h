#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tui-core/error.h"

// Where to start reading a long journal so that a view that wants only its end does not read it
// all. Both rely on the journal's order: records are appended as they are recorded.
namespace vesk_tui_journal {

// The offset of the line from which the last `count` complete lines for which `wanted` holds
// begin, found by reading backwards from the end and never before `floor` (a line start): `floor`
// when fewer hold. `found`, when given, receives how many it found (at most `count`). Fails when
// the file cannot be read.
vesk_tui_core::Result<std::uint64_t> start_of_last(const std::string& path, std::size_t count,
                                                   const std::function<bool(std::string_view line)>& wanted,
                                                   std::uint64_t floor = 0, std::size_t* found = nullptr);

// As start_of_last, on the file open as `fd` (`name` is for errors).
vesk_tui_core::Result<std::uint64_t> start_of_last_open(int fd, const std::string& name, std::size_t count,
                                                        const std::function<bool(std::string_view line)>& wanted,
                                                        std::size_t* found, std::uint64_t floor = 0);

// The offset of a line start at or before the first record recorded at or after `since_ms`, found
// by bisecting the file on the records' times: reading from there and filtering reads little more
// than what matches. 0 when the file is short or the first records already qualify.
vesk_tui_core::Result<std::uint64_t> start_of_time(const std::string& path, std::int64_t since_ms);
// As start_of_time, on the file open as `fd` (`name` is for errors).
vesk_tui_core::Result<std::uint64_t> start_of_time_open(int fd, const std::string& name, std::int64_t since_ms);

}  // namespace vesk_tui_journal
