/*
 * Drives a private X display from outside the program under test, partly through xdotool and
 * partly through raw Xlib messages. XServer starts Xvfb and learns the display name that its
 * callers pass on to the helpers. Title searches share one retrying helper, which WaitForTitle
 * uses in waiting mode and CountWindows as a single look. The Xlib helpers open their own
 * connection for the length of one call, so no state is kept between calls. Window ids found by
 * WaitForTitle are what the closing, dropping and printing helpers take.
 */
#include "windowtest/xwindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/process.h"

namespace blv::platform::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one Xlib connection for a scope. d is null when the display could not be opened, so callers
// test it before their first Xlib call.
struct Dpy {
  ::Display* d;
  explicit Dpy(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
  ~Dpy() {
    if (d) XCloseDisplay(d);
  }
};

// Returns the ids xdotool prints. With sync it keeps trying until one appears or limit runs out;
// without it the first attempt's answer is final, even when empty, since no window is then a valid
// result.
std::vector<unsigned long> search(const std::string& display, const std::string& pattern, bool sync,
                                  std::chrono::milliseconds limit) {
  std::vector<std::string> argv = {"/usr/bin/env", "DISPLAY=" + display, "/usr/bin/xdotool", "search"};
  if (sync) argv.push_back("--sync");
  argv.insert(argv.end(), {"--onlyvisible", "--name", pattern});
  // xdotool dies of an X error when a window goes away while it walks the tree (common while a
  // program starts), so a failed search is tried again until the limit.
  const auto end = Clock::now() + limit;
  std::vector<unsigned long> ids;
  for (;;) {
    Limits l;
    // Each attempt gets only the time left, so retries together stay within limit. The floor of 1
    // ms keeps the value positive once end has passed.
    l.Time = std::max(std::chrono::milliseconds(1),
                      std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
    auto r = Run(argv, {}, l);
    if (r) {
      std::istringstream in(r->Out);
      for (unsigned long id; in >> id;) ids.push_back(id);
    }
    // Stops early when less than the 100 ms pause remains, as another attempt would start after
    // the deadline. A timed-out run has already used up all the time that was left.
    if (!ids.empty() || !sync || (r && r->TimedOut) || Clock::now() + std::chrono::milliseconds(100) >= end) return ids;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

XServer::XServer(const std::string& size) {
  // With -displayfd 1 Xvfb picks a free display itself and writes its number to standard output
  // once it is ready, so tests running side by side don't collide. -noreset keeps the server's
  // state when its last client disconnects, which happens between these short-lived connections.
  server_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                                            size, "-nolisten", "tcp", "-noreset"});
  auto end = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < end) {
    auto line = server_->ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
    if (!line) break;
    // Only a line made of digits alone is the display number, so "99" becomes ":99"; other output
    // is skipped. On end of output or timeout display_ stays empty.
    if (!line->empty() && line->find_first_not_of("0123456789") == std::string::npos) {
      display_ = ":" + *line;
      break;
    }
  }
}

// SIGTERM rather than SIGKILL lets Xvfb remove its lock file and socket.
XServer::~XServer() { server_->Kill(SIGTERM); }

std::optional<unsigned long> WaitForTitle(const std::string& display, const std::string& pattern,
                                          std::chrono::milliseconds limit) {
  auto ids = search(display, pattern, true, limit);
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

int CountWindows(const std::string& display, const std::string& pattern) {
  return static_cast<int>(search(display, pattern, false, std::chrono::seconds(10)).size());
}

std::string TitleOf(const std::string& display, unsigned long window) {
  Dpy x(display);
  if (!x.d) return {};
  Atom utf8 = XInternAtom(x.d, "UTF8_STRING", False);
  Atom name = XInternAtom(x.d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string title;
  // The length 4096 counts 32-bit units, so up to 16384 bytes of title are read. The text comes
  // back in 8-bit items, which makes n its length in bytes. The buffer belongs to Xlib and must go
  // back through XFree.
  if (XGetWindowProperty(x.d, window, name, 0, 4096, False, utf8, &type, &format, &n, &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return title;
}

bool CloseWindow(const std::string& display, unsigned long window) {
  Dpy x(display);
  if (!x.d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(x.d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x.d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window. True means
  // only that the event was sent; whether the program then ends is for the caller to wait for.
  bool ok = XSendEvent(x.d, window, False, NoEventMask, &e) != 0;
  XFlush(x.d);
  return ok;
}

// Plays the source side of the XDND protocol: enter, position, wait for a status, drop, hand over
// the data on request, wait for finished. Both sides talk through messages and one selection, so
// the loop must keep answering events until the target reports back.
bool DropFiles(const std::string& display, unsigned long target, const std::vector<std::string>& paths,
               std::chrono::milliseconds limit) {
  Dpy x(display);
  if (!x.d) return false;
  ::Display* d = x.d;
  Window root = DefaultRootWindow(d);
  // Never mapped: it only gives the target an address for its replies and an owner for the
  // selection.
  Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, source, PropertyChangeMask);
  Atom selection = XInternAtom(d, "XdndSelection", False);
  Atom uriList = XInternAtom(d, "text/uri-list", False);
  Atom copy = XInternAtom(d, "XdndActionCopy", False);
  auto atom = [&](const char* n) { return XInternAtom(d, n, False); };
  std::string uris;
  for (const auto& p : paths) uris += "file://" + p + "\r\n";

  // Ownership must be taken before the first message, because the target may ask for the data as
  // soon as it knows of the drag.
  XSetSelectionOwner(d, selection, source, CurrentTime);
  int wx = 0, wy = 0;
  Window child;
  XWindowAttributes wa;
  XGetWindowAttributes(d, target, &wa);
  // XDND positions are relative to the root window, so the middle of the target is translated from
  // its own coordinates.
  XTranslateCoordinates(d, target, root, wa.width / 2, wa.height / 2, &wx, &wy, &child);

  auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(source);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
  };
  // The top byte carries protocol version 5. The lowest bit stays clear, which says that the
  // offered types fit in the message itself; here there is one.
  send("XdndEnter", 5L << 24, static_cast<long>(uriList), 0, 0);
  // x goes in the upper 16 bits and y in the lower: 700,500 is sent as 700 * 65536 + 500 =
  // 45875700.
  send("XdndPosition", 0, (long(wx) << 16) | wy, CurrentTime, static_cast<long>(copy));

  bool dropped = false, finished = false;
  auto end = Clock::now() + limit;
  while (!finished && Clock::now() < end) {
    // XNextEvent blocks on an empty queue, so polling first is what lets the limit take effect.
    if (XPending(d) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    // The drop may follow only after the target has answered the position. dropped keeps further
    // status messages from sending it twice.
    if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus") && !dropped) {
      dropped = true;
      send("XdndDrop", 0, CurrentTime, 0, 0);
    } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished")) {
      // Bit 0 says whether the target accepted the drop. When it is clear the loop ends at once
      // and the result is false.
      finished = (e.xclient.data.l[1] & 1) != 0;
      if (!finished) break;
    } else if (e.type == SelectionRequest) {
      XSelectionEvent r{};
      r.type = SelectionNotify;
      r.requestor = e.xselectionrequest.requestor;
      r.selection = e.xselectionrequest.selection;
      r.target = e.xselectionrequest.target;
      r.time = e.xselectionrequest.time;
      // None tells the requestor that the conversion was refused. It stays so for each target type
      // but the URI list, and a reply goes out in both cases so that the requestor isn't left
      // waiting.
      r.property = None;
      if (e.xselectionrequest.target == uriList) {
        XChangeProperty(d, r.requestor, e.xselectionrequest.property, uriList, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
        r.property = e.xselectionrequest.property;
      }
      XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&r));
      XFlush(d);
    }
  }
  XDestroyWindow(d, source);
  return finished;
}

// Each round clicks the row, pauses 0.3 s for the selection to take effect and presses Alt+P. The
// limit is checked between rounds, so a round begun in time still runs to its end.
bool PrintToFile(const std::string& display, unsigned long dialog, std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto r = Run({"/usr/bin/env", "DISPLAY=" + display, "/usr/bin/xdotool", "mousemove", "--window",
                  std::to_string(dialog), "85", "85", "click", "1", "sleep", "0.3", "key", "alt+p"},
                 "", {10s, 0, 0});
    // xdotool also fails when the dialog disappears under it, so a failed command counts as
    // success if no print dialog is left.
    if (!r || !r->Ok()) return CountWindows(display, "^Print$") == 0;
    // Gives the dialog at least two seconds to close before clicking again.
    for (int i = 0; i < 20; ++i) {
      if (CountWindows(display, "^Print$") == 0) return true;
      std::this_thread::sleep_for(100ms);
    }
  }
  return false;
}

}  // namespace blv::platform::testing
