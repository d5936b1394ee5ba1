/*
 * Carries text and paths over the edge between UTF-8 and UTF-16, keeping no state between calls.
 * Both conversions ask for the length first, then fill a string of just that size; a failed
 * measurement gives empty text. The two path functions rest on them and change slashes and
 * prefixes while the text is wide.
 */
#include "host/win32/wide_text.h"

#include <windows.h>

#include <algorithm>

namespace host {

std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string narrow(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                        nullptr, nullptr);
  return narrow;
}

std::optional<std::wstring> system_text(
    const std::function<unsigned long(wchar_t* buffer, unsigned long room)>& call) {
  std::wstring text(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const unsigned long size = call(text.data(), static_cast<unsigned long>(text.size()));
    if (size == 0) return std::nullopt;
    // Only a length without the NUL is below the room given: 300 against 260 means too small, so
    // the next try has 301.
    if (size < text.size()) {
      text.resize(size);
      return text;
    }
    text.resize(size + 1);
  }
  return std::nullopt;
}

std::string kept_path(std::wstring_view path) {
  std::wstring plain(path);
  // Tested before the shorter prefix, which it also begins with; otherwise \\?\UNC\server would
  // become UNC/server.
  if (plain.starts_with(L"\\\\?\\UNC\\")) {
    plain = L"\\\\" + plain.substr(8);
  } else if (plain.starts_with(L"\\\\?\\")) {
    plain = plain.substr(4);
  }
  std::replace(plain.begin(), plain.end(), L'\\', L'/');
  while (plain.size() > 3 && plain.back() == L'/') plain.pop_back();
  return to_utf8(plain);
}

std::wstring system_path(std::string_view kept) {
  std::wstring path = to_wide(kept);
  // Must come first: the share test below looks for backslashes, and Windows doesn't convert '/'
  // after \\?\.
  std::replace(path.begin(), path.end(), L'/', L'\\');
  if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

bool same_path(std::wstring_view one, std::wstring_view other) {
  // TRUE ignores case; slashes and prefixes are compared as they stand, so both paths need the
  // same form.
  return ::CompareStringOrdinal(one.data(), static_cast<int>(one.size()), other.data(),
                                static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace host
