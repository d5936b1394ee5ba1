// The settings of the environment that every host reads the same way, and
// the one line on standard error that tells of a setting a host cannot
// take. Names and values reach the line with their control bytes escaped.
#pragma once

#include <optional>
#include <string>

namespace host {

// "retconvert: VARIABLE: TEXT" on standard error.
void warn_about(const char* variable, const std::string& text);

// The setting `variable`, whose value (from getenv) is "0" or "1", unset or
// empty for `default_value`; any other value is told and the default kept.
bool switch_setting(const char* variable, const char* value, bool default_value);

// What the batch's report is asked for: the name CONVERT_REPORT gives, and
// whether it is appended to (CONVERT_REPORT_APPEND=1) or emptied. Nothing
// when no report is asked for.
struct ReportSetting {
  std::string name;
  bool append = false;
};
std::optional<ReportSetting> report_setting();

}  // namespace host
