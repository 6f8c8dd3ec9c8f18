// A test window that records the input it receives, one line per event, so that integration
// tests can check what really arrived at an X client.
//
//   recording_window --title T --geometry WxH+X+Y [--color #rrggbb] [--pid N] [--output FILE]
//                    [--transient-for WINDOW] [--takes-focus no]
//
// --pid sets _NET_WM_PID (default: this process), so that two windows can belong to one
// application; --transient-for makes the window a dialog of another one, which the window manager
// keeps above it; --takes-focus no sets WM_HINTS input false, as xeyes and xclock do, so that the
// window manager never gives it the keyboard focus.
//
// Lines (fields are name=value, separated by single spaces):
//   ready window=0x...                      once the window is mapped
//   press button=B x=X y=Y rootX=X rootY=Y state=0x...
//   release button=B x=X y=Y rootX=X rootY=Y state=0x...
//   motion x=X y=Y rootX=X rootY=Y state=0x...
//   key keycode=K keysym=0x... name=NAME state=0x... utf8=HEX     (key press)
//   keyup keycode=K keysym=0x... name=NAME state=0x...            (key release)
//   focusin mode=M detail=D
//   focusout mode=M detail=D
// `utf8` is the text the input method gives for the press, as hexadecimal bytes (empty: none).
// The program runs until it is killed or its window is destroyed.

#include <unistd.h>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

struct Options {
  std::string title = "Recording window";
  std::string geometry = "400x300+100+100";
  std::string color = "#3060c0";
  long pid = static_cast<long>(getpid());
  std::string output;
  Window transientFor = None;
  bool takesFocus = true;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    std::string value = argv[i + 1];
    if (name == "--title") {
      options.title = value;
    } else if (name == "--geometry") {
      options.geometry = value;
    } else if (name == "--color") {
      options.color = value;
    } else if (name == "--pid") {
      options.pid = std::strtol(value.c_str(), nullptr, 10);
    } else if (name == "--output") {
      options.output = value;
    } else if (name == "--transient-for") {
      options.transientFor = std::strtoul(value.c_str(), nullptr, 0);
    } else if (name == "--takes-focus") {
      options.takesFocus = value != "no";
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

std::string Hex(const char* bytes, int length) {
  std::string out;
  char digits[3];
  for (int i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(bytes[i]));
    out += digits;
  }
  return out;
}

const char* KeysymName(KeySym keysym) {
  const char* name = XKeysymToString(keysym);
  return name ? name : "none";
}

void SetProperties(Display* display, Window window, const Options& options) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(options.title.data()),
                  static_cast<int>(options.title.size()));
  XStoreName(display, window, options.title.c_str());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&options.pid), 1);
  XClassHint classHint{const_cast<char*>("recording_window"), const_cast<char*>("RecordingWindow")};
  XSetClassHint(display, window, &classHint);
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = options.takesFocus ? True : False;
  hints.initial_state = NormalState;
  XSetWMHints(display, window, &hints);
  if (options.transientFor != None) XSetTransientForHint(display, window, options.transientFor);
}

