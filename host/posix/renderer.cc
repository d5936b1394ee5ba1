#include "host/posix/renderer.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/pc/terminal_renderer.h"
#include "host/pc/text_renderer.h"
#include "host/posix/linux_terminal.h"

namespace host {
namespace {

// A terminal that can place its cursor; like other tools, a terminal type
// of "dumb", or none at all, means plain lines.
bool can_place_cursor(int fd) {
  if (::isatty(fd) != 1) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace

std::unique_ptr<Renderer> open_renderer(TextScreen& screen, int fd) {
  const RendererChoice choice = renderer_choice(std::getenv("CONVERT_SCREEN"));
  const bool terminal = choice == RendererChoice::by_output ? can_place_cursor(fd)
                                                            : choice == RendererChoice::terminal;
  if (terminal) return TerminalRenderer::open_on(screen, fd, std::make_unique<LinuxTerminal>(fd));
  return std::make_unique<TextRenderer>(screen, fd);
}

void screen_after_signal() {
  TextRenderer::settle_after_signal();
  TerminalRenderer::restore_after_signal();
}

void stop_from_signal() {
  TerminalRenderer::restore_after_signal();
  // Stop as the shell expects of Ctrl-Z: by the signal's own default
  // action, which the handler has blocked until now.
  struct sigaction stop {};
  struct sigaction handler {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, &handler);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::raise(SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  // Here the program goes on after fg or bg.
  ::sigprocmask(SIG_BLOCK, &tstp, nullptr);
  ::sigaction(SIGTSTP, &handler, nullptr);
  TerminalRenderer::note_resumed();
}

}  // namespace host
