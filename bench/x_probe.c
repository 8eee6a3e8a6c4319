// Watches what an X display shows and sends it keys, buttons and resizes, so
// the window benchmark can time what a person sees: from a key to the pixels
// it changed, from a burst of input to the last frame it caused, from a
// program's start to its first screen.
//
// Damage is watched on the root window (it reports drawing into every window
// under it); after each damage report the region being watched is read back
// and compared with what it showed before. Only a change of at least
// <threshold> pixels counts, so a blinking cursor (one cell) is not taken for
// the answer to a key or for a scroll still running.
//
// One command per line on standard input, one answer per line on standard
// output; times in milliseconds, absolute ones on CLOCK_MONOTONIC (the clock
// of Python's time.monotonic()).
//   region X Y W H            the rectangle, in root coordinates, compared
//   threshold N               pixels that must change for a change to count
//   keys N QUIET KEYSYM...    N presses, cycling through the key symbols; each
//                             once the last one's change has been quiet for
//                             QUIET ms -> "keys <latency>..." (-1: no change
//                             within 2 s)
//   burst QUIET KIND ARGS     sends the input at once and waits until no change
//                             has counted for QUIET ms
//     KIND key N KEYSYM [MOD...]   N presses of KEYSYM with MODs held
//     KIND button N BUTTON         N clicks of BUTTON (4 wheel up, 5 down),
//                                  the pointer at the region's centre
//     KIND resize WINDOW W H       the window resized
//     KIND none                    nothing: waits for what runs to settle
//                             -> "settled <ms from the input to the last
//                                change> <changes counted> <monotonic ms
//                                when sent>" (input other than none gets
//                                10 s for its first change; QUIET 0 does not
//                                wait at all)
//   colour R G B MIN TIMEOUT  waits until the region shows at least MIN pixels
//                             of that colour -> "seen <monotonic ms>" or
//                             "timeout"
//   quit
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

static Display* dpy;
static Window root;
static int damage_event;
static Damage damage;
static int rx, ry, rw, rh;
static long threshold = 600;
static XImage* shot;
static XShmSegmentInfo shm;
static uint32_t* last;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void free_shot(void) {
  if (!shot) return;
  XShmDetach(dpy, &shm);
  XDestroyImage(shot);
  shmdt(shm.shmaddr);
  shmctl(shm.shmid, IPC_RMID, NULL);
  shot = NULL;
  free(last);
  last = NULL;
}

// Reads the region into `shot` through shared memory (a copy of a few
// megabytes takes a few milliseconds this way, tens through the socket).
static void grab(void) {
  XShmGetImage(dpy, root, shot, rx, ry, AllPlanes);
}

static void set_region(int x, int y, int w, int h) {
  free_shot();
  rx = x, ry = y, rw = w, rh = h;
  int screen = DefaultScreen(dpy);
  shot = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, NULL, &shm, w, h);
  shm.shmid = shmget(IPC_PRIVATE, (size_t)shot->bytes_per_line * h, IPC_CREAT | 0600);
  shm.shmaddr = shot->data = shmat(shm.shmid, NULL, 0);
  shm.readOnly = False;
  XShmAttach(dpy, &shm);
  last = malloc((size_t)w * h * 4);
  grab();
  for (int row = 0; row < h; row++) memcpy(last + (size_t)row * w, shot->data + (size_t)row * shot->bytes_per_line, (size_t)w * 4);
}

// Pixels that differ from the last image kept; the new image is kept.
static long changed(void) {
  grab();
  long n = 0;
  for (int row = 0; row < rh; row++) {
    const uint32_t* now = (const uint32_t*)(shot->data + (size_t)row * shot->bytes_per_line);
    uint32_t* before = last + (size_t)row * rw;
    for (int col = 0; col < rw; col++) {
      if ((now[col] & 0xffffff) != (before[col] & 0xffffff)) n++;
    }
    memcpy(before, now, (size_t)rw * 4);
  }
  return n;
}

// Waits up to `timeout` ms for a damage report; true if one came. Each report
// is cleared, so the next drawing reports again.
static int wait_damage(double timeout) {
  double end = now_ms() + timeout;
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == damage_event + XDamageNotify) {
        XDamageSubtract(dpy, damage, None, None);
        return 1;
      }
    }
    double left = end - now_ms();
    if (left <= 0) return 0;
    struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, (int)(left + 1));
  }
}

// Keeps comparing until nothing that counts has changed for `quiet` ms;
// returns the time of the last change that counted (0 if none) and the count.
// Input that must change something (`first` > 0) gets that long for its first
// change: a loaded machine may take longer than `quiet` to show anything.
static double settle(double quiet, double since, double first, int* changes) {
  double last_change = 0;
  *changes = 0;
  for (;;) {
    double base = last_change ? last_change : since;
    double left = base + (last_change || first < quiet ? quiet : first) - now_ms();
    if (left <= 0) return last_change;
    if (!wait_damage(left)) continue;
    if (changed() >= threshold) {
      last_change = now_ms();
      ++*changes;
    }
  }
}

static KeyCode code_of(const char* name) {
  KeySym sym = XStringToKeysym(name);
  if (sym == NoSymbol) {
    fprintf(stderr, "x_probe: no key symbol %s\n", name);
    exit(2);
  }
  return XKeysymToKeycode(dpy, sym);
}

static void key_press(KeyCode code) {
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
}

