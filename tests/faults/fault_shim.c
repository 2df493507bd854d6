/* The fault sweep's shim, preloaded (LD_PRELOAD) into the program under
 * test: it stands between the program (with the libraries it links or
 * loads) and the C library, counts every call of the ones listed below per
 * role, and makes one chosen call fail or ends the process there.
 *
 * A role is the process a call is made in: "run", the program as started,
 * counted from its start; "owner", the child of the run's fork that keeps
 * the clipboard, counted from the fork; "helper", a child that turns out to
 * be the report box's helper (its first call is PR_SET_PDEATHSIG), which is
 * refused that call so that it ends at once and no box ever appears.
 *
 * It is inert unless BRENVOLISCA_FAULT_LOG names a file (which the driver
 * creates, writable by the program's user). Then:
 *   - BRENVOLISCA_FAULT_RECORD=1 logs every call: "C role call n kind";
 *   - BRENVOLISCA_FAULT="role call n errno" (a number, or "kill") makes the
 *     n-th call `call` in `role` fail once with that errno, as the call
 *     reports a failure (-1, NULL, MAP_FAILED, an error code), or kills the
 *     process with SIGKILL just before that call: "F role call n kind what
 *     answered" is logged when it fires. n may also be "fork+k", the k-th
 *     such call of the run after its fork, or "answer+k", the k-th of the
 *     owner after its answer: the calls around those moments are found
 *     again however many calls the wait before them took. With " late"
 *     after the errno, a poll fails only once it has waited as it would
 *     have: a failure that comes while the process waits, when its peer has
 *     moved on.
 * Either way, "P role pid" is logged when a process takes its role, "M" when
 * main begins, and "A byte" once the owner's one-byte answer to the run is
 * written (a kill after that is the exempt kill of a serving owner).
 *
 * On success of the call nothing changes; the line is appended with one
 * write to a file opened for it alone, so that the log survives a kill and
 * the owner's closing of descriptors. The shim keeps no descriptor of its
 * own, and the calls it makes itself are neither counted nor faulted. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define CALLS(X)                                                                  \
  X(malloc) X(calloc) X(realloc) X(reallocarray) X(aligned_alloc)                 \
  X(posix_memalign) X(memalign) X(valloc) X(pvalloc)                              \
  X(mmap) X(mremap) X(munmap) X(madvise)                                          \
  X(read) X(write) X(readv) X(writev) X(recv) X(recvfrom) X(recvmsg)              \
  X(send) X(sendto) X(sendmsg) X(poll) X(ppoll)                                   \
  X(open) X(openat) X(close) X(fcntl) X(pipe) X(pipe2) X(dup) X(dup2) X(dup3)     \
  X(fstat) X(stat) X(lstat) X(fstatat) X(readlink) X(access)                      \
  X(fopen) X(fread) X(fclose)                                                     \
  X(socket) X(connect) X(getpeername) X(getsockname) X(getsockopt)                \
  X(setsockopt) X(shutdown) X(getaddrinfo) X(gethostname)                         \
  X(fork) X(setsid) X(chdir) X(sched_getaffinity) X(sched_setaffinity)            \
  X(sched_getcpu) X(sigaction) X(signal) X(sigprocmask) X(timer_create)           \
  X(timer_settime) X(timer_delete) X(setitimer) X(kill) X(waitpid) X(prctl)       \
  X(ioctl) X(syscall) X(sysconf) X(getentropy) X(dlopen) X(getpwuid_r)

enum call {
#define ENUM(name) C_##name,
  CALLS(ENUM)
#undef ENUM
  C_COUNT
};

static const char *const call_names[] = {
#define NAME(name) #name,
    CALLS(NAME)
#undef NAME
};

enum role { R_RUN, R_OWNER, R_HELPER, R_PENDING };
static const char *const role_names[] = {"run", "owner", "helper", "pending"};

static int active;            /* BRENVOLISCA_FAULT_LOG is set */
static int recording;         /* every call is logged */
static int initialised;
static int inside;            /* the shim's own calls pass straight through */
static enum role role = R_RUN;
static unsigned counts[C_COUNT];
/* The calls since the run's fork (in the run) or the owner's answer (in the
 * owner), once that has come. */
static unsigned since_anchor[C_COUNT];
static int anchored;
static char log_path[1024];

static struct {
  int armed, fired;
  enum role role;
  enum call call;
  unsigned at;
  int after_anchor; /* `at` counts from the fork or the answer */
  int error;        /* 0: kill */
  int late;
} fault;

/* The write end of the last pipe the run made before its fork, which is the
 * owner's answer pipe; and whether the owner has answered through it. */
static int last_pipe_write = -1;
static int answer_fd = -1;
static int answered;

/* ---- the C library's own functions ---------------------------------- */

extern void *__libc_malloc(size_t) __attribute__((weak));
extern void *__libc_calloc(size_t, size_t) __attribute__((weak));
extern void *__libc_realloc(void *, size_t) __attribute__((weak));
extern void *__libc_memalign(size_t, size_t) __attribute__((weak));
extern void *__libc_valloc(size_t) __attribute__((weak));
extern void *__libc_pvalloc(size_t) __attribute__((weak));
extern void __libc_free(void *) __attribute__((weak));

