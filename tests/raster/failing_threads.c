/* Preloaded into the velm tool by a test: pthread_create succeeds for the
 * first VELM_TEST_THREADS calls (default 0) and fails with EAGAIN after, as
 * on a machine out of threads. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    static atomic_int calls;
    const char* allowed = getenv("VELM_TEST_THREADS");
    if (atomic_fetch_add(&calls, 1) >= (allowed ? atoi(allowed) : 0)) return EAGAIN;
    create_fn real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
    return real(thread, attr, start, arg);
}
