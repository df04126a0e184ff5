/* The yardstick of the push benchmark: a minimal WebSocket broadcaster in C
 * on epoll. A POST's body becomes one prebuilt text frame, shared by every
 * client; four threads each own a quarter of the clients and write the
 * frames they have queued with writev. Usage: push_reference PORT
 * (0 picks one); it prints the port on its first line and ends when its
 * standard input closes. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kThreads = 4, kRing = 4096, kIov = 64, kMaxClients = 16384 };

struct frame {
  atomic_int refs;
  size_t size;
  unsigned char bytes[];
};

static void release(struct frame* f) {
  if (atomic_fetch_sub(&f->refs, 1) == 1) free(f);
}

struct client {
  int fd;
  struct frame* ring[kRing];
  unsigned head, tail; /* frames queued: tail - head */
  size_t offset;       /* bytes of ring[head] already written */
  int dead;
};

struct worker {
  pthread_t thread;
  int ep, efd;
  pthread_mutex_t mu;
  struct client* clients[kMaxClients];
  size_t count; /* guarded by mu; a client once added stays */
  struct frame** inbox; /* guarded by mu */
  size_t inboxCount, inboxCap;
};

static struct worker workers[kThreads];

static void drop(struct client* c);

static void flush(struct client* c) {
  while (!c->dead && c->head != c->tail) {
    struct iovec iov[kIov];
    int n = 0;
    for (unsigned i = c->head; i != c->tail && n < kIov; ++i, ++n) {
      struct frame* f = c->ring[i % kRing];
      size_t skip = i == c->head ? c->offset : 0;
      iov[n].iov_base = f->bytes + skip;
      iov[n].iov_len = f->size - skip;
    }
    ssize_t w = writev(c->fd, iov, n);
    if (w < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      drop(c);
      return;
    }
    size_t left = (size_t)w;
    while (left > 0) {
      struct frame* f = c->ring[c->head % kRing];
      size_t rest = f->size - c->offset;
      if (left < rest) {
        c->offset += left;
        return;
      }
      left -= rest;
      c->offset = 0;
      release(f);
      ++c->head;
    }
  }
}

static void drop(struct client* c) {
  while (c->head != c->tail) release(c->ring[c->head++ % kRing]);
  c->dead = 1;
  close(c->fd);
}

static void* run_worker(void* arg) {
  struct worker* w = arg;
  struct epoll_event evs[256];
  struct frame** batch = NULL;
  size_t batchCap = 0;
  char sink[4096];
  for (;;) {
    int n = epoll_wait(w->ep, evs, 256, -1);
    for (int k = 0; k < n; ++k) {
      if (evs[k].data.ptr == NULL) {
        uint64_t v;
        (void)!read(w->efd, &v, sizeof v);
        pthread_mutex_lock(&w->mu);
        size_t count = w->inboxCount;
        if (count > batchCap) {
          batchCap = count * 2;
          batch = realloc(batch, batchCap * sizeof *batch);
        }
        memcpy(batch, w->inbox, count * sizeof *batch);
        w->inboxCount = 0;
        size_t clients = w->count;
        pthread_mutex_unlock(&w->mu);
        for (size_t i = 0; i < clients; ++i) {
          struct client* c = w->clients[i];
          for (size_t j = 0; j < count; ++j) {
            if (c->dead || c->tail - c->head == kRing) continue; /* a client that fell this far behind misses it */
            atomic_fetch_add(&batch[j]->refs, 1);
            c->ring[c->tail++ % kRing] = batch[j];
          }
          flush(c);
        }
        for (size_t j = 0; j < count; ++j) release(batch[j]);
        continue;
      }
      struct client* c = evs[k].data.ptr;
      if (c->dead) continue;
      if (evs[k].events & EPOLLIN) {
        while (read(c->fd, sink, sizeof sink) > 0) {
        }
      }
      if (evs[k].events & (EPOLLERR | EPOLLHUP)) {
        drop(c);
        continue;
      }
      if (evs[k].events & EPOLLOUT) flush(c);
    }
  }
  return NULL;
}

static void broadcast(const char* body, size_t len) {
  size_t head = len < 126 ? 2 : len <= 0xFFFF ? 4 : 10;
  struct frame* f = malloc(sizeof *f + head + len);
  atomic_init(&f->refs, kThreads);
  f->size = head + len;
  f->bytes[0] = 0x81;
  if (head == 2) {
    f->bytes[1] = (unsigned char)len;
  } else if (head == 4) {
    f->bytes[1] = 126;
    f->bytes[2] = (unsigned char)(len >> 8);
    f->bytes[3] = (unsigned char)len;
  } else {
    f->bytes[1] = 127;
    for (int i = 0; i < 8; ++i) f->bytes[2 + i] = (unsigned char)((uint64_t)len >> (56 - 8 * i));
  }
  memcpy(f->bytes + head, body, len);
  for (int t = 0; t < kThreads; ++t) {
    struct worker* w = &workers[t];
    pthread_mutex_lock(&w->mu);
    if (w->inboxCount == w->inboxCap) {
      w->inboxCap = w->inboxCap ? w->inboxCap * 2 : 64;
      w->inbox = realloc(w->inbox, w->inboxCap * sizeof *w->inbox);
    }
    w->inbox[w->inboxCount++] = f;
    pthread_mutex_unlock(&w->mu);
    uint64_t one = 1;
    (void)!write(w->efd, &one, sizeof one);
  }
}

