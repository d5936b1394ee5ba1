// The hidden names under which a new 1989 return is written before it takes
// its place, the same on every host: .NAME.R89.convert-PID-XXXXXXXXXXXXXXXX.tmp,
// the return's own name, this program's tag, the process number and 16 hex
// digits that no other run draws. A run killed before its file was named or
// marked to go leaves one behind, and a later run knows it by its shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// The hex digits of the part of a temporary name that no other run makes.
constexpr std::size_t kUnguessableDigits = 16;

// Names tried for one temporary file before the run gives up on it: another
// run's name is never taken over, and a clash of random names is rare.
constexpr int kNameAttempts = 8;

// `value` as the part of a temporary name that keeps two runs of one
// process number apart (two PID namespaces, or a number used again).
std::string unguessable_digits(std::uint64_t value);

std::string temporary_name(const std::string& host_name, long pid, const std::string& unguessable);

// Whether `name` has the shape of a temporary name of ours for a 1989
// return; what other programs name alike is never taken for one.
bool has_temporary_shape(const std::string& name);

}  // namespace host