void SetPosition(Display* display, Window window, int x, int y, unsigned width, unsigned height) {
  // Ask the window manager to keep the requested position rather than place the window itself.
  XSizeHints sizeHints{};
  sizeHints.flags = USPosition | USSize | PPosition | PSize;
  sizeHints.x = x;
  sizeHints.y = y;
  sizeHints.width = static_cast<int>(width);
  sizeHints.height = static_cast<int>(height);
  XSetWMNormalHints(display, window, &sizeHints);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: recording_window --title T --geometry WxH+X+Y [--color #rrggbb] "
                 "[--pid N] [--output FILE] [--transient-for WINDOW] [--takes-focus no]\n");
    return 2;
  }
  std::FILE* out = options.output.empty() ? stdout : std::fopen(options.output.c_str(), "w");
  if (!out) return 2;
  std::setvbuf(out, nullptr, _IOLBF, 0);

  // The input method gives UTF-8 only in a UTF-8 locale.
  if (!std::setlocale(LC_ALL, "C.UTF-8")) std::setlocale(LC_ALL, "");
  XSetLocaleModifiers("");
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 3;

  int x = 100, y = 100;
  unsigned width = 400, height = 300;
  XParseGeometry(options.geometry.c_str(), &x, &y, &width, &height);
  int screen = DefaultScreen(display);
  XColor color{};
  Colormap colormap = DefaultColormap(display, screen);
  if (!XParseColor(display, colormap, options.color.c_str(), &color) ||
      !XAllocColor(display, colormap, &color)) {
    color.pixel = BlackPixel(display, screen);
  }
  XSetWindowAttributes attributes{};
  attributes.background_pixel = color.pixel;
  attributes.event_mask = StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | KeyPressMask | KeyReleaseMask | FocusChangeMask;
  Window window =
      XCreateWindow(display, RootWindow(display, screen), x, y, width, height, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  SetProperties(display, window, options);
  SetPosition(display, window, x, y, width, height);

  XIM inputMethod = XOpenIM(display, nullptr, nullptr, nullptr);
  XIC inputContext = nullptr;
  if (inputMethod) {
    inputContext = XCreateIC(inputMethod, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                             XNClientWindow, window, XNFocusWindow, window, nullptr);
  }
  // Xlib reads the keyboard map at its first key lookup and hears of changes only from then on, so
  // a keycode remapped while it reads is never seen. Read it now, as toolkits do when they start:
  // "ready" then means that the window knows the keyboard.
  int lowestKeycode = 0, highestKeycode = 0;
  XDisplayKeycodes(display, &lowestKeycode, &highestKeycode);
  XkbKeycodeToKeysym(display, static_cast<KeyCode>(lowestKeycode), 0, 0);
  XMapWindow(display, window);

  bool ready = false;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (XFilterEvent(&event, None)) continue;
    switch (event.type) {
      case MapNotify:
        if (!ready) std::fprintf(out, "ready window=0x%lx\n", window);
        ready = true;
        break;
      case ButtonPress:
      case ButtonRelease: {
        const XButtonEvent& b = event.xbutton;
        std::fprintf(out, "%s button=%u x=%d y=%d rootX=%d rootY=%d state=0x%x\n",
                     event.type == ButtonPress ? "press" : "release", b.button, b.x, b.y, b.x_root,
                     b.y_root, b.state);
        break;
      }
      case MotionNotify: {
        const XMotionEvent& m = event.xmotion;
        std::fprintf(out, "motion x=%d y=%d rootX=%d rootY=%d state=0x%x\n", m.x, m.y, m.x_root,
                     m.y_root, m.state);
        break;
      }
      case KeyPress: {
        char text[64] = {};
        KeySym keysym = NoSymbol;
        int length = 0;
        if (inputContext) {
          Status status;
          length =
              Xutf8LookupString(inputContext, &event.xkey, text, sizeof text - 1, &keysym, &status);
          if (status != XLookupChars && status != XLookupBoth) length = 0;
        } else {
          length = XLookupString(&event.xkey, text, sizeof text - 1, &keysym, nullptr);
        }
        if (length < 0) length = 0;
        std::fprintf(out, "key keycode=%u keysym=0x%lx name=%s state=0x%x utf8=%s\n",
                     event.xkey.keycode, keysym, KeysymName(keysym), event.xkey.state,
                     Hex(text, length).c_str());
        break;
      }
      case KeyRelease: {
        KeySym keysym = XLookupKeysym(&event.xkey, 0);
        std::fprintf(out, "keyup keycode=%u keysym=0x%lx name=%s state=0x%x\n", event.xkey.keycode,
                     keysym, KeysymName(keysym), event.xkey.state);
        break;
      }
      case FocusIn:
      case FocusOut:
        std::fprintf(out, "%s mode=%d detail=%d\n", event.type == FocusIn ? "focusin" : "focusout",
                     event.xfocus.mode, event.xfocus.detail);
        if (inputContext) {
          (event.type == FocusIn ? XSetICFocus : XUnsetICFocus)(inputContext);
        }
        break;
      case MappingNotify:
        if (event.xmapping.request != MappingPointer) XRefreshKeyboardMapping(&event.xmapping);
        break;
      case DestroyNotify:
        return 0;
      default:
        break;
    }
  }
}