static void *next(const char *name) {
  inside++;
  void *f = dlsym(RTLD_NEXT, name);
  inside--;
  if (!f) {
    static const char message[] = "fault shim: a C library function is missing\n";
    syscall(SYS_write, 2, message, sizeof message - 1);
    abort();
  }
  return f;
}

#define REAL(name, type)                                         \
  static __typeof__(type) real_##name;                           \
  if (!real_##name) real_##name = (type)next(#name)

/* ---- the log ---------------------------------------------------------- */

struct line {
  char text[512];
  size_t size;
};

static void put(struct line *l, const char *s) {
  if (l->size && l->size < sizeof l->text - 2) l->text[l->size++] = '\t';
  for (; *s && l->size < sizeof l->text - 2; ++s)
    l->text[l->size++] = (*s == '\t' || *s == '\n' || *s == ' ') ? '_' : *s;
}

static void put_number(struct line *l, long long n) {
  char digits[24];
  int i = sizeof digits - 1;
  int negative = n < 0;
  unsigned long long u = negative ? -(unsigned long long)n : (unsigned long long)n;
  digits[i] = '\0';
  do {
    digits[--i] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  if (negative) digits[--i] = '-';
  put(l, digits + i);
}

static void emit(struct line *l) {
  l->text[l->size++] = '\n';
  const int saved = errno;
  const long fd = syscall(SYS_openat, AT_FDCWD, log_path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd >= 0) {
    syscall(SYS_write, fd, l->text, l->size);
    syscall(SYS_close, fd);
  }
  errno = saved;
}

/* ---- what a descriptor, a command or a path is -------------------------- */

static const char *fd_kind(int fd) {
  struct stat st;
  inside++;
  const long looked = syscall(SYS_fstat, fd, &st);
  inside--;
  if (looked != 0) return "closed";
  if (S_ISFIFO(st.st_mode)) return "pipe";
  if (S_ISSOCK(st.st_mode)) return "socket";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISCHR(st.st_mode)) return "chr";
  if (S_ISDIR(st.st_mode)) return "dir";
  return "other";
}

static const char *fcntl_kind(int cmd) {
  switch (cmd) {
    case F_DUPFD: return "dupfd";
    case F_DUPFD_CLOEXEC: return "dupfd";
    case F_GETFD: return "getfd";
    case F_SETFD: return "setfd";
    case F_GETFL: return "getfl";
    case F_SETFL: return "setfl";
    case F_SETPIPE_SZ: return "setpipe";
    case F_GETPIPE_SZ: return "getpipe";
    default: return "other";
  }
}

static const char *syscall_kind(long number) {
#ifdef SYS_close_range
  if (number == SYS_close_range) return "close_range";
#endif
  (void)number;
  return "other";
}

/* ---- counting and failing ------------------------------------------------ */

static void log_role(void) {
  struct line l = {.size = 0};
  put(&l, "P");
  put(&l, role_names[role]);
  put_number(&l, (long long)syscall(SYS_getpid));
  emit(&l);
}

static void parse_fault(const char *wanted) {
  char role_name[16], call_name[32], occurrence[32], what[16], when[16] = "";
  if (sscanf(wanted, "%15s %31s %31s %15s %15s", role_name, call_name, occurrence, what,
             when) < 4)
    return;
  fault.late = strcmp(when, "late") == 0;
  const char *plus = strchr(occurrence, '+');
  const unsigned at = (unsigned)strtoul(plus ? plus + 1 : occurrence, NULL, 10);
  fault.after_anchor = plus != NULL;
  int r = -1, c = -1;
  for (int i = 0; i < 3; ++i)
    if (strcmp(role_name, role_names[i]) == 0) r = i;
  for (int i = 0; i < C_COUNT; ++i)
    if (strcmp(call_name, call_names[i]) == 0) c = i;
  if (r < 0 || c < 0 || at == 0) return;
  fault.role = (enum role)r;
  fault.call = (enum call)c;
  fault.at = at;
  fault.error = strcmp(what, "kill") == 0 ? 0 : atoi(what);
  fault.armed = strcmp(what, "kill") == 0 || fault.error > 0;
}

static void initialise(void) {
  if (initialised) return;
  initialised = 1;
  inside++;
  const char *path = getenv("BRENVOLISCA_FAULT_LOG");
  if (path && *path && strlen(path) < sizeof log_path) {
    memcpy(log_path, path, strlen(path) + 1);
    active = 1;
    const char *record = getenv("BRENVOLISCA_FAULT_RECORD");
    recording = record && strcmp(record, "1") == 0;
    const char *wanted = getenv("BRENVOLISCA_FAULT");
    if (wanted) parse_fault(wanted);
    log_role();
  }
  inside--;
}

__attribute__((constructor(101))) static void at_load(void) { initialise(); }

/* Counts a call of `call` on `kind`; true when it is the one to fail (errno
 * is then set), never returns when it is the one to be killed at. */
/* Logs where the failing call came from: the first frame outside the shim,
 * as its object's file name and the offset into it, so that the driver can
 * tell the display library's own calls from the program's. */
static void put_caller(struct line *l) {
  void *frames[8];
  const int depth = backtrace(frames, 8);
  Dl_info self, info;
  if (!dladdr((void *)put_caller, &self)) self.dli_fname = NULL;
  for (int i = 1; i < depth; i++) {
    if (!dladdr(frames[i], &info) || !info.dli_fname) break;
    if (self.dli_fname && strcmp(info.dli_fname, self.dli_fname) == 0) continue;
    const char *slash = strrchr(info.dli_fname, '/');
    put(l, slash ? slash + 1 : info.dli_fname);
    put_number(l, (long long)((char *)frames[i] - (char *)info.dli_fbase));
    return;
  }
  put(l, "?");
  put_number(l, 0);
}

static __attribute__((noinline)) int enter(enum call call, const char *kind) {
  if (inside) return 0;
  if (!initialised) initialise();
  if (!active) return 0;
  inside++;
  const int saved = errno;
  if (role == R_PENDING) {
    role = call == C_prctl ? R_HELPER : R_OWNER;
    log_role();
  }
  const unsigned n = ++counts[call];
  const unsigned k = anchored ? ++since_anchor[call] : 0;
  if (recording) {
    struct line l = {.size = 0};
    put(&l, "C");
    put(&l, role_names[role]);
    put(&l, call_names[call]);
    put_number(&l, n);
    put(&l, kind);
    emit(&l);
  }
  int fail = 0;
  if (fault.armed && !fault.fired && role == fault.role && call == fault.call &&
      (fault.after_anchor ? k == fault.at : n == fault.at)) {
    fault.fired = 1;
    struct line l = {.size = 0};
    put(&l, "F");
    put(&l, role_names[role]);
    put(&l, call_names[call]);
    put_number(&l, n);
    put(&l, kind);
    if (fault.error) put_number(&l, fault.error); else put(&l, "kill");
    put_number(&l, answered);
    put_caller(&l);
    emit(&l);
    if (!fault.error) {
      syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
      for (;;) pause();
    }
    fail = 1;
  }
  errno = fail ? fault.error : saved;
  inside--;
  return fail;
}

/* ---- memory -------------------------------------------------------------- */

/* The C library's allocator: glibc exports it as __libc_malloc and its
 * kin; elsewhere it is found behind us, with the requests made meanwhile
 * (dlsym's own) served from `bootstrap`, whose blocks are never freed. */
static struct {
  void *(*malloc)(size_t);
  void *(*calloc)(size_t, size_t);
  void *(*realloc)(void *, size_t);
  void *(*memalign)(size_t, size_t);
  void *(*valloc)(size_t);
  void *(*pvalloc)(size_t);
  void (*free)(void *);
} libc;
static int finding_allocator;

static char bootstrap[1 << 16] __attribute__((aligned(64)));
static size_t bootstrap_used;

static void *bootstrap_alloc(size_t size) {
  size = (size + 63) & ~(size_t)63;
  if (size > sizeof bootstrap - bootstrap_used) return NULL;
  void *p = bootstrap + bootstrap_used;
  bootstrap_used += size;
  return p;
}

static int from_bootstrap(const void *p) {
  return (const char *)p >= bootstrap && (const char *)p < bootstrap + sizeof bootstrap;
}

static int allocator(void) {
  if (libc.malloc) return 1;
  if (__libc_malloc && __libc_calloc && __libc_realloc && __libc_memalign && __libc_valloc &&
      __libc_pvalloc && __libc_free) {
    libc.calloc = __libc_calloc;
    libc.realloc = __libc_realloc;
    libc.memalign = __libc_memalign;
    libc.valloc = __libc_valloc;
    libc.pvalloc = __libc_pvalloc;
    libc.free = __libc_free;
    libc.malloc = __libc_malloc;
    return 1;
  }
  if (finding_allocator) return 0;
  finding_allocator = 1;
  inside++;
  libc.calloc = (void *(*)(size_t, size_t))dlsym(RTLD_NEXT, "calloc");
  libc.realloc = (void *(*)(void *, size_t))dlsym(RTLD_NEXT, "realloc");
  libc.memalign = (void *(*)(size_t, size_t))dlsym(RTLD_NEXT, "memalign");
  libc.valloc = (void *(*)(size_t))dlsym(RTLD_NEXT, "valloc");
  libc.pvalloc = (void *(*)(size_t))dlsym(RTLD_NEXT, "pvalloc");
  libc.free = (void (*)(void *))dlsym(RTLD_NEXT, "free");
  void *(*found)(size_t) = (void *(*)(size_t))dlsym(RTLD_NEXT, "malloc");
  inside--;
  finding_allocator = 0;
  if (!found || !libc.calloc || !libc.realloc || !libc.memalign || !libc.valloc ||
      !libc.pvalloc || !libc.free) {
    static const char message[] = "fault shim: the C library's allocator is missing\n";
    syscall(SYS_write, 2, message, sizeof message - 1);
    abort();
  }
  libc.malloc = found;
  return 1;
}

void *malloc(size_t size) {
  if (!allocator()) return bootstrap_alloc(size);
  if (enter(C_malloc, "heap")) return NULL;
  return libc.malloc(size);
}

void *calloc(size_t n, size_t size) {
  if (!allocator()) {
    if (size && n > SIZE_MAX / size) return NULL;
    return bootstrap_alloc(n * size); /* static memory is zeroed */
  }
  if (enter(C_calloc, "heap")) return NULL;
  return libc.calloc(n, size);
}

void *realloc(void *p, size_t size) {
  if (from_bootstrap(p)) {
    /* Only dlsym's blocks come from there, and it never grows them. */
    void *q = malloc(size);
    if (q) memcpy(q, p, size < 64 ? size : 64);
    return q;
  }
  if (!allocator()) return bootstrap_alloc(size);
  if (enter(C_realloc, "heap")) return NULL;
  return libc.realloc(p, size);
}

void *reallocarray(void *p, size_t n, size_t size) {
  if (enter(C_reallocarray, "heap")) return NULL;
  if (size && n > SIZE_MAX / size) {
    errno = ENOMEM;
    return NULL;
  }
  inside++;
  void *q = realloc(p, n * size);
  inside--;
  return q;
}

void free(void *p) {
  if (!p || from_bootstrap(p)) return;
  if (allocator()) libc.free(p);
}

void *aligned_alloc(size_t alignment, size_t size) {
  if (!allocator()) return NULL;
  if (enter(C_aligned_alloc, "heap")) return NULL;
  return libc.memalign(alignment, size);
}

void *memalign(size_t alignment, size_t size) {
  if (!allocator()) return NULL;
  if (enter(C_memalign, "heap")) return NULL;
  return libc.memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) {
  if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (!allocator()) return ENOMEM;
  if (enter(C_posix_memalign, "heap")) return errno;
  void *p = libc.memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

void *valloc(size_t size) {
  if (!allocator()) return NULL;
  if (enter(C_valloc, "heap")) return NULL;
  return libc.valloc(size);
}

void *pvalloc(size_t size) {
  if (!allocator()) return NULL;
  if (enter(C_pvalloc, "heap")) return NULL;
  return libc.pvalloc(size);
}

void *mmap(void *address, size_t size, int protection, int flags, int fd, off_t offset) {
  REAL(mmap, void *(*)(void *, size_t, int, int, int, off_t));
  if (enter(C_mmap, (flags & MAP_ANONYMOUS) ? "anonymous" : fd_kind(fd))) return MAP_FAILED;
  return real_mmap(address, size, protection, flags, fd, offset);
}

void *mmap64(void *address, size_t size, int protection, int flags, int fd, off_t offset) {
  return mmap(address, size, protection, flags, fd, offset);
}

void *mremap(void *old, size_t old_size, size_t new_size, int flags, ...) {
  REAL(mremap, void *(*)(void *, size_t, size_t, int, ...));
  void *target = NULL;
  if (flags & MREMAP_FIXED) {
    va_list args;
    va_start(args, flags);
    target = va_arg(args, void *);
    va_end(args);
  }
  if (enter(C_mremap, (flags & MREMAP_MAYMOVE) ? "maymove" : "inplace")) return MAP_FAILED;
  return real_mremap(old, old_size, new_size, flags, target);
}

int munmap(void *address, size_t size) {
  REAL(munmap, int (*)(void *, size_t));
  if (enter(C_munmap, "memory")) return -1;
  return real_munmap(address, size);
}

int madvise(void *address, size_t size, int advice) {
  REAL(madvise, int (*)(void *, size_t, int));
  if (enter(C_madvise, "memory")) return -1;
  return real_madvise(address, size, advice);
}

/* ---- reading and writing ------------------------------------------------- */

ssize_t read(int fd, void *buffer, size_t size) {
  REAL(read, ssize_t (*)(int, void *, size_t));
  if (enter(C_read, inside ? "" : fd_kind(fd))) return -1;
  return real_read(fd, buffer, size);
}

ssize_t write(int fd, const void *buffer, size_t size) {
  REAL(write, ssize_t (*)(int, const void *, size_t));
  if (enter(C_write, inside ? "" : (fd == 2 ? "stderr" : fd_kind(fd)))) return -1;
  const ssize_t written = real_write(fd, buffer, size);
  if (!inside && active && role == R_OWNER && !answered && fd == answer_fd && size == 1 &&
      written == 1) {
    answered = 1;
    anchored = 1;
    inside++;
    struct line l = {.size = 0};
    put(&l, "A");
    const char byte[2] = {*(const char *)buffer, '\0'};
    put(&l, byte);
    emit(&l);
    inside--;
  }
  return written;
}

ssize_t readv(int fd, const struct iovec *iov, int count) {
  REAL(readv, ssize_t (*)(int, const struct iovec *, int));
  if (enter(C_readv, inside ? "" : fd_kind(fd))) return -1;
  return real_readv(fd, iov, count);
}

ssize_t writev(int fd, const struct iovec *iov, int count) {
  REAL(writev, ssize_t (*)(int, const struct iovec *, int));
  if (enter(C_writev, inside ? "" : fd_kind(fd))) return -1;
  return real_writev(fd, iov, count);
}

ssize_t recv(int fd, void *buffer, size_t size, int flags) {
  REAL(recv, ssize_t (*)(int, void *, size_t, int));
  if (enter(C_recv, inside ? "" : fd_kind(fd))) return -1;
  return real_recv(fd, buffer, size, flags);
}

ssize_t recvfrom(int fd, void *buffer, size_t size, int flags, struct sockaddr *from,
                 socklen_t *from_size) {
  REAL(recvfrom, ssize_t (*)(int, void *, size_t, int, struct sockaddr *, socklen_t *));
  if (enter(C_recvfrom, inside ? "" : fd_kind(fd))) return -1;
  return real_recvfrom(fd, buffer, size, flags, from, from_size);
}

ssize_t recvmsg(int fd, struct msghdr *message, int flags) {
  REAL(recvmsg, ssize_t (*)(int, struct msghdr *, int));
  if (enter(C_recvmsg, inside ? "" : fd_kind(fd))) return -1;
  return real_recvmsg(fd, message, flags);
}

ssize_t send(int fd, const void *buffer, size_t size, int flags) {
  REAL(send, ssize_t (*)(int, const void *, size_t, int));
  if (enter(C_send, inside ? "" : fd_kind(fd))) return -1;
  return real_send(fd, buffer, size, flags);
}

ssize_t sendto(int fd, const void *buffer, size_t size, int flags, const struct sockaddr *to,
               socklen_t to_size) {
  REAL(sendto, ssize_t (*)(int, const void *, size_t, int, const struct sockaddr *, socklen_t));
  if (enter(C_sendto, inside ? "" : fd_kind(fd))) return -1;
  return real_sendto(fd, buffer, size, flags, to, to_size);
}

ssize_t sendmsg(int fd, const struct msghdr *message, int flags) {
  REAL(sendmsg, ssize_t (*)(int, const struct msghdr *, int));
  if (enter(C_sendmsg, inside ? "" : fd_kind(fd))) return -1;
  return real_sendmsg(fd, message, flags);
}

/* A poll is told by what it waits on: the first descriptor's kind, and how
 * many it waits on. */
static const char *poll_kind(const struct pollfd *fds, nfds_t count) {
  if (inside) return "";
  for (nfds_t i = 0; i < count; ++i)
    if (fds[i].fd >= 0) return count > 1 ? "several" : fd_kind(fds[i].fd);
  return "none";
}

int poll(struct pollfd *fds, nfds_t count, int timeout) {
  REAL(poll, int (*)(struct pollfd *, nfds_t, int));
  if (enter(C_poll, poll_kind(fds, count))) {
    if (fault.late) {
      const int error = errno;
      real_poll(fds, count, timeout);
      errno = error;
    }
    return -1;
  }
  return real_poll(fds, count, timeout);
}

int ppoll(struct pollfd *fds, nfds_t count, const struct timespec *timeout,
          const sigset_t *mask) {
  REAL(ppoll, int (*)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *));
  if (enter(C_ppoll, poll_kind(fds, count))) {
    if (fault.late) {
      const int error = errno;
      real_ppoll(fds, count, timeout, mask);
      errno = error;
    }
    return -1;
  }
  return real_ppoll(fds, count, timeout, mask);
}

/* ---- files and descriptors ----------------------------------------------- */

/* A path as its kind: the device, the settings file, an X authority file, a
 * file under /proc, a library, or "path". */
static const char *path_kind(const char *path) {
  if (inside || !path) return "";
  if (strcmp(path, "/dev/null") == 0) return "devnull";
  const size_t n = strlen(path);
  if (n >= 4 && strcmp(path + n - 4, ".ini") == 0) return "settings";
  if (strstr(path, "uthority")) return "xauthority";
  if (strncmp(path, "/proc/", 6) == 0) return "proc";
  if (strstr(path, ".so")) return "library";
  if (strcmp(path, "/") == 0) return "root";
  return "path";
}

static int open_args_mode(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

int open(const char *path, int flags, ...) {
  REAL(open, int (*)(const char *, int, ...));
  va_list args;
  va_start(args, flags);
  const int mode = open_args_mode(flags, args);
  va_end(args);
  if (enter(C_open, path_kind(path))) return -1;
  return real_open(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = open_args_mode(flags, args);
  va_end(args);
  return open(path, flags, mode);
}

int openat(int directory, const char *path, int flags, ...) {
  REAL(openat, int (*)(int, const char *, int, ...));
  va_list args;
  va_start(args, flags);
  const int mode = open_args_mode(flags, args);
  va_end(args);
  if (enter(C_openat, path_kind(path))) return -1;
  return real_openat(directory, path, flags, mode);
}

int openat64(int directory, const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = open_args_mode(flags, args);
  va_end(args);
  return openat(directory, path, flags, mode);
}

/* Linux releases the descriptor whatever close reports: so does a failed
 * close here. */
int close(int fd) {
  REAL(close, int (*)(int));
  const int fail = enter(C_close, inside ? "" : fd_kind(fd));
  const int saved = errno;
  const int closed = real_close(fd);
  if (fail) {
    errno = saved;
    return -1;
  }
  return closed;
}

int fcntl(int fd, int cmd, ...) {
  REAL(fcntl, int (*)(int, int, ...));
  va_list args;
  va_start(args, cmd);
  void *argument = va_arg(args, void *);
  va_end(args);
  if (enter(C_fcntl, inside ? "" : fcntl_kind(cmd))) return -1;
  return real_fcntl(fd, cmd, argument);
}

int fcntl64(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void *argument = va_arg(args, void *);
  va_end(args);
  return fcntl(fd, cmd, argument);
}

int pipe(int ends[2]) {
  REAL(pipe, int (*)(int[2]));
  if (enter(C_pipe, "pipe")) return -1;
  const int made = real_pipe(ends);
  if (made == 0 && role == R_RUN) last_pipe_write = ends[1];
  return made;
}

int pipe2(int ends[2], int flags) {
  REAL(pipe2, int (*)(int[2], int));
  if (enter(C_pipe2, "pipe")) return -1;
  const int made = real_pipe2(ends, flags);
  if (made == 0 && role == R_RUN) last_pipe_write = ends[1];
  return made;
}

int dup(int fd) {
  REAL(dup, int (*)(int));
  if (enter(C_dup, inside ? "" : fd_kind(fd))) return -1;
  return real_dup(fd);
}

int dup2(int fd, int target) {
  REAL(dup2, int (*)(int, int));
  if (enter(C_dup2, inside ? "" : fd_kind(fd))) return -1;
  return real_dup2(fd, target);
}

int dup3(int fd, int target, int flags) {
  REAL(dup3, int (*)(int, int, int));
  if (enter(C_dup3, inside ? "" : fd_kind(fd))) return -1;
  return real_dup3(fd, target, flags);
}

int fstat(int fd, struct stat *st) {
  REAL(fstat, int (*)(int, struct stat *));
  if (enter(C_fstat, inside ? "" : fd_kind(fd))) return -1;
  return real_fstat(fd, st);
}

int fstat64(int fd, struct stat64 *st) { return fstat(fd, (struct stat *)st); }

int stat(const char *path, struct stat *st) {
  REAL(stat, int (*)(const char *, struct stat *));
  if (enter(C_stat, path_kind(path))) return -1;
  return real_stat(path, st);
}

int stat64(const char *path, struct stat64 *st) { return stat(path, (struct stat *)st); }

int lstat(const char *path, struct stat *st) {
  REAL(lstat, int (*)(const char *, struct stat *));
  if (enter(C_lstat, path_kind(path))) return -1;
  return real_lstat(path, st);
}

int lstat64(const char *path, struct stat64 *st) { return lstat(path, (struct stat *)st); }

int fstatat(int directory, const char *path, struct stat *st, int flags) {
  REAL(fstatat, int (*)(int, const char *, struct stat *, int));
  if (enter(C_fstatat, (flags & AT_EMPTY_PATH) && !*path ? "fd" : path_kind(path)))
    return -1;
  return real_fstatat(directory, path, st, flags);
}

int fstatat64(int directory, const char *path, struct stat64 *st, int flags) {
  return fstatat(directory, path, (struct stat *)st, flags);
}

ssize_t readlink(const char *path, char *buffer, size_t size) {
  REAL(readlink, ssize_t (*)(const char *, char *, size_t));
  if (enter(C_readlink, path_kind(path))) return -1;
  return real_readlink(path, buffer, size);
}

int access(const char *path, int mode) {
  REAL(access, int (*)(const char *, int));
  if (enter(C_access, path_kind(path))) return -1;
  return real_access(path, mode);
}

FILE *fopen(const char *path, const char *mode) {
  REAL(fopen, FILE *(*)(const char *, const char *));
  if (enter(C_fopen, path_kind(path))) return NULL;
  return real_fopen(path, mode);
}

FILE *fopen64(const char *path, const char *mode) { return fopen(path, mode); }

/* A failed fread reads nothing and leaves the stream's error set, as a read
 * error does: the stream's own read of a closed descriptor sets it. */
size_t fread(void *buffer, size_t size, size_t count, FILE *stream) {
  REAL(fread, size_t (*)(void *, size_t, size_t, FILE *));
  if (enter(C_fread, "stream")) return 0;
  return real_fread(buffer, size, count, stream);
}

int fclose(FILE *stream) {
  REAL(fclose, int (*)(FILE *));
  const int fail = enter(C_fclose, "stream");
  const int saved = errno;
  const int closed = real_fclose(stream);
  if (fail) {
    errno = saved;
    return EOF;
  }
  return closed;
}

/* ---- sockets ------------------------------------------------------------- */

int socket(int domain, int type, int protocol) {
  REAL(socket, int (*)(int, int, int));
  if (enter(C_socket, domain == AF_UNIX ? "unix" : "inet")) return -1;
  return real_socket(domain, type, protocol);
}

int connect(int fd, const struct sockaddr *address, socklen_t size) {
  REAL(connect, int (*)(int, const struct sockaddr *, socklen_t));
  if (enter(C_connect, address && address->sa_family == AF_UNIX ? "unix" : "inet")) return -1;
  return real_connect(fd, address, size);
}

int getpeername(int fd, struct sockaddr *address, socklen_t *size) {
  REAL(getpeername, int (*)(int, struct sockaddr *, socklen_t *));
  if (enter(C_getpeername, "socket")) return -1;
  return real_getpeername(fd, address, size);
}

int getsockname(int fd, struct sockaddr *address, socklen_t *size) {
  REAL(getsockname, int (*)(int, struct sockaddr *, socklen_t *));
  if (enter(C_getsockname, "socket")) return -1;
  return real_getsockname(fd, address, size);
}

int getsockopt(int fd, int level, int name, void *value, socklen_t *size) {
  REAL(getsockopt, int (*)(int, int, int, void *, socklen_t *));
  if (enter(C_getsockopt, "socket")) return -1;
  return real_getsockopt(fd, level, name, value, size);
}

int setsockopt(int fd, int level, int name, const void *value, socklen_t size) {
  REAL(setsockopt, int (*)(int, int, int, const void *, socklen_t));
  if (enter(C_setsockopt, "socket")) return -1;
  return real_setsockopt(fd, level, name, value, size);
}

int shutdown(int fd, int how) {
  REAL(shutdown, int (*)(int, int));
  if (enter(C_shutdown, "socket")) return -1;
  return real_shutdown(fd, how);
}

int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                struct addrinfo **result) {
  REAL(getaddrinfo, int (*)(const char *, const char *, const struct addrinfo *,
                            struct addrinfo **));
  if (enter(C_getaddrinfo, "name")) return errno == ENOMEM ? EAI_MEMORY : EAI_AGAIN;
  return real_getaddrinfo(node, service, hints, result);
}

int gethostname(char *name, size_t size) {
  REAL(gethostname, int (*)(char *, size_t));
  if (enter(C_gethostname, "name")) return -1;
  return real_gethostname(name, size);
}

/* ---- processes, signals and timers --------------------------------------- */

/* How many processes this one has started. */
static unsigned forks_made;

pid_t fork(void) {
  REAL(fork, pid_t (*)(void));
  if (enter(C_fork, "process")) return -1;
  const pid_t child = real_fork();
  if (child != 0 && active && role == R_RUN) anchored = 1;
  /* One fault a case: a process the run starts after its first (the second
   * owner that puts the text back where the first failed) is spared. */
  if (child == 0 && active && forks_made > 0) fault.armed = 0;
  if (child > 0) forks_made++;
  if (child == 0 && active) {
    /* The child's role is known at its first call; it counts from here. */
    role = R_PENDING;
    memset(counts, 0, sizeof counts);
    memset(since_anchor, 0, sizeof since_anchor);
    anchored = 0;
    fault.fired = 0;
    answer_fd = last_pipe_write;
    answered = 0;
  }
  return child;
}

pid_t setsid(void) {
  REAL(setsid, pid_t (*)(void));
  if (enter(C_setsid, "process")) return -1;
  return real_setsid();
}

int chdir(const char *path) {
  REAL(chdir, int (*)(const char *));
  if (enter(C_chdir, path_kind(path))) return -1;
  return real_chdir(path);
}

int sched_getaffinity(pid_t pid, size_t size, cpu_set_t *set) {
  REAL(sched_getaffinity, int (*)(pid_t, size_t, cpu_set_t *));
  if (enter(C_sched_getaffinity, "process")) return -1;
  return real_sched_getaffinity(pid, size, set);
}

int sched_setaffinity(pid_t pid, size_t size, const cpu_set_t *set) {
  REAL(sched_setaffinity, int (*)(pid_t, size_t, const cpu_set_t *));
  if (enter(C_sched_setaffinity, "process")) return -1;
  return real_sched_setaffinity(pid, size, set);
}

int sched_getcpu(void) {
  REAL(sched_getcpu, int (*)(void));
  if (enter(C_sched_getcpu, "process")) return -1;
  return real_sched_getcpu();
}

int sigaction(int number, const struct sigaction *action, struct sigaction *old) {
  REAL(sigaction, int (*)(int, const struct sigaction *, struct sigaction *));
  if (enter(C_sigaction, "signal")) return -1;
  return real_sigaction(number, action, old);
}

sighandler_t signal(int number, sighandler_t handler) {
  REAL(signal, sighandler_t (*)(int, sighandler_t));
  if (enter(C_signal, "signal")) return SIG_ERR;
  return real_signal(number, handler);
}

int sigprocmask(int how, const sigset_t *set, sigset_t *old) {
  REAL(sigprocmask, int (*)(int, const sigset_t *, sigset_t *));
  if (enter(C_sigprocmask, "signal")) return -1;
  return real_sigprocmask(how, set, old);
}

int timer_create(clockid_t clock, struct sigevent *event, timer_t *timer) {
  REAL(timer_create, int (*)(clockid_t, struct sigevent *, timer_t *));
  if (enter(C_timer_create, "timer")) return -1;
  return real_timer_create(clock, event, timer);
}

int timer_settime(timer_t timer, int flags, const struct itimerspec *value,
                  struct itimerspec *old) {
  REAL(timer_settime, int (*)(timer_t, int, const struct itimerspec *, struct itimerspec *));
  if (enter(C_timer_settime, "timer")) return -1;
  return real_timer_settime(timer, flags, value, old);
}

int timer_delete(timer_t timer) {
  REAL(timer_delete, int (*)(timer_t));
  if (enter(C_timer_delete, "timer")) return -1;
  return real_timer_delete(timer);
}

int setitimer(__itimer_which_t which, const struct itimerval *value, struct itimerval *old) {
  REAL(setitimer, int (*)(__itimer_which_t, const struct itimerval *, struct itimerval *));
  if (enter(C_setitimer, "timer")) return -1;
  return real_setitimer(which, value, old);
}

int kill(pid_t pid, int number) {
  REAL(kill, int (*)(pid_t, int));
  if (enter(C_kill, "process")) return -1;
  return real_kill(pid, number);
}

pid_t waitpid(pid_t pid, int *status, int options) {
  REAL(waitpid, pid_t (*)(pid_t, int *, int));
  if (enter(C_waitpid, "process")) return -1;
  return real_waitpid(pid, status, options);
}

int prctl(int option, ...) {
  REAL(prctl, int (*)(int, ...));
  va_list args;
  va_start(args, option);
  unsigned long a2 = va_arg(args, unsigned long), a3 = va_arg(args, unsigned long),
                a4 = va_arg(args, unsigned long), a5 = va_arg(args, unsigned long);
  va_end(args);
  if (enter(C_prctl, option == PR_SET_PDEATHSIG ? "pdeathsig" : "other")) return -1;
  /* The report box's helper ends at its first step: a box would wait for a
   * person. */
  if (active && role == R_HELPER && option == PR_SET_PDEATHSIG) {
    errno = EINVAL;
    return -1;
  }
  return real_prctl(option, a2, a3, a4, a5);
}

int ioctl(int fd, unsigned long request, ...) {
  REAL(ioctl, int (*)(int, unsigned long, ...));
  va_list args;
  va_start(args, request);
  void *argument = va_arg(args, void *);
  va_end(args);
  if (enter(C_ioctl, inside ? "" : fd_kind(fd))) return -1;
  return real_ioctl(fd, request, argument);
}

long syscall(long number, ...) {
  REAL(syscall, long (*)(long, ...));
  va_list args;
  va_start(args, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(args, long);
  va_end(args);
  if (enter(C_syscall, syscall_kind(number))) return -1;
  return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

long sysconf(int name) {
  REAL(sysconf, long (*)(int));
  if (enter(C_sysconf, "process")) return -1;
  return real_sysconf(name);
}

int getentropy(void *buffer, size_t size) {
  REAL(getentropy, int (*)(void *, size_t));
  if (enter(C_getentropy, "process")) return -1;
  return real_getentropy(buffer, size);
}

void *dlopen(const char *name, int flags) {
  REAL(dlopen, void *(*)(const char *, int));
  if (enter(C_dlopen, "library")) return NULL;
  return real_dlopen(name, flags);
}

int getpwuid_r(uid_t uid, struct passwd *entry, char *buffer, size_t size,
               struct passwd **found) {
  REAL(getpwuid_r, int (*)(uid_t, struct passwd *, char *, size_t, struct passwd **));
  if (enter(C_getpwuid_r, "process")) {
    *found = NULL;
    return errno;
  }
  return real_getpwuid_r(uid, entry, buffer, size, found);
}

/* ---- where main begins --------------------------------------------------- */

typedef int (*main_function)(int, char **, char **);
static main_function program_main;

static int marked_main(int argc, char **argv, char **envp) {
  if (active) {
    inside++;
    struct line l = {.size = 0};
    put(&l, "M");
    emit(&l);
    inside--;
  }
  return program_main(argc, argv, envp);
}

int __libc_start_main(main_function main, int argc, char **argv, void (*init)(void),
                      void (*fini)(void), void (*rtld_fini)(void), void *stack_end) {
  REAL(__libc_start_main, int (*)(main_function, int, char **, void (*)(void), void (*)(void),
                                  void (*)(void), void *));
  program_main = main;
  return real___libc_start_main(marked_main, argc, argv, init, fini, rtld_fini, stack_end);
}
