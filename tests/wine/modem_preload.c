/* Loaded into Wine (LD_PRELOAD) for the end-to-end test: a pseudo-terminal has no modem lines, so Wine's
 * DTR and RTS calls fail on it. This library answers the modem-line ioctls on pty slaves with a line state
 * of its own, and logs each change and each line-speed change to $ZORVANE_MODEM_LOG:
 *   pts=N TIOCMBIS DTR -> dtr=1 rts=0
 *   pts=N speed 9600 dtr=1 rts=1
 * so the test can check where DTR and RTS stood at every step. Other descriptors pass through untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

/* UNIX 98 pty slaves: majors 136 to 143, 256 minors each. */
enum { kPtySlaveMajor = 136, kPtySlaveMajors = 8, kMaxPtys = 64 };

struct line_state {
    int pts;
    int bits;
};

static struct line_state lines[kMaxPtys];
static int line_count;

static int pty_number(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
    const unsigned major_number = major(st.st_rdev);
    if (major_number < kPtySlaveMajor || major_number >= kPtySlaveMajor + kPtySlaveMajors) return -1;
    return (int)((major_number - kPtySlaveMajor) * 256 + minor(st.st_rdev));
}

static int* bits_of(int pts) {
    for (int i = 0; i < line_count; ++i)
        if (lines[i].pts == pts) return &lines[i].bits;
    if (line_count == kMaxPtys) return NULL;
    lines[line_count].pts = pts;
    lines[line_count].bits = 0;
    return &lines[line_count++].bits;
}

static void log_line(const char* text) {
    const char* path = getenv("ZORVANE_MODEM_LOG");
    if (!path) return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    /* One write per line with O_APPEND: lines from several threads never interleave. */
    ssize_t ignored = write(fd, text, strlen(text));
    (void)ignored;
    close(fd);
}

static const char* lines_named(int bits, char* buffer, size_t size) {
    snprintf(buffer, size, "%s%s%s", bits & TIOCM_DTR ? "DTR" : "",
             (bits & TIOCM_DTR) && (bits & TIOCM_RTS) ? "+" : "", bits & TIOCM_RTS ? "RTS" : "");
    if (!(bits & (TIOCM_DTR | TIOCM_RTS))) snprintf(buffer, size, "none");
    return buffer;
}

static int modem_ioctl(int pts, unsigned long request, int* arg) {
    int* bits = bits_of(pts);
    if (!bits || !arg) return -1;
    const char* name = NULL;
    switch (request) {
        case TIOCMGET:
            *arg = *bits;
            return 0;
        case TIOCMSET:
            name = "TIOCMSET";
            *bits = *arg & (TIOCM_DTR | TIOCM_RTS);
            break;
        case TIOCMBIS:
            name = "TIOCMBIS";
            *bits |= *arg & (TIOCM_DTR | TIOCM_RTS);
            break;
        case TIOCMBIC:
            name = "TIOCMBIC";
            *bits &= ~(*arg & (TIOCM_DTR | TIOCM_RTS));
            break;
        default:
            return -1;
    }
    char named[16], text[128];
    snprintf(text, sizeof text, "pts=%d %s %s -> dtr=%d rts=%d\n", pts, name,
             lines_named(*arg, named, sizeof named), !!(*bits & TIOCM_DTR), !!(*bits & TIOCM_RTS));
    log_line(text);
    return 0;
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*real_ioctl)(int, unsigned long, ...);
    if (!real_ioctl) real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) {
        const int pts = pty_number(fd);
        if (pts >= 0) return modem_ioctl(pts, request, (int*)arg);
    }
    return real_ioctl(fd, request, arg);
}

static unsigned baud_of(speed_t speed) {
    switch (speed) {
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        default:
            return 0;
    }
}

int tcsetattr(int fd, int actions, const struct termios* settings) {
    static int (*real_tcsetattr)(int, int, const struct termios*);
    if (!real_tcsetattr)
        real_tcsetattr = (int (*)(int, int, const struct termios*))dlsym(RTLD_NEXT, "tcsetattr");
    const int pts = settings ? pty_number(fd) : -1;
    if (pts >= 0) {
        struct termios current;
        /* Only real speed changes are logged; Wine applies the whole state several times per change. */
        if (tcgetattr(fd, &current) == 0 && cfgetospeed(&current) != cfgetospeed(settings)) {
            int* bits = bits_of(pts);
            const int state = bits ? *bits : 0;
            char text[128];
            snprintf(text, sizeof text, "pts=%d speed %u dtr=%d rts=%d\n", pts,
                     baud_of(cfgetospeed(settings)), !!(state & TIOCM_DTR), !!(state & TIOCM_RTS));
            log_line(text);
        }
    }
    return real_tcsetattr(fd, actions, settings);
}
