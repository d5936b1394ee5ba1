// Text at the edge of Windows: the system speaks UTF-16, the program
// UTF-8. Host paths are kept with '/' inside the program and given to the
// system with '\', in the form that lifts the old limit on their length.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace host {

std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

// A path as the system gave it (\\?\C:\TAX, \\?\UNC\server\share\TAX or
// C:\TAX) as the program keeps it: C:/TAX, //server/share/TAX.
std::string kept_path(std::wstring_view system_path);

// A kept absolute path as the system takes it: \\?\C:\TAX.
std::wstring system_path(std::string_view kept);

// The text a system call writes into the buffer it is given, asked once
// more with the room it says it needs: `call(buffer, room)` gives the
// length it wrote, or the room it needs with the NUL when that did not fit,
// or 0 when it failed. Nothing when it failed or never fit.
std::optional<std::wstring> system_text(
    const std::function<unsigned long(wchar_t* buffer, unsigned long room)>& call);

// Whether two paths name the same place, as Windows compares names.
bool same_path(std::wstring_view one, std::wstring_view other);

}  // namespace host
