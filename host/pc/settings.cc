/*
 * Reads switch and report settings from the environment, where a switch value that is not
 * understood costs a warning rather than the run.
 */
#include "host/pc/settings.h"

#include <cstdlib>
#include <cstring>

#include "host/ascii.h"
#include "host/pc/write_all.h"

namespace host {

void warn_about(const char* variable, const std::string& text) {
  const std::string line = std::string("retconvert: ") + variable + ": " + text + "\n";
  (void)write_all(2, line.data(), line.size());
}

bool switch_setting(const char* variable, const char* value, bool default_value) {
  if (value == nullptr || value[0] == '\0') return default_value;
  if (std::strcmp(value, "0") == 0) return false;
  if (std::strcmp(value, "1") == 0) return true;
  // With a default of false, "yes" is reported as taken as 0.
  warn_about(variable, "\"" + shown(value) + "\" is neither 0 nor 1; taken as " +
                           (default_value ? "1" : "0"));
  return default_value;
}

std::optional<ReportSetting> report_setting() {
  const char* report = std::getenv("CONVERT_REPORT");
  // Leaving here first means a bad CONVERT_REPORT_APPEND draws no warning when no report is asked
  // for.
  if (report == nullptr || report[0] == '\0') return std::nullopt;
  return ReportSetting{
      report, switch_setting("CONVERT_REPORT_APPEND", std::getenv("CONVERT_REPORT_APPEND"), false)};
}

}  // namespace host