/* Reads until the request head is whole; returns its length or -1. */
static ssize_t read_head(int fd, char* buf, size_t cap, size_t* have) {
  for (;;) {
    char* end = memmem(buf, *have, "\r\n\r\n", 4);
    if (end) return end + 4 - buf;
    if (*have == cap) return -1;
    ssize_t r = read(fd, buf + *have, cap - *have);
    if (r <= 0) return -1;
    *have += (size_t)r;
  }
}

static const char* header(const char* head, size_t len, const char* name) {
  size_t n = strlen(name);
  for (const char* p = head; p && p < head + len; p = memchr(p, '\n', head + len - p), p = p ? p + 1 : p) {
    if (strncasecmp(p, name, n) == 0 && p[n] == ':') {
      p += n + 1;
      while (*p == ' ') ++p;
      return p;
    }
  }
  return NULL;
}

/* A sender: kept-alive POSTs, each body broadcast, each answered 200. */
struct sender {
  int fd;
  size_t have;
  char* buf;
};

static void* run_sender(void* arg) {
  struct sender* s = arg;
  const size_t cap = 1 << 20;
  for (;;) {
    ssize_t head = read_head(s->fd, s->buf, cap, &s->have);
    if (head < 0) break;
    const char* cl = header(s->buf, (size_t)head, "Content-Length");
    size_t len = cl ? strtoul(cl, NULL, 10) : 0;
    if ((size_t)head + len > cap) break;
    while (s->have < (size_t)head + len) {
      ssize_t r = read(s->fd, s->buf + s->have, cap - s->have);
      if (r <= 0) goto out;
      s->have += (size_t)r;
    }
    broadcast(s->buf + head, len);
    static const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    if (write(s->fd, ok, sizeof ok - 1) < 0) break;
    memmove(s->buf, s->buf + head + len, s->have - (size_t)head - len);
    s->have -= (size_t)head + len;
  }
out:
  close(s->fd);
  free(s->buf);
  free(s);
  return NULL;
}

static void* watch_stdin(void* arg) {
  (void)arg;
  char c;
  while (read(0, &c, 1) > 0) {
  }
  _exit(0);
  return NULL;
}

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(argc > 1 ? atoi(argv[1]) : 0)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(ls, (struct sockaddr*)&a, sizeof a) != 0 || listen(ls, 4096) != 0) {
    perror("listen");
    return 1;
  }
  socklen_t alen = sizeof a;
  getsockname(ls, (struct sockaddr*)&a, &alen);
  printf("%d\n", ntohs(a.sin_port));
  fflush(stdout);
  pthread_t watcher;
  pthread_create(&watcher, NULL, watch_stdin, NULL);
  for (int t = 0; t < kThreads; ++t) {
    struct worker* w = &workers[t];
    pthread_mutex_init(&w->mu, NULL);
    w->ep = epoll_create1(0);
    w->efd = eventfd(0, EFD_NONBLOCK);
    struct epoll_event ev = {.events = EPOLLIN, .data.ptr = NULL};
    epoll_ctl(w->ep, EPOLL_CTL_ADD, w->efd, &ev);
    pthread_create(&w->thread, NULL, run_worker, w);
  }
  unsigned next = 0;
  for (;;) {
    int fd = accept(ls, NULL, NULL);
    if (fd < 0) continue;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buf[4096];
    size_t have = 0;
    ssize_t head = read_head(fd, buf, sizeof buf - 1, &have);
    if (head < 0) {
      close(fd);
      continue;
    }
    buf[have] = 0;
    if (strncmp(buf, "POST ", 5) == 0) {
      struct sender* snd = malloc(sizeof *snd);
      snd->fd = fd;
      snd->buf = malloc(1 << 20);
      memcpy(snd->buf, buf, have);
      snd->have = have;
      pthread_t t;
      pthread_create(&t, NULL, run_sender, snd);
      pthread_detach(t);
      continue;
    }
    const char* key = header(buf, (size_t)head, "Sec-WebSocket-Key");
    if (!key) {
      close(fd);
      continue;
    }
    char input[128];
    size_t klen = strcspn(key, "\r\n");
    if (klen > 60) klen = 60;
    memcpy(input, key, klen);
    memcpy(input + klen, "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", 36);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1((unsigned char*)input, klen + 36, digest);
    char accept[64];
    EVP_EncodeBlock((unsigned char*)accept, digest, SHA_DIGEST_LENGTH);
    char answer[256];
    int alen2 = snprintf(answer, sizeof answer,
                         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: %s\r\n\r\n",
                         accept);
    if (write(fd, answer, (size_t)alen2) != alen2) {
      close(fd);
      continue;
    }
    int fl = 1;
    if (ioctl(fd, FIONBIO, &fl) != 0) {
      close(fd);
      continue;
    }
    struct client* c = calloc(1, sizeof *c);
    c->fd = fd;
    struct worker* w = &workers[next++ % kThreads];
    pthread_mutex_lock(&w->mu);
    if (w->count == kMaxClients) {
      pthread_mutex_unlock(&w->mu);
      close(fd);
      free(c);
      continue;
    }
    w->clients[w->count++] = c;
    pthread_mutex_unlock(&w->mu);
    struct epoll_event ev = {.events = EPOLLIN | EPOLLOUT | EPOLLET, .data.ptr = c};
    epoll_ctl(w->ep, EPOLL_CTL_ADD, fd, &ev);
  }
}