static void cmd_keys(char* args) {
  int n = (int)strtol(strtok(args, " "), NULL, 10);
  double quiet = strtod(strtok(NULL, " "), NULL);
  KeyCode codes[16];
  int ncodes = 0;
  for (char* t; ncodes < 16 && (t = strtok(NULL, " \n"));) codes[ncodes++] = code_of(t);
  printf("keys");
  int changes;
  for (int i = 0; i < n; i++) {
    settle(quiet, now_ms(), 0, &changes);
    double sent = now_ms();
    key_press(codes[i % ncodes]);
    XFlush(dpy);
    double got = -1;
    while (now_ms() < sent + 2000) {
      if (wait_damage(sent + 2000 - now_ms()) && changed() >= threshold) {
        got = now_ms() - sent;
        break;
      }
    }
    printf(" %.2f", got);
  }
  printf("\n");
}

static void cmd_burst(char* args) {
  double quiet = strtod(strtok(args, " "), NULL);
  const char* kind = strtok(NULL, " \n");
  // The image before the input is the one compared first.
  changed();
  double sent = now_ms();
  if (!strcmp(kind, "key")) {
    int n = (int)strtol(strtok(NULL, " "), NULL, 10);
    KeyCode code = code_of(strtok(NULL, " \n"));
    KeyCode mods[4];
    int nmods = 0;
    for (char* t; nmods < 4 && (t = strtok(NULL, " \n"));) mods[nmods++] = code_of(t);
    sent = now_ms();
    for (int i = 0; i < nmods; i++) XTestFakeKeyEvent(dpy, mods[i], True, CurrentTime);
    for (int i = 0; i < n; i++) key_press(code);
    for (int i = nmods - 1; i >= 0; i--) XTestFakeKeyEvent(dpy, mods[i], False, CurrentTime);
  } else if (!strcmp(kind, "button")) {
    int n = (int)strtol(strtok(NULL, " "), NULL, 10);
    unsigned button = (unsigned)strtoul(strtok(NULL, " \n"), NULL, 10);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), rx + rw / 2, ry + rh / 2, CurrentTime);
    XSync(dpy, False);
    changed();
    sent = now_ms();
    for (int i = 0; i < n; i++) {
      XTestFakeButtonEvent(dpy, button, True, CurrentTime);
      XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    }
  } else if (!strcmp(kind, "none")) {
    // Only waits for what is under way to settle.
  } else if (!strcmp(kind, "resize")) {
    Window w = (Window)strtoul(strtok(NULL, " "), NULL, 0);
    unsigned width = (unsigned)strtoul(strtok(NULL, " "), NULL, 10);
    unsigned height = (unsigned)strtoul(strtok(NULL, " \n"), NULL, 10);
    XResizeWindow(dpy, w, width, height);
  } else {
    printf("error unknown burst %s\n", kind);
    return;
  }
  XFlush(dpy);
  int changes = 0;
  double last_change = quiet > 0 ? settle(quiet, sent, strcmp(kind, "none") ? 10000 : 0, &changes) : 0;
  printf("settled %.2f %d %.2f\n", last_change ? last_change - sent : 0.0, changes, sent);
}

static void cmd_colour(char* args) {
  int r = (int)strtol(strtok(args, " "), NULL, 10);
  int g = (int)strtol(strtok(NULL, " "), NULL, 10);
  int b = (int)strtol(strtok(NULL, " "), NULL, 10);
  long min = strtol(strtok(NULL, " "), NULL, 10);
  double end = now_ms() + strtod(strtok(NULL, " \n"), NULL);
  // The first look needs no damage report: it may be shown already.
  for (int first = 1; first || now_ms() < end; first = 0) {
    if (!first && !wait_damage(end - now_ms())) continue;
    grab();
    long n = 0;
    for (int row = 0; row < rh; row++) {
      const uint32_t* px = (const uint32_t*)(shot->data + (size_t)row * shot->bytes_per_line);
      for (int col = 0; col < rw; col++) {
        int pr = (px[col] >> 16) & 0xff, pg = (px[col] >> 8) & 0xff, pb = px[col] & 0xff;
        if (abs(pr - r) <= 8 && abs(pg - g) <= 8 && abs(pb - b) <= 8) n++;
      }
    }
    if (n >= min) {
      printf("seen %.2f\n", now_ms());
      return;
    }
  }
  printf("timeout\n");
}

int main(void) {
  dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "x_probe: no display\n");
    return 1;
  }
  int err, major, minor;
  Bool pixmaps;
  if (!XDamageQueryExtension(dpy, &damage_event, &err) || !XTestQueryExtension(dpy, &err, &err, &major, &minor) ||
      !XShmQueryVersion(dpy, &major, &minor, &pixmaps)) {
    fprintf(stderr, "x_probe: the display lacks DAMAGE, XTEST or MIT-SHM\n");
    return 1;
  }
  XFixesQueryVersion(dpy, &major, &minor);
  root = DefaultRootWindow(dpy);
  damage = XDamageCreate(dpy, root, XDamageReportNonEmpty);
  set_region(0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy)));
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("ready\n");
  char line[4096];
  while (fgets(line, sizeof line, stdin)) {
    char* rest = strchr(line, ' ');
    if (rest) *rest++ = '\0';
    else line[strcspn(line, "\n")] = '\0';
    if (!strcmp(line, "region")) {
      int x, y, w, h;
      sscanf(rest, "%d %d %d %d", &x, &y, &w, &h);
      set_region(x, y, w, h);
      printf("ok\n");
    } else if (!strcmp(line, "threshold")) {
      threshold = strtol(rest, NULL, 10);
      printf("ok\n");
    } else if (!strcmp(line, "keys")) {
      cmd_keys(rest);
    } else if (!strcmp(line, "burst")) {
      cmd_burst(rest);
    } else if (!strcmp(line, "colour")) {
      cmd_colour(rest);
    } else if (!strcmp(line, "quit")) {
      break;
    } else {
      printf("error unknown command %s\n", line);
    }
  }
  free_shot();
  XCloseDisplay(dpy);
  return 0;
}
