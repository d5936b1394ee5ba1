#include "convert/outcome.h"

namespace convert {

FaultReport report_of(const Fault& fault) {
  switch (fault.kind) {
    case Fault::Kind::none:
      break;
    case Fault::Kind::cannot_open_input:
      return {"Cannot open 1988 tax return:", false, ExitCode::cannot_open_1988};
    case Fault::Kind::cannot_create_output:
      return {"Cannot open 1989 tax return:", true, ExitCode::cannot_open_1989};
    case Fault::Kind::damaged:
      return {"1988 tax return is damaged:", false, ExitCode::cannot_read_1988};
    case Fault::Kind::read_error:
      return {"Cannot read 1988 tax return:", false, ExitCode::cannot_read_1988};
    case Fault::Kind::write_error:
      return {"Cannot write 1989 tax return:", true, ExitCode::cannot_write_1989};
  }
  return {};
}

}  // namespace convert
